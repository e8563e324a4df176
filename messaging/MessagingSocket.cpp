#include "messaging/MessagingSocket.h"

#include "messaging/ConnectedObject.h"
#include "messaging/ErrorLogger.h"
#include "messaging/Exceptions.h"
#include "messaging/IncomingMessageQueue.h"
#include "messaging/MessageBuffer.h"
#include "messaging/MessageBufferProcessor.h"
#include "messaging/SocketEvent.h"
#include "messaging/Sockets.h"
#include "messaging/ThreadBase.h"

#include <cerrno>
#include <chrono>
#include <poll.h>

namespace {

constexpr unsigned long kNoTimeLimit = 0xFFFFFFFF;
constexpr int kProgress = MessageBufferProcessorIntf::PROGRESS_CALL_AGAIN;
constexpr unsigned long kLengthFieldSize = 4;

// One deadline for a whole blocking transfer, however many waits it takes.
class CDeadline
{
public:
    explicit CDeadline(unsigned long timeout)
        : m_unlimited(timeout == kNoTimeLimit),
          m_end(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout))
    {
    }

    // Milliseconds left, rounded up so that a wait never ends just short of it.
    unsigned long Remaining() const
    {
        if (m_unlimited)
            return kNoTimeLimit;
        const auto left = m_end - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return 0;
        return static_cast<unsigned long>(
            std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }

private:
    bool m_unlimited;
    std::chrono::steady_clock::time_point m_end;
};

enum class WaitOutcome { Ready, Failed };

// Waits on the descriptor for `interest` alone. The socket's own event still
// asks for writing until its first write, so waiting on it would return at
// once, again and again, with nothing to read.
WaitOutcome WaitFor(int descriptor, short interest, const CDeadline& deadline)
{
    tagLINUX_EVENT_HANDLE handle{};
    handle.fd = descriptor;
    handle.events = static_cast<unsigned int>(interest);
    tagLINUX_EVENT_HANDLE* handles[1] = {&handle};
    if (CThreadBase::WaitForEvents(handles, 1, deadline.Remaining()) != 0)
        return WaitOutcome::Failed;
    // An error or a hang-up ends the transfer even when data is there too.
    if (handle.revents & (POLLERR | POLLNVAL | POLLHUP))
        return WaitOutcome::Failed;
    return (handle.revents & interest) ? WaitOutcome::Ready : WaitOutcome::Failed;
}

} // namespace

CMessagingSocket::CMessagingSocket(CSocketBase* socket)
    : m_socket(socket), m_eventQueue(nullptr)
{
    if (m_socket) {
        m_socket->SetNonBlockingMode();
        CMessageBufferReader::Create(&m_reader);
        CMessageBufferWriter::Create(&m_writer);
    }
}

CMessagingSocket::~CMessagingSocket()
{
    {
        CCriticalSectionProtectScope guard(&m_cs);
        m_eventQueue = nullptr;
    }
    delete m_socket;
}

void CMessagingSocket::CreateWrapper(CSmartPointer<MessagingSocketIntf>* out, int descriptor)
{
    if (descriptor == -1) {
        *out = nullptr;
        return;
    }
    *out = new CMessagingSocket(new CSocketBase(descriptor));
}

void CMessagingSocket::CreateClient(CSmartPointer<MessagingSocketIntf>* out, const char* host,
                                    unsigned short port, int domain, int type, int protocol,
                                    bool noDelay)
{
    *out = nullptr;
    CClientSockets* socket = nullptr;
    try {
        socket = new CClientSockets(domain, type, protocol, noDelay);
        // An unresolvable host leaves the socket unconnected; the handshake
        // read that follows then fails.
        socket->Connect(host, port);
    } catch (CExceptionBase& e) {
        e.PrintDebugTrace();
        delete socket;
        return;
    }
    if (socket->GetDescriptor() == -1) {
        delete socket;
        return;
    }
    *out = new CMessagingSocket(socket);
}

void CMessagingSocket::SetConnectedObject(ConnectedObjectIntf* object)
{
    CSmartPointer<ConnectedObjectIntf> previous;
    CCriticalSectionProtectScope guard(&m_cs);
    previous = m_connectedObject;
    m_connectedObject = object;
}

void CMessagingSocket::SetEventQueue(CIncomingMessageQueueIntf* queue)
{
    CCriticalSectionProtectScope guard(&m_cs);
    m_eventQueue = queue;
}

CSocketEvent* CMessagingSocket::GetSocketEvent()
{
    return m_socket ? m_socket->GetSocketEvent() : nullptr;
}

int CMessagingSocket::GetNativeSocket()
{
    return m_socket ? m_socket->GetDescriptor() : -1;
}

void CMessagingSocket::TakeAttachment(CIncomingMessageQueueIntf** queue,
                                      CSmartPointer<ConnectedObjectIntf>* object)
{
    CCriticalSectionProtectScope guard(&m_cs);
    *queue = m_eventQueue;
    *object = m_connectedObject;
}

int CMessagingSocket::ReadMoreData()
{
    if (!m_socket)
        return 1;
    for (int frames = 0;;) {
        // A new frame is begun only within the bounds; the interest update
        // that follows keeps poll from waking for the data left unread.
        if (IsInputOverBound() || IsOutputOverBound())
            return 1;
        // The thread's other sockets get their turn; poll wakes again for
        // what is left.
        if (frames == MAX_FRAMES_PER_READ)
            return 1;
        const int progress = m_reader->Process(m_socket);
        if (progress != kProgress)
            return progress;
        if (!m_reader->HasMessageBeenProcessed())
            continue;
        CSmartPointer<MessageBufferIntf> buffer;
        m_reader->GetMessageBuffer(&buffer);
        m_reader->Reset();
        ++frames;

        CIncomingMessageQueueIntf* queue = nullptr;
        CSmartPointer<ConnectedObjectIntf> object;
        TakeAttachment(&queue, &object);
        // An answer completes its request here, without the queue thread.
        if (queue && buffer.Get() && object.Get() && !queue->DeliverResponse(buffer.Get())) {
            m_undeliveredMessages.fetch_add(1);
            m_undeliveredBytes.fetch_add(buffer->GetBufferSize());
            queue->OnReceivedMessageFrom(this, object.Get(), buffer.Get());
        }
    }
}

void CMessagingSocket::SendMoreData(MessageBufferIntf* buffer)
{
    if (buffer) {
        m_outgoing.emplace_back(buffer);
        m_unsentBytes += buffer->GetBufferSize() + kLengthFieldSize;
    }
    if (!m_socket)
        return;
    for (;;) {
        if (m_writer->Process(m_socket) != kProgress)
            return; // would block: the write interest is set now
        if (!m_writer->HasMessageBeenProcessed())
            continue;
        m_writer->Reset();
        m_unsentBytes -= m_writingBytes;
        m_writingBytes = 0;
        if (m_outgoing.empty())
            return;
        m_writer->SetMessageBuffer(m_outgoing.front().Get());
        m_writingBytes = m_outgoing.front()->GetBufferSize() + kLengthFieldSize;
        m_outgoing.pop_front();
    }
}

bool CMessagingSocket::IsInputOverBound() const
{
    return m_undeliveredMessages.load() >= MAX_UNDELIVERED_MESSAGES
           || m_undeliveredBytes.load() >= MAX_UNDELIVERED_BYTES;
}

bool CMessagingSocket::IsOutputOverBound() const
{
    return m_outgoing.size() + m_queuedMessages.load() >= MAX_UNSENT_MESSAGES
           || m_unsentBytes + m_queuedBytes.load() >= MAX_UNSENT_BYTES;
}

void CMessagingSocket::OnSendQueued(unsigned long size)
{
    m_queuedMessages.fetch_add(1);
    m_queuedBytes.fetch_add(size + kLengthFieldSize);
}

void CMessagingSocket::OnSendDequeued(unsigned long size)
{
    m_queuedMessages.fetch_sub(1);
    m_queuedBytes.fetch_sub(size + kLengthFieldSize);
}

void CMessagingSocket::OnMessageDelivered(unsigned long size)
{
    const unsigned long messages = m_undeliveredMessages.fetch_sub(1) - 1;
    const unsigned long bytes = m_undeliveredBytes.fetch_sub(size) - size;
    if (messages > MAX_UNDELIVERED_MESSAGES / 2 || bytes > MAX_UNDELIVERED_BYTES / 2)
        return;
    if (!m_readPaused.exchange(false))
        return;
    CCriticalSectionProtectScope guard(&m_cs);
    if (m_resumeEvent)
        m_resumeEvent->Set();
}

void CMessagingSocket::UpdateReadInterest()
{
    CSocketEvent* event = GetSocketEvent();
    if (!event)
        return;
    bool paused = IsInputOverBound() || IsOutputOverBound();
    if (paused) {
        m_readPaused.store(true);
        // A delivery that came between the check and the store did not see
        // the pause and woke nobody: look again.
        if (!IsInputOverBound() && !IsOutputOverBound()) {
            m_readPaused.store(false);
            paused = false;
        }
    } else {
        m_readPaused.store(false);
    }
    event->SetReadInterest(!paused);
}

void CMessagingSocket::SetReadResumeEvent(CWaitEvent* event)
{
    CCriticalSectionProtectScope guard(&m_cs);
    m_resumeEvent = event;
}

bool CMessagingSocket::HasPendingOutput()
{
    return !m_outgoing.empty() || (m_writer.Get() && !m_writer->HasMessageBeenProcessed());
}

bool CMessagingSocket::IsAttached()
{
    CCriticalSectionProtectScope guard(&m_cs);
    return m_connectedObject.Get() != nullptr;
}

void CMessagingSocket::OnClosed()
{
    CIncomingMessageQueueIntf* queue = nullptr;
    CSmartPointer<ConnectedObjectIntf> object;
    {
        CCriticalSectionProtectScope guard(&m_cs);
        queue = m_eventQueue;
        object = m_connectedObject;
        m_connectedObject = nullptr;
        m_resumeEvent = nullptr;
    }
    if (queue && object.Get())
        queue->OnDisconnected(object.Get());
}

bool CMessagingSocket::ReadFully(char* buffer, unsigned long length, unsigned long timeout)
{
    if (!GetSocketEvent())
        return false;
    const CDeadline deadline(timeout);
    unsigned long count = 0;
    while (count < length) {
        if (WaitFor(GetNativeSocket(), POLLIN | POLLPRI, deadline) != WaitOutcome::Ready)
            break;
        const int result = m_socket->Read(buffer + count, static_cast<int>(length - count));
        if (result > 0) {
            count += static_cast<unsigned long>(result);
        } else if (result == 0) {
            break; // the peer closed the connection
        } else if (errno != EAGAIN && errno != EINTR) {
            LogError("CMessagingSocket::ReadFully: Error reading from socket.");
            break;
        }
    }
    return count == length;
}

bool CMessagingSocket::WriteFully(const char* buffer, unsigned long length, unsigned long timeout)
{
    if (!GetSocketEvent())
        return false;
    const CDeadline deadline(timeout);
    unsigned long count = 0;
    while (count < length) {
        const int result = m_socket->Write(buffer + count, static_cast<int>(length - count));
        if (result >= 0) {
            count += static_cast<unsigned long>(result);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN) {
            LogError("CMessagingSocket::WriteFully: Error writting to socket");
            break;
        }
        if (WaitFor(GetNativeSocket(), POLLOUT, deadline) != WaitOutcome::Ready)
            break;
    }
    return count == length;
}

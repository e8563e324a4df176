#include "messaging/MessagingSocket.h"

#include "messaging/ConnectedObject.h"
#include "messaging/ErrorLogger.h"
#include "messaging/FrameMemoryBudget.h"
#include "messaging/Exceptions.h"
#include "messaging/IncomingMessageQueue.h"
#include "messaging/MessageBuffer.h"
#include "messaging/MessageBufferProcessor.h"
#include "messaging/SocketEvent.h"
#include "messaging/Sockets.h"
#include "messaging/ThreadBase.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <poll.h>
#include <sys/uio.h>

namespace {

constexpr unsigned long kNoTimeLimit = 0xFFFFFFFF;
constexpr int kWouldBlock = MessageBufferProcessorIntf::PROGRESS_WOULD_BLOCK;
constexpr unsigned long kLengthFieldSize = 4;
// The pieces of one sendmsg: the frame in transit and up to 63 whole frames.
constexpr int kMaxPieces = 128;

std::atomic<CMessagingSocket::TestHook> g_testHook{nullptr};

// One read buffer for each thread that reads connections: it holds bytes
// only during one ReadMoreData, so an idle connection costs nothing.
char* ReadBuffer()
{
    thread_local std::unique_ptr<char[]> buffer;
    if (!buffer)
        buffer.reset(new char[MessagingSocketIntf::READ_BYTES]);
    return buffer.get();
}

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
        m_frameReader = dynamic_cast<CMessageBufferReader*>(m_reader.Get());
        m_frameWriter = dynamic_cast<CMessageBufferWriter*>(m_writer.Get());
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

bool CMessagingSocket::MayRead()
{
    // A large body is read into its own buffer, whose growth is known; any
    // other read may grow the frame under way and leave up to a read's worth
    // of the next one unfinished.
    const unsigned long growth = m_frameReader->MissingBodyBytes() >= READ_BYTES
                                     ? m_frameReader->NextGrowth()
                                     : m_frameReader->GrowthFor(READ_BYTES) + CFrameMemoryBudget::READ_GROWTH_BYTES;
    return CFrameMemoryBudget::Process().MayRead(m_frameReader->HeldBytes(), growth);
}

int CMessagingSocket::ReadMoreData()
{
    if (!m_socket)
        return kWouldBlock;
    // A read is begun only within the bounds; the interest update that
    // follows keeps poll from waking for the data left unread.
    if (IsInputOverBound() || IsOutputOverBound() || !MayRead())
        return kWouldBlock;
    if (m_hasPrefetched.load()) {
        std::vector<char> prefetched;
        prefetched.swap(m_prefetched);
        m_hasPrefetched.store(false);
        CutFrames(prefetched.data(), prefetched.size());
        return kWouldBlock;
    }
    // The rest of a large frame goes straight into its own buffer.
    if (m_frameReader->MissingBodyBytes() >= READ_BYTES) {
        m_reader->Process(m_socket);
        if (m_reader->HasMessageBeenProcessed()) {
            CIncomingMessageQueueIntf* queue = nullptr;
            CSmartPointer<ConnectedObjectIntf> object;
            TakeAttachment(&queue, &object);
            TakeCompleteFrame(queue, object.Get());
        }
        NoteFrameProgress();
        return kWouldBlock;
    }
    char* buffer = ReadBuffer();
    const int got = m_socket->Read(buffer, static_cast<int>(READ_BYTES));
    if (got == 0)
        throw CSocketLibException(CExceptionBase::DEFAULT_ERROR_CODE); // the peer has closed
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return kWouldBlock;
        throw CSystemException();
    }
    CutFrames(buffer, static_cast<unsigned long>(got));
    return kWouldBlock;
}

void CMessagingSocket::CutFrames(const char* data, unsigned long size)
{
    CIncomingMessageQueueIntf* queue = nullptr;
    CSmartPointer<ConnectedObjectIntf> object;
    TakeAttachment(&queue, &object);
    while (size > 0) {
        const unsigned long used = m_frameReader->Consume(data, size);
        data += used;
        size -= used;
        if (m_reader->HasMessageBeenProcessed())
            TakeCompleteFrame(queue, object.Get());
    }
    NoteFrameProgress();
}

void CMessagingSocket::TakeCompleteFrame(CIncomingMessageQueueIntf* queue, ConnectedObjectIntf* object)
{
    CSmartPointer<MessageBufferIntf> buffer;
    m_reader->GetMessageBuffer(&buffer);
    m_reader->Reset();
    // Frames without a connected object or queue are dropped; an answer
    // completes its request here, without the queue thread.
    if (!queue || !object || !buffer.Get() || queue->DeliverResponse(buffer.Get()))
        return;
    m_undeliveredMessages.fetch_add(1);
    m_undeliveredBytes.fetch_add(buffer->GetBufferSize());
    queue->OnReceivedMessageFrom(this, object, buffer.Get());
}

void CMessagingSocket::NoteFrameProgress()
{
    // Called after a read that moved bytes: an unfinished frame has just
    // made progress.
    m_frameUnderWay = m_frameReader->IsFrameStarted();
    if (m_frameUnderWay)
        m_frameSince = std::chrono::steady_clock::now();
}

void CMessagingSocket::NotePeerReading()
{
    // A write outside a pause for the unsent output only brings the count
    // up to date.
    const unsigned long writes = m_writes.load(std::memory_order_relaxed);
    if (writes == m_writesSeen)
        return;
    m_writesSeen = writes;
    if (m_pausedByPeer && m_frameUnderWay)
        m_frameSince = std::chrono::steady_clock::now();
}

std::chrono::steady_clock::time_point CMessagingSocket::FrameStalledSince()
{
    // A sender's thread may have written since the last interest update.
    NotePeerReading();
    if (!m_frameUnderWay || m_pausedByOwnBound)
        return std::chrono::steady_clock::time_point::max();
    return m_frameSince;
}

void CMessagingSocket::SetPrefetchedInput(const char* data, unsigned long size)
{
    m_prefetched.assign(data, data + size);
    m_hasPrefetched.store(size > 0);
}

bool CMessagingSocket::HasPrefetchedInput()
{
    return m_hasPrefetched.load();
}

void CMessagingSocket::Enqueue(MessageBufferIntf* buffer)
{
    m_outgoing.emplace_back(buffer);
    m_unsentMessages.fetch_add(1);
    m_unsentBytes.fetch_add(buffer->GetBufferSize() + kLengthFieldSize);
}

bool CMessagingSocket::LoadNextFrame()
{
    if (!m_frameWriter->HasMessageBeenProcessed())
        return true;
    while (!m_outgoing.empty()) {
        CSmartPointer<MessageBufferIntf> next = m_outgoing.front();
        m_outgoing.pop_front();
        m_writer->SetMessageBuffer(next.Get());
        if (!m_frameWriter->HasMessageBeenProcessed())
            return true;
        FinishFrame(); // an empty message has no frame to write
    }
    return false;
}

void CMessagingSocket::FinishFrame()
{
    CSmartPointer<MessageBufferIntf> done;
    m_writer->GetMessageBuffer(&done);
    m_writer->Reset();
    const unsigned long size = done.Get() ? done->GetBufferSize() : 0;
    m_unsentMessages.fetch_sub(1);
    m_unsentBytes.fetch_sub(size + kLengthFieldSize);
}

bool CMessagingSocket::WriteQueued()
{
    while (LoadNextFrame()) {
        // The frame in transit, then as many whole frames behind it as one
        // call may carry.
        iovec pieces[kMaxPieces];
        std::uint32_t lengths[kMaxPieces / 2];
        int count = m_frameWriter->PendingPieces(pieces, CMessageBufferWriter::MAX_WRITE_PIECE);
        unsigned long bytes = 0;
        for (int i = 0; i < count; ++i)
            bytes += pieces[i].iov_len;
        for (auto it = m_outgoing.begin(); it != m_outgoing.end() && count + 2 <= kMaxPieces; ++it) {
            char* data = nullptr;
            unsigned long size = 0;
            (*it)->GetInternalBuffer(&data, &size);
            if (size == 0 || bytes + kLengthFieldSize + size > CMessageBufferWriter::MAX_WRITE_PIECE)
                break;
            std::uint32_t* length = &lengths[count / 2];
            *length = htonl(static_cast<std::uint32_t>(size));
            pieces[count++] = {length, kLengthFieldSize};
            pieces[count++] = {data, size};
            bytes += kLengthFieldSize + size;
        }
        const int sent = m_socket->SendVector(pieces, count);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            m_sendError = errno;
            return false;
        }
        if (sent > 0)
            m_writes.store(m_writes.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        unsigned long left = static_cast<unsigned long>(sent);
        for (;;) {
            left -= m_frameWriter->Advance(left);
            if (!m_frameWriter->HasMessageBeenProcessed())
                break;
            FinishFrame();
            if (left == 0 || !LoadNextFrame())
                break;
        }
        if (static_cast<unsigned long>(sent) < bytes)
            return true; // the socket is full: poll says when it takes more
    }
    return true;
}

void CMessagingSocket::SendMoreData(MessageBufferIntf* buffer)
{
    CCriticalSectionProtectScope guard(&m_sendCS);
    if (buffer)
        Enqueue(buffer);
    if (!m_socket || m_outputHeld.load())
        return;
    if (m_sendError == 0)
        WriteQueued();
    if (m_sendError != 0) {
        errno = m_sendError;
        throw CSystemException();
    }
    m_writesOnIOThread.store(m_unsentMessages.load() > 0);
    if (CSocketEvent* event = GetSocketEvent())
        event->SetWriteInterest(m_writesOnIOThread.load());
}

bool CMessagingSocket::Send(MessageBufferIntf* buffer)
{
    if (!buffer || !m_socket || !IsAttached())
        return false;
    CCriticalSectionProtectScope guard(&m_sendCS);
    // Whoever left frames waiting has handed them to the I/O thread (or to
    // the coming ReleaseOutput): these go behind them.
    const bool waiting = m_unsentMessages.load() > 0 || m_sendError != 0;
    Enqueue(buffer);
    if (waiting || m_outputHeld.load())
        return false;
    return HandOverUnwritten();
}

void CMessagingSocket::HoldOutput()
{
    CCriticalSectionProtectScope guard(&m_sendCS);
    m_outputHeld.store(true);
}

bool CMessagingSocket::ReleaseOutput()
{
    if (!m_socket)
        return false;
    CCriticalSectionProtectScope guard(&m_sendCS);
    m_outputHeld.store(false);
    if (m_unsentMessages.load() == 0 || m_sendError != 0 || !IsAttached())
        return false;
    return HandOverUnwritten();
}

bool CMessagingSocket::HandOverUnwritten()
{
    // On failure the I/O thread ends the connection.
    const bool handOver = !WriteQueued() || m_unsentMessages.load() > 0;
    m_writesOnIOThread.store(handOver);
    return handOver;
}

bool CMessagingSocket::IsInputOverBound() const
{
    return m_undeliveredMessages.load() >= MAX_UNDELIVERED_MESSAGES
           || m_undeliveredBytes.load() >= MAX_UNDELIVERED_BYTES;
}

bool CMessagingSocket::IsOutputOverBound() const
{
    return m_unsentMessages.load() >= MAX_UNSENT_MESSAGES || m_unsentBytes.load() >= MAX_UNSENT_BYTES;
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

void CMessagingSocket::UpdateInterest()
{
    CSocketEvent* event = GetSocketEvent();
    if (!event)
        return;
    bool inputOver = IsInputOverBound();
    bool outputOver = IsOutputOverBound();
    if (inputOver || outputOver) {
        m_readPaused.store(true);
        // A delivery that came between the look and the store did not see
        // the pause and woke nobody: look again, and go by this look alone.
        inputOver = IsInputOverBound();
        outputOver = IsOutputOverBound();
        if (!inputOver && !outputOver)
            m_readPaused.store(false);
    } else {
        m_readPaused.store(false);
    }
    const bool bounded = inputOver || outputOver;
    if (const TestHook hook = g_testHook.load(std::memory_order_relaxed))
        hook(this);
    // Only undelivered input is this process's doing: an unfinished frame's
    // stall is counted from the end of such a pause. A pause for the unsent
    // output alone is the peer's, and counts unless the peer reads. A
    // delivery after the look leaves the pause this process's: nothing
    // wakes this thread for it before the input is down to half.
    const bool ownBound = inputOver;
    NotePeerReading();
    if (m_pausedByOwnBound && !ownBound && m_frameUnderWay)
        m_frameSince = std::chrono::steady_clock::now();
    m_pausedByOwnBound = ownBound;
    m_pausedByPeer = bounded && !ownBound;
    // Beyond the frame budget the socket waits (and its stall goes on
    // counting) until the budget wakes the thread.
    event->SetReadInterest(!bounded && MayRead());
    event->SetWriteInterest(m_writesOnIOThread.load() && !m_outputHeld.load());
}

void CMessagingSocket::SetHookForTesting(TestHook hook)
{
    g_testHook.store(hook);
}

void CMessagingSocket::SetReadResumeEvent(CWaitEvent* event)
{
    CCriticalSectionProtectScope guard(&m_cs);
    m_resumeEvent = event;
}

bool CMessagingSocket::HasPendingOutput()
{
    return m_unsentMessages.load() > 0;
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
    // Nothing more is written to a connection that has ended.
    std::deque<CSmartPointer<MessageBufferIntf>> dropped;
    CCriticalSectionProtectScope guard(&m_sendCS);
    dropped.swap(m_outgoing);
    if (m_writer.Get())
        m_writer->Reset();
    m_unsentMessages.store(0);
    m_unsentBytes.store(0);
    m_writesOnIOThread.store(false);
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

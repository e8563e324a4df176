#include "messaging/MessageBufferProcessor.h"

#include "messaging/Exceptions.h"
#include "messaging/Sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <sys/uio.h>

namespace {

constexpr unsigned long LENGTH_FIELD_SIZE = 4;

// Checks the result of one recv or send: true when bytes moved; false with
// the progress code to return at once when none did. EINTR means "call
// again"; a closed peer and other errors end the connection.
bool Transferred(int result, int* progress)
{
    if (result > 0)
        return true;
    if (result == 0)
        throw CSocketLibException(CExceptionBase::DEFAULT_ERROR_CODE);
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        *progress = MessageBufferProcessorIntf::PROGRESS_WOULD_BLOCK;
        return false;
    }
    if (errno == EINTR) {
        *progress = MessageBufferProcessorIntf::PROGRESS_CALL_AGAIN;
        return false;
    }
    throw CSystemException();
}

int ClampToInt(unsigned long count)
{
    return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}

} // namespace

CMessageBufferProcessorBase::CMessageBufferProcessorBase() = default;

CMessageBufferProcessorBase::~CMessageBufferProcessorBase()
{
    Reset();
}

void CMessageBufferProcessorBase::Reset()
{
    m_buffer = nullptr;
    m_bytesDone = 0;
    m_lengthField = 0;
}

void CMessageBufferProcessorBase::GetMessageBuffer(CSmartPointer<MessageBufferIntf>* out)
{
    *out = m_buffer;
}

void CMessageBufferProcessorBase::SetMessageBuffer(MessageBufferIntf* buffer)
{
    // Held before Reset releases anything, in case it is the buffer held now.
    const CSmartPointer<MessageBufferIntf> next(buffer);
    Reset();
    m_buffer = next;
    m_lengthField = htonl(static_cast<std::uint32_t>(BufferSize()));
}

unsigned long CMessageBufferProcessorBase::BufferSize() const
{
    return m_buffer ? m_buffer->GetBufferSize() : 0;
}

void CMessageBufferProcessorBase::NextPiece(char** target, unsigned long* wanted)
{
    if (m_bytesDone < LENGTH_FIELD_SIZE) {
        *target = reinterpret_cast<char*>(&m_lengthField) + m_bytesDone;
        *wanted = LENGTH_FIELD_SIZE - m_bytesDone;
        return;
    }
    char* data = nullptr;
    unsigned long size = 0;
    if (m_buffer)
        m_buffer->GetInternalBuffer(&data, &size);
    const unsigned long offset = m_bytesDone - LENGTH_FIELD_SIZE;
    *target = data + offset;
    *wanted = size - offset;
}

void CMessageBufferReader::Create(CSmartPointer<MessageBufferProcessorIntf>* out)
{
    *out = new CMessageBufferReader();
}

void CMessageBufferReader::SetMessageBuffer(MessageBufferIntf*)
{
}

bool CMessageBufferReader::HasMessageBeenProcessed()
{
    return m_buffer && m_bytesDone == BufferSize() + LENGTH_FIELD_SIZE;
}

int CMessageBufferReader::Process(CSocketBase* socket)
{
    if (HasMessageBeenProcessed())
        return PROGRESS_CALL_AGAIN;
    char* target = nullptr;
    unsigned long wanted = 0;
    NextPiece(&target, &wanted);
    const int moved = socket->Read(target, ClampToInt(wanted));
    int progress = 0;
    if (!Transferred(moved, &progress))
        return progress;
    m_bytesDone += static_cast<unsigned long>(moved);
    if (m_bytesDone == LENGTH_FIELD_SIZE) {
        const std::uint32_t length = ntohl(m_lengthField);
        // A peer's length is not trusted with an allocation of any size.
        if (length > MAX_FRAME_SIZE)
            throw CSocketLibException(CExceptionBase::DEFAULT_ERROR_CODE);
        CMessageBuffer::Create(&m_buffer, length, nullptr);
    }
    return PROGRESS_CALL_AGAIN;
}

void CMessageBufferWriter::Create(CSmartPointer<MessageBufferProcessorIntf>* out)
{
    *out = new CMessageBufferWriter();
}

bool CMessageBufferWriter::HasMessageBeenProcessed()
{
    const unsigned long size = BufferSize();
    if (size == 0)
        return m_bytesDone == 0;
    return m_bytesDone == size + LENGTH_FIELD_SIZE;
}

int CMessageBufferWriter::Process(CSocketBase* socket)
{
    if (HasMessageBeenProcessed())
        return PROGRESS_CALL_AGAIN;
    char* target = nullptr;
    unsigned long wanted = 0;
    NextPiece(&target, &wanted);
    int moved = 0;
    if (m_bytesDone < LENGTH_FIELD_SIZE) {
        char* data = nullptr;
        unsigned long size = 0;
        if (m_buffer)
            m_buffer->GetInternalBuffer(&data, &size);
        const unsigned long room = MAX_WRITE_PIECE - wanted;
        iovec pieces[2] = {{target, wanted}, {data, size < room ? size : room}};
        moved = socket->WriteVector(pieces, 2);
    } else {
        const unsigned long piece = wanted < MAX_WRITE_PIECE ? wanted : MAX_WRITE_PIECE;
        moved = socket->Write(target, static_cast<int>(piece));
    }
    int progress = 0;
    if (!Transferred(moved, &progress))
        return progress;
    m_bytesDone += static_cast<unsigned long>(moved);
    return PROGRESS_CALL_AGAIN;
}

/*
 * Reads and writes length-prefixed frames over a non-blocking socket, a piece per call. The shared
 * base counts the bytes of the frame that have moved: the length field first, then the message.
 * The reader learns the length from the first four bytes and grows its body only as bytes arrive,
 * counting the allocation in the process's frame memory budget. It then hands the finished body to
 * a new message buffer. The writer sends the length together with the start of the body, either
 * from Process or through PendingPieces and Advance for a caller that gathers frames. Transferred
 * turns each recv or send result into a progress code or an exception.
 */
#include "messaging/MessageBufferProcessor.h"

#include "messaging/Exceptions.h"
#include "messaging/FrameMemoryBudget.h"
#include "messaging/Sockets.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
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
    // A recv or send that moves 0 bytes is taken as the peer having closed the connection.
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
    // The socket calls take an int count, so larger requests are cut to INT_MAX and the rest moves
    // on later calls.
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
    // The length goes out in network byte order: a 300-byte buffer gives the field the bytes 00 00
    // 01 2C on the wire.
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
    // Past the length field, the offset into the data is the frame count minus the four length
    // bytes. For example, 10 bytes done means data + 6, with size - 6 left.
    const unsigned long offset = m_bytesDone - LENGTH_FIELD_SIZE;
    *target = data + offset;
    *wanted = size - offset;
}

void CMessageBufferReader::Create(CSmartPointer<MessageBufferProcessorIntf>* out)
{
    *out = new CMessageBufferReader();
}

CMessageBufferReader::~CMessageBufferReader()
{
    Reset();
}

void CMessageBufferReader::Reset()
{
    CMessageBufferProcessorBase::Reset();
    // The unfinished body is freed and its allocation given back to the budget, so dropping a
    // half-read frame leaves no charge behind.
    delete[] m_body;
    m_body = nullptr;
    ReleaseCapacity();
    m_length = 0;
}

void CMessageBufferReader::ReleaseCapacity()
{
    if (m_capacity)
        CFrameMemoryBudget::Process().Release(m_capacity);
    m_capacity = 0;
}

void CMessageBufferReader::SetMessageBuffer(MessageBufferIntf*)
{
}

bool CMessageBufferReader::HasMessageBeenProcessed()
{
    // m_buffer is set only when the last body byte has come, so this is false for any unfinished
    // frame.
    return m_buffer && m_bytesDone == BufferSize() + LENGTH_FIELD_SIZE;
}

bool CMessageBufferReader::IsFrameStarted()
{
    return m_bytesDone > 0 && !HasMessageBeenProcessed();
}

unsigned long CMessageBufferReader::BodyDone() const
{
    return m_bytesDone > LENGTH_FIELD_SIZE ? m_bytesDone - LENGTH_FIELD_SIZE : 0;
}

unsigned long CMessageBufferReader::MissingBodyBytes() const
{
    // The result is 0 before the length is known, and 0 once m_buffer is set, since the body is
    // then complete.
    if (m_bytesDone < LENGTH_FIELD_SIZE || m_buffer)
        return 0;
    return m_length - BodyDone();
}

unsigned long CMessageBufferReader::GrownCapacity(unsigned long needed) const
{
    // Doubling keeps the copies of a body that arrives in small pieces linear.
    const unsigned long grown = std::max(needed, 2 * m_capacity);
    // Example: length 100000, capacity 16384, needed 20000. max(20000, 32768) = 32768, which is
    // under the length, so the body grows by 16384.
    return std::min<unsigned long>(grown, m_length);
}

unsigned long CMessageBufferReader::GrowthFor(unsigned long bytes) const
{
    // needed counts only body bytes that can still come, so the growth never takes the allocation
    // past the frame's length.
    const unsigned long needed = BodyDone() + std::min(MissingBodyBytes(), bytes);
    return needed > m_capacity ? GrownCapacity(needed) - m_capacity : 0;
}

unsigned long CMessageBufferReader::NextGrowth() const
{
    // Process reads into the room the body has, and grows it only when full.
    return BodyDone() < m_capacity ? 0 : GrowthFor(READ_PIECE);
}

void CMessageBufferReader::Reserve(unsigned long needed)
{
    if (needed <= m_capacity)
        return;
    const unsigned long capacity = GrownCapacity(needed);
    char* body = new char[capacity];
    // Only the bytes already received are copied; later reads fill the rest of the new allocation.
    if (m_body)
        std::memcpy(body, m_body, BodyDone());
    delete[] m_body;
    m_body = body;
    // Only the growth is added to the budget, since the old capacity was already held.
    CFrameMemoryBudget::Process().Hold(capacity - m_capacity);
    m_capacity = capacity;
}

void CMessageBufferReader::TakeLength()
{
    // Example: a field of 00 10 00 01 gives 1048577, one over MAX_FRAME_SIZE, and throws below.
    m_length = ntohl(m_lengthField);
    // A peer's length is not trusted with an allocation of any size.
    if (m_length > MAX_FRAME_SIZE)
        throw CSocketLibException(CExceptionBase::DEFAULT_ERROR_CODE);
    // A zero length completes the frame here with an empty buffer, as no body byte will come.
    CompleteIfFull();
}

void CMessageBufferReader::CompleteIfFull()
{
    if (BodyDone() != m_length)
        return;
    // The buffer takes the allocation over (none for an empty frame).
    CMessageBuffer::Create(&m_buffer, m_length, m_body);
    // Nulling m_body keeps Reset from freeing what the buffer now owns. The budget stops counting
    // it because the frame is no longer unfinished.
    m_body = nullptr;
    ReleaseCapacity();
}

int CMessageBufferReader::Process(CSocketBase* socket)
{
    if (HasMessageBeenProcessed())
        return PROGRESS_CALL_AGAIN;
    char* target = nullptr;
    unsigned long wanted = 0;
    // There are three cases: the length field, room already allocated in the body, or a body that
    // is full and must grow first.
    if (m_bytesDone < LENGTH_FIELD_SIZE) {
        target = reinterpret_cast<char*>(&m_lengthField) + m_bytesDone;
        wanted = LENGTH_FIELD_SIZE - m_bytesDone;
    } else if (BodyDone() < m_capacity) {
        target = m_body + BodyDone();
        // The read takes at most what the frame still lacks and what the allocation has room for,
        // so it never takes bytes of the next frame.
        wanted = std::min(MissingBodyBytes(), m_capacity - BodyDone());
    } else {
        // The body grows only by bytes that have come.
        char piece[READ_PIECE];
        // Reading into a stack piece and passing it to Consume grows the body only by bytes
        // actually received, so a large announced length allocates nothing up front.
        const int moved = socket->Read(piece, ClampToInt(std::min(MissingBodyBytes(), READ_PIECE)));
        int progress = 0;
        if (!Transferred(moved, &progress))
            return progress;
        Consume(piece, static_cast<unsigned long>(moved));
        return PROGRESS_CALL_AGAIN;
    }
    const int moved = socket->Read(target, ClampToInt(wanted));
    int progress = 0;
    if (!Transferred(moved, &progress))
        return progress;
    m_bytesDone += static_cast<unsigned long>(moved);
    // The length is examined once, exactly when its fourth byte lands; later reads only check for
    // the body's end.
    if (m_bytesDone == LENGTH_FIELD_SIZE)
        TakeLength();
    else if (m_bytesDone > LENGTH_FIELD_SIZE)
        CompleteIfFull();
    return PROGRESS_CALL_AGAIN;
}

unsigned long CMessageBufferReader::Consume(const char* data, unsigned long size)
{
    unsigned long used = 0;
    // A zero length completes the frame in this step, so MissingBodyBytes then gives 0 and the
    // remaining bytes are left for the next frame.
    if (m_bytesDone < LENGTH_FIELD_SIZE && used < size) {
        const unsigned long piece = std::min(LENGTH_FIELD_SIZE - m_bytesDone, size);
        std::memcpy(reinterpret_cast<char*>(&m_lengthField) + m_bytesDone, data, piece);
        m_bytesDone += piece;
        used += piece;
        if (m_bytesDone == LENGTH_FIELD_SIZE)
            TakeLength();
    }
    const unsigned long missing = MissingBodyBytes();
    if (missing && used < size) {
        const unsigned long piece = std::min(missing, size - used);
        // Reserve grows the allocation to at least what is held after this piece, doubling where
        // the length allows.
        Reserve(BodyDone() + piece);
        std::memcpy(m_body + BodyDone(), data + used, piece);
        m_bytesDone += piece;
        used += piece;
        CompleteIfFull();
    }
    return used;
}

void CMessageBufferWriter::Create(CSmartPointer<MessageBufferProcessorIntf>* out)
{
    *out = new CMessageBufferWriter();
}

bool CMessageBufferWriter::HasMessageBeenProcessed()
{
    const unsigned long size = BufferSize();
    // A missing or empty buffer sends no frame at all, not even a length, and Advance counts
    // nothing against it.
    if (size == 0)
        return m_bytesDone == 0;
    return m_bytesDone == size + LENGTH_FIELD_SIZE;
}

int CMessageBufferWriter::PendingPieces(iovec* pieces, unsigned long maxBytes)
{
    if (HasMessageBeenProcessed() || maxBytes == 0)
        return 0;
    char* target = nullptr;
    unsigned long wanted = 0;
    NextPiece(&target, &wanted);
    wanted = std::min(wanted, maxBytes);
    pieces[0] = {target, wanted};
    // One piece is returned when the length field is already out or its rest uses up maxBytes.
    // Otherwise the start of the body follows in the same send.
    if (m_bytesDone >= LENGTH_FIELD_SIZE || wanted == maxBytes)
        return 1;
    char* data = nullptr;
    unsigned long size = 0;
    if (m_buffer)
        m_buffer->GetInternalBuffer(&data, &size);
    // Example: nothing sent yet, a 100-byte buffer and maxBytes 65536 give pieces of 4 length
    // bytes and 100 body bytes, and a count of 2.
    pieces[1] = {data, std::min(size, maxBytes - wanted)};
    return 2;
}

unsigned long CMessageBufferWriter::Advance(unsigned long count)
{
    const unsigned long size = BufferSize();
    // left is what the frame still has to send, and the count is capped at it so bytes of a
    // following frame are not charged here. Example: a 100-byte buffer, 30 done and a count of 200
    // give left 74 and used 74.
    const unsigned long left = size == 0 ? 0 : size + LENGTH_FIELD_SIZE - m_bytesDone;
    const unsigned long used = std::min(count, left);
    m_bytesDone += used;
    return used;
}

int CMessageBufferWriter::Process(CSocketBase* socket)
{
    if (HasMessageBeenProcessed())
        return PROGRESS_CALL_AGAIN;
    iovec pieces[2];
    const int count = PendingPieces(pieces, MAX_WRITE_PIECE);
    // A single piece goes through Write and two through WriteVector, so the length and the start
    // of the body leave in one call.
    const int moved = count == 1 ? socket->Write(static_cast<const char*>(pieces[0].iov_base),
                                                 static_cast<int>(pieces[0].iov_len))
                                 : socket->WriteVector(pieces, count);
    int progress = 0;
    if (!Transferred(moved, &progress))
        return progress;
    // Advance counts what the socket accepted; after a partial send, the next call picks up the
    // rest.
    Advance(static_cast<unsigned long>(moved));
    return PROGRESS_CALL_AGAIN;
}

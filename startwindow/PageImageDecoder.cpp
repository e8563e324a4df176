/*
 * Turns each Decode into a job on m_queue and feeds the jobs, one at a time, to a single reused
 * child process. next() checks each job and either answers it at once or passes it to send(),
 * which starts or reuses the child and writes the request. The child's output then runs through
 * onOutput(): the header is gathered into m_header and checked by onHeader(), which sizes m_image,
 * and the pixels are read straight into m_image's bits. answer() posts both decoded() and the next
 * next() to the event loop. Every path that ends the child goes through endChild(), which also
 * clears the partly read answer.
 */
#include "startwindow/PageImageDecoder.h"

#include <cstring>
#include <limits>

namespace {

// The header's size. The child is allowed exactly this much output before each header is read.
constexpr int kAnswerBytes = static_cast<int>(sizeof(SImageDecodeAnswer));

// What the child says of an image it did not decode, and whether it ends
// with that.
struct SRefusal
{
    quint32 status;
    const char* reason;
    bool endsChild;
};
// onHeader looks a status up here. A status not listed ends the child as "decoder failed". The
// last two end the child because the child exits after sending them.
constexpr SRefusal kRefusals[] = {
    {kImageDecoderUnreadable, "unreadable image", false},
    {kImageDecoderTooManyPixels, "too large to decode", false},
    {kImageDecoderTooSlow, "too slow to decode", true},
    {kImageDecoderTooLarge, "too large to decode", true},
};

// An empty path means the program beside the running one.
QString& ProgramPath()
{
    static QString path;
    return path;
}

} // namespace

QString CPageImageDecoder::Program()
{
    return ProgramPath().isEmpty() ? CPageChildProcess::ProgramBeside(QStringLiteral("entravo-image-decode"))
                                   : ProgramPath();
}

void CPageImageDecoder::SetProgram(const QString& path)
{
    ProgramPath() = path;
}

CPageImageDecoder::CPageImageDecoder(QObject* parent) : QObject(parent)
{
    m_idle.setSingleShot(true);
    // This is checked again here because work may have come in since the timer was started.
    connect(&m_idle, &QTimer::timeout, this, [this] {
        if (!m_busy && m_queue.isEmpty())
            endChild();
    });
}

// The child, a QObject child of this one, is killed as it goes.
CPageImageDecoder::~CPageImageDecoder() = default;

void CPageImageDecoder::SetLimits(int timeLimitMs, qint64 memoryLimit)
{
    // A time limit of zero or less falls back to the default. The memory limit is taken as given.
    m_timeLimitMs = timeLimitMs > 0 ? timeLimitMs : kTimeLimitMs;
    m_memoryLimit = memoryLimit;
}

void CPageImageDecoder::Decode(int id, const QByteArray& format, const QByteArray& bytes, qint64 maxPixels)
{
    m_queue.enqueue(Job{id, format, bytes, maxPixels});
    next();
}

int CPageImageDecoder::Pending() const
{
    // Answers already made but not yet signalled still count, so Pending() reaches zero only after
    // the last decoded() has been emitted.
    return m_queue.size() + (m_busy ? 1 : 0) + m_answersPending;
}

qint64 CPageImageDecoder::ProcessId() const
{
    return m_child ? m_child->ProcessId() : 0;
}

void CPageImageDecoder::next()
{
    // A job answered at once clears m_busy, so the loop goes straight on to the next job. A job
    // that is sent leaves m_busy set, which ends the loop.
    while (!m_busy && !m_queue.isEmpty()) {
        Job job = m_queue.dequeue();
        // What no child need see.
        m_current = Job{job.id, {}, {}, 0};
        m_busy = true;
        // The same checks the child makes. Sending such a request would only make the child exit
        // with kImageDecoderExitBadRequest.
        if (job.format.isEmpty() || job.format.size() > static_cast<int>(kImageFormatLengthLimit)
            || job.bytes.isEmpty()) {
            answer(QImage(), "unreadable image");
        } else if (job.bytes.size() > kByteLimit || job.maxPixels <= 0) {
            answer(QImage(), "too large to decode");
        } else {
            send(std::move(job));
        }
    }
    // The idle countdown runs only while a child is alive and nothing is being decoded.
    if (!m_busy && m_child)
        m_idle.start(kIdleMs);
}

void CPageImageDecoder::startChild()
{
    // CPageChildProcess puts the pid first, so the child's arguments are the pid, then the memory
    // limit, then the time limit.
    m_child = new CPageChildProcess(Program(), {QString::number(m_memoryLimit), QString::number(m_timeLimitMs)},
                                    QProcessEnvironment(), this);
    m_childReady = false;
    // Kept so that send() can tell when SetLimits has changed the limits since this child started.
    m_childTimeLimitMs = m_timeLimitMs;
    m_childMemoryLimit = m_memoryLimit;
    m_header.clear();
    m_image = QImage();
    connect(m_child, &CPageChildProcess::outputArrived, this, &CPageImageDecoder::onOutput);
    connect(m_child, &CPageChildProcess::ended, this, &CPageImageDecoder::onChildEnded);
    // Its first word: that its limits hold.
    m_child->AllowOutput(kAnswerBytes);
    // This bound lasts until Ready arrives. onHeader then replaces it with the per-image backstop.
    m_child->StartBackstop(CPageChildProcess::kStartBoundMs);
}

void CPageImageDecoder::send(Job job)
{
    m_idle.stop();
    if (m_child && (m_childTimeLimitMs != m_timeLimitMs || m_childMemoryLimit != m_memoryLimit))
        endChild();
    if (!m_child)
        startChild();
    else
        m_child->StartBackstop(CPageChildProcess::BackstopMs(m_childTimeLimitMs));
    m_current.maxPixels = job.maxPixels;
    SImageDecodeRequest request{};
    request.magic = kImageDecodeRequestMagic;
    request.formatLength = static_cast<quint32>(job.format.size());
    request.byteLength = static_cast<quint32>(job.bytes.size());
    request.maxPixels = job.maxPixels;
    // The request, the format and then the bytes, in the order the child reads them. QProcess
    // buffers them even if the child is not ready yet.
    m_child->Write(QByteArray(reinterpret_cast<const char*>(&request), sizeof request) + job.format);
    m_child->Write(job.bytes);
    // Its answer's header; the pixels once the header announces them.
    m_child->AllowOutput(kAnswerBytes);
}

void CPageImageDecoder::onOutput()
{
    // onHeader or answer can end the child, which nulls m_child. The loop stops at once then.
    CPageChildProcess* const child = m_child;
    while (child == m_child && child->Available() > 0) {
        if (m_image.isNull()) {
            const int had = m_header.size();
            m_header.resize(kAnswerBytes);
            // A header may arrive in pieces. For example, if 10 bytes arrive and then 6, the
            // buffer is resized to 16 and back to 10, then to 16 again, and only the second time
            // calls onHeader.
            m_header.resize(had + static_cast<int>(child->Read(m_header.data() + had, kAnswerBytes - had)));
            if (m_header.size() == kAnswerBytes)
                onHeader();
            continue;
        }
        // Read never returns more than the allowance that onHeader set to this size. For example,
        // 100 x 50 pixels make 20000 bytes.
        const qint64 total = m_image.sizeInBytes();
        m_pixelBytesRead += child->Read(reinterpret_cast<char*>(m_image.bits()) + m_pixelBytesRead,
                                        total - m_pixelBytesRead);
        if (m_pixelBytesRead == total) {
            const QImage image = m_image;
            m_image = QImage();
            answer(image, QByteArray());
        }
    }
}

void CPageImageDecoder::onHeader()
{
    SImageDecodeAnswer header{};
    std::memcpy(&header, m_header.constData(), sizeof header);
    m_header.clear();
    if (header.magic != kImageDecodeAnswerMagic) {
        refuse("decoder failed", true);
        return;
    }
    if (header.status == kImageDecoderReady) {
        if (m_childReady) {
            refuse("decoder failed", true);
            return;
        }
        m_childReady = true;
        // Its own CPU clock times the decode; this is for a child that
        // does not answer.
        m_child->StartBackstop(CPageChildProcess::BackstopMs(m_childTimeLimitMs));
        return;
    }
    // A decode answer that comes with no job in flight, or before Ready, breaks the protocol.
    if (!m_busy || !m_childReady) {
        refuse("decoder failed", true);
        return;
    }
    if (header.status != kImageDecoderDecoded) {
        for (const SRefusal& refusal : kRefusals) {
            if (refusal.status == header.status) {
                refuse(refusal.reason, refusal.endsChild);
                return;
            }
        }
        refuse("decoder failed", true);
        return;
    }
    // The product is taken in 64 bits. 70000 x 70000 gives 4.9e9, which fits and is then compared
    // with the caller's budget.
    const qint64 pixels = static_cast<qint64>(header.width) * header.height;
    // The caller's budget counts pixels, whatever the sides; a row must
    // still fit a QImage's.
    if (pixels <= 0 || pixels > m_current.maxPixels || header.width > std::numeric_limits<int>::max() / 4
        || header.height > static_cast<quint32>(std::numeric_limits<int>::max())) {
        refuse("too large to decode", true);
        return;
    }
    m_image = QImage(static_cast<int>(header.width), static_cast<int>(header.height),
                     QImage::Format_ARGB32_Premultiplied);
    // The child sends rows of exactly width * 4 bytes, so the image's rows must have that same
    // packed layout. A null image means the allocation failed.
    if (m_image.isNull() || m_image.bytesPerLine() != static_cast<int>(header.width) * 4) {
        m_image = QImage();
        refuse("too large to decode", true);
        return;
    }
    m_pixelBytesRead = 0;
    m_child->AllowOutput(m_image.sizeInBytes());
}

void CPageImageDecoder::onChildEnded(CPageChildProcess::End how, int exitCode)
{
    if (sender() != m_child)
        return;
    // Taken before endChild clears it. A timeout before Ready is a failed start ("decoder
    // failed"), not a slow image.
    const bool ready = m_childReady;
    endChild();
    if (!m_busy)
        return;
    using End = CPageChildProcess::End;
    if ((how == End::TimedOut && ready) || (how == End::Exited && exitCode == kImageDecoderExitTooSlow))
        answer(QImage(), "too slow to decode");
    else if (how == End::Overflowed || (how == End::Exited && exitCode == kImageDecoderExitTooLarge))
        answer(QImage(), "too large to decode");
    else
        answer(QImage(), "decoder failed");
}

void CPageImageDecoder::refuse(const QByteArray& refusal, bool endsChild)
{
    // A refusal that does not end the child keeps it for the next image.
    if (endsChild)
        endChild();
    if (m_busy)
        answer(QImage(), refusal);
}

void CPageImageDecoder::answer(const QImage& image, const QByteArray& refusal)
{
    const int id = m_current.id;
    m_busy = false;
    m_current = Job();
    // Counted until the queued lambda below emits the answer.
    ++m_answersPending;
    QMetaObject::invokeMethod(
        this,
        [this, id, image, refusal] {
            --m_answersPending;
            emit decoded(id, image, refusal);
        },
        Qt::QueuedConnection);
    QMetaObject::invokeMethod(this, &CPageImageDecoder::next, Qt::QueuedConnection);
}

void CPageImageDecoder::endChild()
{
    m_idle.stop();
    if (m_child) {
        // Kill() stops ended() from being signalled. Deletion is deferred because this may run
        // inside the child's own outputArrived.
        m_child->Kill();
        // Perhaps within one of its signals.
        m_child->deleteLater();
        m_child = nullptr;
    }
    m_childReady = false;
    m_header.clear();
    m_image = QImage();
}

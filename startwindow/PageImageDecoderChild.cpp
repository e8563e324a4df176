#include "startwindow/PageImageDecoderChild.h"

#include "startwindow/ImageBudget.h"
#include "startwindow/PageChildLimits.h"
#include "startwindow/PageImageDecoder.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QThreadPool>

#include <cerrno>
#include <new>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The last stop for all the images of a page, should the watchdog not end
// the decoder.
constexpr int kCpuSeconds = 120;

// Each answer allocates nothing, so that it can say "too large".
void Answer(quint32 status, quint32 width = 0, quint32 height = 0)
{
    const SImageDecodeAnswer answer{kImageDecodeAnswerMagic, status, width, height};
    if (!pagechild::Write(&answer, sizeof answer))
        ::_exit(0);
}

void AnswerTooLarge()
{
    Answer(kImageDecoderTooLarge);
    ::_exit(kImageDecoderExitTooLarge);
}

void AnswerTooSlow()
{
    Answer(kImageDecoderTooSlow);
    ::_exit(kImageDecoderExitTooSlow);
}

// All of length bytes, or false at the end of the input.
bool ReadExactly(void* into, qint64 length)
{
    char* bytes = static_cast<char*>(into);
    qint64 done = 0;
    while (done < length) {
        const ssize_t n = ::read(STDIN_FILENO, bytes + done, static_cast<size_t>(length - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Each sized format's decoder is loaded before the memory limit holds: a
// plugin's library is the decoder's start, not an image's cost.
void LoadDecoders()
{
    for (const QByteArray& format : SizedImageFormats()) {
        QBuffer empty;
        empty.open(QIODevice::ReadOnly);
        QImageReader reader(&empty, format);
        reader.setAutoDetectImageFormat(false);
        (void)reader.canRead();
    }
}

// The image in the one format the window reads, or null with the status
// that says why not.
QImage DecodeImage(const QByteArray& format, const QByteArray& bytes, qint64 maxPixels, quint32* status)
{
    *status = kImageDecoderUnreadable;
    if (!SizedImageFormats().contains(format))
        return QImage();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // The decoder named, and no other that sniffing might prefer.
    QImageReader reader(&buffer, format);
    reader.setAutoDetectImageFormat(false);
    const QSize claimed = reader.size();
    if (claimed.isValid() && static_cast<qint64>(claimed.width()) * claimed.height() > maxPixels) {
        *status = kImageDecoderTooManyPixels;
        return QImage();
    }
    QImage image = reader.read();
    if (image.isNull())
        return QImage();
    if (static_cast<qint64>(image.width()) * image.height() > maxPixels) {
        *status = kImageDecoderTooManyPixels;
        return QImage();
    }
    image = std::move(image).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        *status = kImageDecoderTooLarge;
        return QImage();
    }
    *status = kImageDecoderDecoded;
    return image;
}

// Decodes the images of the standard input, one after another, until its
// end; returns the exit code.
int DecodeImages(const pagechild::SChildLimits& limits)
{
    // Each decode is timed by this thread's CPU clock.
    pagechild::CCpuWatchdog watchdog(AnswerTooSlow);
    // A decoder without its memory limit decodes nothing.
    if (!pagechild::LimitAddressSpace(limits.memoryLimit, AnswerTooLarge))
        return pagechild::kExitNoMemoryLimit;
    // Pixels go out in fewer, larger pieces, where the pipe lets them.
    ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
    Answer(kImageDecoderReady);

    for (;;) {
        SImageDecodeRequest request{};
        if (!ReadExactly(&request, sizeof request))
            return 0;  // the window is done with it
        if (request.magic != kImageDecodeRequestMagic || request.formatLength == 0
            || request.formatLength > kImageFormatLengthLimit || request.byteLength == 0
            || request.byteLength > CPageImageDecoder::kByteLimit)
            return kImageDecoderExitBadRequest;
        QByteArray format(static_cast<int>(request.formatLength), Qt::Uninitialized);
        QByteArray bytes;
        try {
            bytes.resize(static_cast<int>(request.byteLength));
        } catch (const std::bad_alloc&) {
            pagechild::EndWith(AnswerTooLarge);
        }
        if (!ReadExactly(format.data(), format.size()) || !ReadExactly(bytes.data(), bytes.size()))
            return kImageDecoderExitBadRequest;

        quint32 status = kImageDecoderUnreadable;
        QImage image;
        watchdog.Arm(limits.timeLimitMs, limits.timeLimitMs);
        try {
            image = DecodeImage(format, bytes, request.maxPixels, &status);
        } catch (const std::bad_alloc&) {
            // What the decoder left behind is not to be trusted.
            pagechild::EndWith(AnswerTooLarge);
        }
        watchdog.Disarm();
        bytes = QByteArray();

        if (status != kImageDecoderDecoded) {
            Answer(status);
            continue;
        }
        Answer(status, static_cast<quint32>(image.width()), static_cast<quint32>(image.height()));
        // Rows of ARGB32 are 4-byte aligned: the pixels are packed.
        if (!pagechild::Write(image.constBits(), static_cast<std::size_t>(image.sizeInBytes())))
            return 0;
    }
}

} // namespace

int RunPageImageDecoder(int argc, char** argv)
{
    const pagechild::SChildLimits limits = pagechild::Begin(argc, argv, kCpuSeconds, CPageImageDecoder::kMemoryLimit,
                                                            CPageImageDecoder::kTimeLimitMs);
    // For the image plugins' paths; no window.
    QCoreApplication application(argc, argv);
    LoadDecoders();
    // Qt converts a large image on threads of its pool, unless the thread
    // that asks is one of them. Under the memory limit the pool could not
    // start its threads, and a decode would wait for them for ever, by no
    // CPU clock; so the decodes run on a thread of the pool, started before
    // the limit holds, which does all of that work itself.
    QThreadPool::globalInstance()->start([limits] { ::_exit(DecodeImages(limits)); });
    for (;;)
        ::pause();
}

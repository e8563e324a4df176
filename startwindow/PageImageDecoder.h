#pragma once

// CPageImageDecoder: decodes the online page's images in a child process,
// the image decoder (entravo-image-decode, see PageImageDecoderChild.h), so
// that no image decoder ever runs on the page's bytes in the window's
// process. An image's bytes can make its decoder allocate gigabytes or
// decode for minutes whatever its header says: a text chunk that claims
// 2 GiB, thousands of empty progressive scans, LZW codes that go on past
// the frame, an icon entry whose size dwarfs its file. A thread cannot be
// stopped, a process can.
//
// One decoder per page, with at most one child at a time, started with the
// first image and kept for the next ones (ended after kIdleMs without
// work). The child decodes each image with the reader of the format it is
// given alone, under kTimeLimitMs of its own CPU time and kMemoryLimit of
// address space beyond what it needs to start (PageChildLimits.h), and
// hands back its pixels alone, as ARGB32_Premultiplied, with their width
// and height. The window's side reads a header, then exactly the pixels it
// announces, and refuses at once an image of more pixels than the caller
// allows, or any output beyond: it holds no more than the image and a pipe's
// worth. An image past a limit is refused, its child killed, and the next
// image goes to a new child; a child that does not answer is killed at a
// wall-clock backstop several times its CPU limit (CPageChildProcess).
//
// Every Decode is answered exactly once, with decoded(), from the event
// loop; destroying the decoder kills its child at once (it is reaped from
// the event loop) and answers nothing more. The thread never waits for the
// child. Runs on the thread that made the object (the GUI thread for the
// browser).

#include "startwindow/PageChildProcess.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QTimer>

class CPageImageDecoder : public QObject
{
    Q_OBJECT

public:
    // CPU time one image's decode may take in the child.
    static constexpr int kTimeLimitMs = 1000;
    // Address space beyond what the child needs to start (RLIMIT_AS): the
    // largest image the browser allows, 4096 x 4096, decoded as a
    // progressive JPEG and converted, takes some 200 MiB.
    static constexpr qint64 kMemoryLimit = 384LL * 1024 * 1024;
    // An image's bytes beyond this are refused undecoded.
    static constexpr qint64 kByteLimit = 16LL * 1024 * 1024;
    // An idle child ends after this long without an image.
    static constexpr int kIdleMs = 10000;

    // The decoder program: by default entravo-image-decode beside the
    // running program. A program other than Entravo (a test, a probe) names
    // it.
    static QString Program();
    static void SetProgram(const QString& path);

    // Starts no process until the first Decode.
    explicit CPageImageDecoder(QObject* parent = nullptr);
    // Ends the child at once; nothing is left running.
    ~CPageImageDecoder() override;

    CPageImageDecoder(const CPageImageDecoder&) = delete;
    CPageImageDecoder& operator=(const CPageImageDecoder&) = delete;

    // For the images decoded from now on; tests shorten them.
    void SetLimits(int timeLimitMs, qint64 memoryLimit);

    // Queues one image: the bytes are decoded by that format's reader alone
    // (automatic detection off); the answer may have at most maxPixels
    // pixels.
    void Decode(int id, const QByteArray& format, const QByteArray& bytes, qint64 maxPixels);

    // Images queued or decoding.
    int Pending() const;
    // The child while it runs, else 0; for the tests.
    qint64 ProcessId() const;

signals:
    // Exactly once per Decode, from the event loop: the image, or a null
    // image with a short reason ("too slow to decode", "too large to
    // decode", "unreadable image", "decoder failed").
    void decoded(int id, const QImage& image, const QByteArray& refusal);

private:
    struct Job
    {
        int id = 0;
        QByteArray format;
        QByteArray bytes;
        qint64 maxPixels = 0;
    };

    void next();
    void startChild();
    void send(Job job);
    void onOutput();
    void onHeader();
    void onChildEnded(CPageChildProcess::End how, int exitCode);
    void answer(const QImage& image, const QByteArray& refusal);
    void refuse(const QByteArray& refusal, bool endChild);
    void endChild();

    QQueue<Job> m_queue;
    bool m_busy = false;             // m_current is with the child
    Job m_current;
    CPageChildProcess* m_child = nullptr;  // owned, a child
    bool m_childReady = false;       // it has set its limits
    int m_childTimeLimitMs = 0;
    qint64 m_childMemoryLimit = 0;
    int m_timeLimitMs = kTimeLimitMs;
    qint64 m_memoryLimit = kMemoryLimit;
    QTimer m_idle;
    // The answer being read: its header, then its pixels.
    QByteArray m_header;
    QImage m_image;
    qint64 m_pixelBytesRead = 0;
    int m_answersPending = 0;        // answered, not yet signalled
};

// The two sides' wire, in this machine's byte order (both ends are one
// build). The child's arguments are the window's pid (CPageChildProcess),
// the memory limit in bytes and the time limit in milliseconds. It says
// kImageDecoderReady once its limits hold; then, for each request on its
// standard input, a header and, for a decoded image, width * height * 4
// bytes of pixels, row by row. It answers kImageDecoderTooSlow or
// kImageDecoderTooLarge at a limit of its own, and ends.
struct SImageDecodeRequest
{
    quint32 magic;
    quint32 formatLength;   // at most kImageFormatLengthLimit
    quint32 byteLength;     // at most CPageImageDecoder::kByteLimit
    quint32 reserved;
    qint64 maxPixels;
};

struct SImageDecodeAnswer
{
    quint32 magic;
    quint32 status;
    quint32 width;
    quint32 height;
};

constexpr quint32 kImageDecodeRequestMagic = 0x4E564952;  // "NVIR"
constexpr quint32 kImageDecodeAnswerMagic = 0x4E564941;   // "NVIA"
constexpr quint32 kImageFormatLengthLimit = 32;

enum : quint32
{
    kImageDecoderReady = 1,
    kImageDecoderDecoded = 2,
    kImageDecoderUnreadable = 3,    // the reader made nothing of the bytes
    kImageDecoderTooManyPixels = 4, // more than maxPixels
    kImageDecoderTooSlow = 5,       // past the time limit; the child ends
    kImageDecoderTooLarge = 6,      // past the memory limit; the child ends
};

constexpr int kImageDecoderExitBadRequest = 2;
constexpr int kImageDecoderExitTooLarge = 3;
constexpr int kImageDecoderExitTooSlow = 4;

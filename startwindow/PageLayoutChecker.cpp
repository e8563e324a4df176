#include "startwindow/PageLayoutChecker.h"

#include "startwindow/PageImageHandler.h"
#include "startwindow/PageLayoutCheck.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QPixmap>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

// The sanitizers reserve terabytes of address space and die with a report
// of their own when an allocation fails: under them, no memory limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NORVO_PAGE_CHECKER_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NORVO_PAGE_CHECKER_SANITIZED 1
#endif
#endif

namespace {

#ifdef NORVO_PAGE_CHECKER_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// About what the tab's document lays out in one pass of the event loop.
constexpr int kStepCharacters = 1000;

// Lines go out with write(2) alone, so that saying "out of memory"
// allocates nothing.
void Say(const char* text)
{
    const size_t length = std::strlen(text);
    size_t written = 0;
    while (written < length) {
        const ssize_t n = ::write(STDOUT_FILENO, text + written, length - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        written += static_cast<size_t>(n);
    }
}

void SayLine(const char* text)
{
    Say(text);
    Say("\n");
}

[[noreturn]] void OutOfMemory()
{
    SayLine(kCheckerOutOfMemory);
    ::_exit(kCheckerExitOutOfMemory);
}

// Most of Qt's layout never looks at what malloc returns: at the limit it
// dies of the null pointer, or of an allocation it cannot make. So a fatal
// signal once the limit holds is the limit. The handler allocates nothing.
void OnFatalSignalUnderLimit(int)
{
    OutOfMemory();
}

// Times the layout from a thread of its own, which the layout cannot hold:
// a step over the time limit, or all of them over kStepsInTotal times it,
// ends the checker at once with its answer. The steps are told through an
// atomic alone.
class CStepWatchdog
{
public:
    explicit CStepWatchdog(int timeLimitMs) : m_limit(std::chrono::milliseconds(timeLimitMs))
    {
        m_thread = std::thread([this] { watch(); });
    }
    // Never joined: the checker ends with _exit, or the watchdog ends it.
    ~CStepWatchdog() { m_thread.detach(); }

    CStepWatchdog(const CStepWatchdog&) = delete;
    CStepWatchdog& operator=(const CStepWatchdog&) = delete;

    void Start() { Step(); m_started.store(Now(), std::memory_order_release); }
    void Step() { m_lastStep.store(Now(), std::memory_order_release); }

private:
    using Clock = std::chrono::steady_clock;

    static qint64 Now() { return Clock::now().time_since_epoch().count(); }

    void watch()
    {
        const qint64 limit = std::chrono::duration_cast<Clock::duration>(m_limit).count();
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const qint64 started = m_started.load(std::memory_order_acquire);
            if (started == 0)
                continue;
            const qint64 now = Now();
            if (now - m_lastStep.load(std::memory_order_acquire) > limit
                || now - started > CPageLayoutCheck::kStepsInTotal * limit) {
                SayLine(kCheckerTooSlow);
                ::_exit(kCheckerExitTooSlow);
            }
        }
    }

    const std::chrono::milliseconds m_limit;
    std::atomic<qint64> m_started{0};
    std::atomic<qint64> m_lastStep{0};
    std::thread m_thread;
};

bool ReadStandardInput(QByteArray* bytes)
{
    char block[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, block, sizeof block);
        if (n == 0)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        bytes->append(block, static_cast<int>(n));
    }
}

// The address space the process has now, from /proc.
qint64 AddressSpaceBytes()
{
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return -1;
    long pages = -1;
    const int read = std::fscanf(statm, "%ld", &pages);
    std::fclose(statm);
    return read == 1 ? static_cast<qint64>(pages) * ::sysconf(_SC_PAGESIZE) : -1;
}

void LimitAddressSpace(qint64 extra)
{
    const qint64 now = AddressSpaceBytes();
    if (kSanitized || now < 0 || extra <= 0)
        return;
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(now + extra);
    if (::setrlimit(RLIMIT_AS, &limit) != 0)
        return;
    for (int fatal : {SIGSEGV, SIGBUS, SIGABRT})
        ::signal(fatal, OnFatalSignalUnderLimit);
}

// Every image a placeholder: the page's own width and height, where it
// gives them, size it as the tab will before the image arrives. Style
// sheets are text, so that nothing takes them for an image. Nothing is ever
// read from a file or fetched.
class CPlaceholderBrowser : public QTextBrowser
{
public:
    CPlaceholderBrowser() : m_image(16, 16)
    {
        m_image.fill(Qt::transparent);
        CPageImageHandler::Install(document(), [this](const QString&) { return m_image; });
    }

    // The style sheets by the names the page gives them.
    QHash<QUrl, QString> styleSheets;

    QVariant loadResource(int type, const QUrl& name) override
    {
        if (type == QTextDocument::ImageResource)
            return m_image;
        if (type == QTextDocument::StyleSheetResource) {
            const auto sheet = styleSheets.constFind(name);
            if (sheet != styleSheets.cend())
                return *sheet;
        }
        return QString(QLatin1Char(' '));
    }

private:
    QPixmap m_image;
};

} // namespace

int RunPageLayoutChecker(int argc, char** argv)
{
    // Never outlive the program that waits for the answer (one that ends
    // before this line leaves the checker to its own time limit); and
    // should that limit not come, stop at a CPU limit of the checker's own.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const rlimit cpu{60, 60};
    ::setrlimit(RLIMIT_CPU, &cpu);

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const qint64 memoryLimit = argc > 1 ? std::strtoll(argv[1], nullptr, 10) : CPageLayoutCheck::kMemoryLimit;
    const int timeLimitMs = argc > 2 ? std::atoi(argv[2]) : CPageLayoutCheck::kTimeLimitMs;

    QByteArray bytes;
    SPageLayoutRequest request;
    if (!ReadStandardInput(&bytes) || !DecodePageLayoutRequest(bytes, &request))
        return kCheckerExitBadRequest;
    bytes = QByteArray();

    CPlaceholderBrowser browser;
    browser.setFrameShape(QFrame::NoFrame);
    browser.setFont(request.font);
    browser.resize(request.viewport);
    browser.document()->setDefaultStyleSheet(request.defaultStyleSheet);
    browser.show();
    // The fonts load with the first text laid out: not the page's time.
    browser.setHtml(QStringLiteral("<p>x</p>"));
    browser.document()->size();
    QCoreApplication::processEvents();
    for (const SPageStyleSheet& sheet : request.styleSheets) {
        const QString text = QString::fromUtf8(sheet.text);
        for (const QString& name : sheet.names)
            browser.styleSheets.insert(QUrl(name), text);
    }

    // Its thread's stack is taken before the memory limit holds.
    CStepWatchdog watchdog(timeLimitMs > 0 ? timeLimitMs : CPageLayoutCheck::kTimeLimitMs);
    std::set_new_handler(OutOfMemory);
    LimitAddressSpace(memoryLimit);
    SayLine(kCheckerReady);

    // The tab reads the page at once and lays it out in steps of its
    // blocks, each timed; a block or a table is never split, in the tab as
    // here.
    QElapsedTimer clock;
    clock.start();
    watchdog.Start();
    browser.setHtml(request.html);
    watchdog.Step();
    QTextDocument* document = browser.document();
    QAbstractTextDocumentLayout* layout = document->documentLayout();
    int laidOutTo = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (block.position() < laidOutTo + kStepCharacters)
            continue;
        layout->blockBoundingRect(block);
        laidOutTo = block.position();
        watchdog.Step();
    }
    document->size();
    // What the scroll bars' coming and going lays out again.
    QCoreApplication::processEvents();
    const QByteArray line = QByteArray(kCheckerLaidOut) + ' ' + QByteArray::number(clock.elapsed());
    SayLine(line.constData());
    // The document's teardown is no part of the answer.
    ::_exit(kCheckerExitLaidOut);
}

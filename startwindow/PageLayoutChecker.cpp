#include "startwindow/PageLayoutChecker.h"

#include "startwindow/PageLayoutCheck.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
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

// Where the address space ends for the page, and how much of it the page
// was given; 0 while there is no limit.
qint64 g_addressSpaceLimit = 0;
qint64 g_addressSpaceAllowance = 0;

qint64 ParseLeadingNumber(const char* text, ssize_t length)
{
    qint64 value = 0;
    for (ssize_t i = 0; i < length && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

// Most of Qt's layout does not check what malloc returns: at the limit it
// dies of the null pointer. A death with the address space past half its
// allowance for the page is that limit; the handler allocates nothing.
void OnFatalSignal(int signal)
{
    if (g_addressSpaceLimit > 0) {
        char statm[64];
        const int file = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
        const ssize_t length = file >= 0 ? ::read(file, statm, sizeof statm) : -1;
        if (file >= 0)
            ::close(file);
        const qint64 used = ParseLeadingNumber(statm, length) * ::sysconf(_SC_PAGESIZE);
        if (length > 0 && used > g_addressSpaceLimit - g_addressSpaceAllowance / 2)
            OutOfMemory();
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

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
#ifndef NORVO_PAGE_CHECKER_SANITIZED
    const qint64 now = AddressSpaceBytes();
    if (now < 0 || extra <= 0)
        return;
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(now + extra);
    if (::setrlimit(RLIMIT_AS, &limit) != 0)
        return;
    g_addressSpaceLimit = now + extra;
    g_addressSpaceAllowance = extra;
    for (int fatal : {SIGSEGV, SIGBUS, SIGABRT})
        ::signal(fatal, OnFatalSignal);
#else
    (void)extra;
#endif
}

// Every image a placeholder: the page's own width and height, where it
// gives them, size it as the tab will before the image arrives. Nothing is
// ever read from a file or fetched.
class CPlaceholderBrowser : public QTextBrowser
{
public:
    QVariant loadResource(int type, const QUrl&) override
    {
        if (type == QTextDocument::ImageResource) {
            if (m_image.isNull()) {
                m_image = QPixmap(16, 16);
                m_image.fill(Qt::transparent);
            }
            return m_image;
        }
        return QByteArray(" ");
    }

private:
    QPixmap m_image;
};

} // namespace

int RunPageLayoutChecker(int argc, char** argv)
{
    // Never outlive the program that waits for the answer; and should its
    // time limit not come, stop at a CPU limit of the checker's own.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1)
        return kCheckerExitBadRequest;
    const rlimit cpu{60, 60};
    ::setrlimit(RLIMIT_CPU, &cpu);

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const qint64 memoryLimit = argc > 1 ? std::strtoll(argv[1], nullptr, 10) : CPageLayoutCheck::kMemoryLimit;

    QByteArray bytes;
    SPageLayoutRequest request;
    if (!ReadStandardInput(&bytes) || !DecodePageLayoutRequest(bytes, &request))
        return kCheckerExitBadRequest;
    bytes = QByteArray();

    CPlaceholderBrowser browser;
    browser.setFrameShape(QFrame::NoFrame);
    browser.setFont(request.font);
    browser.resize(request.viewport);
    for (const auto& sheet : request.styleSheets)
        browser.document()->addResource(QTextDocument::StyleSheetResource, QUrl(sheet.first), sheet.second);
    browser.show();
    QCoreApplication::processEvents();

    std::set_new_handler(OutOfMemory);
    LimitAddressSpace(memoryLimit);
    SayLine(kCheckerReady);

    QElapsedTimer clock;
    clock.start();
    browser.setHtml(request.html);
    browser.document()->size();
    // What the scroll bars' coming and going lays out again.
    QCoreApplication::processEvents();
    const QByteArray line = QByteArray(kCheckerLaidOut) + ' ' + QByteArray::number(clock.elapsed());
    SayLine(line.constData());
    // The document's teardown is no part of the answer.
    ::_exit(kCheckerExitLaidOut);
}

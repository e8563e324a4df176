// hostile-page-probe: what a hostile online page costs the start window.
//
//   hostile-page-probe [--limit SECONDS] [--shot FILE] TARGET
//
// Starts page-server over a temporary folder and shows the whole Entravo
// window on the demo install, with private settings whose OnlinePageAddress
// is TARGET on that server and the Mentora tab in front, as a person who
// opens the tab sees it. TARGET is a page-server target ("/endless/x.htm",
// "/declared/<n>", "/tables/<n>.htm", "/images/<n>.htm", ...),
// "images:<w>x<h>[,<w>x<h>...]", a page of those images from "/image/", or
// "file:PATH", a page of your own served from the server's folder.
//
// It runs until every request of the page has ended and none has been in
// flight for 2 s, or until SECONDS (default 90) have passed, and then prints
// one line of results on standard error:
//   stall_ms    the longest lateness of a 10 ms timer on the GUI thread, and
//   stall_at_s  when (from the window's construction) that stall began
//   peak_mib    VmHWM of /proc/self/status at the end; start_mib the
//               resident size once the window was built, end_mib at the end
//   gui_cpu_s   CPU time of the GUI thread from the window's construction
//   outcome_s   when the last request ended (or "none" within the limit)
//   requests    what the server read, all and of "/image/"
//   red         the share of the browser's viewport in pure red (every image
//               page-server makes is red; a placeholder is not)
//   text        the start of what the tab shows, as text
// A GUI thread held past the limit cannot report: a watchdog thread then
// prints what it has (no text) and ends the program with exit code 2.
//
// Entravo's own debug lines go to standard output. The window's endpoint
// looks its port up on the machine-wide port 35000: as root, run it in a
// network namespace of its own, e.g.
//   unshare -n sh -c 'ip link set lo up; exec build/bench/hostile-page-probe /tables/20.htm'
// It runs on the offscreen platform unless QT_QPA_PLATFORM names another
// (xcb with DISPLAY on an Xvfb, to count the memory of a window on a display).

#include "startwindow/Entravo.h"
#include "startwindow/EntravoMain.h"
#include "startwindow/webbrowser.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <pthread.h>
#include <signal.h>
#include <time.h>

namespace {

constexpr int kTickMs = 10;
constexpr int kSettledMs = 2000;
constexpr int kPendingSampleTicks = 10;  // PendingRequests walks every resource: not at every tick

long StatusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field)));
    }
    return -1;
}

double Mib(long kib)
{
    return static_cast<double>(kib) / 1024.0;
}

double ThreadCpuSeconds(pthread_t thread)
{
    clockid_t clock;
    timespec now{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &now) != 0)
        return -1;
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

qint64 NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The GUI thread's record, read by the watchdog while the GUI thread may be
// held: atomics alone.
struct SRecord
{
    std::atomic<qint64> startNs{0};
    std::atomic<qint64> lastTickNs{0};
    std::atomic<qint64> longestNs{0};
    std::atomic<qint64> longestAtNs{0};
    std::atomic<qint64> outcomeNs{-1};
    std::atomic<bool> done{false};
    long startKiB = 0;
    pthread_t guiThread{};
    double cpuStart = 0;
};

// The server's log: "port <n>", then one line per request it read.
class PageServer
{
public:
    explicit PageServer(const QString& root) : m_log(root + QStringLiteral("/../page-server.log"))
    {
        m_process.setStandardOutputFile(m_log);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(PAGE_SERVER), {QStringLiteral("--root"), root});
        QElapsedTimer clock;
        clock.start();
        while (m_port == 0 && clock.elapsed() < 10000 && m_process.state() != QProcess::NotRunning) {
            const QStringList lines = Lines();
            if (!lines.isEmpty() && lines[0].startsWith(QLatin1String("port ")))
                m_port = lines[0].mid(5).toInt();
            else
                QThread::msleep(10);
        }
    }
    ~PageServer()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(10000);
    }
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    int Port() const { return m_port; }
    qint64 Pid() const { return m_process.processId(); }

    QStringList Lines() const
    {
        QFile log(m_log);
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QString m_log;
    QProcess m_process;
    int m_port = 0;
};

QString ImagesPage(const QString& sizes)
{
    QString html = QStringLiteral("<html><body><p>Images</p>");
    int n = 0;
    for (const QString& size : sizes.split(QLatin1Char(','), Qt::SkipEmptyParts))
        html += QStringLiteral("<img src=\"/image/%1.png?n=%2\">").arg(size).arg(n++);
    return html + QStringLiteral("</body></html>");
}

double RedShare(QWidget* viewport)
{
    const QImage shot = viewport->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (shot.isNull() || shot.width() * shot.height() == 0)
        return 0;
    long red = 0;
    for (int y = 0; y < shot.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
        for (int x = 0; x < shot.width(); ++x)
            red += (line[x] & 0xFFFFFFu) == 0xFF0000u ? 1 : 0;
    }
    return static_cast<double>(red) / (static_cast<double>(shot.width()) * shot.height());
}

void PrintCommon(const SRecord& record, qint64 nowNs)
{
    const qint64 start = record.startNs.load();
    qint64 longest = record.longestNs.load();
    qint64 longestAt = record.longestAtNs.load();
    // A thread held right now is a stall too, however it ends.
    const qint64 current = nowNs - record.lastTickNs.load() - kTickMs * 1000000LL;
    if (current > longest) {
        longest = current;
        longestAt = record.lastTickNs.load();
    }
    const qint64 outcome = record.outcomeNs.load();
    std::fprintf(stderr, "stall_ms=%lld stall_at_s=%.2f peak_mib=%.0f start_mib=%.0f end_mib=%.0f gui_cpu_s=%.2f ",
                 static_cast<long long>(longest / 1000000), static_cast<double>(longestAt - start) / 1e9,
                 Mib(StatusKiB("VmHWM:")), Mib(record.startKiB), Mib(StatusKiB("VmRSS:")),
                 ThreadCpuSeconds(record.guiThread) - record.cpuStart);
    if (outcome >= 0)
        std::fprintf(stderr, "outcome_s=%.2f ", static_cast<double>(outcome - start) / 1e9);
    else
        std::fprintf(stderr, "outcome_s=none ");
}

}  // namespace

int main(int argc, char** argv)
{
    int limitSeconds = 90;
    QString shot;
    QString target;
    bool usage = false;
    for (int i = 1; i < argc && !usage; ++i) {
        const std::string argument = argv[i];
        if (argument == "--limit" && i + 1 < argc)
            limitSeconds = std::atoi(argv[++i]);
        else if (argument == "--shot" && i + 1 < argc)
            shot = QString::fromLocal8Bit(argv[++i]);
        else if (target.isEmpty() && !argument.empty() && argument[0] != '-')
            target = QString::fromLocal8Bit(argv[i]);
        else
            usage = true;
    }
    if (usage || target.isEmpty() || limitSeconds <= 0) {
        std::fputs("usage: hostile-page-probe [--limit SECONDS] [--shot FILE] TARGET\n", stderr);
        return 1;
    }

    // Settings of the run's own, before anything reads them.
    QTemporaryDir work;
    for (const char* name : {"user", "machine", "runtime", "root"})
        QDir(work.path()).mkdir(QString::fromLatin1(name));
    QFile::setPermissions(work.path() + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(work.path() + QStringLiteral("/user")));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(work.path() + QStringLiteral("/machine")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(work.path() + QStringLiteral("/runtime")));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    const QString root = work.path() + QStringLiteral("/root");
    QString path = target;
    if (target.startsWith(QLatin1String("images:"))) {
        QFile page(root + QStringLiteral("/images.htm"));
        if (!page.open(QIODevice::WriteOnly) || page.write(ImagesPage(target.mid(7)).toLatin1()) < 0)
            return 1;
        path = QStringLiteral("/images.htm");
    } else if (target.startsWith(QLatin1String("file:"))) {
        if (!QFile::copy(target.mid(5), root + QStringLiteral("/page.htm"))) {
            std::fprintf(stderr, "hostile-page-probe: cannot read %s\n", qPrintable(target.mid(5)));
            return 1;
        }
        path = QStringLiteral("/page.htm");
    }

    QApplication app(argc, argv);
    PageServer server(root);
    if (server.Port() == 0) {
        std::fputs("hostile-page-probe: page-server did not start\n", stderr);
        return 1;
    }
    {
        QSettings machine(work.path() + QStringLiteral("/machine/NORVO Technologies.conf"), QSettings::IniFormat);
        machine.setValue(
            QStringLiteral("Software/NORVO Technologies/Quillo Software/Install Information/QuilloExePath"),
            QStringLiteral(DEMO_INSTALL));
        machine.setValue(QStringLiteral("SOFTWARE/NORVO Technologies/Quillo Software/Entravo/OnlinePageAddress"),
                         QStringLiteral("http://127.0.0.1:%1%2").arg(server.Port()).arg(path));
    }
    app.setStyleSheet(EntravoStyleSheet());

    SRecord record;
    record.guiThread = pthread_self();
    record.cpuStart = ThreadCpuSeconds(record.guiThread);
    record.startNs = NowNs();
    Entravo window(nullptr, Qt::WindowFlags());
    auto* browser = window.findChild<CWebBrowser*>(QStringLiteral("webBrowserForTab3"));
    auto* tabs = window.findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    if (!browser || !tabs) {
        std::fputs("hostile-page-probe: the window has no online page browser\n", stderr);
        return 1;
    }
    tabs->setCurrentIndex(2);
    record.startKiB = StatusKiB("VmRSS:");
    record.lastTickNs = NowNs();

    std::mutex doneLock;
    std::condition_variable doneSignal;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> hold(doneLock);
        if (doneSignal.wait_for(hold, std::chrono::seconds(limitSeconds + 5), [&] { return record.done.load(); }))
            return;
        PrintCommon(record, NowNs());
        std::fprintf(stderr, "requests=%d image_requests=%d held=1 text=\"(the GUI thread is held)\"\n",
                     server.Lines().size() - 1, server.Lines().filter(QStringLiteral("GET /image/")).size());
        std::fflush(stderr);
        // No destructor runs past _Exit: the server and the folder go here.
        ::kill(static_cast<pid_t>(server.Pid()), SIGTERM);
        QDir(work.path()).removeRecursively();
        std::_Exit(2);
    });

    int ticks = 0;
    qint64 idleSinceNs = -1;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = NowNs();
        const qint64 late = now - record.lastTickNs.load() - kTickMs * 1000000LL;
        if (late > record.longestNs.load()) {
            record.longestNs = late;
            record.longestAtNs = record.lastTickNs.load();
        }
        record.lastTickNs = now;
        if (++ticks % kPendingSampleTicks != 0)
            return;
        if (browser->PendingRequests() > 0) {
            idleSinceNs = -1;
            record.outcomeNs = -1;
        } else if (idleSinceNs < 0) {
            idleSinceNs = now;
            record.outcomeNs = now;
        }
        const bool settled = idleSinceNs >= 0 && now - idleSinceNs > kSettledMs * 1000000LL;
        if (!settled && now - record.startNs.load() < limitSeconds * 1000000000LL)
            return;
        ticker.stop();
        if (!settled)
            record.outcomeNs = -1;
        app.quit();
    });
    ticker.start(kTickMs);
    window.setVisible(true);
    app.exec();

    {
        std::lock_guard<std::mutex> hold(doneLock);
        record.done = true;
    }
    doneSignal.notify_all();
    watchdog.join();

    const double red = RedShare(browser->viewport());
    if (!shot.isEmpty())
        window.grab().save(shot);
    QString text = browser->toPlainText().left(90).simplified();
    text.replace(QLatin1Char('"'), QLatin1Char('\''));
    PrintCommon(record, record.lastTickNs.load() + kTickMs * 1000000LL);
    const QStringList lines = server.Lines();
    std::fprintf(stderr, "requests=%d image_requests=%d red=%.2f held=0 text=\"%s\"\n", lines.size() - 1,
                 lines.filter(QStringLiteral("GET /image/")).size(), red, qPrintable(text));
    return 0;
}

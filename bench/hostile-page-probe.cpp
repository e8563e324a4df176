// hostile-page-probe: what a hostile online page costs the start window.
//
//   hostile-page-probe [--limit SECONDS] [--shot FILE] TARGET
//   hostile-page-probe --bytes TARGET
//
// Starts page-server over a temporary folder and shows the whole Entravo
// window on the demo install, with private settings whose OnlinePageAddress
// is TARGET on that server and the Mentora tab in front, as a person who
// opens the tab sees it. TARGET is a page-server target ("/endless/x.htm",
// "/declared/<n>", "/tables/<n>.htm", "/shape/<name>/<n>.htm", ...), or a
// page the probe writes into the server's folder:
//   images:<w>x<h>[,<w>x<h>...]  a page of those images from "/image/"
//   gif:<w>x<h>[,...]            a page of 35-byte GIFs, each a logical screen
//                                of w x h around one frame of 1 x 1 pixel
//                                (from "/gif-screen/")
//   ico:<w>x<h>[,...]            a page of ICOs whose directory says 16 x 16
//                                around a PNG of w x h (from "/ico-png/")
//   file:PATH                    a page of your own
//   local-png:<w>x<h>            a page naming, for a style sheet and an
//                                image, the local path of a red PNG of
//                                w x h the probe writes (from "/local/")
//   local-fifo                   the same, naming a FIFO the probe makes
// With --bytes it shows no window: it prints the size of the page TARGET
// names, in bytes, on standard output.
//
// It runs until every request of the page has ended, no process the window
// started is running and that has lasted 2 s, or until SECONDS (default 90)
// have passed; then it destroys the window and prints one line of results on
// standard error:
//   appear_s    from the window's construction to the end of its first paint
//               on the display (the backing store's flush); "none" if never
//   stall_ms    the longest lateness of a 10 ms timer on the GUI thread, and
//   stall_at_s  when (from the window's construction) that stall began
//   peak_mib    VmHWM of /proc/self/status at the end; start_mib the
//               resident size once the window was built, end_mib at the end
//   gui_cpu_s   CPU time of the GUI thread from the window's construction
//   outcome_s   when the last request ended (or "none" within the limit)
//   children    processes the window started (this process's descendants
//               but the server), and child_peak_mib the highest peak of
//               those (VmHWM while they run, ru_maxrss once reaped), "none"
//   left        those still running (zombies aside) once the window is
//               destroyed, and left_1s one second of events later
//   opened      for a local-* page: how often another than the probe
//               opened the named file (inotify), and opened_by which of the
//               window's process and its children were seen holding it
//               open ("window", "child", both, or "none"); "none" for other
//               pages. The probe holds a FIFO's other end open without
//               writing, as a silent program would: a reader's open then
//               completes and its read waits.
//   requests    what the server read, all and of "/image/" (the probe's own
//               request of an ICO's PNG aside)
//   red         the share of the browser's viewport in pure red (every image
//               page-server makes is red; a placeholder is not)
//   text        the start of what the tab shows, as text
// A GUI thread held past the limit cannot report: a watchdog thread then
// prints what it has (no text, left=?), ends the processes the window started
// and the program, with exit code 2.
//
// Entravo's own debug lines go to standard output. The window's endpoint
// looks its port up on the machine-wide port 35000: as root, run it in a
// network namespace of its own, e.g.
//   unshare -n sh -c 'ip link set lo up; exec build/bench/hostile-page-probe /tables/20.htm'
// It runs on the offscreen platform unless QT_QPA_PLATFORM names another
// (xcb with DISPLAY on an Xvfb, to count the memory of a window on a display).
// bench/hostile-page-table.sh runs it for a table of page shapes.

#include "startwindow/Entravo.h"
#include "startwindow/EntravoMain.h"
#include "startwindow/PageImageDecoder.h"
#include "startwindow/PageLayoutCheck.h"
#include "startwindow/pageserver/HostileResources.h"
#include "startwindow/webbrowser.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QTabWidget>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int kTickMs = 10;
constexpr int kSettledMs = 2000;
constexpr int kPendingSampleTicks = 10;  // PendingRequests walks every resource: not at every tick
constexpr int kProcessSampleMs = 20;

long StatusKiB(const std::string& file, const char* field)
{
    std::ifstream status(file);
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field)));
    }
    return -1;
}

long StatusKiB(const char* field)
{
    return StatusKiB("/proc/self/status", field);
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
    std::atomic<qint64> appearNs{-1};
    std::atomic<qint64> lastTickNs{0};
    std::atomic<qint64> longestNs{0};
    std::atomic<qint64> longestAtNs{0};
    std::atomic<qint64> outcomeNs{-1};
    std::atomic<bool> done{false};
    long startKiB = 0;
    long reapedKiB = 0;  // ru_maxrss of the children reaped before the run: the shell's, across exec
    pthread_t guiThread{};
    double cpuStart = 0;
};

// Notes when the window first reached the display: the end of the first
// expose or update request of its top-level window in which one of its
// widgets was painted, since the backing store is flushed before that
// delivery returns. GUI thread.
class ProbeApplication : public QApplication
{
public:
    ProbeApplication(int& argc, char** argv) : QApplication(argc, argv) {}

    void Watch(QWidget* window, SRecord* record)
    {
        m_window = window;
        m_record = record;
    }

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!m_window || m_appeared)
            return QApplication::notify(receiver, event);
        const QEvent::Type type = event->type();
        if (type == QEvent::Paint && receiver->isWidgetType()
            && static_cast<QWidget*>(receiver)->window() == m_window)
            m_painted = true;
        const bool delivery = (type == QEvent::Expose || type == QEvent::UpdateRequest)
                              && receiver == m_window->windowHandle();
        const bool handled = QApplication::notify(receiver, event);
        if (delivery && m_painted) {
            m_appeared = true;
            m_record->appearNs = NowNs();
        }
        return handled;
    }

private:
    QWidget* m_window = nullptr;
    SRecord* m_record = nullptr;
    bool m_painted = false;
    bool m_appeared = false;
};

// This process's live descendants (zombies aside) but skip and skip's own:
// each thread's children in /proc, down the tree.
std::vector<pid_t> Descendants(pid_t skip)
{
    std::vector<pid_t> found;
    std::vector<pid_t> parents{::getpid()};
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        const std::string tasks = "/proc/" + std::to_string(parent) + "/task";
        DIR* folder = ::opendir(tasks.c_str());
        if (!folder)
            continue;
        while (const dirent* entry = ::readdir(folder)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream children(tasks + "/" + entry->d_name + "/children");
            pid_t child = 0;
            while (children >> child) {
                if (child == skip)
                    continue;
                std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
                std::string line;
                std::getline(stat, line);
                const size_t name = line.rfind(')');
                if (name == std::string::npos || name + 2 >= line.size() || line[name + 2] == 'Z')
                    continue;
                found.push_back(child);
                parents.push_back(child);
            }
        }
        ::closedir(folder);
    }
    return found;
}

// Watches the processes the window starts, on a thread of its own, since
// the GUI thread may be held: how many are running, and the highest peak
// of each.
class ChildWatch
{
public:
    explicit ChildWatch(pid_t server) : m_server(server), m_thread([this] { Run(); }) {}
    ~ChildWatch()
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    ChildWatch(const ChildWatch&) = delete;
    ChildWatch& operator=(const ChildWatch&) = delete;

    int Running() const { return m_running.load(); }

    // Processes seen, and the highest VmHWM among them in KiB (-1: none).
    void Seen(int* count, long* peakKiB)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        *count = static_cast<int>(m_peaks.size());
        *peakKiB = -1;
        for (const auto& peak : m_peaks)
            *peakKiB = std::max(*peakKiB, peak.second);
    }

    // These two on any thread.
    void KillAll() const
    {
        for (const pid_t child : Descendants(m_server))
            ::kill(child, SIGKILL);
    }

    int CountRunning() const { return static_cast<int>(Descendants(m_server).size()); }

private:
    void Run()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        while (!m_stop) {
            hold.unlock();
            const std::vector<pid_t> children = Descendants(m_server);
            std::vector<std::pair<pid_t, long>> peaks;
            for (const pid_t child : children)
                peaks.emplace_back(child, StatusKiB("/proc/" + std::to_string(child) + "/status", "VmHWM:"));
            m_running = static_cast<int>(children.size());
            hold.lock();
            for (const auto& peak : peaks)
                m_peaks[peak.first] = std::max(m_peaks[peak.first], peak.second);
            m_wake.wait_for(hold, std::chrono::milliseconds(kProcessSampleMs), [this] { return m_stop; });
        }
    }

    const pid_t m_server;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::map<pid_t, long> m_peaks;  // under m_lock
    std::atomic<int> m_running{0};
    std::thread m_thread;           // last: it uses the members above
};

// Whether process pid has path open, but through descriptor skip.
bool HoldsOpen(pid_t pid, const std::string& path, int skip)
{
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* descriptors = ::opendir(folder.c_str());
    if (!descriptors)
        return false;
    bool holds = false;
    while (const dirent* entry = ::readdir(descriptors)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == skip)
            continue;
        char target[4096];
        const ssize_t length = ::readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target);
        if (length > 0 && std::string(target, static_cast<size_t>(length)) == path)
            holds = true;
    }
    ::closedir(descriptors);
    return holds;
}

// Watches the local file a page names, on a thread of its own, since the
// GUI thread may be held reading it: the opens of others (inotify), and
// who holds it open, looked at every few milliseconds. A FIFO gets a writer
// that never writes once a reader waits in its open.
class NamedFileWatch
{
public:
    // The watch is in place once this returns.
    NamedFileWatch(const std::string& path, pid_t server)
        : m_path(path), m_server(server), m_events(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)),
          m_watching(m_events >= 0 && ::inotify_add_watch(m_events, path.c_str(), IN_OPEN) >= 0),
          m_thread([this] { Run(); })
    {
    }
    ~NamedFileWatch()
    {
        m_stop = true;
        m_thread.join();
        if (m_events >= 0)
            ::close(m_events);
    }
    NamedFileWatch(const NamedFileWatch&) = delete;
    NamedFileWatch& operator=(const NamedFileWatch&) = delete;

    // Any thread. Opens() is -1 when the file could not be watched.
    int Opens() const { return m_watching ? m_opens.load() - m_ownOpens.load() : -1; }
    const char* Holders() const
    {
        static const char* const names[] = {"none", "window", "child", "window+child"};
        return names[m_holders.load()];
    }

private:
    void Run()
    {
        if (!m_watching)
            return;
        struct stat file {};
        const bool fifo = ::stat(m_path.c_str(), &file) == 0 && S_ISFIFO(file.st_mode);
        int writer = -1;
        while (!m_stop) {
            pollfd ready{m_events, POLLIN, 0};
            ::poll(&ready, 1, kProcessSampleMs);
            alignas(inotify_event) char buffer[4096];
            for (ssize_t got; (got = ::read(m_events, buffer, sizeof buffer)) > 0;) {
                for (ssize_t at = 0; at < got;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    m_opens += (event->mask & IN_OPEN) ? 1 : 0;
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
            // Without a reader this open fails (ENXIO); with one, its open ends.
            if (fifo && writer < 0 && (writer = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0)
                ++m_ownOpens;
            int holders = HoldsOpen(::getpid(), m_path, writer) ? 1 : 0;
            for (const pid_t child : Descendants(m_server))
                holders |= HoldsOpen(child, m_path, -1) ? 2 : 0;
            m_holders |= holders;
        }
        if (writer >= 0)
            ::close(writer);
    }

    const std::string m_path;
    const pid_t m_server;
    const int m_events;
    const bool m_watching;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_opens{0};
    std::atomic<int> m_ownOpens{0};
    std::atomic<int> m_holders{0};
    std::thread m_thread;  // last: it uses the members above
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

    // The body of target, or empty when it does not come with status 200.
    QByteArray Get(const QString& target) const
    {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(m_port));
        if (!socket.waitForConnected(10000))
            return QByteArray();
        socket.write("GET " + target.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QByteArray reply;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
            reply += socket.readAll();
        reply += socket.readAll();
        const int head = reply.indexOf("\r\n\r\n");
        if (head < 0 || !reply.startsWith("HTTP/1.1 200 "))
            return QByteArray();
        return reply.mid(head + 4);
    }

private:
    QString m_log;
    QProcess m_process;
    int m_port = 0;
};

// Writes the page TARGET names into root when the probe makes it, and
// answers the path to ask the server for; empty on failure. For a page that
// names a local file, the probe makes that file beside root, and named is
// its path.
QString PreparePage(const QString& target, const QString& root, QString* named)
{
    const int colon = target.indexOf(QLatin1Char(':'));
    const QString kind = colon > 0 ? target.left(colon) : target;
    if (kind == QLatin1String("local-png") || kind == QLatin1String("local-fifo")) {
        const QString file = QDir::cleanPath(root + QStringLiteral("/../named"));
        const QStringList sides = target.mid(colon + 1).split(QLatin1Char('x'));
        if (kind == QLatin1String("local-png")) {
            QFile png(file);
            if (sides.size() != 2 || !png.open(QIODevice::WriteOnly)
                || png.write(hostile::RedPng(sides[0].toUInt(), sides[1].toUInt())) <= 0)
                return QString();
        } else if (::mkfifo(QFile::encodeName(file).constData(), 0600) != 0) {
            return QString();
        }
        *named = file;
        return QStringLiteral("/local/%1.htm?path=%2").arg(kind, QString::fromLatin1(QUrl::toPercentEncoding(file)));
    }
    if (kind == QLatin1String("file"))
        return QFile::copy(target.mid(colon + 1), root + QStringLiteral("/page.htm")) ? QStringLiteral("/page.htm")
                                                                                        : QString();
    // Each kind of image as page-server makes it.
    const QString route = kind == QLatin1String("images") ? QStringLiteral("/image/%1.png?n=%2")
                          : kind == QLatin1String("gif")  ? QStringLiteral("/gif-screen/%1.gif?n=%2")
                          : kind == QLatin1String("ico")  ? QStringLiteral("/ico-png/%1.ico?n=%2")
                                                          : QString();
    if (route.isEmpty())
        return target;
    QString html = QStringLiteral("<html><body><p>Images</p>");
    int n = 0;
    for (const QString& size : target.mid(colon + 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
        html += QStringLiteral("<img src=\"%1\">").arg(route.arg(size).arg(n++));
    QFile page(root + QStringLiteral("/images.htm"));
    if (!page.open(QIODevice::WriteOnly) || page.write((html + QStringLiteral("</body></html>")).toLatin1()) < 0)
        return QString();
    return QStringLiteral("/images.htm");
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

double Seconds(qint64 ns)
{
    return static_cast<double>(ns) / 1e9;
}

// What the run measured up to nowNs, but the window's end.
void PrintCommon(const SRecord& record, qint64 nowNs, ChildWatch& children, const NamedFileWatch* named,
                 long endKiB, double guiCpuSeconds)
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
    const qint64 appear = record.appearNs.load();
    if (appear >= 0)
        std::fprintf(stderr, "appear_s=%.2f ", Seconds(appear - start));
    else
        std::fprintf(stderr, "appear_s=none ");
    std::fprintf(stderr, "stall_ms=%lld stall_at_s=%.2f peak_mib=%.0f start_mib=%.0f end_mib=%.0f gui_cpu_s=%.2f ",
                 static_cast<long long>(longest / 1000000), Seconds(longestAt - start), Mib(StatusKiB("VmHWM:")),
                 Mib(record.startKiB), Mib(endKiB), guiCpuSeconds);
    const qint64 outcome = record.outcomeNs.load();
    if (outcome >= 0)
        std::fprintf(stderr, "outcome_s=%.2f ", Seconds(outcome - start));
    else
        std::fprintf(stderr, "outcome_s=none ");
    int seen = 0;
    long peakKiB = -1;
    children.Seen(&seen, &peakKiB);
    // Children already reaped count with their whole life; the server is
    // reaped only at the end.
    rusage reaped{};
    if (::getrusage(RUSAGE_CHILDREN, &reaped) == 0 && reaped.ru_maxrss > record.reapedKiB)
        peakKiB = std::max(peakKiB, reaped.ru_maxrss);
    std::fprintf(stderr, "children=%d ", seen);
    if (peakKiB >= 0)
        std::fprintf(stderr, "child_peak_mib=%.0f ", Mib(peakKiB));
    else
        std::fprintf(stderr, "child_peak_mib=none ");
    if (!named)
        std::fprintf(stderr, "opened=none opened_by=none ");
    else if (named->Opens() < 0)
        std::fprintf(stderr, "opened=? opened_by=%s ", named->Holders());
    else
        std::fprintf(stderr, "opened=%d opened_by=%s ", named->Opens(), named->Holders());
}

int ImageRequests(const QStringList& lines)
{
    int requests = 0;
    for (const char* route : {"GET /image/", "GET /gif-screen/", "GET /ico-png/"})
        requests += lines.filter(QLatin1String(route)).size();
    return requests;
}

}  // namespace

int main(int argc, char** argv)
{
    int limitSeconds = 90;
    bool bytesOnly = false;
    QString shot;
    QString target;
    bool usage = false;
    for (int i = 1; i < argc && !usage; ++i) {
        const std::string argument = argv[i];
        if (argument == "--limit" && i + 1 < argc)
            limitSeconds = std::atoi(argv[++i]);
        else if (argument == "--shot" && i + 1 < argc)
            shot = QString::fromLocal8Bit(argv[++i]);
        else if (argument == "--bytes")
            bytesOnly = true;
        else if (target.isEmpty() && !argument.empty() && argument[0] != '-')
            target = QString::fromLocal8Bit(argv[i]);
        else
            usage = true;
    }
    if (usage || target.isEmpty() || limitSeconds <= 0) {
        std::fputs("usage: hostile-page-probe [--limit SECONDS] [--shot FILE] TARGET\n"
                   "       hostile-page-probe --bytes TARGET\n",
                   stderr);
        return 1;
    }

    // A process the window starts detached, orphaned, comes to this one,
    // so that it still counts as the window's.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    // Settings of the run's own, before anything reads them.
    QTemporaryDir work;
    for (const char* name : {"user", "machine", "runtime", "root"})
        QDir(work.path()).mkdir(QString::fromLatin1(name));
    QFile::setPermissions(work.path() + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(work.path() + QStringLiteral("/user")));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(work.path() + QStringLiteral("/machine")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(work.path() + QStringLiteral("/runtime")));
    // Without a session bus D-Bus forks to start one, a process that would
    // count as the window's; an address that leads nowhere fails at once.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        qputenv("DBUS_SESSION_BUS_ADDRESS",
                "unix:path=" + QFile::encodeName(work.path() + QStringLiteral("/runtime/no-bus")));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || bytesOnly)
        qputenv("QT_QPA_PLATFORM", "offscreen");

    ProbeApplication app(argc, argv);
    const QString root = work.path() + QStringLiteral("/root");
    PageServer server(root);
    if (server.Port() == 0) {
        std::fputs("hostile-page-probe: page-server did not start\n", stderr);
        return 1;
    }
    QString named;
    const QString path = PreparePage(target, root, &named);
    if (path.isEmpty()) {
        std::fprintf(stderr, "hostile-page-probe: cannot make the page of %s\n", qPrintable(target));
        return 1;
    }
    if (bytesOnly) {
        std::printf("%d\n", server.Get(path).size());
        return 0;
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
    ChildWatch children(static_cast<pid_t>(server.Pid()));
    std::unique_ptr<NamedFileWatch> namedWatch;
    if (!named.isEmpty())
        namedWatch = std::make_unique<NamedFileWatch>(QFile::encodeName(named).toStdString(),
                                                      static_cast<pid_t>(server.Pid()));
    // The window checks its page in a child process, looked for beside the
    // running program by default, which the probe is not.
    CPageLayoutCheck::SetProgram(QStringLiteral(PAGE_CHECK));
    CPageImageDecoder::SetProgram(QStringLiteral(IMAGE_DECODE));

    SRecord record;
    rusage reaped{};
    if (::getrusage(RUSAGE_CHILDREN, &reaped) == 0)
        record.reapedKiB = reaped.ru_maxrss;
    record.guiThread = pthread_self();
    record.cpuStart = ThreadCpuSeconds(record.guiThread);
    record.startNs = NowNs();
    auto window = std::make_unique<Entravo>(nullptr, Qt::WindowFlags());
    auto* browser = window->findChild<CWebBrowser*>(QStringLiteral("webBrowserForTab3"));
    auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    if (!browser || !tabs) {
        std::fputs("hostile-page-probe: the window has no online page browser\n", stderr);
        return 1;
    }
    tabs->setCurrentIndex(2);
    record.startKiB = StatusKiB("VmRSS:");
    record.lastTickNs = NowNs();
    app.Watch(window.get(), &record);

    std::mutex doneLock;
    std::condition_variable doneSignal;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> hold(doneLock);
        if (doneSignal.wait_for(hold, std::chrono::seconds(limitSeconds + 5), [&] { return record.done.load(); }))
            return;
        PrintCommon(record, NowNs(), children, namedWatch.get(), StatusKiB("VmRSS:"),
                    ThreadCpuSeconds(record.guiThread) - record.cpuStart);
        const QStringList lines = server.Lines();
        std::fprintf(stderr, "left=? left_1s=? requests=%d image_requests=%d held=1 text=\"(the GUI thread is held)\"\n",
                     lines.size() - 1, ImageRequests(lines));
        std::fflush(stderr);
        // No destructor runs past _Exit: the processes and the folder go here.
        children.KillAll();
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
        if (browser->PendingRequests() > 0 || children.Running() > 0) {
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
    window->setVisible(true);
    app.exec();

    {
        std::lock_guard<std::mutex> hold(doneLock);
        record.done = true;
    }
    doneSignal.notify_all();
    watchdog.join();

    const double red = RedShare(browser->viewport());
    if (!shot.isEmpty())
        window->grab().save(shot);
    QString text = browser->toPlainText().left(90).simplified();
    text.replace(QLatin1Char('"'), QLatin1Char('\''));
    text.replace(QChar::ObjectReplacementCharacter, QStringLiteral("[img]"));
    const qint64 endNs = record.lastTickNs.load() + kTickMs * 1000000LL;
    const long endKiB = StatusKiB("VmRSS:");
    const double guiCpu = ThreadCpuSeconds(record.guiThread) - record.cpuStart;

    // What the window leaves behind when it goes, at once and after the
    // events of a second (a deleteLater, a finished process).
    app.Watch(nullptr, nullptr);
    window.reset();
    const int left = children.CountRunning();
    QTimer::singleShot(1000, &app, &QCoreApplication::quit);
    app.exec();
    const int leftLater = children.CountRunning();

    PrintCommon(record, endNs, children, namedWatch.get(), endKiB, guiCpu);
    const QStringList lines = server.Lines();
    std::fprintf(stderr, "left=%d left_1s=%d requests=%d image_requests=%d red=%.2f held=0 text=\"%s\"\n", left,
                 leftLater, lines.size() - 1, ImageRequests(lines), red,
                 qPrintable(text));
    children.KillAll();
    return 0;
}

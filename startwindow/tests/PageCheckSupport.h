#ifndef STARTWINDOW_TESTS_PAGECHECKSUPPORT_H
#define STARTWINDOW_TESTS_PAGECHECKSUPPORT_H

// What the tests of the online page's layout check share: an ordinary page,
// and what a process is doing, read from /proc.

#include <QString>
#include <QTest>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/inotify.h>
#include <sys/types.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NORVO_TEST_SANITIZED 1
#endif

namespace pagetest {

// A news page as the maker's server sends one: headings, paragraphs with
// links, images with their sizes, and a small table with lists in every
// tenth section; sections of about 1 KB each.
inline QString OrdinaryNewsPage(int sections)
{
    QString html = QStringLiteral("<html><head><title>News</title></head><body><h1>Teachers' news</h1>");
    for (int i = 0; i < sections; ++i) {
        html += QStringLiteral(
                    "<h2>Section %1</h2>"
                    "<p>Lessons for the new term, with <a href=\"lesson%1.htm\">the lesson plans</a> and "
                    "<a href=\"http://www.norvoware.com/QuilloEV/more%1.htm\">more from the community</a>. "
                    "Teachers share what worked in their classrooms, and what they would change next time, "
                    "in a few short paragraphs that read like a letter to a colleague.</p>"
                    "<p><img src=\"img/photo%2.png\" width=\"120\" height=\"80\"> A picture of the board in use, "
                    "and a caption that runs over two or three lines at the width of the tab. The lesson "
                    "was taught to a class of twenty-four, who took turns at the board.</p>"
                    "<p>Posted in <a href=\"#top\">lessons</a> &middot; <b>12 comments</b> &middot; "
                    "<i>shared 40 times</i></p>")
                    .arg(i)
                    .arg(i % 3);
        if (i % 10 == 0) {
            html += QStringLiteral(
                "<table border=\"1\" cellpadding=\"2\"><tr><th>Subject</th><th>Grade</th><th>Lessons</th></tr>"
                "<tr><td>Maths</td><td>4</td><td><ul><li>Fractions</li><li>Decimals</li></ul></td></tr>"
                "<tr><td>Science</td><td>5</td><td><ul><li>The water cycle</li><li>Weather</li></ul></td></tr>"
                "</table>");
        }
    }
    return html + QStringLiteral("</body></html>");
}

// The fields of /proc/<pid>/stat from the third on (the state first), past
// the command's name, which may hold blanks; empty once the process is gone.
inline std::vector<std::string> StatFields(qint64 pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all;
    const auto close = std::getline(stat, all) ? all.rfind(')') : std::string::npos;
    if (close == std::string::npos)
        return {};
    std::istringstream rest(all.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;)
        fields.push_back(field);
    return fields;
}

// The process's state letter, or 0 once it is gone.
inline char ProcessState(qint64 pid)
{
    const std::vector<std::string> fields = StatFields(pid);
    return fields.empty() ? 0 : fields[0][0];
}

// User and system CPU ticks the process has used (utime and stime, the
// 14th and 15th fields), or -1 once it is gone.
inline long ProcessCpuTicks(qint64 pid)
{
    const std::vector<std::string> fields = StatFields(pid);
    return fields.size() < 13 ? -1 : std::stol(fields[11]) + std::stol(fields[12]);
}

// A process has ended once it is gone or a zombie: it runs no more.
inline bool ProcessEnded(qint64 pid)
{
    const char state = ProcessState(pid);
    return state == 0 || state == 'Z' || state == 'X';
}

// Waits on the event loop, which reaps the checkers this process started.
inline bool WaitUntilProcessEnded(qint64 pid, int timeoutMs = 20000)
{
    return QTest::qWaitFor([pid] { return ProcessEnded(pid); }, timeoutMs);
}

// Every open of a file in a folder, by any process, while it lives.
class FolderOpenWatch
{
public:
    explicit FolderOpenWatch(const std::string& folder) : m_watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        m_watching = m_watch >= 0 && ::inotify_add_watch(m_watch, folder.c_str(), IN_OPEN | IN_ACCESS) >= 0;
    }
    ~FolderOpenWatch()
    {
        if (m_watch >= 0)
            ::close(m_watch);
    }
    FolderOpenWatch(const FolderOpenWatch&) = delete;
    FolderOpenWatch& operator=(const FolderOpenWatch&) = delete;

    bool IsWatching() const { return m_watching; }
    bool SawAnOpen() const
    {
        char events[4096];
        return ::read(m_watch, events, sizeof events) > 0;
    }

private:
    int m_watch;
    bool m_watching = false;
};

} // namespace pagetest

#endif

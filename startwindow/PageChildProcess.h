#pragma once

// CPageChildProcess: one child process of the online page's, the page
// checker (CPageLayoutCheck) or the image decoder (CPageImageDecoder), on
// the window's side; the child's side is PageChildLimits.h. What the child
// says is hostile, as the page is, so the window bounds it:
//
// - the child's program is beside the running program unless a test or
//   a probe names another; it runs on the offscreen platform, its first
//   argument the window's pid, so that it dies with the window;
// - the window takes only the output it allows (AllowOutput), which it
//   may widen as it reads (a header, then what the header announces): a
//   child that has sent more than that once the window has read is killed
//   at once and ends Overflowed, so that no more than what is allowed plus
//   one pipe's worth is ever held here;
// - a wall-clock backstop (StartBackstop) kills a child that does not
//   answer; the children time themselves by their own CPU clocks, so that
//   the backstop is several times longer (BackstopMs);
// - Kill() and destruction kill the child at once; it is reaped from the
//   event loop, or at the application's teardown, so that none outlives
//   the program. The thread never waits for a child.
//
// Runs on the thread that made the object (the GUI thread for the browser).

#include <QByteArray>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTimer>

class QProcess;

class CPageChildProcess : public QObject
{
    Q_OBJECT

public:
    enum class End
    {
        Exited,         // on its own, with an exit code
        Crashed,        // killed by a signal (a CPU limit, a crash)
        FailedToStart,
        TimedOut,       // killed at the backstop
        Overflowed,     // killed for output beyond what was allowed
    };

    // The wall clock a child that its own CPU clock limits to cpuLimitMs
    // gets for that work: kBackstopTimes as long, and kBackstopMs more, so
    // that a loaded machine does not make a verdict.
    static constexpr int kBackstopTimes = 4;
    static constexpr int kBackstopMs = 5000;
    static int BackstopMs(int cpuLimitMs);
    // For a child to start and read its work, before its own limits count:
    // a start on a loaded machine can take seconds.
    static constexpr int kStartBoundMs = 20000;

    // name beside the running program.
    static QString ProgramBeside(const QString& name);

    // Starts program with the window's pid and then arguments, with this
    // environment's variables over the system's; the child's standard
    // error is the program's own. Nothing is signalled from within the
    // constructor.
    CPageChildProcess(const QString& program, const QStringList& arguments,
                      const QProcessEnvironment& environment = QProcessEnvironment(), QObject* parent = nullptr);
    ~CPageChildProcess() override;

    CPageChildProcess(const CPageChildProcess&) = delete;
    CPageChildProcess& operator=(const CPageChildProcess&) = delete;

    void Write(const QByteArray& bytes);
    void CloseWriteChannel();

    // The child may send bytes more than it has sent so far and the window
    // has read (at the start, none).
    void AllowOutput(qint64 bytes);
    qint64 OutputAllowed() const { return m_room; }
    // What has arrived and not been read; at most what is allowed.
    qint64 Available() const;
    // Reads at most max bytes of what has arrived.
    qint64 Read(char* into, qint64 max);
    QByteArray ReadAll();

    // (Re)starts the backstop: the child is killed, ending TimedOut, ms
    // from now unless it ends first or the backstop is started anew.
    void StartBackstop(int ms);

    // Ends the child at once; nothing more is signalled.
    void Kill();

    // The child while it runs, else 0.
    qint64 ProcessId() const;
    bool Ended() const { return m_ended; }

signals:
    // Output has arrived: read what is allowed, and allow more if it
    // should be read too; what is left then is beyond what is allowed.
    void outputArrived();
    // Exactly once, unless the child is killed first; from the event loop.
    // exitCode: for End::Exited.
    void ended(CPageChildProcess::End end, int exitCode);

private:
    void onReadyRead();
    void onFinished();
    void end(End how, int exitCode = 0);
    bool offerOutput();
    bool overflowed();

    QProcess* m_process;     // owned, a child, until Kill hands it to the reaper
    QTimer m_backstop;
    qint64 m_room = 0;
    bool m_ended = false;
    bool m_killed = false;
};

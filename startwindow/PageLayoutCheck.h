#pragma once

// CPageLayoutCheck: lays one online page out in a child process, the page
// checker (entravo-page-check, see PageLayoutChecker.h), before the tab lays it out on the GUI thread.
// Qt's rich-text layout takes time that grows with the square of some page
// shapes, and a page far below the body limit can hold a thread for minutes;
// a thread cannot be stopped, a process can. The checker lays the page out
// at the tab's size and font with every image a placeholder of its declared
// size; it reads no local file and fetches nothing. It lays the page out as
// the tab does: the page read at once, then its layout in steps, as the
// event loop lets the tab go on. No piece of that may take more than the
// time limit (kTimeLimitMs by default) of the checker's own CPU time, nor
// all of it more than kStepsInTotal times that, and it may take kMemoryLimit
// of address space beyond what it needs to start; past any of these it ends.
// The checker times itself by its CPU clock, so that neither a busy GUI
// thread here nor a loaded machine makes a page look slow; should it not
// end, it is killed at a wall-clock backstop several times longer
// (CPageChildProcess::BackstopMs). A request over kRequestByteLimit, an
// answer over kOutputLimit, a checker that cannot set its memory limit:
// each is Failed.
//
// One check per object: it starts in the constructor and ends exactly once,
// with finished(), from the event loop. Destroying the object ends a check
// still running: its process is killed at once, and reaped from the event
// loop; nothing of it is reported. The thread never waits for the checker.
// Runs on the thread that made the object (the GUI thread for the browser).

#include "startwindow/PageChildProcess.h"

#include <QByteArray>
#include <QFont>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>

// One style sheet of the page, once, with every name the page gives it.
struct SPageStyleSheet
{
    QStringList names;
    QByteArray text;
};

// What the checker lays out: the page, the style sheets that have arrived
// for it, and the browser it fills: its viewport as the tab shows it, the
// screen's logical DPI (0: the checker's own), its font and default style
// sheet.
struct SPageLayoutRequest
{
    QString html;
    QList<SPageStyleSheet> styleSheets;
    QSize viewport;
    int logicalDpi = 0;
    QFont font;
    QString defaultStyleSheet;
};

class CPageLayoutCheck : public QObject
{
    Q_OBJECT

public:
    enum class Verdict
    {
        LaidOut,        // in time and within memory: the page may be shown
        TooSlow,        // killed at the time limit
        TooLarge,       // stopped at the memory limit
        Failed,         // the checker could not start, or ended otherwise
    };

    static constexpr int kTimeLimitMs = 1000;
    static constexpr int kStepsInTotal = 4;
    static constexpr qint64 kMemoryLimit = 512LL * 1024 * 1024;
    // The request as it crosses to the checker: a bigger one is Failed, and
    // no checker starts.
    static constexpr qint64 kRequestByteLimit = 32LL * 1024 * 1024;
    // What the checker may say; more is Failed.
    static constexpr qint64 kOutputLimit = 1024;

    // The checker program: by default entravo-page-check beside the running
    // program. A program other than Entravo (a test, a probe) names it.
    static QString Program();
    static void SetProgram(const QString& path);

    CPageLayoutCheck(const SPageLayoutRequest& request, int timeLimitMs, qint64 memoryLimit,
                     QObject* parent = nullptr);
    ~CPageLayoutCheck() override;

    CPageLayoutCheck(const CPageLayoutCheck&) = delete;
    CPageLayoutCheck& operator=(const CPageLayoutCheck&) = delete;

    // The checker process while it runs, else 0; for the tests.
    qint64 ProcessId() const;

signals:
    // layoutMs: what the checker's layout took in all, for a page laid out.
    void finished(CPageLayoutCheck::Verdict verdict, int layoutMs);

private:
    void onOutput();
    void onEnded(CPageChildProcess::End how, int exitCode);
    void end(Verdict verdict, int layoutMs = 0);

    CPageChildProcess* m_process = nullptr;  // owned, a child; none for a request over its bound
    QByteArray m_output;
    int m_timeLimitMs;
    bool m_started = false;          // the checker has read the page
    bool m_ended = false;
};

// The two sides' wire. The request goes to the checker's standard input,
// which is then closed; the checker answers on its standard output with
// kCheckerReady once it has read it, then kCheckerLaidOut and the layout's
// milliseconds, kCheckerTooSlow or kCheckerOutOfMemory, each on a line of
// its own, and ends with the matching exit code. Its arguments are the
// window's pid (CPageChildProcess), the memory limit in bytes and the time
// limit in milliseconds.
QByteArray EncodePageLayoutRequest(const SPageLayoutRequest& request);
bool DecodePageLayoutRequest(const QByteArray& bytes, SPageLayoutRequest* request);

constexpr char kCheckerReady[] = "ready";
constexpr char kCheckerLaidOut[] = "laid out";
constexpr char kCheckerTooSlow[] = "too slow";
constexpr char kCheckerOutOfMemory[] = "out of memory";
constexpr int kCheckerExitLaidOut = 0;
constexpr int kCheckerExitBadRequest = 2;
constexpr int kCheckerExitOutOfMemory = 3;
constexpr int kCheckerExitTooSlow = 4;

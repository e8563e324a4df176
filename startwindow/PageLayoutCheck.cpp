/*
 * Builds the checker's request, starts the checker on it and turns what the checker says and how
 * it ends into one verdict. The constructor encodes the request, refuses one over
 * kRequestByteLimit, then starts the child with a short start backstop, writes the request and
 * closes its input. onOutput gathers the answer and, at the ready line, widens the backstop to the
 * whole layout. onEnded reads the verdict from the exit and the gathered output, and end() reports
 * it exactly once, queued through the event loop.
 */
#include "startwindow/PageLayoutCheck.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QIODevice>
#include <QProcessEnvironment>

namespace {

// Checked first on decoding, so bytes that are not a request are refused before anything else is
// trusted.
constexpr quint32 kRequestMagic = 0x4E565043;  // "NVPC"
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_5_15;

QString& ProgramPath()
{
    // Empty until SetProgram is called; empty selects the program beside the running one.
    static QString path;
    return path;
}

// What the request's text takes on the wire at the least, told without
// encoding it.
qint64 LeastEncodedSize(const SPageLayoutRequest& request)
{
    // QDataStream writes a QString as two bytes per UTF-16 unit and a QByteArray as one byte per
    // byte, so this undercounts the encoding by its length prefixes only: 20M characters of html
    // make 40M bytes, over the 32M bound, without encoding them.
    qint64 bytes = 2 * (static_cast<qint64>(request.html.size()) + request.defaultStyleSheet.size());
    for (const SPageStyleSheet& sheet : request.styleSheets) {
        bytes += sheet.text.size();
        for (const QString& name : sheet.names)
            bytes += 2 * static_cast<qint64>(name.size());
    }
    return bytes;
}

} // namespace

QByteArray EncodePageLayoutRequest(const SPageLayoutRequest& request)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(kStreamVersion);
    out << kRequestMagic << request.viewport << static_cast<qint32>(request.logicalDpi) << request.font.toString()
        << request.defaultStyleSheet << request.html << static_cast<qint32>(request.styleSheets.size());
    for (const SPageStyleSheet& sheet : request.styleSheets)
        out << sheet.names << sheet.text;
    return bytes;
}

bool DecodePageLayoutRequest(const QByteArray& bytes, SPageLayoutRequest* request)
{
    QDataStream in(bytes);
    in.setVersion(kStreamVersion);
    quint32 magic = 0;
    QString font;
    qint32 dpi = 0;
    qint32 sheets = 0;
    in >> magic >> request->viewport >> dpi >> font >> request->defaultStyleSheet >> request->html >> sheets;
    if (in.status() != QDataStream::Ok || magic != kRequestMagic || sheets < 0 || dpi < 0
        || !request->font.fromString(font))
        return false;
    request->logicalDpi = dpi;
    request->styleSheets.clear();
    // Stopping at the first failed read keeps a false, huge sheet count from running on.
    for (qint32 i = 0; i < sheets && in.status() == QDataStream::Ok; ++i) {
        SPageStyleSheet sheet;
        in >> sheet.names >> sheet.text;
        request->styleSheets.append(sheet);
    }
    // Trailing bytes after the last sheet make the request invalid.
    return in.status() == QDataStream::Ok && in.atEnd();
}

QString CPageLayoutCheck::Program()
{
    return ProgramPath().isEmpty() ? CPageChildProcess::ProgramBeside(QStringLiteral("entravo-page-check"))
                                   : ProgramPath();
}

void CPageLayoutCheck::SetProgram(const QString& path)
{
    ProgramPath() = path;
}

CPageLayoutCheck::CPageLayoutCheck(const SPageLayoutRequest& request, int timeLimitMs, qint64 memoryLimit,
                                   QObject* parent)
    : QObject(parent), m_timeLimitMs(timeLimitMs)
{
    const QByteArray bytes =
        LeastEncodedSize(request) > kRequestByteLimit ? QByteArray() : EncodePageLayoutRequest(request);
    // An empty result here means encoding was skipped, since an encoded request always holds at
    // least the magic.
    if (bytes.isEmpty() || bytes.size() > kRequestByteLimit) {
        end(Verdict::Failed);
        return;
    }
    QProcessEnvironment environment;
    // Fonts are measured at the tab's screen's DPI, not the offscreen one's.
    if (request.logicalDpi > 0)
        environment.insert(QStringLiteral("QT_FONT_DPI"), QString::number(request.logicalDpi));
    m_process = new CPageChildProcess(Program(), {QString::number(memoryLimit), QString::number(timeLimitMs)},
                                      environment, this);
    connect(m_process, &CPageChildProcess::outputArrived, this, &CPageLayoutCheck::onOutput);
    connect(m_process, &CPageChildProcess::ended, this, &CPageLayoutCheck::onEnded);
    m_process->AllowOutput(kOutputLimit);
    // Covers only the start, until the ready line replaces it.
    m_process->StartBackstop(CPageChildProcess::kStartBoundMs);
    m_process->Write(bytes);
    m_process->CloseWriteChannel();
}

CPageLayoutCheck::~CPageLayoutCheck() = default;

qint64 CPageLayoutCheck::ProcessId() const
{
    return m_process ? m_process->ProcessId() : 0;
}

void CPageLayoutCheck::onOutput()
{
    m_output += m_process->ReadAll();
    // The ready line counts only as the first thing the checker writes.
    if (!m_started && m_output.startsWith(QByteArray(kCheckerReady) + '\n')) {
        m_started = true;
        // The checker times its layout by its CPU clock; this is for a
        // checker that does not.
        m_process->StartBackstop(CPageChildProcess::BackstopMs(kStepsInTotal * m_timeLimitMs));
    }
}

void CPageLayoutCheck::onEnded(CPageChildProcess::End how, int code)
{
    const QByteArray laidOut = QByteArray(kCheckerLaidOut) + ' ';
    // Matched after a newline, since the ready line always comes first.
    const int at = m_output.indexOf('\n' + laidOut);
    if (how == CPageChildProcess::End::TimedOut) {
        // A timeout before the ready line means the checker never read the page, which is no
        // verdict on its speed.
        end(m_started ? Verdict::TooSlow : Verdict::Failed);
    } else if (how != CPageChildProcess::End::Exited) {
        end(Verdict::Failed);
    } else if (code == kCheckerExitLaidOut && at >= 0) {
        // From "ready\nlaid out 37\n" the tail is "37\n", giving 37.
        const QByteArray tail = m_output.mid(at + 1 + laidOut.size());
        end(Verdict::LaidOut, tail.left(tail.indexOf('\n')).toInt());
    } else if (code == kCheckerExitOutOfMemory) {
        end(Verdict::TooLarge);
    } else if (code == kCheckerExitTooSlow) {
        end(Verdict::TooSlow);
    } else {
        end(Verdict::Failed);
    }
}

void CPageLayoutCheck::end(Verdict verdict, int layoutMs)
{
    // Also drops the ended signal that Kill below brings, so a second verdict never follows.
    if (m_ended)
        return;
    m_ended = true;
    m_output = QByteArray();
    if (m_process)
        m_process->Kill();
    // Never from within the constructor, and never after the object is gone.
    QMetaObject::invokeMethod(
        this, [this, verdict, layoutMs] { emit finished(verdict, layoutMs); }, Qt::QueuedConnection);
}

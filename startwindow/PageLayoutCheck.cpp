#include "startwindow/PageLayoutCheck.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QIODevice>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>

namespace {

constexpr quint32 kRequestMagic = 0x4E565043;  // "NVPC"
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_5_15;

QString& ProgramPath()
{
    static QString path;
    return path;
}

// Killed checkers whose end has not reached the event loop yet. Each is
// reaped as its end arrives; the application's teardown reaps the rest,
// each killed already, so that none outlives the program.
class CCheckerReaper : public QObject
{
public:
    using QObject::QObject;
    ~CCheckerReaper() override
    {
        for (QProcess* process : findChildren<QProcess*>(QString(), Qt::FindDirectChildrenOnly)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }

    static CCheckerReaper* Instance()
    {
        // Gone with the application it belongs to.
        static QPointer<CCheckerReaper> reaper;
        QCoreApplication* application = QCoreApplication::instance();
        if (!reaper && application)
            reaper = new CCheckerReaper(application);
        return reaper;
    }
};

void Discard(QProcess* process)
{
    QObject::disconnect(process, nullptr, nullptr, nullptr);
    process->kill();
    CCheckerReaper* reaper = CCheckerReaper::Instance();
    if (!reaper || process->state() == QProcess::NotRunning) {
        delete process;
        return;
    }
    process->setParent(reaper);
    QObject::connect(process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), process,
                     &QObject::deleteLater);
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
    for (qint32 i = 0; i < sheets && in.status() == QDataStream::Ok; ++i) {
        SPageStyleSheet sheet;
        in >> sheet.names >> sheet.text;
        request->styleSheets.append(sheet);
    }
    return in.status() == QDataStream::Ok && in.atEnd();
}

QString CPageLayoutCheck::Program()
{
    if (!ProgramPath().isEmpty())
        return ProgramPath();
    return QCoreApplication::applicationDirPath() + QStringLiteral("/entravo-page-check");
}

void CPageLayoutCheck::SetProgram(const QString& path)
{
    ProgramPath() = path;
}

CPageLayoutCheck::CPageLayoutCheck(const SPageLayoutRequest& request, int timeLimitMs, qint64 memoryLimit,
                                   QObject* parent)
    : QObject(parent), m_process(new QProcess(this)), m_timeLimitMs(timeLimitMs)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Fonts are measured at the tab's screen's DPI, not the offscreen one's.
    if (request.logicalDpi > 0)
        environment.insert(QStringLiteral("QT_FONT_DPI"), QString::number(request.logicalDpi));
    m_process->setProcessEnvironment(environment);
    // Its reports of trouble reach the program's own standard error.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &CPageLayoutCheck::onReadyRead);
    connect(m_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            &CPageLayoutCheck::onProcessFinished);
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            end(Verdict::Failed);
    });
    m_limit.setSingleShot(true);
    connect(&m_limit, &QTimer::timeout, this, &CPageLayoutCheck::onTimeUp);
    m_limit.start(kStartBoundMs);

    m_process->start(Program(), {QString::number(memoryLimit), QString::number(timeLimitMs)});
    m_process->write(EncodePageLayoutRequest(request));
    m_process->closeWriteChannel();
}

CPageLayoutCheck::~CPageLayoutCheck()
{
    Discard(m_process);
}

qint64 CPageLayoutCheck::ProcessId() const
{
    return m_process->state() == QProcess::NotRunning ? 0 : m_process->processId();
}

void CPageLayoutCheck::onReadyRead()
{
    m_output += m_process->readAllStandardOutput();
    if (!m_started && m_output.startsWith(QByteArray(kCheckerReady) + '\n')) {
        m_started = true;
        // The checker times its layout; this is for a checker that does not.
        m_limit.start(kStepsInTotal * m_timeLimitMs + kBackstopMs);
    }
}

void CPageLayoutCheck::onProcessFinished()
{
    m_output += m_process->readAllStandardOutput();
    const bool normal = m_process->exitStatus() == QProcess::NormalExit;
    const int code = m_process->exitCode();
    const QByteArray laidOut = QByteArray(kCheckerLaidOut) + ' ';
    const int at = m_output.indexOf('\n' + laidOut);
    if (normal && code == kCheckerExitLaidOut && at >= 0) {
        const QByteArray tail = m_output.mid(at + 1 + laidOut.size());
        end(Verdict::LaidOut, tail.left(tail.indexOf('\n')).toInt());
    } else if (normal && code == kCheckerExitOutOfMemory) {
        end(Verdict::TooLarge);
    } else if (normal && code == kCheckerExitTooSlow) {
        end(Verdict::TooSlow);
    } else {
        end(Verdict::Failed);
    }
}

void CPageLayoutCheck::onTimeUp()
{
    end(m_started ? Verdict::TooSlow : Verdict::Failed);
}

void CPageLayoutCheck::end(Verdict verdict, int layoutMs)
{
    if (m_ended)
        return;
    m_ended = true;
    m_limit.stop();
    if (m_process->state() != QProcess::NotRunning)
        m_process->kill();
    // Never from within the constructor, and never after the object is gone.
    QMetaObject::invokeMethod(
        this, [this, verdict, layoutMs] { emit finished(verdict, layoutMs); }, Qt::QueuedConnection);
}

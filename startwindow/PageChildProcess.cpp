#include "startwindow/PageChildProcess.h"

#include <QCoreApplication>
#include <QPointer>
#include <QProcess>

namespace {

// Killed children whose end has not reached the event loop yet. Each is
// reaped as its end arrives; the application's teardown reaps the rest,
// each killed already, so that none outlives the program.
class CChildReaper : public QObject
{
public:
    using QObject::QObject;
    ~CChildReaper() override
    {
        for (QProcess* process : findChildren<QProcess*>(QString(), Qt::FindDirectChildrenOnly)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }

    static CChildReaper* Instance()
    {
        // Gone with the application it belongs to.
        static QPointer<CChildReaper> reaper;
        QCoreApplication* application = QCoreApplication::instance();
        if (!reaper && application)
            reaper = new CChildReaper(application);
        return reaper;
    }
};

// Kills process at once and leaves it to be reaped; never deletes it
// within one of its own signals.
void Discard(QProcess* process)
{
    QObject::disconnect(process, nullptr, nullptr, nullptr);
    process->kill();
    CChildReaper* reaper = CChildReaper::Instance();
    if (!reaper) {
        delete process;
        return;
    }
    process->setParent(reaper);
    if (process->state() == QProcess::NotRunning)
        process->deleteLater();
    else
        QObject::connect(process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), process,
                         &QObject::deleteLater);
}

} // namespace

int CPageChildProcess::BackstopMs(int cpuLimitMs)
{
    return kBackstopTimes * cpuLimitMs + kBackstopMs;
}

QString CPageChildProcess::ProgramBeside(const QString& name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

CPageChildProcess::CPageChildProcess(const QString& program, const QStringList& arguments,
                                     const QProcessEnvironment& environment, QObject* parent)
    : QObject(parent), m_process(new QProcess(this))
{
    QProcessEnvironment all = QProcessEnvironment::systemEnvironment();
    all.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const QString& name : environment.keys())
        all.insert(name, environment.value(name));
    m_process->setProcessEnvironment(all);
    // Its reports of trouble reach the program's own standard error.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &CPageChildProcess::onReadyRead);
    connect(m_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            &CPageChildProcess::onFinished);
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            end(End::FailedToStart);
    });
    m_backstop.setSingleShot(true);
    connect(&m_backstop, &QTimer::timeout, this, [this] { end(End::TimedOut); });

    m_process->start(program, QStringList{QString::number(QCoreApplication::applicationPid())} + arguments);
}

CPageChildProcess::~CPageChildProcess()
{
    if (m_process)
        Discard(m_process);
}

void CPageChildProcess::Write(const QByteArray& bytes)
{
    if (m_process && !m_ended)
        m_process->write(bytes);
}

void CPageChildProcess::CloseWriteChannel()
{
    if (m_process && !m_ended)
        m_process->closeWriteChannel();
}

void CPageChildProcess::AllowOutput(qint64 bytes)
{
    m_room += bytes;
}

qint64 CPageChildProcess::Available() const
{
    return m_process ? qMin(m_process->bytesAvailable(), m_room) : 0;
}

qint64 CPageChildProcess::Read(char* into, qint64 max)
{
    if (!m_process)
        return 0;
    const qint64 n = m_process->read(into, qMin(max, m_room));
    if (n > 0)
        m_room -= n;
    return qMax<qint64>(n, 0);
}

QByteArray CPageChildProcess::ReadAll()
{
    QByteArray bytes(static_cast<int>(Available()), Qt::Uninitialized);
    bytes.resize(static_cast<int>(Read(bytes.data(), bytes.size())));
    return bytes;
}

void CPageChildProcess::StartBackstop(int ms)
{
    if (!m_ended)
        m_backstop.start(ms);
}

void CPageChildProcess::Kill()
{
    m_ended = true;
    m_killed = true;
    m_backstop.stop();
    if (m_process) {
        Discard(m_process);
        m_process = nullptr;
    }
}

qint64 CPageChildProcess::ProcessId() const
{
    return m_process && m_process->state() != QProcess::NotRunning ? m_process->processId() : 0;
}

// The client has read what it allows: anything left is beyond that.
bool CPageChildProcess::overflowed()
{
    if (m_process->bytesAvailable() <= m_room)
        return false;
    end(End::Overflowed);
    return true;
}

bool CPageChildProcess::offerOutput()
{
    if (m_process->bytesAvailable() > 0) {
        const QPointer<CPageChildProcess> self(this);
        emit outputArrived();
        if (!self || m_ended)
            return false;
    }
    return !overflowed();
}

void CPageChildProcess::onReadyRead()
{
    if (!m_ended)
        offerOutput();
}

void CPageChildProcess::onFinished()
{
    if (m_ended || !offerOutput())
        return;
    const bool normal = m_process->exitStatus() == QProcess::NormalExit;
    end(normal ? End::Exited : End::Crashed, normal ? m_process->exitCode() : 0);
}

void CPageChildProcess::end(End how, int exitCode)
{
    if (m_ended)
        return;
    m_ended = true;
    m_backstop.stop();
    // One that has not ended by itself is killed, and its output no longer
    // read.
    if (how == End::TimedOut || how == End::Overflowed || how == End::FailedToStart) {
        Discard(m_process);
        m_process = nullptr;
    }
    // Never from within the constructor or one of the process's signals;
    // never after Kill() or the object's end.
    QMetaObject::invokeMethod(
        this,
        [this, how, exitCode] {
            if (!m_killed)
                emit ended(how, exitCode);
        },
        Qt::QueuedConnection);
}

#include "startwindow/QtSingleApplication.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <cstdio>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A sender that neither finishes nor closes is dropped after this long, so it
// cannot hold the instance's listener.
constexpr int kReceiveTimeoutMs = 5000;
// Between two attempts to reach an instance whose listener is not up yet.
constexpr int kConnectRetryMs = 20;

bool IsPrivateFolder(const QString& path)
{
    if (path.isEmpty())
        return false;
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

bool IsKeyCharacter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
           || c == '-' || c == '_';
}

QString Spelled(const QString& text)
{
    QString out;
    for (const unsigned char c : text.toUtf8()) {
        if (IsKeyCharacter(c))
            out += QLatin1Char(static_cast<char>(c));
        else
            out += QStringLiteral("%%1").arg(c, 2, 16, QLatin1Char('0'));
    }
    return out;
}

}  // namespace

QString SingleInstanceFolder(const QString& runtimeDir, const QString& tempDir)
{
    if (IsPrivateFolder(runtimeDir))
        return runtimeDir;
    if (tempDir.isEmpty())
        return QString();
    const QString own = tempDir + QStringLiteral("/norvo-%1").arg(::getuid());
    // An existing entry is taken only when it passes the same check: a link
    // or someone else's folder planted there is refused, never followed.
    if (::mkdir(QFile::encodeName(own).constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    return IsPrivateFolder(own) ? own : QString();
}

QString SingleInstanceKey(const QString& id, unsigned uid, const QString& display)
{
    return Spelled(id) + QStringLiteral("-%1-").arg(uid) + Spelled(display);
}

QtSingleApplication::QtSingleApplication(const QString& id, int& argc, char** argv)
    : QApplication(argc, argv), m_id(id)
{
    const QString folder = SingleInstanceFolder(QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")),
                                                QDir::tempPath());
    if (folder.isEmpty()) {
        std::fprintf(stderr, "%s: no private folder for the single-instance lock; running unchecked\n",
                     qPrintable(id));
        return;
    }
    const QString key = SingleInstanceKey(id, ::getuid(), QString::fromLocal8Bit(qgetenv("DISPLAY")));
    m_lockPath = folder + QLatin1Char('/') + key + QStringLiteral(".lock");
    m_serverPath = folder + QLatin1Char('/') + key + QStringLiteral(".socket");
}

QtSingleApplication::~QtSingleApplication()
{
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
    delete m_lock;  // unlocks
}

bool QtSingleApplication::acquireInstanceLock()
{
    if (m_isInstance)
        return true;
    if (m_lockPath.isEmpty()) {
        m_isInstance = true;  // no safe folder: nothing to decide by
        return true;
    }
    if (!m_lock) {
        m_lock = new QLockFile(m_lockPath);
        // A live instance's lock never goes stale by age, however long it runs.
        m_lock->setStaleLockTime(0);
    }
    if (m_lock->tryLock(0)) {
        m_isInstance = true;
        return true;
    }
    if (m_lock->error() == QLockFile::LockFailedError)
        return false;
    std::fprintf(stderr, "%s: cannot use the single-instance lock %s; running unchecked\n",
                 qPrintable(m_id), qPrintable(m_lockPath));
    m_isInstance = true;
    return true;
}

bool QtSingleApplication::sendMessage(const QString& text, int timeout)
{
    if (acquireInstanceLock())
        return false;
    QByteArray bytes = text.toUtf8();
    if (bytes.size() > MaximumMessageBytes)
        bytes.truncate(MaximumMessageBytes);
    QElapsedTimer clock;
    clock.start();
    // The instance takes the lock before it listens; until it listens, retry.
    for (;;) {
        const int left = timeout - static_cast<int>(clock.elapsed());
        if (left <= 0)
            break;
        QLocalSocket socket;
        socket.connectToServer(m_serverPath);
        if (socket.waitForConnected(left)) {
            socket.write(bytes);
            socket.waitForBytesWritten(qMax(1, timeout - static_cast<int>(clock.elapsed())));
            socket.disconnectFromServer();
            if (socket.state() != QLocalSocket::UnconnectedState)
                socket.waitForDisconnected(qMax(1, timeout - static_cast<int>(clock.elapsed())));
            break;
        }
        QThread::msleep(static_cast<unsigned long>(qMin(kConnectRetryMs, qMax(1, left))));
    }
    return true;
}

bool QtSingleApplication::initialize(bool activateOnMessage)
{
    m_activateOnMessage = activateOnMessage;
    if (!acquireInstanceLock() || m_serverPath.isEmpty())
        return false;
    if (m_server)
        return true;
    // We hold the lock, so a socket file here is a dead instance's.
    QLocalServer::removeServer(m_serverPath);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_serverPath)) {
        std::fprintf(stderr, "%s: cannot listen on %s: %s\n", qPrintable(m_id), qPrintable(m_serverPath),
                     qPrintable(m_server->errorString()));
        delete m_server;
        m_server = nullptr;
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &QtSingleApplication::acceptConnections);
    return true;
}

void QtSingleApplication::acceptConnections()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        // The text arrives whole once the sender closes; anything longer than
        // the limit, or slower than the timeout, is dropped.
        auto received = std::make_shared<QByteArray>();
        auto dropped = std::make_shared<bool>(false);
        auto readSome = [socket, received, dropped]() {
            if (*dropped)
                return;
            received->append(socket->read(MaximumMessageBytes + 1 - received->size()));
            if (received->size() > MaximumMessageBytes) {
                *dropped = true;
                socket->abort();
            }
        };
        auto finish = [this, socket, received, dropped, readSome]() {
            readSome();
            if (!*dropped) {
                *dropped = true;
                if (m_activateOnMessage)
                    activateWindow();
                emit messageReceived(QString::fromUtf8(*received));
            }
            socket->deleteLater();
        };
        connect(socket, &QLocalSocket::readyRead, socket, readSome);
        connect(socket, &QLocalSocket::disconnected, socket, finish);
        QTimer::singleShot(kReceiveTimeoutMs, socket, [socket, dropped]() {
            *dropped = true;
            socket->abort();
            socket->deleteLater();
        });
        if (socket->state() == QLocalSocket::UnconnectedState)
            finish();
    }
}

void QtSingleApplication::setActivationWindow(QWidget* window)
{
    m_activationWindow = window;
}

void QtSingleApplication::activateWindow()
{
    QWidget* window = m_activationWindow;
    if (!window)
        return;
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    window->activateWindow();
}

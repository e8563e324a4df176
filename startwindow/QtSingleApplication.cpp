#include "startwindow/QtSingleApplication.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QThread>
#include <QWidget>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A sender that neither finishes nor closes is dropped after this long, so it
// cannot hold the instance's listener.
constexpr int kReceiveTimeoutMs = 5000;
// Between two attempts to reach an instance whose listener is not up yet.
constexpr int kConnectRetryMs = 20;
// Between two attempts to accept, or to listen, while the process is out of
// descriptors: short, so that a start soon after the pressure ends is served.
constexpr int kPressureRetryMs = 200;
// Senders that may wait, connected but not yet accepted.
constexpr int kListenBacklog = 64;
// Rounds of clearing the lock's place before the lock counts as unusable.
constexpr int kLockRounds = 8;
// Rounds of taking the socket's name without the lock, each after a file
// that nothing answered was removed or went, before the name is left alone.
constexpr int kClaimRounds = 8;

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

// Failures that end when other descriptors or memory are freed.
bool IsPressure(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

using LockAnswer = QtSingleApplication::LockAnswer;

// Clears what stands in the lock's place and is no lock file: an empty folder
// is removed, anything else (a folder with content, a link, a socket) is moved
// beside it, so that nothing in it is lost. True when the place is free or
// something else freed it meanwhile.
bool ClearLockPlace(const QByteArray& lock, const struct stat& st, int round)
{
    if (S_ISDIR(st.st_mode) && ::rmdir(lock.constData()) == 0)
        return true;
    const QByteArray aside = lock + "-moved-" + QByteArray::number(::getpid()) + "-" + QByteArray::number(round);
    if (::rename(lock.constData(), aside.constData()) == 0) {
        std::fprintf(stderr, "moved %s, which stood in the place of the single-instance lock, to %s\n",
                     lock.constData(), aside.constData());
        return true;
    }
    return errno == ENOENT;
}

// Takes the lock on the file at lock (see the class comment); the descriptor
// that holds it goes to *descriptor.
LockAnswer TakeInstanceLock(const QByteArray& lock, int* descriptor)
{
    for (int round = 0; round < kLockRounds; ++round) {
        struct stat st;
        if (::lstat(lock.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
            if (!ClearLockPlace(lock, st, round))
                return LockAnswer::Unusable;
            continue;
        }
        // O_NONBLOCK: a special file put in the place meanwhile never blocks the open.
        const int fd = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd < 0) {
            if (errno == EINTR || errno == ELOOP || errno == EISDIR || errno == ENXIO)
                continue;  // the place changed since the look: look again
            return LockAnswer::Unusable;
        }
        struct stat opened;
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK)
                return LockAnswer::Held;
            if (error == EINTR)
                continue;
            errno = error;
            return LockAnswer::Unusable;
        }
        // A lock on a file that is no longer the one at the path holds nothing.
        struct stat now;
        if (::lstat(lock.constData(), &now) != 0 || now.st_dev != opened.st_dev || now.st_ino != opened.st_ino) {
            ::close(fd);
            continue;
        }
        // For people only: a write that fails (a full disk) leaves a file
        // that decides nothing either.
        const QByteArray pid = QByteArray::number(::getpid()) + '\n';
        [[maybe_unused]] const bool written =
            ::ftruncate(fd, 0) == 0 && ::write(fd, pid.constData(), static_cast<size_t>(pid.size())) == pid.size();
        *descriptor = fd;
        return LockAnswer::Taken;
    }
    return LockAnswer::Unusable;
}

// Connects to the listener at address and writes bytes, within timeoutMs
// (the connect waits while the listener's backlog is full). 0 once they are
// written; else the error of connect (ECONNREFUSED where nothing listens,
// ENOENT where no file is) or write, or -1 when no socket could be made.
int HandOver(const sockaddr_un& address, const QByteArray& bytes, int timeoutMs)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;  // says nothing about the file
    // A zero time-out would be none at all.
    const int ms = qMax(1, timeoutMs);
    const timeval limit{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    const size_t size = static_cast<size_t>(bytes.size());
    int error = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        error = errno;
    else if (size > 0 && ::send(fd, bytes.constData(), size, MSG_NOSIGNAL) != static_cast<ssize_t>(size))
        error = errno;
    ::close(fd);
    return error;
}

}  // namespace

SocketFileAnswer AnswerAtSocketFile(int error)
{
    switch (error) {
    case 0:
        return SocketFileAnswer::Live;
    case ECONNREFUSED:
        return SocketFileAnswer::Dead;
    case ENOENT:
        return SocketFileAnswer::Gone;
    case EAGAIN:
        return SocketFileAnswer::Live;  // busy: its backlog stayed full
    default:
        return SocketFileAnswer::Unknown;
    }
}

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
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &QtSingleApplication::retryListener);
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
    closeListener();
    // Senders, and those that wait for their deleteLater, go while the
    // application is whole.
    m_senders.clear();
    qDeleteAll(findChildren<QLocalSocket*>(QString(), Qt::FindDirectChildrenOnly));
    // The lock file stays: removing it could race a start that has just
    // opened it, and a file that nobody holds is free to take anyway.
    if (m_lock >= 0)
        ::close(m_lock);
}

bool QtSingleApplication::acquireInstanceLock()
{
    if (m_isInstance)
        return true;
    if (m_lockPath.isEmpty()) {
        m_isInstance = true;  // no safe folder: nothing to decide by
        return true;
    }
    switch (lookAtInstanceLock(&m_lock)) {
    case LockAnswer::Taken:
        m_isInstance = true;
        return true;
    case LockAnswer::Held:
        m_lockSeenHeld = true;
        return false;
    case LockAnswer::Unusable:
        break;
    }
    // A look that fails (descriptors or memory short for a moment) says
    // nothing about the instance seen before: it still counts as there.
    if (m_lockSeenHeld)
        return false;
    std::fprintf(stderr, "%s: cannot use the single-instance lock %s (%s); running unchecked\n", qPrintable(m_id),
                 qPrintable(m_lockPath), std::strerror(errno));
    m_isInstance = true;
    m_unchecked = true;
    return true;
}

QtSingleApplication::LockAnswer QtSingleApplication::lookAtInstanceLock(int* descriptor)
{
    return TakeInstanceLock(QFile::encodeName(m_lockPath), descriptor);
}

void QtSingleApplication::listenReached(ListenStep)
{
}

bool QtSingleApplication::sendMessage(const QString& text, int timeout)
{
    QByteArray bytes = text.toUtf8();
    if (bytes.size() > MaximumMessageBytes)
        bytes.truncate(MaximumMessageBytes);
    if (acquireInstanceLock()) {
        // Unchecked, the socket decides: one instance that answers there is
        // handed the text, and this process listens only where none does.
        if (!m_unchecked || m_listener >= 0)
            return false;
        const Offer offer{&bytes, timeout};
        return listen(&offer) == Listening::InstanceAnswered;
    }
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
        if (acquireInstanceLock())
            return false;
    }
    return true;
}

bool QtSingleApplication::initialize(bool activateOnMessage)
{
    m_activateOnMessage = activateOnMessage;
    if (!acquireInstanceLock() || m_serverPath.isEmpty())
        return false;
    if (m_listener >= 0)
        return true;
    return listen() == Listening::Up;
}

QtSingleApplication::Listening QtSingleApplication::listen(const Offer* offer)
{
    closeListener();
    const QByteArray path = QFile::encodeName(m_serverPath);
    // The socket is made and listens under a name of its own, and only then
    // takes the shared one: a start that finds a file there that nothing
    // answers is never looking at a socket about to listen.
    const QByteArray own = path + '.' + QByteArray::number(::getpid());
    sockaddr_un address{};
    sockaddr_un ownAddress{};
    address.sun_family = ownAddress.sun_family = AF_UNIX;
    if (static_cast<size_t>(own.size()) >= sizeof(address.sun_path)) {
        std::fprintf(stderr, "%s: cannot listen on %s: the name is too long\n", qPrintable(m_id), path.constData());
        return Listening::Failed;
    }
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    std::memcpy(ownAddress.sun_path, own.constData(), static_cast<size_t>(own.size()));
    // A file under this process's own name is a dead process's of the same pid.
    ::unlink(own.constData());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int error = fd < 0 ? errno : 0;
    struct stat made{};
    if (fd >= 0) {
        const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&ownAddress), sizeof(ownAddress)) == 0;
        if (bound)
            listenReached(ListenStep::Bound);
        // The folder is the user's alone; the file's own mode says so again.
        if (!bound || ::chmod(own.constData(), 0600) != 0 || ::lstat(own.constData(), &made) != 0
            || ::listen(fd, kListenBacklog) != 0) {
            error = errno;
            ::close(fd);
            if (bound)
                ::unlink(own.constData());
        }
    }
    if (error != 0) {
        if (IsPressure(error)) {
            m_retry.start(kPressureRetryMs);
        } else {
            std::fprintf(stderr, "%s: cannot listen on %s: %s\n", qPrintable(m_id), path.constData(),
                         std::strerror(error));
        }
        return Listening::Failed;
    }
    const Listening claimed = claimServerName(own, address, offer);
    if (claimed != Listening::Up) {
        ::close(fd);
        ::unlink(own.constData());
        return claimed;
    }
    m_listener = fd;
    m_socketDevice = made.st_dev;
    m_socketInode = made.st_ino;
    m_acceptNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &QtSingleApplication::acceptConnections);
    return Listening::Up;
}

QtSingleApplication::Listening QtSingleApplication::claimServerName(const QByteArray& own, const sockaddr_un& address,
                                                                    const Offer* offer)
{
    const char* path = address.sun_path;
    listenReached(ListenStep::Claiming);
    // With the lock held, a socket file at the name is a dead instance's, or
    // this one's from before a failure: replaced in one step.
    if (m_lock >= 0) {
        if (::rename(own.constData(), path) == 0)
            return Listening::Up;
        std::fprintf(stderr, "%s: cannot listen on %s: %s\n", qPrintable(m_id), path, std::strerror(errno));
        return Listening::Failed;
    }
    // Without it, a file at the name may be a live instance's: the name is
    // taken only where none is, and a file is removed only where nothing
    // answers.
    for (int round = 0; round < kClaimRounds; ++round) {
        if (::link(own.constData(), path) == 0) {
            ::unlink(own.constData());
            return Listening::Up;
        }
        const int linkError = errno;
        if (linkError != EEXIST) {
            if (IsPressure(linkError))
                m_retry.start(kPressureRetryMs);
            else
                std::fprintf(stderr, "%s: cannot listen on %s: %s\n", qPrintable(m_id), path, std::strerror(linkError));
            return Listening::Failed;
        }
        // Only a start has a text to hand over; an instance listening again
        // leaves the name to whoever holds it, rather than reach a live one
        // with an empty text.
        const SocketFileAnswer answer =
            offer ? AnswerAtSocketFile(HandOver(address, *offer->text, offer->timeoutMs)) : SocketFileAnswer::Unknown;
        if (answer == SocketFileAnswer::Live)
            return Listening::InstanceAnswered;
        if (answer == SocketFileAnswer::Unknown)
            break;
        if (answer == SocketFileAnswer::Dead)
            ::unlink(path);
    }
    std::fprintf(stderr, "%s: %s may be another instance's; leaving it in its place\n", qPrintable(m_id), path);
    return Listening::Failed;
}

void QtSingleApplication::closeListener()
{
    m_retry.stop();
    if (m_acceptNotifier) {
        // Possibly the sender of the signal being handled.
        m_acceptNotifier->setEnabled(false);
        m_acceptNotifier->deleteLater();
        m_acceptNotifier = nullptr;
    }
    if (m_listener >= 0) {
        // Without the lock, the file at the path may be a later instance's by
        // now. Looked at while the listener is open, so that its file's inode
        // cannot have gone to another.
        const QByteArray path = QFile::encodeName(m_serverPath);
        struct stat st;
        if (m_lock >= 0
            || (::lstat(path.constData(), &st) == 0 && st.st_dev == m_socketDevice && st.st_ino == m_socketInode))
            ::unlink(path.constData());
        ::close(m_listener);
        m_listener = -1;
    }
}

void QtSingleApplication::retryListener()
{
    if (m_listener < 0)
        listen();
    else if (m_acceptNotifier)
        m_acceptNotifier->setEnabled(true);
}

void QtSingleApplication::acceptConnections()
{
    // At most a cap's worth per wake, so that a flood leaves the GUI thread
    // its other work; the notifier wakes again for the rest.
    for (int accepted = 0; accepted < MaximumSenders && m_listener >= 0;) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            ++accepted;
            receive(fd);
            continue;
        }
        const int error = errno;
        if (error == EINTR || error == ECONNABORTED)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK)
            return;
        if (IsPressure(error)) {
            // The senders that wait stay queued until descriptors are free;
            // the notifier, which would fire again at once, rests meanwhile.
            m_acceptNotifier->setEnabled(false);
            m_retry.start(kPressureRetryMs);
            return;
        }
        std::fprintf(stderr, "%s: accepting on %s failed: %s; listening again\n", qPrintable(m_id),
                     qPrintable(m_serverPath), std::strerror(error));
        listen();
        return;
    }
}

void QtSingleApplication::receive(int descriptor)
{
    auto* sender = new QLocalSocket(this);
    if (!sender->setSocketDescriptor(descriptor, QLocalSocket::ConnectedState, QIODevice::ReadOnly)) {
        ::close(descriptor);
        delete sender;
        return;
    }
    if (m_senders.size() >= MaximumSenders)
        drop(m_senders.front());
    m_senders.append(sender);

    // The text arrives whole once the sender closes; anything longer than
    // the limit, or slower than the timeout, is dropped. A sender is being
    // read for as long as it is in m_senders.
    auto received = std::make_shared<QByteArray>();
    auto readSome = [this, sender, received]() {
        if (!m_senders.contains(sender))
            return;
        received->append(sender->read(MaximumMessageBytes + 1 - received->size()));
        if (received->size() > MaximumMessageBytes)
            drop(sender);
    };
    auto finish = [this, sender, received, readSome]() {
        readSome();
        if (!m_senders.removeOne(sender))
            return;
        sender->deleteLater();
        if (m_activateOnMessage)
            activateWindow();
        emit messageReceived(QString::fromUtf8(*received));
    };
    connect(sender, &QLocalSocket::readyRead, sender, readSome);
    connect(sender, &QLocalSocket::disconnected, sender, finish);
    QTimer::singleShot(kReceiveTimeoutMs, sender, [this, sender]() { drop(sender); });
    if (sender->state() == QLocalSocket::UnconnectedState)
        finish();
}

void QtSingleApplication::drop(QLocalSocket* sender)
{
    if (!m_senders.removeOne(sender))
        return;
    sender->abort();  // frees its descriptor now
    sender->deleteLater();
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

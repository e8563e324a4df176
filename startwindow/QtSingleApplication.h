#pragma once

// A QApplication that runs once per id, user and X display.
//
// Which process is the instance is decided by a lock file, never by whether a
// message got through. The instance holds the kernel's lock (flock) on that
// file for its whole life, and the kernel lets the lock go however the process
// ends. So what the file holds (the holder's pid, for people) decides nothing:
// a file that nobody holds is taken over, whatever a crash or a full disk left
// in it, and a held one never is. A folder, link or other entry in the lock's
// place is cleared out of the way (an empty folder removed, anything else moved
// beside it), so that no leftover keeps the program from starting.
//
// The instance listens on a local socket beside the lock; other starts send it
// one short text over that socket. Both live in a per-user folder of mode
// 0700: XDG_RUNTIME_DIR when it is such a folder, else one this class creates
// and checks under the temporary folder.
//
// A start that finds the lock held keeps counting it held while it waits,
// even when a later look at it fails. One that cannot use the lock at all
// runs unchecked and goes by the socket instead: an instance that answers
// there is handed the text, as by a second start. Since it holds no lock it
// never removes a socket file that may be a live instance's: it takes the
// socket's name only where no file is or where nothing answers (the
// connection is refused), leaves it wherever the answer is unknown, and on
// closing removes only the file it made. Every socket listens before it takes
// the name, so a file there that nothing answers is never one about to
// listen.
//
// The listener outlives descriptor pressure: it holds at most MaximumSenders
// senders at once (a new one drops the oldest); when the process is out of
// descriptors it stops accepting for a moment instead of closing, so the
// senders that wait stay queued; and when its socket fails or cannot be set
// up for want of descriptors, it listens again. Once the pressure ends, the
// next start reaches it.
//
// Everything here runs on the GUI thread.

#include <QApplication>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <sys/types.h>

class QLocalSocket;
class QSocketNotifier;
struct sockaddr_un;


class QtSingleApplication : public QApplication
{
    Q_OBJECT

public:
    // Qt's own options are taken out of argc and argv here.
    QtSingleApplication(const QString& id, int& argc, char** argv);
    ~QtSingleApplication() override;

    QtSingleApplication(const QtSingleApplication&) = delete;
    QtSingleApplication& operator=(const QtSingleApplication&) = delete;

    const QString& id() const { return m_id; }

    // True when another process holds the instance lock, or, when the lock
    // cannot be used, when an instance answers on the socket; the text is
    // then offered to it for up to timeout ms (whether it arrived is not
    // reported). False when this process is, or has now become, the instance:
    // an instance that ends while the text waits leaves its lock to this one.
    // Unchecked, this process listens from then on where it could.
    bool sendMessage(const QString& text, int timeout);

    // Becomes the instance (when no other process is) and listens for the
    // texts of later starts. With activateOnMessage every text un-minimises,
    // raises and activates the activation window. False when another process
    // is the instance or the listener is not up; one that failed for want of
    // descriptors keeps trying.
    bool initialize(bool activateOnMessage = true);

    void setActivationWindow(QWidget* window);
    QWidget* activationWindow() const { return m_activationWindow; }

    // The folder that holds the lock and the socket, and the names of both,
    // for this id, user and display. Empty when no safe folder exists.
    QString lockFilePath() const { return m_lockPath; }
    QString serverName() const { return m_serverPath; }

    // A sender sends at most this much and the rest of a longer text is cut
    // off; a text longer than this that reaches the instance is dropped unread.
    static constexpr int MaximumMessageBytes = 1024;
    // Senders the instance reads at once; one more drops the oldest.
    static constexpr int MaximumSenders = 32;

    // What one look at the instance lock finds.
    enum class LockAnswer { Taken, Held, Unusable };
    // Where a listener's set-up stands, for a test program to hold it there:
    // its socket bound under a name of its own, not yet listening; about to
    // take the socket's shared name (after no other look at what is there).
    enum class ListenStep { Bound, Claiming };

public slots:
    void activateWindow();

signals:
    void messageReceived(const QString& text);

protected:
    // One look at the lock file at lockFilePath() (see the class comment):
    // Taken with the descriptor that holds it in *descriptor, Held, or
    // Unusable with errno saying why. Virtual so that a test program can
    // answer in the kernel's place.
    virtual LockAnswer lookAtInstanceLock(int* descriptor);
    // Called on the way through listening; does nothing.
    virtual void listenReached(ListenStep step);

private:
    // A start's text for an instance found at the socket's name.
    struct Offer
    {
        const QByteArray* text;
        int timeoutMs;
    };
    enum class Listening { Up, InstanceAnswered, Failed };

    bool acquireInstanceLock();
    Listening listen(const Offer* offer = nullptr);
    Listening claimServerName(const QByteArray& own, const sockaddr_un& address, const Offer* offer);
    void closeListener();
    void retryListener();
    void acceptConnections();
    void receive(int descriptor);
    void drop(QLocalSocket* sender);

    QString m_id;
    QString m_lockPath;
    QString m_serverPath;
    int m_lock = -1;  // the lock file, flock held, while this process is the instance
    bool m_isInstance = false;
    bool m_lockSeenHeld = false;  // another process held the lock at a look
    bool m_unchecked = false;  // the lock could not be used: the socket decides
    bool m_activateOnMessage = false;
    int m_listener = -1;  // the listening socket
    dev_t m_socketDevice = 0;  // the socket file m_listener was bound to
    ino_t m_socketInode = 0;
    QSocketNotifier* m_acceptNotifier = nullptr;  // child of this object, on m_listener
    QTimer m_retry;  // resumes accepting, or listens again, after a failure
    QList<QLocalSocket*> m_senders;  // children of this object, oldest first
    QPointer<QWidget> m_activationWindow;
};

// The per-user folder of mode 0700 for the instance files: runtimeDir when it
// is a folder owned by the user, not a link, with no access for others; else
// "<tempDir>/norvo-<uid>", created with mode 0700 when missing and then
// checked the same way. Empty when neither passes.
QString SingleInstanceFolder(const QString& runtimeDir, const QString& tempDir);

// The key of the lock and the socket: the id, the user and the display, with
// everything but letters, digits, '.', '-' and '_' spelled out in hex, so that
// no display text can leave the folder.
QString SingleInstanceKey(const QString& id, unsigned uid, const QString& display);

// What a start without the lock makes of a socket file at the socket's name,
// by the error of its connection there (0: it got through): Live (it answers,
// or its backlog stays full), Dead (refused: nothing listens, so the file may
// go), Gone (no file any more) or Unknown (any other failure, including a
// socket that could not be made: the file stays).
enum class SocketFileAnswer { Live, Dead, Gone, Unknown };
SocketFileAnswer AnswerAtSocketFile(int error);

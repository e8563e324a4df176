#pragma once

// A QApplication that runs once per id, user and X display.
//
// Which process is the instance is decided by a lock file (QLockFile; a lock
// whose process is gone is stale and taken over), never by whether a message
// got through. The instance listens on a local socket beside the lock; other
// starts send it one short text over that socket. Both live in a per-user
// folder of mode 0700: XDG_RUNTIME_DIR when it is such a folder, else one this
// class creates and checks under the temporary folder.
//
// Everything here runs on the GUI thread.

#include <QApplication>
#include <QPointer>
#include <QString>
#include <QWidget>

class QLocalServer;
class QLockFile;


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

    // True when another process holds the instance lock; the text is then
    // offered to it for up to timeout ms (whether it arrived is not
    // reported). False when this process is, or has now become, the instance.
    bool sendMessage(const QString& text, int timeout);

    // Becomes the instance (when no other process is) and listens for the
    // texts of later starts. With activateOnMessage every text un-minimises,
    // raises and activates the activation window. False when another process
    // is the instance or the listener cannot be set up.
    bool initialize(bool activateOnMessage = true);

    void setActivationWindow(QWidget* window);
    QWidget* activationWindow() const { return m_activationWindow; }

    // The folder that holds the lock and the socket, and the names of both,
    // for this id, user and display. Empty when no safe folder exists.
    QString lockFilePath() const { return m_lockPath; }
    QString serverName() const { return m_serverPath; }

    // Texts longer than this are dropped unread.
    static constexpr int MaximumMessageBytes = 1024;

public slots:
    void activateWindow();

signals:
    void messageReceived(const QString& text);

private:
    bool acquireInstanceLock();
    void acceptConnections();

    QString m_id;
    QString m_lockPath;
    QString m_serverPath;
    QLockFile* m_lock = nullptr;  // owned; held while this process is the instance
    bool m_isInstance = false;
    bool m_activateOnMessage = false;
    QLocalServer* m_server = nullptr;  // child of this object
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

#pragma once

// One HTTP GET with a time bound and a body limit, over a
// QNetworkAccessManager. It ends exactly once, with finished(): either with
// the body the server sent (whatever its HTTP status, as the online page
// wants) or with an error text for a transport failure (no connection, no
// host, closed mid-reply), the bound running out or a body over the limit.
// The limit holds however the body comes: a body announced as larger is
// refused before any of it is read, and Qt holds at most a small buffer of
// it unread, so that memory stays within the limit and that buffer.
//
// Runs on the thread of its manager (the GUI thread for the browser).

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

class CBoundedReply : public QObject
{
    Q_OBJECT

public:
    // Starts the request at once; finished() comes later, from the event
    // loop, never from within the constructor.
    CBoundedReply(QNetworkAccessManager& network, const QUrl& address, qint64 bodyLimit,
                  int boundMilliseconds, QObject* parent = nullptr);
    // Destroying an unfinished request aborts it without finished().
    ~CBoundedReply() override;

    CBoundedReply(const CBoundedReply&) = delete;
    CBoundedReply& operator=(const CBoundedReply&) = delete;

    const QUrl& Address() const { return m_address; }
    bool IsFinished() const { return m_state != State::Running; }
    // After finished(): true when a body arrived (possibly empty).
    bool HasBody() const { return m_state == State::Body; }
    const QByteArray& Body() const { return m_body; }
    // The HTTP status of the reply, 0 when none arrived.
    int Status() const { return m_status; }
    // After a failure: the text shown in place of the page.
    const QString& ErrorText() const { return m_errorText; }

signals:
    void finished();

private:
    enum class State
    {
        Running,
        Body,
        Failed,
    };

    void onMetaDataChanged();
    void onDownloadProgress(qint64 received, qint64 total);
    void onReadyRead();
    void onReplyFinished();
    void failTooLarge();
    void onBoundReached();
    void fail(const QString& text);
    void release();

    QUrl m_address;
    qint64 m_bodyLimit;
    QNetworkReply* m_reply = nullptr;  // owned; released once the request ends
    QTimer m_bound;
    State m_state = State::Running;
    QByteArray m_body;
    int m_status = 0;
    QString m_errorText;
};

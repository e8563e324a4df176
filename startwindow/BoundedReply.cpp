#include "startwindow/BoundedReply.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

namespace {

// What the reply may hold unread before Qt stops reading from the socket.
// Without a bound Qt reads a fast body into memory as fast as it arrives,
// ahead of readyRead; a small one costs a pass between Qt's network thread
// and this one for every chunk.
constexpr qint64 kReadBufferSize = 1024 * 1024;

// HTTP error statuses still carry the page the server meant to show; only
// failures below HTTP replace it with the error text.
bool IsHttpStatusError(QNetworkReply::NetworkError error)
{
    return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
           || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

} // namespace

CBoundedReply::CBoundedReply(QNetworkAccessManager& network, const QUrl& address, qint64 bodyLimit,
                             int boundMilliseconds, QObject* parent)
    : QObject(parent), m_address(address), m_bodyLimit(bodyLimit)
{
    QNetworkRequest request(address);
    // One reply per request: a redirect is a reply like any other.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // Asked for nothing else, Qt offers compression and inflates the body
    // on its own, out of reach of the limit: a few megabytes inflate to
    // gigabytes. The body counts as it is sent.
    request.setRawHeader("Accept-Encoding", "identity");
    m_reply = network.get(request);
    m_reply->setReadBufferSize(kReadBufferSize);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &CBoundedReply::onMetaDataChanged);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &CBoundedReply::onDownloadProgress);
    connect(m_reply, &QNetworkReply::readyRead, this, &CBoundedReply::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &CBoundedReply::onReplyFinished);

    m_bound.setSingleShot(true);
    // A coarse timer may fire up to 5 % early; the bound is a promise.
    m_bound.setTimerType(Qt::PreciseTimer);
    connect(&m_bound, &QTimer::timeout, this, &CBoundedReply::onBoundReached);
    m_bound.start(boundMilliseconds);
}

CBoundedReply::~CBoundedReply()
{
    release();
}

void CBoundedReply::onMetaDataChanged()
{
    if (m_state != State::Running)
        return;
    // A body announced as too large is refused before any of it is read.
    bool known = false;
    const qint64 declared = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (known && declared > m_bodyLimit)
        failTooLarge();
}

void CBoundedReply::onDownloadProgress(qint64 received, qint64 total)
{
    if (m_state == State::Running && (received > m_bodyLimit || total > m_bodyLimit))
        failTooLarge();
}

void CBoundedReply::onReadyRead()
{
    if (m_state != State::Running)
        return;
    const qint64 room = m_bodyLimit - m_body.size();
    // One byte past the limit is enough to know the body is too large. No
    // more is asked for than has come: read() makes room for all it is
    // asked, and the body would keep that room for as long as it lives.
    const QByteArray chunk = m_reply->read(std::min(m_reply->bytesAvailable(), room + 1));
    if (chunk.size() > room) {
        failTooLarge();
        return;
    }
    m_body.append(chunk);
}

void CBoundedReply::failTooLarge()
{
    fail(tr("Reply body too large"));
}

void CBoundedReply::onReplyFinished()
{
    if (m_state != State::Running)
        return;
    onReadyRead();  // what is left after the last readyRead
    if (m_state != State::Running)
        return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    m_status = status.isValid() ? status.toInt() : 0;
    const QNetworkReply::NetworkError error = m_reply->error();
    if (error != QNetworkReply::NoError && !(m_status != 0 && IsHttpStatusError(error))) {
        fail(m_reply->errorString());
        return;
    }
    m_state = State::Body;
    m_body.squeeze();
    release();
    emit finished();
}

void CBoundedReply::onBoundReached()
{
    if (m_state == State::Running)
        fail(tr("Operation timed out"));
}

void CBoundedReply::fail(const QString& text)
{
    m_state = State::Failed;
    m_errorText = text;
    m_body.clear();
    release();
    emit finished();
}

void CBoundedReply::release()
{
    m_bound.stop();
    if (!m_reply)
        return;
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    // Silenced first: abort() would report a finish of its own.
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

#include "startwindow/webbrowser.h"

#include "startwindow/BoundedReply.h"
#include "startwindow/OnlinePage.h"

#include <QDesktopServices>
#include <QNetworkProxy>
#include <QPixmap>
#include <QScrollBar>
#include <QStyle>
#include <QTextDocument>

#include <cstdio>

namespace {

// The debug lines run together unless a line says otherwise; those that end
// with a line break are flushed.
void DebugText(const QByteArray& text)
{
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    if (text.endsWith('\n'))
        std::fflush(stdout);
}

QByteArray Flag(bool value)
{
    return value ? QByteArrayLiteral("1") : QByteArrayLiteral("0");
}

} // namespace

CWebBrowser::CWebBrowser(QWidget* parent) : QTextBrowser(parent)
{
    m_network.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    // Every click comes to onAnchorClicked, which decides what it may open.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, &CWebBrowser::onAnchorClicked);
    setFrameShape(QFrame::NoFrame);
    DebugText("\nCWebBrowser CTOR\n");
}

CWebBrowser::~CWebBrowser()
{
    // The requests go before the manager their replies belong to.
    delete m_pageRequest;
    m_pageRequest = nullptr;
    dropRequests();
}

void CWebBrowser::fetch(const QString& url)
{
    delete m_pageRequest;
    m_pageRequest = nullptr;

    const QUrl address(url);
    const int id = ++m_requestCount;
    DebugText("\n CWebBrowser :: fetch host" + address.host().toLocal8Bit() + "path="
              + OnlinePageBase(address).path().toLatin1() + " id= " + QByteArray::number(id));
    if (!IsFetchableAddress(address)) {
        dropRequests();
        m_pageUrl = address;
        const QString scheme = address.scheme();
        const QString text = (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
                                 ? tr("Invalid address %1").arg(url)
                                 : tr("Protocol \"%1\" is unknown").arg(scheme);
        DebugText("m_qHttp Error  string " + text.toLocal8Bit());
        setPlainText(text);
        return;
    }
    m_pageRequest = new CBoundedReply(m_network, address, kPageBodyLimit, m_requestBoundMs, this);
    connect(m_pageRequest, &CBoundedReply::finished, this, &CWebBrowser::processDone);
    DebugText("\nCWebBrowser::requestStarted() id=" + QByteArray::number(id) + "\n");
}

void CWebBrowser::processDone()
{
    CBoundedReply* request = m_pageRequest;
    if (!request || sender() != request)
        return;
    m_pageRequest = nullptr;
    request->deleteLater();

    // The page shown from here on is this one; the previous page's resources go.
    dropRequests();
    m_pageUrl = request->Address();
    m_pageHtml.clear();
    document()->clear();

    const bool error = !request->HasBody();
    DebugText("CWebBrowser::processDone() " + Flag(error));
    if (error) {
        DebugText("m_qHttp Error  string " + request->ErrorText().toLocal8Bit());
        setPlainText(request->ErrorText());
        return;
    }
    QByteArray body = request->Body();
    const int nul = body.indexOf('\0');
    if (nul >= 0)
        body.truncate(nul);
    m_pageHtml = QString::fromLatin1(body);
    // Laying the page out asks loadResource for its images.
    setHtml(m_pageHtml);
}

QVariant CWebBrowser::loadResource(int type, const QUrl& name)
{
    const QUrl address = ResolveOnlineReference(m_pageUrl, name);
    auto found = m_resources.find(address);
    if (found != m_resources.end()) {
        if (!found->names.contains(name))
            found->names.append(name);
        return found->arrived ? found->data : placeholder(type);
    }
    if (!IsFetchableAddress(address))
        return placeholder(type);

    DebugText("CWebBrowser::loadResource path :" + address.toString().toLocal8Bit());
    Resource resource;
    resource.type = type;
    resource.names.append(name);
    resource.request = new CBoundedReply(m_network, address, kResourceBodyLimit, m_requestBoundMs, this);
    connect(resource.request, &CBoundedReply::finished, this, &CWebBrowser::httpRequestFinished);
    m_resources.insert(address, resource);
    DebugText("CWebBrowser::loadResource get id" + QByteArray::number(++m_requestCount));
    return placeholder(type);
}

int CWebBrowser::PendingRequests() const
{
    int pending = m_pageRequest ? 1 : 0;
    for (const Resource& resource : m_resources)
        pending += resource.request ? 1 : 0;
    return pending;
}

void CWebBrowser::httpRequestFinished()
{
    auto* request = qobject_cast<CBoundedReply*>(sender());
    if (!request)
        return;
    request->deleteLater();
    auto found = m_resources.find(request->Address());
    if (found == m_resources.end() || found->request != request)
        return;
    found->request = nullptr;

    const bool error = !request->HasBody();
    DebugText("CWebBrowser::httpRequestFinished id: " + request->Address().toString().toLocal8Bit()
              + "error=" + Flag(error));
    DebugText(" resource size = " + QByteArray::number(request->Body().size())
              + "m_responseArrived =" + Flag(true));
    if (error) {
        // The page stays as it is, the placeholder in the resource's place.
        DebugText("Qhttp error " + request->ErrorText().toLocal8Bit());
        return;
    }
    const QVariant data = decoded(found->type, request->Body());
    if (!data.isValid()) {
        DebugText("Qhttp error unreadable image");
        return;
    }
    DebugText("resourse found !!!!!!!!!! ");
    found->arrived = true;
    found->data = data;
    // Ahead of the placeholder the document has kept for each name.
    for (const QUrl& name : found->names)
        document()->addResource(found->type, name, data);
    if (found->type == QTextDocument::StyleSheetResource)
        m_reparse = true;
    scheduleRelayout();
}

void CWebBrowser::onAnchorClicked(const QUrl& link)
{
    switch (ClassifyOnlineLink(m_pageUrl, link)) {
    case OnlineLinkAction::Ignore:
        break;
    case OnlineLinkAction::ScrollToAnchor:
        scrollToAnchor(link.fragment());
        break;
    case OnlineLinkAction::ShowInBrowser:
        fetch(ResolveOnlineReference(m_pageUrl, link).toString());
        break;
    case OnlineLinkAction::OpenInDesktop:
        QDesktopServices::openUrl(link);
        break;
    }
}

void CWebBrowser::scheduleRelayout()
{
    if (m_relayoutScheduled)
        return;
    m_relayoutScheduled = true;
    // One pass of the event loop gathers the fetches that end together.
    QMetaObject::invokeMethod(this, &CWebBrowser::relayout, Qt::QueuedConnection);
}

void CWebBrowser::relayout()
{
    m_relayoutScheduled = false;
    if (m_reparse) {
        // A style sheet applies only when the page is read again.
        m_reparse = false;
        const int scrolled = verticalScrollBar()->value();
        setHtml(m_pageHtml);
        verticalScrollBar()->setValue(scrolled);
        return;
    }
    document()->markContentsDirty(0, document()->characterCount());
    viewport()->update();
}

QVariant CWebBrowser::placeholder(int type) const
{
    if (type == QTextDocument::ImageResource) {
        // What Qt shows for an image it cannot load; a valid pixmap, so that
        // the document never tries the image's name as a local file.
        QPixmap icon = style()->standardIcon(QStyle::SP_FileIcon).pixmap(16, 16);
        if (icon.isNull()) {
            icon = QPixmap(16, 16);
            icon.fill(Qt::transparent);
        }
        return icon;
    }
    // Not null, so that the document reads no local file in its place.
    return QByteArray(" ");
}

QVariant CWebBrowser::decoded(int type, const QByteArray& body) const
{
    if (type != QTextDocument::ImageResource)
        return body;
    QPixmap image;
    if (!image.loadFromData(body))
        return QVariant();
    return image;
}

void CWebBrowser::dropRequests()
{
    for (Resource& resource : m_resources)
        delete resource.request;
    m_resources.clear();
    m_reparse = false;
}

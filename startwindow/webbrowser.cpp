#include "startwindow/webbrowser.h"

#include "startwindow/BoundedReply.h"
#include "startwindow/ImageBudget.h"
#include "startwindow/OnlinePage.h"
#include "startwindow/TableNesting.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QImageReader>
#include <QNetworkProxy>
#include <QPixmap>
#include <QScrollBar>
#include <QStyle>
#include <QTextDocument>

#include <cstdio>

namespace {

// Every debug line ends with a line break and is flushed at once, so that
// none is lost when the program ends.
void DebugText(const QByteArray& text)
{
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    if (!text.endsWith('\n'))
        std::fputc('\n', stdout);
    std::fflush(stdout);
}

void DebugRequestStarted(int id)
{
    DebugText("\nCWebBrowser::requestStarted() id=" + QByteArray::number(id) + "\n");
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
        showError((scheme == QLatin1String("http") || scheme == QLatin1String("https"))
                      ? tr("Invalid address %1").arg(url)
                      : tr("Protocol \"%1\" is unknown").arg(scheme));
        return;
    }
    m_pageRequest = new CBoundedReply(m_network, address, kPageBodyLimit, m_requestBoundMs, this);
    m_pageRequestId = id;
    connect(m_pageRequest, &CBoundedReply::finished, this, &CWebBrowser::processDone);
    DebugRequestStarted(id);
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
    DebugText("CWebBrowser::httpRequestFinished id: " + QByteArray::number(m_pageRequestId) + "error="
              + Flag(error));
    DebugText("CWebBrowser::processDone() " + Flag(error));
    if (error) {
        showError(request->ErrorText());
        return;
    }
    QByteArray body = request->Body();
    const int nul = body.indexOf('\0');
    if (nul >= 0)
        body.truncate(nul);
    const QString html = QString::fromLatin1(body);
    // Qt would lay such a page out on the GUI thread for minutes.
    if (TableNestingDepth(html) > kTableNestingLimit) {
        showError(tr("Page not shown: its tables are nested more than %1 levels deep").arg(kTableNestingLimit));
        return;
    }
    m_pageHtml = html;
    // Laying the page out asks loadResource for its images.
    setHtml(m_pageHtml);
}

void CWebBrowser::showError(const QString& text)
{
    DebugText("m_qHttp Error  string " + text.toLocal8Bit());
    setPlainText(text);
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
    // A page of thousands of images would keep the GUI thread busy with
    // their requests and layouts.
    if (!IsFetchableAddress(address) || m_resources.size() >= kResourceLimit)
        return placeholder(type);

    DebugText("CWebBrowser::loadResource path :" + address.toString().toLocal8Bit());
    Resource resource;
    resource.type = type;
    resource.id = ++m_requestCount;
    resource.names.append(name);
    resource.request = new CBoundedReply(m_network, address, kResourceBodyLimit, m_requestBoundMs, this);
    connect(resource.request, &CBoundedReply::finished, this, &CWebBrowser::httpRequestFinished);
    m_resources.insert(address, resource);
    DebugText("CWebBrowser::loadResource get id" + QByteArray::number(resource.id));
    DebugRequestStarted(resource.id);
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
    DebugText("CWebBrowser::httpRequestFinished id: " + QByteArray::number(found->id) + "error=" + Flag(error));
    DebugText(" resource size = " + QByteArray::number(request->Body().size())
              + "m_responseArrived =" + Flag(true));
    if (error) {
        // The page stays as it is, the placeholder in the resource's place.
        DebugText("Qhttp error " + request->ErrorText().toLocal8Bit());
        return;
    }
    QByteArray refusal;
    const QVariant data = decoded(found->type, request->Body(), &refusal);
    if (!data.isValid()) {
        DebugText("Qhttp error " + refusal);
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
        if (m_placeholderImage.isNull()) {
            m_placeholderImage = style()->standardIcon(QStyle::SP_FileIcon).pixmap(16, 16);
            if (m_placeholderImage.isNull()) {
                m_placeholderImage = QPixmap(16, 16);
                m_placeholderImage.fill(Qt::transparent);
            }
        }
        return m_placeholderImage;
    }
    // Not null, so that the document reads no local file in its place.
    return QByteArray(" ");
}

namespace {

// Whether a decoder that ImageBudget does not size (one installed after
// this code was written) takes body: asked of each such format's own
// reader, so that no sized decoder's test runs on the bytes outside the
// budget (the XBM decoder's test decodes the whole image).
bool IsImageOfUnsizedFormat(const QByteArray& body)
{
    const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    for (const QByteArray& format : formats) {
        if (SizedImageFormats().contains(format))
            continue;
        QBuffer buffer;
        buffer.setData(body);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, format);
        reader.setAutoDetectImageFormat(false);
        if (reader.canRead())
            return true;
    }
    return false;
}

} // namespace

QVariant CWebBrowser::decoded(int type, const QByteArray& body, QByteArray* refusal)
{
    if (type != QTextDocument::ImageResource) {
        // The document takes bytes under a name that is also an image's as
        // that image, and would decode them past the pixel budget.
        if (!SniffedImageFormat(body).isEmpty() || IsImageOfUnsizedFormat(body)) {
            *refusal = "image in place of another resource";
            return QVariant();
        }
        return body;
    }
    // Sized from the bytes, as the decoder will fill it, whatever the header
    // claims; the pixels are decoded only within budget.
    const DecodedImageSize size = DecodedImageSizeOf(body);
    if (!size.IsKnown()) {
        *refusal = "unreadable image";
        return QVariant();
    }
    const qint64 pixels = size.Pixels();
    if (pixels > kImagePixelLimit || m_pagePixels + pixels > kPagePixelLimit) {
        *refusal = "image of " + QByteArray::number(size.width) + " x " + QByteArray::number(size.height)
                   + " pixels over the budget";
        return QVariant();
    }
    QBuffer buffer;
    buffer.setData(body);
    buffer.open(QIODevice::ReadOnly);
    // The decoder that was sized, and no other that sniffing might prefer.
    QImageReader reader(&buffer, size.format);
    reader.setAutoDetectImageFormat(false);
    QImage image = reader.read();
    if (image.isNull()) {
        *refusal = "unreadable image";
        return QVariant();
    }
    m_pagePixels += pixels;
    return QPixmap::fromImage(std::move(image));
}

void CWebBrowser::dropRequests()
{
    for (Resource& resource : m_resources)
        delete resource.request;
    m_resources.clear();
    m_pagePixels = 0;
    m_reparse = false;
}

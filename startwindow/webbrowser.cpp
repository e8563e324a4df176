#include "startwindow/webbrowser.h"

#include "startwindow/BoundedReply.h"
#include "startwindow/ImageBudget.h"
#include "startwindow/OnlinePage.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QImageReader>
#include <QNetworkProxy>
#include <QPixmap>
#include <QScopeGuard>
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
    dropLayoutCheck();
    // The requests go before the manager their replies belong to.
    delete m_pageRequest;
    m_pageRequest = nullptr;
    dropRequests();
}

void CWebBrowser::fetch(const QString& url)
{
    // Whatever the previous page still had running ends here, its check
    // too: no late answer lands on this page.
    dropLayoutCheck();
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
    // Qt lays some pages out for minutes: none is laid out here before its
    // check has passed.
    startLayoutCheck(QString::fromLatin1(body), false);
}

void CWebBrowser::startLayoutCheck(const QString& html, bool styleSheets)
{
    dropLayoutCheck();
    SPageLayoutRequest request;
    request.html = html;
    request.viewport = viewport()->size();
    request.font = font();
    request.defaultStyleSheet = document()->defaultStyleSheet();
    m_checkedStyleSheets.clear();
    if (styleSheets) {
        for (auto resource = m_resources.cbegin(); resource != m_resources.cend(); ++resource) {
            if (resource->type != QTextDocument::StyleSheetResource || !resource->arrived)
                continue;
            m_checkedStyleSheets.append(resource.key());
            SPageStyleSheet sheet;
            for (const QUrl& name : resource->names)
                sheet.names.append(name.toString());
            sheet.text = resource->data.toByteArray();
            request.styleSheets.append(sheet);
        }
    }
    m_checkedHtml = html;
    m_layoutCheck = new CPageLayoutCheck(request, m_checkTimeLimitMs, m_checkMemoryLimit, this);
    connect(m_layoutCheck, &CPageLayoutCheck::finished, this, &CWebBrowser::onLayoutChecked);
}

void CWebBrowser::dropLayoutCheck()
{
    delete m_layoutCheck;
    m_layoutCheck = nullptr;
}

qint64 CWebBrowser::LayoutCheckProcessId() const
{
    return m_layoutCheck ? m_layoutCheck->ProcessId() : 0;
}

void CWebBrowser::onLayoutChecked(CPageLayoutCheck::Verdict verdict, int layoutMs)
{
    if (sender() != m_layoutCheck)
        return;
    m_layoutCheck->deleteLater();
    m_layoutCheck = nullptr;
    // Only a check of the page with its style sheets names any.
    const bool styleSheets = !m_checkedStyleSheets.isEmpty();
    const bool laidOut = verdict == CPageLayoutCheck::Verdict::LaidOut;
    // Told once the tab shows the outcome, whichever it is.
    auto ended = qScopeGuard([this, laidOut] { emit layoutCheckEnded(laidOut); });
    if (laidOut) {
        showCheckedPage(layoutMs);
        return;
    }
    const QString reason = verdict == CPageLayoutCheck::Verdict::TooSlow ? tr("Page not shown: it takes too long to lay out")
                           : verdict == CPageLayoutCheck::Verdict::TooLarge
                               ? tr("Page not shown: it takes too much memory to lay out")
                               : tr("Page not shown: it could not be laid out");
    if (!styleSheets) {
        showError(reason);
        return;
    }
    // The page stays as it was shown, without its style sheets, and takes
    // in what arrived during the check.
    DebugText("Qhttp error style sheets dropped: " + reason.toLocal8Bit());
    settleCheckedStyleSheets(false);
    scheduleRelayout();
}

void CWebBrowser::showCheckedPage(int layoutMs)
{
    const bool again = !m_checkedStyleSheets.isEmpty();
    m_pageHtml = m_checkedHtml;
    m_checkedHtml.clear();
    m_layoutCostMs = std::max(layoutMs, 1);
    m_layoutSpentMs = again ? m_layoutSpentMs + m_layoutCostMs : m_layoutCostMs;
    settleCheckedStyleSheets(true);
    const int scrolled = verticalScrollBar()->value();
    // Laying the page out asks loadResource for its images.
    setHtml(m_pageHtml);
    if (again)
        verticalScrollBar()->setValue(scrolled);
    // Sheets that came during the check are checked next.
    if (m_reparse)
        scheduleRelayout();
    releaseHeldRelayout();
}

void CWebBrowser::settleCheckedStyleSheets(bool passed)
{
    for (const QUrl& address : qAsConst(m_checkedStyleSheets)) {
        auto sheet = m_resources.find(address);
        if (sheet == m_resources.end() || sheet->checked)
            continue;
        sheet->checked = true;
        // A sheet that did not pass applies as a blank.
        if (!passed)
            sheet->data = placeholder(sheet->type);
        giveToDocument(*sheet);
    }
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
        return applies(*found) ? found->data : placeholder(type);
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
        releaseHeldRelayout();
        return;
    }
    QByteArray refusal;
    const QVariant data = decoded(found->type, request->Body(), &refusal);
    if (!data.isValid()) {
        DebugText("Qhttp error " + refusal);
        releaseHeldRelayout();
        return;
    }
    DebugText("resourse found !!!!!!!!!! ");
    found->arrived = true;
    found->data = data;
    if (found->type == QTextDocument::StyleSheetResource)
        m_reparse = true;
    else
        giveToDocument(*found);
    scheduleRelayout();
}

bool CWebBrowser::applies(const Resource& resource)
{
    return resource.arrived && (resource.type != QTextDocument::StyleSheetResource || resource.checked);
}

void CWebBrowser::giveToDocument(const Resource& resource)
{
    // Ahead of the placeholder the document has kept for each name.
    for (const QUrl& name : resource.names)
        document()->addResource(resource.type, name, resource.data);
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
    // A check's end lays the page out anew, with whatever arrived meanwhile.
    if (m_layoutCheck || !layoutAffordable())
        return;
    if (m_reparse) {
        // A style sheet applies only when the page is read again, and it
        // is checked with the page first.
        m_reparse = false;
        startLayoutCheck(m_pageHtml, true);
        return;
    }
    m_layoutSpentMs += m_layoutCostMs;
    document()->markContentsDirty(0, document()->characterCount());
    viewport()->update();
}

bool CWebBrowser::layoutAffordable()
{
    if (m_layoutSpentMs + m_layoutCostMs <= m_layoutBudgetMs)
        return true;
    // Over budget, the page is laid out once more, with all it will get.
    m_relayoutHeld = PendingRequests() > 0;
    return !m_relayoutHeld;
}

void CWebBrowser::releaseHeldRelayout()
{
    if (m_relayoutHeld && PendingRequests() == 0) {
        m_relayoutHeld = false;
        scheduleRelayout();
    }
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
    m_relayoutHeld = false;
    m_layoutSpentMs = 0;
    m_layoutCostMs = 0;
}

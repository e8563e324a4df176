#include "startwindow/webbrowser.h"

#include "startwindow/BoundedReply.h"
#include "startwindow/ImageBudget.h"
#include "startwindow/OnlinePage.h"
#include "startwindow/PageImageDecoder.h"
#include "startwindow/PageImageHandler.h"

#include <QDesktopServices>
#include <QNetworkProxy>
#include <QPixmap>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStyle>
#include <QTextDocument>

#include <cstdio>
#include <utility>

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

CWebBrowser::CWebBrowser(QWidget* parent)
    : QTextBrowser(parent),
      m_decodeTimeLimitMs(CPageImageDecoder::kTimeLimitMs),
      m_decodeMemoryLimit(CPageImageDecoder::kMemoryLimit)
{
    m_network.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    // Every click comes to onAnchorClicked, which decides what it may open.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, &CWebBrowser::onAnchorClicked);
    setFrameShape(QFrame::NoFrame);
    m_resizeSettle.setSingleShot(true);
    m_resizeSettle.setInterval(kResizeSettleMs);
    connect(&m_resizeSettle, &QTimer::timeout, this, &CWebBrowser::checkAtNewSize);
    CPageImageHandler::Install(document(), [this](const QString& name) { return pageImage(name); });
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
    // Whatever the previous page still had running ends here, its check,
    // requests and decodes too: no late answer lands on either page. It
    // stays shown as it is until the next one arrives.
    endPageWork();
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

QSize CWebBrowser::shownViewport() const
{
    // The viewport of a tab not shown yet keeps its default size until it
    // is; the browser's own size is already the one it is shown at, and
    // its viewport fills it but for the scroll bars, which the check lays
    // out too.
    return contentsRect().marginsRemoved(viewportMargins()).size();
}

void CWebBrowser::startLayoutCheck(const QString& html, bool styleSheets)
{
    dropLayoutCheck();
    SPageLayoutRequest request;
    request.html = html;
    request.viewport = shownViewport();
    request.logicalDpi = logicalDpiY();
    request.font = font();
    request.defaultStyleSheet = document()->defaultStyleSheet();
    m_checkedStyleSheets.clear();
    if (styleSheets) {
        for (auto resource = m_resources.cbegin(); resource != m_resources.cend(); ++resource) {
            if (resource.key().first != QTextDocument::StyleSheetResource || !resource->arrived)
                continue;
            m_checkedStyleSheets.append(resource.key());
            SPageStyleSheet sheet;
            for (const QUrl& name : resource->names)
                sheet.names.append(name.toString());
            sheet.text = resource->styleSheet;
            request.styleSheets.append(sheet);
        }
    }
    m_checkedHtml = html;
    m_pageViewport = request.viewport;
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

qint64 CWebBrowser::ImageDecoderProcessId() const
{
    return m_decoder ? m_decoder->ProcessId() : 0;
}

void CWebBrowser::onLayoutChecked(CPageLayoutCheck::Verdict verdict, int layoutMs)
{
    if (sender() != m_layoutCheck)
        return;
    m_layoutCheck->deleteLater();
    m_layoutCheck = nullptr;
    const bool laidOut = verdict == CPageLayoutCheck::Verdict::LaidOut;
    // Told once the tab shows the outcome, whichever it is.
    auto ended = qScopeGuard([this, laidOut] { emit layoutCheckEnded(laidOut); });
    if (laidOut) {
        showCheckedPage(layoutMs);
        return;
    }
    // A page that is not shown keeps none of its text.
    m_checkedHtml = QString();
    const QString reason = verdict == CPageLayoutCheck::Verdict::TooSlow ? tr("Page not shown: it takes too long to lay out")
                           : verdict == CPageLayoutCheck::Verdict::TooLarge
                               ? tr("Page not shown: it takes too much memory to lay out")
                               : tr("Page not shown: it could not be laid out");
    if (m_pageHtml.isEmpty()) {
        showError(reason);
        return;
    }
    // The page stays as it was shown, without the sheets of this check,
    // and takes in what arrived during it; the check cost what it was
    // allowed.
    spend(m_checkTimeLimitMs);
    DebugText("Qhttp error style sheets dropped: " + reason.toLocal8Bit());
    settleCheckedStyleSheets(false);
    scheduleRelayout();
}

void CWebBrowser::showCheckedPage(int layoutMs)
{
    const bool again = !m_pageHtml.isEmpty();
    m_pageHtml = m_checkedHtml;
    m_checkedHtml = QString();
    const int cost = std::max(layoutMs, 1);
    if (again) {
        // The check and the read that follows, each at the check's time.
        spend(cost);
        spend(cost);
    } else {
        m_layoutSpentMs = cost;
    }
    m_layoutCostMs = cost;
    settleCheckedStyleSheets(true);
    const int scrolled = verticalScrollBar()->value();
    // Laying the page out asks for its images and style sheets.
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
    for (const ResourceKey& key : qAsConst(m_checkedStyleSheets)) {
        auto sheet = m_resources.find(key);
        if (sheet == m_resources.end() || sheet->checked)
            continue;
        sheet->checked = true;
        // A sheet that did not pass applies as a blank. One that did is
        // read as the document reads a sheet's bytes, once: every name of
        // it shares that text.
        if (!passed)
            sheet->styleSheet = QByteArray();
        sheet->styleSheetText = sheet->styleSheet.isEmpty() ? QString(QLatin1Char(' '))
                                                            : QString::fromUtf8(sheet->styleSheet);
        giveToDocument(*sheet);
    }
    m_checkedStyleSheets.clear();
}

void CWebBrowser::showError(const QString& text)
{
    DebugText("m_qHttp Error  string " + text.toLocal8Bit());
    setPlainText(text);
}

void CWebBrowser::resizeEvent(QResizeEvent* event)
{
    // A page is laid out at no size its check did not see: at another, it
    // goes at once, and a check at that size decides anew once the size
    // has settled.
    if (shownViewport() != m_pageViewport && (m_layoutCheck || !m_pageHtml.isEmpty())) {
        const bool shown = !m_pageHtml.isEmpty();
        m_resizedHtml = shown ? m_pageHtml : m_checkedHtml;
        m_resizedStyleSheets = shown || !m_checkedStyleSheets.isEmpty();
        dropLayoutCheck();
        m_checkedHtml = QString();
        m_checkedStyleSheets.clear();
        if (shown) {
            m_pageHtml.clear();
            document()->clear();
            // The document's copies of the sheets went with it.
            for (Resource& resource : m_resources)
                resource.checked = false;
        }
    }
    if (!m_resizedHtml.isEmpty())
        m_resizeSettle.start();
    QTextBrowser::resizeEvent(event);
}

void CWebBrowser::checkAtNewSize()
{
    const QString html = std::exchange(m_resizedHtml, QString());
    if (!html.isEmpty())
        startLayoutCheck(html, m_resizedStyleSheets);
}

CWebBrowser::Resource* CWebBrowser::requested(int type, const QUrl& name, const QUrl& address)
{
    // The fragment names a place in a resource, never another one.
    const ResourceKey key(type, address.adjusted(QUrl::RemoveFragment));
    auto found = m_resources.find(key);
    if (found != m_resources.end()) {
        if (found->names.size() < kNamesPerResource)
            found->names.insert(name);
        return &*found;
    }
    // A page of thousands of images would keep the GUI thread busy with
    // their requests and layouts.
    if (m_layoutsEnded || !IsFetchableAddress(address) || m_resources.size() >= kResourceLimit)
        return nullptr;

    DebugText("CWebBrowser::loadResource path :" + key.second.toString().toLocal8Bit());
    Resource resource;
    resource.id = ++m_requestCount;
    resource.names.insert(name);
    resource.request = new CBoundedReply(m_network, key.second, kResourceBodyLimit, m_requestBoundMs, this);
    connect(resource.request, &CBoundedReply::finished, this, [this, key] { resourceFinished(key); });
    DebugText("CWebBrowser::loadResource get id" + QByteArray::number(resource.id));
    DebugRequestStarted(resource.id);
    return &*m_resources.insert(key, resource);
}

QVariant CWebBrowser::loadResource(int type, const QUrl& name)
{
    // Images are pixmaps, never bytes, and everything else is text: the
    // document decodes no bytes and reads no file in their place.
    if (type == QTextDocument::ImageResource)
        return pageImage(name.toString());
    if (type == QTextDocument::StyleSheetResource) {
        // Under the names the check saw it by alone: the document reads a
        // sheet anew for every name.
        const Resource* sheet = requested(type, name, ResolveOnlineReference(m_pageUrl, name));
        if (sheet && applies(type, *sheet) && sheet->names.contains(name))
            return sheet->styleSheetText;
    }
    return QString(QLatin1Char(' '));
}

QPixmap CWebBrowser::pageImage(const QString& name)
{
    // Asked for every image at every layout and paint: one lookup by the
    // name as the page spells it.
    auto known = m_imageNames.constFind(name);
    if (known == m_imageNames.cend()) {
        if (m_imageNames.size() >= kImageNameLimit)
            return placeholderImage();
        const QUrl reference(name);
        const QUrl address = ResolveOnlineReference(m_pageUrl, reference).adjusted(QUrl::RemoveFragment);
        known = m_imageNames.insert(name, address);
        requested(QTextDocument::ImageResource, reference, address);
    }
    const auto image = m_resources.constFind(ResourceKey(QTextDocument::ImageResource, *known));
    return image != m_resources.cend() && image->arrived ? image->image : placeholderImage();
}

int CWebBrowser::PendingRequests() const
{
    int pending = m_pageRequest ? 1 : 0;
    for (const Resource& resource : m_resources)
        pending += resource.request || resource.decoding ? 1 : 0;
    return pending;
}

void CWebBrowser::resourceFinished(const ResourceKey& key)
{
    auto found = m_resources.find(key);
    if (found == m_resources.end() || !found->request)
        return;
    CBoundedReply* request = found->request;
    found->request = nullptr;
    request->deleteLater();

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
    if (key.first == QTextDocument::ImageResource) {
        imageArrived(key, *found, request->Body());
        return;
    }
    if (key.first == QTextDocument::StyleSheetResource) {
        const qint64 size = request->Body().size();
        if (m_pageStyleSheetBytes + size > kPageStyleSheetLimit) {
            DebugText("Qhttp error style sheet over the page's budget");
            releaseHeldRelayout();
            return;
        }
        m_pageStyleSheetBytes += size;
        found->styleSheet = request->Body();
        m_reparse = true;
    }
    DebugText("resourse found !!!!!!!!!! ");
    found->arrived = true;
    scheduleRelayout();
}

void CWebBrowser::imageArrived(const ResourceKey& key, Resource& resource, const QByteArray& body)
{
    // Sized from the bytes, as the decoder will fill it, whatever the header
    // claims; only an image within budget goes to the decoder, and only to
    // the decoder of its format.
    const DecodedImageSize size = DecodedImageSizeOf(body);
    QByteArray refusal;
    if (!size.IsKnown()) {
        refusal = "unreadable image";
    } else if (size.Pixels() > kImagePixelLimit || m_pagePixels + size.Pixels() > kPagePixelLimit) {
        refusal = "image of " + QByteArray::number(size.width) + " x " + QByteArray::number(size.height)
                  + " pixels over the budget";
    } else if (m_pageImageBytes + body.size() > kPageImageByteLimit) {
        // Each image's bytes wait for the decoder, which may take a second
        // of them each.
        refusal = "image over the page's budget of bytes";
    }
    if (!refusal.isEmpty()) {
        DebugText("Qhttp error " + refusal);
        releaseHeldRelayout();
        return;
    }
    if (!m_decoder) {
        m_decoder = new CPageImageDecoder(this);
        m_decoder->SetLimits(m_decodeTimeLimitMs, m_decodeMemoryLimit);
        connect(m_decoder, &CPageImageDecoder::decoded, this, &CWebBrowser::onImageDecoded);
    }
    resource.decoding = true;
    resource.pixels = size.Pixels();
    m_pagePixels += resource.pixels;
    m_pageImageBytes += body.size();
    m_decoding.insert(resource.id, key);
    m_decoder->Decode(resource.id, size.format, body, size.Pixels());
}

void CWebBrowser::onImageDecoded(int id, const QImage& image, const QByteArray& refusal)
{
    if (sender() != m_decoder)
        return;
    const ResourceKey key = m_decoding.take(id);
    auto found = m_resources.find(key);
    if (found == m_resources.end() || !found->decoding)
        return;
    found->decoding = false;
    if (image.isNull()) {
        DebugText("Qhttp error " + refusal);
        m_pagePixels -= found->pixels;
        found->pixels = 0;
        releaseHeldRelayout();
        return;
    }
    DebugText("resourse found !!!!!!!!!! ");
    found->arrived = true;
    found->image = QPixmap::fromImage(image);
    scheduleRelayout();
}

bool CWebBrowser::applies(int type, const Resource& resource)
{
    return resource.arrived && (type != QTextDocument::StyleSheetResource || resource.checked);
}

void CWebBrowser::giveToDocument(const Resource& resource)
{
    // Ahead of the blank the document has kept for each name; images are
    // drawn from the resource itself.
    for (const QUrl& name : resource.names)
        document()->addResource(QTextDocument::StyleSheetResource, name, resource.styleSheetText);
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
    if (m_layoutCheck || m_layoutsEnded || m_pageHtml.isEmpty() || !layoutAffordable())
        return;
    if (m_reparse) {
        // A style sheet applies only when the page is read again, and it
        // is checked with the page first.
        m_reparse = false;
        startLayoutCheck(m_pageHtml, true);
        return;
    }
    spend(m_layoutCostMs);
    document()->markContentsDirty(0, document()->characterCount());
    viewport()->update();
}

void CWebBrowser::spend(int milliseconds)
{
    m_layoutSpentMs = std::min(m_layoutSpentMs + milliseconds, m_layoutBudgetMs + 1);
}

bool CWebBrowser::layoutAffordable()
{
    if (m_layoutSpentMs + m_layoutCostMs <= m_layoutBudgetMs)
        return true;
    // Over budget, the page is laid out once more, with all it will get,
    // and then no more: what that layout asks for is not fetched.
    m_relayoutHeld = PendingRequests() > 0;
    if (m_relayoutHeld)
        return false;
    m_layoutsEnded = true;
    return true;
}

void CWebBrowser::releaseHeldRelayout()
{
    if (m_relayoutHeld && PendingRequests() == 0) {
        m_relayoutHeld = false;
        scheduleRelayout();
    }
}

const QPixmap& CWebBrowser::placeholderImage() const
{
    // What Qt shows for an image it cannot load.
    if (m_placeholderImage.isNull()) {
        m_placeholderImage = style()->standardIcon(QStyle::SP_FileIcon).pixmap(16, 16);
        if (m_placeholderImage.isNull()) {
            m_placeholderImage = QPixmap(16, 16);
            m_placeholderImage.fill(Qt::transparent);
        }
    }
    return m_placeholderImage;
}

void CWebBrowser::endPageWork()
{
    dropLayoutCheck();
    m_resizeSettle.stop();
    m_resizedHtml = QString();
    delete m_decoder;
    m_decoder = nullptr;
    m_decoding.clear();
    for (Resource& resource : m_resources) {
        delete resource.request;
        resource.request = nullptr;
        resource.decoding = false;
    }
    m_checkedHtml = QString();
    m_checkedStyleSheets.clear();
    m_reparse = false;
    m_relayoutHeld = false;
    m_layoutsEnded = true;
}

void CWebBrowser::dropRequests()
{
    endPageWork();
    m_resources.clear();
    m_imageNames.clear();
    m_pagePixels = 0;
    m_pageImageBytes = 0;
    m_pageStyleSheetBytes = 0;
    m_layoutSpentMs = 0;
    m_layoutCostMs = 0;
    m_layoutsEnded = false;
}

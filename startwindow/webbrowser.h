#pragma once

// CWebBrowser: the text browser of the "Mentora" tab. It fetches one HTML
// page over HTTP and then, without blocking, the resources its layout asks
// for: loadResource answers from what has arrived and starts the fetch of
// what has not, and the page is laid out again as the fetches end. Until a
// resource arrives, and for good when it fails, an image shows as Qt shows
// an image it cannot load.
//
// Only http and https are fetched, every reference resolved against the
// page's address; nothing is read from local files. Links open in the
// desktop's browser for absolute http, https and mailto addresses, relative
// links to web pages are shown in the tab, anything else does nothing.
//
// Every request is bounded in time (kRequestBoundMs) and in body size (page
// kPageBodyLimit, every other resource kResourceBodyLimit); a page request
// that fails below HTTP shows its error text as the page. What a page may
// cost to show is bounded too. Before the tab lays a page out, a
// CPageLayoutCheck lays it out in a child process that is killed past its
// time or memory limit, at the size and DPI the tab shows it, hidden or
// not; a page that does not pass is not shown, and a line in the tab says
// why. Style sheets are checked with the page before they apply; one that
// does not pass is dropped. A page that passed is laid out again as its
// resources arrive, and re-checked and read again as its style sheets do,
// only while all of that, each counted at the check's time, fits in
// kPageLayoutBudgetMs; past that, once more when the last of them has
// ended, and then no more.
//
// No decoder ever runs on the page's bytes in this process, and nothing of
// the page is read from a local file: images are drawn by a
// CPageImageHandler from what a CPageImageDecoder, a child process of the
// page's own, has decoded, and style sheets reach the document as text. An
// image is sent to the decoder only when its pixels, as its decoder fills
// them (ImageBudget), fit in kImagePixelLimit and, with the page's other
// images, in kPagePixelLimit, and all of whose bytes fit in
// kPageImageByteLimit; the rest, images whose size cannot be told
// and those the decoder refuses show as a failed image does. A page's style
// sheets may bring kPageStyleSheetLimit bytes in all; one past that does
// not apply. At most
// kResourceLimit resources are fetched for a page (an image and a style
// sheet under one name are two), each known by at most kNamesPerResource
// names, and at most kImageNameLimit image names are looked up. There is
// no proxy and no retry.
// Runs on the GUI thread alone; the window never waits for a page, its
// fetch, its check or its images. Debug lines go to standard output, each
// ending with a line break.

#include "startwindow/PageLayoutCheck.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QNetworkAccessManager>
#include <QPair>
#include <QPixmap>
#include <QSet>
#include <QSize>
#include <QString>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QVariant>

class CBoundedReply;
class CPageImageDecoder;

class CWebBrowser : public QTextBrowser
{
    Q_OBJECT

public:
    static constexpr int kRequestBoundMs = 20000;
    static constexpr qint64 kPageBodyLimit = 4 * 1024 * 1024;
    static constexpr qint64 kResourceBodyLimit = 8 * 1024 * 1024;
    static constexpr int kPageLayoutBudgetMs = 3000;
    static constexpr int kResourceLimit = 64;
    static constexpr int kNamesPerResource = 64;
    static constexpr int kImageNameLimit = 1024;
    static constexpr qint64 kImagePixelLimit = 4096 * 4096;
    static constexpr qint64 kPagePixelLimit = 32 * 1024 * 1024;
    static constexpr qint64 kPageStyleSheetLimit = 16 * 1024 * 1024;
    static constexpr qint64 kPageImageByteLimit = 32 * 1024 * 1024;
    // A resized page is checked at its new size once no resize has come
    // for this long.
    static constexpr int kResizeSettleMs = 150;

    explicit CWebBrowser(QWidget* parent = nullptr);
    ~CWebBrowser() override;

    CWebBrowser(const CWebBrowser&) = delete;
    CWebBrowser& operator=(const CWebBrowser&) = delete;

    // Starts the download of the page at url, dropping whatever the previous
    // page still had in flight. The page shows once it has arrived.
    void fetch(const QString& url);

    // Asked by the document while it lays the page out; never waits.
    QVariant loadResource(int type, const QUrl& name) override;

    // Requests still in flight, the page's and its resources', and images
    // still decoding.
    int PendingRequests() const;

    // The time bound of each request from the next request on; tests
    // shorten it.
    void SetRequestBound(int milliseconds) { m_requestBoundMs = milliseconds; }

    // The limits of each layout check from the next check on; tests change
    // them.
    void SetLayoutCheckLimits(int timeLimitMs, qint64 memoryLimit)
    {
        m_checkTimeLimitMs = timeLimitMs;
        m_checkMemoryLimit = memoryLimit;
    }

    // The limits of each image's decode from the next page on; tests change
    // them.
    void SetImageDecodeLimits(int timeLimitMs, qint64 memoryLimit)
    {
        m_decodeTimeLimitMs = timeLimitMs;
        m_decodeMemoryLimit = memoryLimit;
    }

    // The layout budget of each page from the next page on; tests shorten
    // it.
    void SetLayoutBudget(int milliseconds) { m_layoutBudgetMs = milliseconds; }

    // Whether a layout check runs, and its checker process, else 0; for the
    // tests.
    bool IsCheckingLayout() const { return m_layoutCheck != nullptr; }
    qint64 LayoutCheckProcessId() const;
    // The page's image decoder process while it runs, else 0; for the tests.
    qint64 ImageDecoderProcessId() const;

signals:
    // A layout check of the page, or of the page with its style sheets,
    // has ended; laidOut tells whether what it checked is shown.
    void layoutCheckEnded(bool laidOut);

protected:
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void processDone();
    void onAnchorClicked(const QUrl& link);
    void relayout();
    void onLayoutChecked(CPageLayoutCheck::Verdict verdict, int layoutMs);
    void onImageDecoded(int id, const QImage& image, const QByteArray& refusal);
    void checkAtNewSize();

private:
    // A resource of the current page is its type and its resolved address.
    using ResourceKey = QPair<int, QUrl>;

    struct Resource
    {
        int id = 0;                        // numbers the request in the debug lines
        QSet<QUrl> names;                  // as the document asked for it
        CBoundedReply* request = nullptr;  // while in flight; owned
        bool decoding = false;             // an image with the decoder
        bool arrived = false;
        // A style sheet applies only once a check of the page with it has
        // passed, or as a blank once one has not.
        bool checked = false;
        QByteArray styleSheet;             // a style sheet's bytes, once arrived
        QString styleSheetText;            // and as the document reads them, once checked
        QPixmap image;                     // an image's pixels, once decoded
        qint64 pixels = 0;                 // an image's share of the page's budget
    };

    static bool applies(int type, const Resource& resource);
    Resource* requested(int type, const QUrl& name, const QUrl& address);
    QPixmap pageImage(const QString& name);
    void resourceFinished(const ResourceKey& key);
    void imageArrived(const ResourceKey& key, Resource& resource, const QByteArray& body);
    void giveToDocument(const Resource& resource);
    const QPixmap& placeholderImage() const;
    void showError(const QString& text);
    void endPageWork();
    void dropRequests();
    void scheduleRelayout();
    QSize shownViewport() const;
    void startLayoutCheck(const QString& html, bool styleSheets);
    void dropLayoutCheck();
    void showCheckedPage(int layoutMs);
    // The style sheets of the check that ended apply, as they are or blank.
    void settleCheckedStyleSheets(bool passed);
    void spend(int milliseconds);
    bool layoutAffordable();
    void releaseHeldRelayout();

    QUrl m_pageUrl;                  // the shown page's address: the base of its references
    QString m_pageHtml;              // set again when a style sheet arrives
    QSize m_pageViewport;            // the size its check laid it out at
    // Declared before the requests, so that it outlives them.
    QNetworkAccessManager m_network;
    CBoundedReply* m_pageRequest = nullptr;  // owned
    int m_pageRequestId = 0;
    QHash<ResourceKey, Resource> m_resources;
    QHash<QString, QUrl> m_imageNames;  // each image name the layout asked for, resolved
    CPageImageDecoder* m_decoder = nullptr;  // owned; the shown page's, from its first image on
    QHash<int, ResourceKey> m_decoding;      // the decoder's images by their ids
    int m_decodeTimeLimitMs;
    qint64 m_decodeMemoryLimit;
    CPageLayoutCheck* m_layoutCheck = nullptr;  // owned; the page's, or its style sheets'
    QString m_checkedHtml;           // what m_layoutCheck lays out
    QList<ResourceKey> m_checkedStyleSheets;  // and the style sheets it lays out with it: none for a new page
    int m_checkTimeLimitMs = CPageLayoutCheck::kTimeLimitMs;
    qint64 m_checkMemoryLimit = CPageLayoutCheck::kMemoryLimit;
    int m_layoutBudgetMs = kPageLayoutBudgetMs;
    int m_layoutCostMs = 0;          // one layout of the shown page, as its check took
    int m_layoutSpentMs = 0;         // the shown page's layouts and checks so far
    bool m_relayoutHeld = false;     // over budget: waits for the last resource
    bool m_layoutsEnded = false;     // the page's last layout has begun: nothing more is fetched or laid out
    qint64 m_pagePixels = 0;         // of the images decoded or decoding for the shown page
    qint64 m_pageStyleSheetBytes = 0;  // of the style sheets that arrived for it
    qint64 m_pageImageBytes = 0;     // of the images sent to its decoder
    QTimer m_resizeSettle;           // from the last resize to the check at the new size
    QString m_resizedHtml;           // the page it checks, while it runs
    bool m_resizedStyleSheets = false;
    mutable QPixmap m_placeholderImage;
    int m_requestBoundMs = kRequestBoundMs;
    int m_requestCount = 0;          // numbers the page's and the resources' requests alike
    bool m_relayoutScheduled = false;
    bool m_reparse = false;          // a style sheet arrived: set the page again
};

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
// time or memory limit; a page that does not pass is not shown, and a line
// in the tab says why. Style sheets are checked with the page before they
// apply; one that does not pass is dropped. A page that passed is laid out
// again as its resources arrive only while its layouts, each counted at the
// check's time, fit in kPageLayoutBudgetMs; past that, once more when the
// last of them has ended. At most kResourceLimit resources are fetched for a
// page, and an image is decoded only when its pixels, as its decoder fills
// them (ImageBudget), fit in kImagePixelLimit and, with the page's other
// images, in kPagePixelLimit; the rest, and images whose size cannot be
// told, show as a failed image does. There is no proxy and no retry.
// Runs on the GUI thread alone; the window never waits for a page, its
// fetch or its check. Debug lines go to standard output, each ending with a
// line break.

#include "startwindow/PageLayoutCheck.h"

#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QPixmap>
#include <QString>
#include <QTextBrowser>
#include <QUrl>
#include <QVariant>

class CBoundedReply;

class CWebBrowser : public QTextBrowser
{
    Q_OBJECT

public:
    static constexpr int kRequestBoundMs = 20000;
    static constexpr qint64 kPageBodyLimit = 4 * 1024 * 1024;
    static constexpr qint64 kResourceBodyLimit = 8 * 1024 * 1024;
    static constexpr int kPageLayoutBudgetMs = 3000;
    static constexpr int kResourceLimit = 64;
    static constexpr qint64 kImagePixelLimit = 4096 * 4096;
    static constexpr qint64 kPagePixelLimit = 32 * 1024 * 1024;

    explicit CWebBrowser(QWidget* parent = nullptr);
    ~CWebBrowser() override;

    CWebBrowser(const CWebBrowser&) = delete;
    CWebBrowser& operator=(const CWebBrowser&) = delete;

    // Starts the download of the page at url, dropping whatever the previous
    // page still had in flight. The page shows once it has arrived.
    void fetch(const QString& url);

    // Asked by the document while it lays the page out; never waits.
    QVariant loadResource(int type, const QUrl& name) override;

    // Requests still in flight, the page's and its resources'.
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

    // The layout budget of each page from the next page on; tests shorten
    // it.
    void SetLayoutBudget(int milliseconds) { m_layoutBudgetMs = milliseconds; }

    // Whether a layout check runs, and its checker process, else 0; for the
    // tests.
    bool IsCheckingLayout() const { return m_layoutCheck != nullptr; }
    qint64 LayoutCheckProcessId() const;

signals:
    // A layout check of the page, or of the page with its style sheets,
    // has ended; laidOut tells whether what it checked is shown.
    void layoutCheckEnded(bool laidOut);

private slots:
    void processDone();
    void httpRequestFinished();
    void onAnchorClicked(const QUrl& link);
    void relayout();
    void onLayoutChecked(CPageLayoutCheck::Verdict verdict, int layoutMs);

private:
    // One resource of the current page, by its resolved address.
    struct Resource
    {
        int type = 0;
        int id = 0;                        // numbers the request in the debug lines
        QList<QUrl> names;                 // as the document asked for it
        CBoundedReply* request = nullptr;  // while in flight; owned
        bool arrived = false;
        // A style sheet applies only once a check of the page with it has
        // passed, or as a blank once one has not.
        bool checked = false;
        QVariant data;                     // once arrived
    };

    static bool applies(const Resource& resource);
    void giveToDocument(const Resource& resource);
    QVariant placeholder(int type) const;
    QVariant decoded(int type, const QByteArray& body, QByteArray* refusal);
    void showError(const QString& text);
    void dropRequests();
    void scheduleRelayout();
    void startLayoutCheck(const QString& html, bool styleSheets);
    void dropLayoutCheck();
    void showCheckedPage(int layoutMs);
    // The style sheets of the check that ended apply, as they are or blank.
    void settleCheckedStyleSheets(bool passed);
    bool layoutAffordable();
    void releaseHeldRelayout();

    QUrl m_pageUrl;                  // the shown page's address: the base of its references
    QString m_pageHtml;              // set again when a style sheet arrives
    // Declared before the requests, so that it outlives them.
    QNetworkAccessManager m_network;
    CBoundedReply* m_pageRequest = nullptr;  // owned
    int m_pageRequestId = 0;
    QHash<QUrl, Resource> m_resources;
    CPageLayoutCheck* m_layoutCheck = nullptr;  // owned; the page's, or its style sheets'
    QString m_checkedHtml;           // what m_layoutCheck lays out
    QList<QUrl> m_checkedStyleSheets;  // and the style sheets it lays out with it: none for a new page
    int m_checkTimeLimitMs = CPageLayoutCheck::kTimeLimitMs;
    qint64 m_checkMemoryLimit = CPageLayoutCheck::kMemoryLimit;
    int m_layoutBudgetMs = kPageLayoutBudgetMs;
    int m_layoutCostMs = 0;          // one layout of the shown page, as its check took
    int m_layoutSpentMs = 0;         // the shown page's layouts so far
    bool m_relayoutHeld = false;     // over budget: waits for the last resource
    qint64 m_pagePixels = 0;         // of the images decoded for the shown page
    mutable QPixmap m_placeholderImage;
    int m_requestBoundMs = kRequestBoundMs;
    int m_requestCount = 0;          // numbers the page's and the resources' requests alike
    bool m_relayoutScheduled = false;
    bool m_reparse = false;          // a style sheet arrived: set the page again
};

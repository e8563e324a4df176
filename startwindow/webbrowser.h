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
// cost to show is bounded too: a page whose tables nest deeper than
// kTableNestingLimit is not laid out (an error line says why), at most
// kResourceLimit resources are fetched for it, and an image is decoded only
// when its pixels, as its decoder fills them (ImageBudget), fit in
// kImagePixelLimit and, with the page's other images, in kPagePixelLimit;
// the rest, and images whose size cannot be told, show as a failed image
// does. There is no proxy and no retry. Runs on the GUI thread alone. Debug
// lines go to standard output, each ending with a line break.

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
    static constexpr int kTableNestingLimit = 6;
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

private slots:
    void processDone();
    void httpRequestFinished();
    void onAnchorClicked(const QUrl& link);
    void relayout();

private:
    // One resource of the current page, by its resolved address.
    struct Resource
    {
        int type = 0;
        int id = 0;                        // numbers the request in the debug lines
        QList<QUrl> names;                 // as the document asked for it
        CBoundedReply* request = nullptr;  // while in flight; owned
        bool arrived = false;
        QVariant data;                     // once arrived
    };

    QVariant placeholder(int type) const;
    QVariant decoded(int type, const QByteArray& body, QByteArray* refusal);
    void showError(const QString& text);
    void dropRequests();
    void scheduleRelayout();

    QUrl m_pageUrl;                  // the shown page's address: the base of its references
    QString m_pageHtml;              // set again when a style sheet arrives
    // Declared before the requests, so that it outlives them.
    QNetworkAccessManager m_network;
    CBoundedReply* m_pageRequest = nullptr;  // owned
    int m_pageRequestId = 0;
    QHash<QUrl, Resource> m_resources;
    qint64 m_pagePixels = 0;         // of the images decoded for the shown page
    mutable QPixmap m_placeholderImage;
    int m_requestBoundMs = kRequestBoundMs;
    int m_requestCount = 0;          // numbers the page's and the resources' requests alike
    bool m_relayoutScheduled = false;
    bool m_reparse = false;          // a style sheet arrived: set the page again
};

#pragma once

// The start window: a frameless 640 x 480 dialog with rounded corners and four
// tabs, dragged by its background, and the messaging server of endpoint 35
// (NORVOEntravoUniqueClass), so that the board tools can send it the board's
// lock state.
//
// Everything runs on the GUI thread except the two OnIPCMessageReceived
// operations, which the messaging library calls on its queue thread: they
// touch only m_lockState and emit updateBoardLock(), which Qt queues to the
// GUI thread. Messages reach them only between the end of the constructor and
// the start of the destructor; earlier ones are held and delivered then.

#include "launcher/BoardToolsLauncher.h"
#include "startwindow/LinkDispatch.h"
#include "messaging/libParlon.h"
#include "portability/CAtlString.h"

#include "ui_entravo.h"

#include <QDialog>
#include <QPoint>
#include <QRegion>
#include <QStringList>
#include <QUrl>

#include <atomic>

class CWebBrowser;
class QTextBrowser;

typedef unsigned int UINT;

class Entravo : public QDialog, public IIPCServerInterface
{
    Q_OBJECT

public:
    // The window is frameless whatever flags are passed; flags is not used.
    explicit Entravo(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~Entravo() override;

    Entravo(const Entravo&) = delete;
    Entravo& operator=(const Entravo&) = delete;

    // Emits quitApp(), always; the link handlers call it once they have acted.
    void MinimizeOrElseCloseWindow();
    void SetLockState(int state);
    // The board lock state 1, 2 or 3; any thread (an atomic load).
    int LockState() const { return m_lockState.load(); }

    static QString GetQStringFromCAtlString(CAtlString text);
    // The union of the two inner rectangles and the four corner ellipses of
    // radius, in rect's inclusive corner coordinates.
    static QRegion roundedRect(const QRect& rect, int radius);

    // Registered numbers of "NV_TOOLS_LOCK" and "NV_LOCK_STATE".
    static const unsigned int m_NVToolsLockMsg;
    static const unsigned int m_NVToolsLockStateMsg;

signals:
    void quitApp();
    void updateBoardLock();

public slots:
    void anchorClicked1(const QUrl& url);
    void anchorClicked2(const QUrl& url);
    void anchorClicked4(const QUrl& url);
    void RecentOpenFilesanchorClicked(const QUrl& url);
    void on_exitButton_clicked();
    // Posts the lock-state query (message 0) to the board tools, endpoint 20.
    void QueryNVToolsForLockState();
    void showMinimize();
    // GUI thread: rebuilds the Tools page while the window is visible.
    void OnUpdateBoardLock();
    // Queue thread (see the file comment).
    void OnIPCMessageReceived(UINT uintMsg) override;
    void OnIPCMessageReceived(UINT uintMsg, int* pIntAry, int iLength) override;

private slots:
    void on_quilloopencheckBox_toggled(bool checked);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    // Where the page modules plug in: the Quick Start page, the recent
    // documents, the Tools page and the Help/Support page.
    void LoadTab1();
    void SetupTextBrowserForRecentOpenFiles();
    void LoadTab2();
    void LoadTab4();
    // The texts of the Help page's version placeholders.
    struct SHelpVersions {
        QString program;
        QString quillo;
        QString driver;
    };
    // A local page read from the install and rewritten for the installed
    // tools and the lock state; the Help page also gets its versions.
    QString LoadRewrittenPage(const char* fileName, const SHelpVersions* helpVersions = nullptr);
    void FillOutRecentFiles();
    // What a click on a local page's link does; a link the tab does not know
    // is shown in browser.
    void DispatchPageLink(ELinkTab tab, QTextBrowser* browser, const QUrl& url);

    QString m_localeDirName;
    CAtlString m_installDir;
    Ui_Entravo ui;
    QPoint m_dragPosition;
    bool m_dragging;
    std::atomic<int> m_lockState;
    // The online page's browser over the third tab's text browser, owned by
    // its Qt parent tab3.
    CWebBrowser* m_webBrowser;
    // The launcher of the page rewriting and the link dispatch.
    CBoardToolsLauncher m_launcher;
    QStringList m_recentFiles;
};

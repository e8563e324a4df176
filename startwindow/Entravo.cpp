/*
 * Builds the start window: it reads the page locale and install folder, fills the four tabs from
 * local pages rewritten for the installed tools and the board lock state, and starts the online
 * page's fetch. Link clicks from the local pages go to DispatchPageLink, which maps them through
 * DispatchLink onto a CWindowLinkActions wrapper around m_launcher and the desktop openers. The
 * lock state arrives by messaging on the queue thread, is stored in the atomic m_lockState, and
 * reaches the GUI thread as updateBoardLock, which rebuilds the Tools page. Construction order
 * matters: the locale and install folder come before any page, the style sheet before any HTML,
 * and message delivery is enabled only at the very end.
 */
#include "startwindow/Entravo.h"

#include "localisation/LinuxLanguageTools.h"
#include "localisation/NORVOLanguageSettingsCache.h"
#include "localisation/NRLocale.h"
#include "localisation/OnlineHelp.h"
#include "localisation/applauncher.h"
#include "portability/Preference.h"
#include "startwindow/EntravoResources.h"
#include "startwindow/LauncherInstalledTools.h"
#include "startwindow/LinkDispatch.h"
#include "startwindow/LocalPages.h"
#include "startwindow/LockState.h"
#include "startwindow/OnlinePage.h"
#include "startwindow/PageRewriting.h"
#include "startwindow/RecentDocuments.h"
#include "startwindow/webbrowser.h"

#include <QBrush>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QMouseEvent>
#include <QPalette>
#include <QPixmap>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>

#include <cstdio>

namespace {

// Used both for the messaging endpoint id of this window and in the registration failure message.
const wchar_t kEndpointClass[] = L"NORVOEntravoUniqueClass";
const wchar_t kQuilloSoftwareKey[] = L"Software\\NORVO Technologies\\Quillo Software";
const wchar_t kInstallInformationKey[] = L"Software\\NORVO Technologies\\Quillo Software\\Install Information";

// One colour for every link state except hover; set as each text browser's default style sheet
// before its HTML is loaded.
const char kPageStyleSheet[] =
    "body { color:#000000; font-size:14px;}"
    "a:link { color:#206C9B; font-size:14px; }"
    "a:visited { color:#206C9B; }"
    "a:active { color:#206C9B; }"
    "a:hover { color:#F00038; }";

constexpr int kWindowWidth = 640;
constexpr int kWindowHeight = 480;
constexpr int kCornerRadius = 10;

// Message number 0 with no payload; the answer comes back through OnIPCMessageReceived.
void PostLockStateQuery()
{
    CIPCClient::PostMessage(FindWindowClassID(kBoardToolsClassName), 0, nullptr, 0);
}

// The user's page language as a locale code (en_US, de, ...) from the
// language catalogue; an id the catalogue lacks comes back as its digits,
// whose page folder does not exist, so the pages' fallbacks apply.
QString UserPageLocaleName()
{
    // Without a cache the name is empty, and the page loader receives an empty locale folder.
    CNORVOLanguageSettingsCache* cache = CNORVOLanguageSettingsCache::GetInstance(CAtlString());
    if (!cache)
        return QString();
    return QString(CLanguageTools::GetLocaleName(
        CLanguageTools::GetLangId(cache->GetCurrentUserLanguageLocaleCode())));
}

// What a link asks for: the launcher's starters, the desktop's openers, the
// online help and messages to the board tools.
class CWindowLinkActions : public ILinkActions
{
public:
    // Holds references only, so an instance must not outlive the launcher it was built with;
    // DispatchPageLink builds one per click.
    CWindowLinkActions(CBoardToolsLauncher& launcher, const QString& localeDirName)
        : m_launcher(launcher), m_localeDirName(localeDirName)
    {
    }

    void StartQuillo(int showMode, bool flag, const CAtlString& args) override
    {
        m_launcher.StartQuillo(showMode, flag, args);
    }
    void StartCalibro(const CAtlString& a, const CAtlString& b, bool flag) override
    {
        m_launcher.StartCalibro(a, b, flag);
    }
    void StartControlPanel(int first, int second, bool flag, bool flag2, const CAtlString& extra) override
    {
        m_launcher.StartControlPanel(first, second, flag, flag2, extra);
    }
    void StartLanguageSetup(const CAtlString& args, bool flag) override { m_launcher.StartLanguageSetup(args, flag); }
    void StartKeyboard(wchar_t const* text, bool flag) override { m_launcher.StartKeyboard(text, flag); }
    void StartSnapshot(bool flag, CAtlString* args) override { m_launcher.StartSnapshot(flag, args); }
    void StartRecorder(bool flag) override { m_launcher.StartRecorder(flag); }
    void StartVideoPlayer(bool flag, const CAtlString& args) override { m_launcher.StartVideoPlayer(flag, args); }
    void StartMagnifier(bool flag) override { m_launcher.StartMagnifier(flag); }
    void StartSpotlight(bool flag) override { m_launcher.StartSpotlight(flag); }
    void StartScreenBlind(bool flag) override { m_launcher.StartScreenBlind(flag); }
    void StartPointerTool(bool flag, bool keep) override { m_launcher.StartPointerTool(flag, keep); }
    void StartNORVOLiveUpdate(bool flag, unsigned long number) override
    {
        m_launcher.StartNORVOLiveUpdate(flag, number);
    }
    void StartNVDiagnostics(bool flag) override { m_launcher.StartNVDiagnostics(flag); }

    void OpenCalculator() override { CAppLauncher::OpenCalculator(); }
    // The URL goes to the desktop's default browser, not to any of this window's text browsers.
    void LaunchWebBrowser(const QString& url) override { CAppLauncher::OpenDefaultBrowser(DesktopOpenerText(url)); }
    void DisplayHelp(const CAtlString& topic, unsigned int context, int command) override
    {
        ::DisplayHelp(topic, context, command);
    }
    void displayFile(const QString& path) override
    {
        // A path that does not exist is ignored silently, without any message.
        if (QFile::exists(path))
            CAppLauncher::OpenPDFViewer(DesktopOpenerText(path));
    }
    QString GetFilePath(const QString& name, const QString& extension) override
    {
        // The locale folder is the one captured at construction, so a language change made later
        // is not seen here.
        return GetDocumentFilePath(ReadDocumentationFolder(), m_localeDirName, name, extension);
    }
    // Unlike GetFilePath, this asks NRLocale on every call instead of using the captured locale
    // folder.
    QString GetCurrentLocaleDirName() override { return NRLocale::GetCurrentLocaleDirName(true); }
    void PostIPCMessage(const wchar_t* windowClassName, const wchar_t* messageName, int* params,
                        int count) override
    {
        // The class name and the message name are both resolved on every call; count is passed
        // through unchecked.
        CIPCClient::PostMessage(FindWindowClassID(windowClassName), RegisterIPCMessage(messageName), params, count);
    }

private:
    CBoardToolsLauncher& m_launcher;
    const QString m_localeDirName;
};

}  // namespace

// Registered during static initialisation, before any Entravo exists.
const unsigned int Entravo::m_NVToolsLockMsg = RegisterIPCMessage(L"NV_TOOLS_LOCK");
const unsigned int Entravo::m_NVToolsLockStateMsg = RegisterIPCMessage(L"NV_LOCK_STATE");

Entravo::Entravo(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::CustomizeWindowHint),
      IIPCServerInterface(FindWindowClassID(kEndpointClass)),
      m_dragPosition(0, 0),
      m_dragging(false),
      m_lockState(1),
      m_webBrowser(nullptr)
{
    (void)flags;
    InitEntravoResources();
    // Construction continues without the server; the pages then keep the initial lock state.
    if (!IsRegistered())
        std::fprintf(stderr, "Entravo: could not register the messaging server of endpoint %u; "
                             "the board tools cannot reach this window\n",
                     FindWindowClassID(kEndpointClass));

    // An automatic connection, so an emit from the queue thread runs the slot on the GUI thread.
    connect(this, &Entravo::updateBoardLock, this, &Entravo::OnUpdateBoardLock);

    // Must come before any page load or link action, since both read m_localeDirName.
    m_localeDirName = UserPageLocaleName();

    // The pages are rewritten for state 1 until an answer arrives.
    m_lockState.store(1);
    PostLockStateQuery();

    // The install folder becomes the working directory, so relative paths resolve against the
    // install.
    m_installDir = GetPreferenceString(0, kInstallInformationKey, L"QuilloExePath", L"", nullptr,
                                       NORVO_REGISTRY_DOMAIN);
    QDir::setCurrent(GetQStringFromCAtlString(m_installDir));

    // Every ui member used below exists only after setupUi.
    ui.setupUi(this);

    ui.title_2->setText(tr("Welcome to NORVO Quillo software"));
    ui.title_3->setText(tr("Welcome to NORVO Quillo software"));
    ui.quilloopencheckBox->setText(tr("Open the Entravo when NORVO Quillo software starts"));
    ui.tabWidget->setTabText(0, tr("Quick Start"));
    ui.tabWidget->setTabText(1, tr("Tools"));
    ui.tabWidget->setTabText(2, tr("Mentora"));
    ui.tabWidget->setTabText(3, tr("Help/Support"));
    ui.quilloopencheckBox->setStyleSheet(QStringLiteral("QCheckBox::indicator:checked {color:black;}"));

    ui.exitButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    QIcon closeIcon;
    closeIcon.addFile(QStringLiteral(":/Resources/close.png"), QSize(), QIcon::Normal, QIcon::Off);
    ui.exitButton->setIcon(closeIcon);

    // The web browser covers the form's tab 3 text browser at the same geometry, and its fetch
    // starts at once, before the window is shown.
    m_webBrowser = new CWebBrowser(ui.tab3);
    m_webBrowser->setObjectName(QStringLiteral("webBrowserForTab3"));
    m_webBrowser->setGeometry(ui.textBrowserForTab3->geometry());
    m_webBrowser->fetch(OnlinePageAddress());

    // With link opening off, a click only emits anchorClicked, and the slots connected below
    // decide what happens.
    for (QTextBrowser* browser : {ui.textBrowserForTab1, ui.textBrowserForRecentOpenFiles,
                                  ui.textBrowserForTab2, ui.textBrowserForTab4})
        browser->setOpenLinks(false);

    // The default style sheet applies only to HTML set later, so this must precede the LoadTab
    // calls.
    for (QTextBrowser* browser : {ui.textBrowserForTab1, ui.textBrowserForTab2, static_cast<QTextBrowser*>(m_webBrowser),
                                  ui.textBrowserForTab3, ui.textBrowserForTab4}) {
        if (browser)
            browser->document()->setDefaultStyleSheet(QString::fromLatin1(kPageStyleSheet));
    }

    // Tab 3 is not loaded here; its content comes from the web browser's fetch.
    LoadTab1();
    SetupTextBrowserForRecentOpenFiles();
    LoadTab2();
    LoadTab4();

    connect(ui.textBrowserForTab1, &QTextBrowser::anchorClicked, this, &Entravo::anchorClicked1);
    connect(ui.textBrowserForTab2, &QTextBrowser::anchorClicked, this, &Entravo::anchorClicked2);
    connect(ui.textBrowserForTab4, &QTextBrowser::anchorClicked, this, &Entravo::anchorClicked4);
    connect(ui.textBrowserForRecentOpenFiles, &QTextBrowser::anchorClicked, this,
            &Entravo::RecentOpenFilesanchorClicked);

    CAtlString backgroundPath = m_installDir;
    backgroundPath += L"\\evRes\\background.png";
    QString background = GetQStringFromCAtlString(backgroundPath);
    // QPixmap is given forward slashes; a missing file leaves the brush with a null pixmap.
    background.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QPalette backgroundPalette;
    backgroundPalette.setBrush(QPalette::Window, QBrush(QPixmap(background)));
    setPalette(backgroundPalette);
    setAutoFillBackground(true);

    // The mask uses the fixed 640 x 480 size, not the widget's current size.
    setMask(roundedRect(QRect(0, 0, kWindowWidth, kWindowHeight), kCornerRadius));
    setAttribute(Qt::WA_MouseTracking);
    m_dragging = false;

    // The box is ticked by the form, so a stored 0 unticks it here and the
    // toggled slot writes the 0 back.
    const int startOnStart = GetPreferenceInt(1, kQuilloSoftwareKey, L"StartEntravoOnStart", 1, nullptr,
                                              ENTRAVO_PREFERENCE_DOMAIN);
    ui.quilloopencheckBox->setChecked(startOnStart != 0);

    // Two more queries at one and two seconds; every answer that decodes updates the state and the
    // Tools page again.
    QTimer::singleShot(1000, this, &Entravo::QueryNVToolsForLockState);
    QTimer::singleShot(2000, this, &Entravo::QueryNVToolsForLockState);

    // Last: messages held since the registration are delivered from here on.
    ReadyForIPCMessages();
}

Entravo::~Entravo()
{
    // First: no message may reach a window whose members are going.
    EndIPCServer();
}

void Entravo::MinimizeOrElseCloseWindow()
{
    emit quitApp();
}

void Entravo::SetLockState(int state)
{
    m_lockState.store(state);
}

// The string is taken by value and converted through QString's constructor.
QString Entravo::GetQStringFromCAtlString(CAtlString text)
{
    return QString(text);
}

QRegion Entravo::roundedRect(const QRect& rect, int radius)
{
    const int left = rect.left();
    const int top = rect.top();
    const int right = rect.right();
    const int bottom = rect.bottom();
    const int side = 2 * radius;
    // For (0,0,640,480) with radius 10: right is 639 and bottom is 479, so this strip spans x
    // 10..629 over the full height, the next spans y 10..469 over the full width, and the ellipses
    // start at 0 and 620 across and at 0 and 460 down.
    QRegion region(QRect(QPoint(left + radius, top), QPoint(right - radius, bottom)));
    region += QRegion(QRect(QPoint(left, top + radius), QPoint(right, bottom - radius)));
    region += QRegion(left, top, side, side, QRegion::Ellipse);
    region += QRegion(right - side + 1, top, side, side, QRegion::Ellipse);
    region += QRegion(left, bottom - side + 1, side, side, QRegion::Ellipse);
    region += QRegion(right - side + 1, bottom - side + 1, side, side, QRegion::Ellipse);
    return region;
}

void Entravo::DispatchPageLink(ELinkTab tab, QTextBrowser* browser, const QUrl& url)
{
    // A fresh actions object for every click, carrying the locale folder read at construction.
    CWindowLinkActions actions(m_launcher, m_localeDirName);
    switch (DispatchLink(tab, url, actions)) {
    case ELinkOutcome::Quit:
        MinimizeOrElseCloseWindow();
        break;
    case ELinkOutcome::Stay:
        break;
    case ELinkOutcome::NotMatched:
        // An unmatched link first shows its own text as the page; only a target that
        // IsLoadableLocalTarget accepts is then loaded in its place.
        browser->setHtml(url.toString());
        if (IsLoadableLocalTarget(url))
            browser->setSource(url);
        break;
    }
}

void Entravo::anchorClicked1(const QUrl& url)
{
    DispatchPageLink(ELinkTab::QuickStart, ui.textBrowserForTab1, url);
}

void Entravo::anchorClicked2(const QUrl& url)
{
    DispatchPageLink(ELinkTab::Tools, ui.textBrowserForTab2, url);
}

void Entravo::anchorClicked4(const QUrl& url)
{
    DispatchPageLink(ELinkTab::HelpSupport, ui.textBrowserForTab4, url);
}

void Entravo::RecentOpenFilesanchorClicked(const QUrl& url)
{
    // An empty argument makes the list be re-read and redrawn instead of starting anything.
    const QString args = RecentFileArgumentForLink(m_recentFiles, url);
    if (args.isEmpty()) {
        SetupTextBrowserForRecentOpenFiles();
        return;
    }
    // Show mode 1 with the stored file's argument; the window quits afterwards.
    m_launcher.StartQuillo(1, false, CAtlString(args));
    MinimizeOrElseCloseWindow();
}

void Entravo::on_exitButton_clicked()
{
    emit quitApp();
}

void Entravo::QueryNVToolsForLockState()
{
    PostLockStateQuery();
}

void Entravo::showMinimize()
{
    // Only the active bit is cleared, so a maximized state is kept alongside the minimize.
    setWindowState((windowState() & ~Qt::WindowActive) | Qt::WindowMinimized);
}

void Entravo::OnUpdateBoardLock()
{
    // A hidden window keeps its old Tools page until an update arrives while it is visible.
    if (isVisible())
        LoadTab2();
}

void Entravo::OnIPCMessageReceived(UINT uintMsg)
{
    // Forwards with no payload, so LockStateFromAnswer decides what an empty answer means.
    OnIPCMessageReceived(uintMsg, nullptr, 0);
}

void Entravo::OnIPCMessageReceived(UINT uintMsg, int* pIntAry, int iLength)
{
    // The message name is registered on each call; any other message is ignored.
    if (uintMsg != RegisterIPCMessage(kLockStateMessage))
        return;
    if (const std::optional<int> state = LockStateFromAnswer(pIntAry, iLength)) {
        // An unchanged state is stored and emitted again all the same.
        m_lockState.store(*state);
        emit updateBoardLock();
    }
}

void Entravo::on_quilloopencheckBox_toggled(bool checked)
{
    (void)checked;  // the box's own state is what counts
    // Writes 1 or 0 under the same key and domain the constructor reads.
    WritePreferenceInt(1, kQuilloSoftwareKey, L"StartEntravoOnStart", ui.quilloopencheckBox->isChecked() ? 1 : 0,
                       ENTRAVO_PREFERENCE_DOMAIN);
}

void Entravo::mousePressEvent(QMouseEvent* event)
{
    // The position is recorded for every button, but only the left button starts a drag.
    m_dragPosition = event->pos();
    m_dragging = event->button() == Qt::LeftButton;
}

void Entravo::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging) {
        // The same window point lies under the mouse again after the move,
        // so the press position stays the reference.
        setGeometry(geometry().translated(event->pos() - m_dragPosition));
        update();
    } else {
        // When no drag is active, hovering only resets the cursor.
        setCursor(Qt::ArrowCursor);
    }
}

void Entravo::mouseReleaseEvent(QMouseEvent* event)
{
    (void)event;
    m_dragging = false;
}

QString Entravo::LoadRewrittenPage(const char* fileName, const SHelpVersions* helpVersions)
{
    const QString root = GetQStringFromCAtlString(m_installDir);
    // Placeholders are filled before PreprocessHtml, so the rewriting sees the final text.
    QString html = LoadLocalPageText(root, m_localeDirName, QString::fromLatin1(fileName));
    if (helpVersions) {
        html = FillHelpPlaceholders(html, helpVersions->quillo, helpVersions->program,
                                    helpVersions->driver);
    }
    // Built on every load, so the installed tools are looked up again each time.
    const CLauncherInstalledTools tools(m_launcher);
    // The lock state is read at this moment, so the Tools page must be rebuilt after each change.
    return PreprocessHtml(html, tools, root, m_lockState);
}

void Entravo::LoadTab1()
{
    ui.textBrowserForTab1->setHtml(LoadRewrittenPage(kHomePage));
}

void Entravo::FillOutRecentFiles()
{
    // Kept so that a click can be matched against the same list that is shown.
    m_recentFiles = ReadRecentFileList();
}

void Entravo::SetupTextBrowserForRecentOpenFiles()
{
    FillOutRecentFiles();
    ui.textBrowserForRecentOpenFiles->setHtml(BuildRecentFilesHtml(m_recentFiles));
}

void Entravo::LoadTab2()
{
    ui.textBrowserForTab2->setHtml(LoadRewrittenPage(kToolsPage));
}

void Entravo::LoadTab4()
{
    // The three versions first, then the page.
    SHelpVersions versions;
    // The program's version is taken from this window's own file; the other two come from the
    // installed software and the driver.
    versions.program = GetVersionFromFile(this);
    versions.quillo = GetQStringFromCAtlString(GetQuilloInstallVersion());
    versions.driver = GetQStringFromCAtlString(GetDriverInstallVersion());
    ui.textBrowserForTab4->setHtml(LoadRewrittenPage(kHelpPage, &versions));
}

#include "startwindow/Entravo.h"

#include "portability/Preference.h"
#include "startwindow/EntravoResources.h"
#include "startwindow/OnlinePage.h"
#include "startwindow/webbrowser.h"

#include <QBrush>
#include <QDir>
#include <QIcon>
#include <QMouseEvent>
#include <QPalette>
#include <QPixmap>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>

#include <cstdio>

namespace {

const wchar_t kEndpointClass[] = L"NORVOEntravoUniqueClass";
const wchar_t kBoardToolsClass[] = L"NORVOBoardToolsUniqueClass";
const wchar_t kQuilloSoftwareKey[] = L"Software\\NORVO Technologies\\Quillo Software";
const wchar_t kInstallInformationKey[] = L"Software\\NORVO Technologies\\Quillo Software\\Install Information";

const char kPageStyleSheet[] =
    "body { color:#000000; font-size:14px;}"
    "a:link { color:#206C9B; font-size:14px; }"
    "a:visited { color:#206C9B; }"
    "a:active { color:#206C9B; }"
    "a:hover { color:#F00038; }";

constexpr int kWindowWidth = 640;
constexpr int kWindowHeight = 480;
constexpr int kCornerRadius = 10;

void PostLockStateQuery()
{
    CIPCClient::PostMessage(FindWindowClassID(kBoardToolsClass), RegisterIPCMessage(nullptr), nullptr, 0);
}

// The user's page language as a locale code (en_US, de, ...); the language
// tools answer it once the localisation library is linked. Empty selects the
// pages' fallback folders.
QString UserPageLocaleName()
{
    return QString();
}

}  // namespace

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
    if (!IsRegistered())
        std::fprintf(stderr, "Entravo: could not register the messaging server of endpoint %u; "
                             "the board tools cannot reach this window\n",
                     FindWindowClassID(kEndpointClass));

    connect(this, &Entravo::updateBoardLock, this, &Entravo::OnUpdateBoardLock);

    m_localeDirName = UserPageLocaleName();

    m_lockState.store(1);
    PostLockStateQuery();

    m_installDir = GetPreferenceString(0, kInstallInformationKey, L"QuilloExePath", L"", nullptr,
                                       NORVO_REGISTRY_DOMAIN);
    QDir::setCurrent(GetQStringFromCAtlString(m_installDir));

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

    m_webBrowser = new CWebBrowser(ui.tab3);
    m_webBrowser->setObjectName(QStringLiteral("webBrowserForTab3"));
    m_webBrowser->setGeometry(ui.textBrowserForTab3->geometry());
    m_webBrowser->fetch(OnlinePageAddress());

    for (QTextBrowser* browser : {ui.textBrowserForTab1, ui.textBrowserForRecentOpenFiles,
                                  ui.textBrowserForTab2, ui.textBrowserForTab4})
        browser->setOpenLinks(false);

    for (QTextBrowser* browser : {ui.textBrowserForTab1, ui.textBrowserForTab2, static_cast<QTextBrowser*>(m_webBrowser),
                                  ui.textBrowserForTab3, ui.textBrowserForTab4}) {
        if (browser)
            browser->document()->setDefaultStyleSheet(QString::fromLatin1(kPageStyleSheet));
    }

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
    background.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QPalette backgroundPalette;
    backgroundPalette.setBrush(QPalette::Window, QBrush(QPixmap(background)));
    setPalette(backgroundPalette);
    setAutoFillBackground(true);

    setMask(roundedRect(QRect(0, 0, kWindowWidth, kWindowHeight), kCornerRadius));
    setAttribute(Qt::WA_MouseTracking);
    m_dragging = false;

    // The box is ticked by the form, so a stored 0 unticks it here and the
    // toggled slot writes the 0 back.
    const int startOnStart = GetPreferenceInt(1, kQuilloSoftwareKey, L"StartEntravoOnStart", 1, nullptr,
                                              ENTRAVO_PREFERENCE_DOMAIN);
    ui.quilloopencheckBox->setChecked(startOnStart != 0);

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
    QRegion region(QRect(QPoint(left + radius, top), QPoint(right - radius, bottom)));
    region += QRegion(QRect(QPoint(left, top + radius), QPoint(right, bottom - radius)));
    region += QRegion(left, top, side, side, QRegion::Ellipse);
    region += QRegion(right - side + 1, top, side, side, QRegion::Ellipse);
    region += QRegion(left, bottom - side + 1, side, side, QRegion::Ellipse);
    region += QRegion(right - side + 1, bottom - side + 1, side, side, QRegion::Ellipse);
    return region;
}

void Entravo::anchorClicked1(const QUrl& url)
{
    (void)url;  // link dispatch plugs in here
}

void Entravo::anchorClicked2(const QUrl& url)
{
    (void)url;  // link dispatch plugs in here
}

void Entravo::anchorClicked4(const QUrl& url)
{
    (void)url;  // link dispatch plugs in here
}

void Entravo::RecentOpenFilesanchorClicked(const QUrl& url)
{
    (void)url;  // the recent documents' dispatch plugs in here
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
    setWindowState((windowState() & ~Qt::WindowActive) | Qt::WindowMinimized);
}

void Entravo::OnUpdateBoardLock()
{
    if (isVisible())
        LoadTab2();
}

void Entravo::OnIPCMessageReceived(UINT uintMsg)
{
    OnIPCMessageReceived(uintMsg, nullptr, 0);
}

void Entravo::OnIPCMessageReceived(UINT uintMsg, int* pIntAry, int iLength)
{
    if (uintMsg != RegisterIPCMessage(L"NV_LOCK_STATE"))
        return;
    if (!pIntAry || iLength < 2)
        return;
    const int a = pIntAry[0];
    const int b = pIntAry[1];
    m_lockState.store(b != 0 ? 2 : (a != 0 ? 3 : 1));
    emit updateBoardLock();
}

void Entravo::on_quilloopencheckBox_toggled(bool checked)
{
    (void)checked;  // the box's own state is what counts
    WritePreferenceInt(1, kQuilloSoftwareKey, L"StartEntravoOnStart", ui.quilloopencheckBox->isChecked() ? 1 : 0,
                       ENTRAVO_PREFERENCE_DOMAIN);
}

void Entravo::mousePressEvent(QMouseEvent* event)
{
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
        setCursor(Qt::ArrowCursor);
    }
}

void Entravo::mouseReleaseEvent(QMouseEvent* event)
{
    (void)event;
    m_dragging = false;
}

void Entravo::LoadTab1()
{
    // The Quick Start page: home.htm of m_localeDirName, read and rewritten
    // by the page modules, goes to textBrowserForTab1.
}

void Entravo::SetupTextBrowserForRecentOpenFiles()
{
    // The recent documents' table goes to textBrowserForRecentOpenFiles.
}

void Entravo::LoadTab2()
{
    // The Tools page (tools.htm, rewritten with m_lockState) goes to textBrowserForTab2.
}

void Entravo::LoadTab4()
{
    // The Help/Support page (help.htm with its versions) goes to textBrowserForTab4.
}

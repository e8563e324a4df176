/*
 * Starts the start-window program. It raises the open-file limit, registers resources, and returns
 * at once when another running instance answers. Otherwise it applies the icon and style sheet,
 * then loads translations from the install folder read from the preference store. It then builds
 * the window, records the launch switch and runs the event loop. The style sheet, project name and
 * translator are set before the window is constructed, and the window lives in an inner block so
 * it is destroyed while the application object still exists.
 */
#include "startwindow/EntravoMain.h"

#include "localisation/NRLocale.h"
#include "portability/Preference.h"
#include "startwindow/Entravo.h"
#include "startwindow/EntravoResources.h"
#include "startwindow/QtSingleApplication.h"

#include <QIcon>
#include <QStyle>
#include <QStyleFactory>

#include <sys/resource.h>

namespace {

const wchar_t kInstallInformationKey[] = L"Software\\NORVO Technologies\\Quillo Software\\Install Information";
const wchar_t kEntravoKey[] = L"SOFTWARE\\NORVO Technologies\\Quillo Software\\Entravo";

// Each text ends with a closing brace, so the texts can be joined with no separator and still form
// one sheet.
const char* const kStyleSheetTexts[] = {
    "QTabWidget::pane { /* The tab widget frame */border-top: 1px solid #7b96af;border-bottom: 1px solid "
    "#7b96af;border-left: 1px solid #7b96af;border-right: 1px solid #7b96af;background-color: "
    "#ffffff;border-top-right-radius: 4px;border-bottom-left-radius: 4px;border-bottom-right-radius: 4px;}",
    "/* Style the tab using the tab sub-control. Note that it reads QTabBar _not_ QTabWidget */QTabBar::tab "
    "{background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #E1E1E1, stop: 0.4 #DDDDDD, stop: 0.5 "
    "#D8D8D8, stop: 1.0 #D3D3D3);border: 1px solid #9B9B9B;border-bottom-color: #7b96af; /* same as the pane "
    "color */border-top-color: #7b96af; /* same as the pane color */border-top-left-radius: "
    "4px;border-top-right-radius: 4px;min-width: 8ex;padding-top: 3px;padding-bottom: 3px;padding-left: "
    "12px;padding-right: 12px;margin-right:2px;margin-bottom:1px;color: #3c3c3c;}",
    "QTabBar::tab:!selected {background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #ffffff, stop: "
    "0.6 #afb4b9, stop: 0.6 #afb4b9, stop: 1.0 #d2d7dc);margin-top: 0px; /* make non-selected tabs look "
    "smaller */}",
    "QTabBar::tab:hover {background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #ffffff, stop: 0.6 "
    "#C9CED4, stop: 0.6 #C9CED4, stop: 1.0 #B8BDC2);}",
    "QTabBar::tab:selected {border-color: #7b96af;background-color: #ffffff;border-top: 1px solid "
    "#7b96af;border-bottom-color: #ffffff; /* same as pane color */}",
    "QTextBrowser{border-width:0pt;background-color:white;font-size:11pt;}",
    "QLabel#title_2{font-size:15pt;color:#64788c;}QLabel#title_3{font-size:15pt;color:white;}",
};

}  // namespace

QString EntravoStyleSheet()
{
    QString sheet;
    for (const char* text : kStyleSheetTexts)
        sheet += QString::fromLatin1(text);
    return sheet;
}

void SetApplicationStyle()
{
    if (qEnvironmentVariableIsEmpty("GNOME_DESKTOP_SESSION_ID"))
        return;
    // The application owns the style it is given.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Plastique")))
        QApplication::setStyle(style);
}

QString TranslationFolder(const CAtlString& installDir)
{
    return QString(installDir) + QStringLiteral("/Languages");
}

bool LoadEntravoTranslator(const CAtlString& installDir, QCoreApplication* application)
{
    return NRLocale::LoadExplicitTranslator(QStringLiteral("Entravo"), TranslationFolder(installDir),
                                            application, true);
}

void RecordLaunchedFromQuillo(int argc, char** argv)
{
    // Writing 0 first clears a 1 left by an earlier launch, so the value reflects only this run's
    // arguments.
    WritePreferenceInt(1, kEntravoKey, L"LaunchedFromQuillo", 0, NORVO_REGISTRY_DOMAIN);
    // Both sides are upper-cased, so the search ignores case, and Find gives -1 when the marker is
    // absent; for arguments "app" and "-Ql" the second turns the value to 1.
    CAtlString marker(L"-ql");
    marker.MakeUpper();
    for (int i = 0; i < argc; ++i) {
        CAtlString argument(argv[i]);
        argument.MakeUpper();
        if (argument.Find(marker) != -1)
            WritePreferenceInt(1, kEntravoKey, L"LaunchedFromQuillo", 1, NORVO_REGISTRY_DOMAIN);
    }
}

void RaiseDescriptorLimit()
{
    rlimit limit{};
    // Nothing is changed when the limits cannot be read or the soft limit already reaches the hard
    // one; for example, soft 1024 and hard 4096 become 4096 and 4096.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

int EntravoMain(int& argc, char** argv)
{
    RaiseDescriptorLimit();
    InitEntravoResources();
    QtSingleApplication app(QStringLiteral("Entravo"), argc, argv);
    // A true reply means another instance took the message, so this process exits with 0 before
    // building anything.
    if (app.sendMessage(QStringLiteral("Do I exist?"), 5000))
        return 0;

    app.setWindowIcon(QIcon(QStringLiteral(":Resources/mainicon.png")));
    app.initialize(true);
    app.setStyleSheet(EntravoStyleSheet());

    // Before anything asks the language cache for the user's language.
    NRLocale::SetProjectName(QStringLiteral("Quillo"));

    const CAtlString installDir = GetPreferenceString(0, kInstallInformationKey, L"QuilloExePath", L"",
                                                      nullptr, NORVO_REGISTRY_DOMAIN);
    // Before the window is built, so that its texts are translated.
    LoadEntravoTranslator(installDir, &app);

    int exitCode = 0;
    {
        Entravo window(nullptr, Qt::WindowFlags());
        SetApplicationStyle();
        // Either the last window closing or the window's own quit signal ends exec().
        QObject::connect(&app, &QApplication::lastWindowClosed, &app, &QApplication::quit);
        QObject::connect(&window, &Entravo::quitApp, &app, &QApplication::quit);
        RecordLaunchedFromQuillo(argc, argv);
        app.setActivationWindow(&window);
        window.setVisible(true);
        exitCode = app.exec();
    }
    return exitCode;
}

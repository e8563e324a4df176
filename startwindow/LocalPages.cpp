/*
 * Locates a tab's page file by trying a locale folder, then en_GB, then evRes, reads it whole, and
 * substitutes the Help page's version placeholders. Candidate normalises each path before testing
 * it, so GetLanguageFilePath leaves the last tried path in its output even on failure, and
 * LoadLocalPageText passes that path to GetHtml. Version strings come from the build info or the
 * settings store.
 */
#include "startwindow/LocalPages.h"

#include "startwindow/HtmlEscape.h"

#include "buildinfo/BuildInfo.h"

#include "portability/Preference.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace {

// Stands where the trace calls go; this platform writes no trace.
void Trace(const QString&) {}

// path is written before the existence test, so the caller sees the tried path even when the test
// fails.
bool Candidate(const QString& text, QString& path)
{
    path = NormaliseLanguageFilePath(text);
    return QFileInfo::exists(path);
}

// The translated "Not installed" is the default GetPreferenceString returns when the value is
// missing.
CAtlString InstalledVersion(const wchar_t* key, const wchar_t* valueName)
{
    const CAtlString notInstalled(QCoreApplication::translate("Entravo", "Not installed"));
    return GetPreferenceString(0, key, valueName, notInstalled, nullptr, NORVO_REGISTRY_DOMAIN);
}

}  // namespace

QString NormaliseLanguageFilePath(QString path)
{
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // QString::replace does not rescan what it has written: "///" gives "//".
    path.replace(QLatin1String("//"), QLatin1String("/"));
    return path;
}

bool GetLanguageFilePath(const QString& root, const QString& localeDirName,
                         const QString& fileName, QString& path)
{
    // Example: root "C:\App", locale "fr_FR", fileName "home.htm" gives
    // "C:\App/Languages/fr_FR/home.htm", normalised to "C:/App/Languages/fr_FR/home.htm".
    if (Candidate(root + QLatin1String("/Languages/") + localeDirName + QLatin1Char('/') + fileName,
                  path))
        return true;
    Trace(QLatin1String("\r\nEntravo::GetLanguageFilePath() load english version\r\n") + path
          + QLatin1String("\r\n\r\n"));
    if (Candidate(root + QLatin1String("/Languages/en_GB/") + fileName, path))
        return true;
    Trace(QLatin1String("\r\nEntravo::GetLanguageFilePath() load default file\r\n"));
    // If this last candidate is missing too, path keeps it and the result is false.
    return Candidate(root + QLatin1String("/evRes/") + fileName, path);
}

QString GetHtml(const QString& path)
{
    QFile file(path);
    // Text mode turns "\r\n" into "\n" while reading.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QLatin1String("Can not find ") + path;
    QTextStream stream(&file);
    return stream.readAll();
}

QString GetHtml(char const* path)
{
    return GetHtml(QString::fromLatin1(path));
}

QString LoadLocalPageText(const QString& root, const QString& localeDirName,
                          const QString& fileName)
{
    QString path;
    GetLanguageFilePath(root, localeDirName, fileName, path);
    return GetHtml(path);
}

QString GetVersionFromFile(QWidget*)
{
    return QStringLiteral("%1%2").arg(QString::fromLatin1(buildVersionNumber()),
                                      QString::fromLatin1(buildDate()));
}

QString FillHelpPlaceholders(QString html, const QString& quilloVersion,
                             const QString& programVersion, const QString& driverVersion)
{
    // Each value is escaped before insertion, so "<" or "&" in a version stays text. The order
    // matters when a value holds a later placeholder: a Quillo version "SVERSION" would itself be
    // replaced by the program version.
    html.replace(QLatin1String("IVERSION"), HtmlEscape(quilloVersion));
    html.replace(QLatin1String("SVERSION"), HtmlEscape(programVersion));
    html.replace(QLatin1String("DVERSION"), HtmlEscape(driverVersion));
    return html;
}

CAtlString GetQuilloInstallVersion()
{
    return InstalledVersion(L"Software\\NORVO Technologies\\Quillo Software\\Install Information",
                            L"Quillo Version");
}

CAtlString GetDriverInstallVersion()
{
    return InstalledVersion(
        L"Software\\NORVO Technologies\\NORVO Board Drivers\\Install Information",
        L"Drivers Version");
}

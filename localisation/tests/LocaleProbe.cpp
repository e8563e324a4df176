// Prints what the language cache makes of this process's environment:
//   localisation_probe <settings folder>
// The settings of both scopes are read from below that folder.

#include "localisation/NORVOLanguageSettingsCache.h"
#include "localisation/NRLocale.h"
#include "portability/Preference.h"

#include <QCoreApplication>
#include <QSettings>
#include <QString>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: localisation_probe <settings folder>\n");
        return 2;
    }
    const QString settings = QString::fromLocal8Bit(argv[1]);
    SetPreferenceFolder(QSettings::SystemScope, settings + "/machine");
    SetPreferenceFolder(QSettings::UserScope, settings + "/user");
    QCoreApplication application(argc, argv);
    NRLocale::SetProjectName(QStringLiteral("Quillo"));
    QString system;
    GetSystemLocale(system);
    const QString language =
        CNORVOLanguageSettingsCache::GetInstance(CAtlString())->GetCurrentUserLanguageLocaleCode();
    std::printf("system=%s\nlanguage=%s\n", system.toUtf8().constData(),
                language.toUtf8().constData());
    return 0;
}

#ifndef NORVO_LOCALISATION_NRLOCALE_H
#define NORVO_LOCALISATION_NRLOCALE_H

// Chooses the language and the translation project and installs the
// process's one translator, which answers tr() from the ".strings" files,
// and sets the layout direction from the catalogue's RightToLeft. The
// application argument is only passed through: the translator and the
// direction are process-wide. GUI thread only.

#include "localisation/QStringsTranslator.h"

#include <QString>

class QCoreApplication;
class QWidget;

enum eNorvoAppGroup
{
    eNorvoBoardSoftware = 0,
    eNorvoQuilloTools = 1,
};

class NRLocale
{
public:
    NRLocale() = delete;

    static void SetProjectName(const QString& project);
    static QString GetProjectName();
    // A non-empty folder name here is the language from then on.
    static void OverrideLocale(const QString& languageFolderName);
    static void AdjustTitlebarLayoutDirection(QWidget* widget);  // does nothing

    // The override, else the language cache's answer (normally an id such as
    // 0409) when askCache is true, else GetSystemLocale.
    static QString GetCurrentLocaleDirName(bool askCache);

    // Loads and installs the translator for project from folder and sets the
    // layout direction. With an empty project only a language starting with
    // "en" succeeds (left to right).
    static bool LoadExplicitTranslator(const QString& project, const QString& folder,
                                       QCoreApplication* application, bool askCache);
    static bool LoadDefaultTranslator(const QString& project, QCoreApplication* application,
                                      bool askCache);
    static bool LoadTranslator(const QString& project, QCoreApplication* application);
    static bool LoadTranslator(eNorvoAppGroup group, QCoreApplication* application);

    // The value from the settings file "HKEY_LOCAL_MACHINE\<key>", else from
    // "HKEY_CURRENT_USER\<key>"; false when both are empty.
    static bool GetPathForApp(QString& path, const QString& key, const QString& valueName);
    static void GetLocaleNameForApp(QString& locale, const QString& key, const QString& valueName);

    static QStringsTranslator& Translator() { return m_translator; }

private:
    static QString _ProjectName;
    static QStringsTranslator& m_translator;
};

#endif

#pragma once

// The registry-style settings store over Qt's native settings files.
//
// A key path uses "\" separators ("Software\NORVO Technologies\Quillo
// Software"); with "/" and the value name it becomes the QSettings key.
// Scope 0 is machine-wide, any other scope per-user; when the machine-wide
// file is not writable, scope 0 uses the per-user file, which still reads
// the machine-wide values beneath its own. A missing value reports error 2.
//
// The store uses its own organisation and application names, both empty
// unless a CSettingsNamesScope switches them: the organisation is then
// "NORVO Technologies" and the values live in the organisation-wide files.
// The names of QCoreApplication are not consulted.
//
// Any thread may call every function. Writes make a settings object of their
// own and sync it to the file before they return. Reads look the value up in
// the files that object would read, in its order, as they are on disk at the
// moment of the read (SettingsFileValues.h): a file unchanged since its last
// read costs one stat(), and what another program wrote is seen at once.

#include "portability/CAtlArray.h"
#include "portability/CAtlString.h"

#include <QSettings>
#include <QString>

#include <cstdint>

// The two domain texts callers pass as the last argument. This platform
// ignores the argument.
inline constexpr wchar_t NORVO_REGISTRY_DOMAIN[] = L"com.norvoware.Registry";
inline constexpr wchar_t ENTRAVO_PREFERENCE_DOMAIN[] = L"com.norvoware.Entravo";

// "NORVO Technologies": the organisation used when the store's is empty or
// "norvoware".
extern const QString DefaultOrganizationName;

QSettings::Scope convertPrefScopeToQSettingsScope(int scope);

// "\" becomes "/", and leading and trailing separators are dropped.
QString ConvertSeparators(const CAtlString& keyPath);

// A new settings object for scope, owned by the caller (see the file comment
// for the names and the machine-wide fallback).
QSettings* CreateQSettingsObject(int scope);

// Puts the files of scope (QSettings::UserScope or SystemScope) into folder,
// for the store and QSettings alike (QSettings::setPath of the native
// format). Without it they are where QSettings keeps them: the per-user ones
// under XDG_CONFIG_HOME (else ~/.config), the machine-wide ones under the
// folders of XDG_CONFIG_DIRS (else /etc/xdg). Tests and benchmarks use it to
// leave the real settings alone; the store does not see a folder given to
// QSettings::setPath directly.
void SetPreferenceFolder(QSettings::Scope scope, const QString& folder);

// The getters tolerate a null err. A missing value gives the default and
// *err = 2; a stored value that does not read as an integer gives 0.
CAtlString GetPreferenceString(int scope, const CAtlString& keyPath, const CAtlString& valueName,
                               const CAtlString& defaultValue, unsigned long* err,
                               const CAtlString& domain);
int GetPreferenceInt(int scope, const CAtlString& keyPath, const CAtlString& valueName,
                     int defaultValue, unsigned long* err, const CAtlString& domain);

// 0 when the value holds at least one byte: size = its length and *data = a
// new array the caller frees with delete[]. 2 otherwise, size and *data
// untouched.
uint32_t GetPreferenceBinaryData(int scope, const CAtlString& keyPath,
                                 const CAtlString& valueName, unsigned long& size,
                                 unsigned char** data, const CAtlString& domain);

// Writers and deleters return 0, or 2 when no settings object can be made.
uint32_t WritePreferenceString(int scope, const CAtlString& keyPath, const CAtlString& valueName,
                               const CAtlString& value, const CAtlString& domain);
uint32_t WritePreferenceInt(int scope, const CAtlString& keyPath, const CAtlString& valueName,
                            int value, const CAtlString& domain);
uint32_t WritePreferenceBinaryData(int scope, const CAtlString& keyPath,
                                   const CAtlString& valueName, unsigned long size,
                                   const unsigned char* data, const CAtlString& domain);
uint32_t DeletePreference(int scope, const CAtlString& keyPath, const CAtlString& valueName,
                          const CAtlString& domain);
// Removes the key and everything below it; an empty key path empties the file.
uint32_t RecursivePreferenceDelete(int scope, const CAtlString& keyPath,
                                   const CAtlString& domain);

// Appends the key's subkey names, then its value names, in Qt's order.
void ListPreferences(int scope, const CAtlString& keyPath, CAtlArray<CAtlString>& names,
                     const CAtlString& domain);

// Whether the settings file (settings->fileName(), or the machine-wide file of
// organisation and application when settings is null) can be written: the
// file itself is readable and writable, or a probe file can be created beside
// it. The probe is created exclusively, never through a link, and removed.
bool CanWriteToDefaultSettingsPath(QSettings* settings, QString organisation,
                                   QString application);

// Switches the store's organisation and application names for one access,
// holding the process-wide names lock until it goes out of scope.
class CSettingsNamesScope
{
public:
    CSettingsNamesScope(const QString& organisation, const QString& application);
    ~CSettingsNamesScope();

    CSettingsNamesScope(const CSettingsNamesScope&) = delete;
    CSettingsNamesScope& operator=(const CSettingsNamesScope&) = delete;

private:
    QString m_savedOrganisation;
    QString m_savedApplication;
};

#pragma once

// The native-format settings files that QSettings reads for a scope, an
// organisation and an application, named without making a QSettings object.
//
// The per-user folder is the one QSettings uses (asked of it once), the
// machine-wide folders those of XDG_CONFIG_DIRS (else /etc/xdg), read from
// the environment at each call as QSettings does, unless SetFolder has put a
// scope's files elsewhere. Any thread may call it; one lock guards its state.

#include <QSettings>
#include <QString>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CSettingsLocations
{
public:
    // File names as the file system takes them (QFile::encodeName).
    using Files = std::vector<std::string>;

    static CSettingsLocations& Instance();

    // From now on the scope's files are in folder, for QSettings too
    // (QSettings::setPath of the native format). A folder given to
    // QSettings::setPath directly is not seen here.
    void SetFolder(QSettings::Scope scope, const QString& folder);

    // The files of QSettings(NativeFormat, scope, organisation, application),
    // in the order it looks values up: for UserScope the per-user files, then
    // the machine-wide ones; in each folder the application's file before the
    // organisation's. organisation is not empty; an empty application names
    // the organisation-wide files alone. The list never changes once made.
    std::shared_ptr<const Files> FilesOf(QSettings::Scope scope, const QString& organisation,
                                         const QString& application);

    CSettingsLocations(const CSettingsLocations&) = delete;
    CSettingsLocations& operator=(const CSettingsLocations&) = delete;

private:
    CSettingsLocations() = default;

    struct SKnownFiles
    {
        QSettings::Scope scope;
        QString organisation;
        QString application;
        std::shared_ptr<const Files> files;
    };

    void FollowEnvironment();
    const QString& UserFolder();

    std::mutex m_mutex;
    QString m_userFolder;       // with a trailing "/"; null until first asked
    QString m_machineOverride;  // null unless SetFolder gave one
    bool m_dirsVariableSet = false;
    std::string m_dirsVariable; // XDG_CONFIG_DIRS as m_machineFolders were made of it
    bool m_machineFoldersKnown = false;
    QStringList m_machineFolders; // each with a trailing "/"
    std::vector<SKnownFiles> m_known;
};

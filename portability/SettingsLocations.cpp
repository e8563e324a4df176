#include "portability/SettingsLocations.h"

#include <QFile>
#include <QStandardPaths>

#include <cstdlib>
#include <cstring>

namespace {

const QLatin1String kExtension(".conf");

// Tests make a folder of their own for each case; the lists of earlier ones
// are not asked for again.
const size_t kKnownLimit = 32;

} // namespace

CSettingsLocations& CSettingsLocations::Instance()
{
    static CSettingsLocations locations;
    return locations;
}

void CSettingsLocations::SetFolder(QSettings::Scope scope, const QString& folder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QSettings::setPath(QSettings::NativeFormat, scope, folder);
    if (scope == QSettings::UserScope)
        m_userFolder = folder + QLatin1Char('/');
    else
        m_machineOverride = folder + QLatin1Char('/');
    m_machineFoldersKnown = false;
    m_known.clear();
}

// Called with m_mutex held. The machine-wide folders follow XDG_CONFIG_DIRS
// as QSettings does: it reads the variable for every object it makes.
void CSettingsLocations::FollowEnvironment()
{
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    const bool dirsSet = dirs != nullptr;
    if (m_machineFoldersKnown && dirsSet == m_dirsVariableSet
        && (!dirsSet || m_dirsVariable == dirs))
        return;
    m_dirsVariableSet = dirsSet;
    m_dirsVariable = dirsSet ? dirs : "";
    m_machineFolders.clear();
    if (!m_machineOverride.isNull()) {
        m_machineFolders << m_machineOverride;
    } else {
        // QSettings takes every configuration folder but the per-user one,
        // which QStandardPaths names first.
        QStringList folders = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
        if (!folders.isEmpty())
            folders.removeFirst();
        for (const QString& folder : folders)
            m_machineFolders << folder + QLatin1Char('/');
    }
    m_machineFoldersKnown = true;
    m_known.clear();
}

// Called with m_mutex held. QSettings settles its per-user folder once, on
// first use; asking it keeps both on the same folder.
const QString& CSettingsLocations::UserFolder()
{
    if (m_userFolder.isNull()) {
        const QString organisation = QStringLiteral("NORVO Technologies");
        const QString file
            = QSettings(QSettings::NativeFormat, QSettings::UserScope, organisation).fileName();
        m_userFolder = file.left(file.size() - organisation.size() - kExtension.size());
    }
    return m_userFolder;
}

std::shared_ptr<const CSettingsLocations::Files> CSettingsLocations::FilesOf(
    QSettings::Scope scope, const QString& organisation, const QString& application)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    FollowEnvironment();
    for (const SKnownFiles& known : m_known) {
        if (known.scope == scope && known.organisation == organisation
            && known.application == application)
            return known.files;
    }

    const QString applicationFile = organisation + QLatin1Char('/') + application + kExtension;
    const QString organisationFile = organisation + kExtension;
    auto files = std::make_shared<Files>();
    auto add = [&files](const QString& name) {
        files->push_back(QFile::encodeName(name).toStdString());
    };
    if (scope == QSettings::UserScope) {
        if (!application.isEmpty())
            add(UserFolder() + applicationFile);
        add(UserFolder() + organisationFile);
    }
    if (!application.isEmpty()) {
        for (const QString& folder : m_machineFolders)
            add(folder + applicationFile);
    }
    for (const QString& folder : m_machineFolders)
        add(folder + organisationFile);

    if (m_known.size() >= kKnownLimit)
        m_known.clear();
    m_known.push_back({scope, organisation, application, files});
    return files;
}

#include "portability/Preference.h"

#include "portability/CAtlStringA.h"
#include "portability/SettingsFileValues.h"
#include "portability/SettingsLocations.h"

#include <QByteArray>
#include <QStringList>
#include <QVariant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>

const QString DefaultOrganizationName = QStringLiteral("NORVO Technologies");

namespace {

// The names CreateQSettingsObject uses. CSettingsNamesScope holds the mutex
// for the whole of a switched access, so other threads never see the switch.
struct StoreNames
{
    std::recursive_mutex mutex;
    QString organisation;
    QString application;
};

StoreNames& storeNames()
{
    static StoreNames names;
    return names;
}

QString toQString(const CAtlString& text)
{
    return static_cast<QString>(text);
}

QString settingsKey(const CAtlString& keyPath, const CAtlString& valueName)
{
    return ConvertSeparators(keyPath) + QLatin1Char('/') + toQString(valueName);
}

// POSIX file names from the store keep the low byte of each character.
CAtlStringA lowBytes(const QString& name)
{
    return CAtlStringA(CAtlString(name));
}

} // namespace

QSettings::Scope convertPrefScopeToQSettingsScope(int scope)
{
    return scope == 0 ? QSettings::SystemScope : QSettings::UserScope;
}

QString ConvertSeparators(const CAtlString& keyPath)
{
    QString key = toQString(keyPath);
    key.replace(QLatin1Char('\\'), QLatin1Char('/'));
    int first = 0;
    int last = key.size();
    while (first < last && key.at(first) == QLatin1Char('/'))
        ++first;
    while (last > first && key.at(last - 1) == QLatin1Char('/'))
        --last;
    return key.mid(first, last - first);
}

namespace {

struct SNames
{
    QString organisation;
    QString application;
};

// The names the store's files are chosen by, the defaults put in.
SNames currentNames()
{
    SNames current;
    {
        StoreNames& names = storeNames();
        std::lock_guard<std::recursive_mutex> lock(names.mutex);
        current.organisation = names.organisation;
        current.application = names.application;
    }
    if (current.organisation.isEmpty() || current.organisation == QLatin1String("norvoware"))
        current.organisation = DefaultOrganizationName;
    // A null application name selects the organisation-wide file.
    if (current.application.isEmpty())
        current.application = QString();
    return current;
}

// What QSettings::isWritable() answers for a file, without its side effects
// (it makes the missing folders and a temporary file to find out): an
// existing file must open for reading and writing, a missing one must be
// creatable in the nearest folder that exists.
bool canWrite(const std::string& file)
{
    struct stat status;
    if (::faccessat(AT_FDCWD, file.c_str(), R_OK | W_OK, AT_EACCESS) == 0)
        return ::stat(file.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
    if (errno != ENOENT)
        return false;
    std::string folder = file;
    for (;;) {
        const size_t slash = folder.find_last_of('/');
        if (slash == std::string::npos)
            folder = ".";
        else
            folder.erase(slash == 0 ? 1 : slash);
        if (::stat(folder.c_str(), &status) == 0)
            return S_ISDIR(status.st_mode)
                && ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
        if (errno != ENOENT || folder == "." || folder == "/")
            return false;
    }
}

// The value of key where a settings object of CreateQSettingsObject(scope)
// would find it, as the files hold it now.
bool findValue(int scope, const QString& key, QVariant* value)
{
    const SNames names = currentNames();
    CSettingsLocations& locations = CSettingsLocations::Instance();
    std::shared_ptr<const CSettingsLocations::Files> files;
    if (scope == 0) {
        files = locations.FilesOf(QSettings::SystemScope, names.organisation, names.application);
        if (files->empty() || !canWrite(files->front()))
            files = nullptr;
    }
    if (!files)
        files = locations.FilesOf(QSettings::UserScope, names.organisation, names.application);
    return CSettingsFileValues::Instance().Find(*files, key, value);
}

} // namespace

void SetPreferenceFolder(QSettings::Scope scope, const QString& folder)
{
    CSettingsLocations::Instance().SetFolder(scope, folder);
}

QSettings* CreateQSettingsObject(int scope)
{
    const SNames names = currentNames();
    auto* settings = new QSettings(QSettings::NativeFormat,
                                   convertPrefScopeToQSettingsScope(scope), names.organisation,
                                   names.application);
    if (scope == 0 && !settings->isWritable()) {
        delete settings;
        // Per-user, with the machine-wide values still readable beneath it.
        settings = new QSettings(names.organisation, names.application);
    }
    return settings;
}

namespace {

// *err (if given) becomes 0, or 2 when the key is not stored.
bool findValue(int scope, const QString& key, QVariant* value, unsigned long* err)
{
    const bool found = findValue(scope, key, value);
    if (err)
        *err = found ? 0 : 2;
    return found;
}

} // namespace

CAtlString GetPreferenceString(int scope, const CAtlString& keyPath, const CAtlString& valueName,
                               const CAtlString& defaultValue, unsigned long* err,
                               const CAtlString&)
{
    QVariant value;
    if (!findValue(scope, settingsKey(keyPath, valueName), &value, err))
        value = toQString(defaultValue);
    return CAtlString(value.toString());
}

int GetPreferenceInt(int scope, const CAtlString& keyPath, const CAtlString& valueName,
                     int defaultValue, unsigned long* err, const CAtlString&)
{
    QVariant value;
    if (!findValue(scope, settingsKey(keyPath, valueName), &value, err))
        return defaultValue;
    return value.toInt();
}

uint32_t GetPreferenceBinaryData(int scope, const CAtlString& keyPath,
                                 const CAtlString& valueName, unsigned long& size,
                                 unsigned char** data, const CAtlString&)
{
    QVariant value;
    if (!findValue(scope, settingsKey(keyPath, valueName), &value))
        return 2;
    const QByteArray bytes = value.toByteArray();
    if (bytes.isEmpty())
        return 2;
    size = static_cast<unsigned long>(bytes.size());
    *data = new unsigned char[bytes.size()];
    std::copy(bytes.cbegin(), bytes.cend(), reinterpret_cast<char*>(*data));
    return 0;
}

namespace {

// Writes reach the file before the call returns: a program that quits, or a
// thread without an event loop, must not lose them.
uint32_t writeValue(int scope, const QString& key, const QVariant& value)
{
    std::unique_ptr<QSettings> settings(CreateQSettingsObject(scope));
    if (!settings)
        return 2;
    settings->setValue(key, value);
    settings->sync();
    CSettingsFileValues::Instance().Forget();
    return 0;
}

uint32_t removeKey(int scope, const QString& key)
{
    std::unique_ptr<QSettings> settings(CreateQSettingsObject(scope));
    if (!settings)
        return 2;
    settings->remove(key);
    settings->sync();
    CSettingsFileValues::Instance().Forget();
    return 0;
}

} // namespace

uint32_t WritePreferenceString(int scope, const CAtlString& keyPath, const CAtlString& valueName,
                               const CAtlString& value, const CAtlString&)
{
    return writeValue(scope, settingsKey(keyPath, valueName), toQString(value));
}

uint32_t WritePreferenceInt(int scope, const CAtlString& keyPath, const CAtlString& valueName,
                            int value, const CAtlString&)
{
    return writeValue(scope, settingsKey(keyPath, valueName), value);
}

uint32_t WritePreferenceBinaryData(int scope, const CAtlString& keyPath,
                                   const CAtlString& valueName, unsigned long size,
                                   const unsigned char* data, const CAtlString&)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    return writeValue(scope, settingsKey(keyPath, valueName), bytes);
}

uint32_t DeletePreference(int scope, const CAtlString& keyPath, const CAtlString& valueName,
                          const CAtlString&)
{
    return removeKey(scope, settingsKey(keyPath, valueName));
}

uint32_t RecursivePreferenceDelete(int scope, const CAtlString& keyPath, const CAtlString&)
{
    // remove("") clears every value of the file.
    return removeKey(scope, ConvertSeparators(keyPath));
}

void ListPreferences(int scope, const CAtlString& keyPath, CAtlArray<CAtlString>& names,
                     const CAtlString&)
{
    std::unique_ptr<QSettings> settings(CreateQSettingsObject(scope));
    if (!settings)
        return;
    settings->beginGroup(ConvertSeparators(keyPath));
    for (const QString& group : settings->childGroups())
        names.Add(CAtlString(group));
    for (const QString& value : settings->childKeys())
        names.Add(CAtlString(value));
}

bool CanWriteToDefaultSettingsPath(QSettings* settings, QString organisation,
                                   QString application)
{
    QString fileName;
    if (settings) {
        fileName = settings->fileName();
    } else {
        fileName = QStringLiteral("/etc/xdg/") + organisation;
        if (!application.isEmpty())
            fileName += QLatin1Char('/') + application;
        fileName += QStringLiteral(".conf");
    }

    if (::access(lowBytes(fileName).GetString(), R_OK | W_OK) == 0)
        return true;

    // Probe the folder. The folder may be shared, so never follow a link or
    // reuse a file someone planted, and remove only the file made here.
    const QString probe = fileName.left(fileName.lastIndexOf(QLatin1Char('/')) + 1)
        + QStringLiteral(".norvo-write-probe-%1").arg(::getpid());
    const CAtlStringA probeName = lowBytes(probe);
    const int fd = ::open(probeName.GetString(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct stat made = {};
    struct stat named = {};
    if (::fstat(fd, &made) == 0 && ::lstat(probeName.GetString(), &named) == 0
        && made.st_dev == named.st_dev && made.st_ino == named.st_ino)
        ::unlink(probeName.GetString());
    ::close(fd);
    return true;
}

CSettingsNamesScope::CSettingsNamesScope(const QString& organisation, const QString& application)
{
    StoreNames& names = storeNames();
    names.mutex.lock();
    m_savedOrganisation = names.organisation;
    m_savedApplication = names.application;
    names.organisation = organisation;
    names.application = application;
}

CSettingsNamesScope::~CSettingsNamesScope()
{
    StoreNames& names = storeNames();
    names.organisation = m_savedOrganisation;
    names.application = m_savedApplication;
    names.mutex.unlock();
}

#include "portability/Preference.h"

#include "portability/CAtlStringA.h"

#include <QByteArray>
#include <QStringList>
#include <QVariant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

QSettings* CreateQSettingsObject(int scope)
{
    QString organisation;
    QString application;
    {
        StoreNames& names = storeNames();
        std::lock_guard<std::recursive_mutex> lock(names.mutex);
        organisation = names.organisation;
        application = names.application;
    }
    if (organisation.isEmpty() || organisation == QLatin1String("norvoware"))
        organisation = DefaultOrganizationName;
    // A null application name selects the organisation-wide file.
    if (application.isEmpty())
        application = QString();

    auto* settings = new QSettings(QSettings::NativeFormat,
                                   convertPrefScopeToQSettingsScope(scope), organisation,
                                   application);
    if (scope == 0 && !settings->isWritable()) {
        delete settings;
        // Per-user, with the machine-wide values still readable beneath it.
        settings = new QSettings(organisation, application);
    }
    return settings;
}

namespace {

// Opens the store for reading key; *err (if given) becomes 2 when the key is
// not stored, else 0 (also when the store cannot be opened).
std::unique_ptr<QSettings> settingsForRead(int scope, const QString& key, unsigned long* err)
{
    unsigned long ignored = 0;
    if (!err)
        err = &ignored;
    *err = 0;
    std::unique_ptr<QSettings> settings(CreateQSettingsObject(scope));
    if (settings && !settings->contains(key))
        *err = 2;
    return settings;
}

} // namespace

CAtlString GetPreferenceString(int scope, const CAtlString& keyPath, const CAtlString& valueName,
                               const CAtlString& defaultValue, unsigned long* err,
                               const CAtlString&)
{
    const QString key = settingsKey(keyPath, valueName);
    const std::unique_ptr<QSettings> settings = settingsForRead(scope, key, err);
    if (!settings)
        return CAtlString();
    return CAtlString(settings->value(key, toQString(defaultValue)).toString());
}

int GetPreferenceInt(int scope, const CAtlString& keyPath, const CAtlString& valueName,
                     int defaultValue, unsigned long* err, const CAtlString&)
{
    const QString key = settingsKey(keyPath, valueName);
    const std::unique_ptr<QSettings> settings = settingsForRead(scope, key, err);
    if (!settings)
        return defaultValue;
    return settings->value(key, defaultValue).toInt();
}

uint32_t GetPreferenceBinaryData(int scope, const CAtlString& keyPath,
                                 const CAtlString& valueName, unsigned long& size,
                                 unsigned char** data, const CAtlString&)
{
    const QString key = settingsKey(keyPath, valueName);
    std::unique_ptr<QSettings> settings(CreateQSettingsObject(scope));
    if (!settings || !settings->contains(key))
        return 2;
    const QByteArray bytes = settings->value(key).toByteArray();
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
    return 0;
}

uint32_t removeKey(int scope, const QString& key)
{
    std::unique_ptr<QSettings> settings(CreateQSettingsObject(scope));
    if (!settings)
        return 2;
    settings->remove(key);
    settings->sync();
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

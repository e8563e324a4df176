#include "portability/SettingsFileValues.h"

#include <QFile>
#include <QSettings>
#include <QStringList>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

namespace {

// Tests make settings files of their own for each case; the parses of
// earlier ones are not asked for again.
const size_t kFileLimit = 64;

bool ReadAll(int fd, QByteArray* bytes)
{
    bytes->clear();
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0)
            bytes->append(buffer, static_cast<int>(count));
        else if (count == 0)
            return true;
        else if (errno != EINTR)
            return false;
    }
}

bool WriteAll(int fd, const QByteArray& bytes)
{
    const char* next = bytes.constData();
    size_t left = static_cast<size_t>(bytes.size());
    while (left > 0) {
        const ssize_t count = ::write(fd, next, left);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        next += count;
        left -= static_cast<size_t>(count);
    }
    return true;
}

QHash<QString, QVariant> ValuesOf(const QSettings& parsed)
{
    QHash<QString, QVariant> values;
    for (const QString& key : parsed.allKeys()) {
        // Looked up as QSettings looks up any key, so that a key the file
        // spells unusually answers exactly what QSettings answers.
        const QString normal = NormalisedSettingsKey(key);
        // QSettings refuses a key that is empty as given, but looks one up
        // that only becomes empty once normalised.
        const QString lookup = normal.isEmpty() ? QStringLiteral("/") : normal;
        if (parsed.contains(lookup))
            values.insert(normal, parsed.value(lookup));
    }
    return values;
}

// The whole file is parsed at once. QSettings parses it a section at a time
// as keys are asked for, so a key that two sections of a hand-written file
// give ("[a]" with "b\c", and "[a/b]" with "c") would have the value of
// whichever section an earlier read happened to parse; here it has the
// value QSettings gives once it has read every key.
//
// QSettings keeps what it parsed of a file by name, and parses the file
// again only when its size or millisecond time stamp differ: a copy under a
// name of its own, with a time stamp QSettings has never seen, makes it
// parse these bytes.
bool ParseCopy(const QByteArray& bytes, QHash<QString, QVariant>* values)
{
    static std::atomic<long long> lastStamp{0};
    const int fd = ::memfd_create("norvo-settings", MFD_CLOEXEC);
    if (fd < 0)
        return false;
    bool parsed = false;
    const time_t second = static_cast<time_t>(++lastStamp);
    const timespec stamps[2] = {{second, 0}, {second, 0}};
    if (WriteAll(fd, bytes) && ::futimens(fd, stamps) == 0) {
        const QString name = QStringLiteral("/proc/self/fd/%1").arg(fd);
        struct stat viaName;
        struct stat direct;
        // Without /proc the name would name nothing, and read as empty.
        if (::stat(QFile::encodeName(name).constData(), &viaName) == 0 && ::fstat(fd, &direct) == 0
            && viaName.st_dev == direct.st_dev && viaName.st_ino == direct.st_ino) {
            *values = ValuesOf(QSettings(name, QSettings::NativeFormat));
            parsed = true;
        }
    }
    ::close(fd);
    return parsed;
}

QHash<QString, QVariant> Parse(const QByteArray& bytes, const std::string& name)
{
    QHash<QString, QVariant> values;
    if (bytes.isEmpty() || ParseCopy(bytes, &values))
        return values;
    // Without a private copy, QSettings reads the file itself.
    return ValuesOf(QSettings(QFile::decodeName(name.c_str()), QSettings::NativeFormat));
}

bool Before(const timespec& a, const timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

} // namespace

QString NormalisedSettingsKey(const QString& key)
{
    // Most keys are normal already: no "/" first, last or after another.
    bool normal = true;
    QChar previous = QLatin1Char('/');
    for (const QChar c : key) {
        if (c == QLatin1Char('/') && previous == QLatin1Char('/')) {
            normal = false;
            break;
        }
        previous = c;
    }
    if (normal && previous != QLatin1Char('/'))
        return key;
    return key.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

bool CSettingsFileValues::SStamp::operator==(const SStamp& other) const
{
    return device == other.device && inode == other.inode && size == other.size
        && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec
        && changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

CSettingsFileValues& CSettingsFileValues::Instance()
{
    static CSettingsFileValues values;
    return values;
}

CSettingsFileValues::SStamp CSettingsFileValues::StampOf(const struct stat& status)
{
    SStamp stamp;
    stamp.device = status.st_dev;
    stamp.inode = status.st_ino;
    stamp.size = status.st_size;
    stamp.modified = status.st_mtim;
    stamp.changed = status.st_ctim;
    return stamp;
}

// A write after now gets a later stamp than a change kSettledSeconds before
// now, however coarse the stamps. A modification time in the future is not
// settled until it has passed.
bool CSettingsFileValues::Settled(const timespec& modified, const timespec& changed,
                                  const timespec& now)
{
    timespec latest = Before(modified, changed) ? changed : modified;
    latest.tv_sec += kSettledSeconds;
    return !Before(now, latest);
}

bool CSettingsFileValues::Find(const std::vector<std::string>& files, const QString& key,
                               QVariant* value)
{
    const QString normal = NormalisedSettingsKey(key);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::string& name : files) {
        const SFile* file = Current(name);
        if (!file)
            continue;
        const auto found = file->values.constFind(normal);
        if (found != file->values.constEnd()) {
            if (value)
                *value = found.value();
            return true;
        }
    }
    return false;
}

void CSettingsFileValues::Forget()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_files.clear();
}

// Called with m_mutex held; null for a file that holds nothing.
const CSettingsFileValues::SFile* CSettingsFileValues::Current(const std::string& name)
{
    struct stat status;
    if (::stat(name.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        m_files.erase(name);
        return nullptr;
    }
    const auto known = m_files.find(name);
    if (known != m_files.end() && known->second.settled && known->second.stamp == StampOf(status))
        return &known->second;
    return Reread(name);
}

// Called with m_mutex held.
const CSettingsFileValues::SFile* CSettingsFileValues::Reread(const std::string& name)
{
    // Taken before the bytes are read: a change after it gets a later stamp.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (m_files.size() >= kFileLimit && !m_files.count(name))
        m_files.clear();
    SFile& file = m_files[name];

    struct stat status;
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        // A file QSettings cannot open holds nothing; a change of its
        // permissions changes its stamp.
        if (::stat(name.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
            m_files.erase(name);
            return nullptr;
        }
        file = SFile();
        file.stamp = StampOf(status);
        file.settled = Settled(file.stamp.modified, file.stamp.changed, now);
        return &file;
    }
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        m_files.erase(name);
        return nullptr;
    }
    QByteArray bytes;
    const bool complete = ReadAll(fd, &bytes);
    ::close(fd);

    if (!file.read || file.bytes != bytes)
        file.values = Parse(bytes, name);
    file.bytes = bytes;
    file.read = true;
    file.stamp = StampOf(status);
    // A read that failed part way is tried again at the next read.
    file.settled = complete && Settled(file.stamp.modified, file.stamp.changed, now);
    return &file;
}

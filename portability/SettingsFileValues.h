#pragma once

// The values of settings files as each file holds them at the moment of the
// read, whoever wrote it.
//
// A file is parsed by QSettings and parsed again only when it differs on
// disk. Every read stats the file: a different device, inode, size,
// modification or status-change time (to the nanosecond) means it changed.
// Time stamps are coarse on some file systems (a tick of the kernel's clock,
// up to 2 s on others), so a second write in the same tick with the same size
// would look unchanged: a file whose last change is less than
// kSettledSeconds old is read again at every read, and parsed again when its
// bytes differ. So a read of a settled file costs one stat().
//
// Any thread may call it; one lock guards the kept values, and is held
// while a file is read and parsed.

#include <QHash>
#include <QString>
#include <QVariant>

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>

class CSettingsFileValues
{
public:
    // How old a file's last change must be before its time stamps are
    // trusted: the coarsest stamps (2 s) and a second for clocks apart.
    static constexpr int kSettledSeconds = 3;

    static CSettingsFileValues& Instance();

    // The value of key in the first of files (names as the file system takes
    // them) that holds it, as QSettings would find it; false when none does.
    // A missing, unreadable or non-regular file holds nothing.
    bool Find(const std::vector<std::string>& files, const QString& key, QVariant* value);

    // Drops every parse kept, so that each file is read again (after a write
    // through the store, which every later read must see).
    void Forget();

    // Whether a file whose last modification and status change are stamped
    // so can be trusted to change its stamps at its next change: the later
    // stamp is kSettledSeconds or more before now.
    static bool Settled(const timespec& modified, const timespec& changed, const timespec& now);

    CSettingsFileValues(const CSettingsFileValues&) = delete;
    CSettingsFileValues& operator=(const CSettingsFileValues&) = delete;

private:
    CSettingsFileValues() = default;

    // What stat() tells of a file that must stay the same.
    struct SStamp
    {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const SStamp& other) const;
    };

    struct SFile
    {
        SStamp stamp;
        bool settled = false;
        bool read = false;  // bytes hold what the file held at stamp
        QByteArray bytes;
        QHash<QString, QVariant> values;
    };

    static SStamp StampOf(const struct stat& status);
    const SFile* Current(const std::string& name);
    const SFile* Reread(const std::string& name);

    std::mutex m_mutex;
    std::unordered_map<std::string, SFile> m_files;
};

// A key as QSettings looks it up: no empty parts between "/" separators, no
// "/" at either end.
QString NormalisedSettingsKey(const QString& key);

#include "portability/CDirectoryManipulator.h"

#include "portability/CFileManipulator.h"
#include "portability/Shlwapi.h"
#include "portability/Utf8Path.h"

#include <cerrno>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The entries of an open folder that the removal may touch: not hidden, and
// nameable (a name that is not valid UTF-8 is left, like everywhere else).
std::vector<std::string> entryNames(int dirfd)
{
    std::vector<std::string> names;
    const int fd = ::dup(dirfd);
    if (fd < 0)
        return names;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    while (const struct dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.' && CUtf8Path::isNameableName(entry->d_name))
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

// Empties the folder open as dirfd. Every step works relative to an open
// folder and never follows a link, so a link swapped in for a folder during
// the walk cannot lead it outside the tree.
void removeContents(int dirfd)
{
    for (const std::string& name : entryNames(dirfd)) {
        struct stat info;
        if (::fstatat(dirfd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            const int sub = ::openat(dirfd, name.c_str(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0)
                continue;
            removeContents(sub);
            ::close(sub);
            ::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR);
        } else if (S_ISLNK(info.st_mode)) {
            ::unlinkat(dirfd, name.c_str(), 0);
        } else {
            // As DeleteFile: a file without any write bit is made writable first.
            const mode_t writeBits = S_IWUSR | S_IWGRP | S_IWOTH;
            if ((info.st_mode & writeBits) == 0
                && ::fchmodat(dirfd, name.c_str(), (info.st_mode & 07777) | S_IWUSR | S_IWGRP,
                              AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            ::unlinkat(dirfd, name.c_str(), 0);
        }
    }
}

struct FileId {
    dev_t device;
    ino_t inode;
};

bool statPath(const CAtlString& path, struct stat& info)
{
    const CUtf8Path bytes(path.GetString());
    return bytes.isValid() && ::stat(bytes.c_str(), &info) == 0;
}

// True when the existing folder `bytes`, or any folder above it, is the
// folder `id`. Walks up through "..", so links and "a/../b" forms are seen
// through.
bool hasAncestor(const std::string& bytes, const FileId& id)
{
    int fd = ::open(bytes.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd >= 0) {
        struct stat here;
        if (::fstat(fd, &here) != 0)
            break;
        if (here.st_dev == id.device && here.st_ino == id.inode) {
            ::close(fd);
            return true;
        }
        const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat above;
        const bool atRoot = parent < 0 || (::fstat(parent, &above) == 0
                                           && above.st_dev == here.st_dev
                                           && above.st_ino == here.st_ino);
        ::close(fd);
        fd = parent;
        if (atRoot)
            break;
    }
    if (fd >= 0)
        ::close(fd);
    return false;
}

// The target lies in the source when the deepest part of its path that
// exists lies in the source.
bool targetInsideSource(const CNorvoDirectoryPath& target, const FileId& source)
{
    const CUtf8Path bytes(target.GetDirectoryPathString().GetString());
    if (!bytes.isValid())
        return false;
    std::string path = bytes.c_str();
    if (!path.empty() && path[0] != '/')
        path = "./" + path;
    while (!path.empty()) {
        struct stat info;
        if (::stat(path.c_str(), &info) == 0)
            return S_ISDIR(info.st_mode) && hasAncestor(path, source);
        const size_t slash = path.find_last_of('/');
        if (slash == std::string::npos)
            return false;
        path.resize(slash == 0 ? 1 : slash);
    }
    return false;
}

HRESULT copyTree(const CNorvoDirectoryPath& source, const CNorvoDirectoryPath& target, bool move,
                 std::vector<FileId>& descent)
{
    if (!source.DirectoryExists())
        return E_FAIL;
    CDirectoryManipulator::CreateDirectory(target);

    bool allCopied = true;
    CAtlArray<CNorvoFilePath> files;
    source.FindFilesInDirectory(L"*", files);
    for (size_t i = 0; i < files.GetCount(); ++i) {
        const CNorvoFilePath to = target.CreateFilePath(files[i].GetFileName());
        const BOOL ok = move ? CFileManipulator::MoveFileTo(files[i], to)
                             : CFileManipulator::CopyFileTo(files[i], to, false);
        if (!ok)
            allCopied = false;
    }

    CAtlArray<CNorvoDirectoryPath> dirs;
    source.ListSubDirectories(L"*", dirs, false);
    for (size_t i = 0; i < dirs.GetCount(); ++i) {
        struct stat info;
        if (!statPath(dirs[i].GetDirectoryPathString(), info))
            continue;
        const FileId id = {info.st_dev, info.st_ino};
        bool seen = false;
        for (const FileId& on : descent)
            seen = seen || (on.device == id.device && on.inode == id.inode);
        if (seen)
            continue;
        CNorvoDirectoryPath sub(target);
        sub.AddDirectoryToPath(dirs[i].GetLastDirectoryName());
        CDirectoryManipulator::CreateDirectory(sub);
        descent.push_back(id);
        const HRESULT result = copyTree(dirs[i], sub, move, descent);
        descent.pop_back();
        // One failed folder does not stop its siblings: copy what can be copied, then
        // report the failure.
        if (result < 0)
            allCopied = false;
    }
    return allCopied ? S_OK : E_FAIL;
}

}  // namespace

bool CDirectoryManipulator::CreateDirectory(const CNorvoDirectoryPath& path)
{
    const CAtlString text = path.GetDirectoryPathString();
    if (path.DirectoryExists())
        return PathIsDirectory(text.GetString()) != FALSE;
    const int slash = text.ReverseFind(L'/');
    if (slash > 0)
        CreateDirectory(CNorvoDirectoryPath(text.Left(slash)));
    if (::CreateDirectory(text.GetString(), nullptr))
        return true;
    // Made by someone else meanwhile is as good.
    return errno == EEXIST && PathIsDirectory(text.GetString());
}

bool CDirectoryManipulator::RemoveDirectory(const CNorvoDirectoryPath& path)
{
    if (!path.DirectoryExists())
        return true;
    return ::RemoveDirectory(path.GetDirectoryPathString().GetString()) != FALSE;
}

bool CDirectoryManipulator::RemoveFilesFromDirectory(const CNorvoDirectoryPath& path,
                                                     const CAtlString& pattern)
{
    CAtlArray<CNorvoFilePath> files;
    path.FindFilesInDirectory(pattern, files);
    for (size_t i = 0; i < files.GetCount(); ++i)
        CFileManipulator::DeleteFile(files[i]);
    return true;
}

bool CDirectoryManipulator::RemoveAllFilesAndSubDirectories(const CNorvoDirectoryPath& path)
{
    if (path.IsEmptyPath())
        return true;
    const CUtf8Path bytes(path.GetDirectoryPathString().GetString());
    if (!bytes.isValid())
        return true;
    // O_NOFOLLOW: a folder that is itself a link is not emptied either.
    const int fd = ::open(bytes.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return true;
    removeContents(fd);
    ::close(fd);
    return true;
}

bool CDirectoryManipulator::RemoveDirectoryAndContents(const CNorvoDirectoryPath& path)
{
    RemoveAllFilesAndSubDirectories(path);
    return RemoveDirectory(path);
}

HRESULT CDirectoryManipulator::RecursivelyCopyDirectory(const CNorvoDirectoryPath& source,
                                                        const CNorvoDirectoryPath& target,
                                                        bool move)
{
    struct stat info;
    if (!source.DirectoryExists() || !statPath(source.GetDirectoryPathString(), info))
        return E_FAIL;
    const FileId id = {info.st_dev, info.st_ino};
    // Copying a folder into itself would copy its own copies for ever.
    if (targetInsideSource(target, id))
        return E_FAIL;
    CreateDirectory(target);
    if (targetInsideSource(target, id))  // a path through ".." seen only now
        return E_FAIL;
    std::vector<FileId> descent = {id};
    return copyTree(source, target, move, descent);
}

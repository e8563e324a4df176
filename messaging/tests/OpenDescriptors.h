#ifndef MESSAGING_TESTS_OPENDESCRIPTORS_H
#define MESSAGING_TESTS_OPENDESCRIPTORS_H

// The process's open descriptors, from /proc/self/fd: taken before and after
// a step, they show what the step opened, leaked or closed.

#include <dirent.h>
#include <fcntl.h>

#include <cstdlib>
#include <set>

inline std::set<int> OpenDescriptors()
{
    std::set<int> descriptors;
    DIR* directory = opendir("/proc/self/fd");
    if (!directory)
        return descriptors;
    const int own = dirfd(directory);
    while (dirent* entry = readdir(directory)) {
        if (entry->d_name[0] == '.')
            continue;
        const int fd = std::atoi(entry->d_name);
        if (fd != own)
            descriptors.insert(fd);
    }
    closedir(directory);
    return descriptors;
}

inline std::set<int> NewDescriptors(const std::set<int>& before)
{
    std::set<int> added;
    for (int fd : OpenDescriptors())
        if (!before.count(fd))
            added.insert(fd);
    return added;
}

inline bool IsCloseOnExec(int fd)
{
    const int flags = fcntl(fd, F_GETFD);
    return flags != -1 && (flags & FD_CLOEXEC);
}

#endif // MESSAGING_TESTS_OPENDESCRIPTORS_H

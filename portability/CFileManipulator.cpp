/*
 * Implements CFileManipulator's file operations on top of the portability layer's Windows-style
 * calls, stdio streams opened through CUtf8Path, raw POSIX descriptors and Qt text streams. Paths
 * are turned into UTF-8 bytes before they reach the file system, and a path with no UTF-8 form
 * fails early. The reading functions open the file first and then ask the path for its size, with
 * 0xFFFFFFFF meaning the size is unknown. The shortcut formats work in pairs: ResolveShortcut
 * reads back what CreateShortcut writes, and ResolveURLShortcut reads back what CreateURLShortcut
 * writes, both using kUrlHeader.
 */
#include "portability/CFileManipulator.h"

#include "portability/UrlProtocol.h"
#include "portability/Utf8Path.h"

#include <QFile>
#include <QString>
#include <QTextStream>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Written as is before the address and searched for when reading, so both URL functions depend on
// this exact text.
const char kUrlHeader[] = "[InternetShortcut]\nURL=";

// A read-only text stream over an already opened descriptor, which it owns.
bool readAllText(int fd, QString& text)
{
    // AutoCloseHandle makes the QFile close fd when it is destroyed. If open fails, fd is closed
    // here instead, so callers never close it themselves.
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    // Text mode folds CRLF into LF, and the stream decodes the bytes with its default encoding.
    QTextStream in(&file);
    text = in.readAll();
    return true;
}

// Gives a raw read-only descriptor, or -1 when the path has no UTF-8 form or open fails.
int openForReading(const CNorvoFilePath& path)
{
    const CUtf8Path bytes(path.GetFilePathString().GetString());
    if (!bytes.isValid())
        return -1;
    return ::open(bytes.c_str(), O_RDONLY | O_CLOEXEC);
}

}  // namespace

// Passes the wide path and the stdio mode to CUtf8Path::openFile; callers treat a null result as
// failure.
FILE* CFileManipulator::OpenFile(const CNorvoFilePath& path, const char* mode)
{
    return CUtf8Path::openFile(path.GetFilePathString().GetString(), mode);
}

bool CFileManipulator::DeleteFile(const CNorvoFilePath& path)
{
    const CAtlString text = path.GetFilePathString();
    const CUtf8Path bytes(text.GetString());
    // lstat reports the link itself rather than its target, so a link is caught here even when its
    // target is missing.
    struct stat info;
    // Making a link "writable" would change its target's mode: remove the
    // link alone.
    if (bytes.isValid() && ::lstat(bytes.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
        return ::unlink(bytes.c_str()) == 0;
    if (!path.FileExists())
        return true;
    // Clearing the attributes lets a read-only file be deleted; if that step fails, no delete is
    // tried.
    if (!SetFileAttributes(text.GetString(), FILE_ATTRIBUTE_NORMAL))
        return false;
    return ::DeleteFile(text.GetString()) != FALSE;
}

// The Windows-style CopyFile from the portability layer does the work, and its BOOL is returned
// unchanged.
BOOL CFileManipulator::CopyFileTo(const CNorvoFilePath& source, const CNorvoFilePath& target,
                                  bool failIfExists)
{
    return ::CopyFile(source.GetFilePathString().GetString(),
                      target.GetFilePathString().GetString(), failIfExists);
}

// Example: source a/b/report.txt with folder out copies to out/report.txt.
BOOL CFileManipulator::CopyFileTo(const CNorvoFilePath& source, const CNorvoDirectoryPath& folder,
                                  bool failIfExists)
{
    return CopyFileTo(source, folder.CreateFilePath(source.GetFileName()), failIfExists);
}

BOOL CFileManipulator::MoveFileTo(const CNorvoFilePath& source, const CNorvoFilePath& target)
{
    return ::MoveFile(source.GetFilePathString().GetString(),
                      target.GetFilePathString().GetString());
}

unsigned int CFileManipulator::ReadFileIntoBuffer(const CNorvoFilePath& path,
                                                  unsigned char** buffer)
{
    if (!buffer)
        return 0;
    *buffer = nullptr;
    FILE* file = OpenFile(path, "rb");
    if (!file)
        return 0;
    const unsigned int size = path.GetFileSize();
    size_t read = 0;
    // A size of 0, or the 0xFFFFFFFF unknown marker, allocates nothing and returns 0.
    if (size != 0 && size != 0xFFFFFFFFu) {
        *buffer = new unsigned char[size];
        // fread may return fewer than size bytes; the buffer keeps its full size, and the returned
        // count says how many bytes are valid.
        read = std::fread(*buffer, 1, size, file);
        // The buffer is freed only when nothing at all was read, so *buffer is NULL exactly when 0
        // is returned.
        if (read == 0) {
            delete[] * buffer;
            *buffer = nullptr;
        }
    }
    std::fclose(file);
    return static_cast<unsigned int>(read);
}

HRESULT CFileManipulator::ReadAsciiFileIntoAsciiString(const CNorvoFilePath& path,
                                                       CAtlStringA& text, const char* prefix)
{
    // An empty path and an unopenable file both give E_INVALIDARG; an unknown size gives
    // E_UNEXPECTED.
    if (path.IsEmptyPath())
        return E_INVALIDARG;
    FILE* file = OpenFile(path, "rb");
    if (!file)
        return E_INVALIDARG;
    const unsigned int size = path.GetFileSize();
    if (size == 0xFFFFFFFFu) {
        std::fclose(file);
        return E_UNEXPECTED;
    }
    // With a prefix, the old contents are replaced; without one, they are kept and the file goes
    // after them.
    if (prefix)
        text = prefix;
    const int kept = text.GetLength();
    // The string's length is an int: a larger file cannot be held.
    if (static_cast<unsigned long long>(size) + kept + 1 > INT_MAX) {
        std::fclose(file);
        return E_UNEXPECTED;
    }
    // Example: prefix "ab" (kept 2) and a 5-byte file ask for 8 characters; indexes 2 to 6 receive
    // the file and index 7 the NUL.
    char* data = text.GetBufferSetLength(static_cast<int>(size) + kept + 1);
    const size_t read = std::fread(data + kept, 1, size, file);
    std::fclose(file);
    if (read < size)
        return E_UNEXPECTED;
    data[size + kept] = '\0';
    text.ReleaseBuffer(-1);  // keeps the stored length: the NUL is counted
    return S_OK;
}

HRESULT CFileManipulator::WriteAsciiStringToFile(const CNorvoFilePath& path, const char* bytes,
                                                 unsigned int count)
{
    // A null or empty buffer is refused instead of producing an empty file.
    if (!bytes || count == 0 || path.IsEmptyPath())
        return E_INVALIDARG;
    FILE* file = OpenFile(path, "wb");
    if (!file)
        return E_INVALIDARG;
    const size_t written = std::fwrite(bytes, 1, count, file);
    // Buffered bytes meet a full disk only here.
    const bool closed = std::fclose(file) == 0;
    // Every failure, including a failed open, is reported as E_INVALIDARG.
    return written == count && closed ? S_OK : E_INVALIDARG;
}

HRESULT CFileManipulator::CreateShortcut(const CNorvoFilePath& link, const CNorvoFilePath& target)
{
    if (target.IsEmptyPath())
        return E_INVALIDARG;
    // The length bounds the write, so no terminator goes to the file; ResolveShortcut reads these
    // bytes back whole.
    const CAtlStringA bytes = target.GetFilePathStringA();
    return WriteAsciiStringToFile(link, bytes.GetString(), static_cast<unsigned int>(bytes.GetLength()));
}

CNorvoFilePath CFileManipulator::ResolveShortcut(const CNorvoFilePath& link)
{
    if (!link.FileExists())
        return CNorvoFilePath();
    FILE* file = OpenFile(link, "r");
    if (!file)
        return CNorvoFilePath();
    // Collects the whole file in 4096-byte chunks, so a path of any length comes back.
    std::string bytes;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.append(chunk, n);
    std::fclose(file);
    // The explicit count, not strlen, decides how many bytes the CAtlString is built from.
    return CNorvoFilePath(CAtlString(bytes.c_str(), static_cast<int>(bytes.size())));
}

HRESULT CFileManipulator::CreateURLShortcut(const CAtlString& url, const CNorvoFilePath& link)
{
    // Empty paths and folders are refused; an existing file counts as done and is not rewritten.
    if (link.IsEmptyPath() || link.IsDirectory())
        return E_INVALIDARG;
    if (link.FileExists())
        return S_OK;
    // A line break in the address would add lines to the file.
    CAtlString address(url);
    address.Remove(L'\r');
    address.Remove(L'\n');
    // Receives the cleaned address and may change it in place before it is written.
    MakeValidHyperlink(address);

    const CUtf8Path bytes(link.GetFilePathString().GetString());
    if (!bytes.isValid())
        return E_FAIL;
    // O_EXCL: a file that appeared meanwhile is left as it is.
    const int fd = ::open(bytes.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // EEXIST means the file appeared after the check above, and, like an existing file, it counts
    // as success.
    if (fd < 0)
        return errno == EEXIST ? S_OK : E_FAIL;
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return E_FAIL;
    }
    QTextStream out(&file);
    // The final newline matters: ResolveURLShortcut finds the end of the address by it.
    out << kUrlHeader << static_cast<QString>(address) << "\n";
    out.flush();
    // Both the stream status and the QFile flush are checked, so data that fails to reach the file
    // gives E_FAIL.
    const bool ok = out.status() == QTextStream::Ok && file.flush();
    file.close();
    return ok ? S_OK : E_FAIL;
}

CAtlString CFileManipulator::ResolveURLShortcut(const CNorvoFilePath& link)
{
    if (!link.FileExists())
        return CAtlString();
    const int fd = openForReading(link);
    QString text;
    if (fd < 0 || !readAllText(fd, text))
        return CAtlString();
    const QString header = QString::fromLatin1(kUrlHeader);
    const int at = text.indexOf(header);
    if (at < 0)
        return CAtlString();
    const int start = at + header.size();
    // Text mode turned CRLF into LF, so Windows line ends work; an address with no newline after
    // it yields an empty result.
    const int end = text.indexOf(QLatin1Char('\n'), start);
    if (end < 0)
        return CAtlString();
    return CAtlString(text.mid(start, end - start));
}

#ifndef NORVO_PORTABILITY_TESTS_TESTSUPPORT_H
#define NORVO_PORTABILITY_TESTS_TESTSUPPORT_H

// Helpers shared by the portability tests: a real temporary folder, file
// contents, UTF-8/wide conversion independent of the library under test, and
// child processes (for cases that must not run as root, or might hang).

#include <functional>
#include <string>

namespace norvotest {

std::wstring wide(const std::string& utf8);
std::string utf8(const std::wstring& text);

// A fresh folder under the system temporary folder, removed with everything
// in it (links are removed, never followed).
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    std::wstring wfile(const std::string& name) const { return wide(file(name)); }

private:
    std::string m_path;
};

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
bool exists(const std::string& path);         // lstat: dangling links count
unsigned permissions(const std::string& path);  // mode & 07777, following links

// Runs body in a forked child and returns its exit code; -1 when the child
// died by a signal or did not end within timeoutSeconds (it is then killed).
// With asNobody the child first drops to uid/gid 65534.
int runInChild(const std::function<int()>& body, int timeoutSeconds = 60, bool asNobody = false);

const unsigned kNobody = 65534;

// Runs plant as root in a child with a private, empty /tmp, then check as
// nobody; returns check's code, or kNoPrivateTmp when the mount namespace
// cannot be made (check did not run).
const int kNoPrivateTmp = 77;
int runInPrivateTmpAsNobody(const std::function<void()>& plant, const std::function<int()>& check);

}  // namespace norvotest

#endif

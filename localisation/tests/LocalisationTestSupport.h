#ifndef NORVO_LOCALISATION_TESTS_LOCALISATIONTESTSUPPORT_H
#define NORVO_LOCALISATION_TESTS_LOCALISATIONTESTSUPPORT_H

// Shared by the localisation tests: an isolated environment (settings, HOME
// and the working directory in a temporary folder), languages.xml fixtures
// and ".strings" files built as bytes.

#include "TestSupport.h"

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

namespace loctest {

// One element of a languages.xml; a null attribute is left out.
struct Language
{
    const char* id = nullptr;
    const char* code = nullptr;
    const char* nativeName = nullptr;
    const char* rightToLeft = nullptr;
};

std::string catalogueText(const std::vector<Language>& languages);

enum class Endian { Little, Big };

// text (UTF-8 in the source) as UTF-16 bytes; characters above U+FFFF become
// surrogate pairs.
std::string stringsBytes(const std::u32string& text, Endian endian, bool byteOrderMark);
std::string stringsBytes(const std::string& utf8, Endian endian, bool byteOrderMark);
// Raw 16-bit units, for lone surrogates.
std::string unitBytes(const std::vector<unsigned>& units, Endian endian);

// Points the machine-wide and per-user Qt settings, HOME and the working
// directory into a temporary folder and clears KDE_FULL_SESSION; restores
// the working directory and the environment on destruction.
class IsolatedEnvironment
{
public:
    IsolatedEnvironment();
    ~IsolatedEnvironment();
    IsolatedEnvironment(const IsolatedEnvironment&) = delete;
    IsolatedEnvironment& operator=(const IsolatedEnvironment&) = delete;

    const norvotest::TempDir& root() const { return m_root; }
    std::string path(const std::string& name) const { return m_root.file(name); }
    // A folder under the root (made with its parents); returns its path.
    std::string makeFolder(const std::string& name) const;
    // Where languages.xml is looked for in the current directory.
    std::string workingDirectory() const { return path("cwd"); }

    // The user's language as the language-setup tool stores it.
    void setStoredLanguage(const QString& group, const QString& languageId) const;
    // The machine-wide "Language Setup" Path both readers know.
    void setLanguageSetupPath(const std::string& folder) const;

private:
    norvotest::TempDir m_root;
    std::string m_previousDirectory;
    QByteArray m_previousHome;
    bool m_hadHome = false;
    QByteArray m_previousKde;
    bool m_hadKde = false;
};

}  // namespace loctest

#endif

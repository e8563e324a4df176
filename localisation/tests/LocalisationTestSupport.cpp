/*
 * Builds inputs and a sandbox for the localisation tests. catalogueText writes a languages.xml
 * with one Language element per entry. unitBytes and stringsBytes write 16-bit units in either
 * byte order, with an optional byte-order mark. IsolatedEnvironment points both preference scopes,
 * HOME and the working directory at folders under its own root, and unsets KDE_FULL_SESSION. Its
 * destructor restores the previous directory, HOME and KDE_FULL_SESSION. The two setters write the
 * language settings the code under test reads.
 */
#include "LocalisationTestSupport.h"

#include "portability/Preference.h"

#include <QDir>
#include <QSettings>

#include <climits>
#include <stdexcept>

#include <unistd.h>

namespace loctest {

namespace {

// Writes only the low 16 bits of unit as two bytes, high byte first for Big. For example, 0x00E9
// gives 00 E9 in big-endian order and E9 00 otherwise.
void appendUnit(std::string& bytes, unsigned unit, Endian endian)
{
    const char high = static_cast<char>((unit >> 8) & 0xFF);
    const char low = static_cast<char>(unit & 0xFF);
    if (endian == Endian::Big) {
        bytes += high;
        bytes += low;
    } else {
        bytes += low;
        bytes += high;
    }
}

// Appends a space and name="value", with the value inserted as given. A null value leaves the
// attribute out, which is how tests write an entry that lacks it.
void attribute(std::string& text, const char* name, const char* value)
{
    if (value)
        text += std::string(" ") + name + "=\"" + value + "\"";
}

}  // namespace

// Entries are written in the order given, with attributes always in the order ID, Code,
// NativeName, RightToLeft.
std::string catalogueText(const std::vector<Language>& languages)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Languages>\n";
    for (const Language& language : languages) {
        text += "  <Language";
        attribute(text, "ID", language.id);
        attribute(text, "Code", language.code);
        attribute(text, "NativeName", language.nativeName);
        attribute(text, "RightToLeft", language.rightToLeft);
        text += "/>\n";
    }
    return text + "</Languages>\n";
}

std::string unitBytes(const std::vector<unsigned>& units, Endian endian)
{
    std::string bytes;
    for (unsigned unit : units)
        appendUnit(bytes, unit, endian);
    return bytes;
}

std::string stringsBytes(const std::u32string& text, Endian endian, bool byteOrderMark)
{
    std::string bytes;
    if (byteOrderMark)
        appendUnit(bytes, 0xFEFF, endian);
    for (char32_t c : text) {
        if (c > 0xFFFF) {
            // Characters above U+FFFF become a surrogate pair. For U+1F600, v is 0xF600, which
            // gives units 0xD83D and 0xDE00.
            const unsigned v = static_cast<unsigned>(c) - 0x10000;
            appendUnit(bytes, 0xD800 + (v >> 10), endian);
            appendUnit(bytes, 0xDC00 + (v & 0x3FF), endian);
        } else {
            appendUnit(bytes, static_cast<unsigned>(c), endian);
        }
    }
    return bytes;
}

std::string stringsBytes(const std::string& utf8, Endian endian, bool byteOrderMark)
{
    // Decodes the UTF-8 through Qt into code points first, so the same pair splitting applies.
    const QVector<uint> ucs4 = QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size())).toUcs4();
    return stringsBytes(std::u32string(ucs4.begin(), ucs4.end()), endian, byteOrderMark);
}

IsolatedEnvironment::IsolatedEnvironment()
{
    char current[PATH_MAX];
    if (!::getcwd(current, sizeof current))
        throw std::runtime_error("getcwd failed");
    m_previousDirectory = current;
    // Whether each variable was set is kept apart from its value. The destructor can then unset a
    // variable that was absent instead of setting it to empty.
    m_hadHome = qEnvironmentVariableIsSet("HOME");
    m_previousHome = qgetenv("HOME");
    m_hadKde = qEnvironmentVariableIsSet("KDE_FULL_SESSION");
    m_previousKde = qgetenv("KDE_FULL_SESSION");

    const std::string machine = makeFolder("settings/machine");
    const std::string user = makeFolder("settings/user");
    SetPreferenceFolder(QSettings::SystemScope, QString::fromStdString(machine));
    SetPreferenceFolder(QSettings::UserScope, QString::fromStdString(user));
    qputenv("HOME", QByteArray::fromStdString(makeFolder("home")));
    qunsetenv("KDE_FULL_SESSION");
    if (::chdir(makeFolder("cwd").c_str()) != 0)
        throw std::runtime_error("chdir failed");
}

IsolatedEnvironment::~IsolatedEnvironment()
{
    if (::chdir(m_previousDirectory.c_str()) != 0)
        std::abort();
    if (m_hadHome)
        qputenv("HOME", m_previousHome);
    else
        qunsetenv("HOME");
    if (m_hadKde)
        qputenv("KDE_FULL_SESSION", m_previousKde);
    else
        qunsetenv("KDE_FULL_SESSION");
}

// Creates name and any missing parents below the root and returns the full path. A folder that
// already exists is accepted, and a failure throws.
std::string IsolatedEnvironment::makeFolder(const std::string& name) const
{
    const std::string folder = m_root.file(name);
    if (!QDir().mkpath(QString::fromStdString(folder)))
        throw std::runtime_error("cannot make " + folder);
    return folder;
}

void IsolatedEnvironment::setStoredLanguage(const QString& group, const QString& languageId) const
{
    const CSettingsNamesScope names(QStringLiteral("NORVO Technologies"),
                                    QStringLiteral("Language Setup"));
    // The write goes to the settings file named by names while it is in scope.
    WritePreferenceString(1, CAtlString(group), L"LanguageID", CAtlString(languageId),
                          NORVO_REGISTRY_DOMAIN);
}

void IsolatedEnvironment::setLanguageSetupPath(const std::string& folder) const
{
    QSettings settings(QSettings::NativeFormat, QSettings::SystemScope,
                       QStringLiteral("NORVO Technologies"), QStringLiteral("Language Setup"));
    settings.setValue(QStringLiteral("Path"), QString::fromStdString(folder));
    // Synced so that the file on disk holds the value before the code under test reads it.
    settings.sync();
}

}  // namespace loctest

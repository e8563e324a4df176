#include "portability/SettingsLocations.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char kKey[] = "Group/Value";

QString Decoded(const std::string& name)
{
    return QFile::decodeName(name.c_str());
}

void Plant(const std::string& file, const std::string& value)
{
    ASSERT_TRUE(QDir().mkpath(Decoded(file.substr(0, file.rfind('/')))));
    norvotest::writeFile(file, "[Group]\nValue=" + value + "\n");
}

// Every file of any scope and application of organisation in these folders.
std::vector<std::string> Candidates(const std::vector<std::string>& folders)
{
    std::vector<std::string> files;
    for (const std::string& folder : folders) {
        for (const char* name : {"/NORVO Technologies.conf", "/NORVO Technologies/Tool.conf",
                                 "/NORVO Technologies/Other.conf", "/Other Maker.conf"})
            files.push_back(folder + name);
    }
    return files;
}

// FilesOf must name the files QSettings reads, in its order, and no other:
// with every candidate file holding the key, QSettings answers from the
// first listed file; without it, from the next; without all listed ones it
// finds nothing, though the files not listed still hold the key.
void ExpectQSettingsReadsExactly(const std::vector<std::string>& folders)
{
    struct Case
    {
        QSettings::Scope scope;
        const char* application;
    };
    const Case cases[] = {
        {QSettings::UserScope, "Tool"},
        {QSettings::UserScope, ""},
        {QSettings::SystemScope, "Tool"},
        {QSettings::SystemScope, ""},
    };
    const QString organisation = QStringLiteral("NORVO Technologies");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scope == QSettings::UserScope ? "per-user" : "machine-wide")
                     + " application '" + c.application + "'");
        const QString application = QString::fromUtf8(c.application);
        for (const std::string& file : Candidates(folders))
            Plant(file, file);
        const auto files = CSettingsLocations::Instance().FilesOf(c.scope, organisation, application);
        ASSERT_FALSE(files->empty());
        EXPECT_EQ(Decoded(files->front()),
                  QSettings(QSettings::NativeFormat, c.scope, organisation, application).fileName());
        for (const std::string& file : *files) {
            const QSettings settings(QSettings::NativeFormat, c.scope, organisation, application);
            EXPECT_EQ(settings.value(QLatin1String(kKey)).toString(), Decoded(file));
            ASSERT_EQ(std::remove(file.c_str()), 0) << file;
        }
        const QSettings settings(QSettings::NativeFormat, c.scope, organisation, application);
        EXPECT_FALSE(settings.contains(QLatin1String(kKey)))
            << settings.value(QLatin1String(kKey)).toString().toStdString();
    }
}

// First in this file: QSettings settles its per-user folder on its first
// use, and a machine-wide folder once given stays for the process.
TEST(SettingsLocations, FilesAreWhereQSettingsFindsThemByDefault)
{
    norvotest::TempDir root;
    ::setenv("XDG_CONFIG_HOME", root.file("home").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root.file("first") + ":" + root.file("second")).c_str(), 1);
    ExpectQSettingsReadsExactly({root.file("home"), root.file("first"), root.file("second")});

    // The machine-wide folders follow the variable from one read to the next.
    ::setenv("XDG_CONFIG_DIRS", root.file("third").c_str(), 1);
    ExpectQSettingsReadsExactly({root.file("home"), root.file("first"), root.file("third")});
    ::unsetenv("XDG_CONFIG_DIRS");
    const auto files = CSettingsLocations::Instance().FilesOf(
        QSettings::SystemScope, QStringLiteral("NORVO Technologies"), QString());
    EXPECT_EQ(*files, std::vector<std::string>{"/etc/xdg/NORVO Technologies.conf"});
}

TEST(SettingsLocations, FilesAreInTheFoldersGiven)
{
    norvotest::TempDir root;
    ::setenv("XDG_CONFIG_DIRS", root.file("ignored").c_str(), 1);
    CSettingsLocations::Instance().SetFolder(QSettings::UserScope, QString::fromStdString(root.file("user")));
    CSettingsLocations::Instance().SetFolder(QSettings::SystemScope,
                                             QString::fromStdString(root.file("machine")));
    ExpectQSettingsReadsExactly({root.file("user"), root.file("machine"), root.file("ignored")});

    // Moved again, as each test case of the other tests does.
    CSettingsLocations::Instance().SetFolder(QSettings::UserScope, QString::fromStdString(root.file("user2")));
    ExpectQSettingsReadsExactly({root.file("user"), root.file("user2"), root.file("machine")});
}

} // namespace

/*
 * Tests a registry-style preference store that keeps values in QSettings INI files. The Get,
 * Write, Delete, RecursivePreferenceDelete and ListPreferences calls take a scope (0 machine-wide,
 * otherwise per user), a backslash key path, a value name and a domain. The PreferenceTest fixture
 * points both scopes at a fresh temporary folder before each test. Checks of what is on disk go
 * through the separate PREFERENCE_PROBE program, so they see the file and not this process's
 * cache. Further groups cover CSettingsNamesScope switching names for one thread, reads after
 * other processes change the files, scope 0's choice of file, and CanWriteToDefaultSettingsPath.
 */
#include "portability/Preference.h"
#include "portability/SettingsFileValues.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// kKey is written with backslashes as callers pass it. Tests that read the file directly use the
// same path with slashes, as ConvertSeparators produces it.
const CAtlString kDomain(NORVO_REGISTRY_DOMAIN);
const CAtlString kKey(L"Software\\NORVO Technologies\\Quillo Software");

// Turns a CAtlString into a std::wstring so gtest can compare it with wide literals and print it
// on failure.
std::wstring W(const CAtlString& text)
{
    return std::wstring(text.GetString());
}

struct DiskValue
{
    // present is true when the probe exits 0, meaning the key exists or all keys were listed;
    // value holds the probe's standard output exactly as printed.
    bool present = false;
    std::string value;
};

// Reads a value, or every key, of a settings file in a second process.
DiskValue readFromDisk(const QString& file, const QString& key = QString())
{
    // A null key asks the probe for every key of the file. A probe that hangs or crashes is
    // recorded as a failure and answers absent with no value, so the test goes on to its other
    // checks.
    QProcess probe;
    QStringList arguments{file};
    if (!key.isNull())
        arguments << key;
    probe.start(QStringLiteral(PREFERENCE_PROBE), arguments);
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << "the settings probe did not finish";
        return {};
    }
    DiskValue result;
    result.present = probe.exitCode() == 0;
    result.value = probe.readAllStandardOutput().toStdString();
    return result;
}

// Every key of the file, sorted, one a line.
std::string keysOnDisk(const QString& file)
{
    // Sorting removes any dependence on the order QSettings lists keys in. Each key ends with a
    // newline, so a file with no keys gives an empty string.
    QStringList keys = QString::fromStdString(readFromDisk(file).value)
                           .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    keys.sort();
    std::string joined;
    for (const QString& key : keys)
        joined += key.toStdString() + "\n";
    return joined;
}

// Points both scopes into a temporary folder: nothing reaches the real
// /etc/xdg or ~/.config.
class PreferenceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test gets its own QTemporaryDir, removed along with the fixture, and both scopes
        // point into it before any store call.
        ASSERT_TRUE(m_root.isValid());
        m_user = m_root.path() + QStringLiteral("/user");
        m_machine = m_root.path() + QStringLiteral("/machine");
        ASSERT_TRUE(QDir().mkpath(m_user));
        ASSERT_TRUE(QDir().mkpath(m_machine));
        SetPreferenceFolder(QSettings::UserScope, m_user);
        SetPreferenceFolder(QSettings::SystemScope, m_machine);
    }

    static QString fileIn(const QString& folder, const QString& organisation,
                          const QString& application)
    {
        // Follows the INI layout QSettings uses under a scope folder. fileIn("/t/user", "Org",
        // "App") gives "/t/user/Org/App.conf", and an empty application gives the
        // organisation-wide "/t/user/Org.conf".
        return folder + QLatin1Char('/') + organisation
            + (application.isEmpty() ? QString() : QLatin1Char('/') + application)
            + QStringLiteral(".conf");
    }
    QString userFile(const QString& application = QString(),
                     const QString& organisation = DefaultOrganizationName) const
    {
        return fileIn(m_user, organisation, application);
    }
    QString machineFile(const QString& application = QString()) const
    {
        return fileIn(m_machine, DefaultOrganizationName, application);
    }

    QTemporaryDir m_root;
    QString m_user;
    QString m_machine;
};

TEST(PreferenceKeys, ConvertSeparatorsTurnsRegistryPathsIntoSettingsGroups)
{
    struct Case
    {
        const wchar_t* keyPath;
        const char* expected;
    };
    // Backslashes become slashes, and separators at either end or doubled are dropped. Slashes
    // already present pass through, a path of only separators becomes empty, and case is kept.
    const Case cases[] = {
        {L"Software\\NORVO Technologies\\Quillo Software",
         "Software/NORVO Technologies/Quillo Software"},
        {L"\\Software\\Quillo\\", "Software/Quillo"},
        {L"\\\\Software\\\\", "Software"},
        {L"Software/Quillo", "Software/Quillo"},
        {L"\\", ""},
        {L"", ""},
        {L"Software\\quillo", "Software/quillo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromWCharArray(c.keyPath).toStdString());
        EXPECT_EQ(ConvertSeparators(CAtlString(c.keyPath)).toStdString(), c.expected);
    }
}

TEST(PreferenceKeys, ScopeZeroAloneIsMachineWide)
{
    // Only scope 0 is machine-wide; any other value, negative ones included, is per user.
    EXPECT_EQ(convertPrefScopeToQSettingsScope(0), QSettings::SystemScope);
    for (int scope : {1, 2, -1}) {
        SCOPED_TRACE(scope);
        EXPECT_EQ(convertPrefScopeToQSettingsScope(scope), QSettings::UserScope);
    }
}

TEST_F(PreferenceTest, ValuesLandUnderTheConvertedKeyOfTheOrganisationFiles)
{
    struct Case
    {
        int scope;
        const wchar_t* keyPath;
    };
    // Leading and trailing separators must not change the group a value lands in, in either scope.
    const Case cases[] = {
        {1, L"Software\\NORVO Technologies\\Quillo Software"},
        {1, L"\\Software\\NORVO Technologies\\Quillo Software\\"},
        {0, L"Software\\NORVO Technologies\\Quillo Software"},
        {0, L"\\Software\\NORVO Technologies\\Quillo Software\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromWCharArray(c.keyPath).toStdString() + " scope "
                     + std::to_string(c.scope));
        ASSERT_EQ(WritePreferenceString(c.scope, c.keyPath, L"Path", L"/opt/quillo", kDomain), 0u);
        const DiskValue onDisk = readFromDisk(c.scope == 0 ? machineFile() : userFile(),
                                              "Software/NORVO Technologies/Quillo Software/Path");
        EXPECT_TRUE(onDisk.present);
        EXPECT_EQ(onDisk.value, "/opt/quillo");
        EXPECT_EQ(W(GetPreferenceString(c.scope, kKey, L"Path", L"", nullptr, kDomain)),
                  L"/opt/quillo");
        // Removing everything under the empty path leaves an empty file for the next case, so the
        // probe cannot see a value left by an earlier case.
        ASSERT_EQ(RecursivePreferenceDelete(c.scope, L"", kDomain), 0u);
    }
}

TEST_F(PreferenceTest, KeysAreCaseSensitive)
{
    ASSERT_EQ(WritePreferenceInt(1, L"Software\\Quillo", L"Count", 4, kDomain), 0u);
    unsigned long err = 0;
    // Error 2 is what a missing value reports. It also comes back when the key or the value name
    // differs only in case from what was written.
    EXPECT_EQ(GetPreferenceInt(1, L"software\\quillo", L"Count", -1, &err, kDomain), -1);
    EXPECT_EQ(err, 2u);
    EXPECT_EQ(GetPreferenceInt(1, L"Software\\Quillo", L"count", -1, &err, kDomain), -1);
    EXPECT_EQ(err, 2u);
}

// Without an event loop turn after the write, a value left to deleteLater()
// would never reach the file.
TEST_F(PreferenceTest, WritesReachTheFileBeforeTheCallReturns)
{
    struct Case
    {
        const char* what;
        std::function<uint32_t(int scope)> write;
        const char* key;
        const char* expected;
    };
    // The probe prints byte arrays as "bytes:" followed by hex, so {0x00, 0x01, 0xFF, 'a'} reads
    // back as "bytes:0001ff61".
    const unsigned char bytes[] = {0x00, 0x01, 0xFF, 'a'};
    const Case cases[] = {
        {"string", [](int scope) { return WritePreferenceString(scope, L"libParlon", L"Name",
                                                                L"Entravo", kDomain); },
         "libParlon/Name", "Entravo"},
        {"int", [](int scope) { return WritePreferenceInt(scope, L"libParlon",
                                                          L"000000000000035", 0, kDomain); },
         "libParlon/000000000000035", "0"},
        {"binary", [&bytes](int scope) { return WritePreferenceBinaryData(
                       scope, L"libParlon", L"Blob", sizeof bytes, bytes, kDomain); },
         "libParlon/Blob", "bytes:0001ff61"},
    };
    // Every kind of value is written in both scopes: scope 0 goes to the machine-wide file and
    // scope 1 to the per-user one.
    for (int scope : {0, 1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " scope " + std::to_string(scope));
            ASSERT_EQ(c.write(scope), 0u);
            const DiskValue onDisk = readFromDisk(scope == 0 ? machineFile() : userFile(), c.key);
            EXPECT_TRUE(onDisk.present);
            EXPECT_EQ(onDisk.value, c.expected);
        }
    }

    // Deleting one value must reach the file as well, and must leave its neighbour in the same
    // group.
    ASSERT_EQ(DeletePreference(1, L"libParlon", L"Name", kDomain), 0u);
    EXPECT_FALSE(readFromDisk(userFile(), "libParlon/Name").present);
    EXPECT_TRUE(readFromDisk(userFile(), "libParlon/Blob").present);
}

TEST_F(PreferenceTest, StringReaderAnswersMissingValuesWithTheDefaultAndError2)
{
    ASSERT_EQ(WritePreferenceString(1, kKey, L"Stored", L"value", kDomain), 0u);
    ASSERT_EQ(WritePreferenceString(1, kKey, L"Empty", L"", kDomain), 0u);
    ASSERT_EQ(WritePreferenceInt(1, kKey, L"Number", 42, kDomain), 0u);
    struct Case
    {
        const wchar_t* valueName;
        const wchar_t* defaultValue;
        const wchar_t* expected;
        unsigned long err;
    };
    // An empty string is a stored value (err 0), not a reason to return the default. An int reads
    // back as its decimal text. Only a missing value gives the default with err 2.
    const Case cases[] = {
        {L"Stored", L"fallback", L"value", 0},
        {L"Empty", L"fallback", L"", 0},
        {L"Number", L"fallback", L"42", 0},
        {L"Missing", L"fallback", L"fallback", 2},
        {L"Missing", L"", L"", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromWCharArray(c.valueName).toStdString());
        // Starting from 99 shows that the reader sets err on success too, not only on failure.
        unsigned long err = 99;
        EXPECT_EQ(W(GetPreferenceString(1, kKey, c.valueName, c.defaultValue, &err, kDomain)),
                  c.expected);
        EXPECT_EQ(err, c.err);
        // Callers that ignore the error pass no pointer for it.
        EXPECT_EQ(W(GetPreferenceString(1, kKey, c.valueName, c.defaultValue, nullptr, kDomain)),
                  c.expected);
    }
}

TEST_F(PreferenceTest, IntReaderAnswersMissingValuesWithTheDefaultAndError2)
{
    ASSERT_EQ(WritePreferenceInt(1, kKey, L"Seven", 7, kDomain), 0u);
    ASSERT_EQ(WritePreferenceInt(1, kKey, L"Negative", -12, kDomain), 0u);
    ASSERT_EQ(WritePreferenceString(1, kKey, L"Text", L"abc", kDomain), 0u);
    ASSERT_EQ(WritePreferenceString(1, kKey, L"Digits", L"35", kDomain), 0u);
    struct Case
    {
        const wchar_t* valueName;
        int defaultValue;
        int expected;
        unsigned long err;
    };
    // "35" converts to 35, while "abc" gives 0 with err 0: a value that exists but is not a number
    // is not treated as missing.
    const Case cases[] = {
        {L"Seven", 1, 7, 0},
        {L"Negative", 1, -12, 0},
        {L"Digits", 1, 35, 0},
        {L"Text", 1, 0, 0},
        {L"Missing", 5, 5, 2},
        {L"Missing", 0, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromWCharArray(c.valueName).toStdString());
        unsigned long err = 99;
        EXPECT_EQ(GetPreferenceInt(1, kKey, c.valueName, c.defaultValue, &err, kDomain),
                  c.expected);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(GetPreferenceInt(1, kKey, c.valueName, c.defaultValue, nullptr, kDomain),
                  c.expected);
    }
}

TEST_F(PreferenceTest, BinaryDataRoundTripsEveryByte)
{
    unsigned char written[256];
    // 255 - i stores every byte value once, in reverse order, so a lost, swapped or sign-extended
    // byte shows up.
    for (int i = 0; i < 256; ++i)
        written[i] = static_cast<unsigned char>(255 - i);
    ASSERT_EQ(WritePreferenceBinaryData(1, kKey, L"Blob", sizeof written, written, kDomain), 0u);

    unsigned long size = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(GetPreferenceBinaryData(1, kKey, L"Blob", size, &data, kDomain), 0u);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(size, sizeof written);
    EXPECT_EQ(std::memcmp(data, written, sizeof written), 0);
    // The reader allocates the copy and the caller frees it with delete[].
    delete[] data;
}

TEST_F(PreferenceTest, BinaryReaderLeavesItsOutputsAloneForMissingOrEmptyValues)
{
    const unsigned char none[1] = {0};
    // A zero-length value counts as missing: err 2, and size and data keep the values they came in
    // with, here 1234 and the address of sentinel.
    ASSERT_EQ(WritePreferenceBinaryData(1, kKey, L"Empty", 0, none, kDomain), 0u);
    for (const wchar_t* valueName : {L"Empty", L"Missing"}) {
        SCOPED_TRACE(QString::fromWCharArray(valueName).toStdString());
        unsigned long size = 1234;
        unsigned char sentinel = 0;
        unsigned char* data = &sentinel;
        EXPECT_EQ(GetPreferenceBinaryData(1, kKey, valueName, size, &data, kDomain), 2u);
        EXPECT_EQ(size, 1234u);
        EXPECT_EQ(data, &sentinel);
    }
}

TEST_F(PreferenceTest, DeletePreferenceRemovesOneValue)
{
    ASSERT_EQ(WritePreferenceInt(1, kKey, L"Gone", 1, kDomain), 0u);
    ASSERT_EQ(WritePreferenceInt(1, kKey, L"Kept", 2, kDomain), 0u);
    ASSERT_EQ(DeletePreference(1, kKey, L"Gone", kDomain), 0u);
    unsigned long err = 0;
    EXPECT_EQ(GetPreferenceInt(1, kKey, L"Gone", -1, &err, kDomain), -1);
    EXPECT_EQ(err, 2u);
    EXPECT_EQ(GetPreferenceInt(1, kKey, L"Kept", -1, &err, kDomain), 2);
    // Deleting a value that was never written is not an error.
    EXPECT_EQ(DeletePreference(1, kKey, L"NeverThere", kDomain), 0u);
}

TEST_F(PreferenceTest, RecursivePreferenceDeleteRemovesTheKeyAndWhatIsBelowIt)
{
    struct Case
    {
        const wchar_t* keyPath;
        const char* keysLeft;  // sorted: " " comes before "/"
    };
    // Deleting a group removes its values and subgroups, but not a sibling group whose name merely
    // begins with the same text. A missing key deletes nothing and answers 0, and the empty path
    // deletes everything.
    const Case cases[] = {
        {L"Quillo", "Quillo Software/Path\nTools/Count\n"},
        {L"\\Quillo\\Board\\", "Quillo Software/Path\nQuillo/Path\nTools/Count\n"},
        {L"Missing", "Quillo Software/Path\nQuillo/Board/Id\nQuillo/Path\nTools/Count\n"},
        {L"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromWCharArray(c.keyPath).toStdString());
        // The four values are written again before each case, since the previous case removed some
        // or all of them.
        ASSERT_EQ(WritePreferenceString(1, L"Quillo", L"Path", L"/opt", kDomain), 0u);
        ASSERT_EQ(WritePreferenceInt(1, L"Quillo\\Board", L"Id", 3, kDomain), 0u);
        ASSERT_EQ(WritePreferenceString(1, L"Quillo Software", L"Path", L"/usr", kDomain), 0u);
        ASSERT_EQ(WritePreferenceInt(1, L"Tools", L"Count", 9, kDomain), 0u);

        ASSERT_EQ(RecursivePreferenceDelete(1, c.keyPath, kDomain), 0u);
        EXPECT_EQ(keysOnDisk(userFile()), c.keysLeft);
    }
}

TEST_F(PreferenceTest, ListPreferencesAppendsSubkeysThenValues)
{
    ASSERT_EQ(WritePreferenceInt(1, kKey, L"Zeta", 1, kDomain), 0u);
    ASSERT_EQ(WritePreferenceInt(1, kKey, L"Alpha", 1, kDomain), 0u);
    ASSERT_EQ(WritePreferenceInt(1, kKey + L"\\Install Information", L"Version", 1, kDomain), 0u);
    ASSERT_EQ(WritePreferenceInt(1, kKey + L"\\Entravo", L"LaunchedFromQuillo", 0, kDomain), 0u);

    CAtlArray<CAtlString> names;
    names.Add(CAtlString(L"already there"));
    // ListPreferences appends and keeps what the array already held. Subkeys come first, then
    // value names, each in alphabetical order, so Alpha precedes Zeta though Zeta was written
    // first. Leading and trailing separators in the key path are accepted.
    ListPreferences(1, L"\\Software\\NORVO Technologies\\Quillo Software\\", names, kDomain);
    std::wstring listed;
    for (size_t i = 0; i < names.GetCount(); ++i)
        listed += W(names[i]) + L";";
    EXPECT_EQ(listed, L"already there;Entravo;Install Information;Alpha;Zeta;");

    CAtlArray<CAtlString> none;
    // A missing key adds nothing and leaves the array empty.
    ListPreferences(1, L"Software\\Missing", none, kDomain);
    EXPECT_EQ(none.GetCount(), 0u);
}

TEST_F(PreferenceTest, TheDomainTextHasNoEffect)
{
    ASSERT_EQ(WritePreferenceString(1, kKey, L"Path", L"/opt", CAtlString(ENTRAVO_PREFERENCE_DOMAIN)),
              0u);
    // A value written under one domain text is found under any other, the empty string included.
    for (const wchar_t* domain : {NORVO_REGISTRY_DOMAIN, ENTRAVO_PREFERENCE_DOMAIN, L"", L"x"}) {
        SCOPED_TRACE(QString::fromWCharArray(domain).toStdString());
        unsigned long err = 99;
        EXPECT_EQ(W(GetPreferenceString(1, kKey, L"Path", L"", &err, domain)), L"/opt");
        EXPECT_EQ(err, 0u);
    }
}

// The per-user store reads the machine-wide values beneath its own.
TEST_F(PreferenceTest, PerUserReadsFallBackToMachineValues)
{
    ASSERT_EQ(WritePreferenceString(0, kKey, L"MachineOnly", L"machine", kDomain), 0u);
    ASSERT_EQ(WritePreferenceString(0, kKey, L"Both", L"machine", kDomain), 0u);
    ASSERT_EQ(WritePreferenceString(1, kKey, L"Both", L"user", kDomain), 0u);
    ASSERT_EQ(WritePreferenceString(1, kKey, L"UserOnly", L"user", kDomain), 0u);
    struct Case
    {
        int scope;
        const wchar_t* valueName;
        const wchar_t* expected;
        unsigned long err;
    };
    // Scope 1 sees machine-only values, and its own values win over machine ones. Scope 0 never
    // sees per-user values, so UserOnly gives the default with err 2.
    const Case cases[] = {
        {1, L"MachineOnly", L"machine", 0}, {1, L"Both", L"user", 0},
        {1, L"UserOnly", L"user", 0},       {0, L"Both", L"machine", 0},
        {0, L"UserOnly", L"none", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromWCharArray(c.valueName).toStdString() + " scope "
                     + std::to_string(c.scope));
        unsigned long err = 99;
        EXPECT_EQ(W(GetPreferenceString(c.scope, kKey, c.valueName, L"none", &err, kDomain)),
                  c.expected);
        EXPECT_EQ(err, c.err);
    }
}

// Scope 0 on a machine whose machine-wide file is not writable: only a user
// other than root can see that.
TEST_F(PreferenceTest, MachineScopeFallsBackToThePerUserFileWhenNotWritable)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to uid 65534";
    ASSERT_EQ(WritePreferenceString(0, kKey, L"MachineOnly", L"machine", kDomain), 0u);
    ASSERT_EQ(WritePreferenceString(0, kKey, L"Both", L"machine", kDomain), 0u);
    // The temporary and machine folders become traversable by everyone, and the machine file
    // readable but not writable by others. The per-user folder is given to the unprivileged user
    // so the child can write there.
    ASSERT_EQ(::chmod(QFile::encodeName(m_root.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(m_machine).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(machineFile()).constData(), 0644), 0);
    ASSERT_EQ(::chown(QFile::encodeName(m_user).constData(), norvotest::kNobody, norvotest::kNobody), 0);

    // Each failed check in the child returns its own number. Writes in scope 0 must go to the
    // per-user file, while reads must still find machine-only values.
    const int failedCheck = norvotest::runInChild([] {
        unsigned long err = 99;
        if (WritePreferenceString(0, kKey, L"Both", L"user", kDomain) != 0)
            return 1;
        if (WritePreferenceInt(0, kKey, L"Port", 4242, kDomain) != 0)
            return 2;
        if (W(GetPreferenceString(0, kKey, L"MachineOnly", L"", &err, kDomain)) != L"machine"
            || err != 0)
            return 3;
        if (W(GetPreferenceString(0, kKey, L"Both", L"", &err, kDomain)) != L"user" || err != 0)
            return 4;
        if (GetPreferenceInt(0, kKey, L"Port", 0, &err, kDomain) != 4242 || err != 0)
            return 5;
        return 0;
    }, 60, true);
    ASSERT_EQ(failedCheck, 0);

    const QString prefix = QStringLiteral("Software/NORVO Technologies/Quillo Software/");
    // Afterwards the per-user file holds the child's writes, machine-only values were not copied
    // into it, and the machine file is unchanged.
    EXPECT_EQ(readFromDisk(userFile(), prefix + "Both").value, "user");
    EXPECT_EQ(readFromDisk(userFile(), prefix + "Port").value, "4242");
    EXPECT_FALSE(readFromDisk(userFile(), prefix + "MachineOnly").present);
    EXPECT_EQ(readFromDisk(machineFile(), prefix + "Both").value, "machine");
    EXPECT_FALSE(readFromDisk(machineFile(), prefix + "Port").present);
}

// A QCoreApplication always has an application name (the executable's); the
// store must still use the organisation-wide files the suite shares.
TEST_F(PreferenceTest, ValuesLandInTheOrganisationFileWhateverTheApplicationIsCalled)
{
    // QCoreApplication keeps references to argc and argv, so they must outlive it, which statics
    // do.
    static int argc = 1;
    static char name[] = "portability_preference_tests";
    static char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    const QString savedOrganisation = QCoreApplication::organizationName();
    QCoreApplication::setOrganizationName(QStringLiteral("Some Maker"));
    ASSERT_FALSE(QCoreApplication::applicationName().isEmpty());

    // The organisation name is restored before the assertion, so a failed write does not leave it
    // changed for later tests.
    const uint32_t written = WritePreferenceInt(1, L"libParlon", L"000000000000035", 5000, kDomain);
    QCoreApplication::setOrganizationName(savedOrganisation);
    ASSERT_EQ(written, 0u);

    EXPECT_EQ(readFromDisk(userFile(), "libParlon/000000000000035").value, "5000");
    // The write must create only the default organisation's file, not one named after the
    // application or after the organisation set above.
    EXPECT_EQ(QDir(m_user).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("NORVO Technologies.conf")});
}

TEST_F(PreferenceTest, OrganisationIsNorvoWhenEmptyOrNorvoware)
{
    struct Case
    {
        const char* organisation;
        const char* fileOrganisation;
    };
    // The empty name and the lowercase name of the second case map to the default organisation.
    // The capitalised third case keeps a file of its own, so the match is case-sensitive.
    const Case cases[] = {
        {"", "NORVO Technologies"},
        {"norvoware", "NORVO Technologies"},
        {"Norvoware", "Norvoware"},
        {"Other Maker", "Other Maker"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.organisation);
        {
            // The inner block ends the names scope before the probe reads. The file is then
            // removed so the next case starts without it.
            CSettingsNamesScope names(QString::fromUtf8(c.organisation), QString());
            ASSERT_EQ(WritePreferenceString(1, L"Group", L"Value", L"x", kDomain), 0u);
        }
        const QString file = userFile(QString(), QString::fromUtf8(c.fileOrganisation));
        EXPECT_TRUE(readFromDisk(file, "Group/Value").present) << file.toStdString();
        ASSERT_TRUE(QFile::remove(file));
    }
}

TEST_F(PreferenceTest, NamesScopeSwitchesTheApplicationFileAndRestoresTheNames)
{
    {
        CSettingsNamesScope names(DefaultOrganizationName, QStringLiteral("IPCServerPort"));
        ASSERT_EQ(WritePreferenceInt(1, L"libParlon", L"000000000000035", 40000, kDomain), 0u);
        {
            // An empty organisation in the inner scope means the default one, while the
            // application name moves the write to a file of its own.
            CSettingsNamesScope inner(QString(), QStringLiteral("Language Setup"));
            ASSERT_EQ(WritePreferenceString(1, L"Quillo", L"LanguageID", L"0409", kDomain), 0u);
        }
        // Back to the outer scope's names.
        EXPECT_EQ(GetPreferenceInt(1, L"libParlon", L"000000000000035", 0, nullptr, kDomain),
                  40000);
    }
    ASSERT_EQ(WritePreferenceInt(1, L"Plain", L"Value", 1, kDomain), 0u);
    // The scope's destructor restores the names while the exception unwinds. Nothing is written
    // inside the scope, so no file for that application appears.
    try {
        CSettingsNamesScope names(QString(), QStringLiteral("Thrown Through"));
        throw std::runtime_error("leaves the scope by an exception");
    } catch (const std::runtime_error&) {
    }
    ASSERT_EQ(WritePreferenceInt(1, L"Plain", L"AfterThrow", 2, kDomain), 0u);

    // Each file holds only what was written while its names were in force.
    EXPECT_EQ(keysOnDisk(userFile(QStringLiteral("IPCServerPort"))),
              "libParlon/000000000000035\n");
    EXPECT_EQ(keysOnDisk(userFile(QStringLiteral("Language Setup"))), "Quillo/LanguageID\n");
    EXPECT_EQ(keysOnDisk(userFile()), "Plain/AfterThrow\nPlain/Value\n");
    EXPECT_FALSE(QFileInfo::exists(userFile(QStringLiteral("Thrown Through"))));
}

// A thread's switched names must never reach another thread's access.
TEST_F(PreferenceTest, NamesScopeIsInvisibleToOtherThreads)
{
    constexpr int kWrites = 50;
    std::atomic<int> failures{0};
    // One thread writes under switched names while the other writes plainly. If names leaked
    // between threads, some keys would land in the other thread's file, and the counts of 50 or
    // the single groups would fail.
    std::thread switched([&failures] {
        for (int i = 0; i < kWrites; ++i) {
            CSettingsNamesScope names(DefaultOrganizationName, QStringLiteral("IPCServerPort"));
            if (WritePreferenceInt(1, L"libParlon", CAtlString(QString::number(i)), i, kDomain) != 0)
                ++failures;
        }
    });
    std::thread plain([&failures] {
        for (int i = 0; i < kWrites; ++i) {
            if (WritePreferenceInt(1, L"Plain", CAtlString(QString::number(i)), i, kDomain) != 0)
                ++failures;
        }
    });
    switched.join();
    plain.join();
    ASSERT_EQ(failures.load(), 0);

    const QString portFile = userFile(QStringLiteral("IPCServerPort"));
    QSettings ports(portFile, QSettings::IniFormat);
    QSettings shared(userFile(), QSettings::IniFormat);
    EXPECT_EQ(ports.childGroups(), QStringList{QStringLiteral("libParlon")});
    EXPECT_EQ(shared.childGroups(), QStringList{QStringLiteral("Plain")});
    EXPECT_EQ(ports.allKeys().size(), kWrites);
    EXPECT_EQ(shared.allKeys().size(), kWrites);
}

// Another process changes a settings file between two reads of this one;
// each read must answer what the file holds at that moment. Each case has
// files of its own (an application name of its own). The first read comes
// either just after the files were written or once their time stamps have
// settled, when the store takes an unchanged stamp for an unchanged file.
struct SCaseFiles
{
    // Distinct application names give each case its own pair of files, so what the store kept for
    // one case cannot answer for another.
    QString application;
    QString user;     // the per-user file of the application
    QString machine;  // the machine-wide one
};

const char kGroupValue[] = "Group/Value";

// As another program of the suite writes: QSettings in a process of its own.
void WriteFromOtherProgram(const QString& file, const QString& value)
{
    // The probe's --write mode exits 0 only when QSettings reports NoError after sync.
    QProcess writer;
    writer.start(QStringLiteral(PREFERENCE_PROBE),
                 {QStringLiteral("--write"), file, QLatin1String(kGroupValue), value});
    ASSERT_TRUE(writer.waitForFinished(30000));
    ASSERT_EQ(writer.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(writer.exitCode(), 0);
}

// As another program of the suite writes through its own store.
void WriteThroughStoreInChild(const SCaseFiles& files, int scope, const wchar_t* value)
{
    // The write runs in a child process, so this process's store can learn of it only from the
    // file. The child's exit code is the store's error code.
    ASSERT_EQ(norvotest::runInChild([&] {
        CSettingsNamesScope names(DefaultOrganizationName, files.application);
        return static_cast<int>(WritePreferenceString(scope, L"Group", L"Value", value, kDomain));
    }), 0);
}

void DeleteThroughStoreInChild(const SCaseFiles& files)
{
    ASSERT_EQ(norvotest::runInChild([&] {
        CSettingsNamesScope names(DefaultOrganizationName, files.application);
        return static_cast<int>(DeletePreference(1, L"Group", L"Value", kDomain));
    }), 0);
}

// IniText("first") gives "[Group]\nValue=first\n", the INI form of Group/Value.
std::string IniText(const char* value)
{
    return std::string("[Group]\nValue=") + value + "\n";
}

// Gives the file new bytes of the same length, in a child, and puts its
// access and modification times back: in place (same inode), only the
// status-change time and the bytes tell the change; renamed over it, the
// inode too.
void ReplaceKeepingTimes(const QString& file, const std::string& text, bool inPlace)
{
    // The new text must be as long as the file, else the child returns 1, so the size cannot
    // reveal the change; "value1" and "value2" have the same length. pwrite at offset 0 overwrites
    // without truncating. futimens restores the access and modification times, while the kernel
    // still updates the status-change time.
    const std::string name = QFile::encodeName(file).toStdString();
    ASSERT_EQ(norvotest::runInChild([&] {
        struct stat before;
        if (::stat(name.c_str(), &before) != 0 || before.st_size != static_cast<off_t>(text.size()))
            return 1;
        const std::string written = inPlace ? name : name + ".new";
        const int fd = ::open(written.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
            return 2;
        const timespec times[2] = {before.st_atim, before.st_mtim};
        const int restored = ::futimens(fd, times);
        ::close(fd);
        if (restored != 0)
            return 3;
        return inPlace || ::rename(written.c_str(), name.c_str()) == 0 ? 0 : 4;
    }), 0);
}

// Writes the bytes directly, bypassing the store, and makes the folder if needed.
void WriteRaw(const QString& file, const std::string& text)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    norvotest::writeFile(QFile::encodeName(file).toStdString(), text);
}

struct SOnDiskChange
{
    const char* what;
    // The files' first state, written past the store.
    std::function<void(const SCaseFiles&)> before;
    std::function<void(const SCaseFiles&)> change;
    const wchar_t* first;   // what the per-user read answers before the change
    const wchar_t* second;  // and after it; null when the value is gone
};

// Each case sets up the files before the first read and changes them between the reads. A null
// first or second means that read must answer the default with err 2.
const SOnDiskChange kOnDiskChanges[] = {
    {"another program writes through QSettings",
     [](const SCaseFiles& f) { WriteRaw(f.user, IniText("first")); },
     [](const SCaseFiles& f) { WriteFromOtherProgram(f.user, QStringLiteral("second")); },
     L"first", L"second"},
    {"another process writes through the store",
     [](const SCaseFiles& f) { WriteRaw(f.user, IniText("first")); },
     [](const SCaseFiles& f) { WriteThroughStoreInChild(f, 1, L"second"); },
     L"first", L"second"},
    {"this process writes through the store",
     [](const SCaseFiles& f) { WriteRaw(f.user, IniText("first")); },
     [](const SCaseFiles& f) {
         CSettingsNamesScope names(DefaultOrganizationName, f.application);
         ASSERT_EQ(WritePreferenceString(1, L"Group", L"Value", L"mine", kDomain), 0u);
     },
     L"first", L"mine"},
    {"a new file of the same size and modification time renamed over it",
     [](const SCaseFiles& f) { WriteRaw(f.user, IniText("value1")); },
     [](const SCaseFiles& f) { ReplaceKeepingTimes(f.user, IniText("value2"), false); },
     L"value1", L"value2"},
    {"rewritten in place with the same size, its times put back",
     [](const SCaseFiles& f) { WriteRaw(f.user, IniText("value1")); },
     [](const SCaseFiles& f) { ReplaceKeepingTimes(f.user, IniText("value2"), true); },
     L"value1", L"value2"},
    {"deleted",
     [](const SCaseFiles& f) { WriteRaw(f.user, IniText("first")); },
     [](const SCaseFiles& f) { ASSERT_EQ(norvotest::runInChild([&] {
         return QFile::remove(f.user) ? 0 : 1; }), 0); },
     L"first", nullptr},
    {"created where there was none",
     [](const SCaseFiles&) {},
     [](const SCaseFiles& f) { WriteThroughStoreInChild(f, 1, L"created"); },
     nullptr, L"created"},
    {"a per-user value written over a machine-wide one",
     [](const SCaseFiles& f) {
         WriteRaw(f.machine, IniText("machine"));
         WriteRaw(f.user, "[Group]\nOther=1\n");
     },
     [](const SCaseFiles& f) { WriteThroughStoreInChild(f, 1, L"user"); },
     L"machine", L"user"},
    {"the per-user value removed from over a machine-wide one",
     [](const SCaseFiles& f) {
         WriteRaw(f.machine, IniText("machine"));
         WriteRaw(f.user, IniText("user"));
     },
     [](const SCaseFiles& f) { DeleteThroughStoreInChild(f); },
     L"user", L"machine"},
    {"the machine-wide value beneath changed by another program",
     [](const SCaseFiles& f) {
         WriteRaw(f.machine, IniText("machine1"));
         WriteRaw(f.user, "[Group]\nOther=1\n");
     },
     [](const SCaseFiles& f) { WriteFromOtherProgram(f.machine, QStringLiteral("machine2")); },
     L"machine1", L"machine2"},
};

// Whether the files' time stamps are all kSettledSeconds old, so that the
// store trusts them.
bool AllSettled(const std::vector<SCaseFiles>& cases)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    for (const SCaseFiles& files : cases) {
        for (const QString& file : {files.user, files.machine}) {
            struct stat status;
            if (::stat(QFile::encodeName(file).constData(), &status) != 0)
                continue;
            // The later of the modification and status-change times is used, since an in-place
            // rewrite with restored times moves only the latter. The comparison is strict: for a
            // latest stamp at second 100, a file counts as settled once now.tv_sec exceeds 100 +
            // kSettledSeconds. Files that do not exist are skipped.
            const time_t latest = std::max(status.st_mtim.tv_sec, status.st_ctim.tv_sec);
            if (now.tv_sec <= latest + CSettingsFileValues::kSettledSeconds)
                return false;
        }
    }
    return true;
}

class PreferenceOnDiskTest : public PreferenceTest, public ::testing::WithParamInterface<bool>
{
protected:
    // false reads right after the files were written; true first waits until every file's stamps
    // have settled.
    bool settledFirst() const { return GetParam(); }
};

TEST_P(PreferenceOnDiskTest, EveryReadAnswersWhatTheFileHoldsThen)
{
    std::vector<SCaseFiles> files;
    // All cases' files are made before any waiting, so one wait settles them all.
    for (size_t i = 0; i < std::size(kOnDiskChanges); ++i) {
        const QString application = QStringLiteral("Case %1").arg(i);
        files.push_back({application, userFile(application), machineFile(application)});
        kOnDiskChanges[i].before(files.back());
    }
    if (settledFirst()) {
        // Waits at most 60 seconds, checking every 100 ms.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!AllSettled(files)) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the clock did not pass the files' stamps";
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    for (size_t i = 0; i < std::size(kOnDiskChanges); ++i) {
        const SOnDiskChange& c = kOnDiskChanges[i];
        SCOPED_TRACE(c.what);
        // Each read uses the case's application name, so it reaches that case's own files.
        auto read = [&](unsigned long* err) {
            CSettingsNamesScope names(DefaultOrganizationName, files[i].application);
            return W(GetPreferenceString(1, L"Group", L"Value", L"absent", err, kDomain));
        };
        unsigned long err = 99;
        EXPECT_EQ(read(&err), c.first ? c.first : L"absent");
        EXPECT_EQ(err, c.first ? 0u : 2u);
        // Read again: a settled file now answers from what was kept.
        EXPECT_EQ(read(&err), c.first ? c.first : L"absent");

        // The change comes only after the first two reads, so for a settled file the store already
        // holds a kept value that the third read must not return once stale.
        c.change(files[i]);
        EXPECT_EQ(read(&err), c.second ? c.second : L"absent");
        EXPECT_EQ(err, c.second ? 0u : 2u);
    }
}

// Names the two instances after their parameter, so test output shows JustWritten or OnceSettled.
INSTANTIATE_TEST_SUITE_P(FirstRead, PreferenceOnDiskTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "OnceSettled" : "JustWritten";
                         });

// The port registry is read on the callers' threads: while values go up one
// by one, no reader may see one go back, and every reader sees the last.
TEST_F(PreferenceTest, ReadersOnOtherThreadsNeverSeeAValueGoBack)
{
    constexpr int kLast = 60;
    ASSERT_EQ(WritePreferenceInt(1, L"libParlon", L"Port", 0, kDomain), 0u);
    std::atomic<bool> written{false};
    std::atomic<int> wentBack{0};
    std::atomic<int> sawLast{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            int seen = 0;
            for (;;) {
                // done is loaded before the read. A reader that sees it true still reads once more
                // after every write has returned, so it must find kLast, and sawLast reaching 4
                // shows each reader did.
                const bool done = written.load();
                const int value = GetPreferenceInt(1, L"libParlon", L"Port", -1, nullptr, kDomain);
                if (value < seen)
                    ++wentBack;
                seen = std::max(seen, value);
                if (value == kLast) {
                    ++sawLast;
                    return;
                }
                if (done)
                    return;
            }
        });
    }
    // Values rise from 1 to 60; any reader that then sees a value smaller than one it saw before
    // counts in wentBack.
    for (int value = 1; value <= kLast; ++value)
        ASSERT_EQ(WritePreferenceInt(1, L"libParlon", L"Port", value, kDomain), 0u);
    written = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(wentBack.load(), 0);
    EXPECT_EQ(sawLast.load(), 4);
}

// Every name under folder, hidden ones too, sorted.
QStringList EverythingIn(const QString& folder)
{
    QStringList names;
    // Names are full paths, walked recursively with hidden and system entries included, then
    // sorted, so any file or folder a read creates shows up as a difference.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names << it.next();
    names.sort();
    return names;
}

// Scope 0 reads the machine-wide file where QSettings would write it, else
// the per-user one, as a settings object of CreateQSettingsObject(0) reads;
// finding out makes nothing on disk.
TEST_F(PreferenceTest, MachineScopeReadsTheFilesASettingsObjectOfScope0Reads)
{
    struct Case
    {
        const char* what;
        std::function<void(const QString& machineFolder)> prepare;
    };
    const Case cases[] = {
        {"a machine-wide file", [](const QString& folder) {
             WriteRaw(folder + "/NORVO Technologies.conf", IniText("machine"));
         }},
        {"no machine-wide file", [](const QString&) {}},
        {"a folder in place of the machine-wide file", [](const QString& folder) {
             ASSERT_TRUE(QDir().mkpath(folder + "/NORVO Technologies.conf"));
         }},
        {"no machine-wide folder", [](const QString& folder) {
             ASSERT_TRUE(QDir(folder).removeRecursively());
         }},
    };
    WriteRaw(userFile(), IniText("user"));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        // Each case gets a machine folder of its own, so a file or folder made for one case cannot
        // affect the next.
        const QString folder = m_root.path() + QStringLiteral("/machine %1").arg(i);
        ASSERT_TRUE(QDir().mkpath(folder));
        c.prepare(folder);
        SetPreferenceFolder(QSettings::SystemScope, folder);
        const QStringList before = EverythingIn(m_root.path());

        unsigned long err = 99;
        // The read must leave the temporary tree unchanged. It must also answer what a QSettings
        // object from CreateQSettingsObject(0) answers, err included.
        const std::wstring read = W(GetPreferenceString(0, L"Group", L"Value", L"absent", &err, kDomain));
        EXPECT_EQ(EverythingIn(m_root.path()), before);

        const std::unique_ptr<QSettings> settings(CreateQSettingsObject(0));
        EXPECT_EQ(read, settings->value(QLatin1String(kGroupValue), QStringLiteral("absent"))
                            .toString().toStdWString());
        EXPECT_EQ(err, settings->contains(QLatin1String(kGroupValue)) ? 0u : 2u);
    }
}

class CanWriteTest : public PreferenceTest
{
protected:
    QString probeName(const QString& folder) const
    {
        // A hidden name made unique per process. The link test plants its link at this name, where
        // the check's probe file is expected to go.
        return folder + QStringLiteral("/.norvo-write-probe-%1").arg(::getpid());
    }
};

TEST_F(CanWriteTest, AnExistingWritableFileIsWritable)
{
    const QString file = m_machine + QStringLiteral("/existing.conf");
    QFile create(file);
    ASSERT_TRUE(create.open(QIODevice::WriteOnly));
    create.close();
    QSettings settings(file, QSettings::IniFormat);
    EXPECT_TRUE(CanWriteToDefaultSettingsPath(&settings, QString(), QString()));
}

TEST_F(CanWriteTest, AMissingFileIsWritableWhenItsFolderIsAndNoProbeStays)
{
    QSettings settings(m_machine + QStringLiteral("/new.conf"), QSettings::IniFormat);
    EXPECT_TRUE(CanWriteToDefaultSettingsPath(&settings, QString(), QString()));
    // The check must remove any probe file it made, leaving the folder empty.
    EXPECT_EQ(QDir(m_machine).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
}

TEST_F(CanWriteTest, AMissingFolderIsNotWritable)
{
    QSettings settings(m_machine + QStringLiteral("/no folder/new.conf"), QSettings::IniFormat);
    EXPECT_FALSE(CanWriteToDefaultSettingsPath(&settings, QString(), QString()));
}

// In a shared folder someone may plant a link where the probe goes: it must
// neither be followed (truncating its target) nor removed.
TEST_F(CanWriteTest, APlantedLinkIsNeitherFollowedNorRemoved)
{
    const QString victim = m_root.path() + QStringLiteral("/victim");
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("precious");
    file.close();
    const QString planted = probeName(m_machine);
    // The link stands where the probe would be made. The check must answer false, leave the
    // victim's text as it was and leave the link in place.
    ASSERT_TRUE(QFile::link(victim, planted));

    QSettings settings(m_machine + QStringLiteral("/new.conf"), QSettings::IniFormat);
    EXPECT_FALSE(CanWriteToDefaultSettingsPath(&settings, QString(), QString()));

    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("precious"));
    EXPECT_EQ(QFileInfo(planted).symLinkTarget(), victim);
}

TEST_F(CanWriteTest, AnUnprivilegedUserSeesTheFileAndFolderPermissions)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to uid 65534";
    const QString shared = m_root.path() + QStringLiteral("/shared");
    ASSERT_TRUE(QDir().mkpath(shared));
    const QString rootFile = m_machine + QStringLiteral("/root.conf");
    QFile create(rootFile);
    ASSERT_TRUE(create.open(QIODevice::WriteOnly));
    create.close();
    ASSERT_EQ(::chmod(QFile::encodeName(m_root.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(m_machine).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(rootFile).constData(), 0644), 0);
    // 01777 makes the shared folder world-writable with the sticky bit, like /tmp; the root-owned
    // 0644 file must not be writable by the unprivileged user.
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);

    const QString missingInShared = shared + QStringLiteral("/new.conf");
    // In the child, the read-only file must fail the check and a missing file in the shared folder
    // must pass. The empty shared folder checked afterwards shows no probe was left behind.
    const int failedCheck = norvotest::runInChild([&] {
        QSettings readOnly(rootFile, QSettings::IniFormat);
        if (CanWriteToDefaultSettingsPath(&readOnly, QString(), QString()))
            return 1;
        QSettings inShared(missingInShared, QSettings::IniFormat);
        if (!CanWriteToDefaultSettingsPath(&inShared, QString(), QString()))
            return 2;
        return 0;
    }, 60, true);
    EXPECT_EQ(failedCheck, 0);
    EXPECT_EQ(QDir(shared).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
}

} // namespace

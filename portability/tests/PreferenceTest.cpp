#include "portability/Preference.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

const CAtlString kDomain(NORVO_REGISTRY_DOMAIN);
const CAtlString kKey(L"Software\\NORVO Technologies\\Quillo Software");

std::wstring W(const CAtlString& text)
{
    return std::wstring(text.GetString());
}

struct DiskValue
{
    bool present = false;
    std::string value;
};

// Reads a value, or every key, of a settings file in a second process.
DiskValue readFromDisk(const QString& file, const QString& key = QString())
{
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
        ASSERT_TRUE(m_root.isValid());
        m_user = m_root.path() + QStringLiteral("/user");
        m_machine = m_root.path() + QStringLiteral("/machine");
        ASSERT_TRUE(QDir().mkpath(m_user));
        ASSERT_TRUE(QDir().mkpath(m_machine));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_user);
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, m_machine);
    }

    static QString fileIn(const QString& folder, const QString& organisation,
                          const QString& application)
    {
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
        ASSERT_EQ(RecursivePreferenceDelete(c.scope, L"", kDomain), 0u);
    }
}

TEST_F(PreferenceTest, KeysAreCaseSensitive)
{
    ASSERT_EQ(WritePreferenceInt(1, L"Software\\Quillo", L"Count", 4, kDomain), 0u);
    unsigned long err = 0;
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
    for (int scope : {0, 1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " scope " + std::to_string(scope));
            ASSERT_EQ(c.write(scope), 0u);
            const DiskValue onDisk = readFromDisk(scope == 0 ? machineFile() : userFile(), c.key);
            EXPECT_TRUE(onDisk.present);
            EXPECT_EQ(onDisk.value, c.expected);
        }
    }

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
    const Case cases[] = {
        {L"Stored", L"fallback", L"value", 0},
        {L"Empty", L"fallback", L"", 0},
        {L"Number", L"fallback", L"42", 0},
        {L"Missing", L"fallback", L"fallback", 2},
        {L"Missing", L"", L"", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromWCharArray(c.valueName).toStdString());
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
    for (int i = 0; i < 256; ++i)
        written[i] = static_cast<unsigned char>(255 - i);
    ASSERT_EQ(WritePreferenceBinaryData(1, kKey, L"Blob", sizeof written, written, kDomain), 0u);

    unsigned long size = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(GetPreferenceBinaryData(1, kKey, L"Blob", size, &data, kDomain), 0u);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(size, sizeof written);
    EXPECT_EQ(std::memcmp(data, written, sizeof written), 0);
    delete[] data;
}

TEST_F(PreferenceTest, BinaryReaderLeavesItsOutputsAloneForMissingOrEmptyValues)
{
    const unsigned char none[1] = {0};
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
    EXPECT_EQ(DeletePreference(1, kKey, L"NeverThere", kDomain), 0u);
}

TEST_F(PreferenceTest, RecursivePreferenceDeleteRemovesTheKeyAndWhatIsBelowIt)
{
    struct Case
    {
        const wchar_t* keyPath;
        const char* keysLeft;  // sorted: " " comes before "/"
    };
    const Case cases[] = {
        {L"Quillo", "Quillo Software/Path\nTools/Count\n"},
        {L"\\Quillo\\Board\\", "Quillo Software/Path\nQuillo/Path\nTools/Count\n"},
        {L"Missing", "Quillo Software/Path\nQuillo/Board/Id\nQuillo/Path\nTools/Count\n"},
        {L"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromWCharArray(c.keyPath).toStdString());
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
    ListPreferences(1, L"\\Software\\NORVO Technologies\\Quillo Software\\", names, kDomain);
    std::wstring listed;
    for (size_t i = 0; i < names.GetCount(); ++i)
        listed += W(names[i]) + L";";
    EXPECT_EQ(listed, L"already there;Entravo;Install Information;Alpha;Zeta;");

    CAtlArray<CAtlString> none;
    ListPreferences(1, L"Software\\Missing", none, kDomain);
    EXPECT_EQ(none.GetCount(), 0u);
}

TEST_F(PreferenceTest, TheDomainTextHasNoEffect)
{
    ASSERT_EQ(WritePreferenceString(1, kKey, L"Path", L"/opt", CAtlString(ENTRAVO_PREFERENCE_DOMAIN)),
              0u);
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
    ASSERT_EQ(::chmod(QFile::encodeName(m_root.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(m_machine).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(machineFile()).constData(), 0644), 0);
    ASSERT_EQ(::chown(QFile::encodeName(m_user).constData(), norvotest::kNobody, norvotest::kNobody), 0);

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
    static int argc = 1;
    static char name[] = "portability_preference_tests";
    static char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    const QString savedOrganisation = QCoreApplication::organizationName();
    QCoreApplication::setOrganizationName(QStringLiteral("Some Maker"));
    ASSERT_FALSE(QCoreApplication::applicationName().isEmpty());

    const uint32_t written = WritePreferenceInt(1, L"libParlon", L"000000000000035", 5000, kDomain);
    QCoreApplication::setOrganizationName(savedOrganisation);
    ASSERT_EQ(written, 0u);

    EXPECT_EQ(readFromDisk(userFile(), "libParlon/000000000000035").value, "5000");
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
    const Case cases[] = {
        {"", "NORVO Technologies"},
        {"norvoware", "NORVO Technologies"},
        {"Norvoware", "Norvoware"},
        {"Other Maker", "Other Maker"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.organisation);
        {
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
            CSettingsNamesScope inner(QString(), QStringLiteral("Language Setup"));
            ASSERT_EQ(WritePreferenceString(1, L"Quillo", L"LanguageID", L"0409", kDomain), 0u);
        }
        // Back to the outer scope's names.
        EXPECT_EQ(GetPreferenceInt(1, L"libParlon", L"000000000000035", 0, nullptr, kDomain),
                  40000);
    }
    ASSERT_EQ(WritePreferenceInt(1, L"Plain", L"Value", 1, kDomain), 0u);
    try {
        CSettingsNamesScope names(QString(), QStringLiteral("Thrown Through"));
        throw std::runtime_error("leaves the scope by an exception");
    } catch (const std::runtime_error&) {
    }
    ASSERT_EQ(WritePreferenceInt(1, L"Plain", L"AfterThrow", 2, kDomain), 0u);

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

class CanWriteTest : public PreferenceTest
{
protected:
    QString probeName(const QString& folder) const
    {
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
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);

    const QString missingInShared = shared + QStringLiteral("/new.conf");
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

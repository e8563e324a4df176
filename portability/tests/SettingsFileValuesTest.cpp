/*
 * Checks that CSettingsFileValues reads values from settings files exactly as QSettings does. Each
 * key is asked of the store and compared two ways: with what a separate probe process reports for
 * that key, and with a QSettings object in this process. The probe's answer is plain text, so the
 * store's value is turned into the same text before the two are compared. Further tests cover a
 * key held by two sections, the search order over several files, and the time rule for when a file
 * counts as settled. A last test covers how keys are normalised.
 */
#include "portability/SettingsFileValues.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QStringList>
#include <QVariant>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// What the probe process reported for one key.
struct SProbed
{
    // True only when the probe exited with code 0; it stays false when the probe timed out or
    // crashed.
    bool present = false;
    QString text;  // toString(), or "bytes:" and hex digits for a byte array
};

// What a QSettings object of a process of its own, made for this one read,
// answers for key.
SProbed ProbeFile(const std::string& file, const QString& key)
{
    QProcess probe;
    probe.start(QStringLiteral(PREFERENCE_PROBE), {QFile::decodeName(file.c_str()), key});
    // A probe that runs past 30 seconds or does not exit normally is recorded as a failure and
    // counts as not present.
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << "the settings probe did not finish";
        return {};
    }
    const QByteArray text = probe.readAllStandardOutput();
    // The exit code says whether the key exists, and standard output, read as UTF-8, holds the
    // value's text.
    return {probe.exitCode() == 0, QString::fromUtf8(text.constData(), text.size())};
}

// Writes the store's value in the probe's format: byte arrays become "bytes:" and lowercase hex,
// so the bytes 0x01 0xFF give "bytes:01ff", and anything else uses toString().
QString TextOf(const QVariant& value)
{
    if (value.type() == QVariant::ByteArray)
        return QStringLiteral("bytes:") + QString::fromLatin1(value.toByteArray().toHex());
    return value.toString();
}

// The bytes QSettings writes for these values.
std::string WrittenByQSettings(const norvotest::TempDir& folder,
                               const std::vector<std::pair<const char*, QVariant>>& values)
{
    // The inner scope destroys the QSettings object, which writes the file before readFile reads
    // it back.
    const std::string file = folder.file("written-by-qsettings.conf");
    {
        QSettings settings(QFile::decodeName(file.c_str()), QSettings::NativeFormat);
        for (const auto& value : values)
            settings.setValue(QLatin1String(value.first), value.second);
    }
    return norvotest::readFile(file);
}

TEST(SettingsFileValues, ValuesAreWhatAFreshQSettingsObjectReads)
{
    norvotest::TempDir folder;
    // Holds the bytes 0 to 255, so every byte value must survive a round trip through the file.
    QByteArray everyByte;
    for (int i = 0; i < 256; ++i)
        everyByte.append(static_cast<char>(i));
    // "Top" has no group, so QSettings writes it under [General], which is why "General/Top" is
    // also asked for. "Types/Missing" is never written and checks the not-found path.
    const std::string written = WrittenByQSettings(folder, {
        {"Types/Bytes", everyByte},
        {"Types/Number", 42},
        {"Types/Negative", -7},
        {"Types/Real", 2.5},
        {"Types/Truth", true},
        {"Types/List", QStringList{QStringLiteral("a"), QStringLiteral("b, c")}},
        {"Types/Rect", QRect(1, 2, 3, 4)},
        {"Types/Size", QSize(5, 6)},
        {"Types/Point", QPoint(7, 8)},
        {"Types/Time", QDateTime(QDate(2024, 2, 29), QTime(12, 30), Qt::UTC)},
        {"Types/At", QStringLiteral("@at the start")},
        {"Types/Nul", QString::fromUtf16(u"nul\0inside", 10)},
        {"Types/Unicode", QString::fromUtf8("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80")},
        {"Types/Empty", QString()},
        {"Types/Key With Spaces=And/Slash", QStringLiteral("odd key")},
        {"Top", QStringLiteral("general section")},
    });

    struct Case
    {
        const char* what;
        std::string text;
        std::vector<const char*> keys;
    };
    // The first case reads the bytes QSettings itself produced; the rest are hand-written files
    // full of edge cases QSettings must still parse.
    const Case cases[] = {
        {"values of every type, as QSettings writes them", written,
         {"Types/Bytes", "Types/Number", "Types/Negative", "Types/Real", "Types/Truth",
          "Types/List", "Types/Rect", "Types/Size", "Types/Point", "Types/Time", "Types/At",
          "Types/Nul", "Types/Unicode", "Types/Empty", "Types/Key With Spaces=And/Slash", "Top",
          "General/Top", "Types/Missing"}},
        {"quotes, escapes and commas",
         "[Group]\nQuoted=\"a, b\"\nList=a, b, c\nEscaped=tab\\there\\nnext\nPadded=  padded  \n"
         "Number= 35 \nHex=0x1F\n",
         {"Group/Quoted", "Group/List", "Group/Escaped", "Group/Padded", "Group/Number", "Group/Hex"}},
        {"unusual spellings of a key", "[Group]\nValue=1\n",
         {"Group/Value", "/Group/Value", "Group//Value", "Group/Value/", "//Group///Value//",
          "group/value", "Group", "/"}},
        {"percent-encoded names", "[Group%20Name]\nKey%2FPart=1\nkey%20space=2\n%E9t%E9=3\n",
         {"Group Name/Key/Part", "Group Name/key space", "Group%20Name/Key%2FPart",
          "Group Name/\xC3\xA9t\xC3\xA9"}},
        {"sections repeated, keys repeated", "[a]\nx=1\n[b]\ny=2\n[a]\nx=3\nx=4\nz=5\n",
         {"a/x", "a/z", "b/y"}},
        {"comments, blank lines and CRLF", "; comment\r\n\r\n[Group]\r\nValue=crlf\r\n#x=1\r\n",
         {"Group/Value", "Group/#x"}},
        {"a byte-order mark and bytes that are not UTF-8",
         "\xEF\xBB\xBF[Group]\nUtf8=caf\xC3\xA9\nLatin=caf\xE9\n", {"Group/Utf8", "Group/Latin"}},
        {"a value continued on the next line", "[Group]\nValue=first \\\n  second\nAfter=1\n",
         {"Group/Value", "Group/After"}},
        {"no line end after the last value", "[Group]\nValue=last", {"Group/Value"}},
        {"empty values, names and sections", "[Group]\nEmpty=\n=no name\n[]\nx=1\n[General]\n=top\n",
         {"Group/Empty", "Group", "Group/", "x", "General/x", "/"}},
        {"text that is not a settings file", std::string("\x00\x01garbage\n[unclosed\nk=v\n", 25),
         {"k", "unclosed/k", "garbage"}},
        {"an empty file", "", {"Group/Value"}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        // Each case writes its own file named by its index, so no case reads another case's text.
        const std::string file = folder.file("case" + std::to_string(i) + ".conf");
        norvotest::writeFile(file, c.text);
        for (const char* key : c.keys) {
            SCOPED_TRACE(key);
            const QString name = QString::fromUtf8(key);
            QVariant value;
            // The store is given a list holding a single file. Its answer is compared with the
            // probe for presence, then for text, and with an in-process QSettings for the value
            // itself.
            const bool found = CSettingsFileValues::Instance().Find({file}, name, &value);
            const SProbed probed = ProbeFile(file, name);
            EXPECT_EQ(found, probed.present);
            // Text is compared only when both found the key; a disagreement about presence has
            // already been reported above.
            if (found && probed.present) {
                EXPECT_EQ(TextOf(value), probed.text);
            }
            const QSettings reference(QFile::decodeName(file.c_str()), QSettings::NativeFormat);
            // When neither finds the key, value stays a default QVariant and reference.value()
            // returns an invalid one, so this still passes.
            EXPECT_EQ(value, reference.value(name));
            EXPECT_EQ(value.toInt(), reference.value(name).toInt());
        }
    }
}

// QSettings parses a file one section at a time, as keys are asked for: for
// a key under a section that is named like a subkey of another ("[a/b]"
// beside "[a]" with "b\c"), it answers from whichever of them earlier reads
// happened to parse. The store parses the whole file, and answers as
// QSettings does once it has read every key: the later section, in the order
// of their names, gives a key that both give.
TEST(SettingsFileValues, SectionsNamedLikeSubkeysAnswerAsTheWholeFile)
{
    norvotest::TempDir folder;
    const std::string file = folder.file("nested.conf");
    norvotest::writeFile(file, "[a/b]\nc=2\n[a]\nb\\c=1\nb\\d=4\nx=3\n");
    const QSettings reference(QFile::decodeName(file.c_str()), QSettings::NativeFormat);
    // allKeys() makes the reference parse every section, so it answers as after a full read, which
    // is the behaviour the store is meant to match.
    reference.allKeys();
    for (const char* key : {"a/b/c", "a/b/d", "a/x"}) {
        SCOPED_TRACE(key);
        QVariant value;
        EXPECT_TRUE(CSettingsFileValues::Instance().Find({file}, QLatin1String(key), &value));
        EXPECT_EQ(value, reference.value(QLatin1String(key)));
    }
    QVariant both;
    // "a/b/c" is given both by [a/b] (c=2) and by [a] (b\c=1); "a/b" sorts after "a", so its 2
    // wins.
    CSettingsFileValues::Instance().Find({file}, QStringLiteral("a/b/c"), &both);
    EXPECT_EQ(both.toInt(), 2);
}

TEST(SettingsFileValues, TheFirstFileThatHoldsTheKeyAnswers)
{
    norvotest::TempDir folder;
    norvotest::writeFile(folder.file("first.conf"), "[Group]\nOnlyFirst=first\nBoth=first\n");
    norvotest::writeFile(folder.file("second.conf"), "[Group]\nOnlySecond=second\nBoth=second\n");
    // A directory with a settings-file name. Placed before the real files together with a missing
    // path, it checks that neither one stops the search.
    ASSERT_EQ(::mkdir(folder.file("folder.conf").c_str(), 0755), 0);
    // Order matters: "Group/Both" must come from first.conf because it is listed before
    // second.conf.
    const std::vector<std::string> files = {folder.file("missing.conf"), folder.file("folder.conf"),
                                            folder.file("first.conf"), folder.file("second.conf")};
    struct Case
    {
        const char* key;
        bool found;
        const char* value;
    };
    const Case cases[] = {
        {"Group/OnlyFirst", true, "first"},
        {"Group/OnlySecond", true, "second"},
        {"Group/Both", true, "first"},
        {"Group/Neither", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        QVariant value;
        EXPECT_EQ(CSettingsFileValues::Instance().Find(files, QString::fromUtf8(c.key), &value), c.found);
        // A key that is not found leaves value invalid, so its toString() is "", matching the
        // expected empty value.
        EXPECT_EQ(value.toString().toStdString(), c.value);
    }
}

TEST(SettingsFileValues, AFileIsTrustedOnlyOnceItsLastChangeIsOldEnough)
{
    const long kSettled = CSettingsFileValues::kSettledSeconds;
    // Half a microsecond past a whole second, so the nanosecond field decides the boundary cases
    // below.
    const timespec now{1000000, 500};
    struct Case
    {
        const char* what;
        timespec modified;
        timespec changed;
        bool settled;
    };
    // A file is settled only when both its modification time and its status-change time are at
    // least kSettled before now. Changed at now.tv_sec minus kSettled with 500 ns is exactly
    // kSettled ago and counts; at 501 ns it is one nanosecond short and does not. A time later
    // than now never counts.
    const Case cases[] = {
        {"both long ago", {1000, 0}, {2000, 0}, true},
        {"changed exactly the settling time ago", {1000, 0}, {now.tv_sec - kSettled, 500}, true},
        {"changed a nanosecond less than that ago", {1000, 0}, {now.tv_sec - kSettled, 501}, false},
        {"changed a moment ago", {1000, 0}, {now.tv_sec, 0}, false},
        {"modified a moment ago, status changed long ago", {now.tv_sec - 1, 0}, {1000, 0}, false},
        {"modified in the future", {now.tv_sec + 100, 0}, {1000, 0}, false},
        {"status changed in the future", {1000, 0}, {now.tv_sec + 1, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CSettingsFileValues::Settled(c.modified, c.changed, now), c.settled);
    }
}

TEST(SettingsFileValues, KeysAreNormalisedAsQSettingsNormalisesThem)
{
    struct Case
    {
        const char* key;
        const char* normal;
    };
    // Leading, trailing and repeated slashes collapse, so "//Group///Value//" becomes
    // "Group/Value". "/" and "" both become empty, and spaces and backslashes are kept as they
    // are.
    const Case cases[] = {
        {"Group/Value", "Group/Value"},
        {"/Group/Value", "Group/Value"},
        {"Group/Value/", "Group/Value"},
        {"//Group///Value//", "Group/Value"},
        {"Value", "Value"},
        {"/", ""},
        {"", ""},
        {"a b/c\\d", "a b/c\\d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(NormalisedSettingsKey(QString::fromUtf8(c.key)).toStdString(), c.normal);
    }
}

} // namespace

#include "messaging/libParlon.h"

#include "EndpointTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The whole table, in protocol order: every program of the suite derives the
// same ids from it.
const wchar_t* const kExpectedClassNames[] = {
    L"QWidget", L"QuilloUniqueClass", L"SnapshotUniqueClass", L"PrintCaptureUniqueClass",
    L"PrintCapture2UniqueClass", L"PrintCapture3UniqueClass", L"NORVOScreenKeyboard",
    L"CalibroUniqueClass", L"OcuvoTrackerUniqueClass", L"OcuvoViewUniqueClass",
    L"UpdateOcuvoFirmwareUniqueClass", L"OcuvoFlashWizardUniqueClass", L"PlugmateUniqueClass",
    L"HeedraUniqueClass", L"TandorUniqueClass", L"DisplayInstallerUniqueClass", L"NORVO_HTOOL_6",
    L"MarkerUniqueClass", L"NORVO_POINTER_WINDOW", L"NORVOBoardToolsUniqueClass",
    L"NORVOMeetingRecorder", L"SpotlightUniqueClass", L"ScreenBlindUniqueClass",
    L"MagnifierUniqueClass", L"CalculatorUniqueClass", L"QWidget", L"NORVO Video Player",
    L"HEEDRAPPTToolbarUniqueClass", L"NVLauncherMainDialog", L"KickpadUniqueClass",
    L"NORVOHelpButtonUniqueClass", L"HandheldHubClass", L"BoreloClass", L"PANEL50",
    L"NORVOEntravoUniqueClass",
};
static_assert(sizeof(kExpectedClassNames) / sizeof(kExpectedClassNames[0]) == IPC_CLASS_NAME_COUNT,
              "35 rows");

TEST(EndpointTable, EveryRowFindsItsOwnIdExceptTheRepeatedQWidget)
{
    for (int row = 0; row < IPC_CLASS_NAME_COUNT; ++row) {
        SCOPED_TRACE(row + 1);
        EXPECT_STREQ(g_classNameArrayIPC[row], kExpectedClassNames[row]);
        const HWND expected = row + 1 == 26 ? 1 : static_cast<HWND>(row + 1);
        EXPECT_EQ(FindWindowClassID(kExpectedClassNames[row]), expected);
        EXPECT_EQ(FindWindow(kExpectedClassNames[row]), expected);
    }
}

TEST(EndpointTable, NamesNotInTheTableGiveOne)
{
    const struct {
        const wchar_t* name;
        HWND id;
    } cases[] = {
        {L"NORVOEntravoUniqueClass", 35},
        {L"NORVOBoardToolsUniqueClass", 20},
        {L"NORVO_HTOOL_6", 17},
        {L"norvoentravouniqueclass", 1}, // case matters
        {L"NORVO_htool_6", 1},
        {L"NORVOEntravoUniqueClas", 1},  // a prefix is not the name
        {L"NORVOEntravoUniqueClassX", 1},
        {L" NORVO_HTOOL_6", 1},
        {L"NORVO_MARKER_5", 1},
        {L"", 1},
        {nullptr, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? std::wstring(c.name) : std::wstring(L"(null)"));
        EXPECT_EQ(FindWindowClassID(c.name), c.id);
    }
}

TEST(RegisteredMessageNumber, KnownNames)
{
    const std::wstring longName(70000, static_cast<wchar_t>(0x10FFFF));
    const struct {
        const wchar_t* name;
        unsigned int number;
    } cases[] = {
        {nullptr, 0},
        {L"", 0xC000},
        {L"abc", 0xC24E},
        {L"NV_LOCK_STATE", 0xDBD8},
        {L"NV_TOOLS_LOCK", 0xDC1F},
        {L"HT_EXPAND", 0xCD54},
        {L"LAUNCH_OPTIONS_DIALOG", 0xC564},
        {L"\x00E9", 0xC0E9},         // characters count by their code, not their UTF-8 bytes
        {longName.c_str(), 0xF986}, // the sum wraps at 32 bits before the modulo
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? std::wstring(c.name).substr(0, 24) : std::wstring(L"(null)"));
        EXPECT_EQ(RegisterIPCMessage(c.name), c.number);
    }
}

TEST(RegisteredMessageNumber, NeverExceedsFFFE)
{
    // 0x3FFE * 1 is the largest remainder: a single character of that code.
    EXPECT_EQ(RegisterIPCMessage(L"\x3FFE"), 0xFFFEu);
    EXPECT_EQ(RegisterIPCMessage(L"\x3FFF"), 0xC000u); // the modulus is 0x3FFF, not 0x4000
}

TEST(HandshakeText, DigitsAndNul)
{
    const struct {
        HWND id;
        const char* digits;
    } cases[] = {
        {1, "000000000000001"},
        {35, "000000000000035"},
        {0, "000000000000000"},
        {1234567890, "000001234567890"},
        {0xFFFFFFFFu, "000004294967295"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        unsigned char out[IPC_HANDSHAKE_LENGTH + 1];
        std::memset(out, 0xAA, sizeof(out));
        ConvertHWNDToHandshake(c.id, out);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), 15), c.digits);
        EXPECT_EQ(out[15], 0);
        EXPECT_EQ(out[16], 0xAA); // exactly 16 bytes written
    }
}

class PortRegistry : public RegistryFolderTest
{
};

TEST_F(PortRegistry, WritesAndReadsUnderTheHandshakeDigits)
{
    const HWND id = OwnEndpointId(1);
    const CIPCHandshakeText text = HandshakeOf(id);
    EXPECT_EQ(GetServerPortToPreference(text.data()), 0) << "no entry yet";
    for (unsigned short port : {40000, 1, 65535, 0}) {
        SCOPED_TRACE(port);
        WriteServerPortToPreference(text.data(), port);
        EXPECT_EQ(GetServerPortToPreference(text.data()), port);
        EXPECT_EQ(FileEntry(id).toInt(), port);
    }
    WriteServerPortToPreference(nullptr, 1234);
    EXPECT_EQ(GetServerPortToPreference(nullptr), 0);
    QSettings file(RegistryFile(), QSettings::IniFormat);
    EXPECT_EQ(file.childGroups(), QStringList{"libParlon"});
    EXPECT_EQ(file.allKeys().size(), 1) << "a null handshake writes nothing";
}

} // namespace

#include "messaging/libParlon.h"

#include "portability/CAtlString.h"
#include "portability/Preference.h"

#include <cstring>

const wchar_t* const g_classNameArrayIPC[IPC_CLASS_NAME_COUNT] = {
    L"QWidget",
    L"QuilloUniqueClass",
    L"SnapshotUniqueClass",
    L"PrintCaptureUniqueClass",
    L"PrintCapture2UniqueClass",
    L"PrintCapture3UniqueClass",
    L"NORVOScreenKeyboard",
    L"CalibroUniqueClass",
    L"OcuvoTrackerUniqueClass",
    L"OcuvoViewUniqueClass",
    L"UpdateOcuvoFirmwareUniqueClass",
    L"OcuvoFlashWizardUniqueClass",
    L"PlugmateUniqueClass",
    L"HeedraUniqueClass",
    L"TandorUniqueClass",
    L"DisplayInstallerUniqueClass",
    L"NORVO_HTOOL_6",
    L"MarkerUniqueClass",
    L"NORVO_POINTER_WINDOW",
    L"NORVOBoardToolsUniqueClass",
    L"NORVOMeetingRecorder",
    L"SpotlightUniqueClass",
    L"ScreenBlindUniqueClass",
    L"MagnifierUniqueClass",
    L"CalculatorUniqueClass",
    L"QWidget",
    L"NORVO Video Player",
    L"HEEDRAPPTToolbarUniqueClass",
    L"NVLauncherMainDialog",
    L"KickpadUniqueClass",
    L"NORVOHelpButtonUniqueClass",
    L"HandheldHubClass",
    L"BoreloClass",
    L"PANEL50",
    L"NORVOEntravoUniqueClass",
};

HWND FindWindowClassID(const wchar_t* className)
{
    if (!className)
        return 1;
    const CAtlString name(className);
    for (int row = 0; row < IPC_CLASS_NAME_COUNT; ++row) {
        if (name.Compare(g_classNameArrayIPC[row]) == 0)
            return static_cast<HWND>(row + 1);
    }
    return 1;
}

HWND FindWindow(const wchar_t* className)
{
    return FindWindowClassID(className);
}

unsigned int RegisterIPCMessage(const wchar_t* name)
{
    if (!name)
        return 0;
    uint32_t sum = 0;
    uint32_t position = 1;
    for (const wchar_t* c = name; *c; ++c, ++position)
        sum += static_cast<uint32_t>(*c) * position;
    return 0xC000u + sum % 0x3FFFu;
}

void ConvertHWNDToHandshake(HWND id, unsigned char* out)
{
    uint32_t rest = id;
    for (int position = IPC_HANDSHAKE_LENGTH - 2; position >= 0; --position) {
        out[position] = static_cast<unsigned char>('0' + rest % 10);
        rest /= 10;
    }
    out[IPC_HANDSHAKE_LENGTH - 1] = 0;
}

namespace {

const wchar_t kRegistryKey[] = L"libParlon";

// The digits of the handshake text, up to its NUL.
CAtlString RegistryValueName(const unsigned char* handshake)
{
    const char* digits = reinterpret_cast<const char*>(handshake);
    return CAtlString(digits, static_cast<int>(strnlen(digits, IPC_HANDSHAKE_LENGTH - 1)));
}

// The names lock is held for the whole access, so no other thread's settings
// call runs under these names, or these under another's.
class CRegistryNames
{
public:
    CRegistryNames() : m_scope(QStringLiteral("NORVO Technologies"), QStringLiteral("IPCServerPort")) {}

private:
    CSettingsNamesScope m_scope;
};

} // namespace

void WriteServerPortToPreference(const unsigned char* handshake, unsigned short port)
{
    if (!handshake)
        return;
    CRegistryNames names;
    WritePreferenceInt(1, kRegistryKey, RegistryValueName(handshake), port, NORVO_REGISTRY_DOMAIN);
}

unsigned short GetServerPortToPreference(const unsigned char* handshake)
{
    if (!handshake)
        return 0;
    CRegistryNames names;
    unsigned long error = 0;
    const int value = GetPreferenceInt(1, kRegistryKey, RegistryValueName(handshake), 0, &error,
                                       NORVO_REGISTRY_DOMAIN);
    return static_cast<unsigned short>(value & 0xFFFF);
}

// libFuzzer target: arbitrary bytes as a ".strings" file, loaded as the
// resource manager loads one, then tokenised again into a small buffer so
// that the overflow path runs, and looked up.

#include "localisation/ResourceManagerLinux.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1u << 20)
        return 0;
    std::vector<unsigned char> bytes(data, data + size);
    CResourceManagerLinux manager;
    manager.LoadResourcesFromBytes(bytes.data(), static_cast<unsigned>(bytes.size()), L"fuzz.strings");

    std::vector<unsigned char> again(data, data + size);
    const std::vector<wchar_t> units =
        CResourceManagerLinux::_DecodeUnits(again.data(), static_cast<unsigned>(again.size()));
    const int count = static_cast<int>(units.size());
    const wchar_t separators[] = {L'=', L';', L' ', L'\t', L'\r', L'\n', L'\0'};
    wchar_t token[8];
    int position = 0;
    int tokens = 0;
    while (position != -1) {
        position = CResourceManagerLinux::_GetToken(units.data(), position, count, token, 8,
                                                    separators, 7);
        if (position > count)
            __builtin_trap();
        if (tokens++ % 2 == 0)
            (void)manager.GetTranslatedString(CAtlString(token), nullptr);
        else
            (void)manager.GetUnTranslatedString(CAtlString(token));
    }
    std::vector<wchar_t> line(16);
    position = 0;
    while (position != -1)
        position = GetString(units.data(), position, count, line.data(), 16);
    return 0;
}

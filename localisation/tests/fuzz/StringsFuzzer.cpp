// libFuzzer target: arbitrary bytes as a ".strings" file, loaded as the
// resource manager loads one, then tokenised again into a small buffer so
// that the overflow path runs, and every token looked up both ways, through
// the translator that tr() calls as well.

#include "localisation/QStringsTranslator.h"
#include "localisation/ResourceManagerFactory.h"
#include "localisation/ResourceManagerLinux.h"

#include "portability/CAtlStringA.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1u << 20)
        return 0;
    CResourceManagerFactory::FreeResourceManager();
    auto* manager = static_cast<CResourceManagerLinux*>(CResourceManagerFactory::GetResourceManager());
    std::vector<unsigned char> bytes(data, data + size);
    manager->LoadResourcesFromBytes(bytes.data(), static_cast<unsigned>(bytes.size()), L"fuzz.strings");

    std::vector<unsigned char> again(data, data + size);
    const std::vector<wchar_t> units =
        CResourceManagerLinux::_DecodeUnits(again.data(), static_cast<unsigned>(again.size()));
    const int count = static_cast<int>(units.size());
    const wchar_t separators[] = {L'=', L';', L' ', L'\t', L'\r', L'\n', L'\0'};
    const QStringsTranslator translator;
    wchar_t token[8];
    int position = 0;
    int tokens = 0;
    while (position != -1) {
        position = CResourceManagerLinux::_GetToken(units.data(), position, count, token, 8,
                                                    separators, 7);
        if (position > count)
            __builtin_trap();
        const CAtlString text(token);
        const CAtlStringA utf8(token);
        switch (tokens++ % 3) {
        case 0: (void)manager->GetTranslatedString(text, nullptr); break;
        case 1: (void)manager->GetUnTranslatedString(text); break;
        default: (void)translator.translate("fuzz", utf8.GetString()); break;
        }
        (void)manager->GetTranslatedString(utf8.GetString(), nullptr);
    }
    std::vector<wchar_t> line(16);
    position = 0;
    while (position != -1)
        position = GetString(units.data(), position, count, line.data(), 16);
    return 0;
}

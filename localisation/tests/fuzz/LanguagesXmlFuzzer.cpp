// libFuzzer target: arbitrary bytes as a languages.xml, parsed both ways the
// readers parse it (UTF-8, and with the encoding detected), then walked as the
// readers and the language list walk it.
//
// The system's TinyXML is not instrumented, so AddressSanitizer sees its
// reads only where they pass through an intercepted function. A second stage
// therefore hands TinyXML the prepared text at the very end of a page that a
// page without access follows: any read past the text's terminator faults.

#include "localisation/LanguagesXmlDocument.h"

#include "portability/CAtlString.h"
#include "portability/CAtlStringA.h"
#include "portability/UTFUtils.h"

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

namespace {

const char* const kAttributes[] = {"ID", "Code", "NativeName", "RightToLeft"};

void walk(const CLanguagesXmlDocument& document)
{
    const CAtlString value(L"en_US");
    for (const TiXmlElement* language = document.FirstLanguage(); language;
         language = CLanguagesXmlDocument::NextLanguage(language)) {
        if (!CLanguagesXmlDocument::IsUsableLanguage(language))
            continue;
        for (const char* name : kAttributes) {
            const char* text = language->Attribute(name);
            const CAtlString wide(text ? text : "");
            (void)wide.CompareNoCase(value);
            const CAtlString converted = MakeWideStringFromUTF8String(CAtlStringA(text ? text : ""));
            (void)converted.GetLength();
        }
        unsigned int id = 0;
        if (const char* text = language->Attribute("ID"))
            (void)std::sscanf(text, "%x", &id);
    }
}

// The text and its terminator, ending where an inaccessible page begins.
class GuardedText
{
public:
    explicit GuardedText(const std::string& text)
    {
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const std::size_t need = text.size() + 1;
        m_pages = (need + page - 1) / page;
        m_size = (m_pages + 1) * page;
        void* base = ::mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            __builtin_trap();
        m_base = static_cast<char*>(base);
        if (::mprotect(m_base + m_pages * page, page, PROT_NONE) != 0)
            __builtin_trap();
        m_text = m_base + m_pages * page - need;
        std::memcpy(m_text, text.c_str(), need);
    }
    ~GuardedText() { ::munmap(m_base, m_size); }
    GuardedText(const GuardedText&) = delete;
    GuardedText& operator=(const GuardedText&) = delete;

    const char* c_str() const { return m_text; }

private:
    char* m_base = nullptr;
    char* m_text = nullptr;
    std::size_t m_pages = 0;
    std::size_t m_size = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The readers convert the wanted attribute in the current locale.
    std::setlocale(LC_ALL, "C.UTF-8");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    for (TiXmlEncoding encoding : {TIXML_ENCODING_UTF8, TIXML_ENCODING_UNKNOWN}) {
        CLanguagesXmlDocument document;
        document.Parse(reinterpret_cast<const char*>(data), size, encoding, L"fuzz.xml");
        walk(document);
    }

    std::string text;
    bool repaired = false;
    std::string problem;
    if (CLanguagesXmlDocument::PrepareText(reinterpret_cast<const char*>(data), size, text, repaired,
                                           problem)) {
        const GuardedText guarded(text);
        for (TiXmlEncoding encoding : {TIXML_ENCODING_UTF8, TIXML_ENCODING_UNKNOWN}) {
            TiXmlDocument document;
            document.Parse(guarded.c_str(), nullptr, encoding);
        }
    }
    return 0;
}

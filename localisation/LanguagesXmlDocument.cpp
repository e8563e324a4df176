/*
 * Makes a catalogue's bytes fit for TinyXML and walks the language elements it parses. LoadFile
 * reads the file into a buffer and passes it to Parse. Parse runs PrepareText, which cuts the text
 * at the first NUL, turns CR into LF, replaces invalid UTF-8, and counts '>' and '=' against the
 * limits. Only then does Parse give the text to TinyXML. Problems go to standard error through
 * report. m_parsed becomes true only after a clean parse, so FirstLanguage gives null after any
 * failure.
 */
#include "localisation/LanguagesXmlDocument.h"

#include "portability/CFileManipulator.h"
#include "portability/UTFUtils.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";

// When the name's conversion to UTF-8 gives null, "(unnamed)" is printed in its place; the
// converted text is released with free.
void report(const CAtlString& name, const std::string& problem)
{
    char* utf8 = makeCAfromWCA32(name.GetString());
    std::fprintf(stderr, "languages catalogue %s: %s\n", utf8 ? utf8 : "(unnamed)",
                 problem.c_str());
    std::free(utf8);
}

bool inRange(unsigned char byte, unsigned char low, unsigned char high)
{
    return byte >= low && byte <= high;
}

// Bytes of the valid UTF-8 sequence at p (at most end - p), or 0 when the
// bytes there are not one; skip is then how many bytes to replace by one
// U+FFFD (the lead and whatever of its sequence was valid).
std::size_t validSequence(const unsigned char* p, const unsigned char* end, std::size_t& skip)
{
    // Examples: E2 82 AC returns 3. C3 at the very end of the text returns 0 with skip 1, because
    // the loop stops at end before i reaches need; this is how a cut-short sequence is caught.
    const unsigned char lead = *p;
    skip = 1;
    if (lead < 0x80)
        return 1;
    std::size_t need = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // Leads C0 and C1 (overlong forms), lone continuation bytes 80–BF, and F5–FF all reach the
    // final else and give 0.
    if (inRange(lead, 0xC2, 0xDF)) {
        need = 2;
    } else if (inRange(lead, 0xE0, 0xEF)) {
        need = 3;
        // Lead E0 needs a second byte of at least A0, which excludes overlong three-byte forms.
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;  // no encoded surrogates
    } else if (inRange(lead, 0xF0, 0xF4)) {
        need = 4;
        // Lead F0 needs a second byte of at least 90, which excludes overlong four-byte forms.
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    std::size_t i = 1;
    while (i < need && p + i < end) {
        // Only the second byte has the narrowed range; every later byte may be any continuation
        // byte.
        const bool ok = i == 1 ? inRange(p[i], low, high) : inRange(p[i], 0x80, 0xBF);
        if (!ok)
            break;
        ++i;
    }
    if (i == need)
        return need;
    // skip is the lead plus the valid continuation bytes. So E2 82 41 gives skip 2: one U+FFFD
    // stands for E2 82, and 41 is then read as 'A'.
    skip = i;
    return 0;
}

}  // namespace

bool IsPlainLanguageCode(const char* code)
{
    // A null or empty code counts as plain, so an element without Code is usable.
    if (!code || !*code)
        return true;
    // Refused because they would name the current or parent folder; longer runs of dots still
    // pass.
    if (std::strcmp(code, ".") == 0 || std::strcmp(code, "..") == 0)
        return false;
    for (const char* p = code; *p; ++p) {
        const char c = *p;
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
            || (c >= '0' && c <= '9') || c == '_' || c == '@' || c == '.' || c == '-';
        if (!plain)
            return false;
    }
    return true;
}

bool CLanguagesXmlDocument::PrepareText(const char* data, std::size_t size, std::string& text,
                                        bool& repaired, std::string& problem)
{
    text.clear();
    repaired = false;
    problem.clear();
    // Null data is read as empty text, whatever size says.
    if (!data)
        size = 0;
    const void* nul = size ? std::memchr(data, '\0', size) : nullptr;
    // For example, "ab\0cd" with size 5 is cut to size 2.
    if (nul)
        size = static_cast<std::size_t>(static_cast<const char*>(nul) - data);
    text.reserve(size);

    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const unsigned char* end = p + size;
    int openTags = 0;
    int attributes = 0;
    while (p < end) {
        // CR LF becomes one LF, and a lone CR becomes LF as well.
        if (*p == '\r') {
            text += '\n';
            ++p;
            if (p < end && *p == '\n')
                ++p;
            continue;
        }
        std::size_t skip = 1;
        const std::size_t length = validSequence(p, end, skip);
        if (length == 0) {
            text += kReplacement;
            repaired = true;
            p += skip;
            continue;
        }
        // p[-1] is read only past the first byte. Closing tags and any '>' in text are also
        // counted, so the count can only over-estimate.
        if (*p == '>' && !(p > reinterpret_cast<const unsigned char*>(data) && p[-1] == '/'))
            ++openTags;
        else if (*p == '=')
            ++attributes;
        text.append(reinterpret_cast<const char*>(p), length);
        p += length;
    }
    // The limits are checked only after the whole text has been built; a refusal returns false
    // with the reason in problem.
    if (openTags > kMaxOpenTags) {
        problem = "nested too deeply to be read";
        return false;
    }
    if (attributes > kMaxAttributes) {
        problem = "too many attributes to be read";
        return false;
    }
    return true;
}

bool CLanguagesXmlDocument::LoadFile(const CNorvoFilePath& path)
{
    m_document.Clear();
    m_parsed = false;
    // A missing file fails without any message.
    if (!path.FileExists())
        return false;
    unsigned char* buffer = nullptr;
    const unsigned int size = CFileManipulator::ReadFileIntoBuffer(path, &buffer);
    // A size of 0 covers both an unreadable file and an empty one.
    if (size == 0) {
        report(path.GetFilePathString(), "cannot be read or is empty");
        return false;
    }
    const bool ok = Parse(reinterpret_cast<const char*>(buffer), size, TIXML_ENCODING_UTF8,
                          path.GetFilePathString());
    // Released after Parse returns; Parse works on its own copy of the bytes in text.
    delete[] buffer;
    return ok;
}

bool CLanguagesXmlDocument::Parse(const char* data, std::size_t size, TiXmlEncoding encoding,
                                  const CAtlString& name)
{
    // Cleared first, so a failed parse leaves no languages from an earlier one.
    m_document.Clear();
    m_parsed = false;
    std::string text;
    bool repaired = false;
    std::string problem;
    if (!PrepareText(data, size, text, repaired, problem)) {
        report(name, problem);
        return false;
    }
    // Repairs are only reported; parsing goes on.
    if (repaired)
        report(name, "holds bytes that are not UTF-8; each was read as U+FFFD");
    m_document.Parse(text.c_str(), nullptr, encoding);
    if (m_document.Error()) {
        char where[64];
        std::snprintf(where, sizeof where, " (line %d, column %d)", m_document.ErrorRow(),
                      m_document.ErrorCol());
        report(name, std::string("is not well formed: ") + m_document.ErrorDesc() + where);
        // A partly built tree is dropped, and m_parsed stays false.
        m_document.Clear();
        return false;
    }
    m_parsed = true;
    return true;
}

const TiXmlElement* CLanguagesXmlDocument::FirstLanguage() const
{
    if (!m_parsed)
        return nullptr;
    const TiXmlElement* root = m_document.RootElement();
    return root ? root->FirstChildElement() : nullptr;
}

const TiXmlElement* CLanguagesXmlDocument::NextLanguage(const TiXmlElement* language)
{
    // Null-safe, so a loop from FirstLanguage ends on null.
    return language ? language->NextSiblingElement() : nullptr;
}

bool CLanguagesXmlDocument::IsUsableLanguage(const TiXmlElement* language)
{
    // An element without a Code attribute gives null here, which IsPlainLanguageCode treats as
    // plain.
    return language && IsPlainLanguageCode(language->Attribute("Code"));
}

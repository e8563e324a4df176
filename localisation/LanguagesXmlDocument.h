#ifndef NORVO_LOCALISATION_LANGUAGESXMLDOCUMENT_H
#define NORVO_LOCALISATION_LANGUAGESXMLDOCUMENT_H

// A parsed languages.xml: the one place TinyXML is handed a catalogue's text.
//
// TinyXML 2.6 trusts its input: a UTF-8 lead byte whose sequence is cut short
// by the end of the text makes it step past the terminator and read beyond the
// buffer, deep nesting exhausts the stack through its recursive parser, and
// the attributes of one element cost quadratic time. So the text is prepared
// first (see PrepareText), and a document the parser cannot take safely is
// refused. Every failure except a missing file writes one line naming the file
// on standard error; a refused or malformed document has no languages.

#include "portability/CAtlString.h"
#include "portability/norvofileutils.h"

#include <tinyxml.h>

#include <cstddef>
#include <string>

class CLanguagesXmlDocument
{
public:
    CLanguagesXmlDocument() = default;
    CLanguagesXmlDocument(const CLanguagesXmlDocument&) = delete;
    CLanguagesXmlDocument& operator=(const CLanguagesXmlDocument&) = delete;

    // Reads the file and parses it as UTF-8, as TinyXML's LoadFile would.
    // False for a missing, unreadable, empty, refused or malformed file.
    bool LoadFile(const CNorvoFilePath& path);
    // Parses bytes in memory. TIXML_ENCODING_UNKNOWN leaves the encoding to
    // TinyXML's detection. The name only labels the messages.
    bool Parse(const char* data, std::size_t size, TiXmlEncoding encoding,
               const CAtlString& name);

    // The first language element (the root's first child element), or null
    // when nothing parsed or there is no root.
    const TiXmlElement* FirstLanguage() const;
    static const TiXmlElement* NextLanguage(const TiXmlElement* language);

    // True when the element may be used: its Code, if any, is a plain name.
    static bool IsUsableLanguage(const TiXmlElement* language);

    // What TinyXML is given: the bytes up to the first NUL (TinyXML stops
    // there), CR LF and lone CR as LF (as its LoadFile does), and every byte
    // that does not begin a complete, valid UTF-8 sequence replaced by
    // U+FFFD. Returns false, with the reason in problem, when the text would
    // nest deeper or hold more attributes than the parser can take safely;
    // repaired tells whether bytes were replaced.
    static bool PrepareText(const char* data, std::size_t size, std::string& text,
                            bool& repaired, std::string& problem);

    // Limits of PrepareText. Each open element needs a '>' not preceded by
    // '/', each attribute an '='; counting those bounds the parser's
    // recursion and its attribute work from above.
    static const int kMaxOpenTags = 2000;
    static const int kMaxAttributes = 10000;

private:
    TiXmlDocument m_document;
    bool m_parsed = false;
};

// A language code that may name a folder: letters, digits and "_", "@", ".",
// "-" only, and not "." or "..". The empty text counts as plain (a missing
// Code reads as empty and names no folder of its own).
bool IsPlainLanguageCode(const char* code);

#endif

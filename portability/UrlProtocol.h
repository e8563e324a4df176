#pragma once

// URL schemes: recognising them at the start of a text and completing a
// hyperlink that lacks one.

#include "portability/CAtlString.h"

enum tagURLPROTOCOLS
{
    URLPROTOCOL_HTTP = 0,
    URLPROTOCOL_FILE = 1,
    URLPROTOCOL_MAILTO = 2,
    URLPROTOCOL_FTP = 3,
    URLPROTOCOL_GOPHER = 4,
    URLPROTOCOL_NNTP = 5,
    URLPROTOCOL_TELNET = 6,
    URLPROTOCOL_NEWS = 7,
    URLPROTOCOL_WAIS = 8,
    URLPROTOCOL_UNKNOWN = 9,
    URLPROTOCOL_HTTPS = 10,
    URLPROTOCOL_PROSPERO = 11
};

// The scheme url begins with, ignoring case; URLPROTOCOL_UNKNOWN for none.
tagURLPROTOCOLS GetUrlProtocol(CAtlString url);

// The prefix a link of the scheme starts with ("mailto://" for mailto);
// "http://" for URLPROTOCOL_UNKNOWN and any number without an entry.
CAtlString GetAppropriateProtocol(tagURLPROTOCOLS protocol);

// A known scheme followed by something more than its prefix.
bool IsValidURL(const CAtlString& url);

// Trims url, turns "\" into "/", and puts "http://" in front of a text that
// has no scheme but looks like an address (holds "/" or "www.", no "://").
// True when url is, or was made, a usable link; url is trimmed either way.
bool MakeValidHyperlink(CAtlString& url);

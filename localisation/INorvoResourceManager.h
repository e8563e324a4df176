#ifndef NORVO_LOCALISATION_INORVORESOURCEMANAGER_H
#define NORVO_LOCALISATION_INORVORESOURCEMANAGER_H

#include "portability/CAtlString.h"

// Answers translation lookups. A key without a translation comes back as itself.
class INorvoResourceManager
{
public:
    virtual ~INorvoResourceManager() = default;
    // key is UTF-8; the comment is ignored.
    virtual CAtlString GetTranslatedString(const char* key, const char* comment) = 0;
};

#endif

#ifndef NORVO_LOCALISATION_RESOURCEMANAGERFACTORY_H
#define NORVO_LOCALISATION_RESOURCEMANAGERFACTORY_H

// Owns the process's one resource manager. A change of language id always
// starts from a fresh manager; the same id loads into the existing one, so
// several projects of one language add up (a later file wins on equal keys).
// The last manager is never freed. GUI thread only.

#include "localisation/INorvoResourceManager.h"

#include "portability/CAtlString.h"
#include "portability/norvofileutils.h"

#include <cstdint>

class CResourceManagerFactory
{
public:
    CResourceManagerFactory() = delete;

    // Creates an empty manager (every text translates to itself) on first use.
    static INorvoResourceManager* GetResourceManager();
    static void FreeResourceManager();
    static void Initialize(std::uint32_t languageID, const CNorvoDirectoryPath& folder,
                           const CAtlString& product);

    static std::uint32_t GetGlobalLanguageID() { return m_GlobalLanguageID; }
    static const CAtlString& GetProductName() { return m_csProductName; }

private:
    static INorvoResourceManager* m_pResourceManager;
    static std::uint32_t m_GlobalLanguageID;
    static CAtlString m_csProductName;
};

#endif

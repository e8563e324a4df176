/*
 * Holds the single resource manager and the language id, folder and product of the last
 * Initialize. GetResourceManager creates an empty manager on demand. Initialize replaces the
 * manager when the id changes and then has it load the project's file. Callers share the static
 * state, so the last Initialize decides what every lookup sees.
 */
#include "localisation/ResourceManagerFactory.h"

#include "localisation/ResourceManagerLinux.h"

INorvoResourceManager* CResourceManagerFactory::m_pResourceManager = nullptr;
std::uint32_t CResourceManagerFactory::m_GlobalLanguageID = 0;
CAtlString CResourceManagerFactory::m_csProductName;

namespace {

CNorvoDirectoryPath& languageFilesPath()
{
    // A function-local static, so the path is built on first use.
    static CNorvoDirectoryPath m_csLanguageFilesPath;
    return m_csLanguageFilesPath;
}

}  // namespace

INorvoResourceManager* CResourceManagerFactory::GetResourceManager()
{
    if (!m_pResourceManager)
        m_pResourceManager = new CResourceManagerLinux();
    return m_pResourceManager;
}

void CResourceManagerFactory::FreeResourceManager()
{
    delete m_pResourceManager;
    m_pResourceManager = nullptr;
}

void CResourceManagerFactory::Initialize(std::uint32_t languageID,
                                         const CNorvoDirectoryPath& folder,
                                         const CAtlString& product)
{
    // A different id deletes the current manager, so the one created below starts with empty maps.
    if (languageID != m_GlobalLanguageID)
        FreeResourceManager();
    m_GlobalLanguageID = languageID;
    languageFilesPath() = folder;
    m_csProductName = product;
    if (!m_pResourceManager)
        m_pResourceManager = new CResourceManagerLinux();
    // Every manager is made here, and each is a CResourceManagerLinux.
    static_cast<CResourceManagerLinux*>(m_pResourceManager)
        ->Initialize(m_GlobalLanguageID, languageFilesPath(), m_csProductName);
}

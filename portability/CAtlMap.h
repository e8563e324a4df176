#ifndef NORVO_PORTABILITY_CATLMAP_H
#define NORVO_PORTABILITY_CATLMAP_H

#include "portability/CElementTraits.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

// A chained hash map from K to V with prime bin counts.
//
// Invariants: every node sits in bin (stored hash % bin count) of an allocated
// bin array, so a non-empty map always has its bins; the bin count is never 0
// and is kept while the bins are freed. Nodes come from malloc'ed blocks of
// block-size nodes; a node never moves in memory, so the node SetAt returns
// stays valid until RemoveAll or destruction. Blocks go back only when the map
// becomes empty.
//
// The map grows when an insertion takes the count above bin count × high
// threshold (17 bins at 2.25: the 39th entry moves them to 53). Lookups
// compare the stored hash before the key.
//
// A failed bin allocation throws std::bad_alloc; a failed node block makes
// SetAt store nothing and return NULL. Not copyable: a copy would free the
// same nodes twice. Belongs to one thread.
template <typename K, typename V, class KTraits = CElementTraits<K>,
          class VTraits = CElementTraits<V>>
class CAtlMap
{
public:
    class CNode
    {
    public:
        const K m_key;
        V m_value;

    private:
        friend class CAtlMap;
        CNode(const K& key, std::uint32_t nHash) : m_key(key), m_value(), m_nHash(nHash) {}

        CNode* m_pNext = nullptr;
        std::uint32_t m_nHash;
    };

    explicit CAtlMap(std::uint32_t nBins = 17, float fOptimalLoad = 0.75f,
                     float fLoThreshold = 0.25f, float fHiThreshold = 2.25f,
                     std::uint32_t nBlockSize = 10);
    ~CAtlMap() { RemoveAll(); }

    CAtlMap(const CAtlMap&) = delete;
    CAtlMap& operator=(const CAtlMap&) = delete;

    std::size_t GetCount() const { return m_nElements; }
    std::uint32_t GetHashTableSize() const { return m_nBins; }

    // Inserts the key or replaces its value; NULL when no node could be had.
    CNode* SetAt(const K& key, const V& value);
    // Copies the value out; value is left alone when the key is absent.
    bool Lookup(const K& key, V& value) const;
    // Empties the map; the bin count stays for the next insertion.
    void RemoveAll();

    // Sets the bin count of an empty map; false (and no change) on a map
    // that holds entries, which would otherwise lose them.
    bool InitHashTable(std::uint32_t nBins, bool bAllocateNow = true);
    // nBins 0 picks the size for the current count.
    void Rehash(std::uint32_t nBins = 0);
    void SetOptimalLoad(float fOptimalLoad, float fLoThreshold, float fHiThreshold,
                        bool bRehashNow);

private:
    // A node not in use: its storage holds only the free-list link.
    struct CFreeNode
    {
        CFreeNode* m_pNext;
    };
    // Header of a node block; the block's nodes follow it.
    struct CPlex
    {
        CPlex* m_pNext;
    };
    static_assert(alignof(CNode) <= alignof(std::max_align_t), "malloc must align nodes");
    static constexpr std::size_t kPlexHeader =
        (sizeof(CPlex) + alignof(CNode) - 1) / alignof(CNode) * alignof(CNode);

    static constexpr std::uint32_t s_anPrimes[] = {
        17, 23, 29, 37, 41, 53, 67, 83, 103, 131, 163, 211, 257, 331, 409, 521, 647, 821,
        1031, 1291, 1627, 2053, 2591, 3251, 4099, 5167, 6521, 8209, 10331, 13007, 16411,
        20663, 26017, 32771, 41299, 52021, 65537, 82571, 104033, 131101, 165161, 208067,
        262147, 330287, 416147, 524309, 660563, 832291, 1048583, 1321139, 1664543,
        2097169, 2642257, 3329023, 4194319, 5284493, 6658049, 8388617, 10568993,
        13316089, 0xFFFFFFFFu};

    CNode* GetNode(const K& key, std::uint32_t& iBin, std::uint32_t& nHash,
                   CNode*& pPrev) const;
    CNode* CreateNode(const K& key, std::uint32_t iBin, std::uint32_t nHash);
    void FreeNode(CNode* pNode);
    bool AllocateBlock();
    void FreePlexes();
    std::uint32_t PickSize(std::size_t nElements) const;
    void UpdateRehashThresholds();
    // Float to count, cut toward zero; out-of-range values clamp instead of overflowing.
    static std::uint32_t CutToCount(float f);

    CNode** m_ppBins = nullptr;
    std::uint32_t m_nElements = 0;
    std::uint32_t m_nBins;
    float m_fOptimalLoad;
    float m_fLoThreshold;
    float m_fHiThreshold;
    std::uint32_t m_nHiRehashThreshold = 0xFFFFFFFFu;
    std::uint32_t m_nLoRehashThreshold = 0;
    std::uint32_t m_nLockCount = 0;
    std::uint32_t m_nBlockSize;
    CPlex* m_pBlocks = nullptr;
    CFreeNode* m_pFree = nullptr;
};

template <typename K, typename V, class KTraits, class VTraits>
CAtlMap<K, V, KTraits, VTraits>::CAtlMap(std::uint32_t nBins, float fOptimalLoad,
                                         float fLoThreshold, float fHiThreshold,
                                         std::uint32_t nBlockSize)
    // Zero bins would divide by zero and zero-node blocks would never yield a node.
    : m_nBins(nBins == 0 ? 1 : nBins),
      m_fOptimalLoad(fOptimalLoad),
      m_fLoThreshold(fLoThreshold),
      m_fHiThreshold(fHiThreshold),
      m_nBlockSize(nBlockSize == 0 ? 1 : nBlockSize)
{
    SetOptimalLoad(fOptimalLoad, fLoThreshold, fHiThreshold, false);
}

template <typename K, typename V, class KTraits, class VTraits>
typename CAtlMap<K, V, KTraits, VTraits>::CNode*
CAtlMap<K, V, KTraits, VTraits>::SetAt(const K& key, const V& value)
{
    std::uint32_t iBin;
    std::uint32_t nHash;
    CNode* pPrev;
    CNode* pNode = GetNode(key, iBin, nHash, pPrev);
    if (pNode == nullptr) {
        pNode = CreateNode(key, iBin, nHash);
        if (pNode == nullptr)
            return nullptr;
    }
    pNode->m_value = value;
    return pNode;
}

template <typename K, typename V, class KTraits, class VTraits>
bool CAtlMap<K, V, KTraits, VTraits>::Lookup(const K& key, V& value) const
{
    std::uint32_t iBin;
    std::uint32_t nHash;
    CNode* pPrev;
    const CNode* pNode = GetNode(key, iBin, nHash, pPrev);
    if (pNode == nullptr)
        return false;
    value = pNode->m_value;
    return true;
}

template <typename K, typename V, class KTraits, class VTraits>
void CAtlMap<K, V, KTraits, VTraits>::RemoveAll()
{
    ++m_nLockCount;
    if (m_ppBins != nullptr) {
        for (std::uint32_t iBin = 0; iBin < m_nBins; ++iBin) {
            CNode* pNode = m_ppBins[iBin];
            while (pNode != nullptr) {
                CNode* pNext = pNode->m_pNext;
                FreeNode(pNode);
                pNode = pNext;
            }
        }
    }
    delete[] m_ppBins;
    m_ppBins = nullptr;
    m_nElements = 0;
    FreePlexes();
    --m_nLockCount;
}

template <typename K, typename V, class KTraits, class VTraits>
bool CAtlMap<K, V, KTraits, VTraits>::InitHashTable(std::uint32_t nBins, bool bAllocateNow)
{
    if (m_nElements != 0)
        return false;
    if (nBins == 0)
        nBins = 1;
    delete[] m_ppBins;
    m_ppBins = nullptr;
    if (bAllocateNow)
        m_ppBins = new CNode*[nBins]();
    m_nBins = nBins;
    UpdateRehashThresholds();
    return true;
}

template <typename K, typename V, class KTraits, class VTraits>
void CAtlMap<K, V, KTraits, VTraits>::Rehash(std::uint32_t nBins)
{
    if (nBins == 0)
        nBins = PickSize(m_nElements);
    if (nBins == m_nBins)
        return;
    if (m_ppBins == nullptr) {
        InitHashTable(nBins, false);
        return;
    }

    CNode** ppBins = new CNode*[nBins]();
    for (std::uint32_t iBin = 0; iBin < m_nBins; ++iBin) {
        CNode* pNode = m_ppBins[iBin];
        while (pNode != nullptr) {
            CNode* pNext = pNode->m_pNext;
            const std::uint32_t iNewBin = pNode->m_nHash % nBins;
            pNode->m_pNext = ppBins[iNewBin];
            ppBins[iNewBin] = pNode;
            pNode = pNext;
        }
    }
    delete[] m_ppBins;
    m_ppBins = ppBins;
    m_nBins = nBins;
    UpdateRehashThresholds();
}

template <typename K, typename V, class KTraits, class VTraits>
void CAtlMap<K, V, KTraits, VTraits>::SetOptimalLoad(float fOptimalLoad, float fLoThreshold,
                                                     float fHiThreshold, bool bRehashNow)
{
    m_fOptimalLoad = fOptimalLoad;
    m_fLoThreshold = fLoThreshold;
    m_fHiThreshold = fHiThreshold;
    UpdateRehashThresholds();
    if (bRehashNow
        && (m_nElements > m_nHiRehashThreshold || m_nElements < m_nLoRehashThreshold))
        Rehash(PickSize(m_nElements));
}

template <typename K, typename V, class KTraits, class VTraits>
typename CAtlMap<K, V, KTraits, VTraits>::CNode*
CAtlMap<K, V, KTraits, VTraits>::GetNode(const K& key, std::uint32_t& iBin,
                                         std::uint32_t& nHash, CNode*& pPrev) const
{
    nHash = KTraits::Hash(key);
    iBin = nHash % m_nBins;
    pPrev = nullptr;
    if (m_ppBins == nullptr)
        return nullptr;
    for (CNode* pNode = m_ppBins[iBin]; pNode != nullptr; pNode = pNode->m_pNext) {
        if (pNode->m_nHash == nHash && KTraits::CompareElements(pNode->m_key, key))
            return pNode;
        pPrev = pNode;
    }
    return nullptr;
}

template <typename K, typename V, class KTraits, class VTraits>
typename CAtlMap<K, V, KTraits, VTraits>::CNode*
CAtlMap<K, V, KTraits, VTraits>::CreateNode(const K& key, std::uint32_t iBin,
                                            std::uint32_t nHash)
{
    if (m_ppBins == nullptr)
        InitHashTable(m_nBins, true);
    if (m_pFree == nullptr && !AllocateBlock())
        return nullptr;

    CFreeNode* pSlot = m_pFree;
    CFreeNode* pNextFree = pSlot->m_pNext;
    CNode* pNode;
    try {
        pNode = ::new (static_cast<void*>(pSlot)) CNode(key, nHash);
    } catch (...) {
        // Put the slot back as it was, so the node is not lost to the free list.
        ::new (static_cast<void*>(pSlot)) CFreeNode{pNextFree};
        throw;
    }
    m_pFree = pNextFree;

    pNode->m_pNext = m_ppBins[iBin];
    m_ppBins[iBin] = pNode;
    ++m_nElements;
    if (m_nElements > m_nHiRehashThreshold && m_nLockCount == 0)
        Rehash(PickSize(m_nElements));
    return pNode;
}

template <typename K, typename V, class KTraits, class VTraits>
void CAtlMap<K, V, KTraits, VTraits>::FreeNode(CNode* pNode)
{
    pNode->~CNode();
    m_pFree = ::new (static_cast<void*>(pNode)) CFreeNode{m_pFree};
    --m_nElements;
    if (m_nElements < m_nLoRehashThreshold && m_nLockCount == 0)
        Rehash(PickSize(m_nElements));
    if (m_nElements == 0)
        FreePlexes();
}

template <typename K, typename V, class KTraits, class VTraits>
bool CAtlMap<K, V, KTraits, VTraits>::AllocateBlock()
{
    const std::size_t nMaxNodes = (static_cast<std::size_t>(-1) - kPlexHeader) / sizeof(CNode);
    if (m_nBlockSize > nMaxNodes)
        return false;
    void* pBlock = std::malloc(kPlexHeader + m_nBlockSize * sizeof(CNode));
    if (pBlock == nullptr)
        return false;
    m_pBlocks = ::new (pBlock) CPlex{m_pBlocks};

    // Pushed last to first, so the block's first node comes out first.
    unsigned char* pNodes = static_cast<unsigned char*>(pBlock) + kPlexHeader;
    for (std::size_t i = m_nBlockSize; i-- > 0;)
        m_pFree = ::new (static_cast<void*>(pNodes + i * sizeof(CNode))) CFreeNode{m_pFree};
    return true;
}

template <typename K, typename V, class KTraits, class VTraits>
void CAtlMap<K, V, KTraits, VTraits>::FreePlexes()
{
    while (m_pBlocks != nullptr) {
        CPlex* pNext = m_pBlocks->m_pNext;
        std::free(m_pBlocks);
        m_pBlocks = pNext;
    }
    m_pFree = nullptr;
}

template <typename K, typename V, class KTraits, class VTraits>
std::uint32_t CAtlMap<K, V, KTraits, VTraits>::PickSize(std::size_t nElements) const
{
    const std::uint32_t nBins = CutToCount(static_cast<float>(nElements) / m_fOptimalLoad);
    if (nBins <= s_anPrimes[0])
        return s_anPrimes[0];
    std::size_t iPrime = 1;
    while (s_anPrimes[iPrime] < nBins)
        ++iPrime;
    return s_anPrimes[iPrime] == 0xFFFFFFFFu ? nBins : s_anPrimes[iPrime];
}

template <typename K, typename V, class KTraits, class VTraits>
void CAtlMap<K, V, KTraits, VTraits>::UpdateRehashThresholds()
{
    m_nHiRehashThreshold = CutToCount(static_cast<float>(m_nBins) * m_fHiThreshold);
    m_nLoRehashThreshold = CutToCount(static_cast<float>(m_nBins) * m_fLoThreshold);
    if (m_nLoRehashThreshold < 17)
        m_nLoRehashThreshold = 0;
}

template <typename K, typename V, class KTraits, class VTraits>
std::uint32_t CAtlMap<K, V, KTraits, VTraits>::CutToCount(float f)
{
    if (!(f >= 0.0f)) // negative or NaN
        return 0;
    if (f >= 4294967296.0f)
        return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(f);
}

#endif // NORVO_PORTABILITY_CATLMAP_H

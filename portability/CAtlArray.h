#ifndef NORVO_PORTABILITY_CATLARRAY_H
#define NORVO_PORTABILITY_CATLARRAY_H

#include "portability/CElementTraits.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

// A growable array of E.
//
// Invariants: count <= capacity; data is NULL exactly when capacity is 0;
// elements [0, count) are constructed, [count, capacity) is raw memory.
//
// Storage comes from malloc and elements move between buffers as raw bytes,
// so E must stay valid when moved bit by bit (a CAtlString, being one pointer,
// does). Growth adds grow-by elements, or, when grow-by is 0, count / 8
// clamped to 4..1024; an empty array first takes max(grow-by, needed).
//
// An index not below the count (a negative one included) throws
// std::out_of_range. Not copyable: a copy would free the same storage twice.
// Belongs to one thread.
template <typename E, class ETraits = CElementTraits<E>>
class CAtlArray
{
public:
    CAtlArray() = default;
    ~CAtlArray();

    CAtlArray(const CAtlArray&) = delete;
    CAtlArray& operator=(const CAtlArray&) = delete;

    std::size_t GetCount() const { return m_nCount; }

    E& operator[](std::size_t iElement) { return GetAt(iElement); }
    const E& operator[](std::size_t iElement) const { return GetAt(iElement); }
    E& GetAt(std::size_t iElement);
    const E& GetAt(std::size_t iElement) const;

    // NULL while nothing is allocated; valid until the array next grows.
    E* GetData() { return m_pData; }
    const E* GetData() const { return m_pData; }

    // Copies the element in at the end. When the storage cannot grow the
    // element is dropped and nothing is reported.
    void Add(const E& element);

    // Constructs or destroys elements to reach nNewCount; 0 also frees the
    // storage. nGrowBy -1 keeps the stored grow-by. False only when the
    // storage cannot grow (the array is then unchanged).
    bool SetCount(std::size_t nNewCount, int nGrowBy = -1);

    // Makes room for at least nNewCapacity elements; false when the memory
    // cannot be had, leaving the array as it was.
    bool GrowBuffer(std::size_t nNewCapacity);

private:
    // Largest capacity whose byte size and 32-bit count cannot overflow.
    static constexpr std::size_t kMaxCapacity =
        std::min<std::size_t>(std::numeric_limits<std::uint32_t>::max(),
                              std::numeric_limits<std::size_t>::max() / sizeof(E));

    static void CallConstructors(E* pElements, std::size_t nElements);
    static void CallDestructors(E* pElements, std::size_t nElements);
    void CheckIndex(std::size_t iElement) const;
    bool Contains(const E* pElement) const;

    E* m_pData = nullptr;
    std::uint32_t m_nCount = 0;
    std::uint32_t m_nCapacity = 0;
    std::int32_t m_nGrowBy = 0;
};

template <typename E, class ETraits>
CAtlArray<E, ETraits>::~CAtlArray()
{
    CallDestructors(m_pData, m_nCount);
    std::free(m_pData);
}

template <typename E, class ETraits>
E& CAtlArray<E, ETraits>::GetAt(std::size_t iElement)
{
    CheckIndex(iElement);
    return m_pData[iElement];
}

template <typename E, class ETraits>
const E& CAtlArray<E, ETraits>::GetAt(std::size_t iElement) const
{
    CheckIndex(iElement);
    return m_pData[iElement];
}

template <typename E, class ETraits>
void CAtlArray<E, ETraits>::Add(const E& element)
{
    const E* pSource = std::addressof(element);
    if (m_nCount == m_nCapacity) {
        // Growing frees the old storage, which may hold the element itself.
        const bool bInside = Contains(pSource);
        const std::size_t iSource = bInside ? static_cast<std::size_t>(pSource - m_pData) : 0;
        if (!GrowBuffer(static_cast<std::size_t>(m_nCount) + 1))
            return;
        if (bInside)
            pSource = m_pData + iSource;
    }
    ::new (static_cast<void*>(m_pData + m_nCount)) E(*pSource);
    ++m_nCount;
}

template <typename E, class ETraits>
bool CAtlArray<E, ETraits>::SetCount(std::size_t nNewCount, int nGrowBy)
{
    if (nGrowBy != -1)
        m_nGrowBy = nGrowBy;

    if (nNewCount == 0) {
        CallDestructors(m_pData, m_nCount);
        std::free(m_pData);
        m_pData = nullptr;
        m_nCount = 0;
        m_nCapacity = 0;
        return true;
    }

    if (nNewCount > m_nCapacity && !GrowBuffer(nNewCount))
        return false;

    if (nNewCount > m_nCount)
        CallConstructors(m_pData + m_nCount, nNewCount - m_nCount);
    else
        CallDestructors(m_pData + nNewCount, m_nCount - nNewCount);
    m_nCount = static_cast<std::uint32_t>(nNewCount);
    return true;
}

template <typename E, class ETraits>
bool CAtlArray<E, ETraits>::GrowBuffer(std::size_t nNewCapacity)
{
    if (nNewCapacity <= m_nCapacity)
        return true;
    if (nNewCapacity > kMaxCapacity)
        return false;

    // 64-bit arithmetic: capacity + step must not wrap in 32 bits.
    std::int64_t nCapacity;
    if (m_pData == nullptr) {
        nCapacity = std::max<std::int64_t>(m_nGrowBy, static_cast<std::int64_t>(nNewCapacity));
    } else {
        std::int64_t nStep = m_nGrowBy;
        if (nStep == 0)
            nStep = std::clamp<std::int64_t>(m_nCount / 8, 4, 1024);
        nCapacity = std::max<std::int64_t>(static_cast<std::int64_t>(m_nCapacity) + nStep,
                                           static_cast<std::int64_t>(nNewCapacity));
    }
    nCapacity = std::min<std::int64_t>(nCapacity, static_cast<std::int64_t>(kMaxCapacity));

    void* pNew = std::malloc(static_cast<std::size_t>(nCapacity) * sizeof(E));
    if (pNew == nullptr)
        return false;
    if (m_pData != nullptr) {
        std::memmove(pNew, static_cast<const void*>(m_pData), m_nCount * sizeof(E));
        std::free(m_pData);
    }
    m_pData = static_cast<E*>(pNew);
    m_nCapacity = static_cast<std::uint32_t>(nCapacity);
    return true;
}

template <typename E, class ETraits>
void CAtlArray<E, ETraits>::CallConstructors(E* pElements, std::size_t nElements)
{
    std::size_t i = 0;
    try {
        for (; i < nElements; ++i)
            ::new (static_cast<void*>(pElements + i)) E();
    } catch (...) {
        while (i > 0)
            pElements[--i].~E();
        throw;
    }
}

template <typename E, class ETraits>
void CAtlArray<E, ETraits>::CallDestructors(E* pElements, std::size_t nElements)
{
    for (std::size_t i = 0; i < nElements; ++i)
        pElements[i].~E();
}

template <typename E, class ETraits>
void CAtlArray<E, ETraits>::CheckIndex(std::size_t iElement) const
{
    if (iElement >= m_nCount)
        throw std::out_of_range("CAtlArray index out of range");
}

template <typename E, class ETraits>
bool CAtlArray<E, ETraits>::Contains(const E* pElement) const
{
    // std::less orders pointers into unrelated objects too.
    const std::less<const E*> before;
    return m_pData != nullptr && !before(pElement, m_pData) && before(pElement, m_pData + m_nCount);
}

#endif // NORVO_PORTABILITY_CATLARRAY_H

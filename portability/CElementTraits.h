#ifndef NORVO_PORTABILITY_CELEMENTTRAITS_H
#define NORVO_PORTABILITY_CELEMENTTRAITS_H

#include "portability/CAtlString.h"

#include <cstdint>
#include <type_traits>

// How CAtlArray and CAtlMap treat an element type: the hash of a key and the
// equality test. Nothing else about an element is customised.
//
// The primary template serves integral and enumeration keys (the hash is the
// value cut to 32 bits); CAtlString keys have their own below.
template <typename T>
struct CElementTraits
{
    static std::uint32_t Hash(const T& element)
    {
        static_assert(std::is_integral<T>::value || std::is_enum<T>::value,
                      "CElementTraits needs a specialisation for this key type");
        return static_cast<std::uint32_t>(element);
    }

    static bool CompareElements(const T& left, const T& right)
    {
        return left == right;
    }
};

// CAtlString keys: h = h * 33 + c over GetLength() characters (embedded NULs
// included), in unsigned 32-bit arithmetic; equality is case-sensitive.
template <>
struct CElementTraits<CAtlString>
{
    static std::uint32_t Hash(const CAtlString& element)
    {
        const wchar_t* pch = element.GetString();
        std::uint32_t nHash = 0;
        for (int i = 0, nLength = element.GetLength(); i < nLength; ++i)
            nHash = nHash * 33 + static_cast<std::uint32_t>(pch[i]);
        return nHash;
    }

    static bool CompareElements(const CAtlString& left, const CAtlString& right)
    {
        return left == right;
    }
};

#endif // NORVO_PORTABILITY_CELEMENTTRAITS_H

#ifndef NORVO_PORTABILITY_CELEMENTTRAITS_H
#define NORVO_PORTABILITY_CELEMENTTRAITS_H

#include <cstdint>
#include <type_traits>

// How CAtlArray and CAtlMap treat an element type: the hash of a key and the
// equality test. Nothing else about an element is customised.
//
// The primary template serves integral and enumeration keys (the hash is the
// value cut to 32 bits); other key types need a specialisation.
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

#endif // NORVO_PORTABILITY_CELEMENTTRAITS_H

/*
 * Checks CAtlMap's choice of bin count, its chained lookups, its node blocks and the lifetimes of
 * its values, first with int keys and then with the CAtlString-to-CAtlString instance. Growth is
 * seen from outside through GetHashTableSize after each SetAt. InsertAndRecordGrowth and
 * ExpectKeysPresent share the rule that key k maps to 2k, so every key can be checked after a
 * rehash. Traits classes replace the hash and the comparison to force collisions or count
 * comparisons, and Tracked counts live values to show that nodes destroy theirs.
 */
#include "portability/CAtlMap.h"

#include "portability/CAtlString.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

static_assert(!std::is_copy_constructible<CAtlMap<int, int>>::value,
              "a copy would free the same nodes twice");
static_assert(!std::is_copy_assignable<CAtlMap<int, int>>::value,
              "a copy would free the same nodes twice");

// Inserts keys 0, 1, 2, ... and returns (count, new bin count) for every
// insertion that changed the bin count.
template <typename Map>
std::vector<std::pair<int, std::uint32_t>> InsertAndRecordGrowth(Map& map, int nInsertions)
{
    std::vector<std::pair<int, std::uint32_t>> growth;
    for (int key = 0; key < nInsertions; ++key) {
        const std::uint32_t nBefore = map.GetHashTableSize();
        map.SetAt(key, key * 2);
        // The count is taken after the insertion, so each pair shows which entry set off the
        // growth.
        if (map.GetHashTableSize() != nBefore)
            growth.emplace_back(static_cast<int>(map.GetCount()), map.GetHashTableSize());
    }
    return growth;
}

template <typename Map>
void ExpectKeysPresent(const Map& map, int nKeys)
{
    for (int key = 0; key < nKeys; ++key) {
        int value = -1;
        // Stops at the first missing or wrong key, which names it.
        ASSERT_TRUE(map.Lookup(key, value)) << "key " << key;
        ASSERT_EQ(value, key * 2) << "key " << key;
    }
}

// Every key lands in one chain, so lookups rest on the key comparison alone.
struct CollidingTraits
{
    static std::uint32_t Hash(int) { return 7; }
    static bool CompareElements(int left, int right) { return left == right; }
};

// Counts key comparisons, to show that the stored hash is compared first.
struct CountingTraits
{
    static int s_nCompares;
    static std::uint32_t Hash(int key) { return static_cast<std::uint32_t>(key); }
    static bool CompareElements(int left, int right)
    {
        ++s_nCompares;
        return left == right;
    }
};
int CountingTraits::s_nCompares = 0;

// A value that counts the live instances, so a node whose value is never
// destroyed, or destroyed twice, shows up.
struct Tracked
{
    static int s_nLive;
    Tracked() { ++s_nLive; }
    Tracked(const Tracked&) { ++s_nLive; }
    Tracked& operator=(const Tracked&) = default;
    ~Tracked() { --s_nLive; }
};
int Tracked::s_nLive = 0;

TEST(CAtlMapTest, GrowsWhenCountPassesBinsTimesHighThreshold)
{
    struct Case
    {
        const char* name;
        std::uint32_t nBins;
        float fOptimal, fLow, fHigh;
        int nInsertions;
        std::vector<std::pair<int, std::uint32_t>> growth;
    };
    // An insertion grows the table once the count passes bins times the high threshold. The new
    // size is the smallest size on the map's list that is at least count / optimal load: 120 > 53
    // x 2.25 = 119.25, and 120 / 0.75 = 160 gives 163. The list is not every prime, since 18 gives
    // 23, not 19.
    const Case cases[] = {
        {"standard: 17 x 2.25 = 38, so the 39th entry moves to PickSize(39) = 53",
         17, 0.75f, 0.25f, 2.25f, 1200, {{39, 53}, {120, 163}, {367, 521}, {1173, 1627}}},
        {"53 bins to start", 53, 0.75f, 0.25f, 2.25f, 120, {{120, 163}}},
        {"high threshold 1: 18 entries in 17 bins; 18 / 0.5 = 36 gives 37", 17, 0.5f, 0.25f, 1.0f,
         40, {{18, 37}, {38, 83}}},
        {"one bin: the 3rd entry passes 2.25 and takes the least size", 1, 0.75f, 0.25f, 2.25f, 3,
         {{3, 17}}},
        {"zero bins behave as one", 0, 0.75f, 0.25f, 2.25f, 3, {{3, 17}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument is the number of nodes per block.
        CAtlMap<int, int> map(c.nBins, c.fOptimal, c.fLow, c.fHigh, 10);
        EXPECT_EQ(map.GetHashTableSize(), c.nBins == 0 ? 1u : c.nBins);
        EXPECT_EQ(InsertAndRecordGrowth(map, c.nInsertions), c.growth);
        EXPECT_EQ(map.GetCount(), static_cast<std::size_t>(c.nInsertions));
        ExpectKeysPresent(map, c.nInsertions);
    }
}

TEST(CAtlMapTest, RehashPicksPrimeSizes)
{
    struct Case
    {
        const char* name;
        int nEntries;
        std::uint32_t nRequested; // 0: PickSize of the count
        std::uint32_t nExpected;
    };
    const Case cases[] = {
        {"few entries: 17", 5, 0, 17},
        {"12 / 0.75 = 16: still 17", 12, 0, 17},
        {"14 / 0.75 = 18: next prime 23", 14, 0, 23},
        {"30 / 0.75 = 40: 41", 30, 0, 41},
        {"39 / 0.75 = 52: 53", 39, 0, 53},
        {"an explicit size is taken as it is", 20, 101, 101},
        {"an explicit size may be smaller", 30, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A high threshold of 100 keeps insertions from growing the table, so only Rehash sets the
        // size.
        CAtlMap<int, int> map(17, 0.75f, 0.25f, 100.0f, 10); // no automatic growth
        for (int key = 0; key < c.nEntries; ++key)
            map.SetAt(key, key * 2);
        // Rehash(0) sizes by the count; a nonzero size is used as given, even 5 bins for 30
        // entries, and every key stays reachable.
        map.Rehash(c.nRequested);
        EXPECT_EQ(map.GetHashTableSize(), c.nExpected);
        ExpectKeysPresent(map, c.nEntries);
    }
}

TEST(CAtlMapTest, RehashBeforeFirstInsertionOnlyRecordsTheSize)
{
    CAtlMap<int, int> map;
    map.Rehash(29);
    EXPECT_EQ(map.GetHashTableSize(), 29u);
    // 29 x 2.25 = 65: the 66th entry grows to PickSize(66) = 88 -> 103.
    EXPECT_EQ(InsertAndRecordGrowth(map, 66), (std::vector<std::pair<int, std::uint32_t>>{{66, 103}}));
}

TEST(CAtlMapTest, SetOptimalLoadRehashesOnlyWhenAsked)
{
    CAtlMap<int, int> map;
    for (int key = 0; key < 30; ++key)
        map.SetAt(key, key * 2);
    ASSERT_EQ(map.GetHashTableSize(), 17u);

    // The lowered threshold is already exceeded (30 > 17), yet without the rehash flag the size
    // stays 17.
    map.SetOptimalLoad(0.75f, 0.25f, 1.0f, false);
    EXPECT_EQ(map.GetHashTableSize(), 17u);
    map.SetOptimalLoad(0.75f, 0.25f, 1.0f, true); // 30 > 17 x 1.0: PickSize(30) = 41
    EXPECT_EQ(map.GetHashTableSize(), 41u);
    ExpectKeysPresent(map, 30);
}

TEST(CAtlMapTest, InitHashTableSetsTheSizeOfAnEmptyMapOnly)
{
    CAtlMap<int, int> map;
    EXPECT_TRUE(map.InitHashTable(29));
    EXPECT_EQ(map.GetHashTableSize(), 29u);
    map.SetAt(1, 2);

    // Freeing the bins of a filled map would lose its entries.
    EXPECT_FALSE(map.InitHashTable(53));
    EXPECT_EQ(map.GetHashTableSize(), 29u);
    int value = 0;
    EXPECT_TRUE(map.Lookup(1, value));
    EXPECT_EQ(value, 2);

    map.RemoveAll();
    // An emptied map accepts a new size again.
    EXPECT_TRUE(map.InitHashTable(0, false));
    EXPECT_EQ(map.GetHashTableSize(), 1u) << "zero bins would divide by zero";
    map.SetAt(3, 6);
    EXPECT_TRUE(map.Lookup(3, value));
    EXPECT_EQ(value, 6);
}

TEST(CAtlMapTest, SetAtReplacesTheValueOfAnExistingKey)
{
    CAtlMap<int, int> map;
    // SetAt returns the node that holds the entry.
    auto* pFirst = map.SetAt(5, 50);
    map.SetAt(22, 220); // same bin as 5 in 17 bins
    auto* pAgain = map.SetAt(5, 51);
    // An existing key keeps its node and only gets the new value, so the count stays 2.
    EXPECT_EQ(pAgain, pFirst);
    EXPECT_EQ(pAgain->m_key, 5);
    EXPECT_EQ(pAgain->m_value, 51);
    EXPECT_EQ(map.GetCount(), 2u);
    int value = 0;
    EXPECT_TRUE(map.Lookup(5, value));
    EXPECT_EQ(value, 51);
    EXPECT_TRUE(map.Lookup(22, value));
    EXPECT_EQ(value, 220);
}

TEST(CAtlMapTest, LookupOfAnAbsentKeyLeavesTheValue)
{
    struct Case
    {
        const char* name;
        std::vector<int> keys;
        int nMissing;
    };
    // With 17 bins and int keys, 0, 17, 34 and 51 share a bin, so the last case walks a three-node
    // chain before failing.
    const Case cases[] = {
        {"empty map, no bins yet", {}, 1},
        {"other bin", {1, 2}, 3},
        {"same bin, other key", {1}, 18},
        {"same bin after a chain", {0, 17, 34}, 51},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAtlMap<int, int> map;
        for (int key : c.keys)
            map.SetAt(key, 1);
        int value = 77;
        EXPECT_FALSE(map.Lookup(c.nMissing, value));
        // A failed Lookup leaves the caller's value as it was.
        EXPECT_EQ(value, 77);
    }
}

TEST(CAtlMapTest, KeysWithOneHashAreToldApartByTheKey)
{
    // Every key is in one chain, yet growth still follows the count alone, and each of the 400
    // keys is found by comparison.
    CAtlMap<int, int, CollidingTraits> map;
    EXPECT_EQ(InsertAndRecordGrowth(map, 400),
              (std::vector<std::pair<int, std::uint32_t>>{{39, 53}, {120, 163}, {367, 521}}))
        << "growth depends on the count only";
    EXPECT_EQ(map.GetCount(), 400u);
    ExpectKeysPresent(map, 400);
    int value = 0;
    EXPECT_FALSE(map.Lookup(400, value));
}

TEST(CAtlMapTest, StoredHashIsComparedBeforeTheKey)
{
    CAtlMap<int, int, CountingTraits> map;
    // With 17 bins these keys share bin 0 but keep their own hashes. The lookup of 0 compares one
    // key; 68, also in bin 0, matches no stored hash and compares none, so the total is 1.
    for (int key : {0, 17, 34, 51}) // one bin, four hashes
        map.SetAt(key, key);
    CountingTraits::s_nCompares = 0;
    int value = 0;
    EXPECT_TRUE(map.Lookup(0, value));
    EXPECT_FALSE(map.Lookup(68, value));
    EXPECT_EQ(CountingTraits::s_nCompares, 1) << "only the node with the equal hash is compared";
}

TEST(CAtlMapTest, RemoveAllKeepsTheBinCount)
{
    CAtlMap<int, int> map;
    InsertAndRecordGrowth(map, 50);
    ASSERT_EQ(map.GetHashTableSize(), 53u);

    map.RemoveAll();
    EXPECT_EQ(map.GetCount(), 0u);
    EXPECT_EQ(map.GetHashTableSize(), 53u);
    for (int key = 0; key < 50; ++key) {
        int value = -1;
        ASSERT_FALSE(map.Lookup(key, value)) << "key " << key;
    }

    // 53 x 2.25 = 119: the next growth comes at the 120th entry.
    EXPECT_EQ(InsertAndRecordGrowth(map, 120), (std::vector<std::pair<int, std::uint32_t>>{{120, 163}}));
    ExpectKeysPresent(map, 120);
    map.RemoveAll();
    // A second RemoveAll on an empty map changes nothing.
    map.RemoveAll();
    EXPECT_EQ(map.GetCount(), 0u);
}

TEST(CAtlMapTest, NodesComeFromBlocksInOrder)
{
    struct Case
    {
        std::uint32_t nBlockSize;
        std::uint32_t nExpectedBlockSize; // 0 nodes per block could never yield one
    };
    // A block size of 0 is treated as 1; with one node per block, no adjacent pairs are checked.
    const Case cases[] = {{10, 10}, {3, 3}, {1, 1}, {0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "block size " << c.nBlockSize);
        CAtlMap<int, int> map(17, 0.75f, 0.25f, 2.25f, c.nBlockSize);
        std::vector<const void*> nodes;
        for (int key = 0; key < 25; ++key) {
            // The returned node's address shows its place in its block.
            const auto* pNode = map.SetAt(key, key * 2);
            ASSERT_NE(pNode, nullptr);
            nodes.push_back(pNode);
        }
        // Within a block the first node comes out first.
        for (std::uint32_t i = 1; i < c.nExpectedBlockSize; ++i)
            EXPECT_EQ(static_cast<const char*>(nodes[i]) - static_cast<const char*>(nodes[0]),
                      static_cast<std::ptrdiff_t>(i * sizeof(CAtlMap<int, int>::CNode)));
        ExpectKeysPresent(map, 25);
    }
}

TEST(CAtlMapTest, ValuesAreDestroyedWithTheirNodes)
{
    Tracked::s_nLive = 0;
    {
        CAtlMap<int, Tracked> map;
        // The local value counts as one live instance for the whole scope.
        const Tracked value;
        for (int key = 0; key < 45; ++key)
            map.SetAt(key, value);
        // Key 3 exists, so its value is assigned, not added: 45 nodes plus the local value make
        // 46.
        map.SetAt(3, value);
        EXPECT_EQ(Tracked::s_nLive, 46);
        map.RemoveAll();
        // RemoveAll destroys the 45 node values; only the local one is left.
        EXPECT_EQ(Tracked::s_nLive, 1);
        for (int key = 0; key < 12; ++key)
            map.SetAt(key, value);
        EXPECT_EQ(Tracked::s_nLive, 13);
    }
    EXPECT_EQ(Tracked::s_nLive, 0) << "the destructor frees every node";
}

// The instance the system uses: CAtlString to CAtlString.
using CStringMap = CAtlMap<CAtlString, CAtlString>;

int RefsOf(const CAtlString& string)
{
    // Reads the reference count of the text buffer the string shares.
    return string.GetData()->nRefs;
}

TEST(CAtlStringTraitsTest, HashIsTimes33PlusEachCharacter)
{
    struct Case
    {
        const char* name;
        CAtlString key;
        std::uint32_t nHash;
    };
    // The hash starts at 0 and, for each character in turn, multiplies by 33 and adds the
    // character as an unsigned 32-bit value, wrapping in 32 bits. "a\0b" gives (97 x 33 + 0) x 33
    // + 98 = 105731, and 0xFFFFFFFF x 33 + 1 wraps to 0xFFFFFFE0.
    const Case cases[] = {
        {"empty", CAtlString(), 0},
        {"one character", CAtlString(L"a"), 97},
        {"two", CAtlString(L"ab"), 97 * 33 + 98},
        {"three", CAtlString(L"abc"), (97 * 33 + 98) * 33 + 99},
        {"wraps in 32 bits", CAtlString(L"Software\\NORVO Technologies\\Quillo Software"), 3718015196u},
        {"every character counts, an embedded NUL too", CAtlString(L"a\0b", 3), 105731},
        {"a code point beyond 16 bits", CAtlString(L"\U0001F600x"), 0x1F600u * 33 + 'x'},
        {"the character as an unsigned 32-bit value", CAtlString(L"\xFFFFFFFF\x01"), 0xFFFFFFE0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CElementTraits<CAtlString>::Hash(c.key), c.nHash);
    }
}

TEST(CAtlStringTraitsTest, EqualityIsCaseSensitive)
{
    struct Case
    {
        const wchar_t* left;
        const wchar_t* right;
        bool bEqual;
    };
    // Equal means the same characters in the same case, with the same length.
    const Case cases[] = {
        {L"LanguageID", L"LanguageID", true},
        {L"LanguageID", L"languageid", false},
        {L"", L"", true},
        {L"a", L"ab", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "left " << c.left << ", right " << c.right);
        EXPECT_EQ(CElementTraits<CAtlString>::CompareElements(CAtlString(c.left), CAtlString(c.right)),
                  c.bEqual);
    }
}

TEST(CAtlStringMapTest, KeysThatDifferInCaseAreDifferentKeys)
{
    CStringMap map;
    map.SetAt(CAtlString(L"Key"), CAtlString(L"one"));
    map.SetAt(CAtlString(L"key"), CAtlString(L"two"));
    map.SetAt(CAtlString(L"KEY"), CAtlString(L"three"));
    // "key" already exists, so only its value changes and the count stays 3.
    map.SetAt(CAtlString(L"key"), CAtlString(L"four")); // replaces "two"
    EXPECT_EQ(map.GetCount(), 3u);

    const struct
    {
        const wchar_t* key;
        const wchar_t* value; // NULL: absent
    } cases[] = {{L"Key", L"one"}, {L"key", L"four"}, {L"KEY", L"three"}, {L"kEY", nullptr}, {L"", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "key " << c.key);
        CAtlString value(L"untouched");
        EXPECT_EQ(map.Lookup(CAtlString(c.key), value), c.value != nullptr);
        EXPECT_TRUE(value == (c.value != nullptr ? c.value : L"untouched"));
    }
}

TEST(CAtlStringMapTest, GrowsFrom17To53AtThe39thKey)
{
    CStringMap map;
    for (int i = 0; i < 39; ++i) {
        SCOPED_TRACE(::testing::Message() << "entry " << i + 1);
        EXPECT_EQ(map.GetHashTableSize(), 17u);
        CAtlString key;
        key.Format(L"Quillo\\Key%d", i);
        // The keys hash differently, yet the table stays at 17 bins until 39 > 17 x 2.25 = 38.25.
        map.SetAt(key, key + L"=value");
    }
    EXPECT_EQ(map.GetHashTableSize(), 53u);
    EXPECT_EQ(map.GetCount(), 39u);
    for (int i = 0; i < 39; ++i) {
        CAtlString key;
        key.Format(L"Quillo\\Key%d", i);
        CAtlString value;
        ASSERT_TRUE(map.Lookup(key, value)) << i;
        EXPECT_TRUE(value == key + L"=value") << i;
    }
}

TEST(CAtlStringMapTest, NodesShareTheTextsAndReleaseThemOnRemoveAll)
{
    const CAtlString key(L"LanguageID");
    const CAtlString value(L"0409");
    CStringMap map;
    map.SetAt(key, value);
    // The node holds a second share of the same text rather than a new copy.
    EXPECT_EQ(RefsOf(key), 2) << "the node's key shares the text";
    EXPECT_EQ(RefsOf(value), 2) << "the node's value shares the text";

    CAtlString found;
    ASSERT_TRUE(map.Lookup(key, found));
    // Lookup assigns the stored value, so the result is a third share.
    EXPECT_EQ(RefsOf(value), 3);

    map.SetAt(key, CAtlString(L"0407")); // the old value's share goes
    EXPECT_EQ(RefsOf(value), 2);
    EXPECT_EQ(RefsOf(key), 2) << "replacing a value keeps the stored key";

    // RemoveAll releases the key's share. found keeps its own share of the old value, and the
    // failed Lookup below leaves it untouched.
    map.RemoveAll();
    EXPECT_EQ(RefsOf(key), 1);
    EXPECT_FALSE(map.Lookup(key, found));
    EXPECT_TRUE(found == L"0409");

    // The next insertion works with the bin count kept.
    EXPECT_NE(map.SetAt(key, value), nullptr);
    // RemoveAll kept the 17 bins, and no growth came from one entry.
    EXPECT_EQ(map.GetHashTableSize(), 17u);
    EXPECT_TRUE(map.Lookup(key, found));
}

} // namespace

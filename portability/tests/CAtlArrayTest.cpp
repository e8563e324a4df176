/*
 * Checks CAtlArray's growth steps, its bounds checks, how it recovers from a failing construction,
 * and the lifetimes of its elements. Growth is watched from outside through GetData, which changes
 * only when new storage is taken. Tracked elements count their live instances; the fixture resets
 * that count in SetUp and requires it back at zero in TearDown. String elements show through their
 * reference counts that elements move between buffers without extra shares. Copying the array is
 * ruled out at compile time.
 */
#include "portability/CAtlArray.h"

#include "portability/CAtlString.h"
#include "portability/CAtlStringA.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace {

static_assert(!std::is_copy_constructible<CAtlArray<int>>::value,
              "a copy would free the same storage twice");
static_assert(!std::is_copy_assignable<CAtlArray<int>>::value,
              "a copy would free the same storage twice");

// An element that owns heap memory and counts the live instances, so a lost,
// doubled or unconstructed element shows up in the count or under the
// sanitizer. Moving it bit by bit is safe: it holds no pointer to itself.
struct Tracked
{
    static int s_nLive;
    static int s_nConstructionsLeft; // a default construction throws when it reaches 0

    Tracked() : m_pValue(new int(-1))
    {
        // -1 turns the failure off. Otherwise each default construction counts down: with 2, the
        // first two succeed (2 to 1, 1 to 0) and the third sees 0, throws, and leaves -1, so later
        // constructions succeed again.
        if (s_nConstructionsLeft >= 0 && s_nConstructionsLeft-- == 0) {
            // A constructor that throws gets no destructor call, so the int it took is freed here
            // by hand.
            delete m_pValue;
            throw std::runtime_error("construction failed");
        }
        // Counted only once construction can no longer fail, so a thrown construction never enters
        // the live count.
        ++s_nLive;
    }
    explicit Tracked(int nValue) : m_pValue(new int(nValue)) { ++s_nLive; }
    Tracked(const Tracked& other) : m_pValue(new int(*other.m_pValue)) { ++s_nLive; }
    // Copies the value into the existing int, so assignment leaves the live count unchanged.
    Tracked& operator=(const Tracked& other)
    {
        *m_pValue = *other.m_pValue;
        return *this;
    }
    ~Tracked()
    {
        delete m_pValue;
        --s_nLive;
    }

    int Value() const { return *m_pValue; }

    // Each instance owns its own int, so an element that is lost leaks and one destroyed twice
    // frees twice.
    int* m_pValue;
};

int Tracked::s_nLive = 0;
int Tracked::s_nConstructionsLeft = -1;

class TrackedArrayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The counters are static and shared by every test, so they are reset before each one.
        Tracked::s_nLive = 0;
        Tracked::s_nConstructionsLeft = -1;
    }
    void TearDown() override { EXPECT_EQ(Tracked::s_nLive, 0) << "elements leaked or destroyed twice"; }
};

// Growth takes new storage before it frees the old, so the data pointer
// changes exactly when the capacity ran out. Returns the counts at which that
// happened, i.e. the capacities the array went through.
template <typename E>
std::vector<std::size_t> AddAndRecordFullCounts(CAtlArray<E>& array, std::size_t nAdds)
{
    std::vector<std::size_t> counts;
    for (std::size_t i = 0; i < nAdds; ++i) {
        const E* pBefore = array.GetData();
        const std::size_t nBefore = array.GetCount();
        // Each added element holds its index, so callers can later check that every element stayed
        // in place.
        array.Add(E(static_cast<int>(nBefore)));
        // A new data pointer means this Add took new storage, and nBefore was then the old
        // capacity (0 on the first Add).
        if (array.GetData() != pBefore)
            counts.push_back(nBefore);
    }
    return counts;
}

TEST(CAtlArrayTest, NewArrayIsEmptyWithoutStorage)
{
    CAtlArray<int> array;
    EXPECT_EQ(array.GetCount(), 0u);
    EXPECT_EQ(array.GetData(), nullptr);
}

TEST(CAtlArrayTest, GrowthFollowsGrowByOrAnEighthOfTheCount)
{
    struct Case
    {
        const char* name;
        std::size_t nPreset; // SetCount before the adds (0: none)
        int nGrowBy;
        std::size_t nAdds;
        std::vector<std::size_t> fullAt;
    };
    // With grow-by 0, the storage grows by count / 8, at least 4 and at most 1024, except that the
    // first storage holds 1. So 41 / 8 = 5 gives 46, 51 / 8 = 6 gives 57, and 10000 / 8 = 1250 is
    // cut to 1024. A fixed grow-by adds that many each time, but at least as many as the count
    // asked for.
    const Case cases[] = {
        {"automatic from empty: 1, then +4 while count / 8 < 4", 0, 0, 58,
         {0, 1, 5, 9, 13, 17, 21, 25, 29, 33, 37, 41, 46, 51, 57}},
        {"80 elements grow by 10", 80, 0, 11, {80, 90}},
        {"10000 elements grow by 1024, not 1250", 10000, 0, 1025, {10000, 11024}},
        {"fixed grow-by 3; first storage is max(3, 1)", 0, 3, 10, {0, 3, 6, 9}},
        {"fixed grow-by 10: a preset of 4 takes max(10, 4)", 4, 10, 21, {10, 20}},
        {"grow-by 1 takes one element at a time", 2, 1, 3, {2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAtlArray<int> array;
        // Both branches pass the grow-by; a preset count makes its elements at once, all value 0.
        if (c.nPreset != 0)
            ASSERT_TRUE(array.SetCount(c.nPreset, c.nGrowBy));
        else
            ASSERT_TRUE(array.SetCount(0, c.nGrowBy));
        EXPECT_EQ(AddAndRecordFullCounts(array, c.nAdds), c.fullAt);
        EXPECT_EQ(array.GetCount(), c.nPreset + c.nAdds);
        // The preset elements are 0, so only the added ones, which hold their own index, are
        // checked.
        for (std::size_t i = c.nPreset; i < array.GetCount(); ++i)
            ASSERT_EQ(array[i], static_cast<int>(i)) << "element " << i << " lost in a move";
    }
}

TEST(CAtlArrayTest, SetCountGrowsThroughGrowBuffer)
{
    // SetCount beyond the capacity grows by the same rule as Add.
    CAtlArray<int> array;
    array.Add(7);                      // capacity 1
    ASSERT_TRUE(array.SetCount(3));    // max(1 + 4, 3) = 5
    const int* pData = array.GetData();
    ASSERT_TRUE(array.SetCount(5));
    EXPECT_EQ(array.GetData(), pData) << "5 must fit the capacity taken for 3";
    // 6 passes the capacity of 5, so new storage is taken, and the old element must come along.
    ASSERT_TRUE(array.SetCount(6));
    EXPECT_NE(array.GetData(), pData);
    EXPECT_EQ(array[0], 7);
    EXPECT_EQ(array[5], 0) << "new elements are value-initialised";
}

TEST(CAtlArrayTest, GrowBufferWithinCapacityChangesNothing)
{
    CAtlArray<int> array;
    // SetCount(9) on an empty array leaves room for at least 9, so GrowBuffer(9) has nothing to
    // do.
    ASSERT_TRUE(array.SetCount(9));
    const int* pData = array.GetData();
    EXPECT_TRUE(array.GrowBuffer(0));
    EXPECT_TRUE(array.GrowBuffer(9));
    EXPECT_EQ(array.GetData(), pData);
    EXPECT_EQ(array.GetCount(), 9u);
}

TEST(CAtlArrayTest, CountsBeyond32BitsFailWithoutChange)
{
    struct Case
    {
        const char* name;
        std::size_t nCount;
    };
    const Case cases[] = {
        {"2^32", std::size_t(1) << 32},
        {"a negative int turned size_t", static_cast<std::size_t>(-1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAtlArray<int> array;
        array.Add(1);
        const int* pData = array.GetData();
        // Both calls answer false before touching anything, so the single element and its buffer
        // stay as they were.
        EXPECT_FALSE(array.SetCount(c.nCount));
        EXPECT_FALSE(array.GrowBuffer(c.nCount));
        EXPECT_EQ(array.GetCount(), 1u);
        EXPECT_EQ(array.GetData(), pData);
        EXPECT_EQ(array[0], 1);
    }
}

// Indexing is checked against the count, not the storage: index 4 of a two-element array lies in
// storage the adds took, yet it still throws. -1 becomes the largest size_t and fails the same
// unsigned comparison.
TEST(CAtlArrayTest, IndexNotBelowCountThrows)
{
    struct Case
    {
        const char* name;
        std::size_t nCount;
        long long iElement;
    };
    const Case cases[] = {
        {"empty array, index 0", 0, 0},
        {"index = count", 3, 3},
        {"index past count", 3, 100},
        {"negative index, compared unsigned", 3, -1},
        {"index within storage but past count", 2, 4}, // capacity is 5 after the adds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAtlArray<int> array;
        for (std::size_t i = 0; i < c.nCount; ++i)
            array.Add(static_cast<int>(i));
        const CAtlArray<int>& constArray = array;
        const auto index = static_cast<std::size_t>(c.iElement);
        EXPECT_THROW(array[index], std::out_of_range);
        EXPECT_THROW(array.GetAt(index), std::out_of_range);
        EXPECT_THROW(constArray[index], std::out_of_range);
        // The const GetAt is only required to throw something derived from std::exception.
        EXPECT_THROW(constArray.GetAt(index), std::exception);
    }
}

TEST(CAtlArrayTest, IndexBelowCountReachesTheElement)
{
    CAtlArray<int> array;
    for (int i = 0; i < 3; ++i)
        array.Add(i * 10);
    array[1] = 11;
    array.GetAt(2) += 1;
    EXPECT_EQ(array.GetAt(0), 0);
    EXPECT_EQ(array[1], 11);
    EXPECT_EQ(array[2], 21);
    // The references reach the stored elements themselves, and the elements lie next to each other
    // from GetData on.
    EXPECT_EQ(&array[2], array.GetData() + 2);
}

TEST_F(TrackedArrayTest, SetCountConstructsAndDestroys)
{
    struct Step
    {
        std::size_t nCount;
        bool bStorage; // storage left allocated after the step
    };
    // Steps go both up and down: growth constructs new elements, shrinking destroys the excess at
    // once, SetCount(0) frees the storage, and repeating a count (3 after 3) changes nothing.
    const Step steps[] = {
        {4, true}, {10, true}, {3, true}, {3, true}, {0, false}, {2, true}, {40, true}, {1, true},
    };
    CAtlArray<Tracked> array;
    for (const Step& s : steps) {
        SCOPED_TRACE(::testing::Message() << "SetCount(" << s.nCount << ")");
        ASSERT_TRUE(array.SetCount(s.nCount));
        EXPECT_EQ(array.GetCount(), s.nCount);
        EXPECT_EQ(Tracked::s_nLive, static_cast<int>(s.nCount));
        EXPECT_EQ(array.GetData() != nullptr, s.bStorage);
    }
}

TEST_F(TrackedArrayTest, ElementsSurviveMovesBetweenBuffers)
{
    {
        CAtlArray<Tracked> array;
        for (int i = 0; i < 200; ++i)
            array.Add(Tracked(i));
        EXPECT_EQ(Tracked::s_nLive, 200);
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(array[i].Value(), i);
    }
    // The destructor destroys every element (checked in TearDown).
}

TEST_F(TrackedArrayTest, AddOfOwnElementSurvivesGrowth)
{
    // The element to copy lies in the storage that the growth frees.
    struct Case
    {
        std::size_t nCount; // a full array: 1, 5 and 9 are capacities
        std::size_t iSource;
    };
    const Case cases[] = {{1, 0}, {5, 0}, {5, 4}, {9, 8}, {3, 1} /* not full: no growth */};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "count " << c.nCount << ", source " << c.iSource);
        CAtlArray<Tracked> array;
        for (std::size_t i = 0; i < c.nCount; ++i)
            array.Add(Tracked(static_cast<int>(i) + 100));
        // Add gets a reference into the array's own storage. When the array is full, that value
        // must be copied before the old buffer is freed; source indexes at both ends of the buffer
        // are tried.
        array.Add(array[c.iSource]);
        ASSERT_EQ(array.GetCount(), c.nCount + 1);
        EXPECT_EQ(array[c.nCount].Value(), static_cast<int>(c.iSource) + 100);
        EXPECT_EQ(array[c.iSource].Value(), static_cast<int>(c.iSource) + 100);
    }
}

// A throwing default construction inside SetCount must destroy the new elements made before it and
// leave the count and the old elements as they were. nSucceeding is the value the throwing
// constructor counts down from.
TEST_F(TrackedArrayTest, FailedConstructionUndoesTheElementsItMade)
{
    struct Case
    {
        const char* name;
        std::size_t nBefore;
        std::size_t nRequested;
        int nSucceeding; // constructions before the failing one
    };
    const Case cases[] = {
        {"first new element fails", 2, 6, 0},
        {"third new element fails", 2, 6, 2},
        {"last new element fails", 0, 4, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            CAtlArray<Tracked> array;
            ASSERT_TRUE(array.SetCount(c.nBefore));
            Tracked::s_nConstructionsLeft = c.nSucceeding;
            EXPECT_THROW(array.SetCount(c.nRequested), std::runtime_error);
            // The failing construction already leaves -1; resetting anyway keeps a case that never
            // threw from making later constructions fail.
            Tracked::s_nConstructionsLeft = -1;
            EXPECT_EQ(array.GetCount(), c.nBefore);
            EXPECT_EQ(Tracked::s_nLive, static_cast<int>(c.nBefore));

            // Still usable afterwards.
            array.Add(Tracked(5));
            EXPECT_EQ(array[c.nBefore].Value(), 5);
        }
        EXPECT_EQ(Tracked::s_nLive, 0);
    }
}

TEST(CAtlArrayTest, SetCountKeepsGrowByUnlessGiven)
{
    CAtlArray<int> array;
    ASSERT_TRUE(array.SetCount(0, 6));
    ASSERT_TRUE(array.SetCount(1));     // -1 keeps 6: first storage is max(6, 1)
    EXPECT_EQ(AddAndRecordFullCounts(array, 6), std::vector<std::size_t>({6}));
    ASSERT_TRUE(array.SetCount(12, 0)); // capacity 12; back to automatic steps of 4
    // 12 / 8 = 1 is below 4, so storage grows at 12 to 16 and at 16 to 20 within these five adds.
    EXPECT_EQ(AddAndRecordFullCounts(array, 5), std::vector<std::size_t>({12, 16}));
}

// The system's instances hold strings, which are one pointer each: moving
// them bit by bit must leave every reference count as it was.
template <typename String>
class StringArrayTest : public ::testing::Test
{
};
using StringTypes = ::testing::Types<CAtlString, CAtlStringA>;
// Every test of this suite runs once for the wide string type and once for the narrow one.
TYPED_TEST_SUITE(StringArrayTest, StringTypes);

TYPED_TEST(StringArrayTest, ElementsShareTheTextAcrossGrowth)
{
    // The text holds one share itself; each Add copies it once and each growth moves it without a
    // new share, so after i + 1 adds the count is i + 2.
    const TypeParam text("settings value");
    {
        CAtlArray<TypeParam> array;
        for (int i = 0; i < 40; ++i) {
            array.Add(text);
            ASSERT_EQ(text.GetData()->nRefs, i + 2) << "after " << i + 1 << " adds";
        }
        // Replacing one element gives up one share: 41 - 1 = 40.
        array[3] = TypeParam("replaced");
        EXPECT_EQ(text.GetData()->nRefs, 40);
        EXPECT_TRUE(array[3] == TypeParam("replaced"));
        EXPECT_TRUE(array[39] == text);

        ASSERT_TRUE(array.SetCount(10)); // destroys 30
        EXPECT_EQ(text.GetData()->nRefs, 10);
        ASSERT_TRUE(array.SetCount(12)); // new elements are empty strings
        EXPECT_TRUE(array[11].IsEmpty());
    }
    EXPECT_EQ(text.GetData()->nRefs, 1) << "the destructor releases every element";
}

} // namespace

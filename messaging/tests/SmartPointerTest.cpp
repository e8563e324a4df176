/*
 * Checks CSmartPointer's reference counting through CCounted. CCounted keeps its own count of
 * AddReference and ReleaseReference calls and raises a counter owned by the fixture when it is
 * destroyed. Each test makes objects with the static factory and then copies, moves, reassigns or
 * converts pointers. It then reads the visible count and the number of destructions.
 */
#include "messaging/SmartPointer.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

class CountedIntf : public virtual ObjectIntf
{
public:
    virtual int References() const = 0;
};

// Tracks its own count beside the real one, so tests can read it.
class CCounted : public CountedIntf
{
public:
    // The assignment gives *out the only reference, so References() reads 1 right after it. Any
    // object *out held before is released by the same assignment, as
    // FactoryOutParameterReleasesWhatWasHeld expects.
    static void Create(CSmartPointer<CountedIntf>* out, int* destructions)
    {
        *out = new CCounted(destructions);
    }
    int References() const override { return m_references; }
    // Updates the visible count first and then lets ObjectIntf do its own counting.
    void AddReference() override
    {
        ++m_references;
        ObjectIntf::AddReference();
    }
    void ReleaseReference() override
    {
        // The count drops before the base runs, because the base's release may end in destruction.
        --m_references;
        ObjectIntf::ReleaseReference();
    }

    // The destructor records what this pointer holds by then.
    CSmartPointer<CountedIntf>* watched = nullptr;
    // The destructor copies only when both pointers are set, so a test can see what the owning
    // pointer holds at that moment.
    CountedIntf** seenByDestructor = nullptr;

private:
    // Private, so objects come only from Create.
    explicit CCounted(int* destructions) : m_destructions(destructions) {}
    ~CCounted() override
    {
        ++*m_destructions;
        if (watched && seenByDestructor)
            *seenByDestructor = *watched;
    }

    int m_references = 0;
    int* m_destructions;
};

class SmartPointerTest : public testing::Test
{
protected:
    int destructions = 0;
};

TEST_F(SmartPointerTest, HoldsOneReference)
{
    CSmartPointer<CountedIntf> empty;
    EXPECT_EQ(empty, nullptr);

    CSmartPointer<CountedIntf> first;
    CCounted::Create(&first, &destructions);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->References(), 1);
    {
        CSmartPointer<CountedIntf> copy(first);
        EXPECT_EQ(copy, first);
        EXPECT_EQ(first->References(), 2);
    }
    EXPECT_EQ(first->References(), 1);
    first = nullptr;
    EXPECT_EQ(destructions, 1);
}

TEST_F(SmartPointerTest, SelfAssignmentKeepsTheObject)
{
    CSmartPointer<CountedIntf> held;
    CCounted::Create(&held, &destructions);
    CountedIntf* raw = held;
    held = raw;
    // Self-assignment by raw pointer and by smart pointer must both leave the count at 1 and
    // destroy nothing.
    held = held;
    EXPECT_EQ(destructions, 0);
    EXPECT_EQ(held->References(), 1);
}

TEST_F(SmartPointerTest, FactoryOutParameterReleasesWhatWasHeld)
{
    CSmartPointer<CountedIntf> held;
    CCounted::Create(&held, &destructions);
    CCounted::Create(&held, &destructions);
    EXPECT_EQ(destructions, 1);
    EXPECT_EQ(held->References(), 1);
}

TEST_F(SmartPointerTest, OldObjectIsReleasedAfterTheNewOneIsHeld)
{
    CSmartPointer<CountedIntf> held, next;
    CCounted::Create(&held, &destructions);
    CCounted::Create(&next, &destructions);
    CountedIntf* seen = nullptr;
    // held came from Create, so this downcast is valid.
    CCounted* old = static_cast<CCounted*>(held.Get());
    old->watched = &held;
    old->seenByDestructor = &seen;

    // If the pointer released the old object before storing the new one, the destructor would
    // still find the old one. The test requires the new pointer to be stored first.
    held = next;
    EXPECT_EQ(destructions, 1);
    EXPECT_EQ(seen, next) << "the old object's destructor already finds the new one";
    EXPECT_EQ(next->References(), 2);
}

TEST_F(SmartPointerTest, MovingTransfersTheReference)
{
    CSmartPointer<CountedIntf> source;
    CCounted::Create(&source, &destructions);
    CountedIntf* raw = source;

    // A move transfers the reference, so the count stays at 1 rather than rising to 2.
    CSmartPointer<CountedIntf> moved(std::move(source));
    EXPECT_EQ(source, nullptr);
    EXPECT_EQ(moved, raw);
    EXPECT_EQ(raw->References(), 1);

    CSmartPointer<CountedIntf> other;
    CCounted::Create(&other, &destructions);
    other = std::move(moved);
    EXPECT_EQ(destructions, 1) << "the object other held is released at once";
    EXPECT_EQ(moved, nullptr);
    EXPECT_EQ(other, raw);
    EXPECT_EQ(raw->References(), 1);
}

TEST_F(SmartPointerTest, ConvertsToABaseInterface)
{
    CSmartPointer<CountedIntf> derived;
    CCounted::Create(&derived, &destructions);
    // The base-typed pointer adds its own reference, so the object outlives the derived pointer.
    CSmartPointer<ObjectIntf> base(derived);
    EXPECT_EQ(derived->References(), 2);
    derived = nullptr;
    EXPECT_EQ(destructions, 0);
    base = nullptr;
    EXPECT_EQ(destructions, 1);
}

} // namespace

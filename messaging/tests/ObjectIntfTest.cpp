/*
 * Tests the reference counting of objects built on ObjectIntf and the counted start-up and
 * shutdown of the object model. CProbe implements two interfaces and bumps a caller-owned atomic
 * in its destructor, so each case can see exactly when, and how often, an object is destroyed. The
 * fixture starts the model before each case and shuts it down after. The ObjectModelTest cases
 * skip the fixture and expect no model to be running when they begin.
 */
#include "messaging/ObjectIntf.h"

#include "messaging/SmartPointer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

// Virtual inheritance gives CProbe a single ObjectIntf subobject, so references taken through
// either interface act on the same count.
class FirstIntf : public virtual ObjectIntf
{
public:
    virtual int First() = 0;
};

class SecondIntf : public virtual ObjectIntf
{
public:
    virtual int Second() = 0;
};

// Implements two interfaces, so it has two interface pointers and one count.
class CProbe : public FirstIntf, public SecondIntf
{
public:
    // The constructor and destructor are private, so callers can only create a CProbe here, on the
    // heap, and cannot delete it directly. A new object holds no reference: the first AddReference
    // takes the count to 1.
    static CProbe* Make(std::atomic<int>* destructions) { return new CProbe(destructions); }
    int First() override { return 1; }
    int Second() override { return 2; }

private:
    explicit CProbe(std::atomic<int>* destructions) : m_destructions(destructions) {}
    // The atomic that is pointed to must outlive the object, because the destructor writes to it.
    ~CProbe() override { ++*m_destructions; }

    std::atomic<int>* m_destructions;
};

static_assert(!std::is_copy_constructible<CProbe>::value, "objects are not copyable");
static_assert(!std::is_copy_assignable<CProbe>::value, "objects are not assignable");
static_assert(!std::is_constructible<ObjectIntf>::value, "only derived classes construct");
static_assert(!std::is_destructible<ObjectIntf>::value, "only the last release destroys");

class ObjectIntfTest : public testing::Test
{
protected:
    void SetUp() override { ObjectModelStartup(); }
    void TearDown() override { ObjectModelShutdown(); }

    // Atomic because the concurrent cases may destroy the probe on a worker thread.
    std::atomic<int> destructions{0};
};

TEST_F(ObjectIntfTest, LastReleaseThroughAnyInterfaceDestroysTheWholeObject)
{
    CProbe* probe = CProbe::Make(&destructions);
    FirstIntf* first = probe;
    SecondIntf* second = probe;

    // The count goes 0 → 1 → 2, then 1 after the first release. The release through the other
    // interface reaches 0 and destroys the object.
    first->AddReference();
    second->AddReference();
    first->ReleaseReference();
    EXPECT_EQ(destructions, 0);
    second->ReleaseReference();
    EXPECT_EQ(destructions, 1);
}

TEST_F(ObjectIntfTest, ConcurrentReferencesDestroyOnce)
{
    CProbe* probe = CProbe::Make(&destructions);
    // shared holds one reference for the whole run. Each loop iteration adds two and drops them,
    // so the count stays at 1 or more until shared is cleared.
    CSmartPointer<FirstIntf> shared(probe);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                CSmartPointer<FirstIntf> copy(shared);
                // Built from the raw CProbe pointer converted to SecondIntf, so the threads also
                // race through the second interface on the same count.
                CSmartPointer<SecondIntf> other(probe);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(destructions, 0);
    shared = nullptr;
    EXPECT_EQ(destructions, 1);
}

TEST_F(ObjectIntfTest, TwoThreadsReleasingTheLastTwoReferencesDestroyOnce)
{
    // Many rounds widen the chance that both releases truly overlap.
    for (int round = 0; round < 200; ++round) {
        // A counter per round, because each round's probe is destroyed and a fresh one is made.
        std::atomic<int> roundDestructions{0};
        CProbe* probe = CProbe::Make(&roundDestructions);
        probe->AddReference();
        probe->AddReference();
        std::atomic<bool> go{false};
        auto release = [&] {
            while (!go)
                std::this_thread::yield();
            probe->ReleaseReference();
        };
        std::thread a(release), b(release);
        // Both threads spin on go, so their releases start as close together as possible. Only one
        // of them may see the count reach zero.
        go = true;
        a.join();
        b.join();
        ASSERT_EQ(roundDestructions, 1) << "round " << round;
    }
}

TEST(ObjectModelTest, StartupsAndShutdownsAreCounted)
{
    // Relies on no earlier case leaving the model running.
    ASSERT_EQ(pCSObjectModel_G.load(), nullptr);
    ObjectModelStartup();
    CSCriticalSection* lock = pCSObjectModel_G.load();
    ASSERT_NE(lock, nullptr);
    ObjectModelStartup();
    EXPECT_EQ(pCSObjectModel_G.load(), lock) << "a second start-up keeps the lock";
    EXPECT_EQ(iObjectModelRefCnt_G, 2);

    ObjectModelShutdown();
    EXPECT_EQ(pCSObjectModel_G.load(), lock);
    EXPECT_EQ(iObjectModelRefCnt_G, 1);
    ObjectModelShutdown();
    EXPECT_EQ(pCSObjectModel_G.load(), nullptr);
    EXPECT_EQ(iObjectModelRefCnt_G, 0);
    // A shutdown with the count already at 0 leaves it at 0.
    ObjectModelShutdown();
    EXPECT_EQ(iObjectModelRefCnt_G, 0) << "never below 0";

    // The next start-up counts from 0 again.
    ObjectModelStartup();
    EXPECT_EQ(iObjectModelRefCnt_G, 1);
    EXPECT_NE(pCSObjectModel_G.load(), nullptr);
    ObjectModelShutdown();
}

TEST(ObjectModelTest, ObjectsAreCountedWithoutTheModel)
{
    ASSERT_EQ(pCSObjectModel_G.load(), nullptr);
    std::atomic<int> destructions{0};
    {
        // No ObjectModelStartup here: counting must still work. The copy takes the count to 2, and
        // the end of the scope takes it to 0 with one destruction.
        CSmartPointer<FirstIntf> held(CProbe::Make(&destructions));
        CSmartPointer<FirstIntf> copy(held);
    }
    EXPECT_EQ(destructions, 1);
}

} // namespace

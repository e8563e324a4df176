/*
 * Tests the window-message calls against the endpoint library. FindWindow is checked to depend on
 * the class name alone, and RegisterWindowMessage to agree with RegisterIPCMessage. The
 * synchronous send calls are checked to return 0 without touching the result. PostMessage is
 * checked against PeerProcess children started with "serve" or "post", whose stdout lines report
 * what each child received or did. The PostMessage tests run under a RegistryFolderTest fixture,
 * so the port entries they read and write belong to that fixture.
 */
#include "messaging/WindowMessage.h"

#include "EndpointTestSupport.h"
#include "OpenDescriptors.h"
#include "PeerProcess.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The window name varies across null, empty, an unrelated caption and another class's name while
// the expected id stays tied to the class name, so any influence of the window name would show.
TEST(FindWindowCall, ClassNameAloneDecides)
{
    const struct {
        const wchar_t* className;
        const wchar_t* windowName;
        HWND id;
    } cases[] = {
        {L"NORVO_HTOOL_6", nullptr, 17},
        {L"NORVO_HTOOL_6", L"", 17},
        {L"NORVO_HTOOL_6", L"Floating Toolbar", 17},
        {L"NORVOEntravoUniqueClass", L"NORVO_HTOOL_6", 35},
        // Not in the table: 1, so a test against 0 always finds the window.
        {L"NORVO_MARKER_5", nullptr, 1},
        {nullptr, L"NORVO_HTOOL_6", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.className ? c.className : L"(null)");
        EXPECT_EQ(FindWindow(c.className, c.windowName), c.id);
    }
}

// Null and empty names are included so the two entry points must agree on their edge cases too,
// not only on ordinary names.
TEST(RegisterWindowMessageCall, SameNumberAsTheEndpointFront)
{
    for (const wchar_t* name : {static_cast<const wchar_t*>(nullptr), L"", L"NV_LOCK_STATE",
                                L"HT_EXPAND", L"LAUNCH_OPTIONS_DIALOG"}) {
        SCOPED_TRACE(name ? name : L"(null)");
        EXPECT_EQ(RegisterWindowMessage(name), RegisterIPCMessage(name));
    }
    // Pins one name to a fixed number, so both calls drifting together in the same way would still
    // be caught.
    EXPECT_EQ(RegisterWindowMessage(L"NV_TOOLS_LOCK"), 0xDC1Fu);
}

// Whatever the timeout, including 0 and all ones, both calls return 0; result is seeded with a
// sentinel so any write through the pointer would be seen.
TEST(SynchronousCalls, SendNothingAndLeaveTheResultAlone)
{
    EXPECT_EQ(SendMessage(20, RegisterWindowMessage(L"NV_LOCK_STATE"), 1, 2), 0);
    for (unsigned int timeout : {0u, 1u, 5000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(timeout);
        unsigned int result = 0xDEADBEEF;
        EXPECT_EQ(SendMessageTimeout(17, 0xC000, 3, 4, 2, timeout, &result), 0);
        EXPECT_EQ(result, 0xDEADBEEFu);
    }
    // A null result pointer must be accepted as well.
    EXPECT_EQ(SendMessageTimeout(17, 0xC000, 3, 4, 0, 100, nullptr), 0);
}

// Adds nothing to RegistryFolderTest; it only groups these tests under their own name.
class PostMessageCall : public RegistryFolderTest
{
};

// The rfind(..., 0) == 0 check is a prefix test, so the test waits for the child's "serving" line
// before posting to it.
TEST_F(PostMessageCall, DeliversBothParametersWParamFirst)
{
    const HWND id = OwnEndpointId(1);
    PeerProcess peer({"serve", std::to_string(id)});
    ASSERT_EQ(peer.ReadLine().rfind("serving", 0), 0u);
    const unsigned int msg = RegisterWindowMessage(L"NV_TOOLS_LOCK");
    const struct {
        unsigned int wParam;
        int lParam;
        const char* params;
    } cases[] = {
        {3, 4, "3 4"},
        {0, 0, "0 0"},
        {0xFFFFFFFFu, -5, "-1 -5"}, // wParam travels as a signed 32-bit parameter
        {0x7FFFFFFFu, INT32_MIN, "2147483647 -2147483648"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params);
        // Each post is read back before the next is sent, so a success return of 1 is matched to
        // its own line; for example {3, 4} must print "... count 2 3 4".
        EXPECT_EQ(PostMessage(id, msg, c.wParam, c.lParam), 1);
        EXPECT_EQ(peer.ReadLine(), "message " + std::to_string(msg) + " count 2 " + c.params);
    }
}

// Covers both ways an endpoint can be unreachable: first with no entry at all, then with an entry
// holding port 0. Neither case may leave a descriptor that was not in the snapshot taken
// beforehand.
TEST_F(PostMessageCall, AnEndpointThatIsNotRunningGivesZeroAndOpensNothing)
{
    const HWND id = OwnEndpointId(2);
    const std::set<int> before = OpenDescriptors();
    EXPECT_EQ(PostMessage(id, 0xC000, 3, 4), 0);
    const CIPCHandshakeText text = HandshakeOf(id);
    WriteServerPortToPreference(text.data(), 0);
    EXPECT_EQ(PostMessage(id, 0xC000, 3, 4), 0);
    EXPECT_TRUE(NewDescriptors(before).empty());
}

// The poster child names the message by its string, and the server reports the registered number
// in decimal. The post carries no parameters, so the line has nothing after the number.
TEST_F(PostMessageCall, OnePeerPostsToAnother)
{
    const HWND id = OwnEndpointId(3);
    PeerProcess server({"serve", std::to_string(id)});
    ASSERT_EQ(server.ReadLine().rfind("serving", 0), 0u);
    PeerProcess poster({"post", std::to_string(id), "HT_EXPAND"});
    EXPECT_EQ(poster.ReadLine(), "posted");
    EXPECT_EQ(poster.Wait(), 0);
    EXPECT_EQ(server.ReadLine(), "message " + std::to_string(0xCD54));

    // An id that nothing serves makes the poster print "not posted" and exit with status 1.
    PeerProcess missing({"post", std::to_string(OwnEndpointId(4)), "LAUNCH_OPTIONS_DIALOG"});
    EXPECT_EQ(missing.ReadLine(), "not posted");
    EXPECT_EQ(missing.Wait(), 1);
}

} // namespace

#include "messaging/WindowMessage.h"

#include <gtest/gtest.h>

namespace {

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

TEST(RegisterWindowMessageCall, SameNumberAsTheEndpointFront)
{
    for (const wchar_t* name : {static_cast<const wchar_t*>(nullptr), L"", L"NV_LOCK_STATE",
                                L"HT_EXPAND", L"LAUNCH_OPTIONS_DIALOG"}) {
        SCOPED_TRACE(name ? name : L"(null)");
        EXPECT_EQ(RegisterWindowMessage(name), RegisterIPCMessage(name));
    }
    EXPECT_EQ(RegisterWindowMessage(L"NV_TOOLS_LOCK"), 0xDC1Fu);
}

TEST(SynchronousCalls, SendNothingAndLeaveTheResultAlone)
{
    EXPECT_EQ(SendMessage(20, RegisterWindowMessage(L"NV_LOCK_STATE"), 1, 2), 0);
    for (unsigned int timeout : {0u, 1u, 5000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(timeout);
        unsigned int result = 0xDEADBEEF;
        EXPECT_EQ(SendMessageTimeout(17, 0xC000, 3, 4, 2, timeout, &result), 0);
        EXPECT_EQ(result, 0xDEADBEEFu);
    }
    EXPECT_EQ(SendMessageTimeout(17, 0xC000, 3, 4, 0, 100, nullptr), 0);
}

} // namespace

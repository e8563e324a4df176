#pragma once

// The board's lock state as the start window keeps it, and the names of the
// messages it exchanges with the board tools and the floating toolbar.

#include <optional>

// Values of the window's m_lockState and what the Tools page then offers.
inline constexpr int kLockStateNone = 1;          // both lock links disabled
inline constexpr int kLockStateSlateAndBoard = 2; // both enabled
inline constexpr int kLockStateBoardOnly = 3;     // slate lock disabled

inline constexpr wchar_t kBoardToolsClassName[] = L"NORVOBoardToolsUniqueClass";  // endpoint 20
inline constexpr wchar_t kHoverToolsClassName[] = L"NORVO_HTOOL_6";              // endpoint 17
inline constexpr wchar_t kLockStateMessage[] = L"NV_LOCK_STATE";
inline constexpr wchar_t kToolsLockMessage[] = L"NV_TOOLS_LOCK";
inline constexpr wchar_t kHoverToolsExpandMessage[] = L"HT_EXPAND";
inline constexpr wchar_t kHoverToolsOptionsMessage[] = L"LAUNCH_OPTIONS_DIALOG";

// NV_TOOLS_LOCK's one integer.
inline constexpr int kToolsLockSlate = 3;
inline constexpr int kToolsLockBoard = 4;

// The state an NV_LOCK_STATE answer [a, b, ...] gives: 2 when b is non-zero,
// else 3 when a is non-zero, else 1. Nothing (the state stays) when the
// answer carries fewer than two integers. Any thread.
std::optional<int> LockStateFromAnswer(const int* pIntAry, int iLength);

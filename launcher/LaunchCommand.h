#pragma once

// The launcher's texts for the shell and its reading of the process list,
// written once: argument splitting, single-quoting, the background command
// and the search of "ps xww" output. Pure functions; any thread.

#include "portability/CAtlString.h"

#include <string>
#include <vector>

// Splits an argument text as the launcher's callers write it: blanks (space,
// tab) outside double quotes separate arguments; a double quote opens or
// closes a quoted stretch and is dropped; an empty quoted stretch is an empty
// argument. No other character is special.
std::vector<CAtlString> SplitLaunchArguments(const CAtlString& text);

// bytes between single quotes, each ' written as '\'' so that the shell
// expands nothing in it.
std::string QuoteForShell(const std::string& bytes);

// The program and each argument quoted (UTF-8), joined by blanks, then " &":
// the shell starts the program in the background and returns.
std::string BuildBackgroundCommand(const std::string& program,
                                   const std::vector<CAtlString>& arguments);

// The process id at the start of the last whole line of listing that holds
// path (leading blanks skipped); 0 when no such line starts with a number.
int FindProcessInListing(const std::string& listing, const std::string& path);

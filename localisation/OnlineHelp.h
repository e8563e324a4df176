#pragma once

// The address of the suite's online help centre, handed to the desktop.
// GUI thread only.

#include "portability/CAtlString.h"

// The maker's help web server. The rest of the address is fixed.
extern const wchar_t kOnlineHelpHost[];

// "english", always: the help does not follow the interface language.
CAtlString GetLanguage();

// Opens http://<host>/english/linux/help/quillo/10_0_0/helpcenter.htm, with
// "#" and topic (unencoded) after it when topic is not empty, through
// QDesktopServices; answers whether the desktop accepted it. The two numbers
// are ignored.
bool DisplayHelp(const CAtlString& topic, unsigned int context, int command);

// Does nothing and answers 1.
int DisplayQuilloTutorial(unsigned long window, unsigned int command);

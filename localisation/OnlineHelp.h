#pragma once

// The address of the suite's online help centre, handed to the desktop.
// GUI thread only.

#include "portability/CAtlString.h"

// The maker's help web server, used when no setting names another. The rest
// of the address is fixed.
extern const wchar_t kOnlineHelpHost[];

// Where a deployment names its help web server: value kOnlineHelpHostValue
// under kOnlineHelpHostKey, machine-wide, else per-user.
extern const wchar_t kOnlineHelpHostKey[];
extern const wchar_t kOnlineHelpHostValue[];

// The stored host when it is a plain host name (ASCII letters, digits, "-"
// and "."), else kOnlineHelpHost: a stored text can add no path, port,
// user or scheme to the address. Reads the settings store.
CAtlString OnlineHelpHost();

// "english", always: the help does not follow the interface language.
CAtlString GetLanguage();

// Opens http://<OnlineHelpHost()>/english/linux/help/quillo/10_0_0/helpcenter.htm, with
// "#" and topic (unencoded) after it when topic is not empty, through
// QDesktopServices; answers whether the desktop accepted it. The two numbers
// are ignored.
bool DisplayHelp(const CAtlString& topic, unsigned int context, int command);

// Does nothing and answers 1.
int DisplayQuilloTutorial(unsigned long window, unsigned int command);

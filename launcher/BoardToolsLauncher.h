#pragma once

// The suite's tool launcher: finds a tool in its install folder, tests whether
// it is installed, and starts it in the background at most once.
//
// Every start is fire-and-forget: a starter answers 0 whether or not the
// program ran; only an empty path gives -1. The launcher keeps no state
// between calls: each call reads the settings store and the file system
// afresh. GUI thread only; a start blocks while the process list is read and
// while the shell puts the program in the background.
//
// The per-tool members (starters, stoppers, finders, installation tests and
// messages of every suite tool) are declared in their own block below and
// defined beside the core, in their own source.

#include "messaging/libParlon.h"
#include "portability/CAtlString.h"

// How a product was installed. No operation of this platform looks at it.
enum eINSTALLTYPE {
    eINSTALLTYPE_UNKNOWN = 0,
};

class CBoardToolsLauncher
{
public:
    CBoardToolsLauncher();
    virtual ~CBoardToolsLauncher();

    // Starts path with the arguments of args (written as a shell would read
    // them, with double quotes grouping) in the background. Show mode 6 adds
    // --minimize for the authoring application; a trailing " no_open_cmd"
    // marker is removed; without it, a document argument of the authoring
    // application goes to "open" instead. A program already in the process
    // list is not started again. -1 for an empty path (nothing runs), else 0.
    // flag and subfolder are accepted and not used.
    int LaunchExecutable(const CAtlString& path, const CAtlString& args, int show, bool flag,
                         CAtlString* subfolder);

    // The tools folder (false) or the authoring application's folder (true):
    // the install value from the settings store with "/bin" appended, else the
    // running program's folder, else a fixed default; one trailing "/" removed.
    CAtlString GetExecutablePath(bool quilloFolder);
    // The same for the drivers and diagnostics folder.
    CAtlString GetDriversAndDiagnosticsPath();
    // Always empty.
    CAtlString GetExecutablePath(eINSTALLTYPE installType);

    // Starts base + "/" [+ "bin/"] [+ subfolder + "/"] + executable, where base
    // is GetExecutablePath(quilloFolder); "bin/" is inserted before a non-empty
    // subfolder when the text so far holds no "bin". The endpoint id and the
    // last flag are not used. Answers LaunchExecutable's result.
    int StartApplication(HWND hwnd, const CAtlString& executable, const CAtlString& args,
                         int show, bool flag, CAtlString* subfolder, bool quilloFolder,
                         bool secondFlag);
    int StartApplication(HWND hwnd, const CAtlString& executable, const CAtlString& args,
                         eINSTALLTYPE installType, int show, bool flag, CAtlString* subfolder,
                         bool quilloFolder);
    // As StartApplication, from GetDriversAndDiagnosticsPath().
    int StartDiagApplication(HWND hwnd, const CAtlString& executable, const CAtlString& args,
                             int show, bool flag, CAtlString* subfolder, bool secondFlag);
    // Starts path with its own path as its one argument.
    int StartThirdPartyApplication(const CAtlString& path);
    // Does nothing.
    void StopApplication(HWND hwnd);

    // Whether anything exists at path (any kind of file; execute permission
    // is not tested).
    bool IsExecutableInstalled(const CAtlString& path);
    // IsExecutableInstalled of GetExecutablePath(quilloFolder) + "/" + name;
    // name may carry a subfolder, no "bin/" is inserted.
    bool IsApplicationInstalled(const CAtlString& name, bool quilloFolder);
    bool IsDiagApplicationInstalled(const CAtlString& name);
    // The board service in the tools folder.
    bool IsBoardDriverInstalled();

    // ---- Per-tool members (tool table) ----

private:
    CAtlString GetBaseFolder(const wchar_t* valueName, const wchar_t* secondKey,
                             const wchar_t* fixedDefault);
    int StartFromBase(const CAtlString& base, const CAtlString& executable,
                      const CAtlString& args, int show, bool flag, CAtlString* subfolder);

    bool m_bRunAsSystem;
    // "Software\NORVO Technologies\NORVO Board Drivers\Install Information".
    CAtlString m_csInstallInfoKey;
};

// Runs command through "/bin/sh -c" in a child and waits for the shell.
// Answers the waited-for process id, or -1 when no child could be made. The
// command ends in " &" when the started program is to go on running.
int systemex(const char* command);

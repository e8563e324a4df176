#pragma once

// The one place that starts child processes for the launcher and the desktop
// openers. A program and its argument vector are given whole, as bytes (UTF-8
// for text from the wide strings); no shell sees them unless the program is
// one. Everything is built before fork; a child only execs or _exits (a
// waiting intermediate only forks, waits and _exits). Every child closes the
// descriptors it inherited from 3 up, so that a started tool never keeps a
// socket or file of its starter, and starts with default signal handling and
// an empty signal mask. Waits retry on EINTR. No call leaves a zombie.
//
// Any thread may call these; each blocks its caller as said.

#include "portability/CAtlString.h"

#include <string>
#include <vector>

class CChildProcess
{
public:
    // How StartAndWait ended.
    enum WaitOutcome {
        Finished,      // the program ended within the wait, whatever its status
        StillRunning,  // the wait ended first; the program goes on running
        NotStarted,    // no such program, it could not be executed, or no process
    };

    // program: a path, or a name without "/" looked up on PATH (FindOnPath).
    // argv: the whole argument vector, argv[0] included; empty means {program}.

    // Runs program and waits for it. Answers the waited-for process id, or -1
    // when no child could be made. A program that cannot be executed ends its
    // child with status 127. *status (may be null) gets the wait status.
    static int RunAndWait(const std::string& program, const std::vector<std::string>& argv,
                          int* status = nullptr);

    // Runs program with its standard output read into *output, whole, and
    // waits for it. False when it could not be started.
    static bool RunAndRead(const std::string& program, const std::vector<std::string>& argv,
                           std::string* output);

    // Starts program in the background, no longer a child of this process.
    // True when it was executed: a failed exec answers false.
    static bool StartDetached(const std::string& program, const std::vector<std::string>& argv);

    // Starts program in the background and waits up to waitMs for it to end.
    // A program still running then is left running, no longer a child of this
    // process.
    static WaitOutcome StartAndWait(const std::string& program,
                                    const std::vector<std::string>& argv, int waitMs);

    // The folders of PATH in order, empty parts dropped; none when unset.
    static std::vector<std::string> SearchFolders();

    // The first regular, executable file named name in the folders of PATH
    // (empty parts skipped); name itself when it holds "/"; empty when none.
    static std::string FindOnPath(const std::string& name);

    // Whether path is a regular file this process may execute.
    static bool IsExecutableFile(const std::string& path);

    // Wide text as the operating system is given it: UTF-8.
    static std::string ToProcessText(const CAtlString& text);
};

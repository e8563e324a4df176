#pragma once

// The edition flag: true selects the student edition's temporary folders.
// Nothing in this system sets it, so the standard edition's folders are used.
// Read and written without a lock: set it, if at all, before threads start.
class CQuilloEditionHelper
{
public:
    static void SetQuilloStudentMode(bool studentMode);
    static bool IsQuilloStudentMode();

    CQuilloEditionHelper() = delete;

private:
    static bool m_bQuilloStudentMode;
};

/*
 * Keeps the edition flag in one static that starts false; the two methods only set and return it.
 */
#include "portability/QuilloEditionHelper.h"

bool CQuilloEditionHelper::m_bQuilloStudentMode = false;

void CQuilloEditionHelper::SetQuilloStudentMode(bool studentMode)
{
    m_bQuilloStudentMode = studentMode;
}

bool CQuilloEditionHelper::IsQuilloStudentMode()
{
    return m_bQuilloStudentMode;
}

#include "portability/QuilloEditionHelper.h"

#include <gtest/gtest.h>

namespace {

// The standard edition unless someone asks for the student edition.
TEST(CQuilloEditionHelper, StartsInTheStandardEdition)
{
    EXPECT_FALSE(CQuilloEditionHelper::IsQuilloStudentMode());
    CQuilloEditionHelper::SetQuilloStudentMode(true);
    EXPECT_TRUE(CQuilloEditionHelper::IsQuilloStudentMode());
    CQuilloEditionHelper::SetQuilloStudentMode(false);
    EXPECT_FALSE(CQuilloEditionHelper::IsQuilloStudentMode());
}

} // namespace

#include <gtest/gtest.h>

#include "platform/native/process_info.h"

// This program is built without a version block: the title is empty, and the instance check then
// finds no launcher (whose windows always have a title).
TEST(Title, IsEmptyWithoutAVersionBlock)
{
    EXPECT_EQ(velk::native::BuildWindowTitle(), "");
    EXPECT_EQ(velk::native::programVersion(velk::native::modulePath()), "");
}

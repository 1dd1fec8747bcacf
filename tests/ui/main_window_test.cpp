/*
 * Checks that a new main frame shows the 1:1 scale in status pane 3 and is what MainFrame()
 * returns.
 */
#include "ui/main_window.h"

#include <gtest/gtest.h>

TEST(MainWindowSkeletonTest, StartsWithScaleInStatusBar)
{
    CMainFrame frame;
    EXPECT_EQ(frame.PaneText(3), QStringLiteral("1:1"));
    EXPECT_EQ(MainFrame(), &frame);
}

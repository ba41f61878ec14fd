#include "shell/error_log.h"
#include "temp_profile.h"
#include "virtual_clock.h"

#include <QLabel>
#include <gtest/gtest.h>

TEST(ErrorLog, LineLayout)
{
    EXPECT_EQ(formatLogLine(QDateTime(QDate(2005, 1, 1), QTime(17, 1, 0)), "End Time"),
              "2005/01/01 17:01:00 End Time");
}

/*
 * Checks the number of a weekday and whether a weekly schedule is on at a given moment. A schedule
 * is eight on bytes and eight rows of two windows: row 0 holds for every day, rows 1 to 7 for
 * Monday to Sunday, and a moment is on when either row covers it. At builds the moments, Table the
 * schedules.
 */
#include "channel/WeekSchedule.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// 7 December 2026 is a Monday.
SYSTEMTIME At(int day, int hour, int minute, int second)
{
    SYSTEMTIME t{};
    t.wYear = 2026;
    t.wMonth = 12;
    t.wDay = WORD(day);
    // Days before the 6th would give a negative remainder, which WORD turns into a huge weekday.
    t.wDayOfWeek = WORD((day - 6) % 7); // the 6th is a Sunday (0)
    t.wHour = WORD(hour);
    t.wMinute = WORD(minute);
    t.wSecond = WORD(second);
    return t;
}

struct Table
{
    BYTE on[8] = {};
    BYTE rows[8][8] = {};
    // Also sets the row's on byte, without which its windows don't count.
    void Row(int index, BYTE h1, BYTE m1, BYTE h2, BYTE m2, BYTE h3, BYTE m3, BYTE h4, BYTE m4)
    {
        on[index] = 1;
        const BYTE r[8] = {h1, m1, h2, m2, h3, m3, h4, m4};
        std::memcpy(rows[index], r, 8);
    }
};

} // namespace

TEST(WeekSchedule, WeekDaysCountFromMonday)
{
    EXPECT_EQ(WeekDayMondayFirst(At(7, 0, 0, 0)), 1);
    EXPECT_EQ(WeekDayMondayFirst(At(12, 0, 0, 0)), 6);
    EXPECT_EQ(WeekDayMondayFirst(At(13, 0, 0, 0)), 7);
}

TEST(WeekSchedule, WindowsOfTheEveryDayAndTheWeekDayRowsAddUp)
{
    Table t;
    t.Row(0, 8, 0, 12, 0, 8, 0, 12, 0);
    t.Row(1, 13, 0, 17, 0, 13, 0, 17, 0);
    Table single;
    // The end minute counts in full, so 9:30 to 9:30 is on through 9:30:59. The window from 22:00
    // to 2:00 doesn't run past midnight: 23:00 and 1:00 are both off.
    single.Row(3, 9, 30, 9, 30, 22, 0, 2, 0); // Wednesday: one minute, and a window ending first
    Table zeros;
    zeros.on[7] = 1; // Sunday's row of zeros
    Table sundayOnly;
    sundayOnly.Row(7, 0, 0, 23, 59, 0, 0, 0, 0);
    struct Case
    {
        const Table* table;
        SYSTEMTIME time;
        int on;
    };
    const Case cases[] = {
        {&t, At(7, 12, 0, 59), 1}, {&t, At(7, 13, 0, 0), 1}, {&t, At(7, 12, 30, 0), 0},
        {&t, At(7, 7, 59, 59), 0}, {&t, At(7, 17, 0, 59), 1}, {&t, At(7, 17, 1, 0), 0},
        {&t, At(8, 14, 0, 0), 0},  {&t, At(8, 9, 0, 0), 1},   {&t, At(13, 11, 0, 0), 1},
        {&single, At(9, 9, 29, 59), 0}, {&single, At(9, 9, 30, 0), 1}, {&single, At(9, 9, 30, 59), 1},
        {&single, At(9, 9, 31, 0), 0},  {&single, At(9, 23, 0, 0), 0}, {&single, At(10, 1, 0, 0), 0},
        {&zeros, At(13, 0, 0, 0), 1},   {&zeros, At(13, 0, 0, 59), 1}, {&zeros, At(13, 0, 1, 0), 0},
        {&zeros, At(7, 0, 0, 30), 0},   {&sundayOnly, At(13, 12, 0, 0), 1}, {&sundayOnly, At(12, 12, 0, 0), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "day " << c.time.wDay << " " << c.time.wHour << ":" << c.time.wMinute
                                        << ":" << c.time.wSecond);
        EXPECT_EQ(IsWeekScheduleOn(c.table->on, c.table->rows, c.time), c.on);
    }
    // The copy keeps its windows, and 10:00 lies in row 0's on each day, so just the cleared on
    // bytes can turn it off.
    Table off = t;
    std::memset(off.on, 0, sizeof off.on);
    for (int day = 7; day <= 13; ++day)
        EXPECT_EQ(IsWeekScheduleOn(off.on, off.rows, At(day, 10, 0, 0)), 0) << "all on bytes 0";
}

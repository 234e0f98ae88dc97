// A channel's week table (recording, motion detection or snapshots): on bytes for every day and
// Monday to Sunday, and per row two windows h1:m1-h2:m2 and h3:m3-h4:m4.
#pragma once

#include "platform/WinTypes.h"

// Monday 1 ... Sunday 7 of a local time (whose wDayOfWeek counts from Sunday = 0).
int WeekDayMondayFirst(const SYSTEMTIME& time);

// 1 when `time` lies in a window of the every-day row or of its week day's row (rows whose on
// byte is set). A window runs from its start minute's second 0 to its end minute's second 59;
// one ending before it starts covers nothing. Times compare as clock times of the day.
int IsWeekScheduleOn(const BYTE onOff[8], const BYTE rows[8][8], const SYSTEMTIME& time);

#include "channel/WeekSchedule.h"

namespace {

// Clock times in seconds of the day, without calendar normalisation, so that a row value out of
// range never rolls into another day.
bool InWindow(int32_t now, BYTE startHour, BYTE startMinute, BYTE endHour, BYTE endMinute)
{
    const int32_t start = startHour * 3600 + startMinute * 60;
    const int32_t end = endHour * 3600 + endMinute * 60 + 59;
    return now >= start && now <= end;
}

bool RowCovers(const BYTE row[8], int32_t now)
{
    return InWindow(now, row[0], row[1], row[2], row[3]) || InWindow(now, row[4], row[5], row[6], row[7]);
}

} // namespace

int WeekDayMondayFirst(const SYSTEMTIME& time)
{
    return time.wDayOfWeek == 0 ? 7 : time.wDayOfWeek;
}

int IsWeekScheduleOn(const BYTE onOff[8], const BYTE rows[8][8], const SYSTEMTIME& time)
{
    const int32_t now = time.wHour * 3600 + time.wMinute * 60 + time.wSecond;
    if (onOff[0] != 0 && RowCovers(rows[0], now))
        return 1;
    const int day = WeekDayMondayFirst(time);
    return day >= 1 && day <= 7 && onOff[day] != 0 && RowCovers(rows[day], now) ? 1 : 0;
}

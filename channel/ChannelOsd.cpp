// The text stamps burnt into a picture's luma plane: the channel name at the top left, date and
// time at the bottom right, and the tour symbol while a camera's preset tour runs.
#include "channel/Channel.h"

#include "core/IniSettings.h"
#include "core/OsdText.h"
#include "platform/Clock.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kMaxNameLength = 16;
constexpr int kStampMargin = 6;
constexpr int kUnitPixels = 18;
constexpr int kDateUnits = 6;
constexpr int kTimeUnits = 4;
constexpr int kDateTimeRise = 24;
constexpr int kTourSymbolRise = 20;
// The date ends in the font's blank symbol cell, which parts it from the time.
constexpr char kDateGap[] = "\xA9\x70";
// GB2312 infinity sign.
constexpr char kTourSymbol[] = "\xA1\xDE";

} // namespace

void CChannel::DrawOsdName(BYTE* yPlane, int32_t width, int32_t height)
{
    DrawNameStamp(yPlane, width, width, height);
}

void CChannel::DrawNameStamp(BYTE* yPlane, int32_t pitch, int32_t width, int32_t height)
{
    char name[sizeof g_RecordConfig[0].chname];
    {
        CScopedLock lock(g_RecordConfigLock);
        std::memcpy(name, g_RecordConfig[m_channelIndex].chname, sizeof name);
    }
    const size_t length = strnlen(name, sizeof name);
    if (length > kMaxNameLength)
        return;
    name[length] = '\0';
    DrawOsdText(yPlane, name, kStampMargin, kStampMargin, pitch, width, height);
}

void CChannel::DrawOsdTime(BYTE* yPlane, int32_t width, int32_t height)
{
    DrawDateTime(yPlane, width, width, height);
}

void CChannel::DrawOsd(BYTE* yPlane, int32_t stride, int32_t width, int32_t height)
{
    DrawNameStamp(yPlane, stride, width, height);
    // The tour panel and the tour's count-down write the rounds on other threads.
    const WORD cycles = std::atomic_ref<WORD>(g_RecordConfig[m_channelIndex].nAutoPTZCycles).load();
    if (cycles != 0 && m_sourceType.load() != SOURCE_REMOTE_STATION) {
        const int y = m_decoderSettings.height - kTourSymbolRise;
        if (y >= 0)
            DrawOsdTextGb2312(yPlane, kTourSymbol, kStampMargin, y, stride, width, height);
    }
    DrawDateTime(yPlane, stride, width, height);
}

void CChannel::DrawDateTime(BYTE* yPlane, int32_t pitch, int32_t width, int32_t height)
{
    BYTE withDate;
    BYTE withTime;
    {
        CScopedLock lock(g_RecordConfigLock);
        withDate = g_RecordConfig[m_channelIndex].osddate;
        withTime = g_RecordConfig[m_channelIndex].osdtime;
    }
    SYSTEMTIME now;
    GetLocalTime(&now);
    char text[32] = "";
    int units = 0;
    if (withDate != 0) {
        std::snprintf(text, sizeof text, "%04d-%02d-%02d%s", now.wYear, now.wMonth, now.wDay, kDateGap);
        units += kDateUnits;
    }
    if (withTime != 0) {
        const size_t used = std::strlen(text);
        std::snprintf(text + used, sizeof text - used, "%02d:%02d:%02d", now.wHour, now.wMinute, now.wSecond);
        units += kTimeUnits;
    }
    if (text[0] == '\0')
        return;
    int x = width - units * kUnitPixels - 2;
    if (x < 1)
        x = 1;
    // A picture lower than the stamp gets none: its top row would lie above the picture.
    const int y = height - kDateTimeRise;
    if (y < 0)
        return;
    DrawOsdTextGb2312(yPlane, text, x, y, pitch, width, height);
}

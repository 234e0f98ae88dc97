// The text stamps burnt into a picture's luma plane: the channel name at the top left, date and
// time at the bottom right, and the tour symbol while a camera's preset tour runs.
#include "channel/Channel.h"

#include "core/IniSettings.h"
#include "core/JpegCodec.h"
#include "core/OsdText.h"
#include "platform/Clock.h"

#include <algorithm>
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
constexpr int kGlyphRows = 17; // with the shadow's row
// The date ends in the font's blank symbol cell, which parts it from the time.
constexpr char kDateGap[] = "\xA9\x70";
// GB2312 infinity sign.
constexpr char kTourSymbol[] = "\xA1\xDE";

// One row of a picture decoded at 1 / 2^Shift laid out over the `rows` full-size rows of its
// blocks: each sample repeated over its block's columns, the first row copied into the others.
template <int Shift>
void SpreadBlockRow(const BYTE* scaled, BYTE* full, int32_t fullWidth, int32_t rows)
{
    for (int32_t x = 0; x < fullWidth; ++x)
        full[x] = scaled[x >> Shift];
    for (int32_t r = 1; r < rows; ++r)
        std::memcpy(full + size_t(r) * size_t(fullWidth), full, size_t(fullWidth));
}

// The rounded mean of each block of a row of blocks `rows` full-size rows high. A whole block
// holds 2^(2 Shift) samples, so its mean is a shift; blocks cut by the picture's edge divide.
template <int Shift>
void AverageBlockRow(const BYTE* full, BYTE* scaled, int32_t fullWidth, int32_t rows, int32_t scaledWidth)
{
    constexpr int32_t block = 1 << Shift;
    int32_t x = 0;
    if (rows == block) {
        for (; x < (fullWidth >> Shift); ++x) {
            int32_t sum = 0;
            for (int32_t r = 0; r < block; ++r)
                for (int32_t c = 0; c < block; ++c)
                    sum += full[size_t(r) * size_t(fullWidth) + size_t(x * block + c)];
            scaled[x] = BYTE((sum + block * block / 2) >> (2 * Shift));
        }
    }
    for (; x < scaledWidth; ++x) {
        const int32_t left = x * block;
        const int32_t columns = std::min(fullWidth, left + block) - left;
        int32_t sum = 0;
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t c = 0; c < columns; ++c)
                sum += full[size_t(r) * size_t(fullWidth) + size_t(left + c)];
        const int32_t n = rows * columns;
        scaled[x] = BYTE((sum + n / 2) / n);
    }
}

struct TBlockRows
{
    void (*spread)(const BYTE*, BYTE*, int32_t, int32_t);
    void (*average)(const BYTE*, BYTE*, int32_t, int32_t, int32_t);
};
static_assert(JPEG_MAX_SCALE_SHIFT == 3);
constexpr TBlockRows kBlockRows[] = {{SpreadBlockRow<0>, AverageBlockRow<0>},
                                     {SpreadBlockRow<1>, AverageBlockRow<1>},
                                     {SpreadBlockRow<2>, AverageBlockRow<2>},
                                     {SpreadBlockRow<3>, AverageBlockRow<3>}};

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

void CChannel::DrawOsdScaled(BYTE* yPlane, int32_t stride, int32_t fullWidth, int32_t fullHeight, int shift)
{
    // The stamps land in two bands of rows only: those rows are laid out at full size (each sample
    // repeated over its block), stamped, and averaged back block by block, so every block the
    // stamps missed comes back as it was.
    if (shift < 0 || shift > JPEG_MAX_SCALE_SHIFT)
        return;
    const TBlockRows& blocks = kBlockRows[shift];
    const int32_t block = 1 << shift;
    const int32_t w = JpegScaledSide(fullWidth, shift);
    const int32_t h = JpegScaledSide(fullHeight, shift);
    if (m_osdScratch.size() < size_t(fullWidth) * size_t(fullHeight))
        m_osdScratch.resize(size_t(fullWidth) * size_t(fullHeight));
    BYTE* full = m_osdScratch.data();
    const int32_t bands[2][2] = {{0, kStampMargin + kGlyphRows},
                                 {fullHeight - std::max(kDateTimeRise, kTourSymbolRise), fullHeight}};
    const auto eachRow = [&](auto step) {
        for (int b = 0; b < 2; ++b) {
            const int32_t first = std::max(0, bands[b][0]) >> shift;
            const int32_t last = std::min(h, JpegScaledSide(std::min(fullHeight, bands[b][1]), shift));
            for (int32_t row = first; row < last; ++row) {
                const int32_t top = row * block;
                step(yPlane + size_t(row) * size_t(stride), full + size_t(top) * size_t(fullWidth),
                     std::min(fullHeight, top + block) - top);
            }
        }
    };
    eachRow([&](BYTE* scaled, BYTE* rows, int32_t count) { blocks.spread(scaled, rows, fullWidth, count); });
    DrawOsd(full, fullWidth, fullWidth, fullHeight);
    eachRow([&](BYTE* scaled, BYTE* rows, int32_t count) { blocks.average(rows, scaled, fullWidth, count, w); });
}

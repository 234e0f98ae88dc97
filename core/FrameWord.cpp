/*
 * Converts the frame word to and from four little-endian bytes, and maps picture sizes to
 * resolution codes and back through one table, where a code is the entry's index.
 */
#include "core/FrameWord.h"

#include <array>
#include <cstddef>

namespace {

struct ResolutionEntry
{
    int32_t width;
    int32_t height;
};

// Index = resolution code; code 0 has no size.
constexpr std::array<ResolutionEntry, 16> kResolutions = {{
    {0, 0},
    {176, 144},
    {160, 120},
    {352, 144},
    {320, 120},
    {352, 288},
    {320, 240},
    {704, 288},
    {640, 240},
    {704, 576},
    {640, 480},
    {800, 600},
    {720, 576},
    {720, 480},
    {704, 480},
    {384, 288},
}};

} // namespace

void WriteFrameWord(TFRAME_WORD word, BYTE out[4])
{
    // Shifting makes the order independent of the host: 0x12345678 becomes 78 56 34 12.
    out[0] = static_cast<BYTE>(word);
    out[1] = static_cast<BYTE>(word >> 8);
    out[2] = static_cast<BYTE>(word >> 16);
    out[3] = static_cast<BYTE>(word >> 24);
}

TFRAME_WORD ReadFrameWord(const BYTE in[4])
{
    // Without the casts, a high top byte would be shifted into the sign bit of an int.
    return static_cast<DWORD>(in[0]) | static_cast<DWORD>(in[1]) << 8 |
           static_cast<DWORD>(in[2]) << 16 | static_cast<DWORD>(in[3]) << 24;
}

BYTE GetResolutionCode(int32_t width, int32_t height)
{
    // Starting at 1 keeps 0 free to mean an unknown size.
    for (size_t code = 1; code < kResolutions.size(); ++code) {
        if (kResolutions[code].width == width && kResolutions[code].height == height)
            return static_cast<BYTE>(code);
    }
    return 0;
}

int GetResolutionSize(DWORD code, int32_t* width, int32_t* height)
{
    // Higher bits are ignored: 0x105 is read as code 5, 352 x 288.
    DWORD index = code & 0xFFu;
    bool known = index >= 1 && index < kResolutions.size();
    int32_t w = known ? kResolutions[index].width : 0;
    int32_t h = known ? kResolutions[index].height : 0;
    if (width != nullptr)
        *width = w;
    if (height != nullptr)
        *height = h;
    return known ? 1 : 0;
}

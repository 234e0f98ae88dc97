#include "core/KeyFrameProbe.h"

namespace {

enum : DWORD {
    kH264 = 1,
    kH263 = 2,
    kMpeg4 = 4,
    kMpeg2 = 5,
    kMpeg1 = 6,
    kFlv1 = 7,
    kWmv2 = 8,
    kWmv1 = 9,
    kMjpeg = 10,
    kXvid = 11,
    kMsMpeg4V3 = 12,
};

// Bits from the start of the unit, most significant first; past the end it reads as -1.
int64_t ReadBits(const BYTE* data, int32_t length, int64_t position, int count)
{
    if (position < 0 || position + count > int64_t(length) * 8)
        return -1;
    int64_t value = 0;
    for (int i = 0; i < count; ++i, ++position)
        value = value << 1 | ((data[position >> 3] >> (7 - (position & 7))) & 1);
    return value;
}

// Offset of the byte after the next 00 00 01 at or after `from`, or -1.
int32_t NextStartCodePayload(const BYTE* data, int32_t length, int32_t from)
{
    for (int32_t i = from; i + 2 < length; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
            return i + 3;
    return -1;
}

// Only an IDR slice starts a picture that decodes alone: parameter sets, SEI and delimiters may
// lead any slice, and a camera that repeats them with every picture must not have its P-pictures
// taken for key frames. Every NAL unit of the access unit is looked at, as its slices may come as
// several units. Recovery-point SEI is not taken for a key frame.
bool IsH264Key(const BYTE* data, int32_t length)
{
    int32_t at = NextStartCodePayload(data, length, 0);
    if (at < 0 || (at > 4 && length > 0))
        at = 0; // a bare NAL unit (a start code further in belongs to a later unit)
    for (; at >= 0 && at < length; at = NextStartCodePayload(data, length, at)) {
        const int type = data[at] & 0x1F;
        if (type == 5)
            return true;
        if (type >= 1 && type <= 4)
            return false; // a picture's first slice is not IDR: no slice of it is
    }
    return false;
}

// MPEG-4 part 2: the first VOP's coding type (00 = intra). Headers without a VOP are no picture.
bool IsMpeg4Key(const BYTE* data, int32_t length)
{
    for (int32_t at = NextStartCodePayload(data, length, 0); at >= 0 && at < length;
         at = NextStartCodePayload(data, length, at)) {
        if (data[at] == 0xB6)
            return at + 1 < length && (data[at + 1] >> 6) == 0;
    }
    return false;
}

// MPEG-1/2: the first picture's coding type is 1 (intra); a sequence header may lead any picture.
bool IsMpeg12Key(const BYTE* data, int32_t length)
{
    for (int32_t at = NextStartCodePayload(data, length, 0); at >= 0 && at < length;
         at = NextStartCodePayload(data, length, at)) {
        if (data[at] == 0x00)
            return at + 2 < length && ((data[at + 2] >> 3) & 7) == 1;
    }
    return false;
}

// H.263 picture header: PSC (22 bits), TR (8), PTYPE; an extended PTYPE carries the picture type
// in its MPPTYPE, after the optional 18-bit OPPTYPE.
bool IsH263Key(const BYTE* data, int32_t length)
{
    if (ReadBits(data, length, 0, 22) != 0x20)
        return false;
    const int64_t sourceFormat = ReadBits(data, length, 35, 3);
    if (sourceFormat != 7)
        return ReadBits(data, length, 38, 1) == 0;
    const int64_t ufep = ReadBits(data, length, 38, 3);
    const int64_t typeAt = ufep == 1 ? 59 : 41;
    return (ufep == 0 || ufep == 1) && ReadBits(data, length, typeAt, 3) == 0;
}

// Sorenson H.263: PSC (17 bits), version (5), TR (8), size code (3) with 16 or 32 bits of custom
// size for codes 0 and 1, then the picture type (0 intra).
bool IsFlv1Key(const BYTE* data, int32_t length)
{
    if (ReadBits(data, length, 0, 17) != 1)
        return false;
    const int64_t size = ReadBits(data, length, 30, 3);
    const int64_t typeAt = 33 + (size == 0 ? 16 : size == 1 ? 32 : 0);
    return size >= 0 && ReadBits(data, length, typeAt, 2) == 0;
}

} // namespace

bool JudgesKeyFrames(DWORD codecType)
{
    switch (codecType) {
    case kH264:
    case kH263:
    case kMpeg4:
    case kMpeg2:
    case kMpeg1:
    case kFlv1:
    case kWmv2:
    case kWmv1:
    case kMjpeg:
    case kXvid:
    case kMsMpeg4V3:
        return true;
    default:
        return false;
    }
}

bool IsIntraOnlyCodec(DWORD codecType)
{
    return codecType == kMjpeg;
}

bool IsKeyFrameUnit(DWORD codecType, const BYTE* data, int32_t length)
{
    if (!JudgesKeyFrames(codecType))
        return true;
    if (data == nullptr || length < 1)
        return false;
    switch (codecType) {
    case kH264:
        return IsH264Key(data, length);
    case kMpeg4:
    case kXvid:
        return IsMpeg4Key(data, length);
    case kMpeg2:
    case kMpeg1:
        return IsMpeg12Key(data, length);
    case kH263:
        return IsH263Key(data, length);
    case kFlv1:
        return IsFlv1Key(data, length);
    case kWmv2:
        return (data[0] >> 7) == 0; // one bit of picture type
    case kWmv1:
    case kMsMpeg4V3:
        return (data[0] >> 6) == 0; // two bits of picture type
    default:
        return true; // every JPEG picture stands alone
    }
}

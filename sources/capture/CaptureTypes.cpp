/*
 * Holds the constant tables of video types, frame sizes and connector names, with linear searches
 * over them. The type number links them to the backends: a subtype code is turned into a type, and
 * the type then selects the table row, the stride and the FFmpeg pixel format. Nothing here
 * changes at run time, so the lookups need no lock.
 */
#include "sources/capture/CaptureTypes.h"

// Code elsewhere indexes this table by type, so a row's position must equal its first field. Codes
// are stored with the first character in the lowest byte: "I420" is 0x30323449.
const TVIDEO_TYPE_INFO kVideoTypes[kMaxVideoType + 1] = {
    {0, 0, "", 0},
    {1, MakeFourcc('I', '4', '2', '0'), "I420", 1},
    {2, MakeFourcc('I', 'Y', 'U', 'V'), "IYUV", 1},
    {3, MakeFourcc('Y', 'V', '1', '2'), "YV12", 1},
    {4, MakeFourcc('Y', 'U', 'Y', '2'), "YUY2", 2},
    {5, MakeFourcc('Y', 'U', 'Y', 'V'), "YUYV", 2},
    {6, MakeFourcc('Y', 'V', 'Y', 'U'), "YVYU", 2},
    {7, MakeFourcc('U', 'Y', 'V', 'Y'), "UYVY", 2},
    {8, MakeFourcc('R', 'G', 'B', '3'), "RGB24", 3},
    {9, MakeFourcc('R', 'G', 'B', '4'), "RGB32", 4},
    {10, MakeFourcc('R', 'G', 'B', 'P'), "RGB565", 2},
    {11, MakeFourcc('R', 'G', 'B', 'O'), "RGB555", 2},
    {12, MakeFourcc('d', 'v', 's', 'd'), "dvsd", 2},
    {13, MakeFourcc('d', 'v', 's', 'l'), "dvsl", 2},
    {14, MakeFourcc('d', 'v', 'h', 'd'), "dvhd", 2},
    {15, MakeFourcc('d', 'v', '2', '5'), "dv25", 2},
    {16, MakeFourcc('d', 'v', '5', '0'), "dv50", 2},
    {17, MakeFourcc('d', 'v', 'h', '1'), "dvh1", 2},
};

BYTE VideoTypeFromFourcc(DWORD fourcc)
{
    for (BYTE type = 1; type <= kMaxVideoType; ++type)
        if (kVideoTypes[type].fourcc == fourcc)
            return type;
    return 0;
}

int32_t VideoTypeStride(BYTE type, int32_t width)
{
    // For the planar types this is the brightness row alone; the two colour planes have rows half
    // as wide.
    if (type >= 1 && type <= 3)
        return width;
    if (type == 8)
        return width * 3;
    if (type == 9)
        return width * 4;
    // Packed YUV, 16-bit RGB, DV and the unknown type 0 all end here: width 352 gives 704. No
    // stride is padded, so RGB24 at width 90 gives 270.
    return width * 2;
}

// The array size is fixed by kSupportedSizeCount; with fewer entries than that, the rest would be
// 0x0 and IsSupportedSize would accept 0x0.
const TFRAME_SIZE kSupportedSizes[kSupportedSizeCount] = {
    {160, 120},   {176, 144},   {320, 240},   {352, 288},   {640, 480},  {704, 480},   {704, 576},
    {720, 480},   {720, 576},   {800, 600},   {960, 600},   {1024, 768}, {1024, 800},  {1280, 720},
    {1280, 768},  {1280, 800},  {1280, 960},  {1280, 1024}, {1600, 1200}, {1920, 1080},
};

// Both sides must match in this order: 320x240 is found, 240x320 is not.
bool IsSupportedSize(int32_t width, int32_t height)
{
    for (const TFRAME_SIZE& size : kSupportedSizes)
        if (size.width == width && size.height == height)
            return true;
    return false;
}

namespace
{
struct TConnectorName
{
    int32_t type;
    const char* name;
};
// Video connectors count from 1 and audio connectors from 0x1000, so the numbers have a gap and
// the table is searched by value, not indexed.
constexpr TConnectorName kConnectorNames[] = {
    {1, "Video Tuner"},          {2, "Video Composite"},       {3, "Video SVideo"},     {4, "Video RGB"},
    {5, "Video YRYBY"},          {6, "Video SerialDigital"},   {7, "Video ParallelDigital"},
    {8, "Video SCSI"},           {9, "Video AUX"},             {10, "Video 1394"},      {11, "Video USB"},
    {12, "Video Decoder"},       {13, "Video Encoder"},        {0x1000, "Audio Tuner"}, {0x1001, "Audio Line"},
    {0x1002, "Audio Mic"},       {0x1003, "Audio AESDigital"}, {0x1004, "Audio SPDIFDigital"},
    {0x1005, "Audio SCSI"},      {0x1006, "Audio AUX"},        {0x1007, "Audio 1394"},  {0x1008, "Audio USB"},
    {0x1009, "Audio Decoder"},
};
} // namespace

const char* CrossbarConnectorName(int32_t physicalType)
{
    for (const TConnectorName& entry : kConnectorNames)
        if (entry.type == physicalType)
            return entry.name;
    return "Unknown";
}

// The capture module's records and fixed tables: device records, video modes, the video types
// (pixel formats) with their row bytes, the frame sizes a mode may have and the connector names.
#pragma once

#include "platform/WinTypes.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

constexpr int kMaxCaptureDevices = 32;
constexpr BYTE CAPTURE_KIND_AUDIO = 1;
constexpr BYTE CAPTURE_KIND_VIDEO = 2;
constexpr BYTE kMaxVideoType = 17;
constexpr BYTE kLastRgbVideoType = 11; // types 1-11 are uncompressed; 12-17 are DV

// COM-style results the renderers answer with.
using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = int32_t(0x80004005u);
constexpr HRESULT E_POINTER = int32_t(0x80004003u);
constexpr HRESULT E_INVALIDARG = int32_t(0x80070057u);

struct TVIDEO_TYPE_INFO
{
    BYTE type;
    DWORD fourcc;       // the subtype's four-character code (RGB types: our own tags)
    const char* name;
    int rowBytesPerPixel;
};
// Index = video type 1-17; entry 0 is the unknown type.
extern const TVIDEO_TYPE_INFO kVideoTypes[kMaxVideoType + 1];
// The video type of a subtype code, 0 when unknown.
BYTE VideoTypeFromFourcc(DWORD fourcc);
constexpr DWORD MakeFourcc(char a, char b, char c, char d)
{
    return DWORD(BYTE(a)) | DWORD(BYTE(b)) << 8 | DWORD(BYTE(c)) << 16 | DWORD(BYTE(d)) << 24;
}
// Bytes per row of a picture of this type and width.
int32_t VideoTypeStride(BYTE type, int32_t width);

struct TFRAME_SIZE
{
    int32_t width;
    int32_t height;
};
constexpr int kSupportedSizeCount = 20;
extern const TFRAME_SIZE kSupportedSizes[kSupportedSizeCount];
bool IsSupportedSize(int32_t width, int32_t height);

// "Unknown" for connector types not in the table.
const char* CrossbarConnectorName(int32_t physicalType);

struct TVIDEO_DEV_MODE
{
    BYTE videoType = 0;
    BYTE frameRate = 0;
    int32_t width = 0;
    int32_t height = 0;
    BYTE minFrameRate = 0;
    BYTE maxFrameRate = 0;
    TVIDEO_DEV_MODE* next = nullptr;
};

// DV devices have no Linux driver path here: the record stays for the table's shape and is never
// made.
struct TDV_DEVICE_INFO
{
    int32_t deviceType = 2;
};

class CVideoDataSourceRenderer;
class CAudioDataSourceRenderer;

struct TCAPTURE_DEVICE
{
    BYTE index = 0;
    BYTE kind = 0;
    int32_t captureFilter = -1;   // the backend's device handle, -1 for none
    int32_t crossbar = -1;        // the same handle when the device has inputs to route, else -1
    int32_t crossbarInputCount = 0;
    // One of the two, by kind; kept until replaced or the process ends.
    std::shared_ptr<CVideoDataSourceRenderer> videoRenderer;
    std::shared_ptr<CAudioDataSourceRenderer> audioRenderer;
    std::string name;             // at most 511 bytes
    TVIDEO_DEV_MODE* modes = nullptr;
    BYTE modeCount = 0;
    BYTE currentVideoType = 0;
    std::atomic<BYTE> currentInput{0}; // input + 1; 0 = never routed (renderer and channel threads)
    std::atomic<BYTE> pendingInput{0}; // input + 1 routed, not yet taken over by the renderer
    TDV_DEVICE_INFO* dvInfo = nullptr;
    int32_t usable = 0;
    int32_t rendering = 0;
};

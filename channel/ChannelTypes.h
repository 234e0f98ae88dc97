// Values and records of the channel object: source types, the picture slot record and the fixed
// sizes of a channel's buffers and client lists.
#pragma once

#include "core/PictureLimits.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <memory>

enum : int32_t
{
    SOURCE_NONE = 0,
    SOURCE_LOCAL_DEVICE = 1,
    SOURCE_REMOTE_STATION = 2,
    SOURCE_HTTP_H264 = 3,
    SOURCE_HTTP_JPEG = 4,
};

enum : BYTE
{
    FRAME_SLOT_FREE = 0,
    FRAME_SLOT_READY = 1,  // waiting for the render thread
    FRAME_SLOT_ENCODE = 2, // shown, waiting for the encoder
};

// UM_DISCONNECT: wParam names who asks, lParam's low byte the reason (0: final stop).
constexpr WPARAM kDisconnectMainWindow = 0;
constexpr WPARAM kDisconnectStationClient = 1;
constexpr WPARAM kDisconnectH264Camera = 2;
constexpr WPARAM kDisconnectJpegCamera = 3;
constexpr LPARAM kReasonKeepAlive = 16;
// An H.264 camera silent this long (three of the main window's 8 s health checks) is reconnected.
constexpr DWORD kKeepAliveSilenceMs = 24000;
// The station stream announced a frame longer than any frame may be: its framing is lost.
constexpr LPARAM kReasonStreamBroken = 17;

// UM_CHANNEL_STATUS codes a channel posts to the main window (wParam).
constexpr WPARAM kChannelStatusConnectRefused = 17; // the connect was refused at once
constexpr WPARAM kChannelStatusFirstData = 10;
// A bit of UM_CHANNEL_STATUS's lParam (above the channel byte and below the packed channel of
// codes 11 and 12): the status of a quiet connection attempt, for the pane caption only.
constexpr LPARAM kChannelStatusQuiet = 0x10000;
constexpr WPARAM kChannelStatusStopping = 11;
constexpr WPARAM kChannelStatusStopped = 12;
// A frame dropped at intake (too large, or no picture); lParam: channel << 24 | its length.
constexpr WPARAM kChannelStatusFrameDropped = 15;
// A frame refused while the channel was behind its camera (its queue full); lParam as for 15.
constexpr WPARAM kChannelStatusFrameRefused = 16;
// The channel folder and every folder beside it are links: nothing is recorded (logged by the
// record writer; the pane says so). lParam: the channel index.
constexpr WPARAM kChannelStatusFoldersAreLinks = 18;
// Nothing the channel encodes can be recorded (its own log line says why), and the end of that.
constexpr WPARAM kChannelStatusNotRecording = 20;
constexpr WPARAM kChannelStatusRecordingAgain = 21;

constexpr int kFrameSlotCount = 4;
constexpr int kFrameSlotMargin = 64;
constexpr int kStreamClientSlots = 50;
// Of them, what one account (or a stranger's address) may hold through every server at once.
constexpr int kStreamSlotsPerHolder = 32;
// The channel thread's packet buffer: the largest picture there is, with the start code the
// intake may put before an H.264 unit.
constexpr int32_t kChannelPacketBytes = kMaxPictureBytes + 16;
// The audio transcoder's sound: 16-bit mono at 22,050 Hz. A camera's decoded block is converted
// to it in pieces of at most kChannelAudioBytes.
constexpr int32_t kTranscodeSampleRate = 22050;
constexpr int32_t kTranscodeChannels = 1;
constexpr int32_t kChannelAudioBytes = 64000;
// The current-picture JPEG cache, and every buffer a snapshot is encoded into.
// The JPEG quality of a snapshot quality setting (0-11 gives 10-100).
int SnapshotJpegQuality(BYTE setting);
constexpr int32_t kConvertBufferBytes = 2304;
constexpr int32_t kStreamHeaderBufferBytes = 8192;
constexpr BYTE kPaneStatusShown = 38;
constexpr int kPresetNamesBytes = 1500;

// What a receive thread knows of its stream: the program codec type and, for video, the picture
// size (0 while unknown).
struct TMEDIA_FORMAT
{
    int32_t codecType = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// A picture's timestamp as its camera stamped it (an RTP timestamp, an ASF presentation time);
// no units per second: the camera gave none.
struct TCAMERA_STAMP
{
    uint32_t value = 0;
    uint32_t unitsPerSecond = 0;
};

// One planar YUV 4:2:0 picture of the ring: Y plane, then U, then V. The state hands the slot
// between threads; the buffer, sizes, stride and plane layout change only under the channel's
// slot guard. A JPEG decoder writes straight into a free slot, with rows padded as it needs.
struct TFRAME_SLOT
{
    BYTE* buffer = nullptr;
    std::shared_ptr<BYTE[]> memory; // owns buffer; a decoder writing into the slot shares it
    int32_t width = 0;
    int32_t height = 0;
    int32_t capacity = 0; // without the margin
    int32_t stride = 0;   // bytes per Y row
    int32_t uvStride = 0; // bytes per U and V row; 0: width / 2, U and V packed after the Y rows
    int32_t uOffset = 0;  // with uvStride: where U and V start
    int32_t vOffset = 0;
    std::atomic<BYTE> state{FRAME_SLOT_FREE};
    BYTE duration = 0;    // in 33 ms ticks
    DWORD takenAt = 0;    // a captured picture's tick as it came
    // Non-zero: the picture is the camera's fullWidth x fullHeight one decoded at 1 / 2^scaleShift
    // (width x height), as small as the pane shows it.
    BYTE scaleShift = 0;
    int32_t fullWidth = 0;
    int32_t fullHeight = 0;
};

// The planes of a slot's picture; false when its sizes and layout do not fit its buffer.
struct TSLOT_PLANES
{
    BYTE* y = nullptr;
    BYTE* u = nullptr;
    BYTE* v = nullptr;
    int32_t yStride = 0;
    int32_t uvStride = 0;
};
bool GetSlotPlanes(const TFRAME_SLOT& slot, TSLOT_PLANES* planes);
struct TDECODED_PICTURE;
// A decoded picture of width x height copied into `dest` in a slot's packed layout (the luma rows
// at the picture's own stride, then U and V of width / 2 bytes a row, V width * height / 4 bytes
// after U): yStride * height + width * height / 2 bytes. The copy's planes as GetSlotPlanes gives them.
TSLOT_PLANES CopyToPackedPlanes(const TDECODED_PICTURE& picture, int32_t width, int32_t height, BYTE* dest);

// The packed zoom rectangle: left, top, width and height in percent of the source picture.
constexpr BYTE ZOOM_RECT_FULL[4] = {0, 0, 100, 100};

// The size a pane shows its picture at. When the picture is larger, the render pass converts it
// at this size into the surface's top-left corner, which is all the pane's blit then reads: the
// pixels a blit scaling the full-size picture would have shown, for a fraction of the work. On
// return, the size written into the surface (the picture's when it was not scaled), 0 x 0 when
// nothing was.
struct TPANE_SHOW_SIZE
{
    int32_t width = 0;
    int32_t height = 0;
};

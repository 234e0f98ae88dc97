// The largest encoded picture the station takes from a camera or another station: every buffer a
// picture passes on its way in (receive buffers, cutters, access units, the channel's queue and
// packet buffer, the pre-record) holds one this large. A 4K MJPEG camera's picture at a high
// quality is 1-2 MB, a 4K H.264 camera's key frame about as large; this leaves room above both.
// Buffers start small and grow to the pictures a camera sends (or announces), so a camera of
// small pictures costs no more memory than before.
#pragma once

#include "platform/WinTypes.h"

constexpr int32_t kMaxPictureBytes = 4 << 20;

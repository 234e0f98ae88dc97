// Key frames told from the coded bytes of one video unit, as a camera sends it, by program video
// codec type. A key frame is a unit from which decoding can start: it carries an H.264 IDR slice, an
// intra-coded MPEG-4, MPEG-1/2, H.263 or Sorenson picture, an intra picture of the MS-MPEG-4 and
// WMV 7/8 families, or any JPEG picture. Headers and parameter sets decide nothing: they may lead
// any picture, and a unit of headers alone holds no picture.
#pragma once

#include "platform/WinTypes.h"

// Whether the codec's key frames can be told from the bytes; for the others (H.261, WMV 9, raw
// and unknown types) every unit counts as a key frame.
bool JudgesKeyFrames(DWORD codecType);

// Whether every picture of the codec stands alone (MJPEG): a channel behind its camera can pass
// any of them on undecoded, not only those up to the next key frame.
bool IsIntraOnlyCodec(DWORD codecType);

// Whether the unit is a key frame. Annex-B H.264 may come with or without a leading start code.
// A unit too short to judge is no key frame for a codec that judges them.
bool IsKeyFrameUnit(DWORD codecType, const BYTE* data, int32_t length);

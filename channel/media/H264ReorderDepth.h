// How many pictures an H.264 stream may send ahead of one it shows earlier, read from its sequence
// parameter set: a recording needs it before the first picture, to give every picture a decoding
// time that neither passes its presentation time nor meets another picture's.
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>

// The reorder depth of the first sequence parameter set in `data`: Annex-B units (with or without
// a leading start code) or an avcC record. The stream's own max_num_reorder_frames where it states
// one; 0 where its pictures cannot be reordered (picture order count type 2, or Baseline, which has
// no B-slices); else the most its level lets a decoder hold back (its picture buffer, as a decoder
// that bumps pictures out when it is full). -1 when `data` holds no parameter set that parses.
int H264ReorderDepth(const BYTE* data, int32_t length);

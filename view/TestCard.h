// The display test's card: one 240x180 picture (colour bars, grey steps, a white grid and a
// circle) made at build time as four YUV 4:2:0 quarters of 120x90, each 16200 bytes (luma 10800,
// then U 2700, then V 2700; strides 120, 60, 60), top-left, top-right, bottom-left, bottom-right.
#pragma once

#include "platform/WinTypes.h"

constexpr int TEST_CARD_QUARTER_WIDTH = 120;
constexpr int TEST_CARD_QUARTER_HEIGHT = 90;
constexpr int TEST_CARD_QUARTER_BYTES = 16200;

const BYTE* GetTestCardQuarter(int quarter);

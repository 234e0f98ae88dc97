// Small picture routines of the capture path and the live grid: packed 4:2:2 and 16-bit RGB
// captures into YUV 4:2:0, the inset border on a display surface, and aspect fitting.
#pragma once

#include "platform/WinTypes.h"

// Packed 4:2:2 rows from the top; Y is written with stride width, U and V with width / 2. Chroma
// comes from the upper row of each row pair. Passing U and V swapped converts YVYU.
void YuyvToYuv420(BYTE* y, BYTE* u, BYTE* v, const BYTE* src, int width, int height, int srcStride);
void UyvyToYuv420(BYTE* y, BYTE* u, BYTE* v, const BYTE* src, int width, int height, int srcStride);

// Bottom-up 16-bit captures (rows exactly 2 x width bytes apart); Y with the given stride, U and V
// with half of it.
void Rgb555ToYuv420(BYTE* y, BYTE* u, BYTE* v, const BYTE* src, int width, int height, int yStride);
void Rgb565ToYuv420(BYTE* y, BYTE* u, BYTE* v, const BYTE* src, int width, int height, int yStride);

// Halves a planar 4:2:0 picture in both directions, each output sample the mean of a 2 x 2 block.
// Writes (width / 2) x (height / 2) luma with stride width / 2 at y, then the two chroma planes of
// (width / 4) x (height / 4) with stride width / 4. An odd last column or row is dropped.
void HalveYuv420(BYTE* y, BYTE* u, BYTE* v, const BYTE* srcY, const BYTE* srcU, const BYTE* srcV, int width,
                 int height, int yStride, int uvStride);

// A one-pixel (two for the packed layouts' pixel pairs) frame along the picture's edges, red when
// `red` is set, else green. 0 and nothing drawn when width or height is below 4.
int DrawBorderYuyv(BYTE* pixels, int width, int height, int pitch, BOOL red);
int DrawBorderRgb565(BYTE* pixels, int width, int height, int pitch, BOOL red);
int DrawBorderRgb24(BYTE* pixels, int width, int height, int pitch, BOOL red);
int DrawBorderRgb32(BYTE* pixels, int width, int height, int pitch, BOOL red);

// Shrinks the rectangle, centred, to the aspect num : den unless its ratio is within 1/8 of it.
// 0 (rectangle unchanged) when it is narrower or lower than 16 pixels, else 1.
int FitRectToAspect(int num, int den, RECT* rect);

// The image-parameter readers of the two camera families: each sends its page's GET on a socket
// the caller has connected (and closes) and returns brightness, contrast, saturation and hue on
// the camera's own scale, one byte each; 0 for a failed read.
#pragma once

#include "sources/CameraTable.h"

DWORD ReadImageParamsHi3510(WORD modelKey, int socket, const char* host, const char* credentials,
                            const std::atomic<bool>& stop);
DWORD ReadImageParamsCameraControl(WORD modelKey, int socket, const char* host, const char* credentials,
                                   const std::atomic<bool>& stop);

// The receive thread of an MJPEG or JPEG camera, and the short auxiliary threads every HTTP
// camera connect starts beside its receive thread. Each gets its channel as the argument.
#pragma once

#include "platform/WinTypes.h"

DWORD HttpJpegThreadProc(void* channel);
DWORD PresetListThreadProc(void* channel);
DWORD CameraImageSettingsThreadProc(void* channel);

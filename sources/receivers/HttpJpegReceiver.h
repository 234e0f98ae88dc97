// The receive thread of an MJPEG or JPEG camera. It gets its channel as the argument.
#pragma once

#include "platform/WinTypes.h"

DWORD HttpJpegThreadProc(void* channel);

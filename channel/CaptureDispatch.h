// The capture module's callbacks as the main window registers them: each picture goes to every
// channel on that device and input, each sound block to every channel on that audio device.
#pragma once

#include "platform/WinTypes.h"

int OnCaptureVideoFrame(BYTE device, const BYTE* data, int32_t length, int32_t width, int32_t height, int32_t stride,
                        BYTE videoType, BYTE input);
int OnCaptureAudioData(BYTE device, const BYTE* data, int32_t length, int32_t channels, int32_t sampleRate,
                       int32_t bitsPerSample, int32_t one, int32_t zero);
// Diagnostic lines are not kept.
int OnCaptureLogText(const char* text);

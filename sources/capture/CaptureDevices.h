// The capture module: one table of 32 devices (video devices first, then audio), the modes each
// video device offers, their picture controls and inputs, and the callbacks every captured
// picture and sound block is handed to. Results are 1/0 or small negative codes.
//
// Locks: the graph lock guards the callback pointers, the video renderers' format state and every
// video delivery; the audio lock every audio delivery. Whoever needs both takes the graph lock
// first. The video callback runs with the graph lock held, the audio callback with the audio lock.
#pragma once

#include "platform/Sync.h"
#include "sources/capture/CaptureBackend.h"
#include "sources/capture/CaptureTypes.h"

#include <atomic>

// (device, data, length, width, height, stride, video type, current input + 1); RGB types bottom-up.
using CaptureVideoCallback = int (*)(BYTE device, const BYTE* data, int32_t length, int32_t width,
                                     int32_t height, int32_t stride, BYTE videoType, BYTE input);
// (device, data, length, channels, sample rate, bits per sample, 1, 0).
using CaptureAudioCallback = int (*)(BYTE device, const BYTE* data, int32_t length, int32_t channels,
                                     int32_t sampleRate, int32_t bitsPerSample, int32_t one, int32_t zero);
using CaptureLogCallback = int (*)(const char* text);

extern TCAPTURE_DEVICE g_CaptureDevices[kMaxCaptureDevices];
// The number of the first audio device (255 until the devices are enumerated): a channel's audio
// device counts from it.
extern std::atomic<BYTE> g_FirstAudioDevice;

CCriticalSection& CaptureGraphLock();
CCriticalSection& CaptureAudioLock();
CaptureVideoCallback GetCaptureVideoCallback(); // the caller holds the graph lock
CaptureAudioCallback GetCaptureAudioCallback(); // the caller holds the audio lock
void CaptureLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

int SetCaptureCallbacks(CaptureVideoCallback video, CaptureAudioCallback audio, CaptureLogCallback log);
int InitAVCaptureDevices();
int ReleaseAVCaptureDevices();
int StartAVCaptureDevice(DWORD mask);
int StopAVCaptureDevice();
BYTE GetCaptureDeviceCount();
int IsVideoCaptureDevice(int32_t device);
// name receives the device's name (up to 512 bytes with its NUL), inputs the input count then
// each connector name with its NUL (inputsSize bytes at most).
int GetCaptureDeviceInputs(int32_t device, char* name, int nameSize, BYTE* inputs, int inputsSize);
// 8-byte entries: width, height, minimum and maximum frame rate (16-bit each, little-endian).
int GetVideoDevSizes(int32_t device, BYTE* entries, int32_t capacityBytes);
int ChangeVideoDevMode(int32_t device, int32_t width, int32_t height, int32_t rate);
int SelectCrossbarInput(int32_t device, int32_t input, int switchWithRenderer);
DWORD SetVideoProcAmp(int32_t device, DWORD packed);
DWORD ResetVideoProcAmp(int32_t device);
// No property pages on this platform: 0.
int ShowCaptureDevicePropertyPage(int32_t device, void* ownerWindow);

// The picture-control mapping between the station's bytes and a device's range.
int32_t ProcAmpByteToValue(const TPROCAMP_RANGE& range, BYTE value, BYTE* applied);
BYTE ProcAmpValueToByte(const TPROCAMP_RANGE& range, int32_t value);

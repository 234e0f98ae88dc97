// The built-in, read-only catalogue of the network cameras the station drives: brands, their
// models, each with its stream kind, stream path, PTZ command set and image-parameter set; and
// the accessors that answer every question about a model key (brand << 8 | model).
//
// Every accessor checks the key before it touches the table, keeps no state and is safe from any
// thread. Arithmetic is signed 32-bit with quotients truncated toward zero.
#pragma once

#include "core/CameraCodes.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <string>

enum : BYTE
{
    STREAM_KIND_MJPEG = 4,
    STREAM_KIND_JPEG = 5,
    STREAM_KIND_H264 = 6,
    STREAM_KIND_NONE = 7,
};

constexpr int CAMERA_BRAND_NAME_SIZE = 36;
constexpr int CAMERA_MODEL_NAME_SIZE = 96;
constexpr int CAMERA_STREAM_PATH_SIZE = 128;
constexpr int CAMERA_MODELS_PER_BRAND = 16;

// Reads the camera's own preset names into names (NUL-terminated, one after another) and returns
// their count; stops once the stop flag is set.
using PresetNameReader = int (*)(WORD modelKey, int socket, const char* host, const char* credentials,
                                 const std::atomic<bool>& stop, char* names, int namesSize);
// Reads the camera's brightness, contrast, saturation and hue on its own scale, packed one byte
// each (0 where not found, 0 as a whole when the read failed).
using ImageParamReader = DWORD (*)(WORD modelKey, int socket, const char* host, const char* credentials,
                                   const std::atomic<bool>& stop);

struct TPTZ_COMMAND_SET
{
    BYTE post;
    const char* movePostPath;
    const char* left;
    const char* right;
    const char* up;
    const char* down;
    const char* stop;
    const char* zoomPostPath;
    const char* zoomIn;
    const char* zoomOut;
    const char* zoomStop;
    const char* homePostPath;
    const char* home;
    const char* auxOn;
    const char* auxOff;
    const char* setPresetPostPath;
    const char* setPresetByName;   // takes the preset name (%s)
    const char* setPresetByNumber; // takes one "%ld"
    const char* gotoPresetPostPath;
    const char* gotoPresetByName;
    const char* gotoPresetByNumber;
    BYTE zeroBased;
    BYTE highestPreset;
    BYTE waitForReply;
    PresetNameReader presetNameReader;
};

struct TIMAGE_PARAM_RANGE
{
    int32_t minimum;
    int32_t maximum;
    int32_t defaultValue;
    const char* setFormat; // one "%ld" for the camera value; null when the camera lacks it
};

struct TIMAGE_PARAM_SET
{
    BYTE post;
    BYTE waitForReply;
    TIMAGE_PARAM_RANGE params[4]; // brightness, contrast, saturation, hue
    const char* reset;
    ImageParamReader reader;
};

struct TCAMERA_MODEL
{
    const char* name; // names separated by ", "; the first is the display name
    BYTE streamKind;
    const TPTZ_COMMAND_SET* ptz;
    const TIMAGE_PARAM_SET* image;
    const char* streamPath; // without the leading "/"
};

struct TCAMERA_BRAND
{
    const char* name;
    TCAMERA_MODEL models[CAMERA_MODELS_PER_BRAND];
};

// The table itself, for the dialogs that list brand and model names, stream kinds and paths.
const TCAMERA_BRAND& GetCameraBrand(BYTE brand);

BYTE GetCameraBrandCount();
BYTE GetCameraModelCount(BYTE brand);
bool IsValidCameraModelKey(WORD key);
bool IsCameraBrand(WORD key, const char* brandName);
bool IsHttpJpegModel(WORD key);
bool IsHttpH264Model(WORD key);
BYTE GetModelStreamKind(WORD key);
// 1 with the path (at most 127 characters and its NUL) and kind; 0 for an invalid key.
int GetModelStreamPath(WORD key, char* path, BYTE* streamKind);
// 1 with the whole brand name and the model's display name; 0 when the brand is invalid (nothing
// filled) or the model is (the brand name filled already).
int GetCameraModelNames(WORD key, std::string* brandName, std::string* modelName);
WORD FindCameraModelKey(const char* brandName, const char* modelName);

// Builds "GET|POST /<text> HTTP/1.1" and the body of a PTZ action. An empty line means nothing
// to send. presetName serves the sets that store presets by name (no built-in one does).
int BuildPtzRequest(WORD key, BYTE command, std::string* line, std::string* body, DWORD param,
                    BYTE* waitForReply, const char* presetName = nullptr);
PresetNameReader GetPresetNameReader(WORD key);
int HasNamedPresets(WORD key);
int GetPresetCount(WORD key);

int32_t GetImageParamDefault(WORD key, BYTE param);
int32_t ImageParamToCamera(WORD key, BYTE param, int32_t value);
DWORD GetImageParamDefaultsPacked(WORD key);
BYTE ImageParamFromCamera(WORD key, BYTE param, int32_t cameraValue);
DWORD ImageParamsFromCameraPacked(WORD key, DWORD packedCameraValues);
int BuildImageParamRequest(WORD key, BYTE param, std::string* line, std::string* body, BYTE value,
                           BYTE* waitForReply);
ImageParamReader GetImageParamReader(WORD key);

/*
 * Maps a model key, brand in the high byte and model in the low one, onto constant tables of HTTP
 * request texts and value ranges. The key accessors index kBrands only after a range check, mostly
 * through ModelFor, which yields null for a bad key; each caller turns that into its own failure
 * value. BuildPtzRequest picks a text from the model's command set and has PutText place it in the
 * request line or body. BuildImageParamRequest first scales a 0..255 value to the camera's range.
 * Nothing here sends anything: callers get the line, the body and a wait flag, or a reader
 * function to call.
 */
#include "sources/CameraTable.h"

#include "sources/CameraImageReaders.h"

#include <cstdio>
#include <cstring>

namespace {

// These prefixes are macros so that the compiler joins them with the literal that follows; a
// constexpr char array could not be concatenated that way inside the tables.
#define DECODER "decoder_control.cgi?command="
#define HI3510_PTZ "web/cgi-bin/hi3510/ptzctrl.cgi?-step=1&-act="
#define HI3510_DISPLAY "web/cgi-bin/hi3510/param.cgi?cmd=setvdisplayattr&"

constexpr char kAuxOn[] = "set_extra_io.cgi?value=11110111";
constexpr char kAuxOff[] = "set_extra_io.cgi?value=11111111";
// Serves both storing and recalling a preset; the two differ only in the number that
// BuildPresetByNumber puts in.
constexpr char kDecoderPreset[] = DECODER "%ld";

// Field order: post, move POST path, left, right, up, down, stop, zoom POST path, zoom in, zoom
// out, zoom stop, home POST path, home, aux on, aux off, set-preset POST path, by name, by number,
// go-to POST path, by name, by number, zero-based, highest preset, wait for reply, name reader.
constexpr TPTZ_COMMAND_SET PTZ_SET_DECODER_ONESTEP = {
    0, nullptr, DECODER "4&onestep=1", DECODER "6&onestep=1", DECODER "0&onestep=1", DECODER "2&onestep=1",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, DECODER "25", kAuxOn, kAuxOff,
    nullptr, nullptr, kDecoderPreset, nullptr, nullptr, kDecoderPreset, 1, 15, 1, nullptr,
};

// The stop text only marks that this set can stop a move. With no move POST path, BuildStop sends
// a command chosen by direction instead of this text.
constexpr TPTZ_COMMAND_SET PTZ_SET_DECODER = {
    0, nullptr, DECODER "4", DECODER "6", DECODER "0", DECODER "2", DECODER "1",
    nullptr, DECODER "16", DECODER "18", DECODER "17", nullptr, DECODER "20", kAuxOn, kAuxOff,
    nullptr, nullptr, kDecoderPreset, nullptr, nullptr, kDecoderPreset, 1, 8, 1, nullptr,
};

// Same as PTZ_SET_DECODER except that the left and right commands change places.
constexpr TPTZ_COMMAND_SET PTZ_SET_DECODER_SWAPPED = {
    0, nullptr, DECODER "6", DECODER "4", DECODER "0", DECODER "2", DECODER "1",
    nullptr, DECODER "16", DECODER "18", DECODER "17", nullptr, DECODER "20", kAuxOn, kAuxOff,
    nullptr, nullptr, kDecoderPreset, nullptr, nullptr, kDecoderPreset, 1, 8, 1, nullptr,
};

// There is no stop text for moves or zoom, so PTZ_STOP succeeds with an empty line. Preset numbers
// go out zero-based: preset 1 is sent as 0 and preset 8 as 7.
constexpr TPTZ_COMMAND_SET PTZ_SET_HI3510 = {
    0, nullptr, HI3510_PTZ "left", HI3510_PTZ "right", HI3510_PTZ "up", HI3510_PTZ "down", nullptr,
    nullptr, HI3510_PTZ "zoomin", HI3510_PTZ "zoomout", nullptr, nullptr, HI3510_PTZ "home",
    "cgi-bin/hi3510/param.cgi?cmd=setinfrared&-infraredstat=open",
    "cgi-bin/hi3510/param.cgi?cmd=setinfrared&-infraredstat=close",
    nullptr, nullptr, "cgi-bin/hi3510/preset.cgi?-act=set&-number=%ld&-status=1",
    nullptr, nullptr, "cgi-bin/hi3510/preset.cgi?-act=goto&-number=%ld", 1, 8, 1, nullptr,
};

// Contrast has only the steps 0 to 6. The two all-zero rows are parameters this family lacks: the
// null format refuses a request, and the equal limits make the scaling code skip the division.
constexpr TIMAGE_PARAM_SET IMAGE_SET_CAMERA_CONTROL = {
    0, 1,
    {{0, 255, 96, "camera_control.cgi?param=1&value=%ld"},
     {0, 6, 4, "camera_control.cgi?param=2&value=%ld"},
     {0, 0, 0, nullptr},
     {0, 0, 0, nullptr}},
    "camera_control.cgi?param=1&value=96&param=2&value=4",
    ReadImageParamsCameraControl,
};

constexpr TIMAGE_PARAM_SET IMAGE_SET_HI3510 = {
    0, 1,
    {{0, 255, 120, HI3510_DISPLAY "-brightness=%ld"},
     {0, 255, 140, HI3510_DISPLAY "-contrast=%ld"},
     {0, 255, 150, HI3510_DISPLAY "-saturation=%ld"},
     {0, 255, 255, HI3510_DISPLAY "-hue=%ld"}},
    HI3510_DISPLAY "-brightness=120&-contrast=140&-hue=255&-saturation=150",
    ReadImageParamsHi3510,
};

constexpr char kH264Path[] = "livestream/11?action=play&media=video_audio_data";
constexpr char kMjpegPath[] = "videostream.cgi";

// A model's position is the low byte of its key, so inserting or reordering entries changes the
// meaning of keys held elsewhere; new models belong just before the empty name. That empty name
// ends the count, and the unused array slots behind it are zero-filled.
const TCAMERA_BRAND kBrands[] = {
    {"KORVEX     ",
     {
         {"VQ-8120", STREAM_KIND_H264, &PTZ_SET_HI3510, &IMAGE_SET_HI3510, kH264Path},
         {"VQ-7350", STREAM_KIND_H264, &PTZ_SET_HI3510, &IMAGE_SET_HI3510, kH264Path},
         {"VQ-5230", STREAM_KIND_MJPEG, &PTZ_SET_DECODER_SWAPPED, &IMAGE_SET_CAMERA_CONTROL, kMjpegPath},
         {"VQ-5310, VQ-5320", STREAM_KIND_MJPEG, &PTZ_SET_DECODER, &IMAGE_SET_CAMERA_CONTROL, kMjpegPath},
         {"VQ-4420, VQ-4410, VQ-4410X", STREAM_KIND_MJPEG, &PTZ_SET_DECODER_ONESTEP, &IMAGE_SET_CAMERA_CONTROL, kMjpegPath},
         {"VQ-3630, VQ-3610, VQ-3600", STREAM_KIND_MJPEG, &PTZ_SET_DECODER_ONESTEP, &IMAGE_SET_CAMERA_CONTROL, kMjpegPath},
         {"VQ-2870, VQ-2850, VQ-2850X", STREAM_KIND_MJPEG, &PTZ_SET_DECODER_ONESTEP, &IMAGE_SET_CAMERA_CONTROL, kMjpegPath},
         {"VQ-1940, VQ-1910", STREAM_KIND_MJPEG, &PTZ_SET_DECODER_ONESTEP, &IMAGE_SET_CAMERA_CONTROL, kMjpegPath},
         {"KORVEX IP Camera Mjpeg Mode", STREAM_KIND_MJPEG, &PTZ_SET_DECODER_ONESTEP, &IMAGE_SET_CAMERA_CONTROL, kMjpegPath},
         {"KORVEX IP Camera Jpeg Mode", STREAM_KIND_JPEG, &PTZ_SET_DECODER_ONESTEP, &IMAGE_SET_CAMERA_CONTROL, "snapshot.cgi"},
         {"", STREAM_KIND_NONE, nullptr, nullptr, ""},
     }},
    // Never reached: the brand count leaves it out.
    {"ZZZ", {{"ZZZ Empty Cameras", STREAM_KIND_NONE, nullptr, nullptr, "null"}}},
};
// Must stay one below the number of entries in kBrands, because GetCameraBrand uses the entry at
// this index as its fallback.
constexpr BYTE kBrandCount = 1;

// Key 0x0003 is brand 0, model 3.
BYTE BrandOf(WORD key)
{
    return static_cast<BYTE>(key >> 8);
}

BYTE ModelOf(WORD key)
{
    return static_cast<BYTE>(key & 0xFF);
}

// Null covers the zero-filled slots of a brand's array, the empty string the explicit end entry.
bool IsEmptyModel(const TCAMERA_MODEL& model)
{
    return model.name == nullptr || model.name[0] == '\0';
}

// The model of a valid key, else null.
const TCAMERA_MODEL* ModelFor(WORD key)
{
    // The check has to come first: both key bytes can run to 255, far past the arrays.
    if (!IsValidCameraModelKey(key))
        return nullptr;
    return &kBrands[BrandOf(key)].models[ModelOf(key)];
}

const TPTZ_COMMAND_SET* PtzSetFor(WORD key)
{
    const TCAMERA_MODEL* model = ModelFor(key);
    return model ? model->ptz : nullptr;
}

// Needs the codes from brightness to hue to be consecutive and in the order of the params array. A
// null result means an unknown parameter, not one the camera lacks; that one has a row with a null
// format.
const TIMAGE_PARAM_RANGE* RangeFor(const TIMAGE_PARAM_SET& set, BYTE param)
{
    if (param < IMAGE_PARAM_BRIGHTNESS || param > IMAGE_PARAM_HUE)
        return nullptr;
    return &set.params[param - IMAGE_PARAM_BRIGHTNESS];
}

bool Present(const char* text)
{
    return text != nullptr;
}

// Adds the leading slash, which is why the texts in the tables have none. The line end is left to
// the caller.
std::string RequestLine(const TPTZ_COMMAND_SET& set, const std::string& text)
{
    return std::string(set.post ? "POST" : "GET") + " /" + text + " HTTP/1.1";
}

std::string FormatNumber(const char* format, int32_t value)
{
    char text[CAMERA_STREAM_PATH_SIZE * 2];
    // The formats use %ld, so the value must be passed as a long, whose size differs between
    // platforms. Text beyond 255 characters is cut off.
    snprintf(text, sizeof(text), format, static_cast<long>(value));
    return text;
}

// A text sent either as the line itself, or as the body of a POST path when the set has one.
// An absent text leaves line and body empty.
void PutText(const TPTZ_COMMAND_SET& set, const char* postPath, const char* text, std::string* line,
             std::string* body)
{
    if (!Present(text))
        return;
    if (Present(postPath))
    {
        *line = RequestLine(set, postPath);
        *body = text;
    }
    else
    {
        *line = RequestLine(set, text);
    }
}

// Recognises the sets by address, so a copy would not match. A new set that uses the decoder
// preset numbers must be added here, or it gets plain numbering.
bool IsDecoderControlSet(const TPTZ_COMMAND_SET* set)
{
    return set == &PTZ_SET_DECODER_ONESTEP || set == &PTZ_SET_DECODER || set == &PTZ_SET_DECODER_SWAPPED;
}

int BuildPresetByNumber(const TPTZ_COMMAND_SET& set, bool store, DWORD param, std::string* line,
                        std::string* body)
{
    const char* format = store ? set.setPresetByNumber : set.gotoPresetByNumber;
    // The range is checked while param is still unsigned, so 0 and huge values are refused before
    // the conversion to a signed number.
    if (!Present(format) || param < 1 || param > set.highestPreset)
        return 0;
    const int32_t n = static_cast<int32_t>(param);
    int32_t number = set.zeroBased ? n - 1 : n;
    // Decoder commands interleave storing and recalling, two per preset, and replace the
    // zero-based number: preset 1 is stored with 30 and recalled with 31, preset 8 with 44 and 45.
    if (IsDecoderControlSet(&set))
        number = (store ? 28 : 29) + 2 * n;
    // The pointer into the temporary string stays valid until this statement ends, and PutText
    // copies the text before that.
    PutText(set, store ? set.setPresetPostPath : set.gotoPresetPostPath, FormatNumber(format, number).c_str(),
            line, body);
    return 1;
}

// The caller must have checked that the format for the same store or go-to choice is present,
// since it goes straight to snprintf.
int BuildPresetByName(const TPTZ_COMMAND_SET& set, bool store, const char* presetName, std::string* line,
                      std::string* body)
{
    if (presetName == nullptr)
        return 0;
    char text[CAMERA_STREAM_PATH_SIZE * 2];
    snprintf(text, sizeof(text), store ? set.setPresetByName : set.gotoPresetByName, presetName);
    PutText(set, store ? set.setPresetPostPath : set.gotoPresetPostPath, text, line, body);
    return 1;
}

// Here action is the movement to end, not the stop command itself. An action without a stop text
// leaves line and body empty, which means nothing to send.
void BuildStop(const TPTZ_COMMAND_SET& set, DWORD action, std::string* line, std::string* body)
{
    // Indexed by action - PTZ_LEFT, so the four move codes must be consecutive in the order left,
    // right, up, down. Each number is one above the matching move in PTZ_SET_DECODER: left starts
    // with 4 and ends with 5.
    static const char* const kFixedStops[] = {DECODER "5", DECODER "7", DECODER "1", DECODER "3"};
    if (action >= PTZ_LEFT && action <= PTZ_DOWN && Present(set.stop))
    {
        if (Present(set.movePostPath))
        {
            *line = RequestLine(set, set.movePostPath);
            *body = set.stop;
        }
        else
        {
            *line = RequestLine(set, kFixedStops[action - PTZ_LEFT]);
        }
    }
    else if ((action == PTZ_ZOOM_IN || action == PTZ_ZOOM_OUT) && Present(set.zoomStop))
    {
        PutText(set, set.zoomPostPath, set.zoomStop, line, body);
    }
}

} // namespace

// Never fails: a brand out of range gets the placeholder entry after the counted ones, whose
// single model has no stream kind, so dialogs can read the result without a check.
const TCAMERA_BRAND& GetCameraBrand(BYTE brand)
{
    return kBrands[brand < kBrandCount ? brand : kBrandCount];
}

BYTE GetCameraBrandCount()
{
    return kBrandCount;
}

BYTE GetCameraModelCount(BYTE brand)
{
    if (brand >= kBrandCount)
        return 0;
    BYTE count = 0;
    // The bound is tested before the name, so a brand that fills all its slots needs no end entry.
    while (count < CAMERA_MODELS_PER_BRAND && !IsEmptyModel(kBrands[brand].models[count]))
        ++count;
    return count;
}

// With ten models in brand 0, 0x0009 is the last valid key and 0x000A is refused.
bool IsValidCameraModelKey(WORD key)
{
    return BrandOf(key) < kBrandCount && ModelOf(key) < GetCameraModelCount(BrandOf(key));
}

// Compares only as many characters as brandName has, so the padding blanks in the table do not
// matter, and an empty brandName matches. The model byte is not checked.
bool IsCameraBrand(WORD key, const char* brandName)
{
    if (BrandOf(key) >= kBrandCount || brandName == nullptr)
        return false;
    return strncmp(kBrands[BrandOf(key)].name, brandName, strlen(brandName)) == 0;
}

bool IsHttpJpegModel(WORD key)
{
    const BYTE kind = GetModelStreamKind(key);
    return kind == STREAM_KIND_MJPEG || kind == STREAM_KIND_JPEG;
}

bool IsHttpH264Model(WORD key)
{
    return GetModelStreamKind(key) == STREAM_KIND_H264;
}

// An invalid key reads as STREAM_KIND_NONE, which makes both IsHttp tests above answer false
// without a check of their own.
BYTE GetModelStreamKind(WORD key)
{
    const TCAMERA_MODEL* model = ModelFor(key);
    return model ? model->streamKind : BYTE(STREAM_KIND_NONE);
}

int GetModelStreamPath(WORD key, char* path, BYTE* streamKind)
{
    const TCAMERA_MODEL* model = ModelFor(key);
    if (model == nullptr)
        return 0;
    // The caller's buffer must hold CAMERA_STREAM_PATH_SIZE bytes, since that size is assumed
    // here.
    snprintf(path, CAMERA_STREAM_PATH_SIZE, "%s", model->streamPath);
    *streamKind = model->streamKind;
    return 1;
}

int GetCameraModelNames(WORD key, std::string* brandName, std::string* modelName)
{
    if (BrandOf(key) >= kBrandCount)
        return 0;
    *brandName = kBrands[BrandOf(key)].name;
    const TCAMERA_MODEL* model = ModelFor(key);
    if (model == nullptr)
        return 0;
    // Only the part before the first comma is the display name; the other names still count in
    // FindCameraModelKey.
    const char* comma = strchr(model->name, ',');
    *modelName = comma ? std::string(model->name, comma) : std::string(model->name);
    return 1;
}

// The brand matches by prefix and the model by any part of its name list, case-sensitively, and
// the first hit wins. A missing or unknown model falls back to the brand's first one. An unknown
// brand gives 0, which is also the valid key of the first model, so the result does not tell
// whether anything was found.
WORD FindCameraModelKey(const char* brandName, const char* modelName)
{
    const char* brandText = brandName ? brandName : "";
    for (BYTE brand = 0; brand < kBrandCount; ++brand)
    {
        if (strncmp(kBrands[brand].name, brandText, strlen(brandText)) != 0)
            continue;
        const BYTE models = GetCameraModelCount(brand);
        for (BYTE model = 0; model < models; ++model)
        {
            if (modelName != nullptr && strstr(kBrands[brand].models[model].name, modelName) != nullptr)
                return static_cast<WORD>(brand << 8 | model);
        }
        return static_cast<WORD>(brand << 8);
    }
    return 0;
}

// Returns 0 for an invalid key, an unknown command or a preset that cannot be built. A known
// command the camera lacks returns 1 with an empty line, so callers must test the line as well.
int BuildPtzRequest(WORD key, BYTE command, std::string* line, std::string* body, DWORD param,
                    BYTE* waitForReply, const char* presetName)
{
    const TPTZ_COMMAND_SET* set = PtzSetFor(key);
    if (set == nullptr)
        return 0;
    *waitForReply = set->waitForReply;
    // PutText and BuildStop leave their outputs alone when a text is absent; clearing first keeps
    // an earlier request from being sent again.
    line->clear();
    body->clear();
    switch (command)
    {
    case PTZ_LEFT:
        PutText(*set, set->movePostPath, set->left, line, body);
        return 1;
    case PTZ_RIGHT:
        PutText(*set, set->movePostPath, set->right, line, body);
        return 1;
    case PTZ_UP:
        PutText(*set, set->movePostPath, set->up, line, body);
        return 1;
    case PTZ_DOWN:
        PutText(*set, set->movePostPath, set->down, line, body);
        return 1;
    case PTZ_ZOOM_IN:
        PutText(*set, set->zoomPostPath, set->zoomIn, line, body);
        return 1;
    case PTZ_ZOOM_OUT:
        PutText(*set, set->zoomPostPath, set->zoomOut, line, body);
        return 1;
    case PTZ_HOME:
        PutText(*set, set->homePostPath, set->home, line, body);
        return 1;
    case PTZ_AUX_ON:
    case PTZ_AUX_OFF: {
        const char* text = command == PTZ_AUX_ON ? set->auxOn : set->auxOff;
        // An empty text is skipped too, as it would otherwise become a request for the root page.
        if (Present(text) && text[0] != '\0')
            *line = RequestLine(*set, text);
        return 1;
    }
    // For this command param carries the code of the action to stop.
    case PTZ_STOP:
        BuildStop(*set, param, line, body);
        return 1;
    case PTZ_SET_PRESET:
    case PTZ_GOTO_PRESET: {
        const bool store = command == PTZ_SET_PRESET;
        // A set that stores by name uses presetName and ignores param; the two _NUMBER commands
        // below go by number regardless.
        if (Present(store ? set->setPresetByName : set->gotoPresetByName))
            return BuildPresetByName(*set, store, presetName, line, body);
        return BuildPresetByNumber(*set, store, param, line, body);
    }
    case PTZ_SET_PRESET_NUMBER:
    case PTZ_GOTO_PRESET_NUMBER:
        return BuildPresetByNumber(*set, command == PTZ_SET_PRESET_NUMBER, param, line, body);
    default:
        return 0;
    }
}

PresetNameReader GetPresetNameReader(WORD key)
{
    const TPTZ_COMMAND_SET* set = PtzSetFor(key);
    return set ? set->presetNameReader : nullptr;
}

// Compare the result with 1: the -1 for an invalid key also counts as true.
int HasNamedPresets(WORD key)
{
    const TPTZ_COMMAND_SET* set = PtzSetFor(key);
    if (set == nullptr)
        return -1;
    return Present(set->setPresetByName) ? 1 : 0;
}

int GetPresetCount(WORD key)
{
    const TPTZ_COMMAND_SET* set = PtzSetFor(key);
    if (set == nullptr)
        return -1;
    return Present(set->setPresetByNumber) ? set->highestPreset : 0;
}

// The default is on the camera's own scale, so contrast can be 4 out of 6. For the 0..255 scale
// use GetImageParamDefaultsPacked.
int32_t GetImageParamDefault(WORD key, BYTE param)
{
    const TCAMERA_MODEL* model = ModelFor(key);
    if (model == nullptr)
        return -1;
    if (model->image == nullptr)
        return 0;
    const TIMAGE_PARAM_RANGE* range = RangeFor(*model->image, param);
    return range ? range->defaultValue : 0;
}

int32_t ImageParamToCamera(WORD key, BYTE param, int32_t value)
{
    const TCAMERA_MODEL* model = ModelFor(key);
    if (model == nullptr)
        return -1;
    if (model->image == nullptr)
        return 0;
    const TIMAGE_PARAM_RANGE* range = RangeFor(*model->image, param);
    if (range == nullptr)
        return 0;
    // Maps 0..255 onto the camera's range, rounding down: on the 0..6 contrast scale 128 gives 768
    // / 255 = 3, and only 255 reaches 6. The value is not clamped.
    return value * (range->maximum - range->minimum) / 255 + range->minimum;
}

DWORD GetImageParamDefaultsPacked(WORD key)
{
    const TCAMERA_MODEL* model = ModelFor(key);
    if (model == nullptr)
        return 0xFFFFFFFFu;
    if (model->image == nullptr)
        return 0;
    DWORD packed = 0;
    for (BYTE param = IMAGE_PARAM_BRIGHTNESS; param <= IMAGE_PARAM_HUE; ++param)
    {
        const TIMAGE_PARAM_RANGE& r = *RangeFor(*model->image, param);
        // Equal limits mark a parameter the camera lacks; its byte stays 0 and the division by
        // zero is avoided.
        if (r.maximum == r.minimum)
            continue;
        // A contrast default of 4 on 0..6 becomes 4 * 255 / 6 = 170, which ImageParamToCamera
        // turns back into 4.
        const int32_t value = (r.defaultValue - r.minimum) * 255 / (r.maximum - r.minimum);
        packed |= (static_cast<DWORD>(value) & 0xFF) << PackedImageShift(param);
    }
    return packed;
}

BYTE ImageParamFromCamera(WORD key, BYTE param, int32_t cameraValue)
{
    const TCAMERA_MODEL* model = ModelFor(key);
    if (model == nullptr)
        return 255;
    if (model->image == nullptr)
        return 0;
    const TIMAGE_PARAM_RANGE* range = RangeFor(*model->image, param);
    if (range == nullptr || range->maximum == range->minimum)
        return 0;
    // The cast keeps only the low eight bits, so cameraValue has to lie within the range to give a
    // meaningful 0..255 result.
    return static_cast<BYTE>((cameraValue - range->minimum) * 255 / (range->maximum - range->minimum));
}

// An invalid key gives 0 here, not all ones. As the ranges in the tables start at 0, the 0 of a
// failed read also stays 0.
DWORD ImageParamsFromCameraPacked(WORD key, DWORD packedCameraValues)
{
    const TCAMERA_MODEL* model = ModelFor(key);
    if (model == nullptr || model->image == nullptr)
        return 0;
    DWORD packed = 0;
    for (BYTE param = IMAGE_PARAM_BRIGHTNESS; param <= IMAGE_PARAM_HUE; ++param)
    {
        const int32_t cameraValue = static_cast<int32_t>((packedCameraValues >> PackedImageShift(param)) & 0xFF);
        packed |= DWORD(ImageParamFromCamera(key, param, cameraValue)) << PackedImageShift(param);
    }
    return packed;
}

// The value is on the 0..255 scale: contrast 170 on a 0..6 camera ends up as value=4 in the line.
// The body is always left empty.
int BuildImageParamRequest(WORD key, BYTE param, std::string* line, std::string* body, BYTE value,
                           BYTE* waitForReply)
{
    const TCAMERA_MODEL* model = ModelFor(key);
    if (model == nullptr || model->image == nullptr)
        return 0;
    const TIMAGE_PARAM_SET& set = *model->image;
    *waitForReply = set.waitForReply;
    line->clear();
    body->clear();
    const char* method = set.post ? "POST" : "GET";
    // Reset has one fixed text that restores the parameters together, so value is ignored and no
    // range is looked up.
    if (param == IMAGE_PARAM_RESET)
    {
        if (!Present(set.reset))
            return 0;
        *line = std::string(method) + " /" + set.reset + " HTTP/1.1";
        return 1;
    }
    const TIMAGE_PARAM_RANGE* range = RangeFor(set, param);
    if (range == nullptr || !Present(range->setFormat))
        return 0;
    *line = std::string(method) + " /" + FormatNumber(range->setFormat, ImageParamToCamera(key, param, value)) +
            " HTTP/1.1";
    return 1;
}

// Null means either an invalid key or a model without image parameters, so check before calling.
ImageParamReader GetImageParamReader(WORD key)
{
    const TCAMERA_MODEL* model = ModelFor(key);
    return (model && model->image) ? model->image->reader : nullptr;
}

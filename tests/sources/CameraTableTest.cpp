/*
 * Fixes the results of the camera model table: which HTTP request each model gets for a movement
 * or image command, and how image values are scaled between station and camera. Everything is
 * looked up by a 16-bit key with the brand index in the high byte and the model index in the low
 * byte. Rows fall into sets that share their commands, so most tests use one key per set. Builders
 * return 1 or 0 and hand their texts back through pointers.
 */
#include "sources/CameraTable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr WORD kHi3510 = 0x0000;  // rows 0, 1
constexpr WORD kSwapped = 0x0002; // row 2
constexpr WORD kDecoder = 0x0003; // row 3
constexpr WORD kOneStep = 0x0005; // rows 4 to 9

struct PtzCase
{
    WORD key;
    BYTE command;
    // Its meaning depends on the command: for PTZ_STOP it is the movement to be stopped, for the
    // preset commands a number counted from 1, and in the other rows 0.
    DWORD param;
    // 1 with an empty line means that the command is accepted but there is nothing to send, which
    // differs from 0, a refusal.
    int result;
    const char* line; // text after "GET /", "" for an empty request
};

TEST(CameraTable, PtzRequestsOfEverySet)
{
    // On the decoder_control sets, storing preset n is command 28 + 2n and going to it 29 + 2n:
    // storing 8 gives 44, going to 15 gives 59. The hi3510 set counts from 0 in the URL, so preset
    // 8 becomes number 7. A decoder stop is the movement's command plus 1, as 4 becomes 5, except
    // that both zoom directions stop with 17. The one-step and hi3510 sets send nothing for a
    // stop.
    const PtzCase cases[] = {
        {kOneStep, PTZ_LEFT, 0, 1, "decoder_control.cgi?command=4&onestep=1"},
        {kOneStep, PTZ_RIGHT, 0, 1, "decoder_control.cgi?command=6&onestep=1"},
        {kOneStep, PTZ_UP, 0, 1, "decoder_control.cgi?command=0&onestep=1"},
        {kOneStep, PTZ_DOWN, 0, 1, "decoder_control.cgi?command=2&onestep=1"},
        {kOneStep, PTZ_ZOOM_IN, 0, 1, ""},
        {kOneStep, PTZ_ZOOM_OUT, 0, 1, ""},
        {kOneStep, PTZ_STOP, PTZ_UP, 1, ""},
        {kOneStep, PTZ_HOME, 0, 1, "decoder_control.cgi?command=25"},
        {kOneStep, PTZ_AUX_ON, 0, 1, "set_extra_io.cgi?value=11110111"},
        {kOneStep, PTZ_AUX_OFF, 0, 1, "set_extra_io.cgi?value=11111111"},
        {kOneStep, PTZ_SET_PRESET, 1, 1, "decoder_control.cgi?command=30"},
        {kOneStep, PTZ_GOTO_PRESET_NUMBER, 3, 1, "decoder_control.cgi?command=35"},
        {kOneStep, PTZ_GOTO_PRESET_NUMBER, 15, 1, "decoder_control.cgi?command=59"},
        {kOneStep, PTZ_GOTO_PRESET_NUMBER, 16, 0, ""},
        {kOneStep, PTZ_SET_PRESET_NUMBER, 0, 0, ""},
        {kDecoder, PTZ_LEFT, 0, 1, "decoder_control.cgi?command=4"},
        {kDecoder, PTZ_RIGHT, 0, 1, "decoder_control.cgi?command=6"},
        {kDecoder, PTZ_ZOOM_IN, 0, 1, "decoder_control.cgi?command=16"},
        {kDecoder, PTZ_ZOOM_OUT, 0, 1, "decoder_control.cgi?command=18"},
        {kDecoder, PTZ_STOP, PTZ_LEFT, 1, "decoder_control.cgi?command=5"},
        {kDecoder, PTZ_STOP, PTZ_RIGHT, 1, "decoder_control.cgi?command=7"},
        {kDecoder, PTZ_STOP, PTZ_UP, 1, "decoder_control.cgi?command=1"},
        {kDecoder, PTZ_STOP, PTZ_DOWN, 1, "decoder_control.cgi?command=3"},
        {kDecoder, PTZ_STOP, PTZ_ZOOM_IN, 1, "decoder_control.cgi?command=17"},
        {kDecoder, PTZ_STOP, PTZ_ZOOM_OUT, 1, "decoder_control.cgi?command=17"},
        {kDecoder, PTZ_STOP, PTZ_HOME, 1, ""},
        {kDecoder, PTZ_HOME, 0, 1, "decoder_control.cgi?command=20"},
        {kDecoder, PTZ_SET_PRESET_NUMBER, 8, 1, "decoder_control.cgi?command=44"},
        {kDecoder, PTZ_GOTO_PRESET_NUMBER, 9, 0, ""},
        {kSwapped, PTZ_LEFT, 0, 1, "decoder_control.cgi?command=6"},
        {kSwapped, PTZ_RIGHT, 0, 1, "decoder_control.cgi?command=4"},
        {kSwapped, PTZ_SET_PRESET_NUMBER, 2, 1, "decoder_control.cgi?command=32"},
        {kSwapped, PTZ_GOTO_PRESET_NUMBER, 2, 1, "decoder_control.cgi?command=33"},
        {kHi3510, PTZ_LEFT, 0, 1, "web/cgi-bin/hi3510/ptzctrl.cgi?-step=1&-act=left"},
        {kHi3510, PTZ_DOWN, 0, 1, "web/cgi-bin/hi3510/ptzctrl.cgi?-step=1&-act=down"},
        {kHi3510, PTZ_ZOOM_IN, 0, 1, "web/cgi-bin/hi3510/ptzctrl.cgi?-step=1&-act=zoomin"},
        {kHi3510, PTZ_ZOOM_OUT, 0, 1, "web/cgi-bin/hi3510/ptzctrl.cgi?-step=1&-act=zoomout"},
        {kHi3510, PTZ_STOP, PTZ_LEFT, 1, ""},
        {kHi3510, PTZ_STOP, PTZ_ZOOM_IN, 1, ""},
        {kHi3510, PTZ_HOME, 0, 1, "web/cgi-bin/hi3510/ptzctrl.cgi?-step=1&-act=home"},
        {kHi3510, PTZ_AUX_ON, 0, 1, "cgi-bin/hi3510/param.cgi?cmd=setinfrared&-infraredstat=open"},
        {kHi3510, PTZ_AUX_OFF, 0, 1, "cgi-bin/hi3510/param.cgi?cmd=setinfrared&-infraredstat=close"},
        {kHi3510, PTZ_SET_PRESET_NUMBER, 1, 1, "cgi-bin/hi3510/preset.cgi?-act=set&-number=0&-status=1"},
        {kHi3510, PTZ_GOTO_PRESET, 8, 1, "cgi-bin/hi3510/preset.cgi?-act=goto&-number=7"},
        {kHi3510, PTZ_GOTO_PRESET_NUMBER, 9, 0, ""},
        {kHi3510, PTZ_GOTO_PRESET_NUMBER, 0, 0, ""},
        {kHi3510, 14, 0, 0, ""},
    };
    for (const PtzCase& c : cases)
    {
        // The outputs start with wrong contents, so a builder that returns 1 without writing them
        // is caught. This matters most for the empty requests, where an old line would otherwise
        // be sent again.
        std::string line = "stale", body = "stale";
        BYTE wait = 9;
        const int result = BuildPtzRequest(c.key, c.command, &line, &body, c.param, &wait);
        // The command is cast because a BYTE would be printed as a character, not as a number.
        SCOPED_TRACE(testing::Message() << "key " << c.key << " command " << int(c.command) << " param " << c.param);
        EXPECT_EQ(result, c.result);
        if (result == 1)
        {
            EXPECT_EQ(line, c.line[0] ? std::string("GET /") + c.line + " HTTP/1.1" : std::string());
            EXPECT_EQ(body, "");
            EXPECT_EQ(wait, 1);
        }
    }
}

TEST(CameraTable, EveryOneStepRowSharesItsSet)
{
    for (WORD key = 4; key <= 9; ++key)
    {
        std::string line, body;
        BYTE wait = 0;
        EXPECT_EQ(BuildPtzRequest(key, PTZ_ZOOM_IN, &line, &body, 0, &wait), 1);
        EXPECT_EQ(line, "");
        EXPECT_EQ(GetPresetCount(key), 15);
        // Packed with brightness lowest: 0x60 is 96 and 0xAA is contrast 170. The hi3510 value
        // below holds 120, 140, 150 and 255 for brightness, contrast, saturation and hue.
        EXPECT_EQ(GetImageParamDefaultsPacked(key), 0x0000AA60u);
    }
    for (WORD key = 0; key <= 3; ++key)
        EXPECT_EQ(GetPresetCount(key), 8);
    EXPECT_EQ(GetImageParamDefaultsPacked(0x0000), 0xFF968C78u);
    EXPECT_EQ(GetImageParamDefaultsPacked(0x0001), 0xFF968C78u);
}

TEST(CameraTable, InvalidKeysGiveTheirSentinelsEverywhere)
{
    // 0x0100 and 0x0200 name brands past the only one, index 0. 0x000A is the first model index
    // past the ten rows, and 0x00FF lies far beyond them.
    for (WORD key : {WORD(0x0100), WORD(0x000A), WORD(0x00FF), WORD(0x0200)})
    {
        SCOPED_TRACE(key);
        EXPECT_FALSE(IsValidCameraModelKey(key));
        EXPECT_EQ(GetModelStreamKind(key), STREAM_KIND_NONE);
        EXPECT_FALSE(IsHttpJpegModel(key));
        EXPECT_FALSE(IsHttpH264Model(key));
        char path[CAMERA_STREAM_PATH_SIZE] = "untouched";
        BYTE kind = 99;
        // On failure the path and kind stay as they were, so a caller must test the result before
        // using either.
        EXPECT_EQ(GetModelStreamPath(key, path, &kind), 0);
        EXPECT_STREQ(path, "untouched");
        EXPECT_EQ(kind, 99);
        std::string line, body;
        BYTE wait = 0;
        EXPECT_EQ(BuildPtzRequest(key, PTZ_LEFT, &line, &body, 0, &wait), 0);
        EXPECT_EQ(BuildImageParamRequest(key, IMAGE_PARAM_BRIGHTNESS, &line, &body, 1, &wait), 0);
        EXPECT_EQ(GetPresetNameReader(key), nullptr);
        EXPECT_EQ(GetImageParamReader(key), nullptr);
        EXPECT_EQ(HasNamedPresets(key), -1);
        EXPECT_EQ(GetPresetCount(key), -1);
        EXPECT_EQ(GetImageParamDefault(key, IMAGE_PARAM_BRIGHTNESS), -1);
        EXPECT_EQ(ImageParamToCamera(key, IMAGE_PARAM_BRIGHTNESS, 10), -1);
        EXPECT_EQ(GetImageParamDefaultsPacked(key), 0xFFFFFFFFu);
        EXPECT_EQ(ImageParamFromCamera(key, IMAGE_PARAM_BRIGHTNESS, 10), 255);
        EXPECT_EQ(ImageParamsFromCameraPacked(key, 0x01020304), 0u);
    }
}

TEST(CameraTable, BrandsModelsAndNames)
{
    EXPECT_EQ(GetCameraBrandCount(), 1);
    EXPECT_EQ(GetCameraModelCount(0), 10);
    EXPECT_EQ(GetCameraModelCount(1), 0);
    EXPECT_TRUE(IsCameraBrand(0x0003, "KORVEX"));
    EXPECT_TRUE(IsCameraBrand(0x00FF, "KORVEX")); // the model index plays no part
    EXPECT_FALSE(IsCameraBrand(0x0100, "KORVEX"));
    EXPECT_FALSE(IsCameraBrand(0x0003, "KORVEXX"));

    EXPECT_EQ(FindCameraModelKey("KORVEX", "VQ-4410X"), 0x0004);
    EXPECT_EQ(FindCameraModelKey("KORVEX", "VQ-2850"), 0x0006);
    // An unknown model gives 0x0000, which is also the valid key of row 0; the result alone cannot
    // tell the two apart.
    EXPECT_EQ(FindCameraModelKey("KORVEX", "no such model"), 0x0000);
    EXPECT_EQ(FindCameraModelKey("ZZZ", "ZZZ Empty Cameras"), 0x0000);
    EXPECT_EQ(FindCameraModelKey("", "Jpeg Mode"), 0x0009);

    std::string brand, model;
    EXPECT_EQ(GetCameraModelNames(0x0003, &brand, &model), 1);
    EXPECT_EQ(brand, "KORVEX     ");
    EXPECT_EQ(model, "VQ-5310");
    brand = model = "";
    EXPECT_EQ(GetCameraModelNames(0x000A, &brand, &model), 0);
    // The call fails on the model index, yet the brand name is already filled in. With a bad brand
    // index, as below, both strings stay unchanged. The name comes back padded with spaces, while
    // IsCameraBrand takes it without them.
    EXPECT_EQ(brand, "KORVEX     ");
    EXPECT_EQ(model, "");
    brand = "";
    EXPECT_EQ(GetCameraModelNames(0x0100, &brand, &model), 0);
    EXPECT_EQ(brand, "");

    char path[CAMERA_STREAM_PATH_SIZE];
    BYTE kind = 0;
    // Asserted because path has no initial value and a failed call would leave it that way for the
    // comparison below.
    ASSERT_EQ(GetModelStreamPath(0x0000, path, &kind), 1);
    EXPECT_STREQ(path, "livestream/11?action=play&media=video_audio_data");
    EXPECT_EQ(kind, STREAM_KIND_H264);
    ASSERT_EQ(GetModelStreamPath(0x0009, path, &kind), 1);
    EXPECT_STREQ(path, "snapshot.cgi");
    EXPECT_EQ(kind, STREAM_KIND_JPEG);
    EXPECT_TRUE(IsHttpJpegModel(0x0009));
    EXPECT_TRUE(IsHttpH264Model(0x0001));
    EXPECT_EQ(HasNamedPresets(0x0003), 0);
    EXPECT_NE(GetImageParamReader(0x0000), GetImageParamReader(0x0002));
}

TEST(CameraTable, ImageScaleArithmetic)
{
    // Contrast on the camera_control rows runs 0 to 6.
    EXPECT_EQ(ImageParamToCamera(kOneStep, IMAGE_PARAM_CONTRAST, 0), 0);
    // The scale is value * 6 / 255 in whole numbers: 42 gives 252 / 255 = 0 and 43 gives 258 / 255
    // = 1, so only 255 reaches 6. The way back is value * 255 / 6, which turns 4 into 170.
    EXPECT_EQ(ImageParamToCamera(kOneStep, IMAGE_PARAM_CONTRAST, 42), 0);
    EXPECT_EQ(ImageParamToCamera(kOneStep, IMAGE_PARAM_CONTRAST, 43), 1);
    EXPECT_EQ(ImageParamToCamera(kOneStep, IMAGE_PARAM_CONTRAST, 255), 6);
    EXPECT_EQ(ImageParamToCamera(kOneStep, IMAGE_PARAM_SATURATION, 200), 0);
    EXPECT_EQ(ImageParamToCamera(kOneStep, 7, 200), 0);
    EXPECT_EQ(ImageParamFromCamera(kOneStep, IMAGE_PARAM_SATURATION, 3), 0);
    EXPECT_EQ(ImageParamFromCamera(kOneStep, IMAGE_PARAM_CONTRAST, 4), 170);
    // 7 is above the camera's range: 7 * 255 / 6 is 297, which does not fit in a byte and wraps to
    // 41.
    EXPECT_EQ(ImageParamFromCamera(kOneStep, IMAGE_PARAM_CONTRAST, 7), static_cast<BYTE>(297)); // low 8 bits
    EXPECT_EQ(GetImageParamDefault(kHi3510, IMAGE_PARAM_HUE), 255);
    EXPECT_EQ(GetImageParamDefault(kHi3510, IMAGE_PARAM_RESET), 0);
    // brightness 96, contrast 4 read from a camera_control camera become the station's 0x0000AA60.
    EXPECT_EQ(ImageParamsFromCameraPacked(kOneStep, 0x00000460), 0x0000AA60u);
    // The hi3510 values already use the station's scale and pass through unchanged.
    EXPECT_EQ(ImageParamsFromCameraPacked(kHi3510, 0x50463C32), 0x50463C32u);
}

TEST(CameraTable, ImageRequests)
{
    std::string line, body;
    BYTE wait = 0;
    EXPECT_EQ(BuildImageParamRequest(0x0004, IMAGE_PARAM_CONTRAST, &line, &body, 128, &wait), 1);
    // The station's 128 is scaled first: 128 * 6 / 255 gives 3.
    EXPECT_EQ(line, "GET /camera_control.cgi?param=2&value=3 HTTP/1.1");
    EXPECT_EQ(body, "");
    EXPECT_EQ(wait, 1);
    // These rows have no saturation setting, so the request is refused, although
    // ImageParamToCamera answers 0 for it.
    EXPECT_EQ(BuildImageParamRequest(0x0004, IMAGE_PARAM_SATURATION, &line, &body, 128, &wait), 0);
    EXPECT_EQ(BuildImageParamRequest(0x0004, 9, &line, &body, 128, &wait), 0);
    EXPECT_EQ(BuildImageParamRequest(0x0004, IMAGE_PARAM_RESET, &line, &body, 0, &wait), 1);
    // A reset sends the row's defaults in one request and does not use the value argument. They go
    // out on the camera's scale, so contrast 170 becomes 4 while brightness stays 96.
    EXPECT_EQ(line, "GET /camera_control.cgi?param=1&value=96&param=2&value=4 HTTP/1.1");
    EXPECT_EQ(BuildImageParamRequest(0x0001, IMAGE_PARAM_HUE, &line, &body, 255, &wait), 1);
    EXPECT_EQ(line, "GET /web/cgi-bin/hi3510/param.cgi?cmd=setvdisplayattr&-hue=255 HTTP/1.1");
    EXPECT_EQ(BuildImageParamRequest(0x0001, IMAGE_PARAM_RESET, &line, &body, 0, &wait), 1);
    EXPECT_EQ(line, "GET /web/cgi-bin/hi3510/param.cgi?cmd=setvdisplayattr&-brightness=120&-contrast=140"
                    "&-hue=255&-saturation=150 HTTP/1.1");
}

} // namespace

#include "channel/Channel.h"

#include "channel/ChannelTestAccess.h"
#include "channel/StationCommandLink.h"
#include "core/CameraCodes.h"
#include "core/EventLog.h"
#include "core/IniSettings.h"
#include "core/Md5.h"
#include "support/FakeCamera.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

using A = CChannelTestAccess;

namespace {

// A channel connected to a camera of the given model on the fake camera's port.
void ConnectTo(CChannel& channel, WORD modelKey, uint16_t port, const char* user = "admin",
               const char* password = "secret")
{
    TCHANNEL_CONFIG& c = A::Connection(channel);
    c = {};
    c.ipcammodel = modelKey;
    strcpy(c.netipaddr, "127.0.0.1");
    c.netport = port;
    strcpy(c.username, user);
    strcpy(c.passwd, password);
    A::SetSourceType(channel, SOURCE_HTTP_JPEG);
    A::SetReceiveStop(channel, false);
}

// The request targets the camera logged, in order.
std::vector<std::string> Targets(const FakeCamera& camera)
{
    std::vector<std::string> targets;
    const std::regex target("\"target\": \"([^\"]*)\"");
    for (const std::string& line : camera.Requests())
    {
        std::smatch m;
        if (std::regex_search(line, m, target))
            targets.push_back(m[1]);
    }
    return targets;
}

std::string Field(const std::string& line, const char* key)
{
    std::smatch m;
    const std::regex field(std::string(key) + "=\\\\?\"?([0-9a-f]+)");
    return std::regex_search(line, m, field) ? std::string(m[1]) : std::string();
}

class RecordingStationLink : public IStationCommandLink
{
public:
    BOOL SendCommand(BYTE command, const BYTE* payload, int32_t length) override
    {
        sent.push_back({command});
        sent.back().insert(sent.back().end(), payload, payload + length);
        return result;
    }
    std::vector<std::vector<BYTE>> sent;
    BOOL result = 1;
};

TEST(ChannelCamera, PtzRequestsWithReversalStopsAndTheExactHead)
{
    FakeCamera camera({"--auth", "basic", "--password", "secret"});
    CChannel channel(0);
    ConnectTo(channel, 3, camera.port);
    EXPECT_EQ(channel.SendCameraCommand(PTZ_LEFT, 0), 1);
    EXPECT_EQ(channel.SendCameraCommand(PTZ_STOP, PTZ_LEFT), 1);
    A::Connection(channel).panreverse = 1;
    EXPECT_EQ(channel.SendCameraCommand(PTZ_LEFT, 0), 1);
    EXPECT_EQ(channel.SendCameraCommand(PTZ_STOP, PTZ_LEFT), 1);
    A::Connection(channel).tiltreverse = 1;
    EXPECT_EQ(channel.SendCameraCommand(PTZ_UP, 0), 1);
    EXPECT_EQ(channel.SendCameraCommand(PTZ_GOTO_PRESET_NUMBER, 3), 1);
    EXPECT_EQ(channel.SendCameraCommand(PTZ_GOTO_PRESET_NUMBER, 9), 0); // row 3 stops at 8
    // Row 4: one-step moves, nothing to stop.
    A::Connection(channel).ipcammodel = 4;
    EXPECT_EQ(channel.SendCameraCommand(PTZ_LEFT, 0), 1);
    EXPECT_EQ(channel.SendCameraCommand(PTZ_STOP, PTZ_LEFT), 1);
    EXPECT_EQ(channel.SendCameraCommand(PTZ_ZOOM_IN, 0), 1);
    EXPECT_EQ(Targets(camera),
              (std::vector<std::string>{"/decoder_control.cgi?command=4", "/decoder_control.cgi?command=5",
                                        "/decoder_control.cgi?command=6", "/decoder_control.cgi?command=5",
                                        "/decoder_control.cgi?command=2", "/decoder_control.cgi?command=35",
                                        "/decoder_control.cgi?command=6&onestep=1"}));
    // The worked example's bytes, up to the empty line that ends them.
    const std::string first = camera.Requests().at(0);
    EXPECT_NE(first.find("\"head\": \"GET /decoder_control.cgi?command=4 HTTP/1.1\\r\\nAccept: */*\\r\\n"
                         "Authorization: Basic YWRtaW46c2VjcmV0\\r\\nUser-Agent: HTTP agent\\r\\nHost: 127.0.0.1:" +
                         std::to_string(camera.port) + "\\r\\nContent-Length: 0\\r\\nCache-Control: no-cache\"}"),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("\"auth_ok\": true"), std::string::npos);

    // Held moves repeat only where no stop request ends them.
    for (BYTE move = PTZ_LEFT; move <= PTZ_ZOOM_OUT; ++move)
    {
        A::Connection(channel).ipcammodel = 3;
        EXPECT_TRUE(channel.HasPtzStopRequest(move));
        for (WORD row = 4; row <= 9; ++row)
        {
            A::Connection(channel).ipcammodel = row;
            EXPECT_FALSE(channel.HasPtzStopRequest(move));
        }
    }
    A::SetSourceType(channel, SOURCE_REMOTE_STATION);
    EXPECT_FALSE(channel.HasPtzStopRequest(PTZ_LEFT));
    A::SetSourceType(channel, SOURCE_LOCAL_DEVICE);
    EXPECT_TRUE(channel.HasPtzStopRequest(PTZ_LEFT));
}

TEST(ChannelCamera, DigestChallengeThenDigestWithARisingNonceCount)
{
    FakeCamera camera({"--auth", "digest", "--password", "secret", "--realm", "ipcam"});
    CChannel channel(1);
    ConnectTo(channel, 0, camera.port); // hi3510: a path of several segments
    EXPECT_EQ(channel.SendCameraCommand(PTZ_HOME, 0), 1);
    EXPECT_EQ(channel.SendCameraCommand(PTZ_SET_PRESET_NUMBER, 1), 1);
    const std::vector<std::string> requests = camera.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[0].find("Basic YWRtaW46c2VjcmV0"), std::string::npos);
    const struct { const std::string& line; const char* nc; const char* uri; } digest[] = {
        {requests[1], "00000001", "/web/cgi-bin/hi3510/ptzctrl.cgi?-step=1&-act=home"},
        {requests[2], "00000002", "/cgi-bin/hi3510/preset.cgi?-act=set&-number=0&-status=1"},
    };
    for (const auto& d : digest)
    {
        SCOPED_TRACE(d.line);
        EXPECT_NE(d.line.find("\"auth_ok\": true"), std::string::npos); // checked by the camera's own MD5
        EXPECT_EQ(Field(d.line, "nc"), d.nc);
        const std::string cnonce = Field(d.line, "cnonce");
        EXPECT_EQ(cnonce.size(), 24u);
        const std::string ha1 = Md5Hex("admin:ipcam:secret");
        const std::string ha2 = Md5Hex(std::string("GET:") + d.uri);
        EXPECT_EQ(Field(d.line, "response"),
                  Md5Hex(ha1 + ":dcd98b7102dd2f0e8b11d0f600bfb0c093:" + d.nc + ":" + cnonce + ":auth:" + ha2));
    }
    // Wrong password: the retry is refused too, and the command fails without a third try.
    strcpy(A::Connection(channel).passwd, "wrong");
    EXPECT_EQ(channel.SendCameraCommand(PTZ_HOME, 0), 0);
    EXPECT_EQ(camera.Requests().size(), 5u);
}

TEST(ChannelCamera, SourceKindsStationLinkAndTheQueueLimit)
{
    CChannel channel(2);
    A::SetSourceType(channel, SOURCE_LOCAL_DEVICE);
    EXPECT_EQ(channel.SendCameraCommand(PTZ_LEFT, 0), 1);
    EXPECT_FALSE(channel.TryQueueCameraCommand());
    A::SetSourceType(channel, SOURCE_NONE);
    EXPECT_EQ(channel.SendCameraCommand(PTZ_LEFT, 0), 0);

    A::SetSourceType(channel, SOURCE_REMOTE_STATION);
    EXPECT_EQ(channel.SendCameraCommand(PTZ_LEFT, 0), 0); // no connection
    RecordingStationLink link;
    channel.SetStationCommandLink(&link);
    EXPECT_EQ(channel.SendCameraCommand(PTZ_GOTO_PRESET_NUMBER, 0x1207), 1);
    link.result = 0;
    EXPECT_EQ(channel.SendCameraCommand(PTZ_STOP, PTZ_UP), 0);
    EXPECT_EQ(link.sent, (std::vector<std::vector<BYTE>>{{64, PTZ_GOTO_PRESET_NUMBER, 0x07}, {64, PTZ_STOP, PTZ_UP}}));
    channel.SetStationCommandLink(nullptr);

    // An HTTP camera whose source is stopped is not contacted.
    A::SetSourceType(channel, SOURCE_HTTP_JPEG);
    A::Connection(channel).ipcammodel = 3;
    strcpy(A::Connection(channel).netipaddr, "127.0.0.1");
    A::Connection(channel).netport = 9;
    EXPECT_EQ(channel.SendCameraCommand(PTZ_LEFT, 0), 0);

    EXPECT_TRUE(channel.TryQueueCameraCommand());
    EXPECT_TRUE(channel.TryQueueCameraCommand());
    EXPECT_FALSE(channel.TryQueueCameraCommand());
    EXPECT_EQ(channel.GetPendingCameraCommands(), 2);
}

TEST(ChannelCamera, ImageSettingsReadOnConnectAndReset)
{
    FakeCamera camera({"--auth", "basic", "--password", "secret"});
    CChannel channel(3);
    ConnectTo(channel, 4, camera.port);
    EXPECT_EQ(channel.SetCameraImageParam(IMAGE_PARAM_CONTRAST, 128), 1);
    EXPECT_EQ(channel.SetCameraImageParam(IMAGE_PARAM_SATURATION, 128), 0);
    EXPECT_EQ(channel.SetCameraImageParam(IMAGE_PARAM_HUE, 0x1FF), 0);
    EXPECT_EQ(channel.GetImageValue(), 0u); // a single setting leaves the packed value alone

    // On connect: the camera's values, then flip and mirror for the brand's MJPEG models.
    A::Connection(channel).vidreverse = 1;
    A::Connection(channel).vidmirror = 1;
    channel.ReadCameraImageSettings();
    EXPECT_EQ(channel.GetImageValue(), 0x00007F60u); // contrast 3 of 6
    A::Connection(channel).ipcammodel = 0;
    channel.ReadCameraImageSettings();
    EXPECT_EQ(channel.GetImageValue(), 0x50463C32u);

    A::Connection(channel).ipcammodel = 4;
    EXPECT_EQ(channel.SetCameraImageParam(IMAGE_PARAM_RESET, 0), 1);
    EXPECT_EQ(channel.GetImageValue(), 0x0000AA60u);
    // Row 0 resets with its own family's request.
    A::Connection(channel).ipcammodel = 0;
    EXPECT_EQ(channel.SetCameraImageParam(IMAGE_PARAM_RESET, 0), 1);
    EXPECT_EQ(channel.GetImageValue(), 0xFF968C78u);
    EXPECT_EQ(Targets(camera),
              (std::vector<std::string>{
                  "/camera_control.cgi?param=2&value=3", "/get_camera_params.cgi",
                  "/camera_control.cgi?param=5&value=3",
                  "/web/cgi-bin/hi3510/param.cgi?cmd=getvdisplayattr&-brightness=&-saturation=&-contrast=&-hue=&"
                  "-flip=&-mirror=&",
                  "/camera_control.cgi?param=1&value=96", "/camera_control.cgi?param=2&value=4",
                  "/web/cgi-bin/hi3510/param.cgi?cmd=setvdisplayattr&-brightness=120&-contrast=140&-hue=255&"
                  "-saturation=150"}));
    for (const std::string& request : camera.Requests())
        EXPECT_NE(request.find("\"auth_ok\": true"), std::string::npos) << request;
    // An unreachable host name fails before anything is sent.
    strcpy(A::Connection(channel).netipaddr, "no-such-camera.invalid");
    EXPECT_EQ(channel.SetCameraImageParam(IMAGE_PARAM_BRIGHTNESS, 1), 0);
}

TEST(ChannelCamera, PresetListFromTheModelsNumbers)
{
    CChannel channel(4);
    A::Connection(channel).ipcammodel = 5;
    channel.LoadPresetNames();
    char names[8000];
    ASSERT_EQ(channel.GetPresetNames(names, sizeof(names)), 15);
    EXPECT_EQ(std::string(names, 3 * 15), std::string("01\0" "02\0" "03\0" "04\0" "05\0" "06\0" "07\0" "08\0"
                                                      "09\0" "10\0" "11\0" "12\0" "13\0" "14\0" "15\0", 45));
    EXPECT_EQ(channel.GetPresetNames(names, 7), 2); // only whole names
    A::Connection(channel).ipcammodel = 0;
    channel.LoadPresetNames();
    EXPECT_EQ(channel.GetPresetNames(names, sizeof(names)), 8);
    A::Connection(channel).ipcammodel = 0x000A; // no such model: the list stays
    channel.LoadPresetNames();
    EXPECT_EQ(channel.GetPresetNames(names, sizeof(names)), 8);
}

TEST(ChannelCamera, PresetTourVisitsTheListAndCountsCyclesDown)
{
    FakeCamera camera;
    const int index = 6;
    CChannel channel(index);
    ConnectTo(channel, 5, camera.port);
    TRECORD_CONFIG& record = g_RecordConfig[index];
    record = {};
    record.nAutoPTZGap = 10;
    record.nAutoPTZCycles = 2;
    record.nAutoPTZList[0] = 3;
    record.nAutoPTZList[1] = 5;
    std::vector<int> stepSeconds;
    for (int second = 1; second <= 30; ++second)
    {
        if (channel.PresetTourTimerTick())
        {
            stepSeconds.push_back(second);
            EXPECT_EQ(channel.PresetTourStep(), 1);
        }
    }
    EXPECT_EQ(stepSeconds, (std::vector<int>{10, 20, 30}));
    EXPECT_EQ(Targets(camera), (std::vector<std::string>{"/decoder_control.cgi?command=35",
                                                         "/decoder_control.cgi?command=39",
                                                         "/decoder_control.cgi?command=35"}));
    EXPECT_EQ(record.nAutoPTZCycles, 1); // the cycle ended at preset 5
    EXPECT_EQ(A::TourPosition(channel), 1);

    // 31 ends the list like 0; gap 0 and 1 step every second; the last cycle stops the tour.
    record.nAutoPTZList[1] = 31;
    for (WORD gap : {0, 1})
    {
        record.nAutoPTZGap = gap;
        record.nAutoPTZCycles = 1;
        EXPECT_TRUE(channel.PresetTourTimerTick());
        EXPECT_EQ(channel.PresetTourStep(), 1);
        EXPECT_FALSE(channel.PresetTourTimerTick());
    }
    EXPECT_EQ(A::TourPosition(channel), 0);

    // A full list of 32 wraps: with entry 0 above 30 as well the cycle ends twice in one step.
    for (BYTE& entry : record.nAutoPTZList)
        entry = 2;
    record.nAutoPTZCycles = 5;
    for (int step = 0; step < 31; ++step)
        channel.PresetTourStep();
    EXPECT_EQ(record.nAutoPTZCycles, 5);
    record.nAutoPTZList[0] = 40;
    EXPECT_EQ(channel.PresetTourStep(), 1);
    EXPECT_EQ(record.nAutoPTZCycles, 3);

    // A preset beyond the model's highest sends nothing but the tour goes on; a model without
    // presets keeps its place.
    const size_t sent = Targets(camera).size();
    record.nAutoPTZList[0] = 16;
    EXPECT_EQ(channel.PresetTourStep(), 1);
    EXPECT_EQ(Targets(camera).size(), sent);
    A::Connection(channel).ipcammodel = 0x000A;
    EXPECT_EQ(channel.PresetTourStep(), 0);
    EXPECT_EQ(A::TourPosition(channel), 1);
}

TEST(ChannelCamera, VideoRequestLineAndConnectLog)
{
    CChannel channel(7);
    const struct { WORD key; const char* path; const char* password; BYTE vidsize; const char* line; } cases[] = {
        {4, "videostream.cgi", "", 0, "GET /videostream.cgi?user=admin&pwd=&resolution=8&rate=0 HTTP/1.1"},
        {9, "snapshot.cgi", "pw", 1, "GET /snapshot.cgi?user=admin&pwd=pw&resolution=32&rate=0 HTTP/1.1"},
        {4, "videostream.cgi", "a b&c#d\r\n%", 0,
         "GET /videostream.cgi?user=admin&pwd=a%20b%26c%23d%0D%0A%&resolution=8&rate=0 HTTP/1.1"},
        {0, "livestream/11", "pw", 1, "caller's line"},
        {1, "livestream/11", "pw", 1, "caller's line"},
        {0x0104, "videostream.cgi", "pw", 1, "caller's line"},
    };
    for (const auto& c : cases)
    {
        A::Connection(channel).vidsize = c.vidsize;
        std::string line = "caller's line";
        EXPECT_EQ(channel.BuildVideoRequestLine(0, c.key, c.path, "admin", c.password, &line), 1);
        EXPECT_EQ(line, c.line);
    }

    char folder[] = "/tmp/hw-connect-log-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    {
        CEventLog log(folder);
        ASSERT_TRUE(log.OpenEventLog());
        SetEventLog(&log);
        strcpy(A::Connection(channel).netipaddr, "no-such-camera.invalid");
        channel.LogConnectTarget(0);
        channel.LogConnectTarget(0xC0A80164);
        SetEventLog(nullptr);
    }
    std::ifstream in(std::string(folder) + "/" + CEventLog::FileName(1), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(bytes.find("Channel 8: connecting to no-such-camera.invalid (0.0.0.0)"), std::string::npos);
    EXPECT_NE(bytes.find("Channel 8: connecting to no-such-camera.invalid (192.168.1.100)"), std::string::npos);
    std::filesystem::remove_all(folder);
}

} // namespace

#include "channel/Channel.h"

#include "channel/ChannelCameraFixture.h"
#include "channel/ChannelEventLog.h"
#include "channel/ChannelTestAccess.h"
#include "channel/ChannelSources.h"
#include "core/CameraCodes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

using A = CChannelTestAccess;

namespace {

// Stands in for the station connection: records the messages the channel sends on its link.
class RecordingStationSources : public IChannelSources
{
public:
    // The model questions get the plainest answers, since the station checks depend only on the
    // link and the send below.
    bool IsHttpH264Model(WORD) override { return false; }
    bool IsHttpJpegModel(WORD) override { return false; }
    BYTE GetModelStreamKind(WORD) override { return 0; }
    int GetPresetCount(WORD) override { return 0; }
    bool HasPresetNameReader(WORD) override { return false; }
    bool HasImageParamReader(WORD) override { return false; }
    LPTHREAD_START_ROUTINE GetThreadProc(ESourceThread) override { return nullptr; }
    // The link is the address of a plain int cast to a session pointer. It serves only as an
    // identity to compare, so nothing may dereference it.
    CH264Session* CreateStationLink(DWORD, int) override { return reinterpret_cast<CH264Session*>(&link); }
    void DeleteStationLink(CH264Session*) override {}
    BOOL SendStationCommand(CH264Session* on, BYTE command, const BYTE* payload, int32_t length) override
    {
        EXPECT_EQ(on, reinterpret_cast<CH264Session*>(&link));
        // One record is the command byte followed by the payload, so a two-byte payload gives a
        // three-byte record. It is stored before the result is returned, so a send that reports
        // failure is recorded as well.
        sent.push_back({command});
        sent.back().insert(sent.back().end(), payload, payload + length);
        return result;
    }
    int link = 0;
    std::vector<std::vector<BYTE>> sent;
    BOOL result = 1;
};

// Ten commands produce only seven requests: preset 9 is refused, and on row 4 the stop and the
// zoom return 1 without sending anything.
TEST(ChannelCamera, PtzRequestsWithReversalStopsAndTheExactHead)
{
    FakeCamera camera({"--auth", "basic", "--password", "secret"});
    CChannel channel(0);
    ConnectTo(channel, 3, camera.port);
    EXPECT_EQ(channel.SendCameraCommand(PTZ_LEFT, 0), 1);
    EXPECT_EQ(channel.SendCameraCommand(PTZ_STOP, PTZ_LEFT), 1);
    // With pan reversed, PTZ_LEFT sends command=6 instead of 4, while the stop for PTZ_LEFT sends
    // command=5 both times.
    A::Connection(channel).panreverse = 1;
    EXPECT_EQ(channel.SendCameraCommand(PTZ_LEFT, 0), 1);
    EXPECT_EQ(channel.SendCameraCommand(PTZ_STOP, PTZ_LEFT), 1);
    // Pan stays reversed from here on, which is why PTZ_LEFT on row 4 also asks for command=6.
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
    // The camera logs the head as JSON text, so the pattern looks for a literal backslash followed
    // by r or n, not for real line ends. The port differs from run to run and has to be spliced
    // in.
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
    // The connection still holds row 9 from the loop, which answered false for an HTTP source. The
    // true for a local device therefore comes from the source type, not from the model.
    A::SetSourceType(channel, SOURCE_REMOTE_STATION);
    EXPECT_FALSE(channel.HasPtzStopRequest(PTZ_LEFT));
    A::SetSourceType(channel, SOURCE_LOCAL_DEVICE);
    EXPECT_TRUE(channel.HasPtzStopRequest(PTZ_LEFT));
}

// A camera that takes commands and answers none (it closes, or keeps silent past the wait) is
// logged once, and again only after it answered one in between.
TEST(ChannelCamera, ACameraThatAnswersNoCommandIsLoggedOncePerSilence)
{
    CTestEventLog log;
    CSilentCamera camera;
    CChannel channel(7);
    ConnectTo(channel, 3, camera.port);
    // The first silence is logged, the second is suppressed, the answer re-arms the log, and the
    // last silence is logged again: two lines for three failures.
    for (const bool answer : {false, false, true, false}) {
        // The camera side needs its own thread because SendCameraCommand waits for the answer. The
        // lambda borrows the loop's variables by reference, so it must be joined before the
        // iteration ends.
        std::thread peer([&] {
            std::string request;
            const int fd = camera.Accept(&request);
            if (answer)
                CSilentCamera::AnswerAndClose(fd);
            else
                ::close(fd);
        });
        EXPECT_EQ(channel.SendCameraCommand(PTZ_LEFT, 0), answer ? 1 : 0);
        peer.join();
    }
    size_t lines = 0;
    // Each exact match adds one, and other records add nothing. Channel index 7 appears as 8 in
    // the text, because the log counts channels from one.
    for (const TEVENTLOG_RECORD& record : log.Records())
        lines += record.text == "Channel 8: the camera did not answer a command; later commands it leaves "
                                "unanswered are not logged until it answers one";
    EXPECT_EQ(lines, 2u);
}

TEST(ChannelCamera, SourceKindsStationLinkAndTheQueueLimit)
{
    CChannel channel(2);
    // A local device accepts the command with no camera configured, yet refuses a place in the
    // queue. That refusal takes no slot, as the final count of two shows.
    A::SetSourceType(channel, SOURCE_LOCAL_DEVICE);
    EXPECT_EQ(channel.SendCameraCommand(PTZ_LEFT, 0), 1);
    EXPECT_FALSE(channel.TryQueueCameraCommand());
    A::SetSourceType(channel, SOURCE_NONE);
    EXPECT_EQ(channel.SendCameraCommand(PTZ_LEFT, 0), 0);

    A::SetSourceType(channel, SOURCE_REMOTE_STATION);
    EXPECT_EQ(channel.SendCameraCommand(PTZ_LEFT, 0), 0); // no connection
    RecordingStationSources sources;
    SetChannelSources(&sources);
    channel.CreateStationConnection(0x7F000001, -1);
    // Only the low byte of the parameter travels: 0x1207 is sent as 0x07, after the preset command
    // in the payload.
    EXPECT_EQ(channel.SendCameraCommand(PTZ_GOTO_PRESET_NUMBER, 0x1207), 1);
    sources.result = 0;
    EXPECT_EQ(channel.SendCameraCommand(PTZ_STOP, PTZ_UP), 0);
    EXPECT_EQ(sources.sent,
              (std::vector<std::vector<BYTE>>{{64, PTZ_GOTO_PRESET_NUMBER, 0x07}, {64, PTZ_STOP, PTZ_UP}}));
    channel.DeleteStationConnection();
    EXPECT_EQ(channel.SendCameraCommand(PTZ_LEFT, 0), 0);
    // The recorder is a local object, so it is uninstalled before it goes out of scope.
    SetChannelSources(nullptr);

    // An HTTP camera whose source is stopped is not contacted.
    A::SetSourceType(channel, SOURCE_HTTP_JPEG);
    // The connection is filled in by hand because ConnectTo would also clear the receive stop, and
    // the point here is a source that is still stopped.
    A::Connection(channel).ipcammodel = 3;
    strcpy(A::Connection(channel).netipaddr, "127.0.0.1");
    A::Connection(channel).netport = 9;
    EXPECT_EQ(channel.SendCameraCommand(PTZ_LEFT, 0), 0);

    // Two commands may be pending at once; the third is refused and leaves the count unchanged.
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
    // The 0 to 255 setting is scaled to this row's 0 to 6 contrast, so 128 is sent as value=3. Row
    // 4 sends nothing for saturation or hue.
    EXPECT_EQ(channel.SetCameraImageParam(IMAGE_PARAM_CONTRAST, 128), 1);
    EXPECT_EQ(channel.SetCameraImageParam(IMAGE_PARAM_SATURATION, 128), 0);
    EXPECT_EQ(channel.SetCameraImageParam(IMAGE_PARAM_HUE, 0x1FF), 0);
    EXPECT_EQ(channel.GetImageValue(), 0u); // a single setting leaves the packed value alone

    // On connect: the camera's values, then flip and mirror for the brand's MJPEG models.
    A::Connection(channel).vidreverse = 1;
    A::Connection(channel).vidmirror = 1;
    channel.ReadCameraImageSettings();
    // The packed value holds brightness in the lowest byte, then contrast, saturation and hue.
    // Contrast 3 of 6 reads back as 3 * 255 / 6 = 127, or 0x7F, above brightness 96, or 0x60.
    EXPECT_EQ(channel.GetImageValue(), 0x00007F60u); // contrast 3 of 6
    A::Connection(channel).ipcammodel = 0;
    channel.ReadCameraImageSettings();
    EXPECT_EQ(channel.GetImageValue(), 0x50463C32u);

    A::Connection(channel).ipcammodel = 4;
    EXPECT_EQ(channel.SetCameraImageParam(IMAGE_PARAM_RESET, 0), 1);
    // The reset sends brightness 96 and contrast 4, and the packed value follows: 4 * 255 / 6 =
    // 170, or 0xAA.
    EXPECT_EQ(channel.GetImageValue(), 0x0000AA60u);
    // Row 0 resets with its own family's request.
    A::Connection(channel).ipcammodel = 0;
    EXPECT_EQ(channel.SetCameraImageParam(IMAGE_PARAM_RESET, 0), 1);
    // Hue 255, saturation 150, contrast 140 and brightness 120 are the bytes FF, 96, 8C and 78,
    // the same numbers the reset request carries.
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
    // Names lie back to back, two digits and a null each, so 15 names take 45 bytes and the length
    // must be given explicitly. The literal is split after each null because "\002" in one piece
    // would be read as a single octal escape.
    EXPECT_EQ(std::string(names, 3 * 15), std::string("01\0" "02\0" "03\0" "04\0" "05\0" "06\0" "07\0" "08\0"
                                                      "09\0" "10\0" "11\0" "12\0" "13\0" "14\0" "15\0", 45));
    // Two names fill 6 of the 7 bytes, and a third would need 9.
    EXPECT_EQ(channel.GetPresetNames(names, 7), 2); // only whole names
    A::Connection(channel).ipcammodel = 0;
    channel.LoadPresetNames();
    EXPECT_EQ(channel.GetPresetNames(names, sizeof(names)), 8);
    A::Connection(channel).ipcammodel = 0x000A; // no such model: the list stays
    channel.LoadPresetNames();
    EXPECT_EQ(channel.GetPresetNames(names, sizeof(names)), 8);
}

} // namespace

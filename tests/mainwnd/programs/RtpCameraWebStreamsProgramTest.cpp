// The built station's live web streams of two x264 cameras on loopback (the fake camera's RTP
// road), both announcing G.711 sound in their SDP: the first sends it, the second sends none, as a
// camera without a microphone does. ffprobe, over plain HTTP and mmsh, reads the first one's FLV
// and ASF with their sound and the second one's as the picture alone: a header declaring sound
// that never comes would hold it for its whole probe.
#include "StationProgramSupport.h"

#include "support/FakeCamera.h"
#include "support/X264CameraClip.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

class RtpCameraWebStreamsProgram : public StationProgramFixture<::testing::Test>
{
protected:
    RtpCameraWebStreamsProgram() : StationProgramFixture("hwrtpweb") {}
    void StopPeers() override { cameras.clear(); }

    std::vector<std::unique_ptr<FakeCamera>> cameras;
};

// The kinds of ffprobe's streams in the order found ("video", "audio"); a stream that stops
// sending for 10 s ends the probe.
std::vector<std::string> StreamKinds(const std::string& url)
{
    std::istringstream lines(Output("ffprobe -v error -rw_timeout 10000000 -show_entries stream=codec_type -of csv=p=0 " +
                                    Quoted(url) + " 2>/dev/null"));
    std::vector<std::string> kinds;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            kinds.push_back(line);
    return kinds;
}

} // namespace

TEST_F(RtpCameraWebStreamsProgram, SoundIsStreamedOnlyWhenTheCameraSendsIt)
{
    const TX264CameraClip clip = MakeX264CameraClip(scratch.folder.string(), 50, 25);
    ASSERT_FALSE(clip.file.empty()) << "ffmpeg made the camera's clip";
    const std::vector<std::string> common = {"--rtp", clip.file, "--width", "320", "--height", "240",
                                             "--sample-rate", "22050", "--fps", "10", "--stream-seconds", "600"};
    cameras.push_back(std::make_unique<FakeCamera>(common));
    std::vector<std::string> mute = common;
    mute.push_back("--no-sound");
    cameras.push_back(std::make_unique<FakeCamera>(mute));
    const int webPort = FreePort();
    std::ofstream ini(scratch.station / "Halcyonwatch.ini");
    ini << "[setting]\nnChConfigNum=2\nbOverlay=1\nbFccyuy2=1\nnWebServerPort=" << webPort
        << "\nnRtspServerPort=" << FreePort() << "\nnH264ServerPort=" << FreePort() << "\n";
    for (size_t i = 0; i < cameras.size(); ++i)
        ini << "[Channel0" << i + 1 << "]\nstatus=1\nmode=4\nipcamera=1\nipcammodel=0\nnetipaddr=127.0.0.1\nnetport="
            << cameras[i]->port << "\naccessname=livestream/11?action=play&media=video_audio_data\n"
            << "username=admin\npasswd=secret\n";
    ini.close();
    WriteStationSettings(scratch.station, false, -1);
    StartStation();

    const std::string http = "http://127.0.0.1:" + std::to_string(webPort);
    const std::string mmsh = "mmsh://127.0.0.1:" + std::to_string(webPort);
    for (const char* channel : {"1", "2"})
        ASSERT_TRUE(WaitUntil([&] { return !StreamKinds(http + "/video.asf?ch=" + channel).empty(); }, 90))
            << "channel " << channel << " streams";
    struct Case
    {
        const char* channel;
        std::vector<std::string> kinds;
    } cases[] = {{"1", {"video", "audio"}}, {"2", {"video"}}};
    for (const Case& c : cases)
        for (const std::string& url : {http + "/video.flv?ch=" + c.channel, http + "/video.asf?ch=" + c.channel,
                                       mmsh + "/video.asf?ch=" + c.channel}) {
            SCOPED_TRACE(url);
            EXPECT_EQ(StreamKinds(url), c.kinds);
        }
    EXPECT_EQ(run->Stop(SIGTERM), 0);
}

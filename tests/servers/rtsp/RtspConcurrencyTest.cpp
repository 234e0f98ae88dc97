// The main window's thread changes the user table while the loop authenticates, opens and closes
// slots and the sources read them.
#include "RtspTestSupport.h"
#include "channel/media/MuxerTestSupport.h"

TEST(RtspConcurrency, UsersComeAndGoWhilePlayersStream)
{
    MediaInit();
    g_ChannelCount = 2;
    std::memset(&g_SystemConfig, 0, sizeof g_SystemConfig);
    std::strcpy(g_SystemConfig.username[0], "alice");
    std::strcpy(g_SystemConfig.password[0], "wonder");
    g_SystemConfig.viewchannel[0][0] = 1;
    {
        CTestRtspServer server(1);
        ASSERT_EQ(AddRtspUser("alice", "wonder"), 1);
        CFedChannel channel(0, 1, 4);
        std::atomic<bool> run{true};
        std::thread churn([&] {
            int round = 0;
            while (run) {
                const std::string name = "user" + std::to_string(round++ % 8);
                AddRtspUser(name.c_str(), "pw");
                RemoveRtspUser(name.c_str());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        std::thread strangers([&] {
            while (run) {
                CRawRtsp c(server.Port(), "user3", "pw");
                c.Request("DESCRIBE", server.Url("live.sdp"));
            }
        });
        int code = -1;
        RunTool({"timeout", "60", "ffmpeg", "-v", "error", "-rtsp_transport", "tcp", "-i",
                 server.Url("live.sdp", "alice:wonder"), "-t", "3", "-f", "null", "-"},
                &code);
        EXPECT_EQ(code, 0);
        run = false;
        churn.join();
        strangers.join();
    }
    std::memset(&g_SystemConfig, 0, sizeof g_SystemConfig);
    g_ChannelCount = 0;
    MediaExit();
}

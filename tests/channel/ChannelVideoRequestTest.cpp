/*
 * Checks the HTTP request line a channel builds for a camera's video, and the text it logs when it
 * starts to connect. One channel object serves both parts. The second part installs a scratch
 * event log as the global one, logs two attempts, takes the log away again and then searches the
 * file's raw bytes.
 */
#include "channel/Channel.h"

#include "channel/ChannelCameraFixture.h"
#include "channel/ChannelTestAccess.h"
#include "core/EventLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using A = CChannelTestAccess;

namespace {

TEST(ChannelCamera, VideoRequestLineAndConnectLog)
{
    CChannel channel(7);
    // In these rows vidsize 0 gives resolution=8 and 1 gives 32. The last three leave the caller's
    // text alone yet still return 1; 0x0104 shows that the whole WORD counts, since its low byte
    // alone is 4.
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
        // The address of the attempt the receive thread makes.
        strcpy(A::SourceConnection(channel).netipaddr, "no-such-camera.invalid");
        channel.LogConnectTarget(0);
        // Read high byte first, C0.A8.01.64 is 192.168.1.100. Channel index 7 is logged as 8.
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

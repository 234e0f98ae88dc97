/*
 * Checks how a channel authorizes its camera requests with HTTP digest. One test runs real
 * commands against a fake camera that demands digest, and recomputes each response from the logged
 * fields. The other uses no camera: it feeds challenges to the channel from one thread while
 * another builds authorization lines, and looks for a realm and nonce that do not belong together.
 */
#include "channel/Channel.h"

#include "channel/ChannelCameraFixture.h"
#include "channel/ChannelTestAccess.h"
#include "core/Md5.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

using A = CChannelTestAccess;

namespace {

TEST(ChannelCamera, DigestChallengeThenDigestWithARisingNonceCount)
{
    FakeCamera camera({"--auth", "digest", "--password", "secret", "--realm", "ipcam"});
    CChannel channel(1);
    ConnectTo(channel, 0, camera.port); // hi3510: a path of several segments
    EXPECT_EQ(channel.SendCameraCommand(PTZ_HOME, 0), 1);
    // Presets count from one here but from zero in this family's request, so preset 1 goes out as
    // number=0.
    EXPECT_EQ(channel.SendCameraCommand(PTZ_SET_PRESET_NUMBER, 1), 1);
    const std::vector<std::string> requests = camera.Requests();
    // Two commands make three requests: Basic is tried first and refused, the retry uses digest,
    // and the second command reuses the stored challenge with the count raised to 2.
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
        // The hashed uri includes the query string, so the path alone would give a different
        // response.
        const std::string ha2 = Md5Hex(std::string("GET:") + d.uri);
        EXPECT_EQ(Field(d.line, "response"),
                  Md5Hex(ha1 + ":dcd98b7102dd2f0e8b11d0f600bfb0c093:" + d.nc + ":" + cnonce + ":auth:" + ha2));
    }
    // Wrong password: the retry is refused too, and the command fails without a third try.
    strcpy(A::Connection(channel).passwd, "wrong");
    EXPECT_EQ(channel.SendCameraCommand(PTZ_HOME, 0), 0);
    // Three earlier requests plus the refused try and its one retry make five.
    EXPECT_EQ(camera.Requests().size(), 5u);
}


// The receive thread may take a new challenge while a command builds its line: every line carries
// one challenge's realm with that challenge's own nonce.
TEST(ChannelCameraConcurrency, DigestLinesStayWholeWhileChallengesArrive)
{
    CChannel channel(8);
    strcpy(A::Connection(channel).username, "admin");
    // A challenge must be in place before the loop starts, because a line without a realm and
    // nonce would count as torn.
    ASSERT_EQ(channel.ParseDigestChallenge("WWW-Authenticate: Digest realm=\"r0\", nonce=\"n0\""), 1);
    std::atomic<bool> done{false};
    std::thread challenger([&] {
        for (int i = 0; !done; ++i)
        {
            // Realm and nonce share one suffix, so any mix of two challenges shows as a mismatch.
            // Its length varies too: i = 8 gives "1" and 120 x's.
            const std::string k = std::to_string(i % 7) + std::string(i % 5 * 40, 'x');
            channel.ParseDigestChallenge("WWW-Authenticate: Digest realm=\"r" + k + "\", nonce=\"n" + k + "\"");
        }
    });
    const std::regex pair("realm=\"r([0-9x]+)\",nonce=\"n([0-9x]+)\"");
    int torn = 0;
    for (int i = 0; i < 20000; ++i)
    {
        const std::string line = channel.BuildCameraAuthorization("GET /a.cgi HTTP/1.1");
        std::smatch m;
        if (!std::regex_search(line, m, pair) || m[1] != m[2])
            ++torn;
    }
    done = true;
    challenger.join();
    EXPECT_EQ(torn, 0);
}
} // namespace

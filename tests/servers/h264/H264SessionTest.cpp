#include "servers/h264/H264Session.h"

#include "platform/Sockets.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

Bytes Message(BYTE command, const Bytes& payload, int lengthField = -1)
{
    const int field = lengthField >= 0 ? lengthField : int(payload.size() + 1);
    Bytes m = {'V', 'S', 'M', 'X', 9, 9, 9, 9, BYTE(field), BYTE(field >> 8), command};
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

TEST(H264Session, MessagesSplitAnywhereAreHandledOnceWhole)
{
    const Bytes ok = Message(H264_CMD_LOGIN_OK, {4, 1, 2, 3, 4, 2, 7, 7});
    CH264Session session(0x7F000001, -1);
    for (size_t i = 0; i < ok.size(); ++i) {
        EXPECT_EQ(session.GetLoginState(), 0) << i;
        ASSERT_EQ(session.OnReceive(&ok[i], 1), 1);
    }
    EXPECT_EQ(session.GetLoginState(), 2);

    // A reply and the first stream bytes in one block: only the reply is taken.
    Bytes block = Message(H264_CMD_STREAM_STARTED, {3});
    const size_t replyBytes = block.size();
    block.insert(block.end(), {0xAA, 0xBB, 0xCC});
    CH264Session client(0x7F000001, -1);
    EXPECT_EQ(client.OnReceive(block.data(), 4), 4); // inside the header
    EXPECT_FALSE(client.IsStreaming());
    EXPECT_EQ(client.OnReceive(block.data() + 4, int32_t(block.size() - 4)), int(replyBytes - 4));
    EXPECT_TRUE(client.IsStreaming());

}

// A read may hold any number of whole messages and the head of one more: every whole one is
// handled and the cut one completes with the next read, in frame.
TEST(H264Session, ManyMessagesInOneReadAndACutOneAreAllTaken)
{
    const Bytes ptz = Message(H264_CMD_PTZ, {1, 5}); // ignored before a login
    const Bytes ok = Message(H264_CMD_LOGIN_OK, {4, 1, 2, 3, 4, 2});
    Bytes first;
    for (int i = 0; i < 60; ++i)
        first.insert(first.end(), ptz.begin(), ptz.end());
    first.insert(first.end(), ok.begin(), ok.begin() + long(ok.size() / 2));
    const Bytes second(ok.begin() + long(ok.size() / 2), ok.end());

    CH264Session session(0x7F000001, -1);
    EXPECT_EQ(session.OnReceive(first.data(), int32_t(first.size())), int(first.size()));
    EXPECT_EQ(session.GetLoginState(), 0);
    EXPECT_EQ(session.OnReceive(second.data(), int32_t(second.size())), int(second.size()));
    EXPECT_EQ(session.GetLoginState(), 2);
}

TEST(H264Session, RefusalsAndBrokenFramingClose)
{
    struct Case
    {
        const char* what;
        Bytes bytes;
        int result;
    } cases[] = {
        {"login refused", Message(H264_CMD_LOGIN_FAILED, {}), -1},
        {"busy", Message(H264_CMD_STREAM_BUSY, {1}), -1},
        {"no channel", Message(H264_CMD_NO_CHANNEL, {1}), -1},
        {"no right", Message(H264_CMD_NO_RIGHT, {1}), -1},
        {"below the table", Message(31, {}), -1},
        {"above the table", Message(65, {}), -1},
        {"no command byte", Message(0, {}, 0), -1},
        {"longer than the buffer", Message(34, {}, 1015), -1},
        {"PTZ without a stream of its own", Message(H264_CMD_PTZ, {1, 5}), 13},
        {"largest message", Message(34, Bytes(1013, 0)), 1024},
        {"another magic", [] {
             Bytes m = Message(H264_CMD_LOGIN_OK, {4, 1, 2, 3, 4, 2});
             m[0] = 'X';
             return m;
         }(),
         -1},
    };
    for (const Case& c : cases) {
        CH264Session session(0x0A000001, -1);
        EXPECT_EQ(session.OnReceive(c.bytes.data(), int32_t(c.bytes.size())), c.result) << c.what;
    }
}

TEST(H264Session, SendCommandWritesOneWholeMessage)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    CH264Session session(0x7F000001, pair[0]);
    const BYTE start[2] = {2, 0xB5};
    ASSERT_TRUE(session.SendCommand(H264_CMD_START_STREAM, start, 2));
    const BYTE ptz[2] = {1, 5};
    ASSERT_TRUE(session.SendCommand(H264_CMD_PTZ, ptz, 2));
    EXPECT_FALSE(session.SendCommand(H264_CMD_PTZ, Bytes(196, 0).data(), 196));
    BYTE got[64] = {};
    ASSERT_EQ(read(pair[1], got, sizeof got), 26);
    const Bytes expected = {0x56, 0x53, 0x4D, 0x58, 0, 0, 0, 0, 0x03, 0x00, 0x2C, 0x02, 0xB5,
                            0x56, 0x53, 0x4D, 0x58, 0, 0, 0, 0, 0x03, 0x00, 0x40, 0x01, 0x05};
    EXPECT_EQ(Bytes(got, got + 26), expected);
    close(pair[0]);
    close(pair[1]);
    CH264Session unconnected(0x7F000001, -1);
    EXPECT_FALSE(unconnected.SendCommand(H264_CMD_PTZ, ptz, 2));
}

} // namespace

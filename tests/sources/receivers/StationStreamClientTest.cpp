/*
 * Plays the remote station with a scripted TCP peer and checks what the channel's station client
 * sends, queues and reports. Message and Frame build the bytes, ScriptedStation sends them once
 * the client has spoken, and the results are read from the channel's queue and the statuses
 * recorded on the window. The peer must exist before ConnectStation, which needs its port. The
 * channel is stopped before the peer goes out of scope, since the peer's destructor waits for its
 * thread, which waits for the client to leave.
 */
#include "sources/receivers/ReceiverFixture.h"
#include "sources/receivers/StationStreamClient.h"

#include "core/FrameWord.h"
#include "platform/Sockets.h"

#include <atomic>
#include <thread>

namespace {

using Bytes = std::vector<BYTE>;

// The header is the four letters, four zero bytes and a 16-bit length, low byte first, that counts
// the command byte too: the 11-byte login payload below gives 0x0C 0x00 and a message of 22 bytes.
Bytes Message(BYTE command, const Bytes& payload)
{
    Bytes m = {'V', 'S', 'M', 'X', 0, 0, 0, 0, BYTE(payload.size() + 1), BYTE((payload.size() + 1) >> 8), command};
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

// The payload's length travels inside the four-byte word, so a 300-byte payload makes 304 bytes on
// the wire. The payload is mere filler, as nothing here decodes it.
Bytes Frame(const Bytes& payload)
{
    BYTE word[4];
    WriteFrameWord(MakeFrameWord(true, 1, DWORD(payload.size()), true, 1, 0), word);
    Bytes f(word, word + 4);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// One connection on 127.0.0.1: takes the client's first bytes, answers with a script, then
// sends more or stays silent until the client goes.
class ScriptedStation
{
public:
    ScriptedStation(Bytes reply, Bytes later, size_t expect)
    {
        // Port 0 lets the system choose a free one. The listener is bound before the thread
        // starts, so `port` is valid as soon as the constructor returns.
        m_listener = CreateListener(0x7F000001, 0, 1);
        port = GetBoundPort(m_listener);
        m_thread = std::thread([this, reply = std::move(reply), later = std::move(later), expect] {
            if (WaitReadable(m_listener, 20000) != 1)
                return;
            const int fd = accept(m_listener, nullptr, nullptr);
            BYTE buffer[4096];
            // Ends at `expect` bytes, at a closed connection or after 20 s of silence, and the
            // script is sent in each case. The size is read without the lock because only this
            // thread changes it.
            while (received.size() < expect && WaitReadable(fd, 20000) == 1) {
                const ssize_t n = RecvSocket(fd, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                std::lock_guard<std::mutex> lock(m_lock);
                received.insert(received.end(), buffer, buffer + n);
            }
            if (!reply.empty())
                SendAll(fd, reply.data(), reply.size());
            if (!later.empty()) {
                // The pause makes it likely that the client reads these bytes apart from the
                // reply.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                SendAll(fd, later.data(), later.size());
            }
            if (closeAfterReply)
                ShutdownSocket(fd);
            // Holds the connection open so that a client facing silence ends by its own timing.
            // What arrives here is dropped and does not show in Received.
            while (WaitReadable(fd, 20000) == 1 && RecvSocket(fd, buffer, sizeof buffer) > 0) {
            }
            CloseSocket(fd);
        });
    }
    ~ScriptedStation()
    {
        // Can take up to 20 s if the client keeps its connection open.
        m_thread.join();
        CloseSocket(m_listener);
    }
    Bytes Received()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return received;
    }

    uint16_t port = 0;
    std::atomic<bool> closeAfterReply{false};

private:
    int m_listener = -1;
    std::mutex m_lock;
    Bytes received;
    std::thread m_thread;
};

class StationStreamClient : public ReceiverTest
{
};

TEST_F(StationStreamClient, LoginStartAndTheStreamInOneRead)
{
    SetStationLoginNumber(0x11223344);
    const Bytes first(300, 0x5A), second(40, 0x6B), third(7000, 0x7C);
    // The reply is 17 + 12 + 304 + 44 = 377 bytes in one send, so the client can meet the change
    // from messages to frames in the middle of a read.
    Bytes reply = Message(34, {4, 1, 2, 3, 4, 0});
    const Bytes started = Message(46, {2});
    reply.insert(reply.end(), started.begin(), started.end());
    for (const Bytes& f : {Frame(first), Frame(second)})
        reply.insert(reply.end(), f.begin(), f.end());
    const Bytes login = Message(32, {2, 'o', 'p', 2, 'p', 'w', 0, 0x44, 0x33, 0x22, 0x11});
    const Bytes start = {0x56, 0x53, 0x4D, 0x58, 0, 0, 0, 0, 0x03, 0x00, 0x2C, 0x02, 0xB5};
    // The peer holds its answer until 22 + 13 = 35 bytes have come, so the client is expected to
    // send the start without awaiting the login's answer.
    ScriptedStation peer(reply, Frame(third), login.size() + start.size());

    CChannelTestAccess::HoldProcessing(*channel); // the test reads the queue itself
    ConnectStation(peer.port, "op", "pw", 2);
    CFrameQueue& queue = CChannelTestAccess::Queue(*channel);
    std::vector<Bytes> frames;
    Bytes buffer(256000);
    ASSERT_TRUE(SpinUntil([&] {
        DWORD word = 0;
        int32_t n = 0;
        while ((n = queue.GetFrame(buffer.data(), &word, int32_t(buffer.size()))) > 0)
            frames.emplace_back(buffer.begin(), buffer.begin() + n);
        return frames.size() >= 3;
    }));
    EXPECT_EQ(frames, (std::vector<Bytes>{first, second, third}));
    Bytes expected = login;
    expected.insert(expected.end(), start.begin(), start.end());
    EXPECT_EQ(peer.Received(), expected);
    const std::vector<WPARAM> codes = wnd.Codes();
    ASSERT_GE(codes.size(), 3u);
    // Only the first three codes are fixed; others may follow.
    EXPECT_EQ((std::vector<WPARAM>{codes[0], codes[1], codes[2]}), (std::vector<WPARAM>{1, 6, 10}));

    // The stop ends the thread without a notice of its own.
    StopAndWait();
    // Index 5 alone gives 0x05000000: the bytes for who asked and why stay zero.
    EXPECT_EQ(wnd.Stops(), std::vector<LPARAM>{LPARAM(DWORD(kIndex) << 24)});
    SetStationLoginNumber(0);
}

TEST_F(StationStreamClient, RefusalsAndSilenceEndWithTheirReasons)
{
    TReceiveTimings fast;
    // Short rounds bring the silent cases to their end quickly; TearDown puts the default timings
    // back.
    fast.roundMs = 100;
    fast.idleRounds = 5;
    SetReceiveTimings(fast);
    Bytes manyOks;
    for (int i = 0; i < 51; ++i) {
        const Bytes ok = Message(34, {1, 0, 0, 0, 0, 0});
        manyOks.insert(manyOks.end(), ok.begin(), ok.end());
    }
    struct Case
    {
        const char* what;
        Bytes reply;
        bool close;
        // Expected in the low byte of the stop's lParam.
        LPARAM reason;
    } cases[] = {
        {"login refused", Message(36, {}), false, 6},
        {"busy", Message(48, {0}), false, 6},
        {"no such channel", Message(50, {0}), false, 6},
        {"no right", Message(51, {0}), false, 6},
        {"command outside the protocol", Message(99, {}), false, 6},
        // Every whole message of a read is taken, however many: the client then waits for the stream.
        {"fifty-one messages in one read", manyOks, false, 11},
        {"closed", {}, true, 9},
        {"silent", {}, false, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedStation peer(c.reply, {}, 24);
        // Can be set after the peer's thread has started, because it is read only after a client
        // has connected, which happens below.
        peer.closeAfterReply = c.close;
        ConnectStation(peer.port, "", "", 0);
        ASSERT_TRUE(SpinUntil([&] { return !wnd.Stops().empty(); }));
        // EndOf puts index 5 in the top byte, the asker from bit 8 up and the reason lowest, so a
        // refusal ends in 06.
        EXPECT_EQ(wnd.Stops(), std::vector<LPARAM>{EndOf(kDisconnectStationClient, c.reason)});
        EXPECT_EQ(wnd.Count(7), c.reason == 11 ? 1u : 0u);
        // Empty user name and password keep their length bytes.
        const Bytes got = peer.Received();
        // The 11-byte header comes first, so the two length bytes are at 11 and 12.
        ASSERT_GE(got.size(), 13u);
        EXPECT_EQ(got[11], 0);
        EXPECT_EQ(got[12], 0);
        StopAndWait();
        // The cases share one window, and each expects exactly one stop in the list.
        wnd.seen.clear();
    }
}

} // namespace

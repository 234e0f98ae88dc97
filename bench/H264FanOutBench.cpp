// The station-protocol server's fan-out of 1080p H.264 frames to many loopback readers, beside
// memcpy of the same bytes to the same number of places: MB/s of each and their ratio. A channel
// lists 50 viewers, so the readers watch as many channels (48 each) carrying the same frames.
//   H264FanOutBench [laps of the 50 frames, default 2]
// Frames go out in batches that fit every reader's queue; the next batch waits until every reader
// has had the last one, so nothing is dropped and the time is that of the whole delivery (server
// threads, the kernel's loopback copy and the readers).
#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "channel/media/Media.h"
#include "core/AppState.h"
#include "core/FrameWord.h"
#include "core/SettingsRecords.h"
#include "core/StationGlobals.h"
#include "core/StreamQueue.h"
#include "platform/Sockets.h"
#include "servers/h264/H264Server.h"
#include "servers/h264/H264Session.h"
#include "servers/h264/H264StreamSender.h"
#include "bench/EncodedPatternFrames.h"
#include "tests/channel/ChannelTestAccess.h"

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 50;
constexpr int kReaderThreads = 4;
constexpr int kChannels = 20;
constexpr int kReadersPerChannel = 48;
// Below a stream queue's 768,000 bytes and 120 frames.
constexpr size_t kBatchBytes = 600000;
constexpr size_t kBatchFrames = 100;

std::vector<BYTE> Message(BYTE command, const std::vector<BYTE>& payload)
{
    const size_t field = payload.size() + 1;
    std::vector<BYTE> m = {'V', 'S', 'M', 'X', 0, 0, 0, 0, BYTE(field), BYTE(field >> 8), command};
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

// Readers sharing the connections: each thread waits on its part with epoll and counts bytes.
class CReaders
{
public:
    explicit CReaders(const std::vector<int>& sockets) : m_sockets(sockets), m_bytes(sockets.size())
    {
        for (int t = 0; t < kReaderThreads; ++t)
            m_threads.emplace_back([this, t] { Run(t); });
    }
    ~CReaders()
    {
        m_run = false;
        for (std::thread& thread : m_threads)
            thread.join();
    }
    // True once every reader has at least `bytes`.
    bool WaitAll(uint64_t bytes, int timeoutMs)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < until) {
            if (Least() >= bytes)
                return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }
    uint64_t Least() const
    {
        uint64_t least = UINT64_MAX;
        for (const auto& count : m_bytes)
            least = std::min<uint64_t>(least, count.load());
        return least;
    }

private:
    void Run(int part)
    {
        const int poller = epoll_create1(EPOLL_CLOEXEC);
        for (size_t i = size_t(part); i < m_sockets.size(); i += kReaderThreads) {
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.u64 = i;
            epoll_ctl(poller, EPOLL_CTL_ADD, m_sockets[i], &e);
        }
        std::vector<BYTE> buffer(262144);
        epoll_event events[64];
        while (m_run) {
            const int n = epoll_wait(poller, events, 64, 100);
            for (int k = 0; k < n; ++k) {
                const size_t i = events[k].data.u64;
                const ssize_t got = recv(m_sockets[i], buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (got > 0)
                    m_bytes[i].fetch_add(uint64_t(got));
                else if (got == 0) // closed by the server: nothing more to wait for
                    epoll_ctl(poller, EPOLL_CTL_DEL, m_sockets[i], nullptr);
            }
        }
        close(poller);
    }

    std::vector<int> m_sockets;
    std::vector<std::atomic<uint64_t>> m_bytes;
    std::vector<std::thread> m_threads;
    std::atomic<bool> m_run{true};
};

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char** argv)
{
    const int laps = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 2;
    MediaInit();
    TENCODER_SETTINGS s{};
    s.videoCodec = 1;
    s.videoKbps = 4000;
    s.width = kWidth;
    s.height = kHeight;
    s.sampleRate = 22050;
    s.channels = 1;
    TMEDIA_SESSION* session = MediaOpenEncoder(&s);
    if (session == nullptr) {
        std::fprintf(stderr, "no H.264 encoder\n");
        return 1;
    }
    std::printf("encoding %d frames of %dx%d ...\n", kFrames, kWidth, kHeight);
    // The sender refuses frames longer than the station stream's frame word holds; none should be there.
    const std::vector<TEncodedFrame> frames =
        EncodePatternFrames(session, kWidth, kHeight, kFrames, 25, FRAME_WORD_MAX_LENGTH);
    size_t lapBytes = 0;
    size_t largest = 0;
    for (const TEncodedFrame& f : frames) {
        lapBytes += f.bytes.size() + 4;
        largest = std::max(largest, f.bytes.size());
    }
    std::printf("%zu frames, %.2f MB a lap, largest %zu bytes, %d laps\n", frames.size(), double(lapBytes) / 1e6,
                largest, laps);

    // Batches in order, each starting where the last ended: the first starts with a key frame.
    std::vector<std::pair<size_t, size_t>> batches; // first frame, count (over all laps)
    const size_t total = frames.size() * size_t(laps);
    for (size_t at = 0; at < total;) {
        size_t bytes = 0, count = 0;
        while (at + count < total && count < kBatchFrames
               && bytes + frames[(at + count) % frames.size()].bytes.size() <= kBatchBytes)
            bytes += frames[(at + count++) % frames.size()].bytes.size();
        batches.emplace_back(at, count);
        at += count;
    }

    // A channel lists 50 viewers: 960 readers watch 20 channels carrying the same frames.
    std::vector<std::unique_ptr<CChannel>> channels;
    for (int c = 0; c < kChannels; ++c) {
        channels.push_back(std::make_unique<CChannel>(c));
        CChannel& channel = *channels.back();
        CChannelTestAccess::SetSourceType(channel, SOURCE_LOCAL_DEVICE);
        CChannelTestAccess::EncoderSettings(channel) = s;
        CChannelTestAccess::SetEncoderSession(channel, session);
        CChannelTestAccess::SetMediaPresent(channel, 1, 0);
        g_Channels[c] = &channel;
    }
    g_ChannelCount = kChannels;
    g_SystemConfig.bH264ServerLogin = 0;
    g_Running = 1;
    StartH264Server(0);
    for (int i = 0; i < 500 && GetH264ServerPort() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const WORD port = GetH264ServerPort();
    std::vector<BYTE> header(8192);
    const int headerLength = channels[0]->BuildStreamHeader(header.data(), int32_t(header.size()));
    const std::vector<BYTE> login = Message(H264_CMD_LOGIN, {5, 'b', 'e', 'n', 'c', 'h', 1, 'x', 0});

    std::printf("%8s %12s %12s %12s %10s\n", "readers", "fan-out MB/s", "memcpy MB/s", "fan-out s", "ratio");
    for (int readers : {200, 960}) {
        std::vector<int> sockets;
        const int watched = (readers + kReadersPerChannel - 1) / kReadersPerChannel;
        for (int i = 0; i < readers; ++i) {
            std::vector<BYTE> hello = login;
            const std::vector<BYTE> start = Message(H264_CMD_START_STREAM, {BYTE(i % watched), 0xB5});
            hello.insert(hello.end(), start.begin(), start.end());
            // 60 readers from each loopback address, within the server's bound for one address.
            const int fd = CreateTcpSocket();
            sockaddr_in from = MakeAddress(0x7F040001u + uint32_t(i / 60), 0);
            if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0
                || !ConnectWithTimeout(fd, MakeAddress(INADDR_LOOPBACK, port), 5000)) {
                std::fprintf(stderr, "connection %d failed\n", i);
                return 1;
            }
            SendAll(fd, hello.data(), hello.size());
            sockets.push_back(fd);
        }
        uint64_t expected = 29; // 34 and 46
        {
            CReaders reading(sockets);
            if (!reading.WaitAll(expected, 60000)) {
                std::fprintf(stderr, "not every reader was started (least %llu bytes)\n",
                             (unsigned long long)reading.Least());
                return 1;
            }
            expected += 4 + uint64_t(headerLength);
            const auto began = std::chrono::steady_clock::now();
            bool complete = true;
            for (const auto& [first, count] : batches) {
                for (size_t k = first; k < first + count; ++k) {
                    const TEncodedFrame& f = frames[k % frames.size()];
                    for (int c = 0; c < watched; ++c)
                        channels[size_t(c)]->DistributeFrame(f.bytes.data(), int32_t(f.bytes.size()),
                                                             MakeFrameWord(true, 1, DWORD(f.bytes.size()), f.key, 0, 0));
                    expected += 4 + f.bytes.size();
                }
                if (!reading.WaitAll(expected, 120000)) {
                    complete = false;
                    break;
                }
            }
            const double fanOut = Seconds(began);
            const double delivered = double(expected - 29 - 4 - uint64_t(headerLength)) * readers;

            // The same bytes copied to as many places, one buffer per reader; the best of three.
            std::vector<std::vector<BYTE>> targets(static_cast<size_t>(readers), std::vector<BYTE>(largest));
            double copy = 1e9;
            for (int round = 0; round < 3; ++round) {
                const auto copyBegan = std::chrono::steady_clock::now();
                for (size_t k = 0; k < total; ++k) {
                    const TEncodedFrame& f = frames[k % frames.size()];
                    for (auto& target : targets) {
                        std::memcpy(target.data(), f.bytes.data(), f.bytes.size());
                        asm volatile("" : : "r"(target.data()) : "memory");
                    }
                }
                copy = std::min(copy, Seconds(copyBegan));
            }
            std::printf("%8d %12.1f %12.1f %12.3f %10.1f%s\n", readers, delivered / fanOut / 1e6,
                        delivered / copy / 1e6, fanOut, fanOut / copy, complete ? "" : "  (incomplete)");
        }
        for (int fd : sockets)
            CloseSocket(fd);
        for (const auto& channel : channels)
            for (int i = 0; i < 1000 && CChannelTestAccess::StreamClientCount(*channel) != 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    g_Running = 0;
    StopH264Server();
    for (int c = 0; c < kChannels; ++c) {
        g_Channels[c] = nullptr;
        CChannelTestAccess::SetEncoderSession(*channels[size_t(c)], nullptr);
        channels[size_t(c)]->PostQuit();
    }
    channels.clear();
    MediaCloseSession(session);
    MediaExit();
    return 0;
}

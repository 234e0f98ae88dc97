// How soon the RTSP server answers a DESCRIBE of an ordinary channel: alone, and while ten
// players of a camera that announces sound and never sends it wait for that sound; and how soon it
// answers requests whose lines end in CR alone or LF alone, against CR LF. Milliseconds, one run.
//   RtspAvailabilityBench [rounds, default 10]
#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "channel/media/Media.h"
#include "core/FrameWord.h"
#include "core/StationGlobals.h"
#include "servers/rtsp/RtspServer.h"
#include "bench/EncodedPatternFrames.h"
#include "tests/channel/ChannelTestAccess.h"
#include "tests/support/LoopbackPorts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Milliseconds from sending `request` on a fresh connection (after `before`, answered first) to its
// whole reply; -1 when no reply came. Each connection comes from a loopback address of its own, so
// the server's pace for strangers of one address is not what this measures.
double Answer(WORD port, const std::string& request, const std::string& before = "")
{
    static std::atomic<int> connections{0};
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    BindLoopbackSource(fd, LoopbackClientAddress(connections++));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    timeval t{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    auto exchange = [fd](const std::string& bytes) {
        send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        std::string in;
        char buffer[4096];
        for (;;) {
            const size_t end = in.find("\r\n\r\n");
            if (end != std::string::npos) {
                const size_t length = in.find("Content-Length: ");
                const size_t body = length < end ? size_t(std::atol(in.c_str() + length + 16)) : 0;
                if (in.size() >= end + 4 + body)
                    return true;
            }
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            in.append(buffer, size_t(n));
        }
    };
    if (!before.empty() && !exchange(before)) {
        close(fd);
        return -1;
    }
    const auto start = std::chrono::steady_clock::now();
    const bool answered = exchange(request);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    close(fd);
    return answered ? ms : -1;
}

std::string Describe(WORD port, int channel, const char* end)
{
    return "DESCRIBE rtsp://127.0.0.1:" + std::to_string(port) + "/live.sdp?ch=" + std::to_string(channel) +
           " RTSP/1.0" + end + "CSeq: 2" + end + "Accept: application/sdp" + end + end;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double Max(const std::vector<double>& v)
{
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// A channel fed as a capture device's would be: these frames in a loop, 25 a second; its sound,
// when announced, never comes.
struct TFedChannel
{
    TFedChannel(int index, TMEDIA_SESSION* session, const std::vector<TEncodedFrame>& frames, bool announcesSound)
        : channel(index), frames(frames)
    {
        CChannelTestAccess::SetSourceType(channel, SOURCE_LOCAL_DEVICE);
        CChannelTestAccess::SetEncoderSession(channel, session);
        CChannelTestAccess::SetMediaPresent(channel, 1, announcesSound ? 1 : 0);
        g_Channels[index] = &channel;
        feeder = std::thread([this] {
            auto next = std::chrono::steady_clock::now();
            for (size_t i = 0; feed; i = (i + 1) % this->frames.size()) {
                const TEncodedFrame& f = this->frames[i];
                channel.DistributeFrame(f.bytes.data(), int32_t(f.bytes.size()),
                                        MakeFrameWord(true, 1, DWORD(f.bytes.size()), f.key, 0, 0));
                next += std::chrono::milliseconds(40);
                std::this_thread::sleep_until(next);
            }
        });
    }
    ~TFedChannel()
    {
        feed = false;
        feeder.join();
        g_Channels[channel.GetChannelIndex()] = nullptr;
        CChannelTestAccess::SetEncoderSession(channel, nullptr);
        channel.PostQuit();
    }
    CChannel channel;
    const std::vector<TEncodedFrame>& frames;
    std::atomic<bool> feed{true};
    std::thread feeder;
};

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 10;
    MediaInit();
    g_ChannelCount = 2;
    TMEDIA_SESSION* withSound = OpenPatternEncoder(352, 288, 800, 4);
    TMEDIA_SESSION* pictureOnly = OpenPatternEncoder(352, 288, 800);
    if (withSound == nullptr || pictureOnly == nullptr) {
        std::fprintf(stderr, "no encoder\n");
        return 1;
    }
    const std::vector<TEncodedFrame> silentFrames = EncodePatternFrames(withSound, 352, 288, 50, 1);
    // Every picture a key frame, as a capture channel makes one when a player joins: a DESCRIBE
    // waits for a key frame, and a camera's group of pictures would be all this measures.
    const std::vector<TEncodedFrame> frames = EncodePatternFrames(pictureOnly, 352, 288, 50, 1);
    {
        TFedChannel silent(0, withSound, silentFrames, true);
        TFedChannel ordinary(1, pictureOnly, frames, false);
        const WORD port = FreeLoopbackPort();
        SetRtspServerAddress("127.0.0.1");
        std::atomic<BYTE> stop{0};
        std::thread server([&] { RunRtspServer(&stop, port, 0); });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));

        std::vector<double> alone;
        for (int i = 0; i < rounds; ++i)
            alone.push_back(Answer(port, Describe(port, 2, "\r\n")));
        std::vector<double> beside;
        std::vector<double> silentAnswers;
        for (int round = 0; round < 3; ++round) {
            std::vector<double> waited(10);
            std::vector<double> others(5);
            std::vector<std::thread> players;
            for (int i = 0; i < 10; ++i)
                players.emplace_back([&, i] { waited[i] = Answer(port, Describe(port, 1, "\r\n")); });
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            for (int i = 0; i < 5; ++i)
                players.emplace_back([&, i] { others[i] = Answer(port, Describe(port, 2, "\r\n")); });
            for (std::thread& t : players)
                t.join();
            beside.insert(beside.end(), others.begin(), others.end());
            silentAnswers.insert(silentAnswers.end(), waited.begin(), waited.end());
        }
        std::printf("DESCRIBE of an ordinary channel, ms: alone median %.1f max %.1f; beside 10 players of a silent "
                    "camera median %.1f max %.1f (%zu)\n",
                    Median(alone), Max(alone), Median(beside), Max(beside), beside.size());
        std::printf("the silent camera's 10 players each, ms: median %.1f max %.1f\n", Median(silentAnswers),
                    Max(silentAnswers));

        const std::string options = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
        for (const bool later : {false, true}) {
            for (const char* end : {"\r\n", "\r", "\n"}) {
                std::vector<double> ms;
                for (int i = 0; i < rounds; ++i)
                    ms.push_back(Answer(port, Describe(port, 2, end), later ? options : ""));
                std::printf("DESCRIBE with lines ending in %-5s as the %s request, ms: median %.1f max %.1f\n",
                            end[0] == '\n' ? "LF" : end[1] ? "CR LF" : "CR", later ? "second" : "first", Median(ms),
                            Max(ms));
            }
        }
        stop = 1;
        server.join();
    }
    MediaCloseSession(withSound);
    MediaCloseSession(pictureOnly);
    MediaExit();
    return 0;
}

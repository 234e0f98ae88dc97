// Live ASF and FLV streams of fed channels, read by ffmpeg, ffprobe, curl and raw loopback viewers.
#include "WebServerTestSupport.h"
#include "channel/media/Media.h"
#include "core/StreamQueue.h"
#include "servers/http/WebStreamClients.h"
#include "support/FedChannel.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

using namespace webtest;

namespace {

constexpr const char* kFlvHead = "HTTP/1.1 200 OK\r\nDate: Thu, 5 Mar 2026 09:04:03 GMT\r\nServer: Halcyonwatch\r\n"
                                 "Last-Modified: Thu, 5 Mar 2026 09:04:03 GMT\r\nETag: \"ab483b-5199ef-4b343d31\"\r\n"
                                 "Accept-Ranges: bytes\r\nKeep-Alive: timeout=15, max=99\r\nConnection: Keep-Alive\r\n"
                                 "Content-Type: text/plain\r\n\r\n";

std::string AsfHead(const std::string& id, const std::string& type)
{
    return "HTTP/1.0 200 OK\r\nServer: Rex/10.0.0.4072\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n"
           "Pragma: client-id=" + id + "\r\nPragma: features=\"broadcast,playlist\"\r\nContent-Type: " + type + "\r\n";
}

// A viewer on a raw loopback connection that reads as fast, as slowly, or as little as it is told.
class CViewer
{
public:
    CViewer(WORD port, const std::string& request, int receiveBuffer = 0)
    {
        m_fd = CreateTcpSocket();
        if (receiveBuffer > 0)
            setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        if (!ConnectWithTimeout(m_fd, MakeAddress(INADDR_LOOPBACK, port), 5000))
            return;
        SendAll(m_fd, request.data(), request.size());
    }
    ~CViewer() { CloseSocket(m_fd); }

    // The reply head with its blank line; what came after it stays in Data().
    std::string Head(int timeoutMs = 15000)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        size_t end;
        while ((end = m_data.find("\r\n\r\n")) == std::string::npos && Clock::now() < until)
            if (!ReadSome(1000))
                break;
        if (end == std::string::npos)
            return m_data;
        std::string head = m_data.substr(0, end + 4);
        m_data.erase(0, end + 4);
        return head;
    }
    // Reads for `ms` at up to `bytesPerSecond` (0: as fast as it comes); false once the server closed.
    bool Read(int ms, int bytesPerSecond = 0)
    {
        const auto start = Clock::now();
        const auto until = start + std::chrono::milliseconds(ms);
        size_t taken = 0;
        while (Clock::now() < until) {
            if (bytesPerSecond > 0) {
                const double allowed = std::chrono::duration<double>(Clock::now() - start).count() * bytesPerSecond;
                if (double(taken) >= allowed) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    continue;
                }
            }
            const size_t before = m_data.size();
            if (!ReadSome(200, bytesPerSecond > 0 ? 1024 : 65536))
                return false;
            taken += m_data.size() - before;
        }
        return true;
    }
    // Waits for the server to close the connection, reading and dropping what comes.
    bool WaitClosed(int timeoutMs)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < until)
            if (!ReadSome(200))
                return true;
        return false;
    }
    std::string& Data() { return m_data; }

private:
    using Clock = std::chrono::steady_clock;
    bool ReadSome(int waitMs, size_t most = 65536)
    {
        const int ready = WaitReadable(m_fd, DWORD(waitMs));
        if (ready < 0)
            return false;
        if (ready == 0)
            return true;
        char buffer[65536];
        const ssize_t n = recv(m_fd, buffer, std::min(most, sizeof buffer), MSG_DONTWAIT);
        if (n > 0)
            m_data.append(buffer, size_t(n));
        return n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
    }

    int m_fd = -1;
    std::string m_data;
};

// ffmpeg's frame list of a stream: per stream the count of frames and whether times only grew.
struct TFrames
{
    int exitCode = -1;
    std::string err; // ffmpeg's own account of a failure
    std::map<int, int> count;
    int Count(int stream) const { auto f = count.find(stream); return f == count.end() ? 0 : f->second; }
    bool increasing = true;
};

TFrames DecodeFrames(const std::vector<std::string>& input)
{
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-xerror"};
    args.insert(args.end(), input.begin(), input.end());
    args.insert(args.end(), {"-f", "framecrc", "-"});
    const ToolResult result = RunTool(args);
    TFrames frames;
    frames.exitCode = result.exitCode;
    frames.err = result.err;
    std::map<int, long long> last;
    std::istringstream lines(result.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        int stream = 0;
        long long dts = 0;
        if (std::sscanf(line.c_str(), "%d, %lld", &stream, &dts) != 2)
            continue;
        // Audio frames written within one millisecond share a time stamp.
        if (last.count(stream) != 0 && (dts < last[stream] || (stream == 0 && dts == last[stream])))
            frames.increasing = false;
        last[stream] = dts;
        ++frames.count[stream];
    }
    return frames;
}

std::map<std::string, std::string> Probe(const std::vector<std::string>& input)
{
    std::vector<std::string> args = {"ffprobe", "-v", "error", "-show_entries",
                                     "stream=codec_name,width,height,sample_rate", "-of", "flat"};
    args.insert(args.end(), input.begin(), input.end());
    std::map<std::string, std::string> values;
    std::istringstream lines(RunTool(args).out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"')
            value = value.substr(1, value.size() - 2);
        values[line.substr(0, eq)] = value;
    }
    return values;
}

uint16_t Le16(const std::string& s, size_t at)
{
    return uint16_t(BYTE(s[at]) | BYTE(s[at + 1]) << 8);
}

// An ASF file from a framed stream: chunk heads off, data packets padded to the header's packet size
// as a Windows Media client pads them. Empty when a chunk head is malformed.
std::string UnframeAsf(const std::string& stream)
{
    std::string file;
    size_t packetSize = 0;
    size_t at = 0;
    while (at + 12 <= stream.size()) {
        const uint16_t type = Le16(stream, at);
        const size_t length = Le16(stream, at + 2);
        if (Le16(stream, at + 10) != length || length < 8)
            return "";
        if (at + 4 + length > stream.size())
            break;
        std::string payload = stream.substr(at + 12, length - 8);
        if (type == 0x4824) {
            // The file properties object carries the packet size (min = max).
            const std::string fileProps("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", 16);
            const size_t props = payload.find(fileProps);
            if (props != std::string::npos)
                packetSize = BYTE(payload[props + 92]) | BYTE(payload[props + 93]) << 8
                             | BYTE(payload[props + 94]) << 16;
        } else if (packetSize > payload.size()) {
            payload.resize(packetSize, '\0');
        }
        file += payload;
        at += 4 + length;
    }
    return file;
}

// The FLV bytes up to the last whole tag: a viewer that stops reading cuts one in two.
std::string WholeFlvTags(const std::string& flv)
{
    size_t at = 13;
    while (at + 11 <= flv.size()) {
        const size_t size = size_t(BYTE(flv[at + 1])) << 16 | size_t(BYTE(flv[at + 2])) << 8 | BYTE(flv[at + 3]);
        if (at + 11 + size + 4 > flv.size())
            break;
        at += 11 + size + 4;
    }
    return flv.substr(0, std::min(at, flv.size()));
}

class WebStream : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MediaInit();
        SetClock(&m_clock);
        g_Running.store(1);
        g_ChannelCount = 4;
        g_LanguageIndex = 1;
        SetUpAccounts();
        ASSERT_EQ(StartWebServer(0), 1);
        for (int i = 0; i < 500 && GetWebServerPort() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_NE(GetWebServerPort(), 0);
        m_dir = std::filesystem::temp_directory_path() / ("webstream-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override
    {
        StopServer();
        g_ChannelCount = 0;
        MediaExit();
        SetClock(nullptr);
        std::filesystem::remove_all(m_dir);
    }
    void StopServer()
    {
        g_Running.store(0);
        StopWebServer();
        g_Running.store(1);
    }
    static WORD Port() { return GetWebServerPort(); }
    static std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(Port()) + path; }
    static std::string Get(const std::string& path, const std::string& extra = "")
    {
        return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
    }
    static bool WaitForClients(int count, int timeoutMs)
    {
        for (int waited = 0; waited < timeoutMs; waited += 50) {
            if (CountWebStreamClients() == count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return CountWebStreamClients() == count;
    }
    std::string WriteFile(const std::string& name, const std::string& bytes)
    {
        const std::string path = (m_dir / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    FixedClock m_clock;
    std::filesystem::path m_dir;
};

} // namespace

TEST_F(WebStream, FlvHeadIsExactAndFfmpegDecodesFiveSecondsOfBothCodecPairs)
{
    struct Case
    {
        BYTE video;
        BYTE audio;
        const char* videoName;
        const char* audioName;
    } cases[] = {{1, 4, "h264", "aac"}, {1, 1, "h264", "mp3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.videoName);
        CFedChannel channel(0, c.video, c.audio);
        {
            CViewer viewer(Port(), Get("/video.flv?ch=1"));
            EXPECT_EQ(viewer.Head(), kFlvHead);
            ASSERT_TRUE(viewer.Read(500));
            EXPECT_EQ(viewer.Data().substr(0, 4), std::string("FLV\x01", 4));
        }
        auto streams = Probe({Url("/video.flv?ch=1")});
        EXPECT_EQ(streams["streams.stream.0.codec_name"], c.videoName);
        EXPECT_EQ(streams["streams.stream.0.width"], "352");
        EXPECT_EQ(streams["streams.stream.0.height"], "288");
        EXPECT_EQ(streams["streams.stream.1.codec_name"], c.audioName);
        EXPECT_EQ(streams["streams.stream.1.sample_rate"], "22050");
        const TFrames frames = DecodeFrames({"-t", "5", "-i", Url("/video.flv?ch=1")});
        EXPECT_EQ(frames.exitCode, 0) << frames.err;
        EXPECT_GE(frames.Count(0), 100); // 25 frames a second
        EXPECT_LE(frames.Count(0), 130);
        EXPECT_GT(frames.Count(1), 0);
        EXPECT_TRUE(frames.increasing);
        EXPECT_TRUE(WaitForClients(0, 10000));
    }
}

TEST_F(WebStream, AsfHandshakeGivesHeaderAndIdThenTheFramedStream)
{
    CFedChannel channel(1, 4, 1);
    const ToolResult header = RunTool({"curl", "-s", "-i", "--max-time", "20", Url("/video.asf?ch=2")});
    const size_t end = header.out.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    const std::string head = header.out.substr(0, end + 4);
    const std::string body = header.out.substr(end + 4);
    std::smatch id;
    ASSERT_TRUE(std::regex_search(head, id, std::regex("client-id=([1-9]{10})\r\n")));
    EXPECT_EQ(head, AsfHead(id[1], "application/vnd.ms.wms-hdr.asfv1") + "Content-Length: "
                        + std::to_string(body.size()) + "\r\nConnection: Keep-Alive\r\n\r\n");
    ASSERT_GE(body.size(), 12u);
    EXPECT_EQ(Le16(body, 0), 0x4824);
    EXPECT_EQ(size_t(Le16(body, 2)) + 4, body.size());
    EXPECT_EQ(Le16(body, 10), Le16(body, 2));
    EXPECT_EQ(CountWebStreamClients(), 0);

    CViewer viewer(Port(), Get("/video.asf?ch=2", "Pragma: client-id=" + std::string(id[1]) + "\r\n"));
    EXPECT_EQ(viewer.Head(), AsfHead(id[1], "application/x-mms-framed") + "\r\n");
    ASSERT_TRUE(viewer.Read(6000));
    const std::string file = UnframeAsf(viewer.Data());
    ASSERT_FALSE(file.empty());
    const TFrames frames = DecodeFrames({"-f", "asf", "-i", WriteFile("live.asf", file)});
    EXPECT_EQ(frames.exitCode, 0) << frames.err;
    EXPECT_GE(frames.Count(0), 100);
    EXPECT_GT(frames.Count(1), 0);
    EXPECT_TRUE(frames.increasing);
}

TEST_F(WebStream, EchoedClientIdStopsAtAControlCharacterAndFits)
{
    EXPECT_EQ(CleanClientId("1234567891"), "1234567891");
    EXPECT_EQ(CleanClientId(std::string_view("12\r\nX-Evil: 1", 14)), "12");
    EXPECT_EQ(CleanClientId(std::string(300, '7')).size(), 64u);
}

TEST_F(WebStream, AdmissionRefusesWithoutTakingASlot)
{
    CFedChannel fed(0, 1, 4);
    CFedChannel mjpeg(1, 10, 0);
    CChannel idle(2); // no source
    g_Channels[2] = &idle;
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"/video.flv?ch=5", ""},
        {"/video.asf?ch=5", "Pragma: client-id=1234567891\r\n"},
        {"/video.flv?ch=3", ""},
        {"/video.asf?ch=3", "Pragma: client-id=1234567891\r\n"},
        {"/video.flv?ch=4", ""},
    };
    for (const auto& [path, extra] : refused) {
        SCOPED_TRACE(path);
        const std::string reply = RawExchange(Port(), Get(path, extra));
        EXPECT_EQ(reply.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
        EXPECT_EQ(CountWebStreamClients(), 0);
    }
    // Without the right to watch: login on, "other" may watch channel 2 only.
    g_SystemConfig.bWebServerLogin = 1;
    const std::string auth = "Authorization: Basic b3RoZXI6ZWxzZXdoZXJl\r\n"; // other:elsewhere
    EXPECT_EQ(RawExchange(Port(), Get("/video.flv?ch=1", auth)).rfind("HTTP/1.1 404", 0), 0u);
    EXPECT_EQ(CountWebStreamClients(), 0);
    g_SystemConfig.bWebServerLogin = 0;

    // FLV carries no MJPEG: the head goes out, then the connection closes and no slot stays taken.
    CViewer viewer(Port(), Get("/video.flv?ch=2"));
    EXPECT_EQ(viewer.Head(), kFlvHead);
    EXPECT_TRUE(viewer.WaitClosed(10000));
    EXPECT_EQ(CountWebStreamClients(), 0);
    g_Channels[2] = nullptr;
}

TEST_F(WebStream, SlowViewerStallsOnlyItselfAndResumesAtKeyFrames)
{
    CFedChannel channel(0, 1, 4, 352, 288, 1500);
    channel.SetNoisy(true);
    CViewer normal(Port(), Get("/video.flv?ch=1"));
    CViewer slow(Port(), Get("/video.flv?ch=1"), 4096);
    ASSERT_EQ(normal.Head(), kFlvHead);
    ASSERT_EQ(slow.Head(), kFlvHead);
    ASSERT_TRUE(WaitForClients(2, 5000));

    const int before = channel.VideoFrames();
    std::thread slowReader([&] { slow.Read(12000, 8192); });
    ASSERT_TRUE(normal.Read(12000));
    slowReader.join();
    // The fan-out never waits for the slow viewer: the channel keeps encoding (300 frames at 25 a
    // second; a loaded machine encodes fewer), and the normal viewer gets them.
    const int produced = channel.VideoFrames() - before;
    EXPECT_GE(produced, 200);
    const std::string normalFile = WriteFile("normal.flv", WholeFlvTags(normal.Data()));
    const TFrames normalFrames = DecodeFrames({"-i", normalFile});
    EXPECT_EQ(normalFrames.exitCode, 0) << normalFrames.err;
    EXPECT_GE(normalFrames.Count(0), produced * 2 / 3); // a stalled fan-out would give a handful
    EXPECT_TRUE(normalFrames.increasing);
    // The slow one skipped to key frames and still decodes cleanly.
    const TFrames slowFrames = DecodeFrames({"-i", WriteFile("slow.flv", WholeFlvTags(slow.Data()))});
    EXPECT_EQ(slowFrames.exitCode, 0) << slowFrames.err;
    EXPECT_GT(slowFrames.Count(0), 0);
    EXPECT_LT(slowFrames.Count(0), normalFrames.Count(0));
}

TEST_F(WebStream, ViewerThatStopsReadingIsDroppedAndItsSlotFreed)
{
    CFedChannel channel(0, 1, 4, 352, 288, 4000);
    channel.SetNoisy(true);
    CViewer reading(Port(), Get("/video.flv?ch=1"));
    CViewer stopped(Port(), Get("/video.flv?ch=1"), 4096);
    ASSERT_EQ(stopped.Head(), kFlvHead);
    ASSERT_TRUE(WaitForClients(2, 5000));
    // Its sends time out 6 s after the socket buffers fill; the reading viewer streams on.
    const auto start = std::chrono::steady_clock::now();
    while (CountWebStreamClients() == 2 && std::chrono::steady_clock::now() - start < std::chrono::seconds(120))
        ASSERT_TRUE(reading.Read(500));
    EXPECT_EQ(CountWebStreamClients(), 1);
    std::printf("stopped viewer dropped after %lld ms\n",
                (long long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    EXPECT_TRUE(stopped.WaitClosed(5000));
    EXPECT_TRUE(reading.Read(1000));
}

TEST_F(WebStream, StopEndsEveryClientAlsoOneStalledInASend)
{
    CFedChannel channel(0, 1, 4, 352, 288, 1500);
    CViewer a(Port(), Get("/video.flv?ch=1"));
    CViewer b(Port(), Get("/video.asf?ch=1", "Pragma: client-id=1111111111\r\n"));
    CViewer stalled(Port(), Get("/video.flv?ch=1"), 4096);
    ASSERT_TRUE(WaitForClients(3, 5000));
    a.Read(1500);
    b.Read(1500);
    const auto start = std::chrono::steady_clock::now();
    StopServer();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(CountWebStreamClients(), 0);
    for (int i = 0; i < kWebStreamSlots; ++i)
        EXPECT_EQ(GetWebStreamClient(i).thread, nullptr);
    EXPECT_TRUE(a.WaitClosed(5000));
    EXPECT_TRUE(stalled.WaitClosed(5000));
}

TEST_F(WebStream, FullTablesEndTheNewViewerAfterItsHead)
{
    CFedChannel channel(0, 1, 4);
    {
        // The channel's 50-entry client list is full: the stream header, then the close.
        std::vector<std::unique_ptr<CStreamQueue>> others;
        for (int i = 0; i < 50; ++i) {
            others.push_back(std::make_unique<CStreamQueue>());
            ASSERT_EQ(channel.Channel().AddStreamClient(others.back().get()), 1);
        }
        CViewer late(Port(), Get("/video.flv?ch=1"));
        EXPECT_EQ(late.Head(), kFlvHead);
        EXPECT_TRUE(late.WaitClosed(10000));
        EXPECT_EQ(late.Data().substr(0, 4), std::string("FLV\x01", 4));
        EXPECT_TRUE(WaitForClients(0, 5000));
        for (auto& queue : others)
            channel.Channel().RemoveStreamClient(queue.get());
    }
    // All 64 slots streaming (two channels: each lists 50 clients at most): the 65th gets its head,
    // then the close.
    CFedChannel second(1, 1, 4);
    std::vector<std::unique_ptr<CViewer>> viewers;
    for (int i = 0; i < kWebStreamSlots; ++i) {
        viewers.push_back(std::make_unique<CViewer>(Port(), Get(i % 2 == 0 ? "/video.flv?ch=1" : "/video.flv?ch=2")));
        ASSERT_EQ(viewers.back()->Head(), kFlvHead);
    }
    ASSERT_TRUE(WaitForClients(kWebStreamSlots, 10000));
    CViewer extra(Port(), Get("/video.flv?ch=1"));
    EXPECT_EQ(extra.Head(), kFlvHead);
    EXPECT_TRUE(extra.WaitClosed(10000));
    EXPECT_TRUE(extra.Data().empty());
    viewers.clear();
    EXPECT_TRUE(WaitForClients(0, 15000));
}

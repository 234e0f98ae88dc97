// What the live stream tests share: raw loopback viewers, ffmpeg and ffprobe as the judges of
// what they received, readers of the framed ASF and FLV streams, and the server fixture with
// channels fed by the synthetic capture device.
#pragma once

#include "WebServerTestSupport.h"
#include "channel/media/Media.h"
#include "servers/http/WebStreamClients.h"
#include "support/SyntheticCapture.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>

namespace webtest {

inline constexpr const char* kFlvHead = "HTTP/1.1 200 OK\r\nDate: Thu, 5 Mar 2026 09:04:03 GMT\r\nServer: Halcyonwatch\r\n"
                                 "Last-Modified: Thu, 5 Mar 2026 09:04:03 GMT\r\nETag: \"ab483b-5199ef-4b343d31\"\r\n"
                                 "Accept-Ranges: bytes\r\nKeep-Alive: timeout=15, max=99\r\nConnection: Keep-Alive\r\n"
                                 "Content-Type: video/x-flv\r\n\r\n";

// What a Windows Media player's header request carries besides its request line.
inline constexpr const char* kMediaPlayerLines = "User-Agent: NSPlayer/12.00.19041.1\r\n"
                                                 "Pragma: xClientGUID={3300AD50-2C39-46c0-AE0A-5D5E7A1A9F62}\r\n";

inline std::string AsfHead(const std::string& id, const std::string& type)
{
    return "HTTP/1.0 200 OK\r\nServer: Rex/10.0.0.4072\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n"
           "Pragma: client-id=" + id + "\r\nPragma: features=\"broadcast,playlist\"\r\nContent-Type: " + type + "\r\n";
}

// A viewer on a raw loopback connection that reads as fast, as slowly, or as little as it is told.
class CViewer
{
public:
    // `source`: the loopback address it connects from (host order).
    CViewer(WORD port, const std::string& request, int receiveBuffer = 0, uint32_t source = INADDR_LOOPBACK)
    {
        m_fd = CreateTcpSocket();
        if (receiveBuffer > 0)
            setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        if ((source != INADDR_LOOPBACK && !BindLoopbackSource(m_fd, source))
            || !ConnectWithTimeout(m_fd, MakeAddress(INADDR_LOOPBACK, port), 5000))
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
    // Takes what has arrived without waiting; false once the server closed.
    bool Drain()
    {
        char buffer[65536];
        for (;;) {
            const ssize_t n = recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                m_data.append(buffer, size_t(n));
                continue;
            }
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
        }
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
    std::map<int, double> seconds; // from a stream's first frame to its last
    int Count(int stream) const { auto f = count.find(stream); return f == count.end() ? 0 : f->second; }
    double Seconds(int stream) const { auto f = seconds.find(stream); return f == seconds.end() ? 0 : f->second; }
    bool increasing = true;
};

inline TFrames DecodeFrames(const std::vector<std::string>& input)
{
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-xerror"};
    args.insert(args.end(), input.begin(), input.end());
    args.insert(args.end(), {"-f", "framecrc", "-"});
    const ToolResult result = RunTool(args);
    TFrames frames;
    frames.exitCode = result.exitCode;
    frames.err = result.err;
    std::map<int, long long> first, last;
    std::map<int, double> unit;
    std::istringstream lines(result.out);
    std::string line;
    while (std::getline(lines, line)) {
        int stream = 0;
        long long num = 0, den = 0, dts = 0;
        if (std::sscanf(line.c_str(), "#tb %d: %lld/%lld", &stream, &num, &den) == 3 && den > 0)
            unit[stream] = double(num) / double(den);
        if (line.empty() || line[0] == '#' || std::sscanf(line.c_str(), "%d, %lld", &stream, &dts) != 2)
            continue;
        if (last.count(stream) != 0 && dts <= last[stream])
            frames.increasing = false;
        if (first.count(stream) == 0)
            first[stream] = dts;
        last[stream] = dts;
        ++frames.count[stream];
        frames.seconds[stream] = double(dts - first[stream]) * unit[stream];
    }
    return frames;
}

inline std::map<std::string, std::string> Probe(const std::vector<std::string>& input)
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

inline uint16_t Le16(const std::string& s, size_t at)
{
    return uint16_t(BYTE(s[at]) | BYTE(s[at + 1]) << 8);
}

// An ASF file from a framed stream: chunk heads off, data packets padded to the header's packet size
// as a Windows Media client pads them. Empty when a chunk head is malformed.
inline std::string UnframeAsf(const std::string& stream)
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
inline std::string WholeFlvTags(const std::string& flv)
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


// The tags of an FLV stream as a small player's reader sees them: pictures (not the decoder
// configuration) and sound frames, and whether their stamps only grew.
struct TFlvTags
{
    bool signature = false;
    int pictures = 0;
    int sounds = 0;
    bool firstPictureKey = false;
    bool increasing = true;
    bool broken = false; // a tag whose back-pointer does not match its size
};

inline TFlvTags ReadFlvTags(const std::string& flv)
{
    TFlvTags tags;
    tags.signature = flv.size() >= 13 && flv.compare(0, 4, std::string("FLV\x01", 4)) == 0;
    if (!tags.signature)
        return tags;
    int64_t lastPicture = -1;
    int64_t lastSound = -1;
    size_t at = size_t(BYTE(flv[5])) << 24 | size_t(BYTE(flv[6])) << 16 | size_t(BYTE(flv[7])) << 8 | BYTE(flv[8]);
    at += 4;
    while (at + 11 <= flv.size()) {
        const BYTE type = BYTE(flv[at]);
        const size_t size = size_t(BYTE(flv[at + 1])) << 16 | size_t(BYTE(flv[at + 2])) << 8 | BYTE(flv[at + 3]);
        if (at + 11 + size + 4 > flv.size())
            break;
        const int64_t stamp = int64_t(BYTE(flv[at + 4])) << 16 | int64_t(BYTE(flv[at + 5])) << 8
                                | BYTE(flv[at + 6]) | int64_t(BYTE(flv[at + 7])) << 24;
        const size_t back = size_t(BYTE(flv[at + 11 + size])) << 24 | size_t(BYTE(flv[at + 12 + size])) << 16
                            | size_t(BYTE(flv[at + 13 + size])) << 8 | BYTE(flv[at + 14 + size]);
        if (back != size + 11)
            tags.broken = true;
        // H.264 tags: frame type and codec, then 0 for the configuration, 1 for a picture.
        if (type == 9 && size >= 2 && BYTE(flv[at + 12]) == 1) {
            if (tags.pictures++ == 0)
                tags.firstPictureKey = (BYTE(flv[at + 11]) >> 4) == 1;
            tags.increasing = tags.increasing && stamp > lastPicture;
            lastPicture = stamp;
        } else if (type == 8 && size >= 2 && !((BYTE(flv[at + 11]) >> 4) == 10 && BYTE(flv[at + 12]) == 0)) {
            ++tags.sounds;
            tags.increasing = tags.increasing && stamp > lastSound;
            lastSound = stamp;
        }
        at += 11 + size + 4;
    }
    return tags;
}

class WebStreamFixture : public ::testing::Test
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
        // Client threads hold their channel until they end: the channels go after the server.
        m_capture.reset();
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

    // The synthetic camera and tone feeding `channels` (index, video codec, audio codec), started.
    CSyntheticCapture& Capture(std::initializer_list<std::array<int, 3>> channels)
    {
        m_capture = std::make_unique<CSyntheticCapture>();
        for (const auto& [index, video, audio] : channels)
            m_capture->AddChannel(index, BYTE(video), BYTE(audio));
        m_capture->Start();
        return *m_capture;
    }
    void EndCapture() { m_capture.reset(); }

    FixedClock m_clock;
    std::filesystem::path m_dir;
    std::unique_ptr<CSyntheticCapture> m_capture;
};

} // namespace webtest

/*
 * Runs the two image parameter readers over real loopback connections and compares the packed
 * 32-bit value they return. OneShotCamera gives exact control over how a reply is cut into reads,
 * while FakeCamera adds credential checks and a request log. The tests fix the main difference
 * between the readers: the hi3510 one uses only the first read, the camera_control one gathers
 * data until the connection closes. In both, a value that was not found stays 0.
 */
#include "sources/CameraImageReaders.h"

#include "platform/Sockets.h"
#include "sources/CameraHttp.h"
#include "support/FakeCamera.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>

namespace {

// One camera connection on 127.0.0.1: reads the request head, then answers with the given
// chunks, pausing between them so that they arrive as separate reads.
class OneShotCamera
{
public:
    explicit OneShotCamera(std::vector<std::string> chunks) : m_Chunks(std::move(chunks))
    {
        m_Listener = CreateListener(INADDR_LOOPBACK, 0, 1);
        // The listener must exist before the thread starts, as Serve waits on it at once. It also
        // lets Connect succeed before accept has run.
        m_Thread = std::thread([this] { Serve(); });
    }
    ~OneShotCamera()
    {
        // Joined before the listener is closed, because Serve may still be using it. The join ends
        // even if nobody connects, since Serve gives up after 10 seconds.
        m_Thread.join();
        CloseSocket(m_Listener);
    }

    int Connect()
    {
        const int fd = CreateTcpSocket();
        EXPECT_TRUE(ConnectWithTimeout(fd, MakeAddress(INADDR_LOOPBACK, GetBoundPort(m_Listener)), 5000));
        return fd;
    }

    // Written by the server thread, so read it only after a reply has arrived: Serve no longer
    // touches it once it starts sending.
    std::string request;

private:
    void Serve()
    {
        if (WaitReadable(m_Listener, 10000) != 1)
            return;
        const int client = accept(m_Listener, nullptr, nullptr);
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && WaitReadable(client, 5000) == 1)
        {
            const ssize_t n = RecvSocket(client, buffer, sizeof(buffer));
            if (n <= 0)
                break;
            request.append(buffer, static_cast<size_t>(n));
        }
        for (const std::string& chunk : m_Chunks)
        {
            SendAll(client, chunk.data(), chunk.size());
            // TCP keeps no message borders, so without the pause two chunks could arrive in one
            // read. The pause after the last chunk also delays the close.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        CloseSocket(client);
    }

    std::vector<std::string> m_Chunks;
    int m_Listener = -1;
    std::thread m_Thread;
};

const char kHi3510Body[] = "var brightness=\"50\";\r\nvar saturation=\"70\";\r\nvar contrast=\"60\";\r\n"
                           "var hue=\"80\";\r\n";

TEST(CameraImageReaders, Hi3510ReadsQuotedValuesAndSendsItsHead)
{
    OneShotCamera camera({std::string("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n") + kHi3510Body});
    const int fd = camera.Connect();
    std::atomic<bool> stop{false};
    // One byte per value, from the lowest: brightness 50 is 0x32, contrast 60 is 0x3C, saturation
    // 70 is 0x46 and hue 80 is 0x50. The body lists saturation before contrast, so values must be
    // found by name.
    EXPECT_EQ(ReadImageParamsHi3510(0, fd, "127.0.0.1:81", "YWRtaW46", stop), 0x50463C32u);
    CloseSocket(fd);
    EXPECT_EQ(camera.request,
              "GET /web/cgi-bin/hi3510/param.cgi?cmd=getvdisplayattr&-brightness=&-saturation=&-contrast=&-hue="
              "&-flip=&-mirror=& HTTP/1.1\r\nAccept: */*\r\nAuthorization: Basic YWRtaW46\r\n"
              "User-Agent: HTTP agent\r\nHost: 127.0.0.1:81\r\nConnection: keep-alive\r\n\r\n");
}

TEST(CameraImageReaders, Hi3510LooksOnlyAtTheFirstChunk)
{
    OneShotCamera camera({"HTTP/1.1 200 OK\r\n\r\nvar brightness=\"50\";\r\n",
                          "var saturation=\"70\";\r\nvar contrast=\"60\";\r\nvar hue=\"80\";\r\n"});
    const int fd = camera.Connect();
    std::atomic<bool> stop{false};
    EXPECT_EQ(ReadImageParamsHi3510(0, fd, "cam", "", stop), 0x00000032u);
    CloseSocket(fd);
    EXPECT_EQ(camera.request.find("Authorization"), std::string::npos);
}

TEST(CameraImageReaders, RefusedRequestsGiveZero)
{
    for (auto reader : {ReadImageParamsHi3510, ReadImageParamsCameraControl})
    {
        OneShotCamera camera({"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n"});
        const int fd = camera.Connect();
        std::atomic<bool> stop{false};
        EXPECT_EQ(reader(0, fd, "cam", "", stop), 0u);
        CloseSocket(fd);
    }
}

TEST(CameraImageReaders, CameraControlGathersChunksUntilClose)
{
    OneShotCamera camera({"HTTP/1.1 200 OK\r\n\r\nvar resolution=32;\nvar bright", "ness=96;\nvar contrast=4;\n"});
    const int fd = camera.Connect();
    std::atomic<bool> stop{false};
    // Brightness 96 is 0x60 and contrast 4 is 0x04. The cut falls inside the name brightness, so
    // it is found only if the chunks are joined before the search.
    EXPECT_EQ(ReadImageParamsCameraControl(0, fd, "cam", "", stop), 0x00000460u);
    CloseSocket(fd);
    EXPECT_EQ(camera.request.rfind("GET /get_camera_params.cgi HTTP/1.1\r\n", 0), 0u);
}

TEST(CameraImageReaders, AStopFlagSetBeforeTheReplyEndsBothReaders)
{
    for (auto reader : {ReadImageParamsHi3510, ReadImageParamsCameraControl})
    {
        OneShotCamera camera({});
        const int fd = camera.Connect();
        std::atomic<bool> stop{true};
        EXPECT_EQ(reader(0, fd, "cam", "", stop), 0u);
        // Closed before the camera goes out of scope: its destructor joins Serve, which may still
        // be waiting for a request on this connection.
        CloseSocket(fd);
    }
}

} // namespace

namespace {

DWORD ReadFromFakeCamera(const FakeCamera& camera, ImageParamReader reader, const char* credentials)
{
    std::atomic<bool> stop{false};
    const int fd = ConnectCameraSocketUntil(INADDR_LOOPBACK, camera.port, stop);
    // ASSERT macros work only in functions returning void, so a failed connect is recorded here
    // and the read still runs.
    EXPECT_GE(fd, 0);
    const std::string host = "127.0.0.1:" + std::to_string(camera.port);
    const DWORD values = reader(0, fd, host.c_str(), credentials, stop);
    CloseSocket(fd);
    return values;
}

TEST(CameraImageReaders, BothFamiliesAgainstTheFakeCamera)
{
    {
        FakeCamera camera({"--auth", "basic", "--password", "pw"});
        EXPECT_EQ(ReadFromFakeCamera(camera, ReadImageParamsCameraControl, "YWRtaW46cHc="), 0x00000460u);
        EXPECT_EQ(ReadFromFakeCamera(camera, ReadImageParamsHi3510, "YWRtaW46cHc="), 0x50463C32u);
        // Has to come before the reads with wrong credentials, whose log entries would not pass
        // this check.
        for (const std::string& request : camera.Requests())
            EXPECT_NE(request.find("\"auth_ok\": true"), std::string::npos) << request;
        // Wrong credentials: the 401 page holds no values.
        EXPECT_EQ(ReadFromFakeCamera(camera, ReadImageParamsHi3510, "YWRtaW46eA=="), 0u);
        EXPECT_EQ(ReadFromFakeCamera(camera, ReadImageParamsCameraControl, "YWRtaW46eA=="), 0u);
    }
    {
        // The reply cut after brightness: only what came in the first read counts for hi3510,
        // while camera_control gathers both reads.
        FakeCamera camera({"--split-after", "brightness=\"50\";"});
        EXPECT_EQ(ReadFromFakeCamera(camera, ReadImageParamsHi3510, ""), 0x00000032u);
    }
    {
        FakeCamera camera({"--split-after", "brightness=9"});
        // The cut separates the two digits of 96; a reader that parsed the first read alone would
        // take brightness for 9.
        EXPECT_EQ(ReadFromFakeCamera(camera, ReadImageParamsCameraControl, ""), 0x00000460u);
    }
}

} // namespace

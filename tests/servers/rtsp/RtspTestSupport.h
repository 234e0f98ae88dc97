// A running RTSP server on a loopback port and live channels fed by the media layer's encoders,
// as a local-device channel feeds its RTSP rings.
#pragma once

#include "support/LoopbackPorts.h"

#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "channel/ChannelTestAccess.h"
#include "channel/media/Media.h"
#include "core/FrameWord.h"
#include "core/StationGlobals.h"
#include "servers/rtsp/RtspLiveSources.h"
#include "servers/rtsp/RtspServer.h"
#include "support/FedChannel.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

// The server on its own thread, as the main window's RTSP thread runs it. Its stop waits until
// every connection has ended: a channel made before the server outlives every request that
// reads it, which ThreadSanitizer can then see.
class CTestRtspServer
{
public:
    // Returns once a connect succeeds, the server has ended, or 500 tries with 10 ms pauses (about
    // five seconds) have passed. It reports no failure itself; a server that could not start shows
    // in Done().
    CTestRtspServer(int login, WORD port = 0) : m_port(port != 0 ? port : FreeLoopbackPort())
    {
        // Set before the thread starts, so the server finds the address when it begins to run.
        SetRtspServerAddress("127.0.0.1");
        // The thread uses this object's members through `this` and &m_stop, so the object must
        // stay in place until Stop() has joined it. m_result is written before m_done is set.
        m_thread = std::thread([this, login] { m_result = RunRtspServer(&m_stop, m_port, login); m_done = true; });
        // The server listens once its loop runs; a connect tells.
        for (int i = 0; i < 500 && !m_done; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(m_port);
            const bool up = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            // The probe is closed at once, so the server sees at least one short connection
            // without a request before the test's own.
            close(fd);
            if (up)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~CTestRtspServer() { Stop(); }

    // Can be called again, as the destructor does after a test's own call: the second call finds
    // nothing to join and returns the same result. m_result is a plain int and is read only after
    // the join.
    int Stop()
    {
        m_stop = 1;
        if (m_thread.joinable())
            m_thread.join();
        return m_result;
    }
    WORD Port() const { return m_port; }
    std::string Url(const std::string& name, const std::string& credentials = "") const
    {
        return "rtsp://" + (credentials.empty() ? "" : credentials + "@") + "127.0.0.1:" + std::to_string(m_port) +
               "/" + name;
    }
    bool Done() const { return m_done; }

private:
    WORD m_port;
    std::atomic<BYTE> m_stop{0};
    std::atomic<bool> m_done{false};
    int m_result = 0;
    std::thread m_thread;
};

#include "core/Md5.h"

#include <map>
#include <string>
#include <sys/time.h>

// A plain RTSP client on a socket, answering Digest challenges itself, for requests players
// would never send.
class CRawRtsp
{
public:
    struct TReply
    {
        int status = 0; // 0: no reply (closed or timed out)
        std::map<std::string, std::string> headers; // names in lower case
        std::string body;
        std::string Session() const
        {
            auto it = headers.find("session");
            // Drops the parameters after the id: "1A2B;timeout=60" gives "1A2B". Without a
            // semicolon the whole value is the id.
            return it == headers.end() ? "" : it->second.substr(0, it->second.find(';'));
        }
    };

    // `source`: the loopback address to connect from (the server's peer address), or any.
    CRawRtsp(WORD port, std::string user = "", std::string password = "", const char* source = nullptr)
        : m_user(std::move(user)), m_password(std::move(password))
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        if (source != nullptr) {
            sockaddr_in from{};
            // The port stays 0, so the system picks a free one and only the address is fixed.
            from.sin_family = AF_INET;
            inet_pton(AF_INET, source, &from.sin_addr);
            bind(m_fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        // Set before connecting, so a silent server fails a test after a while and does not hang
        // it.
        timeval t{10, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
        // A failed connect is only remembered; tests that expect a refusal ask Connected().
        m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~CRawRtsp() { close(m_fd); }
    bool Connected() const { return m_connected; }
    int Fd() const { return m_fd; }
    void SetReplyTimeout(int seconds)
    {
        // Changes both limits: the socket's wait for one recv and the time Read() gives a whole
        // reply. Fill() checks the second only before it receives, so a reply that trickles in can
        // take nearly twice `seconds`.
        timeval t{seconds, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        m_replyWait = std::chrono::seconds(seconds);
    }

    // Sends with the last challenge's credentials if there are any, and on a 401 takes the new
    // challenge and tries once more. A second 401 goes back to the caller. The nonce is kept, so
    // later requests carry credentials at the first try.
    TReply Request(const std::string& method, const std::string& url, const std::string& headers = "")
    {
        TReply reply = Send(method, url, headers, Authorization(method, url));
        if (reply.status == 401 && !m_user.empty()) {
            const std::string challenge = reply.headers["www-authenticate"];
            m_realm = Field(challenge, "realm");
            m_nonce = Field(challenge, "nonce");
            reply = Send(method, url, headers, Authorization(method, url));
        }
        return reply;
    }

    // Bytes as they stand; the reply to them.
    TReply SendRaw(const std::string& bytes)
    {
        Write(bytes);
        return Read();
    }

    std::string Realm() const { return m_realm; }
    // A challenge another connection was given, answered by this one's next request.
    void TakeChallenge(const std::string& wwwAuthenticate)
    {
        m_realm = Field(wwwAuthenticate, "realm");
        m_nonce = Field(wwwAuthenticate, "nonce");
    }
    // The next request's bytes, with the credentials for the last challenge.
    std::string Compose(const std::string& method, const std::string& url, const std::string& headers = "")
    {
        // This uses up a CSeq number even if the bytes are never sent.
        return Compose(method, url, headers, Authorization(method, url));
    }

private:
    std::string Authorization(const std::string& method, const std::string& url) const
    {
        // Without a user or a challenge there is nothing to answer, and the request goes out
        // without the header.
        if (m_user.empty() || m_nonce.empty())
            return "";
        const std::string ha1 = Md5Hex(m_user + ":" + m_realm + ":" + m_password);
        // Method and URL are part of the hash, so the header has to be made anew for each request
        // and cannot be reused for another method.
        const std::string ha2 = Md5Hex(method + ":" + url);
        const std::string response = Md5Hex(ha1 + ":" + m_nonce + ":" + ha2);
        return "Authorization: Digest username=\"" + m_user + "\", realm=\"" + m_realm + "\", nonce=\"" + m_nonce +
               "\", uri=\"" + url + "\", response=\"" + response + "\"\r\n";
    }

    static std::string Field(const std::string& text, const std::string& name)
    {
        const size_t at = text.find(name + "=\"");
        if (at == std::string::npos)
            return "";
        // Skips the name, the equals sign and the opening quote: for realm="x" that is 5 + 2 = 7
        // characters, and the result is x.
        const size_t begin = at + name.size() + 2;
        return text.substr(begin, text.find('"', begin) - begin);
    }

    TReply Send(const std::string& method, const std::string& url, const std::string& headers,
                const std::string& authorization)
    {
        Write(Compose(method, url, headers, authorization));
        return Read();
    }

    std::string Compose(const std::string& method, const std::string& url, const std::string& headers,
                        const std::string& authorization)
    {
        // `authorization` and each line in `headers` must bring their own CRLF; the last CRLF here
        // is the blank line that ends the head.
        return method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(m_cseq++) + "\r\n" + authorization +
               headers + "\r\n";
    }

    void Write(const std::string& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error; the default SIGPIPE
            // would end the whole test process. The error is not reported here, and the Read()
            // that follows shows what came back.
            const ssize_t n = send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += size_t(n);
        }
    }

    // More bytes, until the reply's wait is over: interleaved pictures keep coming meanwhile.
    bool Fill()
    {
        // False stands for a passed deadline as well as a closed connection, a timeout or an
        // error, so callers just give up. The deadline is needed because steady picture data would
        // keep recv from ever timing out.
        if (std::chrono::steady_clock::now() > m_readUntil)
            return false;
        char buffer[65536];
        const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        m_in.append(buffer, size_t(n));
        return true;
    }

    // Takes one reply off the front of m_in and leaves whatever follows it for the next call.
    // Returning early leaves status 0.
    TReply Read()
    {
        TReply reply;
        m_readUntil = std::chrono::steady_clock::now() + m_replyWait;
        for (;;) {
            // Interleaved RTP between replies is skipped.
            while (!m_in.empty() && m_in[0] == '$') {
                if (m_in.size() < 4 && !Fill())
                    return reply;
                if (m_in.size() < 4)
                    continue;
                // An interleaved block is '$', a channel byte, a two-byte length with the high
                // byte first, then the data: 05 14 is 1300, so 1304 bytes are dropped.
                const size_t length = 4 + (size_t(BYTE(m_in[2])) << 8 | BYTE(m_in[3]));
                while (m_in.size() < length)
                    if (!Fill())
                        return reply;
                m_in.erase(0, length);
            }
            // Searched only after blocks at the front are gone, since binary data could hold the
            // same four bytes by chance.
            const size_t end = m_in.find("\r\n\r\n");
            if (end != std::string::npos && (m_in.empty() || m_in[0] != '$'))
                break;
            if (!Fill())
                return reply;
        }
        const size_t end = m_in.find("\r\n\r\n");
        const std::string head = m_in.substr(0, end);
        m_in.erase(0, end + 4);
        size_t line = head.find("\r\n");
        const std::string status = head.substr(0, line);
        // The prefix is nine characters, so the number is read from there: "RTSP/1.0 200 OK" gives
        // 200. Any other first line leaves 0.
        if (status.rfind("RTSP/1.0 ", 0) == 0)
            reply.status = std::atoi(status.c_str() + 9);
        while (line != std::string::npos) {
            // `line` stands on the CRLF before a header, hence the steps of two. The last header
            // has no CRLF after it in `head`, and npos then ends the loop.
            const size_t next = head.find("\r\n", line + 2);
            const std::string h = head.substr(line + 2, next == std::string::npos ? std::string::npos : next - line - 2);
            const size_t colon = h.find(':');
            if (colon != std::string::npos) {
                std::string name = h.substr(0, colon);
                for (char& c : name)
                    c = char(std::tolower(static_cast<unsigned char>(c)));
                reply.headers[name] = h.substr(h.find_first_not_of(' ', colon + 1));
            }
            line = next;
        }
        // A reply without this header gives an empty string here, which counts as length 0 and so
        // no body.
        const size_t length = size_t(std::atoi(reply.headers["content-length"].c_str()));
        while (m_in.size() < length)
            if (!Fill())
                break;
        // If the connection ended early, the body is the part that arrived.
        reply.body = m_in.substr(0, length);
        m_in.erase(0, std::min(length, m_in.size()));
        return reply;
    }

    int m_fd = -1;
    bool m_connected = false;
    int m_cseq = 1;
    std::string m_user;
    std::string m_password;
    std::string m_realm;
    std::string m_nonce;
    // Bytes received but not yet used. It outlives a single reply, because one recv can bring the
    // end of one message and the start of the next.
    std::string m_in;
    std::chrono::seconds m_replyWait{10};
    std::chrono::steady_clock::time_point m_readUntil;
};

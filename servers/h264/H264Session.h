// One end of a station-to-station connection in the station's message protocol: "VSMX", a
// session value, a 16-bit length (payload + 1), the command byte and the payload, little-endian.
// The same class serves both sides; a channel's stream client owns one on its connected socket.
#pragma once

#include "platform/WinTypes.h"

#include <memory>
#include <string>
#include <vector>

class CH264StreamSender;

// Which end a session serves: the serving station answers logins and start requests, a channel's
// client reads the replies.
enum class EH264Side : BYTE
{
    Client,
    Server,
};

enum : BYTE
{
    H264_CMD_LOGIN = 32,
    H264_CMD_LOGIN_OK = 34,
    H264_CMD_LOGIN_FAILED = 36,
    H264_CMD_START_STREAM = 44,
    H264_CMD_STREAM_STARTED = 46,
    H264_CMD_STREAM_BUSY = 48,
    H264_CMD_NO_CHANNEL = 50,
    H264_CMD_NO_RIGHT = 51,
    H264_CMD_PTZ = 64,
};

constexpr WORD H264_DEFAULT_PORT = 17518;
constexpr size_t H264_MSG_HEADER_BYTES = 10;
constexpr size_t H264_RECEIVE_BYTES = 1024;
constexpr size_t H264_SEND_BYTES = 206;

class CH264Session
{
public:
    CH264Session(DWORD peerAddress, int socket, EH264Side side = EH264Side::Client);
    ~CH264Session();
    CH264Session(const CH264Session&) = delete;
    CH264Session& operator=(const CH264Session&) = delete;

    // Received bytes: how many were taken as messages (all of them, a cut message's head kept for
    // the next read, except the stream bytes after a start reply), or -1 when a message asks to
    // close (a refusal, a command outside the protocol, a head without the magic, a length no
    // message may have).
    int OnReceive(const BYTE* data, int32_t count);
    // A login waiting for its address's turn, with what followed it, kept until HeldDue().
    bool HasHeldInput() const { return !m_held.empty(); }
    DWORD HeldDue() const { return m_heldDue; }
    // Takes the held input as OnReceive takes received bytes (0 when none was held).
    int ResumeHeldInput();
    // What HandleCommand asks of the connection.
    static constexpr int kClose = 0;
    static constexpr int kKeep = 1;
    static constexpr int kHold = 2; // the message and what follows it wait for HeldDue()
    // One whole message (its first byte, its length field).
    int HandleCommand(const BYTE* message, WORD length);
    // One message in one send (queued to the stream's sender once it runs): true when it went out.
    bool SendCommand(BYTE command, const BYTE* payload, int32_t length);
    int GetSocket() const { return m_socket; }
    bool IsStreaming() const { return m_streamState == kStreaming; }
    BYTE GetLoginState() const { return m_loginState; }
    // A login of this connection was refused.
    bool WasRefused() const { return m_refusals > 0; }
    // The client side's event-log lines (logged in, refused, started...) are left out: the
    // channel's connection attempt ends as the ones before it and is not logged again.
    void SetEventLogQuiet(bool quiet) { m_eventLogQuiet = quiet; }
    // True without a sender, else whether the sender still has its connection.
    bool IsSenderAlive() const;
    CH264StreamSender* GetSender() const { return m_sender; }
    // The name whose password was checked; empty when none was.
    const char* GetUserName() const { return m_userName; }
    // The peer's dotted address.
    std::string PeerText() const;

private:
    static constexpr BYTE kIdle = 1;
    static constexpr BYTE kStreaming = 2;

    void LogPeer(UINT textId, int32_t channel, bool withChannel) const;
    int HandleLogin(const BYTE* payload, int32_t length);
    int CheckLoginInTurn(const char* user, const char* password, bool* verified);
    int HandleStart(const BYTE* payload, int32_t length);
    void HandlePtz(const BYTE* payload, int32_t length);
    void DetachSender();

    DWORD m_peerAddress;
    int m_socket;
    BYTE m_streamState = kIdle;
    BYTE m_loginState = 0;
    std::unique_ptr<BYTE[]> m_receive;
    WORD m_messageLength = 0;
    WORD m_fill = 0;
    EH264Side m_side;
    bool m_eventLogQuiet = false;
    CH264StreamSender* m_sender = nullptr;
    int32_t m_channel = -1;
    char m_userName[18] = {};
    BYTE m_lastPtzCode = 0;
    int m_refusals = 0;
    bool m_turnReserved = false; // the held login's turn has been reserved for it
    DWORD m_heldDue = 0;
    std::vector<BYTE> m_held;
};

// Writes the station server's counted login and stream lines whose minute has passed.
void LogDueStationServerCounts();
// Forgets those counts, as a fresh start has none (tests).
void ForgetStationServerCounts();

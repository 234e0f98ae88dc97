#include "servers/h264/H264Session.h"

#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "core/EventLog.h"
#include "core/LoginThrottle.h"
#include "core/Messages.h"
#include "core/PeerEventLog.h"
#include "core/StationGlobals.h"
#include "core/UserAccounts.h"
#include "platform/Clock.h"
#include "platform/LangStrings.h"
#include "platform/Sockets.h"
#include "platform/Threads.h"
#include "servers/h264/H264Server.h"
#include "servers/h264/H264StreamSender.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {
constexpr BYTE kMagic[4] = {'V', 'S', 'M', 'X'};
constexpr WORD kMaxLength = WORD(H264_RECEIVE_BYTES - H264_MSG_HEADER_BYTES);
constexpr int kEventLogNetwork = 2;

constexpr UINT kTextPeerLoggedIn = 448;
constexpr UINT kTextPeerStreams = 454;
constexpr UINT kTextLoggedIn = 452;
constexpr UINT kTextLoginRefused = 453;
constexpr UINT kTextStreamStarted = 455;
constexpr UINT kTextBusy = 456;
constexpr UINT kTextNoChannel = 457;
constexpr UINT kTextNoRight = 458;
constexpr UINT kTextLoginCount = 705;
constexpr UINT kTextLoginSummary = 706;
constexpr UINT kTextStreamCount = 707;
constexpr UINT kTextStreamSummary = 708;
constexpr int kPtzStop = 0;
constexpr int kPtzHome = 7;

// The replies only a serving station sends. A peer that sends one to the server is not speaking the
// protocol, and its claims ("logged in", "busy", ...) are no event of this station's.
bool IsServerReply(BYTE command)
{
    switch (command) {
    case H264_CMD_LOGIN_OK:
    case H264_CMD_LOGIN_FAILED:
    case H264_CMD_STREAM_STARTED:
    case H264_CMD_STREAM_BUSY:
    case H264_CMD_NO_CHANNEL:
    case H264_CMD_NO_RIGHT:
        return true;
    default:
        return false;
    }
}

// Logins and streams are logged counted per address: a peer that logs in and leaves again and
// again cannot fill the log.
CPeerEventLog& LoginLog()
{
    static CPeerEventLog log(kTextLoginCount, kTextLoginSummary);
    return log;
}

CPeerEventLog& StreamLog()
{
    static CPeerEventLog log(kTextStreamCount, kTextStreamSummary);
    return log;
}

bool LoginSwitchOn()
{
    return SystemConfigField(&TSYSTEM_CONFIG::bH264ServerLogin) != 0;
}

CChannel* ExistingChannel(int32_t channel)
{
    if (channel < 0 || channel >= int32_t(g_ChannelCount) || channel >= int32_t(MAX_CHANNELS))
        return nullptr;
    return g_Channels[channel].load();
}

// A length-prefixed text of the login, NUL-terminated; false when it runs past the message.
bool ReadLoginText(const BYTE* payload, int32_t length, int32_t* at, char (&out)[256])
{
    if (*at >= length)
        return false;
    const int32_t n = payload[*at];
    if (*at + 1 + n > length)
        return false;
    std::memcpy(out, payload + *at + 1, size_t(n));
    out[n] = 0;
    *at += 1 + n;
    return true;
}
} // namespace

CH264Session::CH264Session(DWORD peerAddress, int socket, EH264Side side)
    : m_peerAddress(peerAddress), m_socket(socket), m_receive(std::make_unique<BYTE[]>(H264_RECEIVE_BYTES)),
      m_side(side)
{
}

CH264Session::~CH264Session()
{
    DetachSender();
}

void CH264Session::DetachSender()
{
    CH264StreamSender* sender = m_sender;
    if (sender == nullptr)
        return;
    m_sender = nullptr;
    if (CChannel* channel = ExistingChannel(m_channel))
        channel->RemoveStreamClient(sender->GetQueue());
    sender->RequestStop();
    const DWORD reaper = g_H264ReaperThreadId.load();
    if (reaper == 0 || !PostThreadMessage(reaper, UM_DELETE_SENDER, reinterpret_cast<WPARAM>(sender), 0))
        delete sender; // no reaper: wait here rather than leak the thread
}

int CH264Session::ResumeHeldInput()
{
    std::vector<BYTE> bytes;
    bytes.swap(m_held);
    const int taken = bytes.empty() ? 0 : OnReceive(bytes.data(), int32_t(bytes.size()));
    // It held a password.
    explicit_bzero(bytes.data(), bytes.size());
    return taken;
}

bool CH264Session::IsSenderAlive() const
{
    return m_sender == nullptr || m_sender->IsConnected();
}

int CH264Session::OnReceive(const BYTE* data, int32_t count)
{
    // Every whole message of the read is handled and a cut one's bytes wait for the next read:
    // what is left untaken would put the connection out of frame.
    int32_t taken = 0;
    while (taken < count) {
        if (m_messageLength == 0) {
            const int32_t headerNeed = int32_t(H264_MSG_HEADER_BYTES) - m_fill;
            if (count - taken < headerNeed) {
                std::memcpy(m_receive.get() + m_fill, data + taken, size_t(count - taken));
                m_fill = WORD(m_fill + (count - taken));
                return count;
            }
            std::memcpy(m_receive.get() + m_fill, data + taken, size_t(headerNeed));
            taken += headerNeed;
            m_fill = WORD(H264_MSG_HEADER_BYTES);
            m_messageLength = WORD(m_receive[8] | m_receive[9] << 8);
            // Not the station's magic, a message without its command byte, or one longer than the
            // buffer: the peer does not speak the protocol, or the framing cannot be trusted.
            if (std::memcmp(m_receive.get(), kMagic, sizeof kMagic) != 0 || m_messageLength == 0
                || m_messageLength > kMaxLength)
                return -1;
        }
        const int32_t rest = int32_t(H264_MSG_HEADER_BYTES) + m_messageLength - m_fill;
        if (count - taken < rest) {
            std::memcpy(m_receive.get() + m_fill, data + taken, size_t(count - taken));
            m_fill = WORD(m_fill + (count - taken));
            return count;
        }
        std::memcpy(m_receive.get() + m_fill, data + taken, size_t(rest));
        taken += rest;
        const WORD length = m_messageLength;
        m_messageLength = 0;
        m_fill = 0;
        const int handled = HandleCommand(m_receive.get(), length);
        if (handled == kClose)
            return -1;
        if (handled == kHold) {
            // A login waiting for its turn: it and what followed it are taken again then.
            m_held.assign(m_receive.get(), m_receive.get() + H264_MSG_HEADER_BYTES + length);
            m_held.insert(m_held.end(), data + taken, data + count);
            explicit_bzero(m_receive.get(), H264_MSG_HEADER_BYTES + length);
            return count;
        }
        if (m_receive[10] == H264_CMD_STREAM_STARTED)
            return taken; // the rest belongs to the station stream
    }
    return taken;
}

std::string CH264Session::PeerText() const
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned(m_peerAddress >> 24), unsigned(m_peerAddress >> 16 & 0xFF),
                  unsigned(m_peerAddress >> 8 & 0xFF), unsigned(m_peerAddress & 0xFF));
    return text;
}

void CH264Session::LogPeer(UINT textId, int32_t channel, bool withChannel) const
{
    if (m_eventLogQuiet)
        return;
    const int32_t a = int32_t(m_peerAddress >> 24), b = int32_t(m_peerAddress >> 16 & 0xFF),
                  c = int32_t(m_peerAddress >> 8 & 0xFF), d = int32_t(m_peerAddress & 0xFF);
    ::WriteEventLog(kEventLogNetwork, 0,
                    withChannel ? FormatLangString(textId, channel, a, b, c, d) : FormatLangString(textId, a, b, c, d));
}

int CH264Session::HandleCommand(const BYTE* message, WORD length)
{
    const BYTE command = message[10];
    const BYTE* payload = message + H264_MSG_HEADER_BYTES + 1;
    const int32_t payloadLength = int32_t(length) - 1;
    const int32_t channelByte = payloadLength >= 1 ? payload[0] : 0;
    if (m_side == EH264Side::Server && IsServerReply(command))
        return 0;
    if (m_side == EH264Side::Server && m_streamState == kStreaming) {
        // A streaming connection only steers the camera; a second start is answered busy.
        if (command == H264_CMD_PTZ)
            HandlePtz(payload, payloadLength);
        else if (command == H264_CMD_START_STREAM) {
            const BYTE ch = BYTE(channelByte);
            SendCommand(H264_CMD_STREAM_BUSY, &ch, 1);
        }
        return 1;
    }
    switch (command) {
    case H264_CMD_LOGIN:
        return HandleLogin(payload, payloadLength);
    case H264_CMD_START_STREAM:
        if (m_loginState != 1)
            return 1;
        return HandleStart(payload, payloadLength);
    case H264_CMD_LOGIN_OK:
        LogPeer(kTextLoggedIn, 0, false);
        m_loginState = 2;
        return 1;
    case H264_CMD_LOGIN_FAILED:
        LogPeer(kTextLoginRefused, 0, false);
        return 0;
    case H264_CMD_STREAM_STARTED:
        m_streamState = kStreaming;
        m_loginState = 2;
        LogPeer(kTextStreamStarted, channelByte, true);
        return 1;
    case H264_CMD_STREAM_BUSY:
        if (!m_eventLogQuiet)
            ::WriteEventLog(kEventLogNetwork, 0, FormatLangString(kTextBusy));
        return 0;
    case H264_CMD_NO_CHANNEL:
        LogPeer(kTextNoChannel, channelByte, true);
        return 0;
    case H264_CMD_NO_RIGHT:
        LogPeer(kTextNoRight, channelByte, true);
        return 0;
    case H264_CMD_PTZ:
        HandlePtz(payload, payloadLength);
        return 1;
    default:
        return 0;
    }
}

int CH264Session::HandleLogin(const BYTE* payload, int32_t length)
{
    char user[256];
    char password[256];
    int32_t at = 0;
    if (!ReadLoginText(payload, length, &at, user) || !ReadLoginText(payload, length, &at, password))
        return kClose; // a field running past the message end: the framing cannot be trusted
    const int32_t a = int32_t(m_peerAddress >> 24), b = int32_t(m_peerAddress >> 16 & 0xFF),
                  c = int32_t(m_peerAddress >> 8 & 0xFF), d = int32_t(m_peerAddress & 0xFF);
    // With the login off anyone gets in, but only a checked name carries rights: no turn to wait.
    const bool loginOn = LoginSwitchOn();
    bool verified = false;
    const int turn = loginOn ? CheckLoginInTurn(user, password, &verified) : kKeep;
    if (!loginOn)
        verified = CheckUserPassword(user, password) != 0;
    explicit_bzero(password, sizeof password);
    if (turn != kKeep)
        return turn;
    if (loginOn && !verified) {
        SendCommand(H264_CMD_LOGIN_FAILED, nullptr, 0);
        // A connection gets three tries, each in its address's turn.
        return ++m_refusals < kRefusedLoginsPerConnection ? kKeep : kClose;
    }
    const BYTE reply[6] = {g_ChannelCount, 0, 0, 0, 0, 0};
    SendCommand(H264_CMD_LOGIN_OK, reply, sizeof reply);
    std::memset(m_userName, 0, sizeof m_userName);
    if (verified)
        std::memcpy(m_userName, user, std::min(std::strlen(user), sizeof m_userName - 1));
    m_loginState = 1;
    if (LoginLog().Note(PeerText()))
        ::WriteEventLog(kEventLogNetwork, 0, FormatLangString(kTextPeerLoggedIn, a, b, c, d));
    return kKeep;
}

// The check of a login with the station login on, in its address's turn (core/LoginThrottle.h):
// kKeep when it ran (its answer in *verified), kHold when its turn is reserved for later, kClose
// after a busy answer when the address has a turn waiting already.
int CH264Session::CheckLoginInTurn(const char* user, const char* password, bool* verified)
{
    CLoginThrottle& throttle = GetLoginThrottle(RemoteServer::Station);
    std::string credential = std::string(user) + '\n' + password;
    const auto check = [&] { return CheckUserPassword(user, password) != 0; };
    int result = kKeep;
    if (m_turnReserved) {
        m_turnReserved = false;
        *verified = throttle.CheckReserved(PeerText(), credential, check);
    } else {
        const TLoginTurn turn = throttle.Check(PeerText(), credential, check, verified);
        if (turn.when == ELoginTurn::Later) {
            m_turnReserved = true;
            m_heldDue = GetTickCount() + turn.waitMs;
            result = kHold;
        } else if (turn.when == ELoginTurn::Busy) {
            // The protocol has no "try later" for a login; busy is its nearest answer.
            SendCommand(H264_CMD_STREAM_BUSY, nullptr, 0);
            result = kClose;
        }
    }
    explicit_bzero(credential.data(), credential.size());
    return result;
}

int CH264Session::HandleStart(const BYTE* payload, int32_t length)
{
    if (length < 1)
        return 0;
    const BYTE ch = payload[0];
    if (ch >= g_ChannelCount) {
        SendCommand(H264_CMD_NO_CHANNEL, &ch, 1);
        return 0;
    }
    if (!IsRemoteAccessAllowed(RemoteServer::Station, LoginSwitchOn() ? 1 : 0, m_userName, RemoteRight::ViewChannel,
                               ch)) {
        SendCommand(H264_CMD_NO_RIGHT, &ch, 1);
        return 0;
    }
    CChannel* channel = ExistingChannel(ch);
    if (channel == nullptr || !channel->HasSource()) {
        SendCommand(H264_CMD_NO_CHANNEL, &ch, 1);
        return 0;
    }
    if (m_sender != nullptr) {
        SendCommand(H264_CMD_STREAM_BUSY, &ch, 1);
        return 0;
    }
    // No room among the channel's streams (its slots held by web viewers too): busy, not silence.
    if (!ClaimH264StreamPlaces(*this, ch)) {
        SendCommand(H264_CMD_STREAM_BUSY, &ch, 1);
        return 0;
    }
    m_sender = new CH264StreamSender(m_peerAddress, m_socket, int32_t(ch));
    if (m_sender->EnableQueue(1) == 0) {
        delete m_sender;
        m_sender = nullptr;
        return 0;
    }
    // The channel's slots are shared with the web server's streams, on the same ladder; a stream
    // whose slot is taken stops its sender, and the session ends at the server's next sweep.
    CH264StreamSender* sender = m_sender;
    const std::string holder = m_userName[0] != '\0' ? std::string(m_userName) : PeerText();
    if (channel->AddStreamClient(sender->GetQueue(), {holder, StreamWorth(m_userName), [sender] { sender->RequestStop(); }}) == 0) {
        DetachSender();
        SendCommand(H264_CMD_STREAM_BUSY, &ch, 1);
        return 0;
    }
    m_channel = ch;
    SendCommand(H264_CMD_STREAM_STARTED, &ch, 1);
    m_sender->SetNotify(1);
    const int32_t a = int32_t(m_peerAddress >> 24), b = int32_t(m_peerAddress >> 16 & 0xFF),
                  c = int32_t(m_peerAddress >> 8 & 0xFF), d = int32_t(m_peerAddress & 0xFF);
    if (StreamLog().Note(PeerText()))
        ::WriteEventLog(kEventLogNetwork, 0, FormatLangString(kTextPeerStreams, a, b, c, d, int32_t(ch)));
    m_streamState = kStreaming;
    m_loginState = 1;
    return 1;
}

void CH264Session::HandlePtz(const BYTE* payload, int32_t length)
{
    if (length < 2 || m_loginState == 0)
        return;
    CChannel* channel = ExistingChannel(m_channel);
    if (channel == nullptr ||
        !IsRemoteAccessAllowed(RemoteServer::Station, LoginSwitchOn() ? 1 : 0, m_userName, RemoteRight::Ptz,
                               DWORD(m_channel)))
        return;
    const BYTE code = payload[0];
    const BYTE parameter = payload[1];
    // The channel's command worker asks the camera: this session never waits for it.
    if (code == kPtzStop || code == kPtzHome) {
        channel->QueueCameraRequest({TCAMERA_REQUEST::EKind::Ptz, code, parameter});
        m_lastPtzCode = 0;
    } else if (code >= 1 && code <= 6) {
        if (!(code == m_lastPtzCode && channel->HasPtzStopRequest(code)))
            channel->QueueCameraRequest({TCAMERA_REQUEST::EKind::Ptz, code, parameter});
        m_lastPtzCode = code;
    }
}

bool CH264Session::SendCommand(BYTE command, const BYTE* payload, int32_t length)
{
    if (m_socket < 0 || length < 0 || size_t(length) > H264_SEND_BYTES - H264_MSG_HEADER_BYTES - 1)
        return false;
    BYTE message[H264_SEND_BYTES];
    std::memcpy(message, kMagic, 4);
    std::memset(message + 4, 0, 4); // the session field: this side always sends 0
    const WORD field = WORD(length + 1);
    message[8] = BYTE(field);
    message[9] = BYTE(field >> 8);
    message[10] = command;
    if (length > 0)
        std::memcpy(message + 11, payload, size_t(length));
    const size_t total = H264_MSG_HEADER_BYTES + 1 + size_t(length);
    // Once a stream runs its sender writes the connection: a message of ours sent from here
    // could land inside a frame.
    if (m_sender != nullptr)
        return m_sender->QueueMessage(message, total);
    return SendSocket(m_socket, message, total) == ssize_t(total);
}

void LogDueStationServerCounts()
{
    LoginLog().LogDue();
    StreamLog().LogDue();
}

void ForgetStationServerCounts()
{
    LoginLog().Reset();
    StreamLog().Reset();
}

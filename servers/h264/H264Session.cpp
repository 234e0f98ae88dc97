#include "servers/h264/H264Session.h"

#include "core/EventLog.h"
#include "platform/LangStrings.h"
#include "platform/Sockets.h"

#include <cstring>

namespace {
constexpr BYTE kMagic[4] = {'V', 'S', 'M', 'X'};
constexpr int kMaxMessagesPerCall = 50;
constexpr WORD kMaxLength = WORD(H264_RECEIVE_BYTES - H264_MSG_HEADER_BYTES);
constexpr int kEventLogNetwork = 2;

constexpr UINT kTextLoggedIn = 452;
constexpr UINT kTextLoginRefused = 453;
constexpr UINT kTextStreamStarted = 455;
constexpr UINT kTextBusy = 456;
constexpr UINT kTextNoChannel = 457;
constexpr UINT kTextNoRight = 458;
} // namespace

CH264Session::CH264Session(DWORD peerAddress, int socket)
    : m_peerAddress(peerAddress), m_socket(socket), m_receive(std::make_unique<BYTE[]>(H264_RECEIVE_BYTES))
{
}

CH264Session::~CH264Session() = default;

int CH264Session::OnReceive(const BYTE* data, int32_t count)
{
    int32_t taken = 0;
    for (int handled = 0; handled < kMaxMessagesPerCall && taken < count; ++handled) {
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
            // A message without its command byte, or longer than the buffer: the framing cannot
            // be trusted.
            if (m_messageLength == 0 || m_messageLength > kMaxLength)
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
        if (HandleCommand(m_receive.get(), length) == 0)
            return -1;
        if (m_receive[10] == H264_CMD_STREAM_STARTED)
            return taken; // the rest belongs to the station stream
    }
    return taken;
}

void CH264Session::LogPeer(UINT textId, int32_t channel, bool withChannel) const
{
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
    switch (command) {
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
        ::WriteEventLog(kEventLogNetwork, 0, FormatLangString(kTextBusy));
        return 0;
    case H264_CMD_NO_CHANNEL:
        LogPeer(kTextNoChannel, channelByte, true);
        return 0;
    case H264_CMD_NO_RIGHT:
        LogPeer(kTextNoRight, channelByte, true);
        return 0;
    case H264_CMD_PTZ:
        // Relayed only for a stream this side serves; a client serves none, so it is ignored.
        return 1;
    default:
        // Login and start requests are the serving side's, which a client never answers.
        return 0;
    }
}

bool CH264Session::SendCommand(BYTE command, const BYTE* payload, int32_t length)
{
    if (m_socket < 0 || length < 0 || size_t(length) > H264_SEND_BYTES - H264_MSG_HEADER_BYTES - 1)
        return false;
    BYTE message[H264_SEND_BYTES];
    std::memcpy(message, kMagic, 4);
    for (int i = 0; i < 4; ++i)
        message[4 + i] = BYTE(m_sessionValue >> (8 * i));
    const WORD field = WORD(length + 1);
    message[8] = BYTE(field);
    message[9] = BYTE(field >> 8);
    message[10] = command;
    if (length > 0)
        std::memcpy(message + 11, payload, size_t(length));
    const size_t total = H264_MSG_HEADER_BYTES + 1 + size_t(length);
    return SendSocket(m_socket, message, total) == ssize_t(total);
}

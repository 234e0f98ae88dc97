// The RTP road of the H.264 cameras: one GET, a reply head, an SDP, then RTP packets on the same
// connection. Runs on the camera's receive thread; the caller posts the end.
#include "sources/receivers/HttpStreamReceiver.h"
#include "sources/receivers/ReceiverSocket.h"
#include "sources/HttpReplyParsers.h"

#include "channel/Channel.h"
#include "core/Messages.h"
#include "core/TextField.h"
#include "platform/Sockets.h"
#include "platform/Threads.h"
#include "sources/RtpOverHttp.h"

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr WPARAM kStatusSilent = 7;
constexpr WPARAM kStatusWaitFailed = 9;
constexpr WPARAM kStatusReplyAccepted = 10;

constexpr BYTE kEndStopped = 0;
constexpr BYTE kEndConnection = 2;
constexpr BYTE kEndSilent = 3;
constexpr BYTE kEndRefused = 4;

// The channel as the packet reader's sink.
class CChannelRtpSink : public IRtpStreamSink
{
public:
    explicit CChannelRtpSink(CChannel& channel) : m_channel(channel) {}

    void OnVideoConfig(const BYTE* data, int32_t length) override { m_channel.SetVideoCodecConfig(data, length); }

    void OnVideoFormat(const TRTP_FORMAT& format) override
    {
        const TFORMAT_REPORT report = MakeVideoFormatReport(format);
        m_channel.ReportVideoFormat(report.wParam, report.lParam);
    }

    void OnAudioFormat(const TRTP_FORMAT& format, int32_t bits) override
    {
        const TFORMAT_REPORT report = MakeAudioFormatReport(format, bits);
        PostThreadMessage(m_channel.GetThreadId(), UM_AUDIO_FORMAT_REPORT, report.wParam, report.lParam);
    }

    void OnVideoFrame(const BYTE* data, int32_t length, const TRTP_FORMAT& format, uint32_t timestamp) override
    {
        m_channel.PushFrame(1, data, length, TMEDIA_FORMAT{format.codecType, format.first, format.second},
                            TCAMERA_STAMP{timestamp, RTP_VIDEO_CLOCK_RATE});
    }

    void OnVideoFrameTooLarge(int32_t length) override { m_channel.DropAtIntake(length); }

    void OnAudioFrame(const BYTE* data, int32_t length, const TRTP_FORMAT& format, uint32_t timestamp) override
    {
        // The sound's RTP clock counts its samples.
        const uint32_t rate = format.first > 0 ? uint32_t(format.first) : 0;
        m_channel.PushFrame(2, data, length, TMEDIA_FORMAT{format.codecType, format.first, format.second},
                            TCAMERA_STAMP{timestamp, rate});
    }

private:
    CChannel& m_channel;
};

// The camera's own request: its credentials travel in its own "Authorization: user pass" line,
// and the two lines after the empty line belong to the request text.
std::string BuildRtpRequest(const TCHANNEL_CONFIG& config)
{
    char text[1024];
    const int n = std::snprintf(text, sizeof text,
                                "GET /%s HTTP/1.1\r\nHost: %s:%d\r\nAccept: */*\r\nUser-Agent: HTTP agent\r\n"
                                "Cache-Control: no-cache\r\nAuthorization: %s %s\r\n\r\nCseq: 1\r\n"
                                "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n",
                                std::string(FieldText(config.accessname)).c_str(), std::string(FieldText(config.netipaddr)).c_str(),
                                int(config.netport), std::string(FieldText(config.username)).c_str(),
                                std::string(FieldText(config.passwd)).c_str());
    return n > 0 && size_t(n) < sizeof text ? std::string(text, size_t(n)) : std::string();
}

// The length of the packet at the front of the buffer, once its length field is in; 0 before.
uint64_t FrontPacketBytes(const std::vector<BYTE>& buffer, size_t fill)
{
    if (fill < 8)
        return 0;
    const BYTE* p = buffer.data() + 4;
    return (uint64_t(p[0]) << 24 | uint64_t(p[1]) << 16 | uint64_t(p[2]) << 8 | uint64_t(p[3])) + 8;
}

} // namespace

BYTE ReceiveRtpOverHttp(int socket, CChannel& channel)
{
    const std::string request = BuildRtpRequest(channel.GetSourceSettings());
    if (request.empty() || SendSocket(socket, request.data(), request.size()) != ssize_t(request.size()))
        return kEndConnection;

    CChannelRtpSink sink(channel);
    std::optional<CRtpPacketReader> reader;
    const TReceiveTimings timings = GetReceiveTimings();
    CPictureWatch watch(channel);
    // Grows to the packets the camera announces; one past the bound is skipped and reported.
    std::vector<BYTE> buffer(size_t(RTP_RECEIVE_BUFFER_BYTES) + 1);
    size_t fill = 0;
    uint64_t skip = 0; // bytes of a too large packet still to come
    int idle = 0;
    for (;;) {
        if (channel.IsReceiveStopped())
            return kEndStopped;
        const int ready = WaitReadable(socket, timings.roundMs);
        if (ready < 0) {
            PostReceiverStatus(channel, kStatusWaitFailed);
            return kEndConnection;
        }
        if (ready == 0) {
            if (++idle >= timings.idleRounds) {
                PostReceiverStatus(channel, kStatusSilent);
                return kEndSilent;
            }
            continue;
        }
        idle = 0;
        if (fill + 1 >= buffer.size()) {
            const uint64_t packet = reader ? FrontPacketBytes(buffer, fill) : 0;
            if (reader && packet > fill && packet <= uint64_t(RTP_MAX_PACKET_BYTES)) {
                buffer.resize(size_t(packet) + 1);
            } else if (reader && packet > fill) {
                channel.DropAtIntake(int32_t(std::min<uint64_t>(packet, INT32_MAX)));
                skip = packet - fill;
                fill = 0;
            } else {
                fill = 0; // a reply head or an SDP that never ends
            }
        }
        const ssize_t got = RecvSocket(socket, buffer.data() + fill, buffer.size() - 1 - fill);
        if (got <= 0)
            return kEndConnection;
        if (skip > 0) {
            const size_t skipped = size_t(std::min<uint64_t>(skip, uint64_t(got)));
            skip -= skipped;
            std::memmove(buffer.data() + fill, buffer.data() + fill + skipped, size_t(got) - skipped);
            fill += size_t(got) - skipped;
            buffer[fill] = 0;
            if (fill == 0)
                continue;
        } else {
            fill += size_t(got);
            buffer[fill] = 0;
        }
        // Silence is counted by the rounds above; data that never give a picture count here.
        if (watch.IsStarved()) {
            PostReceiverStatus(channel, RECEIVER_STATUS_NO_PICTURE);
            return kEndSilent;
        }

        if (!reader) {
            const char* text = reinterpret_cast<const char*>(buffer.data());
            const int head = CheckRtspReplyStatus(text, fill, nullptr);
            if (head == 0)
                continue;
            if (head == REPLY_HEAD_TOO_LARGE)
                PostReceiverStatus(channel, RECEIVER_STATUS_HEAD_TOO_LARGE);
            if (head < 4)
                return kEndRefused;
            TSDP_MEDIA media;
            const int sdp = ParseSdpMedia(text + head, fill - size_t(head), &media);
            if (sdp < 0)
                continue;
            const size_t used = size_t(head) + size_t(sdp);
            std::memmove(buffer.data(), buffer.data() + used, fill - used);
            fill -= used;
            reader.emplace(media, sink);
            PostReceiverStatus(channel, kStatusReplyAccepted);
        }
        const size_t taken = reader->TakePackets(buffer.data(), fill);
        std::memmove(buffer.data(), buffer.data() + taken, fill - taken);
        fill -= taken;
    }
}

// The receive thread of H.264 cameras and, on the ASF road, its demultiplexer thread. The
// receive thread never parses ASF: it forwards what it reads to the FIFO, from which the
// demultiplexer thread's reads take it at their own pace.
#include "sources/receivers/HttpStreamReceiver.h"
#include "sources/receivers/ReceiverSocket.h"
#include "sources/HttpReplyParsers.h"

#include "channel/Channel.h"
#include "channel/media/Demuxer.h"
#include "core/ByteFifo.h"
#include "core/HttpRequestWriter.h"
#include "core/Messages.h"
#include "core/TextField.h"
#include "platform/Clock.h"
#include "platform/KernelObject.h"
#include "platform/Sockets.h"
#include "platform/Threads.h"
#include "platform/ui/MessageBox.h"
#include "sources/CameraHttp.h"
#include "sources/CameraTable.h"
#include "sources/RtpOverHttp.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr const char* kCameraBrand = "KORVEX";
constexpr int32_t kReceiveBufferBytes = 256256;
// A FIFO write of its whole capacity is refused: every read stays below it.
constexpr int32_t kReadLimit = kByteFifoCapacity - 1;
constexpr int32_t kDemuxStartBytes = 500;
constexpr int32_t kPacketBufferBytes = kMaxPictureBytes;
constexpr DWORD kDemuxRetryMs = 50;
constexpr int32_t kKorvexAudioPacket = 656;
constexpr int32_t kKorvexAudioFrame = 164;

constexpr UINT kCaptionError = 179;
constexpr UINT kTextNoDemuxThread = 215;

constexpr WPARAM kStatusConnecting = 1;
constexpr WPARAM kStatusEnded = 5;
constexpr WPARAM kStatusSilent = 7;
constexpr WPARAM kStatusRefused = 8;
constexpr WPARAM kStatusWaitFailed = 9;
constexpr WPARAM kStatusReplyAccepted = 10;

constexpr BYTE kEndStopped = 0; // also: the camera refused the request (final)
constexpr BYTE kEndNoConnection = 1;
constexpr BYTE kEndConnection = 2;
constexpr BYTE kEndSilent = 3;
constexpr BYTE kEndNoDemuxer = 4; // also: host not resolved
constexpr BYTE kEndRequestNotSent = 5; // also: socket not created
constexpr BYTE kEndNoNonBlocking = 6;
constexpr BYTE kEndNoBlocking = 7;
constexpr BYTE kEndNoSendTimeout = 8;

bool IsRtpModel(WORD model)
{
    return IsCameraBrand(model, kCameraBrand) && (model & 0xFF) <= 1;
}

std::string BuildAsfRequestLine(const TCHANNEL_CONFIG& config)
{
    const std::string path(FieldText(config.accessname));
    if (!IsCameraBrand(config.ipcammodel, kCameraBrand))
        return "GET /" + path + " HTTP/1.1";
    return "GET /" + path + "?user=" + EncodeRequestCredential(FieldText(config.username)) +
           "&pwd=" + EncodeRequestCredential(FieldText(config.passwd)) + "&resolution=32&rate=0 HTTP/1.1";
}

// One camera connection's ASF road, from the connect to its end.
class CAsfReceiver
{
public:
    CAsfReceiver(CChannel& channel, const TCHANNEL_CONFIG& config, uint32_t address)
        : m_channel(channel), m_config(config), m_address(address), m_buffer(new BYTE[kReceiveBufferBytes]),
          m_watch(channel)
    {
        m_params.channel = &channel;
        m_params.fifo = &m_fifo;
        m_params.demuxType = BYTE(DEMUX_TYPE_ASF);
    }

    ~CAsfReceiver()
    {
        // Fixed order: stop flag, close the FIFO (wakes a blocked read), join, then the FIFO goes.
        m_params.stop.store(1);
        m_fifo.Close();
        PostReceiverStatus(m_channel, kStatusEnded);
        CloseConnection();
        if (m_demuxThread != nullptr) {
            WaitForSingleObject(m_demuxThread, INFINITE);
            CloseHandle(m_demuxThread);
        }
    }

    BYTE Run()
    {
        const std::string requestLine = BuildAsfRequestLine(m_config);
        const std::string hostLine = BuildHostLine(m_config.netipaddr, WORD(m_config.netport));
        CDigestChallenges challenges;
        for (;;) {
            const std::string authorization = m_channel.BuildCameraAuthorization(requestLine);
            if (const int failed = Connect(); failed >= 0)
                return BYTE(failed);
            if (IsRtpModel(m_config.ipcammodel))
                return ReceiveRtpOverHttp(m_socket, m_channel);
            if (!SendHttpRequest(m_socket, requestLine, hostLine, authorization))
                return kEndRequestNotSent;
            std::string challenge;
            const int result = ReceiveAsf(&challenge);
            if (result >= 0)
                return BYTE(result);
            // A Digest challenge: connect again with Digest; a challenge beyond what one attempt
            // answers refuses the credentials.
            if (!challenges.ShouldAnswer(challenge) || !m_channel.ParseDigestChallenge(challenge)) {
                PostReceiverStatus(m_channel, kStatusRefused);
                return kEndStopped;
            }
            CloseConnection();
        }
    }

private:
    // The connection into m_socket: -1, or the end reason when there is none.
    int Connect()
    {
        const EReceiverConnect result = ConnectReceiverSocket(m_address, WORD(m_config.netport), m_channel, &m_socket);
        if (result == EReceiverConnect::Connected)
            return -1;
        return int(ReportConnectFailure(m_channel, result,
                                        {kEndStopped, kEndRequestNotSent, kEndNoNonBlocking, kEndNoBlocking,
                                         kEndNoSendTimeout, kEndNoConnection, true}));
    }

    void CloseConnection()
    {
        if (m_socket >= 0) {
            ShutdownSocket(m_socket);
            CloseSocket(m_socket);
            m_socket = -1;
        }
    }

    // The end reason, or -1 for a Digest challenge (in *challenge) to be answered.
    int ReceiveAsf(std::string* challenge)
    {
        const TReceiveTimings timings = GetReceiveTimings();
        int32_t fill = 0;
        int idle = 0;
        for (;;) {
            if (m_channel.IsReceiveStopped())
                return kEndStopped;
            const int ready = WaitReadable(m_socket, timings.roundMs);
            if (ready < 0) {
                PostReceiverStatus(m_channel, kStatusWaitFailed);
                return kEndConnection;
            }
            if (ready == 0) {
                if (++idle >= timings.idleRounds) {
                    PostReceiverStatus(m_channel, kStatusSilent);
                    return kEndSilent;
                }
                continue;
            }
            idle = 0;
            if (fill >= kReadLimit)
                fill = 0;
            const ssize_t got = RecvSocket(m_socket, m_buffer.get() + fill, size_t(kReadLimit - fill));
            if (got <= 0)
                return kEndConnection;
            // Silence is counted by the rounds above; data that never give a picture count here.
            if (m_watch.IsStarved()) {
                PostReceiverStatus(m_channel, RECEIVER_STATUS_NO_PICTURE);
                return kEndSilent;
            }
            fill += int32_t(got);
            m_buffer[fill] = 0;
            int32_t forward = 0;
            if (m_replyPending) {
                const int head = CheckRtspReplyStatus(reinterpret_cast<const char*>(m_buffer.get()), size_t(fill),
                                                      challenge);
                if (head == 0)
                    continue;
                if (head == 2)
                    return -1;
                if (head < 4) {
                    PostReceiverStatus(m_channel, head == REPLY_HEAD_TOO_LARGE ? RECEIVER_STATUS_HEAD_TOO_LARGE
                                                                               : kStatusRefused);
                    return kEndStopped;
                }
                forward = head;
                m_replyPending = false;
                PostReceiverStatus(m_channel, kStatusReplyAccepted);
            }
            if (m_demuxThread == nullptr) {
                m_counted += fill;
                if (m_counted >= kDemuxStartBytes && !StartDemuxer())
                    return kEndNoDemuxer;
            }
            // A demultiplexer that gave up reads nothing more: its FIFO is left alone.
            if (m_params.ended.load() == 0 && fill > forward)
                m_fifo.Write(m_buffer.get() + forward, fill - forward, &m_channel.GetReceiveStopFlag());
            fill = 0;
        }
    }

    bool StartDemuxer()
    {
        DWORD id = 0;
        m_demuxThread = CreateThread(nullptr, 0, AsfDemuxThreadProc, &m_params, 0, &id);
        if (m_demuxThread == nullptr) {
            ShowMessageBox(kCaptionError, kTextNoDemuxThread);
            return false;
        }
        return true;
    }

    CChannel& m_channel;
    const TCHANNEL_CONFIG m_config;
    const uint32_t m_address;
    std::unique_ptr<BYTE[]> m_buffer;
    CByteFifo m_fifo;
    TASF_DEMUX_PARAMS m_params;
    HANDLE m_demuxThread = nullptr;
    CPictureWatch m_watch;
    int m_socket = -1;
    bool m_replyPending = true;
    int32_t m_counted = 0;
};

void PostVideoFormat(CChannel& channel, const TMEDIA_FORMAT& format)
{
    channel.ReportVideoFormat(WPARAM(format.codecType), LPARAM(DWORD(format.width) * 65536u + DWORD(format.height)));
}

void PostAudioFormat(CChannel& channel, const TDEMUX_STREAM_INFO& info)
{
    PostThreadMessage(channel.GetThreadId(), UM_AUDIO_FORMAT_REPORT,
                      WPARAM(DWORD(info.audioCodec) + (info.audioBitRate / 1000u) * 256u),
                      LPARAM(DWORD(info.channels) * 16777216u + DWORD(info.sampleRate)));
}

// The demultiplexer's work once it has a session: formats, then packets until the stop flag.
void DemuxPackets(TASF_DEMUX_PARAMS& params, TDEMUX_SESSION* demuxer)
{
    CChannel& channel = *params.channel;
    const TDEMUX_STREAM_INFO* info = MediaGetDemuxStreamInfo(demuxer);
    if (info == nullptr || info->videoCodec == 0 || info->width < 16 || info->height < 16)
        return;
    const TMEDIA_FORMAT video{info->videoCodec, info->width, info->height};
    channel.SetVideoCodecConfig(info->videoConfig, info->videoConfigLength);
    PostVideoFormat(channel, video);
    TMEDIA_FORMAT audio;
    if (info->audioCodec != 0) {
        audio = TMEDIA_FORMAT{info->audioCodec, info->sampleRate, info->channels};
        // Before the report: WMA decodes at the stream's own rate only with its block align.
        channel.SetAudioCodecConfig(info->audioConfig, info->audioConfigLength, info->audioBlockAlign,
                                    WORD(std::min<DWORD>(info->audioBitRate / 1000u, 0xFFFF)));
        PostAudioFormat(channel, *info);
    }
    const bool korvex = IsCameraBrand(channel.GetSourceSettings().ipcammodel, kCameraBrand);
    // Pages are taken as the packets use them.
    std::unique_ptr<BYTE[]> packet(new BYTE[kPacketBufferBytes]);
    while (params.stop.load() == 0) {
        BYTE kind = DEMUX_KIND_NONE;
        BYTE key = 0;
        int dropped = 0;
        int64_t presentationMs = -1;
        const int length =
            MediaReadDemuxPacket(demuxer, packet.get(), kPacketBufferBytes, &kind, &key, &dropped, &presentationMs);
        if (params.stop.load() != 0)
            break;
        if (length < 0) {
            // A read error or a broken stream: the camera may resynchronise; never spin.
            Sleep(kDemuxRetryMs);
            continue;
        }
        if (dropped > 0)
            channel.DropAtIntake(dropped);
        if (length == 0)
            continue;
        if (kind == DEMUX_KIND_VIDEO) {
            // The camera's presentation times place its pictures (and any it sends out of order).
            const TCAMERA_STAMP stamp =
                presentationMs >= 0 ? TCAMERA_STAMP{uint32_t(presentationMs), 1000} : TCAMERA_STAMP{};
            channel.PushFrame(1, packet.get(), length, video, stamp);
        } else if (kind == DEMUX_KIND_AUDIO) {
            // Its presentation times place its sound; the pieces of one packet share the packet's.
            const TCAMERA_STAMP stamp =
                presentationMs >= 0 ? TCAMERA_STAMP{uint32_t(presentationMs), 1000} : TCAMERA_STAMP{};
            if (korvex && length == kKorvexAudioPacket) {
                for (int32_t at = 0; at < kKorvexAudioPacket; at += kKorvexAudioFrame)
                    channel.PushFrame(2, packet.get() + at, kKorvexAudioFrame, audio, stamp);
            } else {
                channel.PushFrame(2, packet.get(), length, audio, stamp);
            }
        }
    }
}

} // namespace

int OnAsfStreamRead(void* fifo, BYTE* buffer, int length)
{
    if (fifo == nullptr)
        return 0;
    return static_cast<CByteFifo*>(fifo)->Read(buffer, length);
}

DWORD AsfDemuxThreadProc(void* argument)
{
    TASF_DEMUX_PARAMS& params = *static_cast<TASF_DEMUX_PARAMS*>(argument);
    if (TDEMUX_SESSION* demuxer = MediaOpenDemuxer(params.demuxType, params.fifo, OnAsfStreamRead)) {
        DemuxPackets(params, demuxer);
        MediaCloseDemuxer(demuxer);
    }
    params.ended.store(1);
    return 0;
}

DWORD HttpStreamThreadProc(void* argument)
{
    CChannel& channel = *static_cast<CChannel*>(argument);
    const TCHANNEL_CONFIG config = channel.GetSourceSettings();
    if (config.accessmode != STREAM_KIND_H264)
        return 0;
    const uint32_t address = ResolveHostAddress(config.netipaddr);
    channel.LogConnectTarget(address);
    BYTE reason = kEndNoDemuxer;
    if (address != 0) {
        PostReceiverStatus(channel, kStatusConnecting);
        CAsfReceiver receiver(channel, config, address);
        reason = receiver.Run();
    } else {
        PostReceiverStatus(channel, kStatusEnded);
    }
    PostReceiverEnd(channel, kDisconnectH264Camera, reason);
    return 0;
}

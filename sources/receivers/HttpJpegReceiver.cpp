// One camera connection after another until the channel stops the source: connect, send the
// model's request with the channel's authorization, judge the reply head, then cut pictures.
#include "sources/receivers/HttpJpegReceiver.h"
#include "sources/receivers/ReceiverSocket.h"

#include "channel/Channel.h"
#include "channel/ChannelTypes.h"
#include "core/HttpRequestWriter.h"
#include "core/TextField.h"
#include "platform/Sockets.h"
#include "sources/CameraHttp.h"
#include "sources/HttpReplyParsers.h"
#include "sources/JpegStreamCutter.h"

#include <cctype>
#include <string>

namespace {

constexpr BYTE kCodecMjpeg = 10;

enum : WPARAM
{
    kStatusConnecting = 1,
    kStatusEnded = 5,
    kStatusSending = 6,
    kStatusSilent = 7,
    kStatusRefused = 8,
    kStatusWaitFailed = 9,
    kStatusFirstReply = 10,
};

enum : LPARAM
{
    kEndStopped = 0,
    kEndNoFirstConnection = 1,
    kEndConnectionLost = 2,
    kEndSilent = 3,
    kEndNotResolved = 4,
    kEndRequestFailed = 5,
    kEndNoNonBlocking = 6,
    kEndNoBlocking = 7,
    kEndNoBoundary = 8,
    kEndNoSendTimeout = 51,
};

class CHttpJpegReceiver : public IJpegPictureSink
{
public:
    CHttpJpegReceiver(CChannel& channel, const TCHANNEL_CONFIG& config)
        : m_channel(channel), m_config(config), m_cutter(config.accessmode), m_watch(channel)
    {
        m_format.codecType = kCodecMjpeg;
    }

    ~CHttpJpegReceiver() override { CloseSocket(m_socket); }

    DWORD Run();

    void OnPicture(const BYTE* data, int32_t length) override
    {
        if (m_format.width == 0 || m_format.height == 0)
            m_channel.ReportJpegFormat(data, length, m_format);
        m_channel.PushFrame(1, data, length, m_format);
        ++m_picturesThisConnection;
    }

    void OnPictureTooLarge(int32_t length) override { m_channel.DropAtIntake(length); }

    bool SendNextRequest() override
    {
        return SendHttpRequest(m_socket, m_requestLine, m_hostLine, m_authorization) != 0;
    }

private:
    // What ended a connection: a challenge answered on a new one, the camera closing it (a
    // single-picture camera after each reply), or the end of the thread.
    enum class EStep { Challenge, Closed, End };

    DWORD End(LPARAM reason)
    {
        PostReceiverStatus(m_channel, kStatusEnded);
        CloseSocket(m_socket);
        m_socket = -1;
        PostReceiverEnd(m_channel, kDisconnectJpegCamera, reason);
        return 0;
    }

    // What the cutter mended or dropped since the last look goes into the channel's counts.
    void ReportCutterCounts()
    {
        const uint32_t lying = m_cutter.GetLyingLengthCount();
        const uint32_t damaged = m_cutter.GetDamagedCount();
        if (lying != m_lyingSeen || damaged != m_damagedSeen)
            m_channel.CountSourceFaults(lying - m_lyingSeen, damaged - m_damagedSeen);
        m_lyingSeen = lying;
        m_damagedSeen = damaged;
    }

    // One connection up to its request; false with *reason set when the thread ends.
    bool Connect(LPARAM* reason);
    // The connection's reads until it is lost (JPEG mode) or the thread ends.
    EStep Receive(LPARAM* reason);

    CChannel& m_channel;
    TCHANNEL_CONFIG m_config;
    CJpegStreamCutter m_cutter;
    CPictureWatch m_watch; // over the thread's connections: one camera, one source
    TMEDIA_FORMAT m_format;
    uint32_t m_address = 0;
    int m_socket = -1;
    std::string m_requestLine, m_hostLine, m_authorization;
    bool m_replyAccepted = false;
    bool m_headPending = true;
    CDigestChallenges m_challenges;
    int m_idle = 0;
    int m_picturesThisConnection = 0;
    uint32_t m_lyingSeen = 0;
    uint32_t m_damagedSeen = 0;
};

bool CHttpJpegReceiver::Connect(LPARAM* reason)
{
    m_authorization = m_channel.BuildCameraAuthorization(m_requestLine);
    const EReceiverConnect result = ConnectReceiverSocket(m_address, WORD(m_config.netport), m_channel, &m_socket);
    if (result != EReceiverConnect::Connected) {
        // Also after the camera answered before: the channel's growing pause, not this thread,
        // decides when it is asked again.
        *reason = ReportConnectFailure(m_channel, result,
                                       {kEndStopped, kEndRequestFailed, kEndNoNonBlocking, kEndNoBlocking,
                                        kEndNoSendTimeout, kEndNoFirstConnection});
        return false;
    }
    m_cutter.Reset();
    m_picturesThisConnection = 0;
    // Every connection is judged by its own reply head: a camera that later refuses is heard.
    m_headPending = true;
    if (!m_replyAccepted)
        PostReceiverStatus(m_channel, kStatusSending);
    if (!SendHttpRequest(m_socket, m_requestLine, m_hostLine, m_authorization)) {
        *reason = kEndRequestFailed;
        return false;
    }
    return true;
}

CHttpJpegReceiver::EStep CHttpJpegReceiver::Receive(LPARAM* reason)
{
    const TReceiveTimings timings = GetReceiveTimings();
    for (;;) {
        if (m_channel.IsReceiveStopped()) {
            *reason = kEndStopped;
            return EStep::End;
        }
        const int ready = WaitReadable(m_socket, timings.roundMs);
        if (ready < 0) {
            PostReceiverStatus(m_channel, kStatusWaitFailed);
            *reason = kEndConnectionLost;
            return EStep::End;
        }
        if (ready == 0) {
            if (++m_idle >= timings.idleRounds) {
                m_cutter.DeliverRestOnClose(*this);
                PostReceiverStatus(m_channel, kStatusSilent);
                *reason = kEndSilent;
                return EStep::End;
            }
            continue;
        }
        m_idle = 0;
        BYTE* area = m_cutter.ReadArea();
        const ssize_t got = RecvSocket(m_socket, area, m_cutter.ReadSpace());
        if (got <= 0) {
            // A whole picture still waiting for what would end it is the camera's last.
            if (!m_headPending)
                m_cutter.DeliverRestOnClose(*this);
            if (m_config.accessmode == JPEG_CUT_MULTIPART) {
                *reason = kEndConnectionLost;
                return EStep::End;
            }
            ReportCutterCounts();
            return EStep::Closed;
        }
        m_cutter.CommitRead(size_t(got));
        // Silence is counted by the rounds above; data that never give a picture count here.
        if (m_watch.IsStarved()) {
            PostReceiverStatus(m_channel, RECEIVER_STATUS_NO_PICTURE);
            *reason = kEndSilent;
            return EStep::End;
        }
        if (m_headPending) {
            std::string challenge;
            const int verdict = m_cutter.TakeReplyHead(&challenge);
            if (verdict == REPLY_HEAD_INCOMPLETE)
                continue;
            if (verdict == REPLY_HEAD_TOO_LARGE) {
                PostReceiverStatus(m_channel, RECEIVER_STATUS_HEAD_TOO_LARGE);
                *reason = kEndRequestFailed;
                return EStep::End;
            }
            if (verdict == REPLY_DIGEST_CHALLENGE) {
                if (m_challenges.ShouldAnswer(challenge) && m_channel.ParseDigestChallenge(challenge))
                    return EStep::Challenge;
                PostReceiverStatus(m_channel, kStatusRefused);
                *reason = kEndRequestFailed;
                return EStep::End;
            }
            if (verdict != REPLY_OK) {
                PostReceiverStatus(m_channel, kStatusRefused);
                *reason = kEndRequestFailed;
                return EStep::End;
            }
            if (!m_replyAccepted)
                PostReceiverStatus(m_channel, kStatusFirstReply);
            m_replyAccepted = true;
            m_headPending = false;
            // Accepted credentials: a later challenge is answered again.
            m_challenges.OnAccepted();
        }
        m_cutter.Extract(*this);
        ReportCutterCounts();
        if (m_cutter.IsFramingBroken()) {
            *reason = kEndConnectionLost;
            return EStep::End;
        }
        if (m_cutter.IsBoundaryMissing()) {
            PostReceiverStatus(m_channel, RECEIVER_STATUS_NO_BOUNDARY);
            *reason = kEndNoBoundary;
            return EStep::End;
        }
    }
}

DWORD CHttpJpegReceiver::Run()
{
    const std::string host(FieldText(m_config.netipaddr));
    m_address = ResolveHostAddress(host.c_str());
    m_channel.LogConnectTarget(m_address);
    if (m_address == 0)
        return End(kEndNotResolved);
    PostReceiverStatus(m_channel, kStatusConnecting);
    const std::string path(FieldText(m_config.accessname));
    const std::string user(FieldText(m_config.username));
    const std::string password(FieldText(m_config.passwd));
    m_requestLine = "GET /" + path + " HTTP/1.1";
    m_channel.BuildVideoRequestLine(m_address, m_config.ipcammodel, path.c_str(), user.c_str(), password.c_str(),
                                    &m_requestLine);
    m_hostLine = BuildHostLine(host.c_str(), WORD(m_config.netport));

    LPARAM reason = kEndStopped;
    for (;;) {
        if (!Connect(&reason))
            return End(reason);
        const EStep step = Receive(&reason);
        if (step == EStep::End)
            return End(reason);
        CloseSocket(m_socket);
        m_socket = -1;
        // A connection closed without a picture ends the attempt: the channel's growing pause
        // keeps a camera that does it from being asked again at full speed.
        if (step == EStep::Closed && m_picturesThisConnection == 0)
            return End(kEndConnectionLost);
    }
}

} // namespace

DWORD HttpJpegThreadProc(void* param)
{
    CChannel& channel = *static_cast<CChannel*>(param);
    const TCHANNEL_CONFIG config = channel.GetSourceSettings();
    if (config.accessmode != JPEG_CUT_MULTIPART && config.accessmode != JPEG_CUT_SINGLE)
        return 0;
    CHttpJpegReceiver receiver(channel, config);
    return receiver.Run();
}

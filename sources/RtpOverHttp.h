// The RTP-over-HTTP stream of the H.264 cameras that answer one GET with a reply head, an SDP
// description and then RTP packets on the same connection: the reply check, the SDP's two media
// lines, and the packet reader that groups H.264 NAL units into access units by RTP timestamp.
// Pure code over received bytes; what it finds goes to a sink.
#pragma once

#include "core/PictureLimits.h"
#include "platform/WinTypes.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// The receive buffer and an access unit start at these sizes and grow to the packets and
// pictures the camera sends (a packet announces its length), up to the largest picture there is.
constexpr int32_t RTP_RECEIVE_BUFFER_BYTES = 256000;
constexpr int32_t RTP_ACCESS_UNIT_BYTES = 256000;
constexpr int32_t RTP_MAX_PACKET_BYTES = kMaxPictureBytes + 64;
constexpr int32_t RTP_CONFIG_BYTES = 1500;
constexpr int RTP_PACKETS_PER_READ = 100;
constexpr size_t RTP_PACKET_HEADER_BYTES = 20;
constexpr uint32_t RTP_VIDEO_CLOCK_RATE = 90000;

// The final reply head, judged once whole (its lines ended by CR LF or a bare LF, interim replies
// before it passed over): 0 while its blank line has not arrived, REPLY_HEAD_TOO_LARGE when
// REPLY_HEAD_MAX bytes hold no end of it. Then by the status code, whatever the reason phrase:
// 200 gives the offset after the head's blank line; 401 gives 1 without a Digest
// "WWW-Authenticate" header, 2 with one (the challenge, folded lines joined, copied out); any
// other code -1.
int CheckRtspReplyStatus(const char* data, size_t length, std::string* challenge);

// What the SDP's first "m=video" and "m=audio" lines say; zero for what they do not.
struct TSDP_MEDIA
{
    BYTE videoPayloadType = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool hasAudio = false; // payload type 0 is G.711: only an audio line says there is sound
    BYTE audioPayloadType = 0;
    int32_t sampleRate = 0;
    int32_t channels = 0;
};

// Reads the SDP that ends with a blank line within its first 2048 bytes: the offset after that
// line, or -1 while it has not arrived (the media are then all zero).
int ParseSdpMedia(const char* data, size_t length, TSDP_MEDIA* media);

// Program codec type of an audio payload type: 0 -> 9 (G.711 mu-law), 8 -> 8 (A-law),
// 97 -> 10 (G.726), 101 -> 6 (AMR-NB); 0 for any other.
BYTE MapRtpAudioPayload(BYTE payloadType);

// A stream's format as the channel is told it: codec type, then width and height for video or
// sample rate and channel count for audio.
struct TRTP_FORMAT
{
    int32_t codecType = 0;
    int32_t first = 0;
    int32_t second = 0;
};

// The wParam and lParam of the format reports to the channel thread: video codec type and
// width x 65536 + height; audio codec type + bits x 256 and channels x 16,777,216 + sample rate.
struct TFORMAT_REPORT
{
    DWORD wParam = 0;
    DWORD lParam = 0;
};
TFORMAT_REPORT MakeVideoFormatReport(const TRTP_FORMAT& format);
TFORMAT_REPORT MakeAudioFormatReport(const TRTP_FORMAT& format, int32_t bits);

class IRtpStreamSink
{
public:
    virtual ~IRtpStreamSink() = default;
    // The parameter sets (and SEI) gathered before the first picture; possibly none.
    virtual void OnVideoConfig(const BYTE* data, int32_t length) = 0;
    virtual void OnVideoFormat(const TRTP_FORMAT& format) = 0;
    // bits: 32 for G.726, else 8.
    virtual void OnAudioFormat(const TRTP_FORMAT& format, int32_t bits) = 0;
    // `timestamp`: the RTP timestamp of the unit's packets (90 kHz).
    virtual void OnVideoFrame(const BYTE* data, int32_t length, const TRTP_FORMAT& format, uint32_t timestamp) = 0;
    // An access unit larger than the largest picture there is was dropped: its length.
    virtual void OnVideoFrameTooLarge(int32_t length) = 0;
    // `timestamp`: the RTP timestamp of the packet (in samples of the sound's rate).
    virtual void OnAudioFrame(const BYTE* data, int32_t length, const TRTP_FORMAT& format, uint32_t timestamp) = 0;
};

// One connection's packets. Each packet: 4 bytes not examined, a big-endian length L of what
// follows offset 8, a 12-byte RTP header (marker bit at packet offset 9, timestamp at offset 12),
// then the payload. An access unit is handed on at once with its packet that carries the marker bit
// (RTP's end of a picture), else when the first packet of the next timestamp arrives: waiting for
// the next picture would hold each one a picture period (100 ms at 10 fps) for every viewer. A
// camera whose marker ends anything but a picture (parameter sets, a slice) is not believed again
// on the connection.
class CRtpPacketReader
{
public:
    CRtpPacketReader(const TSDP_MEDIA& media, IRtpStreamSink& sink);

    // Takes whole packets from the front of data, at most maxPackets: the bytes they held. A
    // packet that has not fully arrived stays.
    size_t TakePackets(const BYTE* data, size_t length, int maxPackets = RTP_PACKETS_PER_READ);

private:
    void TakeNalUnit(const BYTE* timestamp, bool marked, const BYTE* payload, size_t length);
    void HandOn();
    void Configure();

    TSDP_MEDIA m_media;
    IRtpStreamSink& m_sink;
    TRTP_FORMAT m_videoFormat;
    TRTP_FORMAT m_audioFormat;
    bool m_configured = false;
    BYTE m_config[RTP_CONFIG_BYTES] = {};
    int32_t m_configLength = 0;
    std::vector<BYTE> m_unit;
    int32_t m_unitLength = 0;
    int64_t m_unitDropped = 0; // bytes of the unit that did not fit: it is dropped whole
    bool m_unitHasSlice = false;
    BYTE m_timestamp[4] = {};
    bool m_lastMarked = false;  // the last video packet carried the marker bit
    bool m_markerLies = false;  // a marked packet was followed by one of its own timestamp
    bool m_endedAtMarker = false; // the unit of the current timestamp was handed on at its marker
};

#include "sources/RtpOverHttp.h"
#include "sources/HttpReplyParsers.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

namespace {

constexpr size_t kSdpExamined = 2048;
constexpr size_t kMediaLineWindow = 40;
constexpr BYTE kVideoPayloadH264 = 96;
constexpr int32_t kCodecH264 = 1;
constexpr int32_t kCodecG726 = 10;
constexpr int32_t kSmallestUnit = 5; // a collection this short or shorter is dropped
constexpr uint32_t kSmallestUsablePacket = 16; // RTP header and the 4 bytes that name the payload

constexpr BYTE kStartCode[4] = {0x00, 0x00, 0x00, 0x01};
constexpr BYTE kAudioTags[][4] = {{0x00, 0x01, 0x50, 0x00}, {0x00, 0x01, 0x14, 0x00}};
constexpr BYTE kConfigNalHeaders[] = {0x67, 0x68, 0x06}; // SPS, PPS, SEI as these cameras send them
constexpr BYTE kFirstSliceType = 1; // NAL unit types of a picture's slices: 1-5
constexpr BYTE kLastSliceType = 5;

struct TAudioPayload
{
    BYTE payloadType;
    BYTE codecType;
};
constexpr TAudioPayload kAudioPayloads[] = {{0, 9}, {8, 8}, {97, 10}, {101, 6}};

// Decimal digits at the token's start, as atoi reads them (saturating, never overflowing).
int32_t TokenNumber(std::string_view token)
{
    int64_t value = 0;
    for (char c : token) {
        if (c < '0' || c > '9')
            break;
        value = std::min<int64_t>(value * 10 + (c - '0'), INT32_MAX);
    }
    return int32_t(value);
}

// Token n (from 1) of the media line at text[at], within the window that starts there.
int32_t MediaToken(const char* text, size_t textLength, size_t at, int n)
{
    const size_t end = std::min(textLength, at + kMediaLineWindow);
    int index = 1;
    size_t start = at;
    for (size_t i = at; i <= end; ++i) {
        const bool separator = i == end || text[i] == '/' || text[i] == ' ' || text[i] == '\r' ||
                               text[i] == '\n' || text[i] == '\0';
        if (!separator)
            continue;
        if (index == n)
            return TokenNumber(std::string_view(text + start, i - start));
        if (i == end || text[i] == '\0')
            break;
        ++index;
        start = i + 1;
    }
    return 0;
}

uint32_t ReadBigEndian32(const BYTE* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

} // namespace

int CheckRtspReplyStatus(const char* data, size_t length, std::string* challenge)
{
    if (data == nullptr)
        return 0;
    // A head is judged whole: it may arrive in several reads, up to its size bound.
    const size_t examined = FindReplyHeadEnd(data, std::min(length, REPLY_HEAD_MAX));
    if (examined == 0)
        return length < REPLY_HEAD_MAX ? 0 : REPLY_HEAD_TOO_LARGE;
    const int code = ParseReplyStatusCode(data, examined);
    if (code == 200)
        return int(examined);
    if (code != 401)
        return -1;
    std::string line;
    if (FindDigestChallenge(data, examined, &line) <= 0)
        return 1;
    if (challenge != nullptr)
        *challenge = line;
    return 2;
}

int ParseSdpMedia(const char* data, size_t length, TSDP_MEDIA* media)
{
    *media = TSDP_MEDIA{};
    if (data == nullptr)
        return -1;
    // The description ends with a blank line, its lines ended as the reply head's are.
    const size_t after = FindReplyHeadEnd(data, std::min(length, kSdpExamined));
    if (after == 0)
        return -1;
    // The text ends at the line end before the blank line.
    size_t blank = after - 1; // the blank line's LF
    if (data[blank - 1] == '\r')
        --blank;
    --blank; // the LF that ends the last line
    if (blank > 0 && data[blank - 1] == '\r')
        --blank;
    const std::string_view text(data, blank);
    if (const size_t at = text.find("m=video"); at != std::string_view::npos) {
        media->videoPayloadType = BYTE(MediaToken(data, blank, at, 2));
        media->width = MediaToken(data, blank, at, 5);
        media->height = MediaToken(data, blank, at, 6);
    }
    if (const size_t at = text.find("m=audio"); at != std::string_view::npos) {
        media->hasAudio = true;
        media->audioPayloadType = BYTE(MediaToken(data, blank, at, 2));
        media->sampleRate = MediaToken(data, blank, at, 4);
        media->channels = MediaToken(data, blank, at, 5);
    }
    return int(after);
}

BYTE MapRtpAudioPayload(BYTE payloadType)
{
    for (const TAudioPayload& row : kAudioPayloads)
        if (row.payloadType == payloadType)
            return row.codecType;
    return 0;
}

TFORMAT_REPORT MakeVideoFormatReport(const TRTP_FORMAT& format)
{
    return {DWORD(format.codecType), DWORD(format.first) * 65536u + DWORD(format.second)};
}

TFORMAT_REPORT MakeAudioFormatReport(const TRTP_FORMAT& format, int32_t bits)
{
    return {DWORD(format.codecType) + DWORD(bits) * 256u, DWORD(format.second) * 16777216u + DWORD(format.first)};
}

CRtpPacketReader::CRtpPacketReader(const TSDP_MEDIA& media, IRtpStreamSink& sink)
    : m_media(media), m_sink(sink), m_unit(size_t(RTP_ACCESS_UNIT_BYTES))
{
}

size_t CRtpPacketReader::TakePackets(const BYTE* data, size_t length, int maxPackets)
{
    size_t taken = 0;
    for (int count = 0; count < maxPackets; ++count) {
        const BYTE* packet = data + taken;
        const size_t available = length - taken;
        if (available < RTP_PACKET_HEADER_BYTES)
            break;
        const uint32_t following = ReadBigEndian32(packet + 4);
        const uint64_t size = uint64_t(following) + 8;
        if (size > available)
            break;
        taken += size_t(std::max<uint64_t>(size, RTP_PACKET_HEADER_BYTES));
        if (following < kSmallestUsablePacket)
            continue;
        const BYTE* payload = packet + RTP_PACKET_HEADER_BYTES;
        const size_t payloadLength = following - 12;
        if (std::memcmp(payload, kStartCode, 4) == 0) {
            // A start code with nothing behind it is no unit: passed on, it would end the live
            // streams of the channel's RTSP players as an empty piece.
            if (payloadLength > sizeof kStartCode)
                TakeNalUnit(packet + 12, (packet[9] & 0x80) != 0, payload, payloadLength);
        } else if (std::memcmp(payload, kAudioTags[0], 4) == 0 || std::memcmp(payload, kAudioTags[1], 4) == 0) {
            m_sink.OnAudioFrame(payload + 4, int32_t(payloadLength - 4), m_audioFormat, ReadBigEndian32(packet + 12));
        }
    }
    return std::min(taken, length);
}

void CRtpPacketReader::TakeNalUnit(const BYTE* timestamp, bool marked, const BYTE* payload, size_t length)
{
    if (!m_configured) {
        const BYTE header = length > 4 ? payload[4] : 0;
        if (std::find(std::begin(kConfigNalHeaders), std::end(kConfigNalHeaders), header) !=
            std::end(kConfigNalHeaders)) {
            if (size_t(m_configLength) + length < size_t(RTP_CONFIG_BYTES)) {
                std::memcpy(m_config + m_configLength, payload, length);
                m_configLength += int32_t(length);
            }
        } else {
            Configure();
        }
    }
    if (std::memcmp(timestamp, m_timestamp, 4) != 0) {
        HandOn();
        std::memcpy(m_timestamp, timestamp, 4);
        m_endedAtMarker = false;
    } else if (m_lastMarked) {
        // The marker ends units of another kind (slices, parameter sets) at this camera: from now on
        // only the timestamp ends a picture.
        m_markerLies = true;
    }
    m_lastMarked = marked;
    // The rest of a picture already handed on at a marker that lied is dropped: passed on, it
    // would be a second picture of the same time.
    if (m_endedAtMarker)
        return;
    // A unit is handed on whole or not at all: a picture cut short would decode as damaged.
    if (m_unitDropped > 0 || size_t(m_unitLength) + length > size_t(kMaxPictureBytes)) {
        m_unitDropped += int64_t(length);
    } else {
        if (m_unit.size() < size_t(m_unitLength) + length)
            m_unit.resize(std::max(size_t(m_unitLength) + length, std::min(m_unit.size() * 2, size_t(kMaxPictureBytes))));
        std::memcpy(m_unit.data() + m_unitLength, payload, length);
        m_unitLength += int32_t(length);
        const BYTE type = length > 4 ? payload[4] & 0x1F : 0;
        m_unitHasSlice = m_unitHasSlice || (type >= kFirstSliceType && type <= kLastSliceType);
    }
    // Believed from the first picture on: a camera that began to be believed later would have its
    // pictures come a picture period sooner from then on, which the camera clock would take for
    // the network's jitter.
    if (marked && !m_markerLies && (m_unitHasSlice || m_unitDropped > 0)) {
        HandOn();
        m_endedAtMarker = true;
    }
}

void CRtpPacketReader::HandOn()
{
    if (m_unitDropped > 0)
        m_sink.OnVideoFrameTooLarge(int32_t(std::min<int64_t>(m_unitLength + m_unitDropped, INT32_MAX)));
    else if (m_unitLength > kSmallestUnit)
        m_sink.OnVideoFrame(m_unit.data(), m_unitLength, m_videoFormat, ReadBigEndian32(m_timestamp));
    m_unitLength = 0;
    m_unitDropped = 0;
    m_unitHasSlice = false;
}

void CRtpPacketReader::Configure()
{
    m_sink.OnVideoConfig(m_config, m_configLength);
    if (m_media.videoPayloadType == kVideoPayloadH264) {
        m_videoFormat = TRTP_FORMAT{kCodecH264, m_media.width, m_media.height};
        m_sink.OnVideoFormat(m_videoFormat);
    }
    if (const BYTE codec = m_media.hasAudio ? MapRtpAudioPayload(m_media.audioPayloadType) : 0; codec != 0) {
        m_audioFormat = TRTP_FORMAT{codec, m_media.sampleRate, m_media.channels};
        m_sink.OnAudioFormat(m_audioFormat, codec == kCodecG726 ? 32 : 8);
    }
    m_configured = true;
}

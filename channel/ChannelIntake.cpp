// Frames from the receive threads into the channel's queue. These run on the receive thread
// without the channel lock (the queue locks itself); a frame begun in pieces is finished by the
// same thread, so one connection's intake stays on its receive thread.
#include "channel/Channel.h"
#include "channel/ChannelSources.h"

#include "core/EventLog.h"
#include "core/FrameQueue.h"
#include "core/JpegCodec.h"
#include "core/KeyFrameProbe.h"
#include "core/LockedValue.h"
#include "core/MainApp.h"
#include "core/Messages.h"
#include "core/ScopedLock.h"
#include "platform/Clock.h"
#include "platform/LangStrings.h"
#include "platform/Threads.h"
#include "platform/ui/Window.h"

#include <cstring>

namespace {
// The largest picture there is; the queue grows to hold such pictures and the channel thread's
// packet buffer is as large. Another station's frames are as long as their word says: its 18 bits
// hold no length a station could not send.
constexpr int32_t kMaxVideoFrameBytes = kMaxPictureBytes;
// Five seconds of the densest sound a camera sends (G.711 at 48 kHz), which the frame word's
// length still carries.
constexpr int32_t kMaxAudioFrameBytes = 240000;
static_assert(kMaxAudioFrameBytes <= int32_t(FRAME_WORD_MAX_LENGTH), "an audio frame's length fits its word");
constexpr BYTE H264_START_CODE[4] = {0x00, 0x00, 0x00, 0x01};
constexpr DWORD kQueueRoomStepMs = 2;
constexpr UINT kTextNewTimeline = 727;
CLockedValue<TINTAKE_TIMINGS> g_intakeTimings;
static_assert(kChannelPacketBytes >= kMaxVideoFrameBytes + 4, "the channel thread takes every queued frame");
} // namespace

void CChannel::PushFrame(BYTE type, const BYTE* data, int32_t length, const TMEDIA_FORMAT& format,
                         TCAMERA_STAMP stamp)
{
    if (m_dataSeen.exchange(1) == 0) {
        m_cameraClock = CCameraClock{};
        m_newTimelineReported.store(0);
        PostConnectionStatus(kChannelStatusFirstData);
        m_cameraWorker->Wake(); // the camera's settings may be read now
    }
    const DWORD arrival = GetTickCount();

    int queued = 0;
    if (type == 1) {
        m_framesSinceTick.fetch_add(1);
        m_synced.store(1);
        if (data == nullptr || length < 1 || length > kMaxVideoFrameBytes) {
            DropAtIntake(length);
            return;
        }
        // Marked from the bytes, so that the queue's key-frame wait, the catch-up, the pre-record
        // and a file change each begin where decoding can.
        const bool key = IsKeyFrameUnit(DWORD(format.codecType), data, length);
        if (format.codecType == 10 && (length < 2 || data[0] != 0xFF || data[1] != 0xD8)) {
            DropAtIntake(length);
            return;
        }
        m_intake.CountVideoIn(key);
        TFRAME_WORD word = MakeFrameWord(true, 1, DWORD(length), key, DWORD(format.codecType),
                                         GetResolutionCode(format.width, format.height));
        const DWORD tick = stamp.unitsPerSecond != 0
                               ? m_cameraClock.PictureTick(stamp.value, stamp.unitsPerSecond, arrival)
                               : m_cameraClock.ArrivalTick(arrival);
        NoteNewTimeline();
        if (format.codecType == 1) {
            if (length >= 4 && std::memcmp(data, H264_START_CODE, 4) == 0) {
                queued = QueueFrame(data, word, length, length, tick);
            } else {
                word = SetFrameLength(word, DWORD(length + 4));
                queued = QueueFrame(H264_START_CODE, word, 4, length + 4, tick);
                if (queued)
                    m_frameQueue->AppendFrame(data, length);
            }
        } else {
            queued = QueueFrame(data, word, length, length, tick);
        }
        m_lastHeardTick.store(GetTickCount());
    } else if (type == 2) {
        const TFRAME_WORD word = MakeFrameWord(false, 1, DWORD(length), true, DWORD(format.codecType), 0);
        if (data == nullptr || length < 1 || length > kMaxAudioFrameBytes) {
            DropAtIntake(length);
            return;
        }
        if (format.codecType != 0) {
            const DWORD tick = m_cameraClock.SoundTick(stamp.value, stamp.unitsPerSecond, arrival, m_soundStretched.load());
            m_soundStamped.store(m_cameraClock.SoundStamped());
            m_soundScale.store(m_cameraClock.SoundScale());
            m_picturesRun.Set(m_cameraClock.PicturesRun());
            NoteNewTimeline();
            queued = QueueFrame(data, word, length, length, tick);
        }
        m_lastHeardTick.store(GetTickCount());
    }
    if (queued)
        RequestProcessing();
}

// Once per connection: a camera that restarts its clock is likely to do so again.
void CChannel::NoteNewTimeline()
{
    if (m_cameraClock.NewTimelines() == 0 || m_newTimelineReported.exchange(1) != 0)
        return;
    const int32_t channel = m_channelIndex + 1;
    ::WriteEventLog(EVENTLOG_NETWORK, channel, FormatLangString(kTextNewTimeline, channel));
}

TINTAKE_TIMINGS GetIntakeTimings()
{
    return g_intakeTimings.Get();
}

void SetIntakeTimings(const TINTAKE_TIMINGS& timings)
{
    g_intakeTimings.Set(timings);
}

// Queues a camera frame (PutFrame's arguments); a full queue is waited on as long as the
// channel thread takes frames (TINTAKE_TIMINGS). 0 when refused: counted, and the first of a
// connection told.
int CChannel::QueueFrame(const BYTE* data, DWORD word, int32_t bytesNow, int32_t totalBytes, DWORD tick)
{
    if (m_frameQueue->OfferFrame(data, word, bytesNow, totalBytes, tick))
        return 1;
    // The channel thread passes pictures on undecoded while it is behind, so a full queue empties
    // as long as that thread runs at all: the camera's later bytes wait in the socket meanwhile.
    // Nothing will make room for a stopped source, a channel that takes no frame before the first
    // picture, or a frame an empty queue refuses.
    const DWORD stallMs = GetIntakeTimings().queueStallMs;
    uint32_t taken = m_frameQueue->GetRemovedCount();
    DWORD waitedMs = 0;
    while (waitedMs < stallMs && !m_receiveStop.load() && m_synced.load() != 0 && m_frameQueue->PeekFlags(nullptr)) {
        RequestProcessing();
        Sleep(kQueueRoomStepMs);
        const uint32_t takenNow = m_frameQueue->GetRemovedCount();
        waitedMs = takenNow != taken ? 0 : waitedMs + kQueueRoomStepMs;
        taken = takenNow;
        if (m_frameQueue->OfferFrame(data, word, bytesNow, totalBytes, tick))
            return 1;
    }
    if (m_receiveStop.load())
        return 0; // the source stopped: the frame goes with it
    m_frameQueue->CountRefused();
    m_intake.CountRefused();
    // Once per connection, as a drop at intake is: the log line and the pane's caption.
    if (!IsAttemptQuiet() && m_intake.FirstRefusal())
        PostMessage(GetMainWindowHandle(), UM_CHANNEL_STATUS, kChannelStatusFrameRefused,
                    LPARAM(DWORD(m_channelIndex) << 24 | (DWORD(totalBytes) & 0xFFFFFF)));
    return 0;
}

void CChannel::DropAtIntake(int32_t length)
{
    m_intake.CountDropped();
    // Once per connection: the log line and the pane's caption say why the pane stays dark. A
    // quiet attempt (one that may end as the ones before it) leaves the report to the next drop,
    // once the attempt is heard again; its count goes into the connection's line either way.
    if (!IsAttemptQuiet() && m_intake.FirstDrop())
        PostMessage(GetMainWindowHandle(), UM_CHANNEL_STATUS, kChannelStatusFrameDropped,
                    LPARAM(DWORD(m_channelIndex) << 24 | (DWORD(length < 0 ? 0 : length) & 0xFFFFFF)));
}

void CChannel::CountSourceFaults(uint32_t lyingLengths, uint32_t damaged)
{
    m_intake.CountSourceFaults(lyingLengths, damaged);
}

void CChannel::ParseStationStream(const BYTE* data, DWORD length)
{
    if (data == nullptr)
        return;
    DWORD position = 0;
    if (m_payloadToCome > 0) {
        const DWORD count = m_payloadToCome < length ? m_payloadToCome : length;
        if (m_synced.load() != 0)
            m_frameQueue->AppendFrame(data, int32_t(count));
        m_payloadToCome -= count;
        position = count;
        if (m_payloadToCome == 0 && m_synced.load() != 0)
            RequestProcessing();
    }
    // The whole block is parsed, however many frames it holds.
    while (position < length) {
        while (m_wordBytesCollected < 4 && position < length)
            m_wordBytes[m_wordBytesCollected++] = data[position++];
        if (m_wordBytesCollected < 4 || position == length)
            return; // the word is finished (or its frame begins) with the next block

        m_wordBytesCollected = 0;
        const TFRAME_WORD word = ReadFrameWord(m_wordBytes);
        if (IsVideoFrame(word))
            m_intake.CountVideoIn(IsVideoKeyFrame(word));
        DWORD frameLength = GetFrameLength(word);
        if (frameLength < 4)
            frameLength = 4;
        if (IsVideoKeyFrame(word))
            m_synced.store(1);
        const bool synced = m_synced.load() != 0;
        const DWORD available = length - position;
        const DWORD now = frameLength < available ? frameLength : available;
        // Another station sends no timestamps: a frame is shown at the time its word came.
        if (synced && QueueFrame(data + position, word, int32_t(now), int32_t(frameLength), GetTickCount())) {
            if (now == frameLength)
                RequestProcessing();
            if (IsVideoFrame(word))
                m_framesSinceTick.fetch_add(1);
            if (m_dataSeen.exchange(1) == 0)
                PostConnectionStatus(kChannelStatusFirstData);
        }
        if (frameLength >= available) {
            m_payloadToCome = frameLength - available;
            return;
        }
        position += frameLength;
    }
}

int CChannel::ReportJpegFormat(const BYTE* data, int32_t length, TMEDIA_FORMAT& format)
{
    if (data == nullptr || length < 3 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF)
        return 0;
    {
        CScopedLock lock(m_lock);
        BYTE scratch[512];
        TYUV_PICTURE picture{};
        DecodeJpegToPicture(scratch, sizeof scratch, data, size_t(length), &picture);
        format.width = picture.width > 0 ? picture.width : 0;
        format.height = picture.height > 0 ? picture.height : 0;
    }
    ReportVideoFormat(WPARAM(format.codecType),
                      LPARAM((DWORD(format.width) & 0xFFFF) << 16 | (DWORD(format.height) & 0xFFFF)));
    return 1;
}

void CChannel::ReportVideoFormat(WPARAM codec, LPARAM size)
{
    // Counted before the post, so that no frame pushed after it is taken before it is handled.
    m_formatReportsPosted.fetch_add(1);
    if (!PostThreadMessage(m_threadId, UM_VIDEO_FORMAT_REPORT, codec, size))
        m_formatReportsHandled.fetch_add(1);
}

void CChannel::SetVideoCodecConfig(const BYTE* data, int32_t length)
{
    CScopedLock lock(m_lock);
    m_videoConfig.clear();
    if (data != nullptr && length > 0)
        m_videoConfig.assign(data, data + (length > 0xFFFF ? 0xFFFF : length));
    m_decoderSettings.videoConfig = m_videoConfig.empty() ? nullptr : m_videoConfig.data();
    m_decoderSettings.videoConfigLength = WORD(m_videoConfig.size());
}

void CChannel::SetAudioCodecConfig(const BYTE* data, int32_t length, WORD blockAlign, WORD kbps)
{
    CScopedLock lock(m_lock);
    m_audioConfig.clear();
    if (data != nullptr && length > 0)
        m_audioConfig.assign(data, data + (length > 0xFFFF ? 0xFFFF : length));
    m_decoderSettings.audioConfig = m_audioConfig.empty() ? nullptr : m_audioConfig.data();
    m_decoderSettings.audioConfigLength = WORD(m_audioConfig.size());
    m_decoderSettings.audioBlockAlign = blockAlign;
    if (kbps != 0)
        m_decoderSettings.audioKbps = kbps;
}

int CChannel::CreateStationConnection(DWORD peerAddress, int socket)
{
    CScopedLock lock(m_lock);
    if (m_stationLink != nullptr)
        GetChannelSources().DeleteStationLink(m_stationLink);
    m_stationLink = GetChannelSources().CreateStationLink(peerAddress, socket);
    return 1;
}

CH264Session* CChannel::GetStationLink()
{
    CScopedLock lock(m_lock);
    return m_stationLink;
}

int CChannel::DeleteStationConnection()
{
    CScopedLock lock(m_lock);
    if (m_stationLink != nullptr) {
        GetChannelSources().DeleteStationLink(m_stationLink);
        m_stationLink = nullptr;
    }
    return 1;
}

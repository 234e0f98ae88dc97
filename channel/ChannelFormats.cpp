// Format changes of a network source and the transcoders a recording container needs, on the
// channel thread with the channel lock held.
#include "channel/Channel.h"
#include "channel/RecordRules.h"
#include "channel/media/Media.h"

#include "core/EventLog.h"
#include "core/IniSettings.h"
#include "core/PreRecordBuffer.h"
#include "core/ScopedLock.h"
#include "platform/LangStrings.h"

namespace {

constexpr int kEventNetwork = 2;
constexpr UINT kTextVideoFormat = 368;
constexpr UINT kTextAudioFormat = 369;
constexpr WORD kFallbackVideoKbps = 768;
constexpr int kTranscodeAudioKbps = 32;

// Compares before narrowing to WORD, so a side over the limit becomes the limit instead of
// wrapping; zero passes through.
WORD ClampSide(DWORD side)
{
    return WORD(side > DWORD(MEDIA_MAX_PICTURE_SIDE) ? MEDIA_MAX_PICTURE_SIDE : side);
}

} // namespace

// Replaces the decoder session and all that depends on it. The callers hold the channel lock, and
// a failed open leaves no session, so SetupTranscoding then only clears its targets.
void CChannel::ReopenDecoder(BYTE codec, WORD width, WORD height, bool always)
{
    // This also closes the record file and drops the pictures kept for viewers, which belong to
    // the old session.
    CloseDecoderSession();
    m_decoderSettings.videoCodec = codec;
    m_decoderSettings.width = width;
    m_decoderSettings.height = height;
    // The new settings stay stored without a session, so a later report is still compared with
    // them.
    if (codec == 0 && !always)
        return;
    m_decoderSession.store(MediaOpenDecoder(&m_decoderSettings));
    // Width goes in the high 16 bits, height in the low: 352x288 is stored as 0x01600120. A zero
    // side leaves the last known size.
    if (width != 0 && height != 0)
        m_codedSize.store(DWORD(width) << 16 | height);
    SetupTranscoding();
    if (m_preRecord)
        m_preRecord->Reset();
}

// The common step of the three video handlers; `always` re-opens even without a change.
void CChannel::OnVideoFormat(WPARAM codecParam, LPARAM sizeParam, bool always)
{
    const BYTE codec = BYTE(codecParam & 0xFF);
    // Width is in the high word, height in the low: 0x01600120 gives 352 and 288.
    DWORD width = (DWORD(sizeParam) >> 16) & 0xFFFF;
    DWORD height = DWORD(sizeParam) & 0xFFFF;
    CScopedLock lock(m_lock);
    // One missing side replaces both with the current size, so a new width is never paired with an
    // old height.
    if (width == 0 || height == 0) {
        width = m_decoderSettings.width;
        height = m_decoderSettings.height;
    }
    // A size from outside never reaches the decoder, the slots or a resolution code unclamped.
    const WORD w = ClampSide(width);
    const WORD h = ClampSide(height);
    // Compared after clamping, as the stored size is clamped too: an oversized report that repeats
    // does not reopen the decoder each time.
    if (!always && codec == m_decoderSettings.videoCodec && w == m_decoderSettings.width &&
        h == m_decoderSettings.height)
        return;
    ReopenDecoder(codec, w, h, false);
}

void CChannel::OnVideoCodecChanged(WPARAM wParam, LPARAM lParam)
{
    OnVideoFormat(wParam, lParam, false);
}

void CChannel::OnStreamHeader(WPARAM wParam, LPARAM lParam)
{
    OnVideoFormat(wParam, lParam, true);
}

void CChannel::OnVideoFormatReport(WPARAM wParam, LPARAM lParam)
{
    // Each connection reports its format: one that ends as the ones before it tells nothing new.
    if (!IsAttemptQuiet())
        WriteEventLog(kEventNetwork, m_channelIndex + 1,
                      FormatLangString(kTextVideoFormat, int(m_channelIndex + 1), int(wParam & 0xFF),
                                       int((DWORD(lParam) >> 16) & 0xFFFF), int(DWORD(lParam) & 0xFFFF)));
    OnVideoFormat(wParam, lParam, true);
    // Pairs with the count ReportVideoFormat raised before posting. It rises only once the decoder
    // is replaced, and processing is then requested for frames queued meanwhile.
    m_formatReportsHandled.fetch_add(1);
    RequestProcessing();
}

// Unlike the other video messages, width comes in wParam and height in lParam.
void CChannel::OnVideoSizeChanged(WPARAM wParam, LPARAM lParam)
{
    CScopedLock lock(m_lock);
    // Cleared before the size is compared, so that an unchanged size also ends the wait.
    m_sizeChangePending = false;
    RequestProcessing(); // the held key frame, if any, goes first
    const WORD w = ClampSide(DWORD(wParam) & 0xFFFF);
    const WORD h = ClampSide(DWORD(lParam) & 0xFFFF);
    if (w == m_decoderSettings.width && h == m_decoderSettings.height)
        return;
    m_sizeLocked.store(1);
    ReopenDecoder(m_decoderSettings.videoCodec, w, h, true);
}

// wParam holds the codec in its low byte and the bit rate above it; lParam holds the sample rate
// low and the channels in its top byte, so 0x01005622 is 22050 Hz, one channel.
void CChannel::OnAudioFormatChanged(WPARAM wParam, LPARAM lParam)
{
    const BYTE codec = BYTE(wParam & 0xFF);
    WORD kbps = WORD((DWORD(wParam) >> 8) & 0xFFFF);
    const WORD rate = WORD(DWORD(lParam) & 0xFFFFFF);
    const WORD channels = WORD((DWORD(lParam) >> 24) & 0xFF);
    CScopedLock lock(m_lock);
    // Set ahead of the early return, because SetupTranscoding picks a sound target only when sound
    // is present.
    m_audioPresent.store(1);
    TMEDIA_SESSION* session = m_decoderSession.load();
    if (session == nullptr || (codec == m_decoderSettings.audioCodec && rate == m_decoderSettings.sampleRate &&
                               channels == m_decoderSettings.channels))
        return;
    CloseRecordFile();
    m_decoderSettings.audioCodec = codec;
    m_decoderSettings.sampleRate = rate;
    m_decoderSettings.channels = channels;
    // Without a block alignment the stored rate is not used: alignment 0 with 64 stored gives 16.
    if (kbps == 0)
        kbps = m_decoderSettings.audioBlockAlign != 0 && m_decoderSettings.audioKbps != 0
                   ? m_decoderSettings.audioKbps // the stream's own rate, from its configuration
                   : 16;
    m_decoderSettings.audioKbps = kbps;
    if (codec == 0)
        return;
    // Only the sound decoder is reopened; the session stays, and with it the video decoder.
    MediaReopenAudioDecoder(session, codec, rate, channels, kbps, m_decoderSettings.audioConfig,
                            m_decoderSettings.audioConfigLength, m_decoderSettings.audioBlockAlign);
    SetupTranscoding();
    if (m_preRecord)
        m_preRecord->Reset();
}

void CChannel::OnAudioFormatReport(WPARAM wParam, LPARAM lParam)
{
    if (!IsAttemptQuiet())
        WriteEventLog(kEventNetwork, m_channelIndex + 1,
                      FormatLangString(kTextAudioFormat, int(m_channelIndex + 1), int(wParam & 0xFF),
                                       int(DWORD(lParam) & 0xFFFFFF), int((DWORD(lParam) >> 24) & 0xFF)));
    OnAudioFormatChanged(wParam, lParam);
}

// Decides what a recording must convert and opens the transcoders on the current session. It takes
// the channel lock again under callers that hold it, so that lock must be re-entrant.
void CChannel::SetupTranscoding()
{
    CScopedLock lock(m_lock);
    TRECORD_CONFIG record;
    {
        // Copied under its own lock, so the choices below rest on one consistent set of settings.
        CScopedLock recordLock(g_RecordConfigLock);
        CopyRecordConfig(record, g_RecordConfig[m_channelIndex]);
    }
    const WORD videoKbps = record.bitrate >= 32 ? record.bitrate : kFallbackVideoKbps;
    // Cleared before the early returns, so no target outlives the session it was chosen for.
    m_audioTranscodeTarget = 0;
    m_soundStretched.store(false);
    m_videoTranscodeTarget = 0;
    TMEDIA_SESSION* session = m_decoderSession.load();
    if (session == nullptr)
        return;
    MediaCloseTranscoders(session);
    if (m_sourceText.empty())
        return; // another station's stream is recorded as it comes

    const BYTE audio = m_decoderSettings.audioCodec;
    if (audio != 0 && m_audioPresent.load() != 0) {
        const bool aacContainer = record.recfile == REC_FILE_MP4 || record.recfile == REC_FILE_MOV;
        // Sound already in the wanted codec keeps target 0: for MP4, codec 4 passes as it is and
        // codec 1 gets target 4.
        const BYTE wanted = aacContainer ? 4 : 1;
        if (audio != wanted)
            m_audioTranscodeTarget = wanted;
    }
    BYTE videoTarget = RecordVideoTarget(record.recfile, m_decoderSettings.videoCodec);
    // For a JPEG camera the configured method overrides the container's choice, unless it is 0 or
    // 10.
    if (m_sourceType.load() == SOURCE_HTTP_JPEG && record.enc_method != 0 && record.enc_method != 10)
        videoTarget = record.enc_method;

    if (m_audioTranscodeTarget != 0 &&
        MediaOpenAudioTranscoder(session, m_audioTranscodeTarget, kTranscodeSampleRate, kTranscodeChannels,
                                 kTranscodeAudioKbps)) {
        // The resampler and timeline restart with the new coder; its delay is set after the reset.
        // The receive thread reads the stretched flag when it stamps sound.
        m_resampler = TAUDIO_RESAMPLER{};
        m_soundTimeline.Reset();
        m_soundTimeline.SetCoderDelay(MediaGetAudioCoderDelay(session));
        m_soundStretched.store(true);
        m_audioFrameBytes = MediaGetAudioFrameBytes(session);
    }
    m_videoTranscodeTarget = OpenRecordTranscoder(session, record.recfile, videoTarget, videoKbps);
}

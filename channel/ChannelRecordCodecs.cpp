// The codecs a channel encodes its recording with when the ones chosen cannot be: an encoder this
// machine lacks (WMV 9) or one that refuses the picture size (H.261 knows two). The channel then
// records with the container's own codec, or as the camera sends it, and says so once; where
// nothing can be recorded it opens no file (which would stay a bare header), says so once and
// shows it on the pane.
#include "channel/Channel.h"
#include "channel/RecordRules.h"
#include "channel/media/Media.h"

#include "core/EventLog.h"
#include "core/MainApp.h"
#include "core/Messages.h"
#include "platform/LangStrings.h"
#include "platform/ui/Window.h"

#include <utility>

namespace {

constexpr UINT kVideoFallbackText = 565;
constexpr UINT kNotRecordingText = 566;
// Takes every picture size an encoder session is opened for.
constexpr BYTE kLastResortVideo = 10;

uint64_t FallbackKey(BYTE container, BYTE wanted, BYTE used, int32_t width, int32_t height)
{
    return uint64_t(wanted) | uint64_t(used) << 8 | uint64_t(container) << 16 | uint64_t(WORD(width)) << 24
           | uint64_t(WORD(height)) << 40 | uint64_t(1) << 56;
}

} // namespace

bool CChannel::GetCodedPictureSize(int32_t* width, int32_t* height) const
{
    const DWORD size = m_codedSize.load();
    if (size == 0)
        return false;
    *width = int32_t(size >> 16);
    *height = int32_t(size & 0xFFFF);
    return true;
}

BYTE CChannel::OpenRecordTranscoder(TMEDIA_SESSION* session, BYTE container, BYTE wanted, WORD kbps)
{
    if (wanted == 0)
        return 0;
    const WORD width = m_decoderSettings.width;
    const WORD height = m_decoderSettings.height;
    for (const BYTE codec : {wanted, RecordVideoTarget(container, 0)}) {
        if (codec != 0 && MediaOpenVideoTranscoder(session, codec, width, height, kbps)) {
            TRECORD_CODECS recorded{m_decoderSettings.videoCodec, 0, codec, 0, false};
            ReportVideoFallback(container, wanted, codec, recorded, width, height);
            return codec;
        }
    }
    // No encoder can be asked before the camera's picture size is known: nothing is transcoded
    // (nor recorded) until it is.
    if (width == 0 || height == 0)
        return wanted;
    TRECORD_CODECS recorded{m_decoderSettings.videoCodec, 0, 0, 0, false};
    ReportVideoFallback(container, wanted, m_decoderSettings.videoCodec, recorded, width, height);
    return 0;
}

TMEDIA_SESSION* CChannel::OpenEncoderOrFallback(TENCODER_SETTINGS* settings)
{
    const BYTE wanted = settings->videoCodec;
    TMEDIA_SESSION* session = MediaOpenEncoder(settings);
    for (const BYTE codec : {RecordFallbackVideoCodec(settings->container), kLastResortVideo}) {
        if (session != nullptr)
            break;
        if (codec == settings->videoCodec)
            continue;
        settings->videoCodec = codec;
        session = MediaOpenEncoder(settings);
    }
    if (session != nullptr) {
        TRECORD_CODECS recorded{settings->videoCodec, 0, 0, 0, false};
        ReportVideoFallback(settings->container, wanted, settings->videoCodec, recorded, settings->width,
                            settings->height);
    } else {
        settings->videoCodec = wanted;
    }
    return session;
}

void CChannel::ReportVideoFallback(BYTE container, BYTE wanted, BYTE used, const TRECORD_CODECS& recorded,
                                   int32_t width, int32_t height)
{
    if (used == wanted) {
        m_videoFallbackKey = 0; // a later fallback is told again
        return;
    }
    const uint64_t key = FallbackKey(container, wanted, used, width, height);
    if (std::exchange(m_videoFallbackKey, key) == key)
        return;
    WriteEventLog(EVENTLOG_RECORDING, m_channelIndex + 1,
                  FormatLangString(kVideoFallbackText, m_channelIndex + 1, RecordVideoCodecName(wanted), int(width),
                                   int(height), RecordVideoCodecName(used),
                                   RecordContainerName(ChooseRecordContainer(container, recorded))));
}

void CChannel::ReportNotRecording(BYTE container, BYTE video, int32_t width, int32_t height)
{
    const uint64_t key = FallbackKey(container, video, 0, width, height);
    if (std::exchange(m_notRecordingKey, key) == key)
        return;
    WriteEventLog(EVENTLOG_RECORDING, m_channelIndex + 1,
                  FormatLangString(kNotRecordingText, m_channelIndex + 1, RecordVideoCodecName(video), int(width),
                                   int(height), RecordContainerName(container)));
    PostMessage(GetMainWindowHandle(), UM_CHANNEL_STATUS, kChannelStatusNotRecording, LPARAM(m_channelIndex));
}

void CChannel::ClearNotRecording()
{
    if (std::exchange(m_notRecordingKey, 0) != 0)
        PostMessage(GetMainWindowHandle(), UM_CHANNEL_STATUS, kChannelStatusRecordingAgain, LPARAM(m_channelIndex));
}

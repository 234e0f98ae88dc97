#include "channel/media/RecordingProbe.h"

#include "channel/media/CodecOpen.h"
#include "channel/media/MediaTypes.h"
#include "channel/media/RecordMuxer.h"
#include "core/ScopedLock.h"
#include "platform/Clock.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

constexpr int kUnknownWidth = 352;
constexpr int kUnknownHeight = 288;
constexpr int64_t kProbeVideoBitRate = 384000;
constexpr int64_t kProbeAudioBitRate = 32000;
// The PCM a channel's sound reaches its encoders in.
constexpr int kProbeSampleRate = 22050;
constexpr int kProbeChannels = 1;

// Caller holds g_MediaLock.
AVCodecContext* OpenVideo(BYTE type, int width, int height)
{
    const TVIDEO_CODEC_ROW* row = FindVideoCodecRow(type);
    const AVCodec* codec = FindRowEncoder(row);
    if (codec == nullptr)
        return nullptr;
    if (width <= 0 || height <= 0) {
        width = kUnknownWidth;
        height = kUnknownHeight;
    }
    return OpenVideoEncoder(*row, codec, width, height, kProbeVideoBitRate, true);
}

AVCodecContext* OpenAudio(BYTE type)
{
    const TAUDIO_CODEC_ROW* row = FindAudioCodecRow(type);
    const AVCodec* codec = FindRowEncoder(row);
    return codec != nullptr ? OpenAudioEncoder(*row, codec, kProbeSampleRate, kProbeChannels, kProbeAudioBitRate)
                            : nullptr;
}

void Free(AVCodecContext* video, AVCodecContext* audio)
{
    CScopedLock lock(g_MediaLock);
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
}

constexpr DWORD kFreeLockPollMs = 10;

// Null `stop`: waits for g_MediaLock as the channels do. Otherwise takes it only when it is free,
// so that the asker never holds a channel up by queueing first; false when stop came first.
bool LockMedia(CSingleLock& lock, const std::atomic<bool>* stop)
{
    if (stop == nullptr)
        return lock.Lock(INFINITE) != FALSE;
    while (!lock.Lock(0)) {
        if (stop->load())
            return false;
        Sleep(kFreeLockPollMs);
    }
    return true;
}

// Whether the recording works; nullopt when `stop` ended the wait for the lock.
std::optional<bool> Probe(const char* fileName, BYTE video, BYTE audio, int width, int height,
                          const std::atomic<bool>* stop)
{
    AVCodecContext* videoContext = nullptr;
    AVCodecContext* audioContext = nullptr;
    {
        CSingleLock lock(&g_MediaLock);
        if (!LockMedia(lock, stop))
            return std::nullopt;
        videoContext = video != 0 ? OpenVideo(video, width, height) : nullptr;
        audioContext = audio != 0 ? OpenAudio(audio) : nullptr;
    }
    bool works = (video == 0 || videoContext != nullptr) && (audio == 0 || audioContext != nullptr);
    if (works) {
        // A session of the two encoders alone, as a recording file takes its streams from one.
        TMEDIA_SESSION probe{};
        probe.videoContext = videoContext;
        probe.audioContext = audioContext;
        TRECORD_FILE* file = RecordFileDescribe(&probe, fileName, 0);
        works = file != nullptr && RecordFileAccepted(file);
        RecordFileClose(file);
    }
    Free(videoContext, audioContext);
    return works;
}

// The answer depends on this build's FFmpeg alone: the settings dialog asks again at every
// opening, and the encoders' opening takes the media lock the channels' sessions hold.
std::optional<bool> KeptOrProbed(const char* fileName, BYTE video, BYTE audio, int width, int height,
                                 const std::atomic<bool>* stop)
{
    if (fileName == nullptr || (video == 0 && audio == 0))
        return false;
    using TKey = std::tuple<std::string, BYTE, BYTE, int, int>;
    static std::mutex known;
    static std::map<TKey, bool> answers;
    const TKey key{fileName, video, audio, width, height};
    {
        std::lock_guard<std::mutex> lock(known);
        const auto it = answers.find(key);
        if (it != answers.end())
            return it->second;
    }
    const std::optional<bool> works = Probe(fileName, video, audio, width, height, stop);
    if (works) {
        std::lock_guard<std::mutex> lock(known);
        answers.emplace(key, *works);
    }
    return works;
}

} // namespace

bool MediaRecordingWorks(const char* fileName, BYTE video, BYTE audio, int width, int height)
{
    return *KeptOrProbed(fileName, video, audio, width, height, nullptr);
}

void AskMediaRecordingWorksAhead(const char* fileName, BYTE video, BYTE audio, int width, int height,
                                 const std::atomic<bool>& stop)
{
    KeptOrProbed(fileName, video, audio, width, height, &stop);
}

// The network source's pictures and sound on the channel thread: frames out of the queue, format
// checks, decoding into the picture slots, live sound, and delivery into the recording file, the
// pre-record buffer and the stream clients (transcoded when the container needs it). The render
// thread takes the pictures in fill order.
#include "channel/Channel.h"
#include "channel/ChannelLinks.h"
#include "channel/RecordWriter.h"
#include "channel/media/Media.h"
#include "channel/media/PictureTarget.h"

#include "core/AudioRingBuffer.h"
#include "core/EventLog.h"
#include "core/LiveAudioRing.h"
#include "core/FrameQueue.h"
#include "core/IniSettings.h"
#include "core/KeyFrameProbe.h"
#include "core/MainApp.h"
#include "core/Messages.h"
#include "core/PreRecordBuffer.h"
#include "core/ScopedLock.h"
#include "core/SettingsRecords.h"
#include "core/StreamHeader.h"
#include "platform/Clock.h"
#include "platform/LangStrings.h"
#include "platform/Threads.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstring>
#include <utility>

namespace {

constexpr int kFramesPerPass = 30;
constexpr WPARAM kDrainTranscoded = 1; // OnProcessFrames at the connection's end, for a transcoded file
// How long the end of a connection may spend decoding what its queue holds for a transcoded file:
// a queue's worth takes well under it; a decoder that takes seconds a picture must not hold the
// station's exit or the next connection for minutes (what is left goes on undecoded, counted).
constexpr auto kDrainDecodeTime = std::chrono::seconds(2);
constexpr int kDecodesPerPass = 4; // then the channel thread's other messages get their turn
constexpr BYTE kCatchUpVideoFrames = 6;
constexpr BYTE kCatchUpFrames = 32;
constexpr int32_t kMaxEncodedVideoBytes = 200000;
constexpr int32_t kMaxEncodedAudioBytes = 64000;
static_assert(kChannelPacketBytes >= 2 * kMaxEncodedAudioBytes, "an encoded frame and the PCM it is made from");
constexpr int32_t kFlushBufferBytes = kChannelPacketBytes;
constexpr int kMaxFlushFrames = 65535;
constexpr BYTE kH261 = 3;
constexpr UINT kSoundLostText = 682;

bool IsPlausibleSize(int32_t width, int32_t height)
{
    return width > 64 && width < 3200 && height > 50 && height < 2400;
}

LPARAM PackSize(int32_t width, int32_t height)
{
    return LPARAM((DWORD(width) & 0xFFFF) << 16 | (DWORD(height) & 0xFFFF));
}

// The decoder wrote the picture into the slot's buffer with the slot layout.
bool IsSlotLayout(const TFRAME_SLOT& slot, const TDECODED_PICTURE& picture, const TPICTURE_LAYOUT& layout)
{
    return slot.buffer != nullptr && slot.capacity >= layout.bytes && picture.yPlane == slot.buffer
           && picture.uPlane == slot.buffer + layout.uOffset && picture.vPlane == slot.buffer + layout.vOffset
           && picture.yStride == layout.yStride && picture.uStride == layout.uvStride
           && picture.vStride == layout.uvStride;
}

bool InMemoryOf(const TFRAME_SLOT& slot, const BYTE* p)
{
    return slot.buffer != nullptr && p >= slot.buffer && p < slot.buffer + slot.capacity + kFrameSlotMargin;
}

} // namespace

// Sizes the free slot for the decoder's layout and hands it to the session's next decode;
// false when the session's decoder cannot write into slots.
bool CChannel::OfferSlotToDecoder(TMEDIA_SESSION* session, BYTE index, TPICTURE_LAYOUT* layout)
{
    const int32_t width = m_decoderSettings.width;
    const int32_t height = m_decoderSettings.height;
    if (!MediaGetPictureLayout(session, width, height, layout))
        return false;
    std::shared_ptr<BYTE[]> memory;
    int32_t bytes = 0;
    {
        CScopedLock guard(m_slotGuard);
        TFRAME_SLOT& slot = m_slots[index];
        if (slot.buffer == nullptr || slot.capacity < layout->bytes)
            ResizeSlot(index, width, height, layout->bytes, layout->yStride);
        memory = slot.memory;
        bytes = slot.capacity;
    }
    return MediaSetPictureTarget(session, std::move(memory), bytes, width, height);
}

// Whether p lies in the memory of one of the slots.
bool CChannel::InSlotMemory(const BYTE* p) const
{
    for (const TFRAME_SLOT& slot : m_slots)
        if (InMemoryOf(slot, p))
            return true;
    return false;
}

int CChannel::ShowDecodedPicture(BYTE* surface, BYTE displayFormat, int32_t* width, int32_t* height,
                                 int32_t pitch, TPANE_SHOW_SIZE* show)
{
    const int32_t askedWidth = *width;
    const int32_t askedHeight = *height;
    const TPANE_SHOW_SIZE asked = show != nullptr ? *show : TPANE_SHOW_SIZE{};
    *width = 0;
    *height = 0;
    if (show != nullptr)
        *show = TPANE_SHOW_SIZE{};
    // What a pane off the page or not drawn asks says nothing of the size it is shown at.
    if (surface != nullptr)
        m_paneShowSize.store(uint32_t(std::clamp(asked.width, 0, 0xFFFF)) << 16 |
                                 uint32_t(std::clamp(asked.height, 0, 0xFFFF)),
                             std::memory_order_relaxed);
    RequestProcessingIfQueued();

    const BYTE index = m_renderSlot.load();
    TFRAME_SLOT& slot = m_slots[index];
    if (slot.state.load(std::memory_order_acquire) != FRAME_SLOT_READY)
        return 0;
    int32_t w = askedWidth;
    int32_t h = askedHeight;
    if (show != nullptr)
        *show = asked;
    if (PaintSlot(index, surface, displayFormat, &w, &h, pitch, show)) {
        *width = w;
        *height = h;
    }
    slot.state.store(FRAME_SLOT_FREE, std::memory_order_release);
    m_renderSlot.store(BYTE((index + 1) % kFrameSlotCount));
    return 1;
}

// Asks the channel thread for a processing pass unless one waits already. The receive
// threads ask for each frame they queue, so the channel keeps the camera's pace whether or
// not the display keeps up.
void CChannel::RequestProcessing()
{
    if (m_processPending.exchange(1) == 0 && !PostThreadMessage(m_threadId, UM_PROCESS_FRAMES, 0, 0))
        m_processPending.store(0);
}

// The render pass's ask on each tick, for a request that was lost: only while a frame waits,
// since a pass over an empty queue does nothing and the wake-up would cost a switch per pane.
void CChannel::RequestProcessingIfQueued()
{
    if (m_processPending.load() == 0 && m_frameQueue->PeekFlags(nullptr))
        RequestProcessing();
}

// A report's decoder first (its handler asks for processing again), and a held key frame's.
bool CChannel::ReadyToProcess()
{
    if (m_synced.load() == 0)
        return false;
    if (int32_t(m_formatReportsPosted.load() - m_formatReportsHandled.load()) > 0 || m_sizeChangePending)
        return false;
    return DecodeHeldSizeChangeKey();
}

// A key frame at the queue's head that begins another format ends the pass: another station's
// stream header (its configurations taken, UM_STREAM_HEADER posted), or another codec or size
// (UM_VIDEO_CODEC_CHANGED); the frame stays queued for the decoder those messages open.
bool CChannel::FormatChangesAt(DWORD flags)
{
    BYTE magic[sizeof STREAM_HEADER_MAGIC];
    if (GetFrameKind(flags) == 0 && m_frameQueue->Peek(magic, sizeof magic) == 1 &&
        std::memcmp(magic, STREAM_HEADER_MAGIC, sizeof magic) == 0) {
        BYTE* packet = m_packetBuffer.get();
        DWORD word = 0;
        const int32_t length = m_frameQueue->GetFrame(packet, &word, m_packetBufferSize);
        TSTREAM_HEADER header;
        // A header whose stated lengths do not add up is dropped.
        if (length < 15 || !ParseStreamHeader(packet, length, &header))
            return true;
        SetVideoCodecConfig(header.videoConfig, header.videoConfigLength);
        SetAudioCodecConfig(header.audioConfig, header.audioConfigLength, 0, 0);
        PostThreadMessage(m_threadId, UM_STREAM_HEADER, header.videoCodec, PackSize(header.width, header.height));
        return true;
    }
    int32_t announcedWidth = 0;
    int32_t announcedHeight = 0;
    if (!GetResolutionSize(GetFrameResolution(flags), &announcedWidth, &announcedHeight)) {
        CScopedLock lock(m_lock);
        announcedWidth = m_decoderSettings.width;
        announcedHeight = m_decoderSettings.height;
    }
    bool changed = false;
    {
        CScopedLock lock(m_lock);
        changed = GetFrameCodec(flags) != m_decoderSettings.videoCodec ||
                  (m_sizeLocked.load() == 0 && (announcedWidth != m_decoderSettings.width ||
                                                announcedHeight != m_decoderSettings.height));
    }
    if (changed)
        PostThreadMessage(m_threadId, UM_VIDEO_CODEC_CHANGED, GetFrameCodec(flags),
                          PackSize(announcedWidth, announcedHeight));
    return changed;
}

// Behind its camera the channel passes pictures on undecoded, to the file and the clients.
bool CChannel::PassesUndecoded(DWORD word, int32_t length, DWORD tick, WPARAM drain)
{
    // A key frame of a stream with others between is where a skip ends: it is decoded however late.
    // A channel with no picture waiting behind this one takes each as it comes: it is no slower
    // than its camera, however late the camera's clock places them (a network's delay that rose).
    if (!m_decodeToKeyFrame && m_videoTranscodeTarget != 0 && drain != kDrainTranscoded &&
        (!IsVideoKeyFrame(word) || IsIntraOnlyCodec(GetFrameCodec(word)))) {
        BYTE waiting = 0;
        m_frameQueue->GetCounts(&waiting, nullptr);
        if (waiting == 0)
            m_catchUp.Reset();
        else if (m_catchUp.FallsBehind(GetTickCount(), tick))
            m_decodeToKeyFrame = true;
    }
    if (m_decodeToKeyFrame && !IsVideoKeyFrame(word)) {
        DeliverUndecoded(word, length, tick);
        return true;
    }
    // Every picture of an MJPEG camera is a key frame: behind it, the channel decodes only
    // the newest picture queued and passes the others on (to the file and the clients)
    // undecoded, or a 4K camera's burst would outlast the queue.
    if (m_decodeToKeyFrame && IsIntraOnlyCodec(GetFrameCodec(word)) && drain != kDrainTranscoded) {
        BYTE videoQueued = 0;
        m_frameQueue->GetCounts(&videoQueued, nullptr);
        if (videoQueued > 0) {
            DeliverUndecoded(word, length, tick);
            return true;
        }
    }
    return false;
}

void CChannel::OnProcessFrames(WPARAM drain, LPARAM)
{
    m_processPending.store(0);
    if (!ReadyToProcess())
        return;
    if (++m_processingPass == 0)
        m_frameQueue->CountFrames();
    BYTE videoFrames = 0;
    BYTE frames = 0;
    m_frameQueue->GetCounts(&videoFrames, &frames);
    // Behind the camera: the pictures up to the next key frame are recorded and sent on but not
    // decoded, so that the decoder catches up without a packet lost.
    if (IsBehind(videoFrames, frames))
        m_decodeToKeyFrame = true;

    int decoded = 0;
    // The drain decodes one picture a call, so its time bound is overrun by one decode at most.
    const int decodes = drain == kDrainTranscoded ? 1 : kDecodesPerPass;
    for (int pass = 0; pass < kFramesPerPass && decoded < decodes; ++pass) {
        DWORD flags = 0;
        if (!m_frameQueue->PeekFlags(&flags))
            return;
        if (IsVideoKeyFrame(flags) && FormatChangesAt(flags))
            return;
        DWORD word = 0;
        DWORD tick = 0;
        const int32_t length = m_frameQueue->GetFrame(m_packetBuffer.get(), &word, m_packetBufferSize, &tick);
        if (length <= 0)
            continue; // a frame the queue dropped (counted there)
        CheckRecordSegment();
        if (!IsVideoFrame(word)) {
            DecodeAudioFrame(word, length, tick);
            continue;
        }
        if (PassesUndecoded(word, length, tick, drain))
            continue;
        m_decodeToKeyFrame = false;
        bool done = false;
        DecodeVideoFrame(word, length, tick, &done);
        ++decoded;
        if (done)
            return;
    }
    // What is left gets a pass of its own, after whatever else waits for the channel thread.
    if (m_frameQueue->PeekFlags(nullptr))
        RequestProcessing();
}

// Whether the queue's pictures, frames or bytes put the channel behind its camera, so that the
// decoder skips to the next key frame.
bool CChannel::IsBehind(BYTE videoFrames, BYTE frames)
{
    // A transcoded recording holds only the pictures decoded, and a skip lasts to the camera's
    // next key frame: such a channel decodes every picture while it works its lateness off
    // (CCatchUpWatch), however many wait or however large they are. Sound packets, up to a
    // hundred a second, fill the queue's slots long before its pictures are a second late; a full
    // queue holds the camera's next packet in the socket until there is room.
    if (m_videoTranscodeTarget != 0)
        return false;
    // A queue of large pictures fills by its bytes long before it holds that many.
    return videoFrames > kCatchUpVideoFrames || frames > kCatchUpFrames ||
           m_frameQueue->GetQueuedBytes() > m_frameQueue->GetCapacity() / 2;
}

// The decoder settings and sessions change on this thread only, so the two decode steps read them
// without the channel lock; they take it only to deliver, as other threads need it meanwhile.
void CChannel::DecodeAudioFrame(DWORD word, int32_t length, DWORD tick)
{
    TMEDIA_SESSION* session = m_decoderSession.load();
    if (GetFrameCodec(word) != m_decoderSettings.audioCodec || !MediaHasAudio(session)) {
        PostThreadMessage(m_threadId, UM_AUDIO_FORMAT_CHANGED, GetFrameCodec(word),
                          LPARAM(DWORD(m_decoderSettings.sampleRate) | DWORD(m_decoderSettings.channels) << 24));
        return;
    }
    BYTE* pcm = m_audioBuffer.get();
    const int32_t pcmBytes = MediaDecodeAudio(session, m_packetBuffer.get(), length, pcm);
    if (pcmBytes > 0) {
        m_audioPresent.store(1);
        if (bMuteAudOut == 0 && GetChannelLinks().GetSelectedChannel() == m_channelIndex &&
            !WriteLiveAudio(pcm, pcmBytes, m_decoderSettings.sampleRate, m_decoderSettings.channels)) {
            // the main window re-opens its output; this block is not played
            PostMessage(GetMainWindowHandle(), UM_AUDIO_FORMAT, m_decoderSettings.sampleRate,
                        m_decoderSettings.channels);
        }
    }
    if (m_audioTranscodeTarget == 0) {
        DeliverLocked(m_packetBuffer.get(), length, word, tick);
        return;
    }
    // With a transcoder the stream carries only its codec: an undecoded block is left out.
    const int32_t rate = m_decoderSettings.sampleRate;
    const int32_t frameBytes = 2 * std::max<int32_t>(m_decoderSettings.channels, 1);
    if (pcmBytes < frameBytes || rate < 1 || m_audioFrameBytes < 2 || m_audioFrameBytes > kMaxEncodedAudioBytes)
        return;
    // The block's place by the camera's stamps: silence for what is missing before it, and what
    // it repeats of the sound already written left out.
    int32_t frames = pcmBytes / frameBytes;
    const int64_t placed = m_soundTimeline.Place(tick, frames * 1000.0 / rate, m_soundScale.load(), m_soundStamped.load(),
                                                 m_picturesRun.Get());
    if (placed > 0)
        TranscodeSilence(placed, word);
    // Played at the camera clock's pace: its samples last as long on the station's clock as they
    // did on the camera's, with no hole or cut where the two part.
    const int32_t playedRate = m_soundStretched.load()
                                   ? int32_t(std::lround(kTranscodeSampleRate * m_soundTimeline.Stretch()))
                                   : kTranscodeSampleRate;
    const int32_t repeated = placed < 0 ? int32_t(std::min<int64_t>(frames, -placed * rate / playedRate)) : 0;
    frames -= repeated;
    TranscodeSound(pcm + size_t(repeated) * size_t(frameBytes), frames * frameBytes, playedRate, word);
    NoteAudioOverflow();
}

// `playedRate`: the transcoder's rate, or near it for sound that follows its camera's clock.
void CChannel::TranscodeSound(const BYTE* pcm, int32_t bytes, int32_t playedRate, DWORD word)
{
    const int32_t rate = m_decoderSettings.sampleRate;
    const int32_t channels = std::max<int32_t>(m_decoderSettings.channels, 1);
    const int32_t frameBytes = 2 * channels;
    if (rate == playedRate && channels == kTranscodeChannels) {
        for (int32_t at = 0; at < bytes; at += kChannelAudioBytes) {
            const int32_t piece = std::min(bytes - at, kChannelAudioBytes);
            WriteAudioRing(pcm + at, piece);
            m_soundTimeline.Fed(piece / 2);
            EncodeSoundFrames(word);
        }
        return;
    }
    // Each piece is converted whole into the scratch area, which holds a little more than the
    // piece's frames at the transcoder's rate; the resampler carries on across pieces and blocks.
    const int64_t pieceFrames = std::max<int64_t>(1, int64_t(kChannelAudioBytes / 2 - 2) * rate / playedRate);
    const int32_t pieceBytes = int32_t(pieceFrames) * frameBytes;
    for (int32_t at = 0; at + frameBytes <= bytes; at += pieceBytes) {
        const int32_t piece = std::min(bytes - at, pieceBytes);
        const int32_t converted = ResampleAudioBlock(rate, playedRate, channels, kTranscodeChannels, pcm + at,
                                                     piece, m_resampleBuffer.get(), kChannelAudioBytes, &m_resampler);
        WriteAudioRing(m_resampleBuffer.get(), converted);
        m_soundTimeline.Fed(converted / 2);
        EncodeSoundFrames(word);
    }
}

void CChannel::TranscodeSilence(int64_t samples, DWORD word)
{
    BYTE* zeros = m_resampleBuffer.get();
    std::memset(zeros, 0, size_t(kChannelAudioBytes));
    while (samples > 0) {
        const int32_t piece = int32_t(std::min<int64_t>(samples, kChannelAudioBytes / 2));
        WriteAudioRing(zeros, piece * 2);
        m_soundTimeline.Fed(piece);
        EncodeSoundFrames(word);
        samples -= piece;
    }
}

void CChannel::EncodeSoundFrames(DWORD word)
{
    // Every whole encoder frame the ring holds goes out now, so that the ring never holds more
    // than one piece and a frame, whatever packet length the camera chose.
    TMEDIA_SESSION* session = m_decoderSession.load();
    // The camera's packet is decoded by now; the decoded block may still be going in.
    BYTE* out = m_packetBuffer.get();
    BYTE* frame = out + kMaxEncodedAudioBytes;
    while (m_audioRing->Read(frame, m_audioFrameBytes) == m_audioFrameBytes) {
        const int encoded = MediaEncodeAudio(session, frame, out);
        if (encoded < 0 || encoded > kMaxEncodedAudioBytes)
            break;
        if (encoded == 0)
            continue; // the encoder fills up
        const DWORD transcoded = SetFrameCodec(SetFrameLength(word, DWORD(encoded)), m_audioTranscodeTarget);
        DeliverLocked(out, encoded, transcoded, m_soundTimeline.NextFrame(m_audioFrameBytes / 2));
    }
}

void CChannel::WriteAudioRing(const BYTE* data, int32_t length)
{
    m_audioRing->Write(data, length);
}

void CChannel::NoteAudioOverflow()
{
    const uint32_t overflows = m_audioRing->GetOverflowCount();
    if (overflows == m_audioOverflowsSeen)
        return;
    m_audioOverflowsSeen = overflows;
    // Once per connection, and not while the attempt is quiet (one that may end as the ones
    // before it): the next loss is told once it is heard again.
    if (IsAttemptQuiet() || !m_intake.FirstSoundLoss())
        return;
    WriteEventLog(EVENTLOG_RECORDING, m_channelIndex + 1, FormatLangString(kSoundLostText, m_channelIndex + 1));
}

void CChannel::DecodeVideoFrame(DWORD word, int32_t length, DWORD tick, bool* done)
{
    if (GetFrameCodec(word) != m_decoderSettings.videoCodec)
        return; // dropped; the next frame goes on
    TMEDIA_SESSION* session = m_decoderSession.load();
    if (session == nullptr) {
        *done = true;
        return;
    }
    if (DecodeScaledIntoSlot(word, length, tick))
        return;
    // A JPEG picture is decoded straight into the next slot when the render pass has freed it;
    // otherwise it goes into the decoder's own memory and is copied as before (or not stored).
    const BYTE index = m_captureSlot.load();
    const bool slotFree = m_slots[index].state.load(std::memory_order_acquire) == FRAME_SLOT_FREE;
    TPICTURE_LAYOUT layout;
    const bool target = slotFree && OfferSlotToDecoder(session, index, &layout);
    TDECODED_PICTURE picture{};
    if (!DecodePicture(session, length, tick, &picture)) {
        DeliverUndecoded(word, length, tick);
        return;
    }
    word = MarkDecodedPicture(word, picture);
    if (!IsShownPicture(picture, word, length, tick, done))
        return;
    const int32_t width = m_decoderSettings.width;
    const int32_t height = m_decoderSettings.height;
    // The motion dialog gets the picture unstamped, before the OSD may land in it.
    PushMotionPreview(picture.yPlane, picture.uPlane, picture.vPlane, picture.yStride, picture.uStride, width, height);
    const BYTE* luma = KeepDecodedPicture(picture, index, slotFree, target ? &layout : nullptr);
    RunMotionStep(picture, luma, width, height);
    DeliverDecodedPicture(session, picture, luma, word, length, tick);
    m_videoPresent.store(1);
}

// A decode may let the decoder's picture before go. The session's record points only into memory
// the decoder holds: while it still describes that picture, the packet gave none of its own (a
// delimiter, parameter sets alone, one the decoder refused) and it stays the newest.
bool CChannel::DecodePicture(TMEDIA_SESSION* session, int32_t length, DWORD tick, TDECODED_PICTURE* picture)
{
    const bool unslottedBefore = m_unslottedNewest;
    m_unslottedNewest = false;
    const bool decodedOne = MediaDecodeVideo(session, m_packetBuffer.get(), length, picture, tick) != 0;
    m_unslottedNewest = unslottedBefore && (!decodedOne || picture->fresh == 0)
                        && session->decoded.yPlane == m_unslottedPicture.yPlane;
    return decodedOne;
}

// The mark from the bytes stands where the codec has one: a decoder that holds pictures back
// describes another packet than this. The H.261 decoder marks no picture as a key frame: the
// sender's word decides there too.
DWORD CChannel::MarkDecodedPicture(DWORD word, const TDECODED_PICTURE& picture)
{
    if (picture.fresh != 0)
        m_picturesDecoded.fetch_add(1, std::memory_order_relaxed);
    const bool key = JudgesKeyFrames(m_decoderSettings.videoCodec) || m_decoderSettings.videoCodec == kH261
                         ? (word & FRAME_WORD_KEY) != 0
                         : picture.keyFrame != 0;
    if (key)
        m_decodedKey.store(1);
    return SetFrameKey(word, key);
}

// A picture of another size ends the pass and asks for a decoder at its size; it, and one before
// the first key frame, go on undecoded.
bool CChannel::IsShownPicture(const TDECODED_PICTURE& picture, DWORD word, int32_t length, DWORD tick, bool* done)
{
    const int32_t width = m_decoderSettings.width;
    const int32_t height = m_decoderSettings.height;
    if (picture.width != width || picture.height != height) {
        *done = true;
        if (IsPlausibleSize(picture.width, picture.height) &&
            PostThreadMessage(m_threadId, UM_VIDEO_SIZE_CHANGED, WPARAM(picture.width), LPARAM(picture.height))) {
            m_sizeChangePending = true;
            if ((word & FRAME_WORD_KEY) != 0 && HoldSizeChangeKey(word, length, tick))
                return false;
        }
        // Any picture not of the settings' size is not shown: nothing reads it at another size.
        DeliverUndecoded(word, length, tick);
        return false;
    }
    if (m_decodedKey.load() == 0 || picture.yPlane == nullptr || picture.yStride < width) {
        DeliverUndecoded(word, length, tick);
        return false;
    }
    return true;
}

// Into the next slot with its OSD, or kept as the decoder's own; the luma the motion step reads.
const BYTE* CChannel::KeepDecodedPicture(const TDECODED_PICTURE& picture, BYTE index, bool slotFree,
                                         const TPICTURE_LAYOUT* layout)
{
    const int32_t width = m_decoderSettings.width;
    const int32_t height = m_decoderSettings.height;
    TFRAME_SLOT& slot = m_slots[index];
    const bool inSlot = layout != nullptr && IsSlotLayout(slot, picture, *layout);
    // A packet that gave no picture describes the last one again: when that was decoded into a
    // slot it carries the OSD already, and it is never copied onto itself.
    const bool stamped = !inSlot && InSlotMemory(picture.yPlane);
    if (slotFree && (inSlot || !InMemoryOf(slot, picture.yPlane))) {
        CScopedLock guard(m_slotGuard);
        const int32_t stride = picture.yStride;
        if (inSlot) {
            slot.uvStride = layout->uvStride;
            slot.uOffset = layout->uOffset;
            slot.vOffset = layout->vOffset;
        } else {
            const int32_t lumaBytes = stride * height;
            const int32_t needed = lumaBytes + width * height / 2;
            if (slot.buffer == nullptr || slot.capacity < needed)
                ResizeSlot(index, width, height, needed, stride);
            CopyToPackedPlanes(picture, width, height, slot.buffer);
            slot.uvStride = slot.uOffset = slot.vOffset = 0;
        }
        BYTE* y = slot.buffer;
        if (!stamped)
            DrawOsd(y, stride, width, height);
        slot.duration = 1;
        slot.width = width;
        slot.height = height;
        slot.stride = stride;
        slot.scaleShift = 0;
        slot.state.store(FRAME_SLOT_READY, std::memory_order_release);
        m_lastShownSlot.store(index);
        m_unslottedNewest = false;
        m_newestPictures.fetch_add(1);
        m_captureSlot.store(BYTE((index + 1) % kFrameSlotCount));
        return y;
    }
    if (!slotFree)
        m_slotOverruns.fetch_add(1, std::memory_order_relaxed);
    // Not on the screen, but the channel's newest all the same: a current-picture request
    // takes it from the decoder (in a copy, as the OSD must not land in a picture that later
    // ones are predicted from).
    if (picture.fresh != 0 && !InSlotMemory(picture.yPlane)) {
        m_unslottedPicture = picture;
        m_unslottedNewest = true;
        m_newestPictures.fetch_add(1);
    }
    return picture.yPlane;
}

// The packet as the camera sent it, or the picture encoded by the transcoder.
void CChannel::DeliverDecodedPicture(TMEDIA_SESSION* session, const TDECODED_PICTURE& picture, const BYTE* luma,
                                     DWORD word, int32_t length, DWORD tick)
{
    if (m_videoTranscodeTarget == 0) {
        DeliverLocked(m_packetBuffer.get(), length, word, tick);
        return;
    }
    int encoderKey = 0;
    BYTE* out = m_packetBuffer.get();
    const int encoded = MediaEncodeVideo(session, luma, out, m_forceKey.load() > 0 ? 1 : 0, &encoderKey);
    if (encoded <= 0 || encoded >= kMaxEncodedVideoBytes) {
        m_intake.CountTranscodeSkipped();
        return;
    }
    BYTE force = m_forceKey.load();
    while (force > 0 && !m_forceKey.compare_exchange_weak(force, BYTE(force - 1))) {
    }
    word = SetFrameCodec(SetFrameKey(SetFrameLength(word, DWORD(encoded)), encoderKey != 0), m_videoTranscodeTarget);
    // The picture encoded is the one the decoder gave, which a camera with B-frames shows at
    // another time than the packet just taken.
    DeliverLocked(out, encoded, word, picture.fresh != 0 ? DWORD(picture.shownAt) : tick);
}

// A video packet that gave no picture goes on as the camera sent it; a transcoder never has
// it (counted).
void CChannel::DeliverUndecoded(DWORD word, int32_t length, DWORD tick)
{
    if (m_videoTranscodeTarget == 0)
        DeliverLocked(m_packetBuffer.get(), length, word, tick);
    else
        m_intake.CountTranscodeSkipped();
}

// The old size's file ends with its last picture; the new one begins with this key frame, which
// the decoder opened at the new size takes first (else it had no parameter sets to go on).
bool CChannel::HoldSizeChangeKey(DWORD word, int32_t length, DWORD tick)
{
    if (length <= 0 || length > m_packetBufferSize)
        return false;
    m_sizeChangeKey.assign(m_packetBuffer.get(), m_packetBuffer.get() + length);
    m_sizeChangeWord = word;
    m_sizeChangeTick = tick;
    return true;
}

// Whether processing goes on after the held key frame (none held, or it was taken at its size).
bool CChannel::DecodeHeldSizeChangeKey()
{
    if (m_sizeChangeKey.empty())
        return true;
    const int32_t length = int32_t(m_sizeChangeKey.size());
    std::memcpy(m_packetBuffer.get(), m_sizeChangeKey.data(), m_sizeChangeKey.size());
    m_sizeChangeKey.clear();
    CheckRecordSegment();
    m_decodeToKeyFrame = false;
    bool done = false;
    DecodeVideoFrame(m_sizeChangeWord, length, m_sizeChangeTick, &done);
    return !done;
}

void CChannel::ForgetHeldSizeChangeKey()
{
    m_sizeChangeKey.clear();
    m_sizeChangePending = false;
}

void CChannel::DrainQueue()
{
    if (m_decoderSession.load() == nullptr)
        return;
    // No picture waits for the decoder now: each goes on as it came. A transcoded file holds only
    // the pictures decoded, so there each is decoded and no skip begins, for as long as
    // kDrainDecodeTime allows; a skip underway lasts to its key frame, as nothing before that
    // decodes whole.
    const int32_t synced = m_synced.exchange(1);
    const bool transcoded = m_videoTranscodeTarget != 0;
    const auto decodeUntil = std::chrono::steady_clock::now() + kDrainDecodeTime;
    for (;;) {
        const uint32_t taken = m_frameQueue->GetRemovedCount();
        const bool decode = transcoded && std::chrono::steady_clock::now() < decodeUntil;
        if (!decode)
            m_decodeToKeyFrame = true;
        OnProcessFrames(decode ? kDrainTranscoded : 0, 0);
        if (!m_frameQueue->PeekFlags(nullptr) || m_frameQueue->GetRemovedCount() == taken)
            break;
    }
    m_synced.store(synced);
}

void CChannel::DeliverLocked(const BYTE* data, int32_t length, DWORD word, DWORD tick)
{
    CScopedLock lock(m_lock);
    DeliverPacket(data, length, word, tick);
}

void CChannel::DeliverPacket(const BYTE* data, int32_t length, DWORD word, DWORD tick)
{
    const bool video = IsVideoFrame(word);
    if (video) {
        NotePictureRate(tick);
        m_soundTimeline.NotePicture(tick);
    }
    const WORD preRecordSeconds = MotionConfigField(m_channelIndex, &TMOTION_CONFIG::prerectime);
    // The pre-record is kept while a file is written too: a motion file that opens right after
    // another one closed still begins with the whole window.
    const bool preRecord = m_motionDetection.load() != 0 && preRecordSeconds > 0 && (video || m_preRecord);
    if (m_recordFileOpen.load() != 0) {
        FlushPreRecord();
        const bool key = (word & FRAME_WORD_KEY) != 0;
        ChangeRecordFileBefore(video, key);
        WriteRecordPacket(data, length, video, key, tick);
        if (video)
            m_soundTail.NotePicture(tick);
    } else if (m_soundTail.Active()) {
        const CRecordSoundTail::EStep step = m_soundTail.Next(video, tick);
        if (step == CRecordSoundTail::EStep::Write)
            WriteRecordPacket(data, length, false, true, tick);
        else if (step == CRecordSoundTail::EStep::End && m_recordWriter)
            m_recordWriter->Close();
    }
    if (preRecord)
        PutPreRecord(data, length, word, preRecordSeconds, tick);
    // Always: the channel keeps its pictures since the last key frame for the viewers to come.
    DistributeFrame(data, length, word, tick);
}

void CChannel::NotePictureRate(DWORD ms)
{
    m_recordRate.Note(ms);
    // Taken over the window now and then: it moves slowly, and a viewer reads it at any time.
    if (++m_rateNotes % 16 == 1)
        m_streamRateMilli.store(uint32_t(std::lround(m_recordRate.FramesPerSecond() * 1000)), std::memory_order_relaxed);
}

void CChannel::PutPreRecord(const BYTE* data, int32_t length, DWORD word, WORD seconds, DWORD tick)
{
    if (IsVideoFrame(word)) {
        if (!m_preRecord)
            m_preRecord = std::make_unique<CPreRecordBuffer>();
        m_preRecord->SetDuration(seconds);
    } else if (!m_preRecord) {
        return;
    }
    const uint32_t droppedBefore = m_preRecord->GetDroppedFrames();
    m_preRecord->PutFrame(data, word, length, tick);
    m_preRecordDropped.fetch_add(m_preRecord->GetDroppedFrames() - droppedBefore, std::memory_order_relaxed);
}

void CChannel::FlushPreRecord()
{
    if (!std::exchange(m_preRecordToFlush, false) || !m_preRecord || !m_preRecord->HasData())
        return;
    // Copied, not taken: the buffer goes on holding the window for the file after this one.
    auto buffer = std::make_unique_for_overwrite<BYTE[]>(kFlushBufferBytes);
    DWORD flags = 0;
    DWORD tick = 0;
    int32_t length = m_preRecord->PeekFrame(0, buffer.get(), &flags, kFlushBufferBytes, &tick);
    if (length <= 0)
        return;
    for (int i = 0; i < kMaxFlushFrames && length >= 0;) {
        if (length > 0)
            WriteRecordPacket(buffer.get(), length, IsVideoFrame(flags), (flags & FRAME_WORD_KEY) != 0, tick);
        length = m_preRecord->PeekFrame(++i, buffer.get(), &flags, kFlushBufferBytes, &tick);
    }
}

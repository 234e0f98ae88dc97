// A captured picture after the ring: stamped and drawn on the render thread, then encoded on the
// channel thread and written to the recording file or the pre-record buffer and to the clients.
// Sound takes the same tail from the audio ring in encoder-frame chunks. Only what somebody takes
// is encoded.
#include "channel/Channel.h"
#include "channel/media/MediaSession.h"
#include "channel/media/RecordMuxer.h"
#include "core/AudioRingBuffer.h"
#include "core/ColorConvert.h"
#include "core/Messages.h"
#include "core/PreRecordBuffer.h"
#include "core/ScopedLock.h"
#include "core/SettingsRecords.h"
#include "platform/Clock.h"
#include "platform/Threads.h"

namespace
{
constexpr int32_t kMaxVideoPacket = 199999;
constexpr int32_t kMaxAudioPacket = 64000;

TFRAME_WORD WithKind(TFRAME_WORD word, DWORD kind)
{
    return (word & ~FRAME_WORD_KIND_MASK) | ((kind & 0xFu) << 1);
}
} // namespace

int CChannel::ProcessCapturedFrame(BYTE* surface, BYTE displayFormat, int32_t* width, int32_t* height, int32_t pitch,
                                   TPANE_SHOW_SIZE* show)
{
    const int32_t paneWidth = *width;
    const int32_t paneHeight = *height;
    const TPANE_SHOW_SIZE asked = show != nullptr ? *show : TPANE_SHOW_SIZE{};
    *width = 0;
    *height = 0;
    if (show != nullptr)
        *show = TPANE_SHOW_SIZE{};
    const BYTE index = m_renderSlot.load();
    TFRAME_SLOT& slot = m_slots[index];
    if (slot.state.load(std::memory_order_acquire) != FRAME_SLOT_READY)
        return 0;
    {
        CScopedLock guard(m_slotGuard);
        if (slot.buffer != nullptr)
            RunMotionStep(slot.buffer, slot.width, slot.width, slot.height);
    }
    {
        CScopedLock guard(m_slotGuard);
        if (slot.buffer == nullptr)
            return 0;
        const int32_t w = slot.width;
        const int32_t h = slot.height;
        BYTE* y = slot.buffer;
        BYTE* u = y + int64_t(w) * h;
        BYTE* v = u + int64_t(w) * h / 4;
        // The motion dialog's picture is copied out here and handed over after the guard, which
        // may take no further lock; unstamped, as the network pictures are.
        if (m_previewAttached.load())
            m_previewCopy.assign(y, y + int64_t(w) * h * 3 / 2);
        else
            m_previewCopy.clear();
        DrawOsdName(y, w, h);
        DrawOsdTime(y, w, h);
        if (surface != nullptr && paneWidth == w && paneHeight == h) {
            if (show != nullptr)
                *show = asked;
            ConvertForPane(displayFormat, surface, pitch, y, u, v, w, w / 2, w, h, show);
        }
        *width = w;
        *height = h;
    }
    slot.state.store(FRAME_SLOT_ENCODE, std::memory_order_release);
    PostThreadMessage(m_threadId, UM_ENCODE_VIDEO, index, 0);
    m_lastShownSlot.store(index);
    m_newestPictures.fetch_add(1);
    m_renderSlot.store(BYTE((index + 1) % kFrameSlotCount));
    if (!m_previewCopy.empty()) {
        const int32_t w = *width;
        const int32_t h = *height;
        const BYTE* y = m_previewCopy.data();
        PushMotionPreview(y, y + int64_t(w) * h, y + int64_t(w) * h * 5 / 4, w, w / 2, w, h);
    }
    return 1;
}

void CChannel::OnEncodeVideo(WPARAM wParam, LPARAM)
{
    if (m_sourceType.load() != SOURCE_LOCAL_DEVICE || wParam >= WPARAM(kFrameSlotCount))
        return;
    TFRAME_SLOT& slot = m_slots[wParam];
    if (slot.state.load(std::memory_order_acquire) != FRAME_SLOT_ENCODE)
        return;
    int32_t slotWidth = 0;
    int32_t slotHeight = 0;
    DWORD takenAt = 0;
    {
        CScopedLock guard(m_slotGuard);
        slotWidth = slot.width;
        slotHeight = slot.height;
        takenAt = slot.takenAt;
    }
    if (slotWidth != m_encoderSettings.width || slotHeight != m_encoderSettings.height) {
        PostThreadMessage(m_threadId, UM_CAPTURE_SIZE_CHANGED, WPARAM(slotWidth), LPARAM(slotHeight));
        slot.state.store(FRAME_SLOT_FREE, std::memory_order_release);
        return;
    }
    m_videoPresent.store(1);
    NotePictureRate(GetTickCount());
    CheckRecordSegment();
    const bool streamWanted = HasStreamClients() != 0;
    const bool rtspWanted = HasRtspVideoClients() != 0;
    const WORD preRecordSeconds = MotionConfigField(m_channelIndex, &TMOTION_CONFIG::prerectime);
    const bool toClientsOrFile = streamWanted || rtspWanted || m_recordFileOpen.load() != 0;
    // Kept while a file is written or clients watch too: a motion file that opens next still
    // begins with the whole window.
    const bool toPreRecord = m_motionDetection.load() != 0 && preRecordSeconds > 0;
    if (toClientsOrFile || toPreRecord) {
        int32_t length = 0;
        int key = 0;
        BYTE duration = 0;
        TFRAME_WORD word = 0;
        {
            CScopedLock lock(m_lock);
            TMEDIA_SESSION* session = m_encoderSession.load();
            if (toClientsOrFile && m_recordFileOpen.load() != 0)
                FlushPreRecord();
            if (session != nullptr) {
                CScopedLock guard(m_slotGuard);
                const int force = toClientsOrFile && m_forceKey.load() > 0 ? 1 : 0;
                if (slot.buffer != nullptr)
                    length = MediaEncodeVideo(session, slot.buffer, m_packetBuffer.get(), force, &key);
                duration = slot.duration;
            }
            if (toClientsOrFile && length >= 1 && length <= kMaxVideoPacket && m_recordFileOpen.load() != 0) {
                ChangeRecordFileBefore(true, key != 0);
                WriteRecordPacket(m_packetBuffer.get(), length, true, key != 0, takenAt);
            }
            if (length >= 1 && length <= kMaxVideoPacket)
                m_videoWord = WithKind(
                    SetFrameKey(SetFrameLength(m_videoWord | FRAME_WORD_VIDEO, DWORD(length)), key != 0), duration);
            word = m_videoWord;
        }
        if (length >= 1 && length <= kMaxVideoPacket) {
            if (toClientsOrFile) {
                BYTE force = m_forceKey.load();
                while (force > 0 && !m_forceKey.compare_exchange_weak(force, BYTE(force - 1))) {
                }
                if (streamWanted)
                    SendToStreamClients(m_packetBuffer.get(), length, word, takenAt);
                if (rtspWanted)
                    SendToRtspVideoClients(m_packetBuffer.get(), length, word, takenAt);
            }
            if (toPreRecord) {
                CScopedLock lock(m_lock);
                PutPreRecord(m_packetBuffer.get(), length, word, preRecordSeconds, takenAt);
            }
        }
    }
    slot.state.store(FRAME_SLOT_FREE, std::memory_order_release);
}

// Encodes up to `chunks` encoder frames from the audio ring, and the silence for sound lost before
// them; each packet goes to the file, the clients and (`toPreRecord`) the pre-record buffer. The
// number of packets made.
int32_t CChannel::EncodeAudioChunks(int32_t chunks, bool toPreRecord, bool streamWanted, bool rtspWanted)
{
    int32_t made = 0;
    for (int32_t i = 0; i < chunks;) {
        int32_t length = 0;
        TFRAME_WORD word = 0;
        DWORD takenAt = 0;
        {
            CScopedLock lock(m_lock);
            TMEDIA_SESSION* session = m_encoderSession.load();
            if (session == nullptr)
                break;
            bool silent = false;
            if (!m_capturedSound.Read(*m_audioRing, m_audioBuffer.get(), &silent))
                break;
            // Only the ring's frames count: the ring fills on while the silence goes in.
            if (!silent)
                ++i;
            length = MediaEncodeAudio(session, m_audioBuffer.get(), m_packetBuffer.get());
            if (length == 0)
                continue; // the encoder fills up
            if (length < 0 || length > kMaxAudioPacket)
                break;
            takenAt = m_capturedSound.NextFrame();
            if (m_recordFileOpen.load() != 0) {
                ChangeRecordFileBefore(false, false);
                WriteRecordPacket(m_packetBuffer.get(), length, false, true, takenAt);
            }
            m_audioWord = WithKind(SetFrameLength(m_audioWord & ~FRAME_WORD_VIDEO, DWORD(length)), 1);
            word = m_audioWord;
        }
        ++made;
        if (toPreRecord) {
            CScopedLock lock(m_lock);
            PutPreRecord(m_packetBuffer.get(), length, word, 0, takenAt);
        }
        if (streamWanted)
            SendToStreamClients(m_packetBuffer.get(), length, word, takenAt);
        if (rtspWanted)
            SendToRtspAudioClients(m_packetBuffer.get(), length, word, takenAt);
    }
    return made;
}

void CChannel::OnEncodeAudio(WPARAM wParam, LPARAM)
{
    if (m_sourceType.load() != SOURCE_LOCAL_DEVICE || m_audioFrameBytes <= 0)
        return;
    NoteAudioOverflow();
    CheckRecordSegment();
    const int32_t chunks = int32_t(wParam) / m_audioFrameBytes + 1;
    const bool streamWanted = HasStreamClients() != 0;
    const bool rtspWanted = HasRtspAudioClients() != 0;
    if (m_audioFrameBytes > kMaxAudioPacket)
        return;
    bool preRecordExists = false;
    {
        CScopedLock lock(m_lock);
        preRecordExists = m_preRecord != nullptr;
        if (m_recordFileOpen.load() != 0)
            FlushPreRecord();
    }
    const bool toPreRecord = m_motionDetection.load() != 0 && preRecordExists &&
                             MotionConfigField(m_channelIndex, &TMOTION_CONFIG::prerectime) > 0;
    if (streamWanted || rtspWanted || toPreRecord || m_recordFileOpen.load() != 0) {
        EncodeAudioChunks(chunks, toPreRecord, streamWanted, rtspWanted);
        return;
    }
    // Sound nobody took is no loss to fill in once somebody does.
    CScopedLock lock(m_lock);
    m_capturedSound.LetGo(*m_audioRing);
}

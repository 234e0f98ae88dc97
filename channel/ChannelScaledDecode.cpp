// An MJPEG camera's picture decoded by the JPEG library as small as its pane shows it: a pane a
// half, a quarter or an eighth of the picture's size gets the picture decoded at that scale (the
// library's scaled inverse transform), any other pane at full size, straight into the next free
// slot, and motion detection reads it on the full size's grid; the current picture decodes the
// newest JPEG again at full size when asked. The library decodes a picture in two thirds of the
// time the decoder session takes, within a level of it. What needs the decoder session's own
// picture (a transcoded recording, the motion dialog's preview) takes the session's way instead,
// as does a JPEG the library does not take here (another sampling than 4:2:0, another size).
#include "channel/Channel.h"
#include "channel/media/Media.h"

#include "core/JpegCodec.h"
#include "core/KeyFrameProbe.h"
#include "core/ScopedLock.h"

#include <algorithm>
#include <cstring>

int CChannel::PaneScaleShift() const
{
    if (!IsIntraOnlyCodec(m_decoderSettings.videoCodec) || m_videoTranscodeTarget != 0 || m_previewAttached.load())
        return -1;
    const uint32_t show = m_paneShowSize.load(std::memory_order_relaxed);
    return JpegShiftToShow(m_decoderSettings.width, m_decoderSettings.height, int(show >> 16), int(show & 0xFFFF));
}

bool CChannel::DecodeScaledIntoSlot(DWORD word, int32_t length, DWORD tick)
{
    const int shift = PaneScaleShift();
    if (shift < 0)
        return false;
    const BYTE index = m_captureSlot.load();
    TFRAME_SLOT& slot = m_slots[index];
    if (slot.state.load(std::memory_order_acquire) != FRAME_SLOT_FREE)
        return false;
    const int32_t width = m_decoderSettings.width;
    const int32_t height = m_decoderSettings.height;
    const int32_t w = JpegScaledSide(width, shift);
    const int32_t h = JpegScaledSide(height, shift);
    const int32_t bytes = w * h + w * h / 2;
    std::shared_ptr<BYTE[]> memory;
    {
        CScopedLock guard(m_slotGuard);
        if (slot.buffer == nullptr || slot.capacity < bytes)
            ResizeSlot(index, w, h, bytes, w);
        memory = slot.memory;
    }
    // The slot's packed layout (GetSlotPlanes), which the decode writes as it is.
    BYTE* y = memory.get();
    const TJPEG_PLANES planes{y, y + w * h, y + w * h + w * h / 4, w, w / 2};
    const BYTE* packet = m_packetBuffer.get();
    if (JpegDecompressScaled(packet, size_t(length), width, height, shift, planes) != 0)
        return false; // another size or sampling, or damage: the decoder session judges it
    m_picturesDecoded.fetch_add(1, std::memory_order_relaxed);
    m_decodedKey.store(1);
    if (shift == 0)
        DrawOsd(y, w, width, height);
    else
        DrawOsdScaled(y, w, width, height, shift);
    {
        CScopedLock guard(m_slotGuard);
        if (slot.memory != memory)
            return false; // the slots were made anew meanwhile
        slot.width = w;
        slot.height = h;
        slot.stride = w;
        slot.uvStride = slot.uOffset = slot.vOffset = 0;
        slot.scaleShift = BYTE(shift);
        slot.fullWidth = width;
        slot.fullHeight = height;
        slot.duration = 1;
        slot.state.store(FRAME_SLOT_READY, std::memory_order_release);
    }
    if (shift != 0)
        m_scaledJpeg.assign(packet, packet + length);
    m_lastShownSlot.store(index);
    m_unslottedNewest = false;
    m_newestPictures.fetch_add(1);
    m_captureSlot.store(BYTE((index + 1) % kFrameSlotCount));

    RunMotionStep(y, w, width, height, shift);
    DeliverLocked(packet, length, word, tick);
    m_videoPresent.store(1);
    return true;
}

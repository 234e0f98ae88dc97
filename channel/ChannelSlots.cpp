// The picture ring's buffers. A slot changes hands by its state alone, but its buffer is replaced
// or freed only under the slot guard, which the painter and the writers of a slot hold too: a
// picture being shown or encoded is never freed under it.
#include "channel/Channel.h"

#include "core/ColorConvert.h"
#include "core/ScopedLock.h"

namespace {

// New slot memory is cleared, so a slot never shows what the heap held before.
BYTE* NewSlotBuffer(int32_t bytes)
{
    return new BYTE[static_cast<size_t>(bytes) + kFrameSlotMargin]();
}

} // namespace

void CChannel::AllocSlots(int32_t width, int32_t height, int32_t bytes, int32_t stride)
{
    CScopedLock guard(m_slotGuard);
    for (TFRAME_SLOT& slot : m_slots) {
        delete[] slot.buffer;
        slot.width = width;
        slot.height = height;
        slot.capacity = bytes;
        slot.buffer = NewSlotBuffer(bytes);
        slot.stride = stride;
        slot.state.store(FRAME_SLOT_FREE, std::memory_order_release);
        slot.duration = 0;
    }
}

void CChannel::ResizeSlot(int index, int32_t width, int32_t height, int32_t bytes, int32_t stride)
{
    if (index < 0 || index >= kFrameSlotCount)
        return;
    CScopedLock guard(m_slotGuard);
    TFRAME_SLOT& slot = m_slots[index];
    delete[] slot.buffer;
    slot.width = width;
    slot.height = height;
    slot.capacity = bytes;
    slot.buffer = NewSlotBuffer(bytes);
    slot.stride = stride;
}

void CChannel::FreeSlots()
{
    CScopedLock guard(m_slotGuard);
    for (TFRAME_SLOT& slot : m_slots) {
        if (slot.buffer == nullptr)
            continue;
        delete[] slot.buffer;
        slot.buffer = nullptr;
        slot.state.store(FRAME_SLOT_FREE, std::memory_order_release);
        slot.width = slot.height = slot.capacity = slot.stride = 0;
    }
}

void CChannel::ConvertForPane(BYTE displayFormat, BYTE* surface, int32_t pitch, const BYTE* y, const BYTE* u,
                              const BYTE* v, int32_t yStride, int32_t width, int32_t height, TPANE_SHOW_SIZE* show)
{
    if (show != nullptr && ConvertYuv420ToDisplayScaled(displayFormat, surface, pitch, y, u, v, yStride, width / 2,
                                                        width, height, show->width, show->height))
        return;
    ConvertYuv420ToDisplay(displayFormat, surface, pitch, y, u, v, yStride, width / 2, width, height);
    if (show != nullptr)
        *show = TPANE_SHOW_SIZE{width, height};
}

int CChannel::PaintSlot(int index, BYTE* surface, BYTE displayFormat, int32_t* width, int32_t* height,
                        int32_t pitch, TPANE_SHOW_SIZE* show)
{
    if (index < 0 || index >= kFrameSlotCount)
        return 0;
    CScopedLock guard(m_slotGuard);
    const TFRAME_SLOT& slot = m_slots[index];
    if (slot.buffer == nullptr) {
        if (show != nullptr)
            *show = TPANE_SHOW_SIZE{};
        return 0;
    }
    const int32_t w = slot.width;
    const int32_t h = slot.height;
    const int64_t lumaBytes = int64_t(slot.stride) * h;
    const bool fits = w > 0 && h > 0 && slot.stride >= w && lumaBytes + int64_t(w) * h / 2 <= slot.capacity;
    if (surface != nullptr && fits && *width == w && *height == h) {
        const BYTE* y = slot.buffer;
        const BYTE* u = y + lumaBytes;
        const BYTE* v = u + w * h / 4;
        ConvertForPane(displayFormat, surface, pitch, y, u, v, slot.stride, w, h, show);
    } else if (show != nullptr) {
        *show = TPANE_SHOW_SIZE{};
    }
    *width = w;
    *height = h;
    return 1;
}

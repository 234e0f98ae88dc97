// The picture ring's buffers. A slot changes hands by its state alone, but its buffer is replaced
// or freed only under the slot guard, which the painter and the writers of a slot hold too: a
// picture being shown or encoded is never freed under it.
#include "channel/Channel.h"

#include "core/ColorConvert.h"
#include "core/ScopedLock.h"

#include <cstring>

namespace {

// Every plane a decoder writes starts on this boundary (a multiple of what its vector code needs).
constexpr std::align_val_t kSlotAlign{64};

// New slot memory is cleared, so a slot never shows what the heap held before. A decoder that
// wrote into it may hold it after the slot let go.
void NewSlotBuffer(TFRAME_SLOT& slot, int32_t bytes)
{
    BYTE* memory = new (kSlotAlign) BYTE[static_cast<size_t>(bytes) + kFrameSlotMargin]();
    slot.memory = std::shared_ptr<BYTE[]>(memory, [](BYTE* p) { ::operator delete[](p, kSlotAlign); });
    slot.buffer = memory;
    slot.capacity = bytes;
}

void SetPackedLayout(TFRAME_SLOT& slot)
{
    slot.uvStride = 0;
    slot.uOffset = 0;
    slot.vOffset = 0;
    slot.scaleShift = 0;
}

} // namespace

TSLOT_PLANES CopyToPackedPlanes(const TDECODED_PICTURE& picture, int32_t width, int32_t height, BYTE* dest)
{
    const size_t lumaBytes = size_t(picture.yStride) * size_t(height);
    TSLOT_PLANES planes{dest, dest + lumaBytes, dest + lumaBytes + size_t(width) * size_t(height) / 4,
                        picture.yStride, width / 2};
    std::memcpy(planes.y, picture.yPlane, lumaBytes);
    for (int32_t row = 0; row < height / 2; ++row) {
        std::memcpy(planes.u + size_t(row) * size_t(width / 2), picture.uPlane + size_t(row) * size_t(picture.uStride),
                    size_t(width / 2));
        std::memcpy(planes.v + size_t(row) * size_t(width / 2), picture.vPlane + size_t(row) * size_t(picture.vStride),
                    size_t(width / 2));
    }
    return planes;
}

bool GetSlotPlanes(const TFRAME_SLOT& slot, TSLOT_PLANES* planes)
{
    const int64_t w = slot.width;
    const int64_t h = slot.height;
    if (slot.buffer == nullptr || w <= 0 || h <= 0 || slot.stride < w)
        return false;
    const int64_t lumaBytes = int64_t(slot.stride) * h;
    if (slot.uvStride == 0) {
        if (lumaBytes + w * h / 2 > slot.capacity)
            return false;
        planes->y = slot.buffer;
        planes->u = slot.buffer + lumaBytes;
        planes->v = planes->u + w * h / 4;
        planes->yStride = slot.stride;
        planes->uvStride = int32_t(w / 2);
        return true;
    }
    const int64_t chromaBytes = int64_t(slot.uvStride) * (h / 2);
    if (slot.uvStride < w / 2 || slot.uOffset < lumaBytes || slot.vOffset < slot.uOffset + chromaBytes
        || slot.vOffset + chromaBytes > slot.capacity)
        return false;
    planes->y = slot.buffer;
    planes->u = slot.buffer + slot.uOffset;
    planes->v = slot.buffer + slot.vOffset;
    planes->yStride = slot.stride;
    planes->uvStride = slot.uvStride;
    return true;
}

void CChannel::AllocSlots(int32_t width, int32_t height, int32_t bytes, int32_t stride)
{
    CScopedLock guard(m_slotGuard);
    for (TFRAME_SLOT& slot : m_slots) {
        slot.width = width;
        slot.height = height;
        NewSlotBuffer(slot, bytes);
        slot.stride = stride;
        SetPackedLayout(slot);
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
    slot.width = width;
    slot.height = height;
    NewSlotBuffer(slot, bytes);
    slot.stride = stride;
    SetPackedLayout(slot);
}

void CChannel::FreeSlots()
{
    CScopedLock guard(m_slotGuard);
    for (TFRAME_SLOT& slot : m_slots) {
        if (slot.buffer == nullptr)
            continue;
        slot.memory.reset();
        slot.buffer = nullptr;
        slot.state.store(FRAME_SLOT_FREE, std::memory_order_release);
        slot.width = slot.height = slot.capacity = slot.stride = 0;
        SetPackedLayout(slot);
    }
}

void CChannel::ConvertForPane(BYTE displayFormat, BYTE* surface, int32_t pitch, const BYTE* y, const BYTE* u,
                              const BYTE* v, int32_t yStride, int32_t uvStride, int32_t width, int32_t height,
                              TPANE_SHOW_SIZE* show)
{
    if (show != nullptr && ConvertYuv420ToDisplayScaled(displayFormat, surface, pitch, y, u, v, yStride, uvStride,
                                                        width, height, show->width, show->height))
        return;
    ConvertYuv420ToDisplay(displayFormat, surface, pitch, y, u, v, yStride, uvStride, width, height);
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
    // A picture decoded at a scale stands for the camera's full size: the pane keeps that size and
    // shows the smaller picture in its corner. A pane grown past it since gets it with the next one.
    const bool scaled = slot.scaleShift != 0;
    const int32_t w = scaled ? slot.fullWidth : slot.width;
    const int32_t h = scaled ? slot.fullHeight : slot.height;
    const bool fits = !scaled || (show != nullptr && show->width > 0 && show->height > 0 &&
                                  show->width <= slot.width && show->height <= slot.height);
    TSLOT_PLANES planes;
    if (surface != nullptr && fits && GetSlotPlanes(slot, &planes) && *width == w && *height == h) {
        ConvertForPane(displayFormat, surface, pitch, planes.y, planes.u, planes.v, planes.yStride, planes.uvStride,
                       slot.width, slot.height, show);
    } else if (show != nullptr) {
        *show = TPANE_SHOW_SIZE{};
    }
    *width = w;
    *height = h;
    return 1;
}

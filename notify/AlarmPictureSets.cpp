/*
 * Holds copies of alarm pictures in fixed slots, in one kind of set for mail and another for FTP.
 * A mail set only fills up, and frees its pictures when it is destroyed. An FTP set works as a
 * queue: Add copies a picture in, TakeNext lends it out, and Release frees its slot. A picture
 * taken but not released stays in the set and is offered again later.
 */
#include "notify/AlarmPictureSets.h"

#include <cstring>
#include <new>

std::atomic<CMailPictureSet*> g_MailPictureSets[MAX_CHANNELS];
std::atomic<CFtpPictureSet*> g_FtpPictureSets[MAX_CHANNELS];
CMutex g_MailPictureLock;
CMutex g_FtpPictureLock;

namespace {

BYTE* CopyPicture(const BYTE* data, int32_t length)
{
    // Empty input and failed allocation both give null, so the Add methods refuse either without
    // changing a slot.
    if (data == nullptr || length <= 0)
        return nullptr;
    BYTE* copy = new (std::nothrow) BYTE[static_cast<size_t>(length)];
    if (copy != nullptr)
        memcpy(copy, data, static_cast<size_t>(length));
    return copy;
}

} // namespace

std::string NumberedPictureName(const std::string& name, int n)
{
    // With n 2, "cam.jpg" becomes "cam_2.jpg". Without a dot, substr takes the whole name, so
    // "cam" becomes "cam_2".
    const size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    return name.substr(0, dot) + "_" + std::to_string(n) + extension;
}

CMailPictureSet::CMailPictureSet(BYTE channel) : m_channel(channel) {}

CMailPictureSet::~CMailPictureSet()
{
    for (int i = 0; i < kMailPictureSlots; ++i) {
        delete[] m_data[i];
        m_data[i] = nullptr;
        m_lengths[i] = 0;
        m_names[i].clear();
    }
    m_count.store(0);
}

int CMailPictureSet::Add(const BYTE* data, int32_t length, const char* name)
{
    // Calls to Add must not overlap: two of them reading the same count would choose the same
    // slot.
    const int count = m_count.load(std::memory_order_relaxed);
    if (count >= kMailPictureSlots)
        return 0;
    // Slots fill in order, so the first free one is at the count.
    const int slot = count;
    if (m_data[slot] != nullptr || m_lengths[slot] != 0)
        return 0;
    BYTE* copy = CopyPicture(data, length);
    if (copy == nullptr)
        return 0;
    m_data[slot] = copy;
    m_lengths[slot] = length;
    m_names[slot] = name != nullptr ? name : "";
    // The count is raised last, with release order, so a reader that loads it with acquire order
    // finds the counted slots complete.
    m_count.store(static_cast<BYTE>(count + 1), std::memory_order_release);
    return 1;
}

CFtpPictureSet::CFtpPictureSet(BYTE channel) : m_channel(channel) {}

CFtpPictureSet::~CFtpPictureSet()
{
    for (int i = 0; i < kFtpPictureSlots; ++i) {
        delete[] m_data[i].exchange(nullptr);
        m_lengths[i] = 0;
        m_names[i].clear();
    }
    m_tickCounter = 0;
}

const BYTE* CFtpPictureSet::Add(const BYTE* data, int32_t length, const char* name)
{
    for (int i = 0; i < kFtpPictureSlots; ++i) {
        if (m_data[i].load() != nullptr || m_lengths[i] != 0)
            continue;
        BYTE* copy = CopyPicture(data, length);
        if (copy == nullptr)
            return nullptr;
        m_lengths[i] = length;
        m_names[i] = name != nullptr ? name : "";
        // Slots are reused in any order, so this rising number, not the slot index, records which
        // picture came first.
        m_turn[i] = m_nextTurn++;
        m_taken[i] = false;
        // Stored last, because a non-null pointer is what marks the slot as filled for GetCount
        // and TakeNext.
        m_data[i].store(copy);
        // The set still owns this copy; the pointer serves as the key for Release.
        return copy;
    }
    return nullptr;
}

int CFtpPictureSet::GetCount() const
{
    int count = 0;
    // Pictures taken but not yet released are counted too.
    for (const auto& data : m_data)
        count += data.load() != nullptr ? 1 : 0;
    return count;
}

int32_t CFtpPictureSet::TakeNext(const BYTE** data, std::string* name)
{
    int first = -1;
    for (int slot = 0; slot < kFtpPictureSlots; ++slot) {
        if (m_data[slot].load() == nullptr)
            continue;
        // False sorts before true, so untaken pictures come first, and among equals the lowest
        // turn wins.
        if (first < 0 || m_taken[slot] < m_taken[first] ||
            (m_taken[slot] == m_taken[first] && m_turn[slot] < m_turn[first]))
            first = slot;
    }
    // With nothing stored, the two outputs are left as they were.
    if (first < 0)
        return 0;
    // Until it is released it waits behind every picture not yet taken.
    m_taken[first] = true;
    // The new turn puts it at the back. With A added before B and neither released, calls give A,
    // B, then A again.
    m_turn[first] = m_nextTurn++;
    *data = m_data[first].load();
    *name = m_names[first];
    // The bytes stay in the set, so the pointer is valid only until Release or the set's
    // destruction.
    return m_lengths[first];
}

int CFtpPictureSet::Release(const BYTE* data)
{
    if (data == nullptr)
        return 0;
    for (int i = 0; i < kFtpPictureSlots; ++i) {
        // Matched by address, not content, so the caller must pass the pointer from Add or
        // TakeNext; one that no slot holds gives 0.
        if (m_data[i].load() != data)
            continue;
        delete[] m_data[i].exchange(nullptr);
        m_lengths[i] = 0;
        m_names[i].clear();
        return 1;
    }
    return 0;
}

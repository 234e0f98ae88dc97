/*
 * Queues a joining viewer's first pictures with the times to send them at, and hands them out one
 * by one. Set gets the times from DrawViewerStartTicks and replaces the queue; PutFront needs a
 * queue that is not empty, since the added frame borrows the first entry's time. Both Take
 * overloads go through TakeWith, which removes an entry under the lock and copies its bytes after
 * releasing it. The atomic count is updated inside the lock with each queue change.
 */
#include "core/ViewerStart.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <utility>

std::vector<DWORD> DrawViewerStartTicks(const TKeptPictures& pictures)
{
    const size_t n = pictures.size();
    std::vector<DWORD> ticks(n);
    if (n == 0)
        return ticks;
    const DWORD base = pictures.front()->tick;
    // The signed difference keeps the order across a tick wrap: base 0xFFFFFFF0 and tick 0x10 give
    // 32.
    const auto offset = [&](size_t i) { return int64_t(int32_t(pictures[i]->tick - base)); };
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return offset(a) < offset(b); });
    const int64_t newest = offset(order.back());
    size_t own = n - 1;
    // With offsets 0, 500, 2000, 2900 and 3000 the limit is 2000, so own ends at 2 and the first
    // two are redrawn as 1998 and 1999.
    while (own > 0 && offset(order[own - 1]) >= newest - int64_t(kViewerStartOwnTimesMs))
        --own;
    for (size_t k = own; k < n; ++k)
        ticks[order[k]] = pictures[order[k]]->tick;
    const DWORD before = pictures[order[own]]->tick;
    for (size_t k = 0; k < own; ++k)
        ticks[order[k]] = before - DWORD(own - k) * kViewerStartSpacingMs;
    return ticks;
}

void CViewerStart::Set(const TKeptPictures& pictures)
{
    const std::vector<DWORD> ticks = DrawViewerStartTicks(pictures);
    std::deque<TEntry> left;
    for (size_t i = 0; i < pictures.size(); ++i)
        left.push_back({pictures[i], ticks[i]});
    std::lock_guard guard(m_lock);
    // The old entries move into left, which was declared before the guard and so frees them after
    // the lock is released; Clear does the same with gone.
    m_left.swap(left);
    m_count.store(int32_t(m_left.size()), std::memory_order_release);
}

bool CViewerStart::PutFront(const BYTE* data, DWORD word, int32_t length)
{
    std::lock_guard guard(m_lock);
    if (m_left.empty() || length < 0)
        return false;
    const DWORD tick = m_left.front().tick;
    m_left.push_front({std::make_shared<const TKeptPicture>(TKeptPicture{{data, data + length}, word, tick}), tick});
    m_count.store(int32_t(m_left.size()), std::memory_order_release);
    return true;
}

void CViewerStart::Clear()
{
    std::deque<TEntry> gone;
    std::lock_guard guard(m_lock);
    m_left.swap(gone);
    m_count.store(0, std::memory_order_release);
}

template <typename Copy>
int32_t CViewerStart::TakeWith(Copy copy)
{
    if (Count() == 0)
        return -1;
    TEntry entry;
    {
        std::lock_guard guard(m_lock);
        // Checked again under the lock, since Clear may have emptied the queue after the count was
        // read.
        if (m_left.empty())
            return -1;
        entry = std::move(m_left.front());
        m_left.pop_front();
        m_count.store(int32_t(m_left.size()), std::memory_order_release);
    }
    return copy(entry);
}

int32_t CViewerStart::Take(std::vector<BYTE>& buffer, DWORD* word, DWORD* tick, int32_t largest)
{
    return TakeWith([&](const TEntry& entry) {
        const std::vector<BYTE>& bytes = entry.picture->bytes;
        *word = entry.picture->word;
        if (tick != nullptr)
            *tick = entry.tick;
        // The entry is already off the queue, so a picture that is too long is dropped, with word
        // and tick still filled in.
        if (int64_t(bytes.size()) > largest)
            return 0;
        if (buffer.size() < bytes.size())
            buffer.resize(bytes.size());
        if (!bytes.empty())
            std::memcpy(buffer.data(), bytes.data(), bytes.size());
        return int32_t(bytes.size());
    });
}

int32_t CViewerStart::Take(BYTE* buffer, DWORD* word, int32_t maximum)
{
    return TakeWith([&](const TEntry& entry) {
        const std::vector<BYTE>& bytes = entry.picture->bytes;
        *word = entry.picture->word;
        if (int64_t(bytes.size()) > maximum)
            return 0;
        if (!bytes.empty())
            std::memcpy(buffer, bytes.data(), bytes.size());
        return int32_t(bytes.size());
    });
}

#include "core/KeyFrameGroup.h"

#include "core/FrameWord.h"
#include "platform/Clock.h"

#include <cstring>

void CKeyFrameGroup::Clear()
{
    m_bytes.clear();
    m_entries.clear();
}

void CKeyFrameGroup::Put(const BYTE* data, int32_t length, DWORD word, DWORD tick)
{
    if (!IsVideoFrame(word) || length < 0 || (length > 0 && data == nullptr))
        return;
    const bool key = IsVideoKeyFrame(word);
    if (key) {
        // The last group's memory is kept while groups of its size came lately.
        const DWORD now = GetTickCount();
        m_recent.Note(int64_t(m_bytes.size()), now);
        const size_t fitted = size_t(m_recent.Peak(now));
        if (m_bytes.capacity() > fitted)
            std::vector<BYTE>().swap(m_bytes);
        Clear();
    } else if (m_entries.empty()) {
        return;
    } else if (GetFrameCodec(word) != GetFrameCodec(m_entries.front().word) ||
               GetFrameResolution(word) != GetFrameResolution(m_entries.front().word)) {
        Clear();
        return;
    }
    if (int64_t(m_bytes.size()) + length > kKeyFrameGroupBytes || int32_t(m_entries.size()) >= kKeyFrameGroupPictures) {
        Clear();
        return;
    }
    m_entries.push_back({m_bytes.size(), length, word, tick});
    m_bytes.insert(m_bytes.end(), data, data + length);
}

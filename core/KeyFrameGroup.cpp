#include "core/KeyFrameGroup.h"

#include "core/FrameWord.h"

void CKeyFrameGroup::Clear()
{
    TKeptPictures().swap(m_pictures);
    std::deque<TGroup>().swap(m_groups);
    m_bytes = 0;
}

void CKeyFrameGroup::DropOldestGroup()
{
    const TGroup oldest = m_groups.front();
    m_groups.pop_front();
    m_pictures.erase(m_pictures.begin(), m_pictures.begin() + ptrdiff_t(oldest.pictures));
    m_bytes -= oldest.bytes;
}

void CKeyFrameGroup::Put(const BYTE* data, int32_t length, DWORD word, DWORD tick)
{
    if (!IsVideoFrame(word) || length < 0 || (length > 0 && data == nullptr))
        return;
    const bool key = IsVideoKeyFrame(word);
    if (!m_pictures.empty() && (GetFrameCodec(word) != GetFrameCodec(m_pictures.front()->word) ||
                                GetFrameResolution(word) != GetFrameResolution(m_pictures.front()->word))) {
        // Older pictures of another format are no start for a viewer of this one.
        Clear();
        if (!key)
            return;
    }
    if (!key && m_pictures.empty())
        return;
    if (key)
        m_groups.push_back(TGroup{0, 0});
    while (m_bytes + length > kKeyFrameGroupBytes && m_groups.size() > 1)
        DropOldestGroup();
    if (m_bytes + length > kKeyFrameGroupBytes) {
        Clear();
        return;
    }
    m_pictures.push_back(std::make_shared<const TKeptPicture>(TKeptPicture{{data, data + length}, word, tick}));
    m_bytes += length;
    m_groups.back().pictures += 1;
    m_groups.back().bytes += length;
    while (m_groups.size() > 1 && m_pictures.size() - m_groups.front().pictures >= kKeyFrameGroupPictures)
        DropOldestGroup();
}

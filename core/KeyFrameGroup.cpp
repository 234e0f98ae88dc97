#include "core/KeyFrameGroup.h"

#include "core/FrameWord.h"

void CKeyFrameGroup::Clear()
{
    TKeptPictures().swap(m_pictures);
    std::vector<size_t>().swap(m_keys);
    m_bytes = 0;
}

void CKeyFrameGroup::DropOldestGroup()
{
    const size_t end = m_keys.size() > 1 ? m_keys[1] : m_pictures.size();
    for (size_t i = 0; i < end; ++i)
        m_bytes -= int64_t(m_pictures[i]->bytes.size());
    m_pictures.erase(m_pictures.begin(), m_pictures.begin() + ptrdiff_t(end));
    m_keys.erase(m_keys.begin());
    for (size_t& key : m_keys)
        key -= end;
}

void CKeyFrameGroup::Put(const BYTE* data, int32_t length, DWORD word, DWORD tick)
{
    if (!IsVideoFrame(word) || length < 0 || (length > 0 && data == nullptr))
        return;
    const bool key = IsVideoKeyFrame(word);
    if (m_pictures.empty() && !key)
        return;
    if (!m_pictures.empty() && (GetFrameCodec(word) != GetFrameCodec(m_pictures.front()->word) ||
                                GetFrameResolution(word) != GetFrameResolution(m_pictures.front()->word))) {
        Clear();
        if (!key)
            return;
    }
    // Older groups make room first; a group that passes the bound alone is let go whole (a part
    // of it decodes to nothing) until the next key frame.
    while (m_keys.size() > 1 && m_bytes + length > kKeyFrameGroupBytes)
        DropOldestGroup();
    if (m_bytes + length > kKeyFrameGroupBytes) {
        Clear();
        if (!key || length > kKeyFrameGroupBytes)
            return;
    }
    if (key)
        m_keys.push_back(m_pictures.size());
    m_pictures.push_back(std::make_shared<const TKeptPicture>(TKeptPicture{{data, data + length}, word, tick}));
    m_bytes += length;
    // A stream of key frames alone (MJPEG) decodes from any picture: its last one will do.
    while (m_keys.size() > 1 &&
           (m_pictures.size() - m_keys[1] >= kKeyFrameGroupLeastPictures || m_keys[1] - m_keys[0] == 1))
        DropOldestGroup();
}

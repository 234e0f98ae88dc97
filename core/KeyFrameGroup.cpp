/*
 * Keeps the list either empty or led by a key frame; once emptied, it takes nothing until the next
 * key frame.
 */
#include "core/KeyFrameGroup.h"

#include "core/FrameWord.h"

void CKeyFrameGroup::Clear()
{
    // The swap frees the capacity too, which clear() would keep.
    TKeptPictures().swap(m_pictures);
    m_bytes = 0;
}

void CKeyFrameGroup::Put(const BYTE* data, int32_t length, DWORD word, DWORD tick)
{
    if (!IsVideoFrame(word) || length < 0 || (length > 0 && data == nullptr))
        return;
    if (IsVideoKeyFrame(word)) {
        Clear();
    } else if (m_pictures.empty()) {
        return;
    } else if (GetFrameCodec(word) != GetFrameCodec(m_pictures.front()->word) ||
               GetFrameResolution(word) != GetFrameResolution(m_pictures.front()->word)) {
        Clear();
        return;
    }
    // A total of exactly the bound fits; a key frame alone above it leaves the group empty.
    if (m_bytes + length > kKeyFrameGroupBytes) {
        Clear();
        return;
    }
    m_pictures.push_back(std::make_shared<const TKeptPicture>(TKeptPicture{{data, data + length}, word, tick}));
    m_bytes += length;
}

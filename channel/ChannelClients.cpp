// The stream-client lists and the fan-out of every encoded packet. Each client owns its ring and
// only registers it here; registration, removal and fan-out hold the channel lock, so a ring is
// never written after its Remove call has returned.
#include "channel/Channel.h"

#include "channel/media/MediaSession.h"
#include "core/RtspAudioQueue.h"
#include "core/RtspVideoQueue.h"
#include "core/ScopedLock.h"
#include "core/StreamHeader.h"
#include "core/StreamQueue.h"
#include "platform/Clock.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace {

template <typename Ring>
int AddToList(Ring* (&list)[kStreamClientSlots], Ring* ring, std::atomic<BYTE>* forceKey)
{
    if (ring == nullptr)
        return 0;
    for (Ring* entry : list)
        if (entry == ring)
            return 0;
    for (Ring*& entry : list) {
        if (entry == nullptr) {
            if (forceKey != nullptr)
                forceKey->store(1);
            entry = ring;
            return 1;
        }
    }
    return 0;
}

template <typename Ring>
int RemoveFromList(Ring* (&list)[kStreamClientSlots], Ring* ring)
{
    if (ring == nullptr)
        return 0;
    for (Ring*& entry : list) {
        if (entry == ring) {
            entry = nullptr;
            return 1;
        }
    }
    return 0;
}

template <typename Ring>
bool AnyRegistered(Ring* const (&list)[kStreamClientSlots])
{
    for (Ring* entry : list)
        if (entry != nullptr)
            return true;
    return false;
}

bool IsVideo(DWORD word)
{
    return (word & FRAME_WORD_VIDEO) != 0;
}

bool IsKeyFrame(DWORD word)
{
    return IsVideo(word) && (word & FRAME_WORD_KEY) != 0;
}

// A video packet for a ring that keeps a key-frame wait: after a refused frame the ring takes
// video again only from the next key frame.
template <typename Ring>
void OfferVideo(Ring* ring, const BYTE* data, int32_t length, DWORD word, DWORD tick)
{
    if (IsKeyFrame(word)) {
        ring->SetWaitingKeyFrame(ring->PutFrame(data, word, length, tick) ? 0 : 1);
        return;
    }
    if (ring->IsWaitingKeyFrame())
        return;
    if (!ring->PutFrame(data, word, length, tick))
        ring->SetWaitingKeyFrame(1);
}

} // namespace

int CChannel::AddStreamClient(CStreamQueue* ring)
{
    return AddStreamClient(ring, TStreamHolder{});
}

int CChannel::AddStreamClient(CStreamQueue* ring, TStreamHolder holder)
{
    CScopedLock lock(m_lock);
    if (ring == nullptr || std::find(std::begin(m_streamClients), std::end(m_streamClients), ring) != std::end(m_streamClients))
        return 0;
    CAddressPlaces::TAdmission admission;
    if (holder.end) {
        admission = m_streamPlaces.Admit(holder.who, holder.worth);
        if (admission.place == 0)
            return 0;
    }
    for (int i = 0; admission.evicted != 0 && i < kStreamClientSlots; ++i)
        if (m_streamPlaceIds[i] == admission.evicted) {
            // Out of the list now, so its room is this newcomer's; its stream ends on its own.
            m_streamClients[i] = nullptr;
            m_streamPlaceIds[i] = 0;
            std::exchange(m_streamEnds[i], nullptr)();
        }
    m_streamPlaces.Release(admission.evicted);
    const int added = AddToList(m_streamClients, ring, &m_forceKey);
    if (added == 0) {
        m_streamPlaces.Release(admission.place);
        return 0;
    }
    for (int i = 0; i < kStreamClientSlots; ++i)
        if (m_streamClients[i] == ring) {
            m_streamPlaceIds[i] = admission.place;
            m_streamEnds[i] = admission.place != 0 ? std::move(holder.end) : nullptr;
        }
    std::unique_ptr<BYTE[]> header;
    int headerLength = 0;
    bool started = false;
    StartAtKeyFrameGroup(ring, [&](DWORD word) {
        if (ring->IsHeaderPending())
            PutStreamHeader(ring, word, header, headerLength);
        started = true;
    });
    // Behind the header: a ring not started yet takes its header with its first frame.
    if (started)
        StartWithRecentSound(ring);
    return added;
}

// A new viewer's stream need not wait for the camera's next sound packet: the newest one comes
// right after its start's pictures.
template <typename Ring>
void CChannel::StartWithRecentSound(Ring* ring)
{
    m_recentSound.HandNewest(GetTickCount(), [ring](const BYTE* data, int32_t length, DWORD word, DWORD tick) {
        ring->PutFrame(data, word, length, tick);
    });
}

// A new viewer starts with the pictures since the last key frame, which its ring hands out before
// the frames fanned out to it from now on. `beforePicture(word)` runs once, after they were given.
template <typename Ring, typename Before>
void CChannel::StartAtKeyFrameGroup(Ring* ring, Before beforePicture)
{
    const TKeptPictures& pictures = m_keyFrameGroup.Pictures();
    if (pictures.empty())
        return;
    ring->Start(pictures);
    beforePicture(pictures.front()->word);
    ring->SetWaitingKeyFrame(0);
}

void CChannel::PutStreamHeader(CStreamQueue* ring, DWORD word, std::unique_ptr<BYTE[]>& header, int& headerLength)
{
    if (!header) {
        header = std::make_unique<BYTE[]>(kStreamHeaderBufferBytes);
        headerLength = BuildStreamHeader(header.get(), kStreamHeaderBufferBytes);
    }
    if (headerLength > 0) {
        const DWORD headerWord = (word & 0xFF80001Fu) | (DWORD(headerLength) & FRAME_WORD_MAX_LENGTH) << 5;
        ring->PutHeader(header.get(), headerWord, headerLength);
    }
}

int CChannel::RemoveStreamClient(CStreamQueue* ring)
{
    CScopedLock lock(m_lock);
    for (int i = 0; ring != nullptr && i < kStreamClientSlots; ++i)
        if (m_streamClients[i] == ring) {
            m_streamPlaces.Release(std::exchange(m_streamPlaceIds[i], 0));
            m_streamEnds[i] = nullptr;
        }
    return RemoveFromList(m_streamClients, ring);
}

int CChannel::AddRtspVideoClient(CRtspVideoQueue* ring)
{
    CScopedLock lock(m_lock);
    const int added = AddToList(m_rtspVideoClients, ring, &m_forceKey);
    // A player's description waits for the parameter sets of a key frame: the last one is there.
    if (added != 0)
        StartAtKeyFrameGroup(ring, [](DWORD) {});
    return added;
}

int CChannel::RemoveRtspVideoClient(CRtspVideoQueue* ring)
{
    CScopedLock lock(m_lock);
    return RemoveFromList(m_rtspVideoClients, ring);
}

int CChannel::AddRtspAudioClient(CRtspAudioQueue* ring)
{
    CScopedLock lock(m_lock);
    const int added = AddToList(m_rtspAudioClients, ring, static_cast<std::atomic<BYTE>*>(nullptr));
    // A player's description waits for a frame of every stream.
    if (added != 0)
        StartWithRecentSound(ring);
    return added;
}

int CChannel::RemoveRtspAudioClient(CRtspAudioQueue* ring)
{
    CScopedLock lock(m_lock);
    return RemoveFromList(m_rtspAudioClients, ring);
}

int CChannel::HasStreamClients()
{
    CScopedLock lock(m_lock);
    for (CStreamQueue* ring : m_streamClients)
        if (ring != nullptr && !ring->IsFull())
            return 1;
    return 0;
}

int CChannel::HasRtspVideoClients()
{
    CScopedLock lock(m_lock);
    return AnyRegistered(m_rtspVideoClients) ? 1 : 0;
}

int CChannel::HasRtspAudioClients()
{
    CScopedLock lock(m_lock);
    return AnyRegistered(m_rtspAudioClients) ? 1 : 0;
}

void CChannel::SendToStreamClients(const BYTE* data, int32_t length, DWORD word, DWORD tick)
{
    CScopedLock lock(m_lock);
    std::unique_ptr<BYTE[]> header;
    int headerLength = 0;

    for (CStreamQueue* ring : m_streamClients) {
        if (ring == nullptr)
            continue;
        if (ring->IsHeaderPending())
            PutStreamHeader(ring, word, header, headerLength);
        if (!IsVideo(word))
            ring->PutFrame(data, word, length, tick);
        else
            OfferVideo(ring, data, length, word, tick);
    }
}

void CChannel::SendToRtspVideoClients(const BYTE* data, int32_t length, DWORD word, DWORD tick)
{
    CScopedLock lock(m_lock);
    for (CRtspVideoQueue* ring : m_rtspVideoClients)
        if (ring != nullptr)
            OfferVideo(ring, data, length, word, tick);
}

void CChannel::SendToRtspAudioClients(const BYTE* data, int32_t length, DWORD word, DWORD tick)
{
    CScopedLock lock(m_lock);
    for (CRtspAudioQueue* ring : m_rtspAudioClients)
        if (ring != nullptr)
            ring->PutFrame(data, word, length, tick);
}

void CChannel::DistributeFrame(const BYTE* data, int32_t length, DWORD word, DWORD tick)
{
    {
        CScopedLock lock(m_lock);
        if (IsVideo(word))
            m_keyFrameGroup.Put(data, length, word, tick);
        else
            m_recentSound.Put(data, length, word, tick, GetTickCount());
    }
    if (HasStreamClients())
        SendToStreamClients(data, length, word, tick);
    if (IsVideo(word) && HasRtspVideoClients())
        SendToRtspVideoClients(data, length, word, tick);
    if (!IsVideo(word) && HasRtspAudioClients())
        SendToRtspAudioClients(data, length, word, tick);
}

void CChannel::DistributeFrame(const BYTE* data, int32_t length, DWORD word)
{
    DistributeFrame(data, length, word, GetTickCount());
}

void CChannel::UseCodecSession(const std::function<void(TMEDIA_SESSION*)>& use)
{
    CScopedLock lock(m_lock);
    use(GetCodecSession());
}

int CChannel::BuildStreamHeader(BYTE* buffer, int32_t size)
{
    CScopedLock lock(m_lock);
    const TMEDIA_SESSION* session = GetCodecSession();
    if (session == nullptr)
        return -1;

    WORD kbps = 0;
    TSTREAM_HEADER header;
    header.videoCodec = MediaGetVideoCodec(session, &kbps);
    header.width = static_cast<WORD>(GetVideoWidth());
    header.height = static_cast<WORD>(GetVideoHeight());
    const int videoConfigLength = MediaGetVideoConfig(session, nullptr, 0);
    header.audioCodec = MediaGetAudioCodec(session, &kbps);
    header.sampleRate = static_cast<WORD>(GetAudioSampleRate());
    header.channels = static_cast<WORD>(GetAudioChannels());
    const int audioConfigLength = MediaGetAudioConfig(session, nullptr, 0);

    const int total = kStreamHeaderFixedSize + videoConfigLength + audioConfigLength;
    if (size < total)
        return -2;

    std::vector<BYTE> videoConfig(static_cast<size_t>(videoConfigLength));
    std::vector<BYTE> audioConfig(static_cast<size_t>(audioConfigLength));
    // A transcoder opened since the lengths were asked changes them: no header of mixed states.
    if (MediaGetVideoConfig(session, videoConfig.data(), videoConfigLength) != videoConfigLength
        || MediaGetAudioConfig(session, audioConfig.data(), audioConfigLength) != audioConfigLength)
        return -3;
    header.videoConfig = videoConfig.data();
    header.videoConfigLength = static_cast<WORD>(videoConfigLength);
    header.audioConfig = audioConfig.data();
    header.audioConfigLength = static_cast<WORD>(audioConfigLength);

    return WriteStreamHeader(header, buffer, size) == total ? total : -3;
}

// An RTP-over-HTTP camera's whole reply, the head, the SDP and the packets, through the receive
// thread's own loop on a loopback connection, into the channel as its sink feeds it; the
// channel's processing then runs on what was queued, and hands the pictures to an RTSP player's
// live ring, which a live source then cuts into deliveries. The first byte chooses the size of
// the pieces the camera sends, each of which the station reads alone. A second check of the
// reply head covers the challenge copy, which the loop does not ask for.
//
// The live source never reports the end of the player's stream while its slot lives, whatever
// the camera sent, and never delivers more than the ring held.
#include "FuzzChannel.h"
#include "FuzzLoopback.h"

#include "channel/media/Media.h"
#include "core/RtspVideoQueue.h"
#include "servers/rtsp/RtspLiveSources.h"
#include "sources/RtpOverHttp.h"
#include "sources/receivers/HttpStreamReceiver.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace {
// More pieces than this and each piece is made larger: a byte-at-a-time run of the whole buffer
// would take seconds per input.
constexpr size_t kMaxPieces = 4096;

// An RTSP player's live video slot on the channel's pictures, as the RTSP server opens one.
class CLivePlayer
{
public:
    explicit CLivePlayer(CChannel& channel) : m_channel(channel)
    {
        m_info.codec = 1;
        TLIVE_VIDEO_SLOT& slot = g_LiveVideoSlots[0];
        slot.frame.clear();
        slot.info = &m_info;
        slot.ring = &m_ring;
        slot.length = slot.position = 0;
        slot.tick = 0;
        if (m_channel.AddRtspVideoClient(&m_ring) == 0)
            abort();
    }
    ~CLivePlayer()
    {
        m_channel.RemoveRtspVideoClient(&m_ring);
        TLIVE_VIDEO_SLOT& slot = g_LiveVideoSlots[0];
        slot.frame.clear();
        slot.info = nullptr;
        slot.ring = nullptr;
    }

    // Every delivery of every frame the ring holds.
    void Play()
    {
        static std::vector<BYTE> out;
        TLIVE_VIDEO_SLOT& slot = g_LiveVideoSlots[0];
        for (int turn = 0; turn < 100000 && (m_ring.GetFrameCount() > 0 || slot.position < slot.length); ++turn) {
            DWORD tick = 0;
            std::lock_guard guard(slot.lock);
            if (GetLiveVideoFrame(&m_info, out, kMaxPictureBytes, &tick) == 0)
                abort(); // the end of the player's stream, and the slot still lives
        }
    }

private:
    CChannel& m_channel;
    TLIVE_VIDEO_INFO m_info;
    CRtspVideoQueue m_ring;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = [] {
        MediaInit();
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)started;
    if (size < 1)
        return 0;
    const size_t piece = std::max(1 + size_t(data[0]) * 16, size / kMaxPieces + 1);
    ++data;
    --size;

    std::string challenge;
    CheckRtspReplyStatus(reinterpret_cast<const char*>(data), size, &challenge);
    if (challenge.size() > 1024)
        __builtin_trap();

    TLoopbackPair pair;
    static CFuzzChannel fuzz(0, SOURCE_HTTP_H264);
    fuzz.Reset();
    CLivePlayer player(fuzz.Channel());
    std::atomic<bool> received{false};
    std::thread camera([&] {
        int waits = 0;
        for (size_t at = 0; at < size && !received.load();) {
            if (pair.StationUnread() > 0) {
                // A read comes at once unless the station is busy with the last piece: then the
                // camera waits without holding a core of its own.
                if (++waits < 64)
                    std::this_thread::yield();
                else
                    std::this_thread::sleep_for(std::chrono::microseconds(20));
                continue;
            }
            waits = 0;
            const size_t n = std::min(piece, size - at);
            if (!SendAll(pair.peer, data + at, n))
                break;
            at += n;
        }
        shutdown(pair.peer, SHUT_WR);
    });
    ReceiveRtpOverHttp(pair.station, fuzz.Channel());
    received.store(true);
    camera.join();
    fuzz.Pump();
    player.Play();
    fuzz.Reset();
    return 0;
}

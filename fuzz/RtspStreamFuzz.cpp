// What an RTSP player and a channel's encoder hand the server: stream names (first byte even) and
// frames with their codec configuration (first byte odd). A resolved name names the same stream
// again by its canonical path; a frame is cut into deliveries that fit the space offered, never
// one that ends the stream while the slot lives, never more bytes than the frame holds, each with
// the tick the frame was taken at.
#include "core/RtspVideoQueue.h"
#include "core/FrameWord.h"
#include "servers/rtsp/RtspLiveSources.h"
#include "servers/rtsp/RtspStreamConfig.h"
#include "servers/rtsp/RtspStreamNames.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Names(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string line = text.substr(0, text.find('\0'));
    const size_t mark = line.find('?');
    const std::string path = line.substr(0, mark);
    const std::string query = mark == std::string::npos ? "" : line.substr(mark + 1);
    const TRTSP_STREAM s = ResolveRtspStream(path.c_str(), mark == std::string::npos ? nullptr : query.c_str());
    ParseLiveStreamName(line.c_str());
    if (s.kind == RtspStreamKind::None)
        return;
    // The canonical path names the same stream again, and never leaves the folder.
    const TRTSP_STREAM again = ResolveRtspStream((s.path + s.control).c_str(), nullptr);
    if (again.kind != s.kind || again.path != s.path || again.control != s.control || again.channel != s.channel)
        abort();
    if (s.kind == RtspStreamKind::File && !IsSafeRtspFileName(s.name))
        abort();
}

void Frames(const uint8_t* data, size_t size)
{
    if (size < 3)
        return;
    static const BYTE codecs[] = {1, 4, 5, 6};
    TLIVE_VIDEO_INFO info;
    info.codec = codecs[data[1] % 4];
    const int32_t capacity = 1 + data[2] * 16;
    std::vector<BYTE> frame(data + 3, data + size);
    ParseH264Config(frame.data(), int32_t(frame.size()));
    Mpeg4ProfileAndLevel(frame.data(), int32_t(frame.size()));

    CRtspVideoQueue ring;
    TLIVE_VIDEO_SLOT& slot = g_LiveVideoSlots[0];
    slot.frame.clear();
    slot.info = &info;
    slot.ring = &ring;
    slot.length = slot.position = 0;
    slot.tick = 0;
    const DWORD taken = DWORD(data[0]) << 24 | DWORD(data[2]);
    if (!frame.empty())
        ring.PutFrame(frame.data(), MakeFrameWord(true, data[1] >> 4, DWORD(frame.size()), true, 0, 0),
                      int32_t(frame.size()), taken);
    std::vector<BYTE> out(static_cast<size_t>(capacity));
    int32_t delivered = 0;
    for (int i = 0; i < 4096 && (i == 0 || slot.position < slot.length); ++i) {
        DWORD tick = taken;
        const int32_t n = GetLiveVideoFrame(&info, out, capacity, &tick);
        // 0 is the end of the player's stream, and the slot still lives; every piece carries the
        // time its frame was taken.
        if (n == 0 || n > capacity || tick != taken)
            abort();
        if (n > 0)
            delivered += n;
    }
    if (slot.position > slot.length || delivered > int32_t(frame.size()))
        abort();
    slot.frame.clear();
    slot.info = nullptr;
    slot.ring = nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] % 2 == 0)
        Names(data + 1, size - 1);
    else
        Frames(data, size);
    return 0;
}

// The RTSP server's framing of what a player sends on a connection: heads with any line ends,
// bodies, interleaved '$' frames, one after another, arriving in pieces the input chooses.
// Beyond memory it checks that the library's own reader, given the same bytes over a socket, ends
// every message where the framing says and finds no whole message where the framing wants more;
// that what the framing says of a prefix never contradicts what it says of the whole; and that the
// gate, fed the pieces, takes exactly the first head off the socket, so the head it hands over and
// the bytes it leaves are the stream, nothing lost or taken twice, however the pieces fall.
// Input: byte 0 gives the number of cuts (its low 4 bits), the next bytes where they fall (each a
// 256th of the stream), the rest is the stream.
#include "servers/rtsp/RtspFraming.h"
#include "servers/rtsp/RtspMethodCheck.h"
#include "servers/rtsp/RtspLibraryReader.h"
#include "servers/rtsp/RtspRequestGate.h"

#include <gst/gst.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool SameFrame(const TRtspFrame& a, const TRtspFrame& b)
{
    return a.kind == b.kind && a.headLength == b.headLength && a.bodyLength == b.bodyLength && a.exact == b.exact &&
           a.http == b.http;
}

void CheckPrefixes(const std::string& stream, const std::vector<size_t>& cuts)
{
    const TRtspFrame whole = FrameRtspMessage(stream.data(), stream.size());
    for (const size_t cut : cuts) {
        const TRtspFrame part = FrameRtspMessage(stream.data(), cut);
        if (part.kind != TRtspFrame::Kind::Incomplete && !SameFrame(part, whole))
            abort();
    }
}

// The gate's steps as the pieces arrive, against its one step over everything at once.
void CheckTheGate(const std::string& stream, const std::vector<size_t>& cuts)
{
    std::string held;
    size_t taken = 0;
    TFirstHeadStep step;
    std::vector<size_t> arrivals = cuts;
    arrivals.push_back(stream.size());
    for (const size_t arrived : arrivals) {
        if (arrived < taken)
            continue;
        const size_t waiting = std::min(arrived - taken, kRequestHeadBytes - held.size());
        step = StepFirstHead(held, stream.data() + taken, waiting);
        if (step.take > waiting)
            abort();
        held.append(stream, taken, step.take);
        taken += step.take;
        if (held != stream.substr(0, taken))
            abort();
        if (step.then != TFirstHeadStep::Then::Wait)
            break;
    }
    const TRtspFrame frame = FrameRtspMessage(stream.data(), std::min(stream.size(), kRequestHeadBytes));
    switch (step.then) {
    case TFirstHeadStep::Then::Wait: {
        // Everything so far was an unfinished head, or line ends before an unfinished '$' frame.
        const size_t lead = stream.find_first_not_of("\r\n");
        const bool data = lead != std::string::npos && stream[lead] == '$';
        if (frame.kind != TRtspFrame::Kind::Incomplete || taken != (data ? lead : stream.size()) ||
            held.find('\0') != std::string::npos || taken >= kRequestHeadBytes)
            abort();
        return;
    }
    case TFirstHeadStep::Then::Refuse:
        if (held.find('\0') == std::string::npos)
            abort();
        return;
    case TFirstHeadStep::Then::RefuseHttp:
        // A whole HTTP head, taken and no more.
        if (frame.kind != TRtspFrame::Kind::Message || !frame.http || taken != frame.headLength)
            abort();
        return;
    case TFirstHeadStep::Then::NotImplemented:
        // A whole head of a method the library does not know, taken and no more (the gate answers
        // it and closes).
        if (frame.kind != TRtspFrame::Kind::Message || frame.http || taken != frame.headLength ||
            !IsUnknownRtspMethod(held))
            abort();
        return;
    case TFirstHeadStep::Then::HandOver:
        break;
    }
    if (frame.kind == TRtspFrame::Kind::Data) {
        if (!step.dropHeld || !step.framed || taken != frame.headLength - 4 || step.nextMessage != taken)
            abort();
    } else if (frame.kind == TRtspFrame::Kind::Message) {
        if (step.dropHeld || taken != frame.headLength || step.nextMessage != frame.headLength + frame.bodyLength ||
            step.framed != (frame.exact && !frame.http))
            abort();
    } else if (step.framed || taken != kRequestHeadBytes) {
        abort();
    }
    // However the pieces fell, the same as with everything at once.
    const TFirstHeadStep once = StepFirstHead("", stream.data(), std::min(stream.size(), kRequestHeadBytes));
    if (once.then != step.then || once.take != taken || once.nextMessage != step.nextMessage || once.framed != step.framed)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    gst_init(nullptr, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t count = std::min<size_t>(data[0] & 15, size - 1);
    const std::string stream(reinterpret_cast<const char*>(data) + 1 + count, size - 1 - count);
    std::vector<size_t> cuts;
    for (size_t i = 0; i < count; ++i)
        cuts.push_back(stream.size() * data[1 + i] / 256);
    std::sort(cuts.begin(), cuts.end());
    CheckPrefixes(stream, cuts);
    CheckTheGate(stream, cuts);
    if (!TheLibraryAgrees(stream))
        abort();
    return 0;
}

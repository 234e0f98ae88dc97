// A camera's HTTP reply bytes: the reply-head readers on the raw input, then the picture cutter
// in both modes fed the input at read sizes the first bytes choose.
#include "sources/ChunkedBody.h"
#include "sources/HttpReplyParsers.h"
#include "sources/JpegStreamCutter.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

class Sink : public IJpegPictureSink
{
public:
    size_t bytes = 0;
    void OnPicture(const BYTE* data, int32_t length) override
    {
        // Touch both ends: a picture must lie wholly inside the cutter's buffers.
        bytes += size_t(data[0]) + size_t(data[length - 1]);
    }
    bool SendNextRequest() override { return (bytes & 1) == 0; }
    void OnPictureTooLarge(int32_t length) override { bytes += size_t(length); }
};

// One cutter of each kind serves every input, as a receive thread keeps one for all its
// connections: a new one costs a fresh 256 KB buffer, more than most inputs. Each input starts as
// a new connection does, with Reset, and with the read area cleared as a new cutter's is, so that
// no byte of an earlier input is left to be read.
CJpegStreamCutter& ResetCutter(BYTE kind)
{
    static CJpegStreamCutter multipart(JPEG_CUT_MULTIPART);
    static CJpegStreamCutter single(JPEG_CUT_SINGLE);
    CJpegStreamCutter& cutter = kind == JPEG_CUT_MULTIPART ? multipart : single;
    cutter.Reset();
    std::memset(cutter.ReadArea(), 0, cutter.ReadSpace());
    return cutter;
}

void Cut(BYTE kind, const uint8_t* data, size_t size, uint8_t step)
{
    CJpegStreamCutter& cutter = ResetCutter(kind);
    Sink sink;
    bool headPending = true;
    size_t at = 0;
    for (size_t round = 0; at < size; ++round) {
        const size_t want = 1 + (size_t(step) * (round + 1)) % 4096;
        BYTE* area = cutter.ReadArea();
        const size_t n = std::min({want, size - at, cutter.ReadSpace()});
        std::memcpy(area, data + at, n);
        at += n;
        cutter.CommitRead(n);
        if (headPending) {
            std::string challenge;
            const int verdict = cutter.TakeReplyHead(&challenge);
            if (verdict == REPLY_HEAD_INCOMPLETE)
                continue;
            headPending = false;
        }
        cutter.Extract(sink);
    }
    cutter.DeliverRestOnClose(sink);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t step = data[0];
    data += 1, size -= 1;
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string challenge;
    CheckHttpReplyHead(text.data(), text.size(), &challenge);
    IsChunkedTransfer(text.data(), text.size());
    ParsePartContentLength(text.data(), text.size());
    std::string boundary;
    std::vector<char> writable(text.begin(), text.end());
    writable.push_back('\0');
    ParseMultipartBoundary(writable.data(), text.size(), &boundary);
    FindJpegEnd(data, size);
    const size_t start = FindJpegStart(data, size);
    if (start > 0)
        ParseFirstChunkSize(text.data(), start);
    for (size_t at = 0; at + 1 < text.size(); ++at) {
        if (text[at] != '\r' || text[at + 1] != '\n')
            continue;
        size_t position = at;
        ParseChunkSizeLine(text.data(), &position, text.size());
    }
    std::vector<BYTE> body(data, data + size);
    CChunkedBody chunked;
    chunked.Decode(body.data(), body.size());

    Cut(JPEG_CUT_MULTIPART, data, size, step);
    Cut(JPEG_CUT_SINGLE, data, size, step);
    return 0;
}

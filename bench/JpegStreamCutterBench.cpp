// A camera trickling bytes into the MJPEG/JPEG picture cutter without finishing what it waits for:
// 255,000 bytes a byte at a time, per waiting state. Each read should cost only its own bytes.
#include "sources/HttpReplyParsers.h"
#include "sources/JpegStreamCutter.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Builds reply streams that stop short of a picture and pushes them through one cutter, a byte per
// read. Trickle does the feeding, and the benchmarks differ only in the cutter kind and in the
// prefix that decides where the cutter gets stuck. The sink ignores whatever it is told and agrees
// to a next request, so the time measured is the cutter's own.
class NoSink : public IJpegPictureSink
{
public:
    void OnPicture(const BYTE*, int32_t) override {}
    bool SendNextRequest() override { return true; }
    void OnPictureTooLarge(int32_t) override {}
};

void Trickle(benchmark::State& state, BYTE kind, const std::string& prefix)
{
    std::vector<BYTE> stream(prefix.begin(), prefix.end());
    // The prefix counts towards the 255,000 bytes; the rest is filler.
    stream.resize(255000, 'x');
    CJpegStreamCutter cutter(kind);
    NoSink sink;
    for (auto _ : state) {
        cutter.Reset();
        bool headPending = true;
        for (BYTE byte : stream) {
            *cutter.ReadArea() = byte;
            cutter.CommitRead(1);
            if (headPending) {
                std::string challenge;
                // Until the reply head is complete, nothing is extracted. The byte that completes
                // it falls through to Extract, and the head is not asked for again.
                if (cutter.TakeReplyHead(&challenge) == REPLY_HEAD_INCOMPLETE)
                    continue;
                headPending = false;
            }
            cutter.Extract(sink);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}

const std::string kMultipartHead = "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=bnd\r\n\r\n";

void BM_MultipartWithoutBoundary(benchmark::State& state)
{
    Trickle(state, JPEG_CUT_MULTIPART, "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace\r\n\r\n");
}
void BM_MultipartWithoutPart(benchmark::State& state)
{
    // The head names the boundary bnd, which a run of x never contains.
    Trickle(state, JPEG_CUT_MULTIPART, kMultipartHead);
}
void BM_MultipartPartWithoutPicture(benchmark::State& state)
{
    // The part's head is complete, but the filler holds no JPEG start marker (FF D8).
    Trickle(state, JPEG_CUT_MULTIPART, kMultipartHead + "--bnd\r\nContent-Type: image/jpeg\r\n\r\n");
}
void BM_SingleWithoutPicture(benchmark::State& state)
{
    Trickle(state, JPEG_CUT_SINGLE, "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n\r\n");
}

} // namespace

BENCHMARK(BM_MultipartWithoutBoundary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultipartWithoutPart)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultipartPartWithoutPicture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SingleWithoutPicture)->Unit(benchmark::kMillisecond);

// Camera JPEGs reach the decoder as they arrive. Decoded into a buffer of exactly the size the
// header asks for (when it is small), so any write past the planes is caught.
#include "core/JpegCodec.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<BYTE> input(data, data + size);
    std::vector<BYTE> probe(512);
    TYUV_PICTURE picture{};
    if (DecodeJpegToPicture(probe.data(), probe.size(), input.data(), input.size(), &picture) == 1)
        return 0;
    const int64_t w = picture.width, h = picture.height;
    if (w <= 0 || h <= 0 || w > JPEG_MAX_WIDTH || w * h > 4 * 1024 * 1024)
        return 0;
    std::vector<BYTE> exact(size_t(w * h * 3 / 2));
    int ow = 0, oh = 0;
    int result = JpegDecompressToYuv420(exact.data(), exact.size(), input.data(), input.size(), &ow, &oh);
    if (result == -2 || (result == 0 && (ow != w || oh != h)))
        abort();
    return 0;
}

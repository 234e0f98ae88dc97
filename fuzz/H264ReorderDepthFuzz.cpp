// A camera's H.264 units as a recording reads them for their reorder depth: the parameter sets in
// front of a key frame, or a configuration record, of any bytes.
#include "channel/media/H264ReorderDepth.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly the input, so that any read past it is caught.
    std::vector<BYTE> units(data, data + size);
    const int depth = H264ReorderDepth(units.data(), static_cast<int32_t>(units.size()));
    if (depth < -1 || depth > 16)
        abort();
    return 0;
}

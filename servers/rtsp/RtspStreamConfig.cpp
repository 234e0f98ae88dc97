/*
 * Turns codec configuration bytes into the values and texts a stream's SDP needs. Each function
 * stands alone, keeps no state and accepts a null pointer, which gives the same result as a
 * configuration with nothing usable in it.
 */
#include "servers/rtsp/RtspStreamConfig.h"

#include "core/Base64.h"

#include <cstdio>

TH264_PARAMETERS ParseH264Config(const BYTE* config, int32_t length)
{
    TH264_PARAMETERS result;
    if (config == nullptr)
        return result;
    // Every unit starts after a 00 00 00 01 and runs to the next one or the end.
    std::vector<int32_t> starts;
    for (int32_t i = 0; i + 4 <= length; ++i)
        if (config[i] == 0 && config[i + 1] == 0 && config[i + 2] == 0 && config[i + 3] == 1)
            starts.push_back(i + 4);
    for (size_t k = 0; k < starts.size(); ++k) {
        const int32_t begin = starts[k];
        // A start lies past its own 4-byte code, so the unit before it ends 4 bytes earlier:
        // starts at 4 and 12 make the first unit bytes 4 to 7. Two codes back to back give an
        // empty unit, which has no header byte to read.
        const int32_t end = k + 1 < starts.size() ? starts[k + 1] - 4 : length;
        if (begin >= end)
            continue;
        const BYTE header = config[begin];
        if ((header & 0x60) == 0)
            continue;
        const int type = header & 0x1F;
        // The first unit of each type wins; later repeats are ignored.
        if (type == 7 && result.sps.empty())
            result.sps.assign(config + begin, config + end);
        else if (type == 8 && result.pps.empty())
            result.pps.assign(config + begin, config + end);
    }
    // An SPS beginning 67 42 00 1F gives 0x42001F; with fewer than four bytes the value stays 0.
    if (result.sps.size() > 3)
        result.profileLevelId = uint32_t(result.sps[1]) << 16 | uint32_t(result.sps[2]) << 8 | result.sps[3];
    if (!result.sps.empty() && !result.pps.empty())
        result.spropParameterSets = Base64Encode(result.sps.data(), result.sps.size()) + "," +
                                    Base64Encode(result.pps.data(), result.pps.size());
    return result;
}

BYTE Mpeg4ProfileAndLevel(const BYTE* config, int32_t length)
{
    if (config == nullptr || length <= 4)
        return 1;
    // The bound keeps the byte after the code inside the buffer too.
    for (int32_t i = 0; i + 4 < length; ++i)
        if (config[i] == 0 && config[i + 1] == 0 && config[i + 2] == 1 && config[i + 3] == 0xB0)
            return config[i + 4];
    return 1;
}

std::string AacConfigHex(const BYTE* config, int32_t length)
{
    std::string text;
    for (int32_t i = 0; config != nullptr && i < length && i < 128; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", config[i]);
        text += pair;
    }
    return text;
}

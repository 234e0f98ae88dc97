#include "channel/media/H264ParameterSets.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// One NAL unit of the given type behind a four-byte start code, with a marker byte.
Bytes Unit(int type, BYTE marker)
{
    return {0, 0, 0, 1, BYTE(0x60 | type), marker, 0x80};
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

const Bytes kConfigSets = Join({Unit(7, 0xA1), Unit(8, 0xA2)}); // the stream header's
const Bytes kCameraSets = Join({Unit(7, 0xB1), Unit(8, 0xB2)}); // the camera's own, in the stream
const Bytes kIdr = Unit(5, 0x55);
const Bytes kSlice = Unit(1, 0x11);

struct TStep
{
    Bytes unit;
    bool written;
    Bytes lead; // what the written unit gets in front of it
};

} // namespace

// Each IDR picture in the file is led by parameter sets: its own, those just written before it,
// or else the latest the source sent (the stream header's until it sends its own).
TEST(H264ParameterSets, EveryWrittenIdrPictureIsLedByTheLatestSets)
{
    const Bytes bareIdr(kIdr.begin() + 4, kIdr.end());
    const struct
    {
        const char* name;
        Bytes config;
        std::vector<TStep> steps;
    } cases[] = {
        {"an IDR alone gets the header's sets", kConfigSets, {{kIdr, true, kConfigSets}, {kSlice, true, {}}}},
        {"sets in the same unit lead it", kConfigSets, {{Join({kCameraSets, kIdr}), true, {}}}},
        {"sets written just before lead it", kConfigSets,
         {{Unit(7, 0xB1), true, {}}, {Unit(8, 0xB2), true, {}}, {Unit(6, 0x66), true, {}}, {kIdr, true, {}}}},
        {"sets noted but not written (before the file's first key frame) are put in front", kConfigSets,
         {{Unit(7, 0xB1), false, {}}, {Unit(8, 0xB2), false, {}}, {kIdr, true, kCameraSets}}},
        {"the camera's latest sets replace the header's", kConfigSets,
         {{Join({kCameraSets, kIdr}), true, {}}, {kSlice, true, {}}, {kIdr, true, kCameraSets}}},
        {"sets written before an earlier picture do not lead the next", kConfigSets,
         {{Unit(7, 0xA1), true, {}}, {kSlice, true, {}}, {kIdr, true, kConfigSets}}},
        {"a new sequence set alone keeps the picture set", kConfigSets,
         {{Join({Unit(7, 0xB1), kSlice}), true, {}}, {kIdr, true, Join({Unit(7, 0xB1), Unit(8, 0xA2)})}}},
        {"a unit without a start code gets one after the sets", kConfigSets,
         {{bareIdr, true, Join({kConfigSets, Bytes{0, 0, 0, 1}})}}},
        {"a header in the length-prefixed form gives no sets", Bytes{1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0, 3, 0x67, 1, 2},
         {{kIdr, true, {}}, {Join({kCameraSets, kSlice}), true, {}}, {kIdr, true, kCameraSets}}},
        {"no header", {}, {{kIdr, true, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CH264ParameterSets sets(c.config.empty() ? nullptr : c.config.data(), int(c.config.size()));
        int step = 0;
        for (const TStep& s : c.steps) {
            SCOPED_TRACE(step++);
            sets.Note(s.unit.data(), int(s.unit.size()));
            if (s.written) {
                EXPECT_EQ(sets.LeadFor(s.unit.data(), int(s.unit.size())), s.lead);
            }
        }
    }
}

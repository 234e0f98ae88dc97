// The copy a window keeps of a planar picture takes memory that earlier copies gave back: every
// copy alive must still hold its own picture, whatever was let go and taken in between.
#include "platform/ui/PlanarRows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// A YV12 picture whose every byte tells the picture (`mark`) and its place.
std::unique_ptr<CPixelBuffer> Picture(int width, int height, BYTE mark)
{
    auto picture = std::make_unique<CPixelBuffer>(EPixelLayout::Yv12, width, height);
    for (size_t i = 0; i < picture->bytes.size(); ++i)
        picture->bytes[i] = static_cast<BYTE>(mark * 31 + i * 7);
    return picture;
}

bool Holds(const CPlanarCopy& copy, const CPixelBuffer& picture)
{
    const TYv12Planes a = copy.Planes();
    const TYv12Planes b = Yv12Planes(picture);
    const size_t lumaBytes = static_cast<size_t>(b.yPitch) * static_cast<size_t>(picture.height);
    const size_t chromaBytes = static_cast<size_t>(b.uvPitch) * static_cast<size_t>((picture.height + 1) / 2);
    return a.yPitch == b.yPitch && a.uvPitch == b.uvPitch && std::memcmp(a.y, b.y, lumaBytes) == 0 &&
           std::memcmp(a.u, b.u, chromaBytes) == 0 && std::memcmp(a.v, b.v, chromaBytes) == 0;
}

} // namespace

TEST(PlanarCopy, EveryLiveCopyKeepsItsOwnPictureWhileOthersAreLetGoAndTaken)
{
    struct Step
    {
        int width;
        int height;
        bool keep; // held past the next steps, as a window holds its draw
    };
    // Pictures of one size one after another (a pane), two sizes in turn (two panes), a size
    // that grows and shrinks between a copy let go and the next (a camera that changes).
    const std::vector<std::vector<Step>> cases = {
        {{640, 480, false}, {640, 480, false}, {640, 480, true}, {640, 480, false}, {640, 480, true}},
        {{640, 480, true}, {320, 240, true}, {640, 480, false}, {320, 240, false}, {640, 480, true}},
        {{320, 240, false}, {640, 480, false}, {160, 120, false}, {640, 480, true}, {320, 240, true}},
        {{64, 48, true}, {64, 48, true}, {64, 48, true}, {64, 48, true}, {64, 48, true}, {64, 48, true},
         {64, 48, true}, {64, 48, true}, {64, 48, true}, {64, 48, true}},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        std::vector<std::unique_ptr<CPixelBuffer>> pictures;
        std::vector<std::unique_ptr<CPlanarCopy>> kept;
        std::vector<const CPixelBuffer*> keptPictures;
        BYTE mark = 0;
        for (const Step& step : cases[c]) {
            pictures.push_back(Picture(step.width, step.height, ++mark));
            auto copy = std::make_unique<CPlanarCopy>(*pictures.back());
            EXPECT_TRUE(Holds(*copy, *pictures.back())) << "case " << c << ", picture " << int(mark);
            if (step.keep) {
                kept.push_back(std::move(copy));
                keptPictures.push_back(pictures.back().get());
            }
        }
        for (size_t k = 0; k < kept.size(); ++k)
            EXPECT_TRUE(Holds(*kept[k], *keptPictures[k])) << "case " << c << ", kept copy " << k;
    }
}

// One render pass of the 6x6 layout with the grid's 32 panes (320x240 YUY2 sources) at the grid
// rectangles of GUI sizes 1 and 15, pane and overlay mode, beside libswscale (SWS_POINT) scaling
// the same pictures into rectangles of the same sizes in the same run. Usage: GridBench [rounds];
// prints medians and the ratio ours / libswscale (above 1: we are slower).
#include "bench/PeerTiming.h"
#include "core/FrameUtils.h"
#include "mainwnd/GuiLayout.h"
#include "view/VideoGridDlg.h"
#include "view/VideoPaneDlg.h"
#include "view/ZoomRect.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <QApplication>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace
{

class NoOwner : public IVideoGridOwner
{
public:
    DWORD GetRenderThreadId() const override { return 0; }
    int GetLayoutGroup() const override { return 0; }
    BYTE GetSelectedChannel() const override { return 0; }
    void SetSelectedChannel(BYTE) override {}
    bool IsVideoOnlyView() const override { return false; }
};

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// The 32 pictures through libswscale into destinations of the sizes the grid draws.
struct SwsPass
{
    SwsPass(const std::vector<BYTE>& source, std::vector<RECT> rects, AVPixelFormat format, int bytesPerPixel)
        : src(source), dstRects(std::move(rects)), bpp(bytesPerPixel)
    {
        for (const RECT& r : dstRects) {
            const int w = r.right - r.left;
            const int h = r.bottom - r.top;
            contexts.push_back(sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUYV422, w, h, format, SWS_POINT, nullptr,
                                              nullptr, nullptr));
            outputs.emplace_back(size_t(w) * h * bpp);
        }
    }
    void operator()()
    {
        for (size_t i = 0; i < dstRects.size(); ++i) {
            const uint8_t* in[1] = {src.data()};
            int inStride[1] = {kWidth * 2};
            uint8_t* out[1] = {outputs[i].data()};
            int outStride[1] = {int(dstRects[i].right - dstRects[i].left) * bpp};
            sws_scale(contexts[i], in, inStride, 0, kHeight, out, outStride);
        }
    }
    const std::vector<BYTE>& src;
    std::vector<RECT> dstRects;
    int bpp;
    std::vector<SwsContext*> contexts;
    std::vector<std::vector<BYTE>> outputs;
};

} // namespace

int main(int argc, char** argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    const int rounds = RoundsFromArgs(argc, argv);
    InitGuiLayouts();

    std::vector<BYTE> picture(size_t(kWidth) * kHeight * 2);
    std::mt19937 rng(1);
    for (BYTE& b : picture)
        b = BYTE(rng());

    NoOwner owner;
    PrintTimingHeader("swscale us");
    for (int gui : {1, 15}) {
        const TLAYOUT_RECT area = g_GuiLayouts[gui].rcGrid;
        for (BOOL overlay : {FALSE, TRUE}) {
            CVideoGridDlg grid(&owner, overlay, TRUE, GRID_LAYOUT_6X6);
            grid.setGeometry(0, 0, area.cx, area.cy);
            grid.show();
            QApplication::processEvents();
            if (!grid.Init(32, kWidth, kHeight) || grid.IsOverlayFormat() != overlay) {
                std::fprintf(stderr, "grid set-up failed\n");
                return 1;
            }
            grid.Arrange6x6();
            grid.Relayout();
            for (int i = 0; i < 32; ++i) {
                BYTE* bits = nullptr;
                int32_t pitch = 0;
                grid.LockPane(i, &bits, &pitch);
                for (int y = 0; y < kHeight; ++y)
                    std::memcpy(bits + ptrdiff_t(y) * pitch, picture.data() + ptrdiff_t(y) * kWidth * 2, kWidth * 2);
                grid.UnlockPane(i);
            }
            // The destination sizes the grid draws: the pane fitted to the picture, or the overlay
            // cell fitted to the pre-distorted picture.
            std::vector<RECT> rects;
            for (int i = 0; i < 32; ++i) {
                RECT r{};
                if (overlay) {
                    grid.GetOverlayPaneRect(i, &r);
                    const int num = int(int64_t(kWidth - 4) * 768 * area.cy / (576LL * area.cx));
                    FitRectToAspect(num, kHeight - 4, &r);
                } else {
                    grid.GetPane(i)->GetWindowRect(&r);
                    FitRectToAspect(kWidth, kHeight, &r);
                }
                rects.push_back(r);
            }
            auto pass = [&] {
                for (int i = 0; i < 32; ++i)
                    grid.PresentPane(i, ZOOM_RECT_FULL);
                grid.FinishFrame();
            };
            const std::string name = std::string("6x6 pass, GUI size ") + std::to_string(gui) + " (" +
                                     std::to_string(area.cx) + "x" + std::to_string(area.cy) + "), " +
                                     (overlay ? "overlay" : "pane");
            PrintTiming(name.c_str(), TimeInTurns(pass,
                                                  SwsPass(picture, rects, overlay ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_BGRA,
                                                          overlay ? 2 : 4),
                                                  rounds));
            grid.OnClose();
        }
    }
    return 0;
}

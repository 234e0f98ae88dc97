// What the render thread asks of the live-view grid. The grid dialog implements it; the render
// thread is its only caller during the run (the grid's own window handlers aside), so layout
// changes from every other thread reach it as UM_SET_LAYOUT / UM_RELAYOUT between two passes.
// No call may wait for the GUI thread.
#pragma once

#include "platform/WinTypes.h"

// UM_SET_LAYOUT codes: the layouts (the number is the pane count, but for 2, 66 and 99) and the
// page commands.
constexpr WPARAM GRID_LAYOUT_SINGLE = 1;
constexpr WPARAM GRID_LAYOUT_PIP = 2;
constexpr WPARAM GRID_LAYOUT_1_PLUS_2 = 3;
constexpr WPARAM GRID_LAYOUT_2X2 = 4;
constexpr WPARAM GRID_LAYOUT_1_PLUS_5 = 6;
constexpr WPARAM GRID_LAYOUT_3X3 = 9;
constexpr WPARAM GRID_LAYOUT_4X3 = 12;
constexpr WPARAM GRID_LAYOUT_1_PLUS_14 = 15;
constexpr WPARAM GRID_LAYOUT_4X4 = 16;
constexpr WPARAM GRID_LAYOUT_5X4 = 20;
constexpr WPARAM GRID_LAYOUT_5X5 = 25;
constexpr WPARAM GRID_LAYOUT_6X5 = 30;
constexpr WPARAM GRID_LAYOUT_6X6 = 36;
constexpr WPARAM GRID_LAYOUT_3X2 = 66;
constexpr WPARAM GRID_LAYOUT_1_PLUS_8 = 99;
constexpr WPARAM GRID_CMD_PREV_PAGE = 100;
constexpr WPARAM GRID_CMD_NEXT_PAGE = 101;
constexpr WPARAM GRID_CMD_NEXT_LAYOUT = 102;
constexpr WPARAM GRID_CMD_NEXT_PAGE_WRAP = 103;

// How a pane shows its channel's picture in this pass.
enum class EPaneShow
{
    FullSize, // the whole source is read (the overlay, picture-in-picture)
    Scaled,   // blitted into the pane's window at the size reported
    Hidden,   // not on the page: nothing reads the source before a new picture is drawn there
};

class IVideoGrid
{
public:
    // --- any thread ---
    // The SURFACE_FMT_* code of the pane surfaces (SURFACE_FMT_OVERLAY in overlay mode).
    virtual BYTE GetSurfaceFormat() const = 0;
    // Overlay mode now: it can be dropped for good by Relayout.
    virtual BOOL IsOverlayFormat() const = 0;

    // --- one render pass; a channel is a pane index, checked against the pane count ---
    virtual BOOL LockPane(int channel, BYTE** bits, int32_t* pitch) = 0;
    // The pane's planar picture surface (SURFACE_FMT_YV12, the source's size, written whole), which
    // the overlay or the pane's window converts once, at the size it shows it. FALSE when there is
    // none or the pane takes YUY2 now: LockPane then. Whichever of the two was written last is shown.
    virtual BOOL LockPanePicture(int /*channel*/, BYTE** /*bits*/, int32_t* /*pitch*/) { return FALSE; }
    // Unlocks either.
    virtual BOOL UnlockPane(int channel) = 0;
    virtual int32_t GetPaneSourceWidth(int channel) = 0;
    virtual int32_t GetPaneSourceHeight(int channel) = 0;
    // Re-creates the pane's source surface at the new size (same size: nothing).
    virtual void ResizePaneSource(int channel, int32_t width, int32_t height) = 0;
    // With Scaled, the size the pane's blit shows the picture at.
    virtual EPaneShow GetPaneShow(int channel, int32_t* width, int32_t* height) = 0;
    // The part of the pane's source surface that the last picture written fills, from its top-left
    // corner: the whole surface, or less when the picture was written at the pane's size.
    virtual void SetPaneContentSize(int channel, int32_t width, int32_t height) = 0;
    // zoom: the channel's packed zoom rectangle (bytes from the lowest: left, top, width, height %).
    virtual BOOL PresentPane(int channel, DWORD zoom) = 0;
    // A pass without a new picture for the pane: the overlay draws it again only where its
    // buffers do not yet both hold what the pane shows.
    virtual BOOL RefreshPane(int channel, DWORD zoom) { return PresentPane(channel, zoom); }
    // Flips the overlay and restores lost surfaces.
    virtual void FinishFrame() = 0;
    // Pane frames and the selection frame (pane mode).
    virtual void RedrawFrames() = 0;

    // --- layout, between passes ---
    virtual BOOL OnMonitorChanged() = 0;
    virtual BOOL Relayout() = 0;
    virtual void RedrawDecorations() = 0;
    virtual void ClearOverlay() = 0;
    virtual void ArrangeSingle() = 0;
    virtual void ArrangePip() = 0;
    virtual void Arrange1Plus2() = 0;
    virtual void Arrange2x2() = 0;
    virtual void Arrange1Plus5() = 0;
    virtual void Arrange3x3() = 0;
    virtual void Arrange4x3() = 0;
    virtual void Arrange1Plus14() = 0;
    virtual void Arrange4x4() = 0;
    virtual void Arrange5x4() = 0;
    virtual void Arrange5x5() = 0;
    virtual void Arrange6x5() = 0;
    virtual void Arrange6x6() = 0;
    virtual void Arrange3x2() = 0;
    virtual void Arrange1Plus8() = 0;
    virtual void PrevPage() = 0;
    virtual void NextPage() = 0;
    virtual void NextLayout() = 0;
    virtual void NextPageWrap() = 0;

    // --- panes ---
    // Black source surface.
    virtual void ClearPane(int channel) = 0;
    // The caption of the status code, formatted with the channel's name (UTF-8).
    virtual void SetPaneStatus(BYTE channel, BYTE code, const char* channelName) = 0;
    // One frame rate per channel, 255 for a channel without a source (overlay mode).
    virtual void DrawFpsOverlay(BYTE count, const BYTE* rates) = 0;

protected:
    ~IVideoGrid() = default;
};

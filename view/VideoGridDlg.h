// The live-view window: up to 32 video panes in one of 15 layouts, paged, in pane mode (each pane
// blits to the screen) or overlay mode (every visible pane into the back buffer of a 768x576 YUY2
// overlay, one flip per render pass). The render thread drives it through IVideoGrid.
//
// Threads: created, initialised, painted and closed on the GUI thread; the render pass, the
// arrangements and the monitor change run on the render thread. Layout state (panes, visible
// flags, slot map, layout, page starts, DirectDraw objects) is shared under one lock; display
// format, overlay on and surface lost are atomic. Lock order: the grid lock before the host's
// store lock; nothing run under the store lock (the window's paint) takes the grid lock.
#pragma once

#include "platform/ui/DirectDraw.h"
#include "platform/ui/SurfaceHost.h"
#include "view/IVideoGrid.h"
#include "view/VideoGridOwner.h"
#include "view/VideoPaneOwner.h"

#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class CVideoPaneDlg;
class CWindowDC;
struct TGridLayout;

constexpr int GRID_MAX_PANES = 32;
constexpr DWORD GRID_KEY_COLOR = 0x080008; // RGB(8,0,8)
constexpr DWORD GRID_FRAME_COLOR = 0x00FA00; // RGB(0,250,0)

// What the decorations are drawn from: taken under the grid lock, drawn under the store lock.
struct TGridDecor
{
    struct Pane
    {
        bool visible = false;
        RECT rect{};  // the pane window in grid client coordinates
        RECT frame{}; // in the gap around it
        std::string caption;
    };
    bool hidden = false; // video-only view with the single layout: nothing but the background
    int skipped = -1;    // the picture-in-picture inset in pane mode, which frames leave out
    int selected = -1;
    std::vector<Pane> panes;
};

class CVideoGridDlg : public CSurfaceHost, public IVideoGrid, public IVideoPaneOwner
{
public:
    CVideoGridDlg(IVideoGridOwner* parent, BOOL useOverlay, BOOL useYuy2, BYTE layout);
    ~CVideoGridDlg() override;

    // Joins the parent widget; on the GUI thread.
    BOOL Create(QWidget* parent);
    // DirectDraw objects, `count` panes with source surfaces of width x height, the display mode.
    BOOL Init(int count, int width, int height);
    // WM_CLOSE.
    void OnClose();

    // --- IVideoGrid ---
    BYTE GetSurfaceFormat() const override { return m_displayFormat; }
    BOOL IsOverlayFormat() const override;
    BOOL LockPane(int channel, BYTE** bits, int32_t* pitch) override;
    BOOL LockPanePicture(int channel, BYTE** bits, int32_t* pitch) override;
    BOOL UnlockPane(int channel) override;
    int32_t GetPaneSourceWidth(int channel) override;
    int32_t GetPaneSourceHeight(int channel) override;
    void ResizePaneSource(int channel, int32_t width, int32_t height) override;
    EPaneShow GetPaneShow(int channel, int32_t* width, int32_t* height) override;
    void SetPaneContentSize(int channel, int32_t width, int32_t height) override;
    BOOL PresentPane(int channel, DWORD zoom) override;
    BOOL RefreshPane(int channel, DWORD zoom) override;
    void FinishFrame() override;
    void RedrawFrames() override;
    BOOL OnMonitorChanged() override;
    BOOL Relayout() override;
    void RedrawDecorations() override;
    void ClearOverlay() override;
    void ArrangeSingle() override;
    void ArrangePip() override;
    void Arrange1Plus2() override;
    void Arrange2x2() override;
    void Arrange1Plus5() override;
    void Arrange3x3() override;
    void Arrange4x3() override;
    void Arrange1Plus14() override;
    void Arrange4x4() override;
    void Arrange5x4() override;
    void Arrange5x5() override;
    void Arrange6x5() override;
    void Arrange6x6() override;
    void Arrange3x2() override;
    void Arrange1Plus8() override;
    void PrevPage() override;
    void NextPage() override;
    void NextLayout() override;
    void NextPageWrap() override;
    void ClearPane(int channel) override;
    void SetPaneStatus(BYTE channel, BYTE code, const char* channelName) override;
    void DrawFpsOverlay(BYTE count, const BYTE* rates) override;

    // --- IVideoPaneOwner ---
    void SetSurfaceLost() override { m_surfaceLost = TRUE; }
    BOOL IsSurfaceLost() const { return m_surfaceLost; }
    // Click selection, double-click toggle between the single view and the multi-pane layout.
    void SelectPaneAt(int x, int y) override;
    void ToggleSingleAt(int x, int y) override;
    // UM_ZOOM_PAN to the render thread, when there is one.
    void PostPaneDrag(BOOL firstMove, int dx, int dy) override;
    HWND GetGridWindow() const override { return GetSafeHwnd(); }

    // The pane under the point (grid client coordinates, strictly inside), highest first; -1.
    int HitTestPane(int x, int y) const;
    // One pane's caption strip (any thread).
    void DrawPaneCaption(int channel);
    std::string GetCaption(int channel) const;
    int GetPressedPane() const { return m_pressedPane; }

    // Mouse messages of the grid window and UM_PANE_SWAP from the panes (GUI thread).
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    BOOL IsYuy2Format() const;
    BOOL IsSingleLayout() const;
    void GetMonitorRect(RECT* rect) const;
    // The pane's place in the overlay (the channel mapped through the slot map).
    BOOL GetOverlayPaneRect(int channel, RECT* rect) const;
    // Frame correction of the dense layouts in overlay mode.
    void AdjustFrameRect(int pane, RECT* rect) const;
    // Picture-in-picture in pane mode: the next pane's picture into the main pane's source.
    BOOL ComposePipInset();
    void ResetSlotMap();
    BOOL UpdateOverlay(BOOL show);
    void RestoreSurfaces();

    // --- state, for the drawing and mouse handlers and for tests ---
    int GetLayout() const { return Locked(m_layout); }
    int GetLastMultiLayout() const { return Locked(m_lastMultiLayout); }
    int GetPageStart(int layout) const;
    void SetPageStart(int layout, int start);
    BOOL IsPaneVisible(int pane) const;
    CVideoPaneDlg* GetPane(int pane) const;
    BYTE GetSlot(int pane) const;
    void SetSlot(int pane, BYTE slot);
    DWORD GetColorKey() const { return m_colorKey; }
    int GetScreenBits() const { return Locked(m_screenBits); }
    HMONITOR GetMonitor() const { return Locked(m_monitor); }
    IDirectDraw2* GetDirectDraw() const { return Locked(m_directDraw); }
    IDirectDrawSurface3* GetOverlayFront() const { return Locked(m_overlayFront); }
    IDirectDrawSurface3* GetOverlayBack() const { return Locked(m_overlayBack); }

protected:
    // WM_PAINT: the client area in the colour key, so the overlay shows through.
    void OnPaint(QPainter& painter) override;

private:
    // A field read under the grid lock.
    template <class T> T Locked(const T& field) const
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        return field;
    }
    BOOL CreatePrimarySurface();
    BOOL IsOverlaySupported();
    BOOL CreateOverlay();
    void ChooseDisplayMode();
    void UsePictureSurfaces(bool use);
    bool PanesShowPlanarPictures() const;
    void ReleaseDirectDraw();
    void ReleaseGridObjects();
    void Arrange(int code);
    void ApplyLayout(int code);
    void PlacePane(int pane, RECT rect);
    int* PageStartOf(int code);
    CVideoPaneDlg* PaneAt(int channel) const; // null when absent
    BOOL PresentOverlayPane(int channel, CVideoPaneDlg* pane, DWORD zoom, bool newPicture);
    void OweOverlayPanes();

    // Decorations: built under the grid lock; the window's paint draws the last one kept.
    TGridDecor BuildDecor() const;
    TGridDecor KeepDecor();
    static void DrawDecor(CWindowDC& dc, const TGridDecor& decor, bool framesOnly);
    BOOL IsPaneIndex(int pane) const { return pane >= 0 && pane < m_paneCount && pane < GRID_MAX_PANES; }
    void SwapPaneWindows(int a, int b);
    void OnLButtonDown(int x, int y);
    void OnLButtonUp(int x, int y);
    void OnLButtonDblClk(int x, int y);
    void OnRButtonDown();
    void OnMouseMove(int x, int y);
    void OnMouseLeave();
    LRESULT OnPaneSwap(WPARAM pane, LPARAM action);

    IVideoGridOwner* m_parent;
    mutable std::recursive_mutex m_lock;

    IDirectDraw2* m_directDraw = nullptr;
    IDirectDrawSurface3* m_primary = nullptr;
    IDirectDrawClipper* m_clipper = nullptr;
    const int32_t m_overlayWidth = 768;
    const int32_t m_overlayHeight = 576;
    int32_t m_screenBits = 0;
    int32_t m_sourceWidth = 0;
    int32_t m_sourceHeight = 0;
    std::atomic<DWORD> m_colorKey{GRID_KEY_COLOR};
    std::array<CVideoPaneDlg*, GRID_MAX_PANES> m_panes{};
    std::array<int32_t, GRID_MAX_PANES> m_visible{};
    std::array<std::string, GRID_MAX_PANES> m_captions;
    std::array<BYTE, GRID_MAX_PANES> m_slotMap{};
    std::array<std::pair<int, int>, GRID_MAX_PANES> m_paneSizes{}; // for a monitor change
    std::atomic<int32_t> m_paneCount{0};
    BOOL m_useOverlay;
    BOOL m_useYuy2;
    int32_t m_layout;
    int32_t m_lastMultiLayout;
    std::array<int32_t, 14> m_pageStarts{};
    HMONITOR m_monitor = 0;
    RECT m_monitorRect{};
    int32_t m_windowWidth = 0;
    int32_t m_windowHeight = 0;
    int32_t m_dragPane = -1;
    int32_t m_pressedPane = -1;
    BOOL m_firstMove = FALSE;
    POINT m_pressPoint{};
    IDirectDrawSurface3* m_overlayFront = nullptr;
    IDirectDrawSurface3* m_overlayBack = nullptr;
    std::atomic<BOOL> m_overlayOn{FALSE};
    std::atomic<BYTE> m_displayFormat{0};
    std::atomic<BOOL> m_surfaceLost{FALSE};
    // What each pane last drew into the overlay's back buffer, and for how many more flips the
    // back buffer lacks it (a flip swaps the two buffers, so a new picture is drawn twice).
    struct TOverlayDraw
    {
        IDirectDrawSurface3* source = nullptr;
        RECT src{};
        RECT dst{};
        int owed = 0;
    };
    std::array<TOverlayDraw, GRID_MAX_PANES> m_overlayDraws{};
    mutable std::mutex m_decorMutex; // only around m_paintDecor; taken under the store lock
    TGridDecor m_paintDecor;
    std::optional<TGridDecor> m_framesDrawn; // what the render pass's frames were last drawn from
};

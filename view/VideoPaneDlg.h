// One cell of the live grid: a virtual child window of the grid's host with its own DirectDraw
// object, primary surface, clipper and source surface. The render thread locks the source surface,
// a channel writes its picture into it, and the pane blits it into its window (or the grid blits
// it into the overlay).
#pragma once

#include "platform/ui/DirectDraw.h"
#include "platform/ui/SurfaceHost.h"
#include "view/VideoPaneOwner.h"

#include <atomic>

class CVideoPaneDlg : public CVirtualWindow
{
public:
    CVideoPaneDlg(IVideoPaneOwner* grid, BOOL useYuy2);
    ~CVideoPaneDlg() override;

    // Joins the grid's host window; on the GUI thread.
    BOOL Create(CSurfaceHost* parent);

    BOOL InitDirectDraw(int width, int height);
    // Everything made again at the size held before (after a monitor change).
    BOOL Reinit();
    void ReleaseDirectDraw();

    BOOL CreatePrimarySurface();
    BOOL CreateYuy2Surface();
    BOOL CreateRgbSurface();
    // A planar picture surface beside the source, made or released.
    void UsePictureSurface(bool use);

    // The source surface's first pixel and pitch in bytes.
    BOOL Lock(BYTE** bits, int* pitch);
    // The same for the picture surface (YV12); FALSE without one.
    BOOL LockPicture(BYTE** bits, int* pitch);
    // Whichever is locked.
    BOOL Unlock();
    // The content of the surface written last into the window, fitted to the picture's aspect and
    // cropped by the zoom.
    void Blit(DWORD zoom);
    // The size Blit shows the picture at (the window fitted to the source's aspect); FALSE
    // without a source or a window.
    BOOL GetShowSize(int32_t* width, int32_t* height) const;
    // What the source surface holds from its top-left corner: the whole picture (the default after
    // every re-creation), or the picture written at the show size. Every reader of the source
    // takes this area; a size outside the source is refused.
    void SetContentSize(int32_t width, int32_t height);
    RECT GetContentRect() const;
    // The source and the picture surface black; the source shows.
    void Clear();

    BYTE GetSurfaceFormat() const { return m_surfaceFormat; }
    int GetSourceWidth() const { return m_sourceWidth; }
    int GetSourceHeight() const { return m_sourceHeight; }
    // For the grid's overlay Blt and its restore of lost surfaces; null when released.
    IDirectDrawSurface3* GetSourceSurface() const { return m_source; }
    IDirectDrawSurface3* GetPictureSurface() const { return m_picture; }
    // The surface written last and the area its picture fills.
    IDirectDrawSurface3* GetShownSurface() const;
    RECT GetShownContentRect() const;
    RECT GetMonitorRect() const { return m_monitorRect; }

    // WM_CLOSE.
    void OnClose();

    // The pane's mouse messages (GUI thread): selection, single view, drag pans and the press and
    // release that let the grid swap two panes.
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

protected:
    // WM_PAINT: black.
    void OnPaint(QPainter& painter) override;

private:
    BOOL CreateFourccSurface(DWORD fourcc, DWORD bitsPerPixel, IDirectDrawSurface3** made);
    BOOL CreatePictureSurface();
    BOOL LockSurface(IDirectDrawSurface3* surface, BYTE** bits, int* pitch);

    IVideoPaneOwner* m_grid;
    IDirectDraw2* m_directDraw = nullptr;
    IDirectDrawSurface3* m_primary = nullptr;
    IDirectDrawClipper* m_clipper = nullptr;
    std::atomic<int32_t> m_sourceWidth{0};
    std::atomic<int32_t> m_sourceHeight{0};
    std::atomic<int32_t> m_contentWidth{0};
    std::atomic<int32_t> m_contentHeight{0};
    int32_t m_screenBits = 0;
    BOOL m_useYuy2;
    bool m_usePicture = false;
    IDirectDrawSurface3* m_picture = nullptr;
    IDirectDrawSurface3* m_locked = nullptr;
    std::atomic<bool> m_pictureShown{false};
    std::atomic<BYTE> m_surfaceFormat{0};
    RECT m_monitorRect{};
    IDirectDrawSurface3* m_source = nullptr;
    POINT m_pressPoint{};
    BOOL m_buttonDown = FALSE;
    BOOL m_firstMove = FALSE;
};

// The grid's mouse: selection by click, single view by double click, drag and drop of panes and
// drags that pan a zoomed picture. The grid window gets the mouse where no shown pane window
// covers it (the gaps in pane mode, everywhere in overlay mode); the panes tell the grid of their
// presses and releases with UM_PANE_SWAP. All of it runs on the GUI thread; what the render thread
// reads too (selection, layout, slot map, pane places) changes under the grid lock.
#include "view/VideoGridDlg.h"

#include "core/MainApp.h"
#include "core/Messages.h"
#include "platform/Threads.h"
#include "view/VideoPaneDlg.h"

namespace {

// The multi-pane layouts a double click in the single view returns to.
constexpr int kMultiLayouts[] = {2, 3, 4, 6, 9, 12, 15, 16, 20, 25, 30, 36, 66, 99};

bool IsMultiLayout(int code)
{
    for (int layout : kMultiLayouts)
        if (layout == code)
            return true;
    return false;
}

// Posts to a missing main window or render thread are dropped (the display test has neither).
void PostToMainWindow(UINT msg)
{
    PostMessage(GetMainWindowHandle(), msg, 0, 0);
}

} // namespace

int CVideoGridDlg::HitTestPane(int x, int y) const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (int i = std::min<int>(m_paneCount, GRID_MAX_PANES) - 1; i >= 0; --i) {
        if (!m_visible[i] || m_panes[i] == nullptr)
            continue;
        RECT r{};
        m_panes[i]->GetHostRect(&r);
        if (r.left < x && x < r.right && r.top < y && y < r.bottom)
            return i;
    }
    return -1;
}

void CVideoGridDlg::SelectPaneAt(int x, int y)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const int hit = HitTestPane(x, y);
    if (hit < 0 || m_parent == nullptr || hit == m_parent->GetSelectedChannel())
        return;
    m_parent->SetSelectedChannel(static_cast<BYTE>(hit));
    if (m_overlayOn)
        RedrawDecorations();
    else
        RedrawFrames();
    PostToMainWindow(UM_UPDATE_CONTROLS);
}

void CVideoGridDlg::ToggleSingleAt(int x, int y)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const int hit = HitTestPane(x, y);
    if (hit >= 0) {
        const DWORD renderThread = m_parent != nullptr ? m_parent->GetRenderThreadId() : 0;
        WPARAM layout = 0;
        if (m_layout == GRID_LAYOUT_SINGLE) {
            if (IsMultiLayout(m_lastMultiLayout))
                layout = static_cast<WPARAM>(m_lastMultiLayout);
        } else {
            m_lastMultiLayout = m_layout;
            SetPageStart(GRID_LAYOUT_SINGLE, hit);
            layout = GRID_LAYOUT_SINGLE;
        }
        if (layout != 0 && renderThread != 0)
            PostThreadMessage(renderThread, UM_SET_LAYOUT, layout, 0);
        if (m_parent != nullptr && hit != m_parent->GetSelectedChannel()) {
            m_parent->SetSelectedChannel(static_cast<BYTE>(hit));
            PostToMainWindow(UM_UPDATE_CONTROLS);
        }
    }
    m_pressedPane = -1;
}

void CVideoGridDlg::PostPaneDrag(BOOL firstMove, int dx, int dy)
{
    const DWORD renderThread = m_parent != nullptr ? m_parent->GetRenderThreadId() : 0;
    if (renderThread == 0)
        return;
    const auto packed = static_cast<LPARAM>((static_cast<uint32_t>(dx + 1000) << 16) | static_cast<uint32_t>(dy + 1000));
    PostThreadMessage(renderThread, UM_ZOOM_PAN, static_cast<WPARAM>(firstMove), packed);
}

// The two pane windows change places, until the next arrangement puts them back in order.
void CVideoGridDlg::SwapPaneWindows(int a, int b)
{
    RECT ra{};
    RECT rb{};
    m_panes[a]->GetHostRect(&ra);
    m_panes[b]->GetHostRect(&rb);
    m_panes[a]->MoveWindow(rb.left, rb.top, rb.right - rb.left, rb.bottom - rb.top, TRUE);
    m_panes[b]->MoveWindow(ra.left, ra.top, ra.right - ra.left, ra.bottom - ra.top, TRUE);
    DrawPaneCaption(a);
    DrawPaneCaption(b);
    RedrawDecorations();
    if (m_overlayOn)
        ClearOverlay();
}

LRESULT CVideoGridDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    const int x = GET_X_LPARAM(lParam);
    const int y = GET_Y_LPARAM(lParam);
    switch (msg) {
    case WM_LBUTTONDOWN:
        OnLButtonDown(x, y);
        break;
    case WM_LBUTTONUP:
        OnLButtonUp(x, y);
        break;
    case WM_LBUTTONDBLCLK:
        OnLButtonDblClk(x, y);
        break;
    case WM_RBUTTONDOWN:
        OnRButtonDown();
        break;
    case WM_MOUSEMOVE:
        OnMouseMove(x, y);
        break;
    case WM_MOUSELEAVE:
        OnMouseLeave();
        break;
    case UM_PANE_SWAP:
        return OnPaneSwap(wParam, lParam);
    default:
        break;
    }
    return CSurfaceHost::WindowProc(msg, wParam, lParam);
}

void CVideoGridDlg::OnLButtonDown(int x, int y)
{
    SelectPaneAt(x, y);
    m_pressPoint = POINT{x, y};
    m_firstMove = TRUE;
    m_dragPane = m_parent != nullptr ? m_parent->GetSelectedChannel() : -1;
    m_pressedPane = m_dragPane;
    TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, GetSafeHwnd(), 0};
    TrackMouseEvent(&track);
}

void CVideoGridDlg::OnMouseMove(int x, int y)
{
    if (m_dragPane < 0)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (HitTestPane(x, y) != m_dragPane) {
        m_dragPane = -1; // the pan ends
        return;
    }
    RECT r{};
    m_panes[m_dragPane]->GetHostRect(&r);
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    if (width <= 0 || height <= 0)
        return;
    const int dx = (x - m_pressPoint.x) * 100 / width;
    const int dy = (y - m_pressPoint.y) * 100 / height;
    if (dx == 0 && dy == 0)
        return;
    PostPaneDrag(m_firstMove, -dx, -dy);
    m_firstMove = FALSE;
}

// A release over another pane than the pressed one swaps the two (in overlay mode their pictures
// too). The pressed pane must be a pane: it is -1 after a double click and after every release,
// and the desktop delivers one more button-up after a double click.
void CVideoGridDlg::OnLButtonUp(int x, int y)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        const int a = HitTestPane(x, y);
        const int b = m_pressedPane;
        if (IsPaneIndex(a) && IsPaneIndex(b) && a != b) {
            std::swap(m_slotMap[a], m_slotMap[b]);
            SwapPaneWindows(a, b);
        }
    }
    m_dragPane = -1;
    m_pressedPane = -1;
}

void CVideoGridDlg::OnLButtonDblClk(int x, int y)
{
    ToggleSingleAt(x, y);
    m_dragPane = -1;
}

void CVideoGridDlg::OnRButtonDown()
{
    PostToMainWindow(UM_TOGGLE_VIDEO_ONLY);
    m_dragPane = -1;
}

void CVideoGridDlg::OnMouseLeave()
{
    m_dragPane = -1;
}

// From the panes: 11 a press in that pane, 22 a release there. The slot map stays: panes send
// this only in pane mode, where the windows themselves show the pictures.
LRESULT CVideoGridDlg::OnPaneSwap(WPARAM paneObject, LPARAM action)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    int index = -1;
    for (int i = 0; i < GRID_MAX_PANES; ++i) {
        if (m_panes[i] != nullptr && reinterpret_cast<WPARAM>(m_panes[i]) == paneObject) {
            index = i;
            break;
        }
    }
    if (index < 0)
        return 0;
    if (action == 11) {
        m_pressedPane = index;
    } else if (action == 22) {
        if (index != m_pressedPane && IsPaneIndex(index) && IsPaneIndex(m_pressedPane))
            SwapPaneWindows(index, m_pressedPane);
    }
    return 0;
}

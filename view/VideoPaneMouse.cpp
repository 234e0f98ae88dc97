// A pane's mouse. A press selects the pane's channel and tells the grid (UM_PANE_SWAP 11), a
// release tells it too (22): released over another pane than the pressed one, the grid swaps the
// two. Moving with the button down pans the channel's zoom by the offset from the press, in percent
// of the pane.
#include "view/VideoPaneDlg.h"

#include "core/MainApp.h"
#include "core/Messages.h"

LRESULT CVideoPaneDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    const int x = GET_X_LPARAM(lParam);
    const int y = GET_Y_LPARAM(lParam);
    RECT place{};
    GetHostRect(&place);
    const HWND grid = m_grid->GetGridWindow();
    const auto self = reinterpret_cast<WPARAM>(this);
    switch (msg) {
    case WM_LBUTTONDOWN: {
        m_pressPoint = POINT{x, y};
        m_grid->SelectPaneAt(place.left + x, place.top + y);
        m_buttonDown = TRUE;
        m_firstMove = TRUE;
        PostMessage(grid, UM_PANE_SWAP, self, 11);
        TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, GetSafeHwnd(), 0};
        TrackMouseEvent(&track);
        break;
    }
    case WM_LBUTTONUP:
        m_buttonDown = FALSE;
        PostMessage(grid, UM_PANE_SWAP, self, 22);
        break;
    case WM_MOUSELEAVE:
        m_buttonDown = FALSE;
        break;
    case WM_LBUTTONDBLCLK:
        m_grid->ToggleSingleAt(place.left + x, place.top + y);
        m_buttonDown = FALSE;
        break;
    case WM_RBUTTONDOWN:
        m_buttonDown = FALSE;
        PostMessage(GetMainWindowHandle(), UM_TOGGLE_VIDEO_ONLY, 0, 0);
        break;
    case WM_MOUSEMOVE: {
        const int width = place.right - place.left;
        const int height = place.bottom - place.top;
        if (!m_buttonDown || width <= 0 || height <= 0)
            break;
        const int dx = (x - m_pressPoint.x) * 100 / width;
        const int dy = (y - m_pressPoint.y) * 100 / height;
        if (dx != 0 || dy != 0) {
            m_grid->PostPaneDrag(m_firstMove, -dx, -dy);
            m_firstMove = FALSE;
        }
        break;
    }
    default:
        break;
    }
    return CVirtualWindow::WindowProc(msg, wParam, lParam);
}

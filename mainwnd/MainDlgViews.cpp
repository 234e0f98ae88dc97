// The main window's views: the normal skinned view, the video-only view (the grid over the whole
// monitor) and the mini view (a 160x120 picture near the monitor's top-right corner); the moves,
// sizes and shows the grid follows; the drag of the window by its skin; the wheel zoom over the
// grid; the system command of the About item.
#include "mainwnd/MainDlg.h"

#include "core/Messages.h"
#include "mainwnd/GuiLayout.h"
#include "mainwnd/MainWindowGlobals.h"
#include "platform/Threads.h"
#include "view/VideoGridDlg.h"
#include "view/controls/SkinButton.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace {

constexpr int kMiniWidth = 160;
constexpr int kMiniHeight = 120;
constexpr int kMiniMargin = 8;
// The item start-up would append to the system menu.
constexpr WPARAM kAboutCommand = 16;
constexpr LPARAM kWheelZoomStep = 2; // percent

QRect ToQRect(const TLAYOUT_RECT& r)
{
    return QRect(r.x, r.y, r.cx, r.cy);
}

void PostRelayout()
{
    const DWORD renderThread = g_RenderThreadId.load();
    if (renderThread != 0)
        PostThreadMessage(renderThread, UM_RELAYOUT, 0, 0);
}

int SignedWord(LPARAM value, int shift)
{
    return static_cast<int16_t>(static_cast<WORD>((static_cast<DWORD>(value) >> shift) & 0xFFFF));
}

} // namespace

void CMainDlg::GetViewMonitorRect(RECT* rect) const
{
    *rect = RECT{};
    if (m_pVideoGrid != nullptr)
        m_pVideoGrid->GetMonitorRect(rect);
    if (rect->right > rect->left && rect->bottom > rect->top)
        return;
    const QScreen* screen = QGuiApplication::screenAt(geometry().center());
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect r = screen->geometry();
    *rect = RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

void CMainDlg::PlaceNormalView(const RECT& monitor)
{
    const TGUI_LAYOUT& layout = CurrentLayout();
    setGeometry(monitor.left, monitor.top, layout.wWidth, layout.wHeight);
    if (m_pVideoGrid != nullptr)
        m_pVideoGrid->setGeometry(ToQRect(layout.rcGrid));
    CenterWindow();
}

LRESULT CMainDlg::OnToggleVideoOnly(WPARAM, LPARAM)
{
    RECT monitor{};
    if (m_bVideoOnly) {
        m_bVideoOnly = 0;
        GetViewMonitorRect(&monitor);
        PlaceNormalView(monitor);
        ShowControls(SW_SHOW);
        ApplySkinRegion(TRUE);
    } else {
        m_bVideoOnly = 1;
        GetViewMonitorRect(&monitor);
        const TGUI_LAYOUT& layout = CurrentLayout();
        // Never smaller than the GUI size, so the grid keeps at least its normal room.
        const int w = std::max<int>(monitor.right - monitor.left, layout.wWidth);
        const int h = std::max<int>(monitor.bottom - monitor.top, layout.wHeight);
        setGeometry(monitor.left, monitor.top, w, h);
        if (m_pVideoGrid != nullptr)
            m_pVideoGrid->setGeometry(0, 0, w, h);
        ShowControls(SW_HIDE);
        ApplySkinRegion(FALSE);
    }
    update();
    return 0;
}

LRESULT CMainDlg::OnMiniView(WPARAM on, LPARAM)
{
    RECT monitor{};
    GetViewMonitorRect(&monitor);
    if (on != 0) {
        m_bMiniView = 1;
        setGeometry(monitor.right - kMiniWidth - kMiniMargin, monitor.top + kMiniMargin, kMiniWidth, kMiniHeight);
        if (m_pVideoGrid != nullptr)
            m_pVideoGrid->setGeometry(0, 0, kMiniWidth, kMiniHeight);
        ShowControls(SW_HIDE);
        ApplySkinRegion(FALSE);
    } else {
        m_bMiniView = 0;
        PlaceNormalView(monitor);
        ShowControls(SW_SHOW);
        ApplySkinRegion(TRUE);
    }
    update();
    return 0;
}

void CMainDlg::ShowControls(int cmd)
{
    ShowControlGroups(cmd);
    if (cmd == SW_SHOW) {
        switch (m_nSidePanel) {
        case 2:
            OnShowPtzPanel();
            break;
        case 3:
            OnShowTourPanel();
            break;
        default:
            OnShowImagePanel();
            break;
        }
    } else {
        for (QWidget* panel : m_pSidePanels) {
            if (panel != nullptr)
                panel->hide();
        }
        OnCloseRemoteAccess(0, 0);
    }
    // Also the buttons beyond the channel count, which stay disabled.
    for (const TCHANNEL_BUTTON& record : m_ChannelButtons) {
        if (record.button != nullptr)
            record.button->setVisible(cmd == SW_SHOW);
    }
    PostRelayout();
}

LRESULT CMainDlg::OnMove(WPARAM, LPARAM)
{
    if (m_bStarted)
        PostRelayout();
    return 0;
}

LRESULT CMainDlg::OnSize(WPARAM, LPARAM)
{
    if (m_bStarted)
        PostRelayout();
    return 0;
}

LRESULT CMainDlg::OnShowWindow(WPARAM, LPARAM)
{
    if (m_bStarted)
        PostRelayout();
    return 0;
}

LRESULT CMainDlg::OnNcHitTest(WPARAM, LPARAM)
{
    // The whole window is its caption: the skin drags it.
    return HTCAPTION;
}

LRESULT CMainDlg::OnNcLButtonDown(WPARAM hitTest, LPARAM point)
{
    if (static_cast<LRESULT>(hitTest) != HTCAPTION)
        return 0;
    // The desktop moves the window when it can; without a window manager the window follows the
    // mouse itself until the button is released.
    if (QWindow* window = windowHandle(); window != nullptr && window->startSystemMove())
        return 0;
    m_bSelfDrag = true;
    m_ptDragStart = QPoint(SignedWord(point, 0), SignedWord(point, 16));
    m_ptWindowAtDrag = pos();
    return 0;
}

LRESULT CMainDlg::OnMouseWheel(WPARAM keysAndDelta, LPARAM point)
{
    CVideoGridDlg* grid = m_pVideoGrid;
    if (grid == nullptr)
        return 0;
    RECT rect{};
    grid->GetClientScreenRect(&rect);
    const int x = SignedWord(point, 0);
    const int y = SignedWord(point, 16);
    if (x < rect.left || x >= rect.right || y < rect.top || y >= rect.bottom)
        return 0;
    const int channel = grid->HitTestPane(x - rect.left, y - rect.top);
    const DWORD renderThread = g_RenderThreadId.load();
    if (channel < 0 || renderThread == 0)
        return 0;
    const int delta = SignedWord(static_cast<LPARAM>(keysAndDelta), 16);
    PostThreadMessage(renderThread, delta > 0 ? UM_ZOOM_IN : UM_ZOOM_OUT, static_cast<WPARAM>(channel), kWheelZoomStep);
    return 0;
}

LRESULT CMainDlg::OnSysCommand(WPARAM command, LPARAM)
{
    switch (command & 0xFFF0) {
    case kAboutCommand:
        OnAbout();
        break;
    case SC_MINIMIZE:
        showMinimized();
        break;
    case SC_RESTORE:
        showNormal();
        break;
    default:
        break;
    }
    return 0;
}

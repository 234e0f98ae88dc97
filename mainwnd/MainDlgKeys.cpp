// The main window's keys. Every key press meant for the window or one of its controls passes the
// key table first (grid pages and layouts, Enter as Tab, the edition box), then the dialog's own
// keys; so Tab still moves the focus and Enter moves it like Tab except on the Exit button.
#include "mainwnd/MainDlg.h"

#include "core/Messages.h"
#include "mainwnd/MainWindowGlobals.h"
#include "platform/Threads.h"
#include "platform/ui/DlgItem.h"
#include "view/IVideoGrid.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QWindow>

#include <utility>

namespace {

enum class EKeyWhen : BYTE
{
    VideoOnlyWithRenderThread,
    FocusNotOnExit,
    RenderThread,
    NoChannelsInVideoOnly,
};

enum class EKeyDoes : BYTE
{
    PostToRenderThread,
    BecomeTab,
    PostToMainWindow,
};

struct TKEY_ROW
{
    WPARAM key;
    EKeyWhen when;
    EKeyDoes does;
    UINT message;
    WPARAM wParam;
};

constexpr TKEY_ROW kKeyTable[] = {
    {VK_TAB, EKeyWhen::VideoOnlyWithRenderThread, EKeyDoes::PostToRenderThread, UM_SET_LAYOUT, GRID_CMD_NEXT_LAYOUT},
    {VK_RETURN, EKeyWhen::FocusNotOnExit, EKeyDoes::BecomeTab, 0, 0},
    {VK_PRIOR, EKeyWhen::RenderThread, EKeyDoes::PostToRenderThread, UM_SET_LAYOUT, GRID_CMD_PREV_PAGE},
    {VK_NEXT, EKeyWhen::RenderThread, EKeyDoes::PostToRenderThread, UM_SET_LAYOUT, GRID_CMD_NEXT_PAGE},
    {VK_F9, EKeyWhen::NoChannelsInVideoOnly, EKeyDoes::PostToMainWindow, UM_SHOW_EDITION_INFO, 0},
};

// The keys the window looks at; any other passes on untouched.
constexpr std::pair<int, WPARAM> kVirtualKeys[] = {
    {Qt::Key_Tab, VK_TAB},       {Qt::Key_Backtab, VK_TAB},    {Qt::Key_Return, VK_RETURN},
    {Qt::Key_Enter, VK_RETURN},  {Qt::Key_Escape, VK_ESCAPE},  {Qt::Key_PageUp, VK_PRIOR},
    {Qt::Key_PageDown, VK_NEXT}, {Qt::Key_F9, VK_F9},
};

WPARAM VirtualKeyOf(int qtKey)
{
    for (const auto& [qt, vk] : kVirtualKeys) {
        if (qt == qtKey)
            return vk;
    }
    return 0;
}

} // namespace

BOOL CMainDlg::PreTranslateMessage(QObject* target, QEvent* event)
{
    // A key reaches this window's native window once, before it goes to the focused control
    // (and, unhandled, on to its parents); another top-level window keeps its own keys.
    if (event->type() != QEvent::KeyPress || target == nullptr || target != windowHandle())
        return FALSE;
    const auto* key = static_cast<QKeyEvent*>(event);
    MSG msg;
    msg.hwnd = GetSafeHwnd();
    msg.message = WM_KEYDOWN;
    msg.wParam = VirtualKeyOf(key->key());
    if (msg.wParam == 0)
        return FALSE;
    QWidget* focus = focusWidget();
    const bool shift = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier) != 0;
    return PreTranslateKeyDown(&msg, focus != nullptr ? focus : this, shift);
}

BOOL CMainDlg::PreTranslateKeyDown(MSG* msg, QWidget* focus, bool shift)
{
    const DWORD renderThread = g_RenderThreadId.load();
    for (const TKEY_ROW& row : kKeyTable) {
        if (row.key != msg->wParam)
            continue;
        bool applies = false;
        switch (row.when) {
        case EKeyWhen::VideoOnlyWithRenderThread:
            applies = m_bVideoOnly && renderThread != 0;
            break;
        case EKeyWhen::FocusNotOnExit:
            applies = focus == nullptr || GetDlgCtrlID(focus) != static_cast<int>(IDOK);
            break;
        case EKeyWhen::RenderThread:
            applies = renderThread != 0;
            break;
        case EKeyWhen::NoChannelsInVideoOnly:
            applies = g_ChannelCount == 0 && m_bVideoOnly;
            break;
        }
        if (!applies)
            break;
        switch (row.does) {
        case EKeyDoes::PostToRenderThread:
            PostThreadMessage(renderThread, row.message, row.wParam, 0);
            break;
        case EKeyDoes::BecomeTab:
            msg->wParam = VK_TAB;
            break;
        case EKeyDoes::PostToMainWindow:
            PostMessage(GetSafeHwnd(), row.message, row.wParam, 0);
            break;
        }
        break;
    }
    return DialogKey(msg->wParam, focus, shift);
}

BOOL CMainDlg::DialogKey(WPARAM key, QWidget* focus, bool shift)
{
    switch (key) {
    case VK_TAB:
        focusNextPrevChild(!shift);
        return TRUE;
    case VK_RETURN:
        // A focused push button is clicked; its command carries the button.
        if (auto* button = qobject_cast<QAbstractButton*>(focus); button != nullptr && button->isEnabled()) {
            button->click();
            return TRUE;
        }
        WindowProc(WM_COMMAND, IDOK, 0);
        return TRUE;
    case VK_ESCAPE:
        WindowProc(WM_COMMAND, IDCANCEL, 0);
        return TRUE;
    default:
        return FALSE;
    }
}

#include "mainwnd/MainDlg.h"

#include "core/IniSettings.h"
#include "core/MainApp.h"
#include "core/Messages.h"
#include "core/MonitorList.h"
#include "mainwnd/CommandTrace.h"
#include "mainwnd/GuiLayout.h"
#include "mainwnd/MainWindowGlobals.h"
#include "mainwnd/StationRemoteAccess.h"
#include "platform/Clock.h"
#include "platform/LangStrings.h"
#include "platform/ui/DlgItem.h"
#include "platform/ui/LanguagePack.h"
#include "platform/ui/MessageBox.h"
#include "view/PublicAddressLookup.h"
#include "view/RemoteAccessHost.h"
#include "view/controls/SkinButton.h"
#include "view/controls/SkinSlider.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QWheelEvent>

#include <algorithm>

namespace {

// The dialog's help command (F1), as the framework sends it.
constexpr WPARAM kHelpCommand = 0xE146;

// The size the dialog template gives every button until the skin sizes it.
constexpr int kTemplateButtonSize = 16;

constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;

LPARAM MakeLParam(int low, int high)
{
    return static_cast<LPARAM>((static_cast<DWORD>(high & 0xFFFF) << 16) | static_cast<DWORD>(low & 0xFFFF));
}

} // namespace

CMainDlg::CMainDlg() : QDialog(nullptr, Qt::Window | Qt::FramelessWindowHint)
{
    // The dialog template's controls, in declaration order.
    for (CSkinButton*& button : m_Buttons)
        button = new CSkinButton(this);
    const QImage icon = LoadLangIcon(MAIN_ICON);
    if (!icon.isNull())
        m_hIcon = QIcon(QPixmap::fromImage(icon));
    for (auto& channel : g_Channels)
        channel.store(nullptr);
    g_RenderThread = nullptr;
    g_RenderThreadId.store(0);
    g_VideoGrid.store(nullptr);
    m_pRemoteAccessHost = std::make_unique<CStationRemoteAccess>([this] { return GetRecordFolder(); });
    SetRemoteAccessHost(m_pRemoteAccessHost.get());
    g_MainWindowExists.store(1);
}

CMainDlg::~CMainDlg()
{
    RemoveTrayIcon();
    DestroyRemoteAccessPanel();
    if (&GetRemoteAccessHost() == m_pRemoteAccessHost.get())
        SetRemoteAccessHost(nullptr);
    // A public-address check still running holds the host.
    WaitForPublicAddressLookup();
    m_pRemoteAccessHost.reset();
    RemoveWindowProperty();
    SetMainWindowSliderHandler(nullptr);
    SetEventLog(nullptr);
    for (auto it = m_Buttons.rbegin(); it != m_Buttons.rend(); ++it) {
        delete *it;
        *it = nullptr;
    }
    g_MainWindowExists.store(0);
}

int CMainDlg::DoModal()
{
    m_bEnded = false;
    // The window may hide into the tray while the login or another window closes: that ends
    // nothing, only the Exit command does.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    OnInitDialog();
    if (m_bEnded)
        return result();
    // The window's own loop, not QDialog's: that one ends whenever the window hides, and cannot
    // be ended while the window is hidden, but the window hides into the tray and may end there.
    const bool wasShowModal = testAttribute(Qt::WA_ShowModal);
    setAttribute(Qt::WA_ShowModal, true);
    // Running modal, the window blocks every other top-level window: the notices stand beside it.
    SetQueuedMessageBoxOwner(this);
    show();
    QEventLoop loop;
    m_pModalLoop = &loop;
    if (!m_bEnded)
        loop.exec(QEventLoop::DialogExec);
    m_pModalLoop = nullptr;
    SetQueuedMessageBoxOwner(nullptr);
    setAttribute(Qt::WA_ShowModal, wasShowModal);
    return result();
}

void CMainDlg::EndDialog(int result)
{
    m_bEnded = true;
    done(result);
    if (m_pModalLoop != nullptr)
        m_pModalLoop->exit();
}

void CMainDlg::reject()
{
    // Esc does not end the program; only the Exit command does.
}

void CMainDlg::DoDataExchange()
{
    if (m_bBound)
        return;
    m_bBound = true;
    // The template places the buttons as the design size lays them out.
    const TGUI_LAYOUT& design = g_GuiLayouts[GUI_SIZE_DEFAULT];
    for (int i = 0; i < MAIN_BUTTON_COUNT; ++i) {
        CSkinButton* button = m_Buttons[i];
        SetDlgCtrlID(button, static_cast<int>(kMainButtonIds[i]));
        POINT at{0, 0};
        GetButtonLayoutPoint(design, kMainButtonIds[i], &at);
        button->setGeometry(at.x, at.y, kTemplateButtonSize, kTemplateButtonSize);
    }
}

CSkinButton* CMainDlg::Button(UINT controlId) const
{
    for (int i = 0; i < MAIN_BUTTON_COUNT; ++i) {
        if (kMainButtonIds[i] == controlId)
            return m_Buttons[i];
    }
    return nullptr;
}

void CMainDlg::OnCancel()
{
    EndDialog(static_cast<int>(IDCANCEL));
}

BOOL CMainDlg::OpenEventLog()
{
    const BOOL opened = m_EventLog.OpenEventLog();
    SetEventLog(&m_EventLog);
    return opened;
}

void CMainDlg::WriteEventLog(int type, int channel, std::string text)
{
    m_EventLog.WriteEventLog(type, channel, std::move(text));
}

void CMainDlg::SetWindowProperty()
{
    CMainApp* app = AfxGetApp();
    if (app == nullptr || m_pInstance != nullptr)
        return;
    // The restore request of a second instance arrives on the channel's thread: post it on.
    const HWND self = GetSafeHwnd();
    if (app->SingleInstance().OpenWindowChannel(
            UM_TRAY_NOTIFY, [self](UINT msg, WPARAM wParam, LPARAM lParam) { PostMessage(self, msg, wParam, lParam); }))
        m_pInstance = &app->SingleInstance();
}

void CMainDlg::RemoveWindowProperty()
{
    if (m_pInstance == nullptr)
        return;
    m_pInstance->CloseWindowChannel();
    m_pInstance = nullptr;
}

void CMainDlg::PlaceWindow()
{
    const TGUI_LAYOUT& layout = CurrentLayout();
    const int monitor = std::min<int>(g_StartMonitor, g_MonitorList.nCount);
    QPoint origin(0, 0);
    if (monitor > 0) {
        const RECT& r = g_MonitorList.rcMonitor[monitor - 1];
        origin = QPoint(r.left, r.top);
    }
    setGeometry(origin.x(), origin.y(), layout.wWidth, layout.wHeight);
}

void CMainDlg::CenterWindow()
{
    // Centred in the work area of the monitor the window is on; a window larger than the work
    // area keeps its top-left corner inside it.
    const QRect frame = geometry();
    const QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (screen == nullptr)
        screen = QGuiApplication::screenAt(frame.topLeft());
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect work = screen->availableGeometry();
    const int x = std::max(work.x() + (work.width() - frame.width()) / 2, work.x());
    const int y = std::max(work.y() + (work.height() - frame.height()) / 2, work.y());
    move(x, y);
}

LRESULT CMainDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_COMMAND && lParam == 0 && (wParam == IDOK || wParam == IDCANCEL)) {
        // Enter or Esc: the dialog never closes on them; they only leave a view.
        if (m_bVideoOnly)
            PostMessage(GetSafeHwnd(), UM_TOGGLE_VIDEO_ONLY, 0, 0);
        else if (m_bMiniView)
            PostMessage(GetSafeHwnd(), UM_MINI_VIEW, 0, 0);
        return 0;
    }
    if (msg == WM_COMMAND && lParam == 0 && wParam == kHelpCommand) {
        OnHelp();
        return 0;
    }
    if (msg == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) {
        HideToTray();
        return 0;
    }
    if (msg == UM_TRAY_NOTIFY) {
        OnTrayNotify(wParam, lParam);
        return 0;
    }
    return Dispatch(msg, wParam, lParam);
}

LRESULT CMainDlg::Dispatch(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_COMMAND) {
        OnCommand(LOWORD(wParam));
        return 0;
    }
    for (size_t i = 0; i < kMessageMapSize; ++i) {
        if (kMessageMap[i].message == msg)
            return (this->*kMessageMap[i].handler)(wParam, lParam);
    }
    return 0;
}

void CMainDlg::OnCommand(UINT id)
{
    for (size_t i = 0; i < kCommandMapSize; ++i) {
        const TCommandEntry& entry = kCommandMap[i];
        if (entry.id != id)
            continue;
        TraceCommand(id, entry.name);
        if (entry.handler != nullptr)
            (this->*entry.handler)();
        else
            (this->*entry.argHandler)(entry.arg);
        return;
    }
    // The dialog's own commands.
    if (id == IDOK) {
        TraceCommand(id, "OnOK");
        OnOK();
    } else if (id == IDCANCEL) {
        TraceCommand(id, "OnCancel");
        OnCancel();
    }
}

LRESULT CMainDlg::OnTimerMessage(WPARAM timerId, LPARAM)
{
    OnTimer(timerId);
    return 0;
}

void CMainDlg::paintEvent(QPaintEvent*)
{
    Dispatch(WM_PAINT, 0, 0);
}

void CMainDlg::moveEvent(QMoveEvent* event)
{
    QDialog::moveEvent(event);
    Dispatch(WM_MOVE, 0, MakeLParam(x(), y()));
}

void CMainDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    Dispatch(WM_SIZE, isMinimized() ? SIZE_MINIMIZED : SIZE_RESTORED, MakeLParam(width(), height()));
}

void CMainDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    Dispatch(WM_SHOWWINDOW, TRUE, 0);
}

void CMainDlg::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    Dispatch(WM_SHOWWINDOW, FALSE, 0);
}

void CMainDlg::wheelEvent(QWheelEvent* event)
{
    const QPoint at = event->globalPosition().toPoint();
    const auto delta = static_cast<WORD>(static_cast<int16_t>(event->angleDelta().y()));
    Dispatch(WM_MOUSEWHEEL, static_cast<WPARAM>(delta) << 16, MakeLParam(at.x(), at.y()));
}

void CMainDlg::mousePressEvent(QMouseEvent* event)
{
    // A press on the skin outside the controls may start a drag of the window. A press a child
    // window ignored comes here too, and is not the window's own.
    if (event->button() == Qt::LeftButton && childAt(event->position().toPoint()) == nullptr) {
        const QPoint at = event->globalPosition().toPoint();
        const LPARAM point = MakeLParam(at.x(), at.y());
        const LRESULT hit = Dispatch(WM_NCHITTEST, 0, point);
        if (hit == HTCAPTION) {
            Dispatch(WM_NCLBUTTONDOWN, static_cast<WPARAM>(hit), point);
            return;
        }
    }
    QDialog::mousePressEvent(event);
}

void CMainDlg::mouseMoveEvent(QMouseEvent* event)
{
    if (m_bSelfDrag && (event->buttons() & Qt::LeftButton) != 0) {
        move(m_ptWindowAtDrag + (event->globalPosition().toPoint() - m_ptDragStart));
        return;
    }
    QDialog::mouseMoveEvent(event);
}

void CMainDlg::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_bSelfDrag && event->button() == Qt::LeftButton) {
        m_bSelfDrag = false;
        return;
    }
    QDialog::mouseReleaseEvent(event);
}

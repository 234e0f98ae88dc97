// PTZ from the main window: the six held move buttons, home and auxiliary commands on the
// selected channel, and the moves remote viewers send through the HTTP server.
#include "mainwnd/MainDlg.h"

#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "core/CameraCodes.h"
#include "core/Messages.h"
#include "mainwnd/MainWindowGlobals.h"
#include "platform/ui/DlgItem.h"
#include "view/controls/SkinButton.h"

namespace {

constexpr UINT kPtzRepeatMs = 400;

struct TPTZ_MOVE_BUTTON
{
    UINT controlId;
    BYTE move;
};

constexpr TPTZ_MOVE_BUTTON kPtzMoveButtons[] = {
    {1248, PTZ_LEFT}, {1249, PTZ_RIGHT},   {1246, PTZ_UP},
    {1247, PTZ_DOWN}, {1250, PTZ_ZOOM_IN}, {1251, PTZ_ZOOM_OUT},
};

BYTE MoveOfButton(UINT controlId)
{
    for (const TPTZ_MOVE_BUTTON& b : kPtzMoveButtons) {
        if (b.controlId == controlId)
            return b.move;
    }
    return 0;
}

} // namespace

// The camera is asked on the channel's command worker: one that never answers holds only the
// commands after it, never the window nor the channel's pictures. The press, the repeats (folded
// into the newest while the camera is busy) and the release reach the camera in the order made.
int CMainDlg::SendChannelCameraCommand(int channel, WPARAM command, LPARAM parameter)
{
    return PostToChannel(channel, UM_CAMERA_COMMAND, command, parameter) ? 1 : 0;
}

bool CMainDlg::ChannelMoveStopsItself(int channel, BYTE move)
{
    if (channel < 0 || channel >= ChannelLimit())
        return true;
    CChannel* target = g_Channels[channel].load();
    return target == nullptr || target->HasPtzStopRequest(move);
}

void CMainDlg::OnPtzButtonDown(CSkinButton* button)
{
    const int selected = g_SelectedChannel.load();
    if (selected >= ChannelLimit() || button == nullptr)
        return;
    const BYTE move = MoveOfButton(static_cast<UINT>(GetDlgCtrlID(button)));
    if (move == 0)
        return;
    SendChannelCameraCommand(selected, move, 0);
    m_nHeldPtzMove = move;
    if (m_nTimerPtzRepeat == 0 && !ChannelMoveStopsItself(selected, move))
        m_nTimerPtzRepeat = static_cast<DWORD>(SetTimer(TIMER_PTZ_REPEAT, kPtzRepeatMs));
}

void CMainDlg::OnPtzButtonUp(CSkinButton*)
{
    const int selected = g_SelectedChannel.load();
    if (selected >= ChannelLimit())
        return;
    if (m_nHeldPtzMove != 0)
        SendChannelCameraCommand(selected, PTZ_STOP, m_nHeldPtzMove);
    // A running repeat timer sees the cleared move at its next tick and ends itself.
    m_nHeldPtzMove = 0;
}

void CMainDlg::OnPtzHome()
{
    const int selected = g_SelectedChannel.load();
    if (selected < ChannelLimit())
        SendChannelCameraCommand(selected, PTZ_HOME, 0);
}

void CMainDlg::OnAuxOn()
{
    const int selected = g_SelectedChannel.load();
    if (selected < ChannelLimit())
        SendChannelCameraCommand(selected, PTZ_AUX_ON, 0);
}

void CMainDlg::OnAuxOff()
{
    const int selected = g_SelectedChannel.load();
    if (selected < ChannelLimit())
        SendChannelCameraCommand(selected, PTZ_AUX_OFF, 0);
}

LRESULT CMainDlg::OnRemotePtz(WPARAM command, LPARAM channel)
{
    const BYTE c = static_cast<BYTE>(command & 0xFF);
    const BYTE n = static_cast<BYTE>(channel & 0xFF);
    if (n >= ChannelLimit())
        return 0;
    if (c > PTZ_HOME) {
        m_nRemotePtzMove = 0;
        return 0;
    }
    if (c == PTZ_STOP) {
        // A stop without a remembered move has nothing to end.
        if (m_nRemotePtzMove != 0)
            PostToChannel(n, UM_CAMERA_COMMAND, PTZ_STOP, m_nRemotePtzMove);
        m_nRemotePtzMove = 0;
        return 0;
    }
    if (c == PTZ_HOME) {
        PostToChannel(n, UM_CAMERA_COMMAND, PTZ_HOME, 0);
        m_nRemotePtzMove = 0;
        return 0;
    }
    PostToChannel(n, UM_CAMERA_COMMAND, c, 0);
    m_nRemotePtzMove = c;
    m_nRemotePtzChannel = n;
    if (m_nTimerRemotePtzRepeat == 0 && !ChannelMoveStopsItself(n, c))
        m_nTimerRemotePtzRepeat = static_cast<DWORD>(SetTimer(TIMER_REMOTE_PTZ_REPEAT, kPtzRepeatMs));
    return 0;
}

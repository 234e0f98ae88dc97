/*
 * Gives the side panels their common look and their link to the selected channel. The index comes
 * from the grid's owner and is checked before a channel is taken from the table. Camera requests
 * are posted to the channel's thread and return at once, with the panel's window passed along
 * where an answer is expected, while picture settings of a capture device go straight to the
 * capture module.
 */
#include "view/SidePanelDlg.h"

#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "core/IniSettings.h"
#include "core/Messages.h"
#include "core/StationGlobals.h"
#include "platform/Threads.h"
#include "platform/ui/LanguagePack.h"
#include "sources/capture/CaptureDevices.h"
#include "view/VideoGridOwner.h"

namespace {

constexpr UINT kHandCursor = 298;

// Light labels' text on the picture, cyan on grey edits, grey lists and buttons.
const TCTLCOLOR_RULE kSidePanelColors[] = {
    {CTLCOLOR_EDIT, RGB(0, 255, 255), SIDE_PANEL_SOLID, TRUE, CTLBRUSH_SOLID},
    {CTLCOLOR_LISTBOX, CLR_NONE, CLR_NONE, TRUE, CTLBRUSH_SOLID},
    {CTLCOLOR_BTN, CLR_NONE, CLR_NONE, TRUE, CTLBRUSH_SOLID},
    {CTLCOLOR_DLG, CLR_NONE, CLR_NONE, TRUE, CTLBRUSH_PATTERN},
    {CTLCOLOR_STATIC, RGB(12, 12, 12), CLR_NONE, TRUE, CTLBRUSH_PATTERN},
};

} // namespace

CSidePanelDlg::CSidePanelDlg(UINT templateId, IVideoGridOwner* owner, QWidget* parent)
    : CDialog(templateId, parent), m_pOwner(owner)
{
}

CSidePanelDlg::~CSidePanelDlg() = default;

BOOL CSidePanelDlg::Create(QWidget* parent)
{
    // A child inside the parent's client area, not a window of its own (a dialog's default).
    if (parent != nullptr)
        setParent(parent, Qt::Widget);
    hide();
    return CDialog::Create(parent);
}

BOOL CSidePanelDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_hCursor = LoadLangCursor(kHandCursor);
    m_bmpBackground = LoadLangBitmap(SIDE_PANEL_BACKGROUND);
    // The bitmap has to be loaded before this call, which receives it together with the table
    // whose dialog and static rows use the pattern brush.
    SetCtlColors(kSidePanelColors, sizeof kSidePanelColors / sizeof kSidePanelColors[0], m_bmpBackground,
                 SIDE_PANEL_SOLID);
    return TRUE;
}

int CSidePanelDlg::SelectedIndex() const
{
    return m_pOwner != nullptr ? m_pOwner->GetSelectedChannel() : -1;
}

CChannel* CSidePanelDlg::SelectedChannel() const
{
    const int index = SelectedIndex();
    // This also catches the -1 of a panel without an owner. A valid index can still give null, so
    // callers test the result.
    if (index < 0 || index >= g_ChannelCount || index >= MAX_CHANNELS)
        return nullptr;
    return g_Channels[index].load();
}

bool CSidePanelDlg::IsPtzChannel(int index) const
{
    if (index < 0 || index >= g_ChannelCount || index >= MAX_CHANNELS)
        return false;
    // Loaded once, so the null test and HasSource below work on the same pointer.
    CChannel* channel = g_Channels[index].load();
    if (channel == nullptr)
        return false;
    const TCHANNEL_CONFIG& config = g_ChannelConfig[index];
    return config.mode == CHANNEL_MODE_NETWORK && config.ipcamera != 0 && channel->HasSource() != 0;
}

// Sent by the channel's command worker, as the main window's PTZ buttons are: a camera that never
// answers holds that worker, never the panel nor the channel's pictures.
int CSidePanelDlg::SendCameraCommand(CChannel& channel, WPARAM command, LPARAM parameter)
{
    // 1 means only that the message was queued, not that the camera obeyed.
    return PostThreadMessage(channel.GetThreadId(), UM_CAMERA_COMMAND, command, parameter) ? 1 : 0;
}

int CSidePanelDlg::SetCameraImageParam(CChannel& channel, BYTE param, DWORD value)
{
    // The parameter sits in the low byte and the value in the next one: parameter 3 with value 200
    // gives 0xC803. Only the value's low 8 bits travel, so 300 would arrive as 44.
    const WPARAM request = static_cast<WPARAM>(param) | static_cast<WPARAM>(value & 0xFF) << 8;
    return PostThreadMessage(channel.GetThreadId(), UM_SET_CAMERA_IMAGE, request,
                             reinterpret_cast<LPARAM>(GetSafeHwnd()))
               ? 1
               : 0;
}

void CSidePanelDlg::LoadPresetNames(CChannel& channel)
{
    PostThreadMessage(channel.GetThreadId(), UM_LOAD_PRESET_NAMES, 0, reinterpret_cast<LPARAM>(GetSafeHwnd()));
}

DWORD CSidePanelDlg::SetVideoProcAmp(int32_t device, DWORD packed)
{
    // The leading :: picks the capture module's function; without it the method would call itself
    // without end.
    return ::SetVideoProcAmp(device, packed);
}

DWORD CSidePanelDlg::ResetVideoProcAmp(int32_t device)
{
    return ::ResetVideoProcAmp(device);
}

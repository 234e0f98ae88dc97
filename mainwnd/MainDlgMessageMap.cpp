// The main window's message map: one table from message number to handler, one from control id to
// command handler. UM_TRAY_NOTIFY is handled before the table; control 1 (Exit) and 2 reach OnOK
// and OnCancel as the dialog's own commands.
#include "core/Messages.h"
#include "mainwnd/MainDlg.h"

#include <iterator>

// Ties numbers to member functions, so a new message or button needs a row here besides its
// handler. Posted messages come back through the first table: F9, for example, posts
// UM_SHOW_EDITION_INFO, which leads to OnShowEditionInfo. Command rows come in two shapes, built
// by the small constexpr helpers: a handler without arguments, or a shared handler plus the number
// it is to be given. In each row one of the two handler pointers is null.
const CMainDlg::TMessageEntry CMainDlg::kMessageMap[] = {
    {WM_SYSCOMMAND, &CMainDlg::OnSysCommand},
    {WM_PAINT, &CMainDlg::OnPaint},
    {WM_QUERYDRAGICON, &CMainDlg::OnQueryDragIcon},
    {WM_TIMER, &CMainDlg::OnTimerMessage},
    {WM_MOVE, &CMainDlg::OnMove},
    {WM_SIZE, &CMainDlg::OnSize},
    {WM_SHOWWINDOW, &CMainDlg::OnShowWindow},
    {WM_NCHITTEST, &CMainDlg::OnNcHitTest},
    {WM_NCLBUTTONDOWN, &CMainDlg::OnNcLButtonDown},
    {WM_MOUSEWHEEL, &CMainDlg::OnMouseWheel},
    {WM_POWERBROADCAST, &CMainDlg::OnPowerBroadcast},

    {UM_TOGGLE_VIDEO_ONLY, &CMainDlg::OnToggleVideoOnly},
    {UM_UPDATE_CLOCK, &CMainDlg::OnUpdateClock},
    {UM_AUDIO_FORMAT, &CMainDlg::OnAudioFormat},
    {UM_DISK_FULL_WARNING, &CMainDlg::OnDiskFullWarning},
    {UM_UPDATE_CONTROLS, &CMainDlg::OnUpdateControls},
    {UM_SAVE_SETTINGS, &CMainDlg::OnSaveSettings},
    {UM_CLOSE_REMOTE_ACCESS, &CMainDlg::OnCloseRemoteAccess},
    {UM_RTSP_SERVER_FAILED, &CMainDlg::OnRtspServerFailed},
    {UM_CHANNEL_STATUS, &CMainDlg::OnChannelStatus},
    {UM_REMOTE_PTZ, &CMainDlg::OnRemotePtz},
    {UM_SCAN_THREAD_DONE, &CMainDlg::OnScanThreadDone},
    {UM_RECORD_DRIVE_DONE, &CMainDlg::OnRecordDriveDone},
    {UM_SOURCE_STARTED, &CMainDlg::OnSourceStarted},
    {UM_SETTINGS_IMPORTED, &CMainDlg::OnSettingsImported},
    {UM_PRESET_TOUR_STEP, &CMainDlg::OnPresetTourRound},
    {UM_SHOW_EDITION_INFO, &CMainDlg::OnShowEditionInfo},
    {UM_MINI_VIEW, &CMainDlg::OnMiniView},
};
// Counted from the table itself, so adding a row needs no second edit.
const size_t CMainDlg::kMessageMapSize = std::size(kMessageMap);

namespace {

using D = CMainDlg;

// Builds a row for a handler without arguments: Plain(1176, OnHelp) becomes {1176, &D::OnHelp,
// nullptr, 0, "OnHelp"}. The 0 is only a filler for the unused code.
constexpr D::TCommandEntry PlainEntry(UINT id, D::CommandHandler handler, const char* name)
{
    return {id, handler, nullptr, 0, name};
}
// The handler's own name goes with it, for the command trace.
#define Plain(id, handler) PlainEntry(id, &D::handler, #handler)

// The layout buttons carry their grid layout code or page command (100 previous, 101 next page).
constexpr D::TCommandEntry Layout(UINT id, int code)
{
    // The code is passed on unchanged: Layout(1119, 66) stands for OnLayoutButton(66), which posts
    // UM_SET_LAYOUT with 66 to the render thread, or does nothing while there is none.
    return {id, nullptr, &D::OnLayoutButton, code, "OnLayoutButton"};
}

// Channels are numbered from 0, and the number has to be given because it can't be computed from
// the id: 1083 is channel 0, 1085 is channel 1, and 1084 is channel 8.
constexpr D::TCommandEntry Channel(UINT id, int channel)
{
    return {id, nullptr, &D::OnChannelButton, channel, "OnChannelButton"};
}

} // namespace

// The literal ids must agree with the ID_ constants the handlers use to find their own buttons,
// such as 1176 for ID_HELP; otherwise the hover look would be cancelled on the wrong button or on
// none. The channel rows cover 0 to 31 with gaps in their ids: 1099 is the snapshot button, and
// 1109 and 1110 are layouts 25 and 36.
const CMainDlg::TCommandEntry CMainDlg::kCommandMap[] = {
    Plain(1000, OnRecordSettings),
    Plain(1001, OnChannelSettings),
    Plain(1073, OnMotionSettings),
    Plain(1082, OnSystemSettings),
    Layout(1074, 1), Layout(1080, 2), Layout(1118, 3), Layout(1075, 4), Layout(1076, 6), Layout(1119, 66),
    Layout(1078, 9), Layout(1120, 99), Layout(1121, 12), Layout(1122, 15), Layout(1079, 16), Layout(1123, 20),
    Layout(1109, 25), Layout(1124, 30), Layout(1110, 36), Layout(1077, 100), Layout(1081, 101),
    Plain(1125, OnLayoutGroup0),
    Plain(1126, OnLayoutGroup1),
    Channel(1083, 0), Channel(1085, 1), Channel(1086, 2), Channel(1087, 3), Channel(1088, 4), Channel(1089, 5),
    Channel(1090, 6), Channel(1091, 7), Channel(1084, 8), Channel(1092, 9), Channel(1093, 10), Channel(1094, 11),
    Channel(1095, 12), Channel(1096, 13), Channel(1097, 14), Channel(1098, 15), Channel(1100, 16),
    Channel(1101, 17), Channel(1102, 18), Channel(1103, 19), Channel(1104, 20), Channel(1105, 21),
    Channel(1106, 22), Channel(1107, 23), Channel(1108, 24), Channel(1111, 25), Channel(1112, 26),
    Channel(1113, 27), Channel(1114, 28), Channel(1115, 29), Channel(1116, 30), Channel(1117, 31),
    Plain(1099, OnTakeSnapshot),
    Plain(1128, OnMuteAudio),
    Plain(1138, OnOpenRecordFolder),
    Plain(1175, OnAbout),
    Plain(1176, OnHelp),
    Plain(1177, OnLogViewer),
    Plain(1178, OnCaptureProperties),
    Plain(1216, OnMinimize),
    Plain(1217, OnVideoOnlyButton),
    Plain(1218, OnHideToTray),
    Plain(1219, OnShowRemoteAccess),
    Plain(1220, OnMiniViewButton),
    Plain(1252, OnPtzHome),
    Plain(1254, OnAuxOn),
    Plain(1255, OnAuxOff),
    Plain(1261, OnSettingsBackup),
    Plain(1265, OnShowPtzPanel),
    Plain(1266, OnShowTourPanel),
    Plain(1267, OnShowImagePanel),
    Plain(ID_TRAY_RESTORE, OnTrayRestore),
    Plain(ID_TRAY_EXIT, OnTrayExit),
};
// Has to stay below the table, since the row count is known only once the initialiser is complete.
const size_t CMainDlg::kCommandMapSize = std::size(kCommandMap);

#undef Plain

// Channel states to the log and the pane captions, the channel buttons' manual recording, mute,
// snapshot and the suspend query.
#include "mainwnd/MainDlg.h"

#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "core/EventLog.h"
#include "core/IniSettings.h"
#include "core/Messages.h"
#include "core/SettingsPaths.h"
#include "core/SettingsSaveReport.h"
#include "core/StationGlobals.h"
#include "mainwnd/MainWindowGlobals.h"
#include "platform/LangStrings.h"
#include "platform/Threads.h"
#include "mainwnd/SidePanels.h"
#include "platform/ui/SleepWatch.h"
#include "sources/HttpReplyParsers.h"
#include "view/PtzTourDlg.h"
#include "view/controls/SkinButton.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace {

constexpr UINT kStatusTextFirst = 429; // codes 0-10 take 429-439
constexpr int kLastNamedStatus = 10;
constexpr WPARAM kSourceStopped = 11;
constexpr WPARAM kSourceRemoved = 12;
constexpr UINT kFrameDroppedText = 680;
constexpr UINT kFrameRefusedText = 683;
constexpr UINT kStoppedByText[] = {443, 440, 441, 442}; // by who stopped the source: 0 other, 1-3
constexpr UINT kManualOffText = 427;
constexpr UINT kManualOnText = 428;
constexpr UINT kSuspendText = 419;
constexpr UINT kSoundOnText = 421;
constexpr UINT kSoundMutedText = 422;
// Connections ended for what their data hold, each logged with its own reason (and the bound it
// names, where it names one).
struct TReasonText
{
    WPARAM code;
    UINT text;
    int bound = 0;
};
constexpr TReasonText kReasonTexts[] = {{13, 450}, {14, 451}, {17, 724}, {19, 726, int(REPLY_HEAD_MAX)}};
constexpr UINT ID_MUTE = 1128;

} // namespace

void CMainDlg::RelayChannelStatus(WPARAM code, LPARAM channel)
{
    // Without a render thread the post fails and the caption is simply not shown.
    const DWORD render = g_RenderThreadId.load();
    if (render != 0)
        PostThreadMessage(render, UM_CHANNEL_STATUS, code, channel);
}

LRESULT CMainDlg::OnChannelStatus(WPARAM status, LPARAM details)
{
    const auto code = static_cast<int32_t>(status);
    // A quiet connection attempt ends as the ones before it did: its pane caption changes, the
    // log has heard it all.
    const bool quiet = status != kChannelStatusFrameDropped && status != kChannelStatusFrameRefused &&
                       (details & kChannelStatusQuiet) != 0;
    if (code >= 0 && code <= kLastNamedStatus) {
        const int number = static_cast<int>(details & 0xFF) + 1;
        if (!quiet)
            WriteEventLog(EVENTLOG_NETWORK, 0, FormatLangString(kStatusTextFirst + static_cast<UINT>(code), number));
        RelayChannelStatus(status, details);
    } else if (status == kSourceStopped) {
        const auto packed = static_cast<uint32_t>(details);
        const int channel = static_cast<int>(packed >> 24);
        const unsigned who = (packed >> 8) & 0xFF;
        const int reason = static_cast<int>(packed & 0xFF);
        const UINT text = who < std::size(kStoppedByText) ? kStoppedByText[who] : kStoppedByText[0];
        if (!quiet)
            WriteEventLog(EVENTLOG_NETWORK, 0, FormatLangString(text, channel + 1, reason));
        if (text != kStoppedByText[0])
            RelayChannelStatus(status, channel);
    } else if (status == kSourceRemoved || status == kChannelStatusNotRecording ||
               status == kChannelStatusRecordingAgain || status == kChannelStatusFoldersAreLinks) {
        RelayChannelStatus(status, details); // the channel logged the recording's state itself
    } else if (status == kChannelStatusFrameDropped || status == kChannelStatusFrameRefused) {
        const auto packed = static_cast<uint32_t>(details);
        const int channel = static_cast<int>(packed >> 24);
        const UINT text = status == kChannelStatusFrameDropped ? kFrameDroppedText : kFrameRefusedText;
        WriteEventLog(EVENTLOG_NETWORK, 0, FormatLangString(text, channel + 1, static_cast<int>(packed & 0xFFFFFF)));
        RelayChannelStatus(kChannelStatusFrameDropped, channel); // both captioned as pictures dropped
    } else if (const auto* reason = std::find_if(std::begin(kReasonTexts), std::end(kReasonTexts),
                                                 [&](const TReasonText& row) { return row.code == status; });
               reason != std::end(kReasonTexts)) {
        if (!quiet)
            WriteEventLog(EVENTLOG_NETWORK, 0,
                          reason->bound != 0
                              ? FormatLangString(reason->text, static_cast<int>(details & 0xFF) + 1, reason->bound)
                              : FormatLangString(reason->text, static_cast<int>(details & 0xFF) + 1));
        RelayChannelStatus(status, details);
    } else {
        WriteEventLog(EVENTLOG_NETWORK, 0, FormatLangString(kStatusTextFirst, static_cast<int>(details) + 1));
        RelayChannelStatus(status, details);
    }
    return 0;
}

void CMainDlg::OnChannelButton(int channel)
{
    if (channel < 0 || channel >= ChannelLimit())
        return;
    CChannel* target = g_Channels[channel].load();
    if (target == nullptr || !target->HasSource())
        return;
    UINT text = kManualOnText;
    if (target->GetManualRecording() != 0) {
        target->SetManualRecording(0);
        text = kManualOffText;
    } else {
        target->SetManualRecording(1);
    }
    // The next blink tick shows the state; the channel's segment check opens or ends the file.
    WriteEventLog(EVENTLOG_RECORDING, channel + 1, FormatLangString(text, channel + 1));
}

void CMainDlg::OnTakeSnapshot()
{
    const int selected = g_SelectedChannel.load();
    if (selected < ChannelLimit())
        PostToChannel(selected, UM_TAKE_SNAPSHOT, 0, 0);
}

void CMainDlg::OnMuteAudio()
{
    CSkinButton* button = Button(ID_MUTE);
    UINT text = 0;
    if (bMuteAudOut.load() != 0) {
        if (button != nullptr)
            button->ChangeBitmaps(151, 152, 153, 0);
        bMuteAudOut.store(0);
        text = kSoundOnText;
    } else {
        if (button != nullptr)
            button->ChangeBitmaps(153, 153, 152, 0);
        bMuteAudOut.store(1);
        text = kSoundMutedText;
    }
    if (button != nullptr)
        button->update();
    WriteEventLog(EVENTLOG_SYSTEM, 0, LoadLangString(text));
    ReportSettingsSave(g_IniFilePath, IniWriteString("setting", "bMuteAudOut", std::to_string(bMuteAudOut.load()).c_str(),
                                                     g_IniFilePath) != FALSE);
}

LRESULT CMainDlg::OnPresetTourRound(WPARAM channel, LPARAM)
{
    // The panel shows the rounds left of the channel it shows, and of no other.
    if (channel == g_SelectedChannel.load())
        if (CPtzTourDlg* tour = AsPtzTourPanel(GetSidePanel(ESidePanel::PtzTour)))
            tour->LoadChannel();
    return 0;
}

void CMainDlg::StartSleepWatch()
{
    if (m_pSleepWatch != nullptr)
        return;
    auto* watch = new CSleepWatch();
    watch->setParent(this);
    // Without a system bus or logind the station simply hears of no suspend.
    if (!watch->Start(GetSafeHwnd())) {
        delete watch;
        return;
    }
    m_pSleepWatch = watch;
}

LRESULT CMainDlg::OnPowerBroadcast(WPARAM event, LPARAM)
{
    if (event != PBT_APMQUERYSUSPEND)
        return 0;
    WriteEventLog(EVENTLOG_SYSTEM, 0, LoadLangString(kSuspendText));
    OnOK();
    return 1;
}

// The main window's window timers: the channel buttons' blink and alarm beep, the one-shot
// channel start, the 8-second health check, the 1-second schedule step and the two PTZ repeats;
// and the clock message of the 33 ms tick.
#include "mainwnd/MainDlg.h"

#include "channel/Channel.h"
#include "core/Messages.h"
#include "core/SettingsRecords.h"
#include "core/TickState.h"
#include "mainwnd/MainWindowGlobals.h"
#include "platform/Threads.h"
#include "platform/ui/MessageBeep.h"
#include "view/controls/SkinButton.h"

#include <algorithm>

namespace {

// The looks a blink leaves on a channel button.
constexpr BYTE LOOK_NORMAL = 0;
// The order of these values counts: OnBlinkTick takes whatever lies above LOOK_RECORDING for a
// status look, so 1 and 2 must stay the recording looks and 3 and 4 the others.
constexpr BYTE LOOK_RECORDING_RESTORED = 1;
constexpr BYTE LOOK_RECORDING = 2;
constexpr BYTE LOOK_MOTION = 3;
constexpr BYTE LOOK_SCHEDULED = 4;

// CChannel::GetStatus
constexpr BYTE STATUS_MANUAL = 1;
constexpr BYTE STATUS_SCHEDULED = 2;
constexpr BYTE STATUS_MOTION = 3;

} // namespace

void CMainDlg::OnTimer(UINT_PTR timerId)
{
    switch (timerId) {
    case TIMER_BLINK:
        OnBlinkTick();
        break;
    case TIMER_CONNECT:
        OnConnectTick();
        break;
    case TIMER_HEALTH:
        OnHealthTick();
        break;
    case TIMER_SCHEDULE:
        OnScheduleTick();
        break;
    case TIMER_PTZ_REPEAT:
        OnPtzRepeatTick();
        break;
    case TIMER_REMOTE_PTZ_REPEAT:
        OnRemotePtzRepeatTick();
        break;
    default:
        break;
    }
    CWnd::OnTimer(timerId);
}

// The channel is not checked against the table here; the caller keeps it below
// CHANNEL_BUTTON_COUNT.
void CMainDlg::SetChannelLook(int channel, UINT normal, UINT hover, UINT pressed)
{
    CSkinButton* button = m_ChannelButtons[channel].button;
    if (button == nullptr)
        return;
    button->ChangeBitmaps(normal, hover, pressed, 0);
    button->update();
}

// Two phases alternate on each 600 ms tick, so a full blink takes 1200 ms: phase 0 shows the
// status look, phase 1 takes it back. A manual recording goes from LOOK_RECORDING to normal, as 2
// is not above 2. Motion during a manual recording goes from 3 to the recording look, marked 1.
void CMainDlg::OnBlinkTick()
{
    // Limited by both the channels and the buttons, since the loops index an array of each.
    const int count = std::min<int>(ChannelLimit(), CHANNEL_BUTTON_COUNT);
    if (m_nBlinkPhase == 1) {
        for (int i = 0; i < count; ++i) {
            if (m_nButtonLook[i] == LOOK_NORMAL)
                continue;
            const TCHANNEL_BUTTON& looks = m_ChannelButtons[i];
            CChannel* channel = g_Channels[i].load();
            // A status look during a manual recording turns to the recording look, never normal.
            if (m_nButtonLook[i] > LOOK_RECORDING && channel != nullptr && channel->GetManualRecording()) {
                SetChannelLook(i, looks.recordingLook, looks.recordingLook, looks.recordingLook);
                m_nButtonLook[i] = LOOK_RECORDING_RESTORED;
            } else {
                SetChannelLook(i, looks.normalLook, looks.normalLook, looks.recordingLook);
                m_nButtonLook[i] = LOOK_NORMAL;
            }
        }
    } else {
        for (int i = 0; i < count; ++i) {
            CChannel* channel = g_Channels[i].load();
            // A channel without a source gets no new look. If the recording look was left on its
            // button, the next phase 1 still finds a value other than normal and clears it.
            if (channel == nullptr || !channel->HasSource())
                continue;
            const TCHANNEL_BUTTON& looks = m_ChannelButtons[i];
            switch (channel->GetStatus()) {
            case STATUS_MANUAL:
                SetChannelLook(i, looks.recordingLook, looks.recordingLook, looks.recordingLook);
                m_nButtonLook[i] = LOOK_RECORDING;
                break;
            case STATUS_SCHEDULED:
                SetChannelLook(i, looks.scheduledLook, looks.scheduledLook, looks.scheduledLook);
                m_nButtonLook[i] = LOOK_SCHEDULED;
                break;
            case STATUS_MOTION:
                SetChannelLook(i, looks.motionLook, looks.motionLook, looks.motionLook);
                m_nButtonLook[i] = LOOK_MOTION;
                // Reached only in phase 0, so a channel beeps at most once per full blink while
                // its motion lasts.
                if (g_MotionConfig[i].audalarm)
                    MessageBeep(MB_ICONASTERISK);
                break;
            default:
                m_nButtonLook[i] = LOOK_NORMAL;
                break;
            }
        }
    }
    m_nBlinkPhase ^= 1;
}

void CMainDlg::OnConnectTick()
{
    // Killed first, so the start runs once even if a tick was already queued.
    KillTimer(m_nTimerConnect);
    m_nTimerConnect = 0;
    StartAllChannels();
    PostMessage(GetSafeHwnd(), UM_UPDATE_CONTROLS, 0, 0);
    // Posted after the channels were started; an id of 0 means there is no render thread to lay
    // out again.
    if (g_RenderThreadId.load() != 0)
        PostThreadMessage(g_RenderThreadId.load(), UM_RELAYOUT, 0, 0);
}

// Existing channels get the keep-alive message whether or not they were just reconnected; empty
// slots are skipped. The record drive is checked once per pass, not once per channel.
void CMainDlg::OnHealthTick()
{
    for (int i = 0; i < ChannelLimit(); ++i) {
        CChannel* channel = g_Channels[i].load();
        if (channel == nullptr)
            continue;
        if (channel->NeedsReconnect())
            ConnectNetworkChannel(i);
        PostToChannel(i, UM_KEEPALIVE_TICK, 0, 0);
    }
    CheckRecordDrive();
}

void CMainDlg::OnScheduleTick()
{
    EvaluateSchedules();
    for (int i = 0; i < ChannelLimit(); ++i) {
        CChannel* channel = g_Channels[i].load();
        // The tour's dwell is kept for network channels only.
        if (channel != nullptr && channel->IsNetworkSource() && channel->PresetTourTimerTick())
            PostToChannel(i, UM_PRESET_TOUR_STEP, 0, 0);
    }
}

// The repeat ends itself: once the held move is 0, the next tick kills the timer. A selection
// beyond the channel limit only skips the tick and leaves the timer running.
void CMainDlg::OnPtzRepeatTick()
{
    if (m_nHeldPtzMove == 0) {
        KillTimer(m_nTimerPtzRepeat);
        m_nTimerPtzRepeat = 0;
        return;
    }
    const int selected = g_SelectedChannel.load();
    if (selected >= ChannelLimit())
        return;
    CChannel* channel = g_Channels[selected].load();
    // When TryQueueCameraCommand refuses, this repeat is dropped and the next tick tries again, so
    // no further command is posted on top.
    if (channel != nullptr && channel->TryQueueCameraCommand())
        PostToChannel(selected, UM_CAMERA_COMMAND, m_nHeldPtzMove, 0);
}

// Works like OnPtzRepeatTick but with its own move, channel and timer, so a remote move does not
// follow the channel selected in the window and can run beside a local one.
void CMainDlg::OnRemotePtzRepeatTick()
{
    if (m_nRemotePtzMove == 0) {
        KillTimer(m_nTimerRemotePtzRepeat);
        m_nTimerRemotePtzRepeat = 0;
        return;
    }
    if (m_nRemotePtzChannel >= ChannelLimit())
        return;
    CChannel* channel = g_Channels[m_nRemotePtzChannel].load();
    if (channel != nullptr && channel->TryQueueCameraCommand())
        PostToChannel(m_nRemotePtzChannel, UM_CAMERA_COMMAND, m_nRemotePtzMove, 0);
}

// Only queues the message on the channel's own thread and returns before it is handled. FALSE
// covers a number out of range, an empty slot and a failed post alike, so callers may pass a
// channel without testing it first.
BOOL CMainDlg::PostToChannel(int channel, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (channel < 0 || channel >= ChannelLimit())
        return FALSE;
    CChannel* target = g_Channels[channel].load();
    return target != nullptr && PostThreadMessage(target->GetThreadId(), msg, wParam, lParam);
}

// The preset tour: the main window's 1000 ms schedule timer asks whether a step is due (by the
// clock), the channel's command worker sends the camera to the next preset of its tour list.
#include "channel/Channel.h"

#include "core/IniSettings.h"
#include "core/MainApp.h"
#include "core/Messages.h"
#include "core/ScopedLock.h"
#include "platform/Clock.h"
#include "platform/ui/Window.h"
#include "sources/CameraTable.h"

namespace {

constexpr int kTourListLength = 32;
constexpr BYTE kHighestTourPreset = 30;

bool EndsTourList(BYTE entry)
{
    return entry == 0 || entry > kHighestTourPreset;
}

// The cycles still to run: written by the channel thread, read by the main window's timer.
std::atomic_ref<WORD> TourCycles(TRECORD_CONFIG& record)
{
    return std::atomic_ref<WORD>(record.nAutoPTZCycles);
}

// A tour list entry: the tour panel replaces the list on the UI thread while the tour runs.
BYTE TourEntry(TRECORD_CONFIG& record, int position)
{
    return std::atomic_ref<BYTE>(record.nAutoPTZList[position]).load(std::memory_order_relaxed);
}

} // namespace

// The dwell is the gap's seconds on the clock since the last step (or since the tour was turned
// on), so a schedule pass that comes late or not at all does not lengthen it.
bool CChannel::PresetTourTimerTick()
{
    TRECORD_CONFIG& record = g_RecordConfig[m_channelIndex];
    const DWORD now = GetTickCount();
    if (TourCycles(record).load() == 0) {
        m_tourDwellSince.store(now);
        return false;
    }
    const DWORD dwellMs = DWORD(std::atomic_ref<WORD>(record.nAutoPTZGap).load()) * 1000;
    if (TickWithin(now, m_tourDwellSince.load(), dwellMs))
        return false;
    m_tourDwellSince.store(now);
    return true;
}

void CChannel::OnPresetTourStep(WPARAM, LPARAM)
{
    QueueCameraRequest({TCAMERA_REQUEST::EKind::TourStep});
}

int CChannel::PresetTourStep()
{
    TRECORD_CONFIG& record = g_RecordConfig[m_channelIndex];
    const BYTE preset = TourEntry(record, m_tourPosition);
    if (!EndsTourList(preset))
    {
        const WORD modelKey = GetConnectionSettings().ipcammodel;
        BYTE names;
        {
            std::lock_guard<std::mutex> hold(m_presetLock);
            names = m_presetCount;
        }
        if (GetPresetCount(modelKey) >= 1)
            SendCameraCommand(PTZ_GOTO_PRESET_NUMBER, preset);
        else if (HasNamedPresets(modelKey) >= 1)
        {
            if (names >= preset)
                SendCameraCommand(PTZ_GOTO_PRESET, preset);
        }
        else
        {
            return 0;
        }
    }
    if (++m_tourPosition >= kTourListLength)
    {
        m_tourPosition = 0;
        EndTourCycle();
    }
    if (EndsTourList(TourEntry(record, m_tourPosition)))
    {
        m_tourPosition = 0;
        EndTourCycle();
    }
    return 1;
}

void CChannel::EndTourCycle()
{
    std::atomic_ref<WORD> cycles = TourCycles(g_RecordConfig[m_channelIndex]);
    WORD left = cycles.load();
    while (left > 0 && !cycles.compare_exchange_weak(left, WORD(left - 1)))
    {
    }
    if (left > 0)
        PostMessage(GetMainWindowHandle(), UM_PRESET_TOUR_STEP, static_cast<WPARAM>(m_channelIndex), 0);
}

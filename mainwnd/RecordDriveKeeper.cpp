#include "mainwnd/RecordDriveKeeper.h"

#include "platform/DriveMap.h"

#include <cctype>
#include <utility>

namespace {

constexpr DWORD kRemoteDriveValue = 0xFFFFFFFEu;
constexpr DWORD kCurrentDriveValue = 0xFFFFFFFFu;
constexpr UINT kDiskFullText = 202;
constexpr UINT kNothingToDeleteText = 642;
constexpr UINT kNoDriveEnabledText = 643;
constexpr UINT kDriveMissingText = 659;

std::string DriveFolder(int driveIndex, const std::string& folderName)
{
    return std::string(1, static_cast<char>('C' + driveIndex)) + ":\\" + folderName;
}

int DriveIndexOf(const std::string& folder)
{
    return folder.empty() ? -1 : std::toupper(static_cast<unsigned char>(folder[0])) - 'C';
}

bool AnyDriveEnabled(const TRECORD_DRIVE_SETTINGS& settings)
{
    for (const BYTE enabled : settings.enabled)
        if (enabled != 0)
            return true;
    return false;
}

} // namespace

CRecordDriveKeeper::CRecordDriveKeeper(IRecordDrives& drives, IRecordHousekeeping& recordings, BYTE currentDrive)
    : m_drives(drives), m_recordings(recordings), m_currentDrive(currentDrive)
{
}

TRECORD_DRIVE_ANSWER CRecordDriveKeeper::Ask(int driveIndex)
{
    m_driveInHand.store(driveIndex);
    const TRECORD_DRIVE_ANSWER answer = m_drives.AskDrive(driveIndex);
    if (answer.answering) {
        m_asked.answered |= 1u << driveIndex;
        m_asked.silentMs[size_t(driveIndex)] = 0;
        if (answer.type != DRIVE_NO_ROOT_DIR && answer.type != DRIVE_UNKNOWN)
            m_asked.present |= 1u << driveIndex;
        else
            m_asked.present &= ~(1u << driveIndex);
    } else {
        m_asked.answered &= ~(1u << driveIndex);
        m_asked.silentMs[size_t(driveIndex)] = answer.silentMs != 0 ? answer.silentMs : 1;
    }
    return answer;
}

DWORD CRecordDriveKeeper::PickDrive(const TRECORD_DRIVE_SETTINGS& settings, BYTE* drive)
{
    DWORD bestValue = 0;
    BYTE best = 0;
    for (int i = 0; i < RECORD_DRIVE_COUNT; ++i) {
        if (settings.enabled[i] == 0)
            continue;
        const TRECORD_DRIVE_ANSWER answer = Ask(i);
        DWORD value = 0;
        if (!answer.answering) {
            continue;
        } else if (answer.type == DRIVE_REMOTE) {
            value = kRemoteDriveValue;
        } else if (answer.type == DRIVE_FIXED || answer.type == DRIVE_REMOVABLE) {
            // A drive that cannot be measured (removed, say) counts as full.
            value = answer.measured ? answer.freeMiB : 0;
        } else {
            continue;
        }
        if (value > kRoomMiB && i + 2 == m_currentDrive)
            value = kCurrentDriveValue;
        if (value > bestValue) {
            bestValue = value;
            best = static_cast<BYTE>(i);
        }
    }
    *drive = best;
    return bestValue;
}

TRECORD_DRIVE_OUTCOME CRecordDriveKeeper::Choose(const TRECORD_DRIVE_SETTINGS& settings)
{
    return WithAnswers(ChooseNow(settings));
}

TRECORD_DRIVE_OUTCOME CRecordDriveKeeper::Check(const TRECORD_DRIVE_SETTINGS& settings)
{
    return WithAnswers(CheckNow(settings));
}

TRECORD_DRIVE_OUTCOME CRecordDriveKeeper::WithAnswers(TRECORD_DRIVE_OUTCOME outcome)
{
    outcome.answered = std::exchange(m_asked.answered, 0);
    outcome.present = std::exchange(m_asked.present, 0);
    outcome.silentMs = std::exchange(m_asked.silentMs, {});
    m_driveInHand.store(-1);
    return outcome;
}

TRECORD_DRIVE_OUTCOME CRecordDriveKeeper::ChooseNow(const TRECORD_DRIVE_SETTINGS& settings)
{
    TRECORD_DRIVE_OUTCOME outcome = ChooseOrStop(settings);
    if (outcome.folder.empty() && AnyDriveEnabled(settings) && m_asked.present == 0) {
        // No enabled drive is there to be full: a folder that does not exist is told as such,
        // and a drive that does not answer was told by its letter.
        for (int i = 0; i < RECORD_DRIVE_COUNT; ++i) {
            if (settings.enabled[size_t(i)] != 0 && (m_asked.answered & (1u << i)) != 0) {
                outcome.stopText = kDriveMissingText;
                outcome.stopDrive = i;
                break;
            }
        }
    } else if (outcome.folder.empty()) {
        // With no drive enabled there is nothing to make room on; else a full drive is told as
        // what it is: the station's own recordings are all gone only when it writes none now
        // (the stop closes those, and the next check deletes them).
        outcome.stopText = !AnyDriveEnabled(settings) ? kNoDriveEnabledText
                           : !settings.autoDelete     ? kDiskFullText
                           : m_recordings.HasOpenFiles() ? kDiskFullText
                                                         : kNothingToDeleteText;
    }
    return outcome;
}

TRECORD_DRIVE_OUTCOME CRecordDriveKeeper::ChooseOrStop(const TRECORD_DRIVE_SETTINGS& settings)
{
    m_chosen = true;
    TRECORD_DRIVE_OUTCOME outcome;
    outcome.folderChanged = true;
    BYTE best = 0;
    if (PickDrive(settings, &best) > kRoomMiB) {
        m_currentDrive = static_cast<BYTE>(best + 2);
        m_folder = DriveFolder(best, settings.folderName);
        m_driveInHand.store(best);
        m_drives.MakeFolder(m_folder);
    } else if (const int current = m_currentDrive - 2;
               current >= 0 && current < RECORD_DRIVE_COUNT && settings.enabled[size_t(current)] != 0 &&
               m_asked.silentMs[size_t(current)] != 0) {
        // The current drive does not answer, which is no want of room: the folder stays, and
        // whatever its writers could not write waits on that drive alone.
        m_folder = DriveFolder(current, settings.folderName);
    } else {
        std::string folder;
        if (AnyDriveEnabled(settings) && settings.autoDelete && m_asked.present != 0)
            folder = MakeRoom(settings, best);
        m_folder = folder;
        if (m_folder.empty())
            m_currentDrive = 0;
        // The files being written close at once: in the new folder, or for good.
        outcome.forceSegments = true;
    }
    outcome.folder = m_folder;
    outcome.driveChanged = true;
    outcome.currentDrive = m_currentDrive;
    return outcome;
}

TRECORD_DRIVE_OUTCOME CRecordDriveKeeper::CheckNow(const TRECORD_DRIVE_SETTINGS& settings)
{
    if (!m_chosen)
        return ChooseNow(settings);
    if (m_folder.empty()) {
        // Stopped for want of room: a drive with room takes the recording again, and so do
        // closed recordings of the station's that make room (the files the stop closed).
        BYTE drive = 0;
        const bool room = PickDrive(settings, &drive) > kRoomMiB;
        const bool canDelete = settings.autoDelete && settings.scanDone && AnyDriveEnabled(settings);
        if (!room && !canDelete)
            return {};
        TRECORD_DRIVE_OUTCOME outcome = ChooseOrStop(settings);
        // Still no room: the stop was told when it came; nothing changed since.
        if (outcome.folder.empty())
            return {};
        outcome.resumed = true;
        return outcome;
    }
    TRECORD_DRIVE_OUTCOME outcome;
    const int index = DriveIndexOf(m_folder);
    const bool known = index >= 0 && index < RECORD_DRIVE_COUNT;
    if (known && settings.enabled[size_t(index)] == 0) {
        outcome = ChooseNow(settings);
    } else {
        // A drive that does not answer is not full: its writers wait on it, each on its own, and
        // recording goes on there once it answers. Only a drive that says it is full is left.
        const TRECORD_DRIVE_ANSWER answer = known ? Ask(index) : TRECORD_DRIVE_ANSWER{};
        if (answer.answering && (!answer.measured || answer.freeMiB < kRoomMiB))
            outcome = ChooseNow(settings);
    }
    if (settings.autoDelete && settings.keepDays > 0) {
        m_driveInHand.store(DriveIndexOf(m_folder));
        m_recordings.DeleteOlderThan(settings.keepDays);
    }
    return outcome;
}

std::string CRecordDriveKeeper::MakeRoom(const TRECORD_DRIVE_SETTINGS& settings, BYTE driveIndex)
{
    // While the scan still fills the list nothing is deleted.
    if (settings.scanDone) {
        m_driveInHand.store(driveIndex);
        bool ranShort = false;
        const BYTE freed = m_recordings.FreeSpace(FREE_SPACE_WANTED, &ranShort);
        if (!ranShort) {
            driveIndex = freed;
        } else {
            // Nothing of the station's is left to delete: a drive that has room now takes it,
            // else the current one while the files it writes would give the room once closed.
            BYTE best = 0;
            if (PickDrive(settings, &best) <= kRoomMiB)
                return RoomOnceWrittenFilesClose();
            driveIndex = best;
        }
    }
    m_currentDrive = static_cast<BYTE>(driveIndex + 2);
    return DriveFolder(driveIndex, settings.folderName);
}

std::string CRecordDriveKeeper::RoomOnceWrittenFilesClose()
{
    // The forced file change closes the files being written, and the next check deletes them:
    // when that gives the room, recording goes on where it is until then. Otherwise recording
    // into the full drive would only start another round at the next check, so it stops.
    DWORD freeMiB = 0;
    if (m_folder.empty() || !m_drives.GetFreeMiB(m_folder, &freeMiB))
        return {};
    const auto drive = static_cast<signed char>(DriveIndexOf(m_folder));
    const uint64_t writtenMiB = m_recordings.OpenFileBytes(drive) >> 20;
    return uint64_t(freeMiB) + writtenMiB > kRoomMiB ? m_folder : std::string();
}

#include "mainwnd/RecordDriveKeeper.h"

#include "platform/DriveMap.h"

#include <cctype>

namespace {

constexpr DWORD kRemoteDriveValue = 0xFFFFFFFEu;
constexpr DWORD kCurrentDriveValue = 0xFFFFFFFFu;
constexpr UINT kDiskFullText = 202;
constexpr UINT kNothingToDeleteText = 642;
constexpr UINT kNoDriveEnabledText = 643;

std::string DriveFolder(int driveIndex, const std::string& folderName)
{
    return std::string(1, static_cast<char>('C' + driveIndex)) + ":\\" + folderName;
}

std::string DriveRoot(int driveIndex)
{
    return std::string(1, static_cast<char>('C' + driveIndex)) + ":\\";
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

DWORD CRecordDriveKeeper::PickDrive(const TRECORD_DRIVE_SETTINGS& settings, BYTE* drive)
{
    const DWORD present = m_drives.GetLogicalDrives();
    DWORD bestValue = 0;
    BYTE best = 0;
    for (int i = 0; i < RECORD_DRIVE_COUNT; ++i) {
        if ((present & (1u << (i + 2))) == 0 || settings.enabled[i] == 0)
            continue;
        const UINT type = m_drives.GetDriveType(i);
        DWORD value = 0;
        if (type == DRIVE_REMOTE) {
            value = kRemoteDriveValue;
        } else if (type == DRIVE_FIXED || type == DRIVE_REMOVABLE) {
            // A drive that cannot be measured (removed, say) counts as full.
            if (!m_drives.GetFreeMiB(DriveRoot(i), &value))
                value = 0;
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
    TRECORD_DRIVE_OUTCOME outcome = ChooseOrStop(settings);
    if (outcome.folder.empty()) {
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
        m_drives.MakeFolder(m_folder);
    } else {
        std::string folder;
        if (AnyDriveEnabled(settings) && settings.autoDelete)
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

TRECORD_DRIVE_OUTCOME CRecordDriveKeeper::Check(const TRECORD_DRIVE_SETTINGS& settings)
{
    if (!m_chosen)
        return Choose(settings);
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
    DWORD freeMiB = 0;
    if (!m_drives.GetFreeMiB(m_folder, &freeMiB))
        freeMiB = 0;
    TRECORD_DRIVE_OUTCOME outcome;
    const int index = DriveIndexOf(m_folder);
    if (freeMiB < kRoomMiB || (index >= 0 && index < RECORD_DRIVE_COUNT && settings.enabled[index] == 0))
        outcome = Choose(settings);
    if (settings.autoDelete && settings.keepDays > 0)
        m_recordings.DeleteOlderThan(settings.keepDays);
    return outcome;
}

std::string CRecordDriveKeeper::MakeRoom(const TRECORD_DRIVE_SETTINGS& settings, BYTE driveIndex)
{
    // While the scan still fills the list nothing is deleted.
    if (settings.scanDone) {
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

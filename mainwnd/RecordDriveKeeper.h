// The recording drive's rules. All channels record under one folder "X:\<folder>", kept on an
// enabled drive with more than 200 MiB: the current drive stays while it has 200; without room
// the oldest recordings make it (automatic deletion) or recording stops, and it goes on as soon
// as a check finds a drive with room, or closed recordings of the station's to make it from
// (the files the stop closed among them). Every call may wait on a drive: the drive worker makes
// them, and the window applies what they decide.
#pragma once

#include "channel/RecordFileList.h"
#include "mainwnd/RecordDrives.h"
#include "platform/WinTypes.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

// The settings the choice follows, as the window had them when it asked.
struct TRECORD_DRIVE_SETTINGS
{
    std::array<BYTE, RECORD_DRIVE_COUNT> enabled{}; // C: to Z:
    std::string folderName;                         // sRecSnapPath
    bool autoDelete = false;                        // channel 0's bAutoDelRec
    int32_t keepDays = 0;                           // channel 0's nKeepRecDays
    bool scanDone = false; // the start-up scan has listed every recording: deleting may begin
};

// What a choice or a check decided, for the window to apply.
struct TRECORD_DRIVE_OUTCOME
{
    bool folderChanged = false; // the folder is set anew and the channels told
    std::string folder;         // "" : recording stops
    bool driveChanged = false;  // currentDrive is saved
    BYTE currentDrive = 0;      // nCurRecDriver: 2 = C:, 0 = none
    UINT stopText = 0;          // recording stopped: its line and box (202, 642, 643, 659)
    int stopDrive = -1;         // 659: the drive index whose folder does not exist
    bool resumed = false;       // recording goes on after a stop: one line (647)
    bool forceSegments = false; // every channel ends its file at once
    // The drives asked: those that answered, and how long each that did not has been silent.
    DWORD answered = 0; // bit i: drive index i
    DWORD present = 0;  // answered, and its folder is there
    std::array<DWORD, RECORD_DRIVE_COUNT> silentMs{};
};

class CRecordDriveKeeper
{
public:
    static constexpr DWORD kRoomMiB = 200;

    // `currentDrive`: nCurRecDriver as the last run left it.
    CRecordDriveKeeper(IRecordDrives& drives, IRecordHousekeeping& recordings, BYTE currentDrive);

    // Chooses the drive anew (start-up, the system settings): a stop is always told.
    TRECORD_DRIVE_OUTCOME Choose(const TRECORD_DRIVE_SETTINGS& settings);
    // The periodic check: leaves a drive below 200 MiB or one no longer enabled, deletes by age;
    // while recording is stopped, makes room and goes on once there is room, a stop told once.
    TRECORD_DRIVE_OUTCOME Check(const TRECORD_DRIVE_SETTINGS& settings);

    const std::string& Folder() const { return m_folder; }
    // The drive index the call in hand is about, -1 when none is known (any thread may ask).
    int DriveInHand() const { return m_driveInHand.load(); }

private:
    TRECORD_DRIVE_OUTCOME ChooseNow(const TRECORD_DRIVE_SETTINGS& settings);
    TRECORD_DRIVE_OUTCOME CheckNow(const TRECORD_DRIVE_SETTINGS& settings);
    // The outcome with the answers of the drives asked for it.
    TRECORD_DRIVE_OUTCOME WithAnswers(TRECORD_DRIVE_OUTCOME outcome);
    TRECORD_DRIVE_OUTCOME ChooseOrStop(const TRECORD_DRIVE_SETTINGS& settings);
    // The enabled drive with the most room and its value (free MiB; the current drive with room
    // and network drives count as more than any). Only enabled drives are asked; one that does
    // not answer is passed over and noted in the outcome.
    DWORD PickDrive(const TRECORD_DRIVE_SETTINGS& settings, BYTE* drive);
    TRECORD_DRIVE_ANSWER Ask(int driveIndex);
    // Deletes the oldest recordings (once the start-up scan is done) and returns the folder to
    // record in: "" when nothing more can make room.
    std::string MakeRoom(const TRECORD_DRIVE_SETTINGS& settings, BYTE driveIndex);
    std::string RoomOnceWrittenFilesClose();

    IRecordDrives& m_drives;
    IRecordHousekeeping& m_recordings;
    std::string m_folder; // "" while recording is stopped (and before the first choice)
    BYTE m_currentDrive;
    bool m_chosen = false; // a choice has run: an empty folder means stopped
    std::atomic<int> m_driveInHand{-1};
    TRECORD_DRIVE_OUTCOME m_asked; // the answers of the job in hand
};

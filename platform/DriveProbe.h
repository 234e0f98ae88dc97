// Each drive letter asked on a thread of its own: whether its folder is there, its kind and its
// sizes. A drive that hangs (a dead USB disk, a stuck network or FUSE mount) holds up only its own
// asking thread; whoever asks waits a bounded time and is told it does not answer, and while that
// call is still in hand the drive is not asked again but told at once as not answering.
#pragma once

#include "platform/DriveMap.h"
#include "platform/WinTypes.h"

#include <cstdint>

enum class EDriveState : BYTE
{
    Unmapped,     // no folder is bound to the letter
    Missing,      // its folder does not exist
    NotAnswering, // its call has not come back
    Ready,
};

struct TDRIVE_ANSWER
{
    EDriveState state = EDriveState::Unmapped;
    UINT type = DRIVE_NO_ROOT_DIR; // of the drive's root
    bool measured = false;  // its sizes could be asked
    uint64_t freeToCaller = 0;
    uint64_t totalBytes = 0;
    uint64_t totalFree = 0;
    DWORD silentMs = 0;     // NotAnswering: how long the call in hand has run
};

// Asks the drive of `letter` (C-Z, either case) and waits at most `waitMs` for the answer.
TDRIVE_ANSWER AskDrive(char letter, DWORD waitMs);

// The drive's last answer, without waiting: a new one is asked for when none is in hand (the
// window's way, which must never wait on a drive). Before the first answer of a mapped letter the
// state is NotAnswering with silentMs the time asked so far.
TDRIVE_ANSWER LastDriveAnswer(char letter);

// How many answers the drive has given: a view that shows one reads it again when this grows.
uint64_t DriveAnswerCount(char letter);

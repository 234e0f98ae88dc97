#include "platform/DriveProbe.h"

#include "platform/Clock.h"
#include "platform/DriveMap.h"

#include <array>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace {

constexpr int kLetters = 26;

struct TProbe
{
    std::mutex lock;
    std::condition_variable answered;
    bool inHand = false;
    DWORD since = 0;        // when the call in hand began
    bool overdue = false;   // an asker gave up waiting for the call in hand
    uint64_t answers = 0;
    bool hasAnswer = false;
    TDRIVE_ANSWER last;
};

// Never destroyed: a thread still in a hung drive's call comes back into it, whenever that is.
TProbe& Probe(int index)
{
    static auto* probes = new std::array<TProbe, kLetters>;
    return (*probes)[size_t(index)];
}

int IndexOf(char letter)
{
    const int index = std::toupper(static_cast<unsigned char>(letter)) - 'A';
    return index >= 2 && index < kLetters ? index : -1;
}

TDRIVE_ANSWER Measure(char letter)
{
    TDRIVE_ANSWER answer;
    if (GetDriveFolder(letter).empty())
        return answer;
    const char root[] = {letter, ':', '\\', '\0'};
    answer.type = GetDriveType(root);
    if (answer.type == DRIVE_NO_ROOT_DIR || answer.type == DRIVE_UNKNOWN) {
        answer.state = EDriveState::Missing;
        return answer;
    }
    answer.state = EDriveState::Ready;
    ULARGE_INTEGER free{}, total{}, totalFree{};
    answer.measured = GetDiskFreeSpaceEx(root, &free, &total, &totalFree) != FALSE;
    answer.freeToCaller = free.QuadPart;
    answer.totalBytes = total.QuadPart;
    answer.totalFree = totalFree.QuadPart;
    return answer;
}

// Under the probe's lock: starts a call when none is in hand.
void StartCall(int index, TProbe& probe)
{
    if (probe.inHand)
        return;
    probe.inHand = true;
    probe.since = GetTickCount();
    try {
        std::thread([index] {
            const TDRIVE_ANSWER answer = Measure(static_cast<char>('A' + index));
            TProbe& done = Probe(index);
            {
                std::lock_guard<std::mutex> guard(done.lock);
                done.last = answer;
                done.hasAnswer = true;
                done.inHand = false;
                done.overdue = false;
                ++done.answers;
            }
            done.answered.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        probe.inHand = false; // no thread now: asked again next time
    }
}

TDRIVE_ANSWER Silent(const TProbe& probe)
{
    TDRIVE_ANSWER answer;
    answer.state = EDriveState::NotAnswering;
    answer.silentMs = probe.inHand ? GetTickCount() - probe.since : 0;
    return answer;
}

} // namespace

TDRIVE_ANSWER AskDrive(char letter, DWORD waitMs)
{
    const int index = IndexOf(letter);
    if (index < 0)
        return {};
    TProbe& probe = Probe(index);
    std::unique_lock<std::mutex> lock(probe.lock);
    // A call that an asker already gave up on is not waited for again.
    if (probe.inHand && (probe.overdue || GetTickCount() - probe.since >= waitMs))
        return Silent(probe);
    const uint64_t before = probe.answers;
    StartCall(index, probe);
    if (!probe.answered.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return probe.answers != before; })) {
        probe.overdue = true;
        return Silent(probe);
    }
    return probe.last;
}

TDRIVE_ANSWER LastDriveAnswer(char letter)
{
    const int index = IndexOf(letter);
    if (index < 0 || GetDriveFolder(letter).empty())
        return {};
    TProbe& probe = Probe(index);
    std::lock_guard<std::mutex> lock(probe.lock);
    StartCall(index, probe);
    // An answer stands while the next is asked, unless that one is the one not coming back.
    constexpr DWORD kSlowMs = 2000;
    if (probe.hasAnswer && !(probe.inHand && GetTickCount() - probe.since >= kSlowMs))
        return probe.last;
    return Silent(probe);
}

uint64_t DriveAnswerCount(char letter)
{
    const int index = IndexOf(letter);
    if (index < 0)
        return 0;
    TProbe& probe = Probe(index);
    std::lock_guard<std::mutex> lock(probe.lock);
    return probe.answers;
}

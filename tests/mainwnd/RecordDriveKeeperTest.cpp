// The room rules on simulated drives (nothing touches a disk): drives of 200 MiB to 2 TiB, 1-32
// channels recording in segments, other programs filling and freeing the drives at random. After
// every check, recording is stopped only while the station has no closed recording left on an
// enabled drive and no enabled drive has more than 200 MiB free: so it goes on at the first check
// after either changes. Each stop and each resume is told once.
#include "mainwnd/RecordDriveKeeper.h"

#include "GatedDrive.h"
#include "platform/DriveMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kMiB = uint64_t(1) << 20;

struct TSimFile
{
    int drive;
    uint64_t bytes;
    bool open;
};

// Drives and the station's files on them, oldest file first.
class CSimulatedDrives : public IRecordDrives, public IRecordHousekeeping
{
public:
    std::vector<uint64_t> size;    // per drive index (0 = C:)
    std::vector<uint64_t> foreign; // bytes other programs hold
    std::vector<TSimFile> files;
    TRECORD_DRIVE_SETTINGS settings;

    uint64_t Used(int drive) const
    {
        uint64_t used = foreign[drive];
        for (const TSimFile& f : files)
            if (f.drive == drive)
                used += f.bytes;
        return used;
    }
    uint64_t Free(int drive) const { return size[drive] - std::min(size[drive], Used(drive)); }
    bool Enabled(int drive) const { return settings.enabled[drive] != 0; }
    bool ClosedOnEnabledDrive() const
    {
        return std::any_of(files.begin(), files.end(), [&](const TSimFile& f) { return !f.open && Enabled(f.drive); });
    }

    UINT GetDriveType(int index) override { return size_t(index) < size.size() ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR; }
    bool GetFreeMiB(const std::string& path, DWORD* mib) override
    {
        const size_t drive = size_t(path[0] - 'C');
        if (drive >= size.size())
            return false;
        *mib = DWORD(Free(int(drive)) / kMiB);
        return true;
    }
    void MakeFolder(const std::string&) override {}

    BYTE FreeSpace(DWORD bytesWanted, bool* ranShort) override
    {
        std::vector<uint64_t> freed(size.size());
        uint64_t total = 0;
        for (auto it = files.begin(); it != files.end() && total < bytesWanted;) {
            if (it->open) {
                ++it;
                continue;
            }
            if (Enabled(it->drive)) {
                total += it->bytes;
                freed[it->drive] += it->bytes;
            }
            it = files.erase(it);
        }
        *ranShort = total < bytesWanted;
        BYTE best = 0;
        for (size_t i = 0; i < freed.size(); ++i)
            if (freed[i] > freed[best])
                best = BYTE(i);
        return freed[best] > 0 ? best : 0;
    }
    uint64_t OpenFileBytes(signed char drive) override
    {
        uint64_t bytes = 0;
        for (const TSimFile& f : files)
            if (f.open && f.drive == drive)
                bytes += f.bytes;
        return bytes;
    }
    bool HasOpenFiles() override
    {
        return std::any_of(files.begin(), files.end(), [](const TSimFile& f) { return f.open; });
    }
    void DeleteOlderThan(int32_t) override {}
};

// The channels: each writes its own file in the recording folder, a new one every segment.
struct CSimChannels
{
    std::vector<uint64_t> bytesPerSecond;
    std::vector<int> file; // index into the files, -1: none open
    int secondsInSegment = 0;
    int segmentSeconds = 300;

    void CloseAll(CSimulatedDrives& sim)
    {
        for (TSimFile& f : sim.files)
            f.open = false;
        std::fill(file.begin(), file.end(), -1);
    }
    // Records `seconds` into `folder` ("" : nothing).
    void Record(CSimulatedDrives& sim, const std::string& folder, int seconds)
    {
        if (folder.empty())
            return;
        const int drive = folder[0] - 'C';
        secondsInSegment += seconds;
        if (secondsInSegment >= segmentSeconds) {
            CloseAll(sim);
            secondsInSegment = 0;
        }
        for (size_t c = 0; c < bytesPerSecond.size(); ++c) {
            if (file[c] < 0 || sim.files[size_t(file[c])].drive != drive) {
                if (file[c] >= 0)
                    sim.files[size_t(file[c])].open = false;
                sim.files.push_back({drive, 0, true});
                file[c] = int(sim.files.size() - 1);
            }
            // A full drive takes what it has room for.
            sim.files[size_t(file[c])].bytes += std::min(bytesPerSecond[c] * uint64_t(seconds), sim.Free(drive));
        }
    }
    // Files are numbered by place: deletion moves them.
    void Renumber(CSimulatedDrives& sim)
    {
        std::fill(file.begin(), file.end(), -1);
        size_t c = 0;
        for (size_t i = 0; i < sim.files.size() && c < file.size(); ++i)
            if (sim.files[i].open)
                file[c++] = int(i);
    }
};

struct TRunCounts
{
    int checks = 0;
    int stops = 0;
    int resumes = 0;
};

// One random history; every check is held to the rules.
TRunCounts RunHistory(uint32_t seed, bool autoDelete)
{
    std::mt19937 random(seed);
    CSimulatedDrives sim;
    const int drives = std::uniform_int_distribution<int>(1, 2)(random);
    for (int d = 0; d < drives; ++d) {
        // Log-uniform from 200 MiB to 2 TiB.
        const double mib = std::exp(std::uniform_real_distribution<double>(std::log(200.0), std::log(2097152.0))(random));
        sim.size.push_back(uint64_t(mib) * kMiB);
        sim.foreign.push_back(0);
        sim.settings.enabled[size_t(d)] = 1;
    }
    sim.settings.folderName = "Rec";
    sim.settings.autoDelete = autoDelete;
    sim.settings.scanDone = true;
    CSimChannels channels;
    const int channelCount = std::uniform_int_distribution<int>(1, 32)(random);
    for (int c = 0; c < channelCount; ++c)
        channels.bytesPerSecond.push_back(uint64_t(std::uniform_int_distribution<int>(20, 2000)(random)) * 1024);
    channels.file.assign(size_t(channelCount), -1);
    channels.segmentSeconds = std::uniform_int_distribution<int>(1, 60)(random) * 10;

    CRecordDriveKeeper keeper(sim, sim, 0);
    TRunCounts counts;
    const auto apply = [&](const TRECORD_DRIVE_OUTCOME& outcome, bool wasStopped) {
        const bool stopped = keeper.Folder().empty();
        EXPECT_EQ(outcome.stopText != 0, stopped && !wasStopped) << "a stop told once, as it comes";
        EXPECT_EQ(outcome.resumed, wasStopped && !stopped) << "a resume told once, as it comes";
        counts.stops += outcome.stopText != 0;
        counts.resumes += outcome.resumed;
        if (outcome.forceSegments || stopped)
            channels.CloseAll(sim);
    };
    apply(keeper.Choose(sim.settings), false);

    for (int step = 0; step < 400; ++step) {
        const int drive = std::uniform_int_distribution<int>(0, drives - 1)(random);
        switch (std::uniform_int_distribution<int>(0, 9)(random)) {
        case 0: // another program fills the drive, up to all of it
            sim.foreign[size_t(drive)] +=
                uint64_t(std::uniform_real_distribution<double>(0.2, 1.0)(random) * double(sim.Free(drive)));
            break;
        case 1: // and frees some or all it holds
            sim.foreign[size_t(drive)] -=
                uint64_t(std::uniform_real_distribution<double>(0.0, 1.0)(random) * double(sim.foreign[size_t(drive)]));
            break;
        default: // the channels record between two checks
            channels.Record(sim, keeper.Folder(), 8);
            break;
        }
        const bool wasStopped = keeper.Folder().empty();
        const TRECORD_DRIVE_OUTCOME outcome = keeper.Check(sim.settings);
        ++counts.checks;
        channels.Renumber(sim);
        if (keeper.Folder().empty()) {
            if (autoDelete)
                EXPECT_FALSE(sim.ClosedOnEnabledDrive()) << "stopped with recordings of the station's to delete";
            for (int d = 0; d < drives; ++d)
                EXPECT_LE(sim.Free(d) / kMiB, CRecordDriveKeeper::kRoomMiB) << "stopped with room on drive " << d;
        }
        apply(outcome, wasStopped);
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "seed " << seed << ", step " << step << ", " << drives << " drives of "
                          << sim.size[0] / kMiB << " MiB (first), " << channelCount << " channels";
            break;
        }
    }
    return counts;
}

TEST(RecordDriveKeeper, StopsOnlyWithoutClosedRecordingsOrRoomAndResumesAtTheNextCheck)
{
    TRunCounts all;
    for (uint32_t seed = 1; seed <= 300 && !::testing::Test::HasFailure(); ++seed) {
        const TRunCounts counts = RunHistory(seed, seed % 5 != 0);
        all.checks += counts.checks;
        all.stops += counts.stops;
        all.resumes += counts.resumes;
    }
    // The histories reach the rules being held: stops and resumes happen.
    EXPECT_GT(all.stops, 50);
    EXPECT_GT(all.resumes, 50);
    std::printf("%d checks, %d stops, %d resumes\n", all.checks, all.stops, all.resumes);
}

// The case seen on a real drive: 300 MiB, six channels at about 1.8 MB/s in all; another program
// fills the drive, recording stops and closes the station's six files; the program frees its
// file, leaving less than 200 MiB free. The next check deletes the closed files and recording
// goes on.
TEST(RecordDriveKeeper, AForeignFillThenFreeOnASmallDriveResumesAtTheNextCheck)
{
    CSimulatedDrives sim;
    sim.size = {300 * kMiB};
    sim.foreign = {0};
    sim.settings.enabled[0] = 1;
    sim.settings.folderName = "Rec";
    sim.settings.autoDelete = true;
    sim.settings.scanDone = true;
    CRecordDriveKeeper keeper(sim, sim, 2);
    ASSERT_EQ(keeper.Choose(sim.settings).folder, "C:\\Rec");
    // Six files being written, 102 MiB in all.
    for (int c = 0; c < 6; ++c)
        sim.files.push_back({0, 17 * kMiB, true});
    sim.foreign[0] = sim.Free(0); // the drive is full

    TRECORD_DRIVE_OUTCOME outcome = keeper.Check(sim.settings);
    EXPECT_EQ(keeper.Folder(), "");
    EXPECT_EQ(outcome.stopText, 202u) << "the files the stop closes are the station's and go next";
    for (TSimFile& f : sim.files)
        f.open = false;
    // The other program frees its file: 300 - 102 MiB free, under the limit.
    sim.foreign[0] = 0;
    ASSERT_LT(sim.Free(0) / kMiB, 200u);

    outcome = keeper.Check(sim.settings);
    EXPECT_EQ(keeper.Folder(), "C:\\Rec");
    EXPECT_TRUE(outcome.resumed);
    EXPECT_TRUE(sim.files.empty());

    // Full again with nothing of the station's left: now 642 is true.
    sim.foreign[0] = sim.Free(0);
    outcome = keeper.Check(sim.settings);
    EXPECT_EQ(keeper.Folder(), "");
    EXPECT_EQ(outcome.stopText, 642u);
    // Later checks that find nothing to do say nothing.
    outcome = keeper.Check(sim.settings);
    EXPECT_EQ(outcome.stopText, 0u);
    EXPECT_FALSE(outcome.folderChanged);
}

// Drives that answer or not, and how often each was asked.
class CAnsweringDrives : public IRecordDrives, public CNoRecordings
{
public:
    std::array<int, RECORD_DRIVE_COUNT> asked{};
    std::array<DWORD, RECORD_DRIVE_COUNT> freeMiB{};  // 0: no drive
    std::array<bool, RECORD_DRIVE_COUNT> silent{};

    UINT GetDriveType(int) override { return DRIVE_FIXED; }
    bool GetFreeMiB(const std::string& path, DWORD* mib) override
    {
        const TRECORD_DRIVE_ANSWER answer = AskDrive(path[0] - 'C');
        *mib = answer.freeMiB;
        return answer.measured;
    }
    TRECORD_DRIVE_ANSWER AskDrive(int index) override
    {
        ++asked[size_t(index)];
        TRECORD_DRIVE_ANSWER answer;
        if (silent[size_t(index)]) {
            answer.answering = false;
            answer.silentMs = 3000;
        } else if (freeMiB[size_t(index)] != 0) {
            answer.type = DRIVE_FIXED;
            answer.measured = true;
            answer.freeMiB = freeMiB[size_t(index)];
        }
        return answer;
    }
    void MakeFolder(const std::string&) override {}
};

// A drive that does not answer is passed over and told by its letter, never taken for a full
// one; a drive not enabled for recording is never asked.
TEST(RecordDriveKeeper, ADriveThatDoesNotAnswerCostsOnlyItselfAndOnlyEnabledDrivesAreAsked)
{
    struct Case
    {
        const char* name;
        bool dEnabled;
        bool dSilent;
        bool cSilent;
        BYTE current;          // nCurRecDriver before
        const char* folder;    // after the choice
        bool dTold;            // D: noted as not answering
    };
    const Case cases[] = {
        {"D: hung, not enabled: never asked", false, true, false, 0, "C:\\Rec", false},
        {"D: hung, enabled: passed over", true, true, false, 0, "C:\\Rec", true},
        {"D: hung and current: C: takes over", true, true, false, 3, "C:\\Rec", true},
        {"C: hung and current, D: full: C: stays", true, false, true, 2, "C:\\Rec", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAnsweringDrives drives;
        drives.freeMiB[0] = 5000;
        drives.freeMiB[1] = c.cSilent ? 100 : 90000;
        drives.silent[0] = c.cSilent;
        drives.silent[1] = c.dSilent;
        TRECORD_DRIVE_SETTINGS settings;
        settings.folderName = "Rec";
        settings.enabled[0] = 1;
        settings.enabled[1] = c.dEnabled ? 1 : 0;
        settings.autoDelete = true;
        settings.scanDone = true;
        CRecordDriveKeeper keeper(drives, drives, c.current);
        TRECORD_DRIVE_OUTCOME outcome = keeper.Choose(settings);
        EXPECT_EQ(keeper.Folder(), c.folder);
        EXPECT_EQ(outcome.stopText, 0u);
        EXPECT_EQ(outcome.silentMs[1] != 0, c.dTold);
        EXPECT_EQ(outcome.silentMs[0] != 0, c.cSilent);
        EXPECT_EQ((outcome.answered & 1u) != 0, !c.cSilent);
        for (int i = 2; i < RECORD_DRIVE_COUNT; ++i)
            EXPECT_EQ(drives.asked[size_t(i)], 0) << "drive " << char('C' + i) << " is not enabled";
        if (!c.dEnabled)
            EXPECT_EQ(drives.asked[1], 0);
        // The checks that follow: the current drive hung is no full drive.
        for (int check = 0; check < 3; ++check) {
            outcome = keeper.Check(settings);
            EXPECT_EQ(keeper.Folder(), c.folder);
            EXPECT_EQ(outcome.stopText, 0u);
            EXPECT_FALSE(outcome.forceSegments);
        }
        if (!c.dEnabled)
            EXPECT_EQ(drives.asked[1], 0);
    }
}

} // namespace

// The drive worker with a drive whose free-space query never returns until the test lets it go:
// asking never waits, asks pile nothing up (one job waits, a choice takes a waiting check's
// place), the job in hand shows how long it has run, the drive's duties resume once it answers,
// and the end gives a hung worker up within its bound.
#include "mainwnd/RecordDriveWorker.h"

#include "GatedDrive.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

TRECORD_DRIVE_SETTINGS Settings()
{
    TRECORD_DRIVE_SETTINGS settings;
    settings.enabled[0] = 1;
    settings.folderName = "Rec";
    settings.scanDone = true;
    return settings;
}

TEST(RecordDriveWorkerConcurrency, AHungDriveHoldsOnlyItsOwnJobsAndPilesNothingUp)
{
    CGatedDrive drive;
    CRecordDriveWorker worker(drive, drive, 0, nullptr);
    worker.AskChoice(Settings());
    worker.WaitIdle();
    ASSERT_EQ(worker.TakeOutcomes().at(0).folder, "C:\\Rec");
    const int before = drive.queries.load();

    drive.Shut();
    worker.AskCheck(Settings());
    ASSERT_TRUE(drive.WaitForAHungQuery());
    // The window's side: asking returns at once, however often; the job in hand shows its age.
    const auto asked = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i)
        worker.AskCheck(Settings());
    worker.AskChoice(Settings());
    for (int i = 0; i < 1000; ++i)
        worker.AskCheck(Settings());
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 20s) << "an ask waited for the drive";
    std::this_thread::sleep_for(50ms);
    EXPECT_GT(worker.BusyMs(), 0u);
    EXPECT_TRUE(worker.Pending());
    EXPECT_TRUE(worker.TakeOutcomes().empty());

    // The drive answers: the hung check ends and one waiting job runs, the choice.
    drive.Open();
    worker.WaitIdle();
    EXPECT_EQ(worker.BusyMs(), 0u);
    // The check's one query and the choice's one; the 2000 asks in between made no job.
    EXPECT_EQ(drive.queries.load() - before, 2);
    const std::vector<TRECORD_DRIVE_OUTCOME> outcomes = worker.TakeOutcomes();
    ASSERT_EQ(outcomes.size(), 1u) << "the check found room and changed nothing; the choice chose";
    EXPECT_TRUE(outcomes[0].folderChanged);
    EXPECT_EQ(outcomes[0].folder, "C:\\Rec");
}

TEST(RecordDriveWorkerConcurrency, TheEndGivesAWorkerHungInADriveCallUpWithinItsBound)
{
    auto* drive = new CGatedDrive; // a worker given up may come back into it: it stays
    auto worker = std::make_unique<CRecordDriveWorker>(*drive, *drive, 0, nullptr);
    drive->Shut();
    worker->AskChoice(Settings());
    ASSERT_TRUE(drive->WaitForAHungQuery());
    worker->AskCheck(Settings());
    std::future<void> ended = std::async(std::launch::async, [&] { CRecordDriveWorker::Finish(std::move(worker), 200); });
    EXPECT_EQ(ended.wait_for(20s), std::future_status::ready) << "the end waited for the hung drive";
    ended.wait();
    // Let go, the given-up worker returns from the drive and does nothing more: no waiting
    // check runs.
    const int queries = drive->queries.load();
    drive->Open();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(drive->queries.load(), queries);
}

} // namespace

// The built station recording two MJPEG cameras (their pictures as sent) onto a 300 MiB memory
// file system of its own (a mount namespace, where the system allows one), automatic deletion on.
// Another program fills all but 100 MiB of the drive and recording stops; it then frees so much
// of its file that the drive has 200 MiB free only once the station's own recordings, which the
// stop closed, are gone: the station deletes them, and recording goes on at the next check. Five
// times, each stop and each resume one line.
#include "StationProgramSupport.h"

#include "platform/LangStrings.h"
#include "platform/ui/LanguagePack.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr UINT kTextDiskFull = 202;
constexpr UINT kTextNothingToDelete = 642;
constexpr UINT kTextResumed = 647;
constexpr uint64_t kMiB = uint64_t(1) << 20;

class SmallRecordingDriveProgram : public StationProgramFixture<::testing::Test>
{
protected:
    SmallRecordingDriveProgram() : StationProgramFixture("hwsmalldrive") {}
    void SetUp() override
    {
        ASSERT_TRUE(LoadLanguagePack(HW_LANG_PACK));
        StationProgramFixture::SetUp();
        small = scratch.folder / "small";
        fs::create_directories(small);
    }
    void TearDown() override
    {
        StationProgramFixture::TearDown();
        UnloadLanguagePack();
    }
    void StopPeers() override { cameras.clear(); }

    bool CanMount() const
    {
        return Output("unshare -rm sh -c 'mount -t tmpfs -o size=1m tmpfs \"$0\" && echo mounted' " +
                      Quoted(small.string()) + " 2>/dev/null") == "mounted\n";
    }

    // The drive as the station sees it, from outside its mount namespace.
    fs::path Drive() const { return fs::path("/proc") / std::to_string(run->Pid()) / "root" / small.relative_path(); }

    uint64_t FreeBytes() const
    {
        struct statvfs info{};
        return statvfs(Drive().c_str(), &info) == 0 ? uint64_t(info.f_bavail) * info.f_frsize : 0;
    }

    uint64_t RecordedBytes() const
    {
        uint64_t bytes = 0;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(Drive() / "Rec", error); !error && it != fs::end(it);
             it.increment(error))
            if (it->is_regular_file(error))
                bytes += it->file_size(error);
        return bytes;
    }

    // The other program's file: made `bytes` long.
    void ForeignFile(uint64_t bytes)
    {
        const fs::path file = Drive() / "foreign.bin";
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        const off_t had = lseek(fd, 0, SEEK_END);
        if (uint64_t(had) > bytes) {
            EXPECT_EQ(ftruncate(fd, off_t(bytes)), 0);
        } else if (uint64_t(had) < bytes) {
            // What the drive takes: a full drive refuses the last pages.
            std::vector<char> block(kMiB, 'x');
            for (uint64_t at = uint64_t(had); at < bytes;) {
                const ssize_t n = pwrite(fd, block.data(), size_t(std::min<uint64_t>(kMiB, bytes - at)), off_t(at));
                if (n <= 0)
                    break;
                at += uint64_t(n);
            }
        }
        close(fd);
    }
    uint64_t ForeignBytes() const
    {
        std::error_code error;
        const uintmax_t size = fs::file_size(Drive() / "foreign.bin", error);
        return error ? 0 : uint64_t(size);
    }

    int Lines(UINT id) const { return Count(LogTexts(scratch.station), id); }

    fs::path small;
    std::vector<std::unique_ptr<Child>> cameras;
};

TEST_F(SmallRecordingDriveProgram, RecordingGoesOnAfterEveryForeignFillAndFree)
{
    if (!CanMount())
        GTEST_SKIP() << "no mount namespace for a memory file system here";
    const int ports[] = {FreePort(), FreePort()};
    std::ofstream ini(scratch.station / "Halcyonwatch.ini");
    ini << "[setting]\nnChConfigNum=2\nbOverlay=1\nbFccyuy2=1\nnWebServerPort=" << FreePort()
        << "\nnRtspServerPort=" << FreePort() << "\nnH264ServerPort=" << FreePort() << "\n";
    for (int c = 0; c < 2; ++c)
        ini << "[Channel0" << c + 1 << "]\nstatus=1\nmode=4\nipcamera=1\nipcammodel=3\nnetipaddr=127.0.0.1\nnetport="
            << ports[c] << "\naccessname=videostream.cgi\nbAutoDelRec=1\nenc_method=10\nrecfile=0\n";
    ini.close();
    WriteStationSettings(scratch.station, false, 0);
    {
        // Channel 2 records all day too.
        std::fstream settings(scratch.station / "Halcyonwatch.tmp", std::ios::in | std::ios::out | std::ios::binary);
        const std::streamoff motion = 2008 + 562;
        for (const auto& [at, value] : {std::pair<std::streamoff, char>{motion, 1}, {motion + 10, 23}, {motion + 11, 59}}) {
            settings.seekp(at);
            settings.put(value);
        }
    }
    for (const int port : ports)
        cameras.push_back(Camera(port));
    run = std::make_unique<Child>(
        "cd " + Quoted(scratch.station.string()) + " && QT_QPA_PLATFORM=xcb DISPLAY=" + display +
        " XDG_RUNTIME_DIR=" + Quoted(scratch.runtime.string()) + " HALCYONWATCH_DRIVES=" +
        Quoted("C=" + small.string()) + " ASAN_OPTIONS=verify_asan_link_order=0:$ASAN_OPTIONS exec " +
        "unshare -rm sh -c 'mount -t tmpfs -o size=300m tmpfs \"$0\" && exec \"$@\"' " + Quoted(small.string()) + " " +
        Quoted(HW_STATION_EXE) + " >>station.log 2>&1");
    std::string window;
    int x = 0, y = 0;
    ASSERT_TRUE(WaitForMainWindow(*run, &window, &x, &y));

    std::vector<std::pair<double, double>> cycles; // (stop after the fill, resume after the free) s
    for (int cycle = 0; cycle < 5; ++cycle) {
        SCOPED_TRACE(cycle);
        // The station's files hold enough to make the room once it may delete them.
        ASSERT_TRUE(WaitUntil([&] { return RecordedBytes() >= 30 * kMiB; }, 300)) << "the channels record";
        const int stops = Lines(kTextDiskFull) + Lines(kTextNothingToDelete);
        const int resumes = Lines(kTextResumed);
        // Not to the brim: a file the drive refuses to grow is closed at once and deleted while
        // recording still runs. With 100 MiB left the station writes on, and stops at the next
        // check with its open files too small to make the room.
        ForeignFile(ForeignBytes() + FreeBytes() - 100 * kMiB);
        const auto filled = std::chrono::steady_clock::now();
        // The drive as the stop left it, taken as soon as it is told: the station's files, which
        // the stop closes, are still there (a stopped station deletes them at a later check).
        uint64_t stationBytes = 0, freeBytes = 0, foreignBytes = 0;
        ASSERT_TRUE(WaitUntil(
            [&] {
                if (Lines(kTextDiskFull) + Lines(kTextNothingToDelete) == stops)
                    return false;
                stationBytes = RecordedBytes();
                freeBytes = FreeBytes();
                foreignBytes = ForeignBytes();
                return true;
            },
            60))
            << "recording did not stop on the full drive";
        const double stoppedAfter = SecondsSince(filled);
        ASSERT_GE(stationBytes, 8 * kMiB) << "the stop closed too little of the station's to make room with";
        // The other program frees what leaves 200 MiB free only together with the station's
        // files: half of them short of the limit without, half over it with. Reckoned from the
        // drive at the stop, so whatever the station deleted since counts as its own.
        const std::string notice = FindWindow("^" + LoadLangString(114) + "$");
        if (!notice.empty())
            X("xdotool windowfocus --sync " + notice + " key Return");
        const uint64_t freedAlone = 200 * kMiB - stationBytes / 2;
        ASSERT_GT(foreignBytes + freeBytes, freedAlone);
        ForeignFile(foreignBytes + freeBytes - freedAlone);
        const auto freed = std::chrono::steady_clock::now();
        EXPECT_TRUE(WaitUntil([&] { return Lines(kTextResumed) > resumes; }, 90))
            << "recording did not go on with " << RecordedBytes() / kMiB << " MiB of the station's to delete";
        cycles.emplace_back(stoppedAfter, SecondsSince(freed));
        EXPECT_EQ(Lines(kTextDiskFull) + Lines(kTextNothingToDelete), stops + 1) << "one line for the stop";
        EXPECT_EQ(Lines(kTextResumed), resumes + 1) << "one line for the resume";
        if (HasFailure())
            break;
        ForeignFile(0);
    }
    std::fprintf(stderr, "cycle  stopped after the fill  went on after the free\n");
    for (size_t i = 0; i < cycles.size(); ++i)
        std::fprintf(stderr, "%5zu  %20.1f s  %22.1f s\n", i + 1, cycles[i].first, cycles[i].second);
    EXPECT_EQ(Lines(kTextNothingToDelete), 0) << "the station always had its own recordings to delete";
    EXPECT_EQ(run->Stop(SIGTERM), 0);
}

} // namespace

// Recording files through a channel: names, rotation, container fallback, folder and day changes,
// failure runs, and real encoded video judged by ffprobe. Drives C: and D: are scratch folders.
#include "ChannelTestAccess.h"
#include "HungDrive.h"
#include "media/MuxerTestSupport.h"

#include "channel/ChannelLinks.h"
#include "channel/RecordFileList.h"
#include "channel/RecordWriter.h"
#include "core/EventLog.h"
#include "core/FrameQueue.h"
#include "core/FrameWord.h"
#include "core/IniSettings.h"
#include "core/Messages.h"
#include "core/SettingsRecords.h"
#include "platform/Clock.h"
#include "platform/DriveMap.h"
#include "platform/LangStrings.h"
#include "platform/Threads.h"
#include "platform/ui/MessageBox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include <stdlib.h>
#include <sys/resource.h>

namespace fs = std::filesystem;
using A = CChannelTestAccess;

namespace {

class StepClock : public IClock
{
public:
    DWORD TickCount() override { return tick += step; }
    time_t Now() override { return now; }
    void LocalTime(SYSTEMTIME* out) override { *out = local; }
    void Sleep(DWORD) override {}
    void AddSeconds(int seconds)
    {
        now += seconds;
        local.wSecond = WORD(local.wSecond + seconds); // tests stay inside one minute
    }

    DWORD tick = 1000;
    DWORD step = 0; // added at each look: a machine that works meanwhile
    time_t now = time(nullptr);
    SYSTEMTIME local{2009, 3, 0, 1, 8, 5, 9, 0};
};

class FolderLinks : public IChannelLinks
{
public:
    bool IsCameraBrand(WORD, const char*) override { return false; }
    void NotifyFtpUploader(int) override {}
    std::string GetRecordFolder() override { return folder; }
    std::string folder = "C:\\Rec";
};

std::vector<TEVENTLOG_RECORD> ReadLog(const fs::path& folder)
{
    std::vector<TEVENTLOG_RECORD> records;
    std::FILE* file = std::fopen((folder / CEventLog::FileName(1)).c_str(), "rb");
    if (file == nullptr)
        return records;
    TEVENTLOG_RECORD record{};
    while (ReadEventLogHeader(file, &record) && ReadEventLogText(file, &record))
        records.push_back(record);
    std::fclose(file);
    return records;
}

std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    if (fs::exists(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

constexpr int kIndex = 2; // CH03

class ChannelRecording : public testing::Test
{
protected:
    void SetUp() override
    {
        MediaInit();
        char templ[] = "/tmp/hw-recording-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        root = templ;
        for (const char* dir : {"c/Rec", "d/Rec", "log"})
            fs::create_directories(root / dir);
        const std::string drives = "C=" + (root / "c").string() + ";D=" + (root / "d").string();
        setenv("HALCYONWATCH_DRIVES", drives.c_str(), 1);
        ReloadDriveMap();
        savedSystem = g_SystemConfig;
        savedRecord = g_RecordConfig[kIndex];
        savedMotion = g_MotionConfig[kIndex];
        snprintf(g_SystemConfig.sRecSnapPath, sizeof(g_SystemConfig.sRecSnapPath), "Rec");
        g_RecordConfig[kIndex].recfile = REC_FILE_MP4;
        g_RecordConfig[kIndex].switchrecgap = 0;
        SetClock(&clock);
        SetChannelLinks(&links);
        log = std::make_unique<CEventLog>((root / "log").string(), &clock);
        log->OpenEventLog();
        SetEventLog(log.get());
        listedBefore = g_RecordFiles.Count();
        channel = std::make_unique<CChannel>(kIndex);
    }
    void TearDown() override
    {
        channel->StopRecordFile(); // as the channel closes its file before its session
        if (local != nullptr) {
            A::SetEncoderSession(*channel, nullptr);
            MediaCloseSession(local);
        }
        A::SetSourceType(*channel, SOURCE_NONE);
        A::SetDecoderSession(*channel, nullptr);
        channel.reset();
        // The nodes this test listed go, with their files.
        clock.now += 30 * 86400;
        g_RecordFiles.DeleteOlderThan(1);
        SetEventLog(nullptr);
        log.reset();
        SetChannelLinks(nullptr);
        SetClock(nullptr);
        g_SystemConfig = savedSystem;
        g_RecordConfig[kIndex] = savedRecord;
        g_MotionConfig[kIndex] = savedMotion;
        unsetenv("HALCYONWATCH_DRIVES");
        ReloadDriveMap();
        MediaExit();
        fs::remove_all(root);
    }

    // A local device recording through its encoder session.
    void UseLocalDevice(BYTE video, BYTE audio)
    {
        const TENCODER_SETTINGS settings = EncoderSettings(video, audio, 176, 144);
        local = MediaOpenEncoder(&settings);
        ASSERT_NE(local, nullptr);
        A::SetSourceType(*channel, SOURCE_LOCAL_DEVICE);
        A::EncoderSettings(*channel) = settings;
        A::SetEncoderSession(*channel, local);
        A::SetAudioPresent(*channel, audio != 0);
    }

    void SetManual(int on) { channel->SetManualRecording(on); }
    // A packet's check, and the writer catching up with it.
    void Check()
    {
        A::CheckRecordSegment(*channel);
        A::SettleRecording(*channel);
    }
    void WriteVideo(const std::vector<TTestPacket>& packets)
    {
        for (const TTestPacket& p : packets)
            A::WriteRecordPacket(*channel, p.bytes.data(), int32_t(p.bytes.size()), true, p.key != 0, p.ms);
    }
    void Stop()
    {
        EXPECT_EQ(channel->StopRecordFile(), 1);
        A::CloseStoppedFile(*channel);
        A::SettleRecording(*channel);
    }
    fs::path Folder(char drive = 'c') const { return root / std::string(1, drive) / "Rec" / "CH03"; }

    fs::path root;
    StepClock clock;
    FolderLinks links;
    std::unique_ptr<CEventLog> log;
    CMessageBoxRecorder boxes;
    std::unique_ptr<CChannel> channel;
    TMEDIA_SESSION* local = nullptr;
    size_t listedBefore = 0;
    TSYSTEM_CONFIG savedSystem{};
    TRECORD_CONFIG savedRecord{};
    TMOTION_CONFIG savedMotion{};
};

} // namespace

TEST_F(ChannelRecording, FilesAreNamedListedAndRotatedAndSameSecondFilesGetFreeNames)
{
    UseLocalDevice(1, 4); // H.264 and AAC suit MP4
    Check();
    EXPECT_EQ(A::RecordFileOpen(*channel), 0) << "not wanted";
    SetManual(1);
    A::SetForceKey(*channel, 0);
    channel->SetSegmentClock(55);
    Check();
    ASSERT_EQ(A::RecordFileOpen(*channel), 1);
    EXPECT_EQ(Names(Folder()), std::vector<std::string>{"2009_03_01__08_05_09.mp4"});
    EXPECT_EQ(channel->GetSegmentClock(), 0);
    EXPECT_EQ(A::ForceKey(*channel), 1) << "the next encoded picture is a key frame";
    ASSERT_EQ(g_RecordFiles.Count(), listedBefore + 1);
    EXPECT_EQ(g_RecordFiles.FullPathAt(listedBefore), (Folder() / "2009_03_01__08_05_09.mp4").string());

    channel->SetSegmentClock(300); // 300 s segments: equal is not enough
    Check();
    A::ChangeRecordFileBefore(*channel, true, true);
    EXPECT_EQ(Names(Folder()).size(), 1u);
    A::SetForceKey(*channel, 0);
    channel->SetSegmentClock(301);
    Check();
    EXPECT_EQ(A::ForceKey(*channel), 1) << "the encoder is asked for the key frame the change waits for";
    A::ChangeRecordFileBefore(*channel, false, false);
    A::ChangeRecordFileBefore(*channel, true, false);
    EXPECT_EQ(Names(Folder()).size(), 1u) << "sound and a picture that is no key frame go into the old file";
    A::ChangeRecordFileBefore(*channel, true, true); // rotated within the same second
    ASSERT_EQ(A::RecordFileOpen(*channel), 1);
    EXPECT_EQ(Names(Folder()), (std::vector<std::string>{"2009_03_01__08_05_09.mp4", "2009_03_01__08_05_09_1.mp4"}));
    EXPECT_EQ(g_RecordFiles.FullPathAt(listedBefore + 1), (Folder() / "2009_03_01__08_05_09_1.mp4").string());
    EXPECT_EQ(g_RecordConfig[kIndex].recfile, REC_FILE_MP4);

    SetManual(0);
    Check();
    EXPECT_EQ(A::RecordFileOpen(*channel), 0);

    // Housekeeping finds both and deletes both once they are old.
    CRecordFileList list;
    EXPECT_EQ(ScanRecordFiles(list), 2u);
    clock.now += 2 * 86400;
    list.DeleteOlderThan(1);
    EXPECT_TRUE(Names(Folder()).empty());
    const auto records = ReadLog(root / "log");
    ASSERT_EQ(records.size(), 2u) << "one entry per deletion, nothing else";
    EXPECT_EQ(records[0].channel, kIndex + 1);
    EXPECT_EQ(records[0].text, "Recording C:\\Rec\\CH03\\2009_03_01__08_05_09.mp4 was deleted: it is older than "
                               "the days recordings are kept.");
}

// A file's length is the tick clock's, never a count of the window's schedule passes, which a busy
// window runs late or not at all; across the tick's 32-bit wrap too.
TEST_F(ChannelRecording, ASegmentEndsBy301SecondsOfTheTickClockWithNoSchedulePass)
{
    UseLocalDevice(1, 4);
    for (const DWORD start : {DWORD(1000), DWORD(0xFFFFF000)}) {
        SCOPED_TRACE(start);
        clock.tick = start;
        SetManual(1);
        Check();
        ASSERT_EQ(A::RecordFileOpen(*channel), 1);
        const size_t files = Names(Folder()).size();
        A::SetForceKey(*channel, 0);
        clock.tick += 300 * 1000;
        Check();
        EXPECT_EQ(channel->GetSegmentClock(), 300);
        EXPECT_EQ(A::ForceKey(*channel), 0) << "300 s are not past 300 s";
        clock.tick += 1000;
        Check();
        EXPECT_EQ(A::ForceKey(*channel), 1) << "the change waits for the next key frame";
        clock.AddSeconds(1);
        A::ChangeRecordFileBefore(*channel, true, true);
        EXPECT_EQ(Names(Folder()).size(), files + 1) << "a new file";
        EXPECT_EQ(channel->GetSegmentClock(), 0);
        SetManual(0);
        Check();
    }
}

TEST_F(ChannelRecording, HousekeepingPassesOverTheFileBeingWrittenAndTakesItOnceClosed)
{
    UseLocalDevice(1, 4);
    std::fill(std::begin(g_SystemConfig.RecDriver), std::end(g_SystemConfig.RecDriver), 0);
    g_SystemConfig.RecDriver[0] = 1; // C:
    SetManual(1);
    Check();
    ASSERT_EQ(A::RecordFileOpen(*channel), 1);
    clock.AddSeconds(1);
    channel->SetSegmentClock(301);
    Check();
    A::ChangeRecordFileBefore(*channel, true, true); // the second file is open
    ASSERT_EQ(Names(Folder()).size(), 2u);
    // The first one still takes the sound stamped before the second's first picture, which the
    // device's blocks and its coder's look-ahead bring after that picture.
    A::SettleRecording(*channel);
    g_RecordFiles.FreeSpace(FREE_SPACE_WANTED);
    ASSERT_EQ(Names(Folder()).size(), 2u);
    WriteVideo(EncodeVideo(local, 10));
    for (const TTestPacket& p : EncodeAudio(local, 300))
        A::WriteRecordPacket(*channel, p.bytes.data(), int32_t(p.bytes.size()), false, true, p.ms);
    A::SettleRecording(*channel);

    g_RecordFiles.FreeSpace(FREE_SPACE_WANTED);
    ASSERT_EQ(Names(Folder()), std::vector<std::string>{"2009_03_01__08_05_10.mp4"});
    Stop();
    auto format = ProbeFlat((Folder() / "2009_03_01__08_05_10.mp4").string(), {"-show_entries", "format=format_name"});
    EXPECT_EQ(format["format.format_name"], "mov,mp4,m4a,3gp,3g2,mj2") << "the file survived whole";

    g_RecordFiles.FreeSpace(FREE_SPACE_WANTED);
    EXPECT_TRUE(Names(Folder()).empty()) << "closed, it may go";
}

// A channel folder that is a link is neither recorded nor cleaned through: the files go into the
// first real folder beside it, said once, which the scan lists and housekeeping deletes from.
// When every name the station could take is a link, nothing is recorded and that is said once.
TEST_F(ChannelRecording, AChannelFolderThatIsALinkIsNeitherRecordedNorCleanedThrough)
{
    std::fill(std::begin(g_SystemConfig.RecDriver), std::end(g_SystemConfig.RecDriver), 0);
    g_SystemConfig.RecDriver[0] = 1; // C:
    const fs::path rec = root / "c" / "Rec";
    const fs::path elsewhere = root / "elsewhere";
    fs::create_directories(elsewhere);
    struct Case
    {
        std::vector<std::string> links;
        std::string recordsIn; // "" : nowhere
    };
    const Case cases[] = {
        {{"CH03"}, "CH03_station"},
        {{"CH03", "CH03_station"}, "CH03_station2"},
        {{"CH03", "CH03_station", "CH03_station2", "CH03_station3"}, ""},
    };
    int second = 9;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.links.size());
        // A channel and an event log of its own for each case.
        if (local != nullptr) {
            channel->StopRecordFile();
            A::SetEncoderSession(*channel, nullptr);
            MediaCloseSession(local);
            local = nullptr;
        }
        channel = std::make_unique<CChannel>(kIndex);
        SetEventLog(nullptr);
        fs::remove_all(root / "log");
        fs::create_directories(root / "log");
        log = std::make_unique<CEventLog>((root / "log").string(), &clock);
        log->OpenEventLog();
        SetEventLog(log.get());
        fs::remove_all(rec);
        fs::create_directories(rec);
        UseLocalDevice(1, 4);
        for (const std::string& link : c.links)
            fs::create_directory_symlink(elsewhere, rec / link);
        // Two files: the folder is looked at, and told of, at each.
        SetManual(1);
        Check();
        clock.AddSeconds(1);
        channel->SetSegmentClock(301);
        Check();
        A::ChangeRecordFileBefore(*channel, true, true);
        SetManual(0);
        Check();

        EXPECT_TRUE(Names(elsewhere).empty()) << "written through a link";
        for (const std::string& link : c.links)
            EXPECT_TRUE(fs::is_symlink(rec / link)) << "the link is the user's";
        const auto records = ReadLog(root / "log");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].channel, 3);
        if (c.recordsIn.empty()) {
            EXPECT_EQ(records[0].text, FormatLangString(653, 3, std::string("C:\\Rec\\CH03"),
                                                        std::string("C:\\Rec\\CH03_station3")));
            EXPECT_TRUE(boxes.Entries().empty()) << "told in the log and on the pane";
            continue;
        }
        const fs::path beside = rec / c.recordsIn;
        const auto name = [](int s) {
            char text[32];
            std::snprintf(text, sizeof text, "2009_03_01__08_05_%02d.mp4", s);
            return std::string(text);
        };
        EXPECT_EQ(Names(beside), (std::vector<std::string>{name(second), name(second + 1)}));
        EXPECT_EQ(records[0].text, FormatLangString(648, 3, "C:\\Rec\\" + c.links.back(), "C:\\Rec\\" + c.recordsIn));
        CRecordFileList scanned;
        EXPECT_EQ(ScanRecordFiles(scanned), 2u);
        g_RecordFiles.FreeSpace(FREE_SPACE_WANTED);
        EXPECT_TRUE(Names(beside).empty()) << "housekeeping deletes them";
        ++second;
    }
}

TEST_F(ChannelRecording, UnsuitableCodecsFallBackToAviAndAudioNoContainerTakesIsLoggedOnce)
{
    struct Case
    {
        BYTE container, video, audio;
        const char* extension;
        const char* format; // ffprobe's format name
    };
    const Case cases[] = {
        {REC_FILE_SWF, 1, 0, ".avi", "avi"},     // H.264 in SWF
        {REC_FILE_MP4, 1, 6, ".avi", "avi"},     // AMR-NB in MP4
        {REC_FILE_MOV, 1, 6, ".mov", "mov,mp4,m4a,3gp,3g2,mj2"},
        {REC_FILE_FLV, 7, 1, ".flv", "flv"},
        {REC_FILE_ASF, 12, 5, ".asf", "asf"},
    };
    SetManual(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        g_RecordConfig[kIndex].recfile = c.container;
        UseLocalDevice(c.video, c.audio);
        Check();
        ASSERT_EQ(A::RecordFileOpen(*channel), 1);
        WriteVideo(EncodeVideo(local, 10));
        if (c.audio != 0)
            for (const TTestPacket& p : EncodeAudio(local, 300))
                A::WriteRecordPacket(*channel, p.bytes.data(), int32_t(p.bytes.size()), false, true, p.ms);
        Stop();
        char name[40];
        snprintf(name, sizeof name, "2009_03_01__08_05_%02d%s", clock.local.wSecond, c.extension);
        const fs::path file = Folder() / name;
        ASSERT_TRUE(fs::exists(file));
        auto format = ProbeFlat(file.string(), {"-show_entries", "format=format_name,nb_streams"});
        EXPECT_EQ(format["format.format_name"], c.format);
        EXPECT_EQ(format["format.nb_streams"], c.audio != 0 ? "2" : "1");
        EXPECT_EQ(g_RecordConfig[kIndex].recfile, c.container) << "the setting stays";
        A::SetEncoderSession(*channel, nullptr);
        MediaCloseSession(local);
        local = nullptr;
        clock.AddSeconds(1);
    }
    const size_t files = Names(Folder()).size();
    EXPECT_TRUE(ReadLog(root / "log").empty());

    // IMA-WS audio as received: no container takes it.
    g_RecordConfig[kIndex].recfile = REC_FILE_AVI;
    UseLocalDevice(1, 0);
    A::EncoderSettings(*channel).audioCodec = 11;
    A::SetAudioPresent(*channel, 1);
    for (int i = 0; i < 5; ++i) {
        Check();
        clock.AddSeconds(1);
    }
    EXPECT_EQ(A::RecordFileOpen(*channel), 0);
    EXPECT_EQ(Names(Folder()).size(), files) << "no file";
    auto records = ReadLog(root / "log");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, EVENTLOG_RECORDING);
    EXPECT_EQ(records[0].channel, 3);
    EXPECT_EQ(records[0].text, FormatLangString(560, 3, "IMA-WS", "AVI"));
    EXPECT_EQ(boxes.Count(), 0u);

    g_RecordConfig[kIndex].recfile = REC_FILE_MP4; // another container: judged again
    Check();
    Check();
    ASSERT_EQ(ReadLog(root / "log").size(), 2u);
    A::SetAudioTranscodeTarget(*channel, 1); // transcoded to MP3 it records (MP3 takes AVI here)
    Check();
    EXPECT_EQ(A::RecordFileOpen(*channel), 1);
    A::SetAudioTranscodeTarget(*channel, 0);
}

// A folder or day change takes effect at the next video key frame written: the old file takes
// what comes before it.
TEST_F(ChannelRecording, FolderAndDayChangesMoveTheRecordingAtTheNextKeyFrame)
{
    UseLocalDevice(1, 0);
    SetManual(1);
    Check();
    ASSERT_EQ(A::RecordFileOpen(*channel), 1);
    A::OnRecordFolderChanged(*channel); // the same folder
    A::ChangeRecordFileBefore(*channel, true, true);
    EXPECT_EQ(Names(Folder()).size(), 1u);

    links.folder = "D:\\Rec";
    A::OnRecordFolderChanged(*channel);
    clock.AddSeconds(1);
    Check();
    A::ChangeRecordFileBefore(*channel, true, false);
    EXPECT_EQ(A::RecordFileOpen(*channel), 1);
    EXPECT_TRUE(Names(Folder('d')).empty());
    A::ChangeRecordFileBefore(*channel, true, true);
    EXPECT_EQ(A::RecordFileOpen(*channel), 1);
    EXPECT_EQ(Names(Folder('d')), std::vector<std::string>{"2009_03_01__08_05_10.mp4"});
    EXPECT_EQ(g_RecordFiles.FullPathAt(g_RecordFiles.Count() - 1), (Folder('d') / "2009_03_01__08_05_10.mp4").string());

    A::OnDayChanged(*channel);
    clock.local.wDay = 2;
    Check();
    A::ChangeRecordFileBefore(*channel, true, true);
    EXPECT_EQ(A::RecordFileOpen(*channel), 1);
    EXPECT_EQ(Names(Folder('d')).back(), "2009_03_02__08_05_10.mp4");

    // The pictures stopped while the sound goes on: a change waits a minute at most.
    channel->SetSegmentClock(10000);
    Check();
    clock.tick += 59999;
    A::ChangeRecordFileBefore(*channel, false, false);
    EXPECT_EQ(Names(Folder('d')).size(), 2u);
    clock.tick += 1;
    A::ChangeRecordFileBefore(*channel, false, false);
    EXPECT_EQ(Names(Folder('d')).size(), 3u);

    SetManual(0);
    Check();
    const size_t listed = g_RecordFiles.Count();
    A::OnDayChanged(*channel); // nothing recorded: nothing happens
    Check();
    EXPECT_EQ(A::RecordFileOpen(*channel), 0);
    EXPECT_EQ(g_RecordFiles.Count(), listed);

    // A forced rotation while no drive has room: closed, none opened, nothing logged.
    SetManual(1);
    clock.AddSeconds(1);
    Check();
    ASSERT_EQ(A::RecordFileOpen(*channel), 1);
    links.folder = "";
    channel->SetSegmentClock(10000);
    Check();
    A::ChangeRecordFileBefore(*channel, true, true);
    EXPECT_EQ(A::RecordFileOpen(*channel), 0);
    Check();
    EXPECT_EQ(A::RecordFileOpen(*channel), 0);
    EXPECT_EQ(g_RecordFiles.Count(), listed + 1);
    EXPECT_TRUE(ReadLog(root / "log").empty());
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(ChannelRecording, AFailingOpenIsLoggedAndBoxedOncePerRunAndRetriedAtAPace)
{
    UseLocalDevice(1, 0);
    links.folder = "C:\\Missing"; // its channel folder cannot be made one level deep
    SetManual(1);
    const size_t listed = g_RecordFiles.Count();
    for (int i = 0; i < 3; ++i) {
        Check();
        clock.AddSeconds(1);
    }
    EXPECT_EQ(A::RecordFileOpen(*channel), 0);
    EXPECT_EQ(g_RecordFiles.Count(), listed);
    const std::string text = FormatLangString(218, std::string("C:\\Missing\\CH03\\2009_03_01__08_05_09.mp4"));
    auto records = ReadLog(root / "log");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, EVENTLOG_RECORDING);
    EXPECT_EQ(records[0].channel, 3);
    EXPECT_EQ(records[0].text, text);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Entries()[0].request.captionId, 179u);
    EXPECT_EQ(boxes.Entries()[0].request.text, text);

    fs::create_directories(root / "c" / "Missing");
    Check(); // within the back-off nothing is tried
    EXPECT_EQ(A::RecordFileOpen(*channel), 0);
    clock.tick += 10000;
    Check(); // the next try opens: the run ends
    ASSERT_EQ(A::RecordFileOpen(*channel), 1);
    SetManual(0);
    Check();
    fs::remove_all(root / "c" / "Missing");
    SetManual(1);
    clock.AddSeconds(1);
    Check();
    EXPECT_EQ(ReadLog(root / "log").size(), 2u);
    EXPECT_EQ(boxes.Count(), 2u);
}

TEST_F(ChannelRecording, WithEveryNameOfTheSecondTakenTheOpenIsRefusedAndNothingIsOverwritten)
{
    UseLocalDevice(1, 0);
    fs::create_directories(Folder());
    std::ofstream(Folder() / "2009_03_01__08_05_09.mp4") << "keep";
    for (int n = 1; n <= 999; ++n)
        std::ofstream(Folder() / ("2009_03_01__08_05_09_" + std::to_string(n) + ".mp4")).close();
    SetManual(1);
    Check();
    EXPECT_EQ(A::RecordFileOpen(*channel), 0);
    std::ifstream kept(Folder() / "2009_03_01__08_05_09.mp4");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
    auto records = ReadLog(root / "log");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, FormatLangString(218, std::string("C:\\Rec\\CH03\\2009_03_01__08_05_09.mp4")));
}

namespace {

// A network camera's H.264 stream through the channel's decoder session: packets, words and ticks
// as the processing loop hands them to the recording.
class NetworkRecording : public ChannelRecording
{
protected:
    void SetUp() override
    {
        ChannelRecording::SetUp();
        const TENCODER_SETTINGS cameraSettings = EncoderSettings(1, 0, 352, 288);
        camera = MediaOpenEncoder(&cameraSettings);
        ASSERT_NE(camera, nullptr);
        video = EncodeVideo(camera, 150);
        config.resize(MEDIA_VIDEO_CONFIG_BYTES);
        const int length = MediaGetVideoConfig(camera, config.data(), int(config.size()));
        const TDECODER_SETTINGS settings = DecoderSettings(1, 0, 352, 288, config.data(), WORD(length));
        TMEDIA_SESSION* decoder = MediaOpenDecoder(&settings);
        ASSERT_NE(decoder, nullptr);
        A::SetSourceType(*channel, SOURCE_HTTP_H264);
        A::DecoderSettings(*channel) = settings;
        A::SetDecoderSession(*channel, decoder);
    }
    void TearDown() override
    {
        if (TMEDIA_SESSION* decoder = A::DecoderSession(*channel)) {
            A::SetDecoderSession(*channel, nullptr);
            MediaCloseSession(decoder);
        }
        MediaCloseSession(camera);
        ChannelRecording::TearDown();
    }
    // The packet's check and the packet, as the processing loop hands them on.
    void Hand(int i)
    {
        const TTestPacket& p = video[size_t(i) % video.size()];
        clock.tick = tickBase + DWORD(i) * 1000 / DWORD(fps);
        A::CheckRecordSegment(*channel);
        A::DeliverPacket(*channel, p.bytes.data(), int32_t(p.bytes.size()),
                         MakeFrameWord(true, 1, DWORD(p.bytes.size()), p.key, 1, 0));
    }
    // In the child of RunOnHungDrive: the manual recording's file opened, and the marker that
    // hangs the drive while it exists.
    void StartFileOnHungDrive(const char** marker, fs::path* file)
    {
        *marker = std::getenv(kHungDriveMarker);
        ASSERT_NE(*marker, nullptr);
        SetManual(1);
        Check();
        ASSERT_EQ(Names(Folder()).size(), 1u);
        *file = Folder() / Names(Folder())[0];
    }
    // Handed on, with the writer catching up after each packet.
    void Deliver(int i)
    {
        A::SettleRecording(*channel);
        Hand(i);
        A::SettleRecording(*channel);
    }

    TMEDIA_SESSION* camera = nullptr;
    DWORD tickBase = 1000; // the tick of packet 0
    std::vector<TTestPacket> video; // a key frame every 30 pictures
    std::vector<BYTE> config;
    int fps = 30; // the camera's pace
};

} // namespace

TEST_F(NetworkRecording, ThreeForcedSegmentsOfRealVideoStartingWithThePreRecord)
{
    g_MotionConfig[kIndex].prerectime = 2;
    channel->SetMotionDetection(1);
    for (int i = 0; i < 30; ++i) // one second into the pre-record buffer
        Deliver(i);
    EXPECT_TRUE(Names(Folder()).empty());
    SetManual(1);
    for (int i = 30; i < 150; ++i) {
        if (i % 30 == 0)
            clock.AddSeconds(1);
        if (i == 60 || i == 120)
            channel->SetSegmentClock(10000);
        Deliver(i);
    }
    SetManual(0);
    Check();

    const std::vector<std::string> names = Names(Folder());
    ASSERT_EQ(names, (std::vector<std::string>{"2009_03_01__08_05_10.mp4", "2009_03_01__08_05_11.mp4",
                                               "2009_03_01__08_05_13.mp4"}));
    const int expectedPackets[] = {60, 60, 30};
    const double expectedSeconds[] = {2.0, 2.0, 1.0};
    for (size_t f = 0; f < names.size(); ++f) {
        SCOPED_TRACE(names[f]);
        const std::string path = (Folder() / names[f]).string();
        auto info = ProbeFlat(path, {"-show_entries", "format=format_name,duration:stream=codec_name,width,height"});
        EXPECT_EQ(info["format.format_name"], "mov,mp4,m4a,3gp,3g2,mj2");
        EXPECT_EQ(info["streams.stream.0.codec_name"], "h264");
        EXPECT_EQ(info["streams.stream.0.width"], "352");
        EXPECT_NEAR(std::stod(info["format.duration"]), expectedSeconds[f], 0.1);
        const std::vector<TProbedPacket> packets = ProbePackets(path);
        ASSERT_EQ(int(packets.size()), expectedPackets[f]);
        EXPECT_TRUE(packets[0].key);
    }
    // The first file begins with the buffered pictures: the camera's first key frame.
    // (MP4 keeps H.264 with 4-byte length prefixes in place of the start codes, so pictures of
    // one slice keep their size.)
    const std::vector<TProbedPacket> first = ProbePackets((Folder() / names[0]).string());
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(first[size_t(i)].key, i % 30 == 0) << "packet " << i;
        if (i % 30 != 0) {
            EXPECT_EQ(first[size_t(i)].size, int(video[size_t(i)].bytes.size())) << "packet " << i;
        }
    }
}

// A motion file begins with the whole pre-record the user set: with 5 s between key frames and a
// 5 s window, from the last key frame at least 5 s before the alarm, 5 to 10 s, whatever the
// alarm's moment between two key frames, and also when the alarm comes right after the file of
// the one before has closed.
TEST_F(NetworkRecording, FiveMotionFilesEachBeginWithTheWholeFiveSecondPreRecord)
{
    fps = 6; // a key frame every 30 pictures: 5 s apart
    g_MotionConfig[kIndex].prerectime = 5;
    channel->SetMotionDetection(1);
    const int kAlarmPictures = 12;
    // Each at another moment between key frames; the last one picture after the one before ended.
    const int alarms[] = {90, 211, 350, 479, 492};
    int i = 0;
    for (const int alarm : alarms) {
        for (; i < alarm; ++i)
            Deliver(i);
        clock.AddSeconds(1);
        A::SetRecordFlags(*channel, A::RecordFileOpen(*channel), 0, 0, 1);
        for (const int end = i + kAlarmPictures; i < end; ++i)
            Deliver(i);
        A::SetRecordFlags(*channel, A::RecordFileOpen(*channel), 0, 0, 0);
        Check();
        ASSERT_EQ(A::RecordFileOpen(*channel), 0);
    }

    const std::vector<std::string> names = Names(Folder());
    ASSERT_EQ(names.size(), std::size(alarms));
    for (size_t f = 0; f < names.size(); ++f) {
        SCOPED_TRACE(names[f]);
        const std::vector<TProbedPacket> packets = ProbePackets((Folder() / names[f]).string());
        ASSERT_GT(packets.size(), size_t(kAlarmPictures));
        EXPECT_TRUE(packets[0].key);
        const int before = int(packets.size()) - kAlarmPictures;
        std::fprintf(stderr, "motion file %zu: %.2f s before the alarm\n", f + 1, double(before) / fps);
        EXPECT_GE(before, 5 * fps) << "pictures before the alarm";
        EXPECT_LE(before, 10 * fps);
        EXPECT_EQ(before, alarms[f] - ((alarms[f] - 1 - 5 * fps) / 30) * 30) << "from the last key frame in time";
    }
}

// Recorded as received, a file that opens between two key frames begins at the next one: the
// pictures before it could not be decoded. A rotation between key frames waits for the next one,
// and the old file takes the pictures up to it.
TEST_F(NetworkRecording, FilesBeginAtAKeyFrameAndARotationWaitsForTheNext)
{
    for (int i = 0; i < 10; ++i)
        Deliver(i);
    SetManual(1);
    for (int i = 10; i < 120; ++i) {
        if (i % 30 == 0)
            clock.AddSeconds(1);
        if (i == 75)
            channel->SetSegmentClock(10000);
        Deliver(i);
    }
    SetManual(0);
    Check();

    const std::vector<std::string> names = Names(Folder());
    ASSERT_EQ(names.size(), 2u);
    const int firstKey[] = {30, 90};
    const int expectedPackets[] = {60, 30};
    for (size_t f = 0; f < names.size(); ++f) {
        SCOPED_TRACE(names[f]);
        const std::string path = (Folder() / names[f]).string();
        const std::vector<TProbedPacket> packets = ProbePackets(path);
        ASSERT_EQ(int(packets.size()), expectedPackets[f]);
        EXPECT_TRUE(packets[0].key);
        EXPECT_EQ(packets[0].size, int(video[size_t(firstKey[f])].bytes.size()));
        // Its time starts with the key frame, and every picture decodes.
        auto info = ProbeFlat(path, {"-show_entries", "format=start_time,duration"});
        EXPECT_NEAR(std::stod(info["format.start_time"]), 0.0, 0.01);
        EXPECT_NEAR(std::stod(info["format.duration"]), expectedPackets[f] / 30.0, 0.1);
        auto decoded = ProbeFlat(path, {"-count_frames", "-select_streams", "v", "-show_entries",
                                        "stream=nb_read_frames"});
        EXPECT_EQ(decoded["streams.stream.0.nb_read_frames"], std::to_string(expectedPackets[f]));
    }
}

namespace {

// Files may grow to 16 KiB (or `bytes`) while it lives: a recording's later writes fail as on a
// full disk.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes = 16 * 1024)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit small = m_saved;
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, SIG_DFL);
    }

private:
    rlimit m_saved{};
};

} // namespace

// A file the drive will not take is given up and reported once per run; the next is tried only
// once the drive check has decided anew or after the back-off, never at the next packet.
TEST_F(NetworkRecording, AFileThatCouldNotBeWrittenIsReportedOncePerRunAndTriedAgainAtAPace)
{
    SetManual(1);
    {
        FileSizeLimit limit;
        for (int i = 0; i < 150; ++i) { // five seconds, past two segment ends
            if (i == 60 || i == 120) {
                clock.AddSeconds(1);
                channel->SetSegmentClock(10000);
            }
            Deliver(i);
        }
        // The drive check decides anew: one more file is tried at once.
        A::OnRecordFolderChanged(*channel);
        tickBase += 5000;
        for (int i = 0; i < 60; ++i)
            Deliver(i);
    }
    // Both keep what reached the disk; one line for the run.
    EXPECT_EQ(Names(Folder()), (std::vector<std::string>{"2009_03_01__08_05_09.mp4", "2009_03_01__08_05_11.mp4"}));
    auto records = ReadLog(root / "log");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, EVENTLOG_RECORDING);
    EXPECT_EQ(records[0].channel, 3);
    EXPECT_EQ(records[0].text, FormatLangString(561, 3, std::string("C:\\Rec\\CH03\\2009_03_01__08_05_09.mp4")));

    // With room again the next file comes after the back-off; once it has been written for a
    // while the run ends, told with its count.
    clock.AddSeconds(1);
    tickBase += 2000;
    Deliver(0);
    EXPECT_EQ(Names(Folder()).size(), 2u) << "tried again before the back-off";
    tickBase += 10000;
    for (int i = 0; i < 180; ++i)
        Deliver(i);
    EXPECT_EQ(Names(Folder()).size(), 3u);
    records = ReadLog(root / "log");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].text,
              FormatLangString(657, 3, std::string("C:\\Rec\\CH03\\2009_03_01__08_05_12.mp4"), 2));
    SetManual(0);
    Check();
}

// A drive full to the last block: the file opened there took nothing, so it is removed and never
// listed; no empty recording is left for housekeeping to delete and log.
TEST_F(NetworkRecording, AFileThatTookNothingIsRemovedAndNotListed)
{
    const size_t listed = g_RecordFiles.Count();
    SetManual(1);
    {
        FileSizeLimit limit(0);
        for (int round = 0; round < 3; ++round) {
            A::OnRecordFolderChanged(*channel);
            for (int i = 0; i < 60; ++i)
                Deliver(i);
            tickBase += 2000;
            clock.AddSeconds(1);
        }
    }
    EXPECT_TRUE(Names(Folder()).empty());
    EXPECT_EQ(g_RecordFiles.Count(), listed);
    SetManual(0);
    Check();
}

// Snapshots stuck on the drive (their folder hangs on one kind of call after another) cost the
// recording no packet: they wait on a thread of their own, a few queued, later ones not saved and
// told once; once the drive answers the queued ones are written.
TEST_F(NetworkRecording, AStuckSnapshotCostsTheRecordingNoPacket)
{
    for (const char* calls : {"close", "rename", "lstat", "mkdir", "open"}) {
        fs::remove_all(root / "c" / "Rec" / "Snapshot");
        EXPECT_EQ(RunOnHungDrive("NetworkRecording.DISABLED_RecordsWhileSnapshotsStick", root / "hung",
                                 "/c/Rec/Snapshot", 600000, calls),
                  0)
            << calls;
    }
}

TEST_F(NetworkRecording, DISABLED_RecordsWhileSnapshotsStick)
{
    const char* marker = nullptr;
    fs::path file;
    ASSERT_NO_FATAL_FAILURE(StartFileOnHungDrive(&marker, &file));
    std::ofstream(marker).close();
    const std::vector<BYTE> jpeg(2000, 0x5A);
    int offered = 0;
    for (int i = 0; i < 150; ++i) {
        if (i % 10 == 0) {
            char part[32];
            std::snprintf(part, sizeof part, "20240506_0708%02d", offered++);
            A::SaveSnapshot(*channel, "C:\\Rec", part, jpeg);
        }
        Hand(i);
    }
    // A recording held behind the snapshot never gets here: the parent's limit ends the child.
    while (A::RecordPacketsWritten(*channel) < 150)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    fs::remove(marker);
    SetManual(0);
    A::CheckRecordSegment(*channel);
    A::SettleRecording(*channel);
    EXPECT_EQ(ProbePackets(file.string()).size(), 150u);
    size_t toldDropped = 0;
    for (const auto& record : ReadLog(root / "log"))
        toldDropped += record.text.rfind("Channel 3: snapshot ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(toldDropped, 1u);
    // Those queued behind the one stuck (which a hung close or rename may cost), and no more.
    const size_t saved = size_t(std::distance(fs::directory_iterator(root / "c" / "Rec" / "Snapshot"), {}));
    EXPECT_GE(saved, CRecordWriter::kMaxQueuedSnapshots);
    EXPECT_LT(saved, size_t(offered));
}

// A snapshot drive that takes one snapshot now and then stays behind: the snapshots not saved are
// told once for as long as others wait, and again only for a new spell after it caught up.
TEST_F(ChannelRecording, SnapshotsNotSavedAreToldOncePerSpellOfTheDriveBeingBehind)
{
    // The files only: the folder's own listing is not held.
    EXPECT_EQ(RunOnHungDrive("ChannelRecording.DISABLED_ToldWhileSnapshotsCrawl", root / "hung", "/c/Rec/Snapshot/CH03_",
                             600000, "close"),
              0);
}

TEST_F(ChannelRecording, DISABLED_ToldWhileSnapshotsCrawl)
{
    const char* marker = std::getenv(kHungDriveMarker);
    ASSERT_NE(marker, nullptr);
    const fs::path folder = root / "c" / "Rec" / "Snapshot";
    const std::vector<BYTE> jpeg(2000, 0x5A);
    const auto name = [](int i) { return "CH03_20240506_0708" + std::to_string(10 + i) + ".jpg"; };
    int offered = 0;
    const auto offer = [&](int count) {
        for (int i = 0; i < count; ++i, ++offered)
            A::SaveSnapshot(*channel, "C:\\Rec", "20240506_0708" + std::to_string(10 + offered) + ".jpg", jpeg);
    };
    const auto told = [&] {
        size_t lines = 0;
        for (const auto& record : ReadLog(root / "log"))
            lines += record.text.rfind("Channel 3: snapshot ", 0) == 0 ? 1 : 0;
        return lines;
    };
    const auto waitFor = [&](const std::function<bool()>& done) {
        while (!done())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };

    std::ofstream(marker).close();
    offer(int(CRecordWriter::kMaxQueuedSnapshots) + 2); // one in hand, the queue full, at least one over
    EXPECT_EQ(told(), 1u);
    // The drive takes the first; the second is in hand (its temporary file made) and the rest wait.
    std::ofstream(marker) << 1;
    waitFor([&] {
        std::error_code none; // the folder is made with the first snapshot taken
        for (const auto& entry : fs::directory_iterator(folder, none))
            if (entry.path().filename().string().rfind(name(1) + ".", 0) == 0)
                return true;
        return false;
    });
    EXPECT_TRUE(fs::exists(folder / name(0)));
    offer(3); // the queue full again, at least one over
    EXPECT_EQ(told(), 1u) << "told again while the drive was still behind";
    fs::remove(marker);
    A::SettleRecording(*channel);

    // Caught up: a new spell is told anew.
    std::ofstream(marker).close();
    offer(int(CRecordWriter::kMaxQueuedSnapshots) + 2);
    EXPECT_EQ(told(), 2u);
    fs::remove(marker);
    A::SettleRecording(*channel);
    EXPECT_EQ(A::DroppedSnapshots(*channel) + size_t(std::distance(fs::directory_iterator(folder), {})), size_t(offered));
}

// A station ended while the drive held a snapshot left that snapshot's temporary file: the channel
// clears its own at its next snapshot there and leaves every other file alone.
TEST_F(ChannelRecording, ASnapshotLeftUnfinishedByAnEarlierRunIsClearedAndOthersKept)
{
    const fs::path folder = root / "c" / "Rec" / "Snapshot";
    fs::create_directories(folder);
    for (const char* name : {"CH03_20240506_070800.jpg.Qw3rT9", "CH03_20240506_070801.jpg",
                             "CH13_20240506_070800.jpg.Qw3rT9"})
        std::ofstream(folder / name) << "x";
    A::SaveSnapshot(*channel, "C:\\Rec", "20240506_070900.jpg", std::vector<BYTE>(2000, 0x5A));
    A::SettleRecording(*channel);
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"CH03_20240506_070801.jpg", "CH03_20240506_070900.jpg",
                                                       "CH13_20240506_070800.jpg.Qw3rT9"}));
}

// A hung recording drive holds up neither the channel thread nor anyone waiting for the channel's
// lock. Once it answers again every packet reaches the file, in order; while it hangs the file
// being written is listed open, so housekeeping passes over it.
TEST_F(NetworkRecording, AHungDriveHoldsUpNeitherTheChannelNorItsLockAndTheFileLosesNothing)
{
    EXPECT_EQ(RunOnHungDrive("NetworkRecording.DISABLED_RecordsWhileTheDriveHangs", root / "hung", "/c/Rec/"), 0);
}

TEST_F(NetworkRecording, DISABLED_RecordsWhileTheDriveHangs)
{
    std::fill(std::begin(g_SystemConfig.RecDriver), std::end(g_SystemConfig.RecDriver), 0);
    g_SystemConfig.RecDriver[0] = 1; // C:
    const char* marker = nullptr;
    fs::path file;
    ASSERT_NO_FATAL_FAILURE(StartFileOnHungDrive(&marker, &file));

    const uintmax_t sizeBefore = fs::file_size(file);
    std::ofstream(marker).close(); // the drive hangs
    std::future<void> running;
    const bool returned = ReturnsWhileTheDriveHangs([&] {
        for (int i = 0; i < 150; ++i)
            Hand(i);
        channel->NeedsReconnect(); // the health check's look under the channel lock
        SetManual(0);
        A::CheckRecordSegment(*channel);
    }, &running);
    g_RecordFiles.FreeSpace(FREE_SPACE_WANTED);
    ASSERT_TRUE(fs::exists(file)) << "housekeeping deleted the file being written";
    EXPECT_EQ(fs::file_size(file), sizeBefore) << "the drive did not hang";
    fs::remove(marker);
    running.wait();
    ASSERT_TRUE(returned) << "the channel waited for the drive";
    A::SettleRecording(*channel);

    const std::vector<TProbedPacket> packets = ProbePackets(file.string());
    ASSERT_EQ(packets.size(), 150u);
    // (A key frame gains its parameter sets in MP4; the other pictures keep their size.)
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].key, i % 30 == 0) << "packet " << i;
        if (i % 30 != 0) {
            EXPECT_EQ(packets[i].size, int(video[i].bytes.size())) << "packet " << i;
        }
    }
    EXPECT_EQ(A::RecordPacketsDropped(*channel), 0u);
    EXPECT_TRUE(ReadLog(root / "log").empty());
}

// A drive that hangs long enough fills the writer's queue: the channel drops packets rather than
// wait, logs that once, and once the drive answers again the file goes on at the next key frame,
// so every picture in it decodes; its close says how many packets it lost.
TEST_F(NetworkRecording, AFullWriterQueueDropsPacketsOnceLoggedAndTheFileStaysPlayable)
{
    EXPECT_EQ(RunOnHungDrive("NetworkRecording.DISABLED_FillsTheQueueWhileTheDriveHangs", root / "hung", "/c/Rec/"), 0);
}

TEST_F(NetworkRecording, DISABLED_FillsTheQueueWhileTheDriveHangs)
{
    const char* marker = nullptr;
    fs::path file;
    ASSERT_NO_FATAL_FAILURE(StartFileOnHungDrive(&marker, &file));

    const int handed = int(CRecordWriter::kMaxQueuedPackets) + 300;
    std::ofstream(marker).close();
    std::future<void> running;
    const bool returned = ReturnsWhileTheDriveHangs([&] {
        for (int i = 0; i < handed; ++i)
            Hand(i);
    }, &running);
    const uint32_t dropped = A::RecordPacketsDropped(*channel);
    fs::remove(marker);
    running.wait();
    ASSERT_TRUE(returned) << "the channel waited for the drive";
    A::SettleRecording(*channel);
    // Room again: two seconds more, whose first packets wait for the next key frame.
    const int more = 60;
    int resumed = 0;
    for (int i = handed; i < handed + more; ++i) {
        if (resumed > 0 || video[size_t(i) % video.size()].key)
            ++resumed;
        Deliver(i);
    }
    ASSERT_GT(resumed, 0);
    ASSERT_LT(resumed, more) << "the drops ended between key frames";
    SetManual(0);
    Check();

    EXPECT_GE(dropped, 200u);
    EXPECT_EQ(A::RecordPacketsDropped(*channel), dropped + uint32_t(more - resumed));
    const auto records = ReadLog(root / "log");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].type, EVENTLOG_RECORDING);
    EXPECT_EQ(records[0].text, FormatLangString(562, 3));
    EXPECT_EQ(records[1].channel, 3);
    EXPECT_EQ(records[1].text, FormatLangString(645, 3, "C:\\Rec\\CH03\\" + file.filename().string(),
                                                dropped + uint32_t(more - resumed)));
    const std::vector<TProbedPacket> packets = ProbePackets(file.string());
    EXPECT_EQ(int(packets.size()), handed - int(dropped) + resumed) << "every packet queued reached the file";
    auto decoded = ProbeFlat(file.string(), {"-count_frames", "-select_streams", "v", "-show_entries",
                                             "stream=nb_read_frames"});
    EXPECT_EQ(decoded["streams.stream.0.nb_read_frames"], std::to_string(packets.size()));
}

// At the end a drive that answers each write only after 1.5 s is waited for while it writes,
// however long that takes in all: every packet handed over reaches the file, nothing is logged.
TEST_F(NetworkRecording, AtTheEndACrawlingDriveIsWaitedForWhileItWrites)
{
    EXPECT_EQ(RunOnHungDrive("NetworkRecording.DISABLED_EndsWhileTheDriveCrawls", root / "crawls", "/c/Rec/", 1500), 0);
}

TEST_F(NetworkRecording, DISABLED_EndsWhileTheDriveCrawls)
{
    const char* marker = nullptr;
    fs::path file;
    ASSERT_NO_FATAL_FAILURE(StartFileOnHungDrive(&marker, &file));
    std::ofstream(marker).close();
    // Four seconds of pictures, a fragment (a write) each: more than the five seconds that ended
    // the wait for any drive.
    for (int i = 0; i < 120; ++i)
        Hand(i);
    channel.reset();
    fs::remove(marker);
    channel = std::make_unique<CChannel>(kIndex);
    EXPECT_TRUE(ReadLog(root / "log").empty()) << ReadLog(root / "log")[0].text;
    EXPECT_EQ(ProbePackets(file.string()).size(), 120u) << "every packet handed over reached the file";
}

// At the end a hung drive holds the channel up no longer than the writer's bound: what was left
// unwritten is logged, and the file keeps every picture written before the drive hung.
TEST_F(NetworkRecording, AHungDriveHoldsTheChannelsEndOnlyBrieflyAndTheFileKeepsWhatWasWritten)
{
    EXPECT_EQ(RunOnHungDrive("NetworkRecording.DISABLED_EndsWhileTheDriveHangs", root / "hung", "/c/Rec/"), 0);
}

TEST_F(NetworkRecording, DISABLED_EndsWhileTheDriveHangs)
{
    const char* marker = nullptr;
    fs::path file;
    ASSERT_NO_FATAL_FAILURE(StartFileOnHungDrive(&marker, &file));
    for (int i = 0; i < 60; ++i)
        Deliver(i);

    std::ofstream(marker).close();
    for (int i = 60; i < 120; ++i)
        Hand(i);
    std::future<void> running;
    const bool returned = ReturnsWhileTheDriveHangs([&] { channel.reset(); }, &running);
    const std::vector<TProbedPacket> packets = ProbePackets(file.string());
    auto decoded = ProbeFlat(file.string(), {"-count_frames", "-select_streams", "v", "-show_entries",
                                             "stream=nb_read_frames"});
    const auto records = ReadLog(root / "log");
    fs::remove(marker);
    running.wait();
    channel = std::make_unique<CChannel>(kIndex);
    ASSERT_TRUE(returned) << "the end waited for the drive";

    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, EVENTLOG_RECORDING);
    EXPECT_EQ(records[0].channel, 3);
    unsigned left = 0;
    const std::string head = FormatLangString(646, 3, 5, 5, 0u, 0u).substr(0, 60);
    EXPECT_EQ(records[0].text.substr(0, head.size()), head);
    const size_t at = records[0].text.find("; ");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(std::sscanf(records[0].text.c_str() + at + 2, "%u", &left), 1) << records[0].text;
    EXPECT_GE(left, 55u) << "what was handed over while the drive hung";
    EXPECT_LE(left, 60u);
    // What reached the drive plays: the first second whole, its fragment cut before the hang.
    ASSERT_GE(packets.size(), 30u);
    EXPECT_TRUE(packets[0].key);
    EXPECT_EQ(decoded["streams.stream.0.nb_read_frames"], std::to_string(packets.size()));
}

namespace {

// A camera that sends JPEG pictures, recorded through the channel's processing pass: the
// channel transcodes them into the codec the recording settings choose.
class JpegCameraRecording : public ChannelRecording
{
protected:
    void SetUp() override
    {
        ChannelRecording::SetUp();
        threadId = A::SwapThreadId(*channel, 0); // the test thread plays the channel thread
        A::SetSourceText(*channel, "http://127.0.0.1/videostream.cgi");
    }
    void TearDown() override
    {
        channel->StopRecordFile();
        A::SettleRecording(*channel);
        CloseCamera();
        A::SwapThreadId(*channel, threadId);
        ChannelRecording::TearDown();
    }
    // The camera's pictures at its size, and the channel's decoder for them.
    void OpenCamera(WORD width, WORD height)
    {
        CloseCamera();
        const TENCODER_SETTINGS cameraSettings = EncoderSettings(10, 0, width, height);
        TMEDIA_SESSION* camera = MediaOpenEncoder(&cameraSettings);
        ASSERT_NE(camera, nullptr);
        jpegs = EncodeVideo(camera, 20, 10);
        MediaCloseSession(camera);
        const TDECODER_SETTINGS settings = DecoderSettings(10, 0, width, height);
        TMEDIA_SESSION* decoder = MediaOpenDecoder(&settings);
        ASSERT_NE(decoder, nullptr);
        A::SetSourceType(*channel, SOURCE_HTTP_JPEG);
        A::DecoderSettings(*channel) = settings;
        A::SetDecoderSession(*channel, decoder);
        cameraWidth = width;
        cameraHeight = height;
    }
    void CloseCamera()
    {
        if (TMEDIA_SESSION* decoder = A::DecoderSession(*channel)) {
            A::SetDecoderSession(*channel, nullptr);
            MediaCloseSession(decoder);
        }
    }
    // The pictures from the receive thread, each taken by a processing pass, 100 ms apart.
    void Feed()
    {
        for (const TTestPacket& p : jpegs) {
            clock.tick += 100;
            TMEDIA_FORMAT format;
            format.codecType = 10;
            format.width = cameraWidth;
            format.height = cameraHeight;
            channel->PushFrame(1, p.bytes.data(), int32_t(p.bytes.size()), format);
            A::Dispatch(*channel, UM_PROCESS_FRAMES);
        }
        A::SettleRecording(*channel);
    }

    DWORD threadId = 0;
    std::vector<TTestPacket> jpegs;
    WORD cameraWidth = 0;
    WORD cameraHeight = 0;
};

} // namespace

// A codec this station cannot encode at the camera's picture size (H.261 knows 352 x 288 and
// 176 x 144; no WMV 9 encoder exists here) records the container's own codec, or the pictures
// as the camera sends them in AVI; it is said once. Every file holds every picture, for FFmpeg
// and GStreamer alike.
TEST_F(JpegCameraRecording, ACodecThatCannotBeEncodedAtThePictureSizeFallsBackAndSaysSoOnce)
{
    const struct
    {
        BYTE container;
        BYTE wanted;
        WORD width, height;
        const char* extension;
        const char* codec; // ffprobe's name of what is recorded
        const char* wantedName;
        const char* logged; // the fallback's codec and container, or null: none
    } cases[] = {
        {REC_FILE_AVI, 3, 640, 480, ".avi", "mjpeg", "H261", "MJPEG"},
        {REC_FILE_AVI, 3, 352, 288, ".avi", "h261", "H261", nullptr},
        {REC_FILE_AVI, 13, 640, 480, ".avi", "mjpeg", "WMV3", "MJPEG"},
        {REC_FILE_ASF, 13, 640, 480, ".asf", "msmpeg4v3", "WMV3", "MSMPEG4V3"},
        {REC_FILE_WMV, 13, 1920, 1080, ".wmv", "msmpeg4v3", "WMV3", "MSMPEG4V3"},
    };
    const char* const containerNames[] = {"AVI", "MP4", "MOV", "FLV", "SWF", "ASF", "WMV"};
    SetManual(1);
    size_t logged = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.extension << " " << int(c.wanted) << " at " << c.width);
        g_RecordConfig[kIndex].recfile = c.container;
        g_RecordConfig[kIndex].enc_method = c.wanted;
        OpenCamera(c.width, c.height);
        A::SetupTranscoding(*channel);
        A::SetupTranscoding(*channel); // a reopen tells nothing new
        Feed();
        Stop();
        clock.AddSeconds(1);

        const std::vector<std::string> names = Names(Folder());
        ASSERT_FALSE(names.empty());
        const std::string file = (Folder() / names.back()).string();
        EXPECT_EQ(fs::path(file).extension(), c.extension);
        auto info = ProbeFlat(file, {"-count_frames", "-show_entries", "stream=codec_name,nb_read_frames"});
        EXPECT_EQ(info["streams.stream.0.codec_name"], c.codec);
        EXPECT_EQ(info["streams.stream.0.nb_read_frames"], "20");
        if (c.wanted != 3) { // GStreamer's AVI reader knows no H.261
            EXPECT_EQ(GstDecodedBuffers(file), 20);
        }

        const auto records = ReadLog(root / "log");
        if (c.logged != nullptr) {
            ASSERT_EQ(records.size(), logged + 1);
            EXPECT_EQ(records.back().text,
                      FormatLangString(565, 3, c.wantedName, int(c.width), int(c.height), c.logged,
                                       containerNames[c.container]));
            ++logged;
        } else {
            EXPECT_EQ(records.size(), logged);
        }
    }
}

// A local device whose chosen codec does not open at its capture size encodes the container's
// own, says so once (a reopen says nothing new), and its files hold what it encodes.
TEST_F(ChannelRecording, ALocalDeviceFallsBackToTheContainersOwnCodecAndSaysSoOnce)
{
    const struct
    {
        BYTE container;
        BYTE wanted;
        BYTE used;
        const char* wantedName;
        const char* name;
        const char* containerName;
        const char* recorded; // ffprobe's name
    } cases[] = {
        {REC_FILE_AVI, 3, 4, "H261", "MPEG4", "AVI", "mpeg4"},
        {REC_FILE_WMV, 13, 12, "WMV3", "MSMPEG4V3", "WMV", "msmpeg4v3"},
        {REC_FILE_ASF, 13, 12, "WMV3", "MSMPEG4V3", "ASF", "msmpeg4v3"},
    };
    A::SetSourceType(*channel, SOURCE_LOCAL_DEVICE);
    SetManual(1);
    size_t logged = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_RecordConfig[kIndex].recfile = c.container;
        TENCODER_SETTINGS settings = EncoderSettings(c.wanted, 0, 640, 480);
        settings.container = c.container;
        A::EncoderSettings(*channel) = settings;
        for (int open = 0; open < 2; ++open) {
            A::OpenLocalEncoder(*channel);
            local = A::EncoderSession(*channel);
            ASSERT_NE(local, nullptr);
            EXPECT_EQ(MediaGetVideoCodec(local, nullptr), c.used);
            EXPECT_EQ(A::EncoderSettings(*channel).videoCodec, c.wanted) << "the setting stays";
            Check();
            ASSERT_EQ(A::RecordFileOpen(*channel), 1);
            WriteVideo(EncodeVideo(local, 10));
            Stop();
            A::SetEncoderSession(*channel, nullptr);
            MediaCloseSession(local);
            local = nullptr;
            clock.AddSeconds(1);
        }
        const std::string file = (Folder() / Names(Folder()).back()).string();
        auto info = ProbeFlat(file, {"-count_frames", "-show_entries", "stream=codec_name,nb_read_frames"});
        EXPECT_EQ(info["streams.stream.0.codec_name"], c.recorded);
        EXPECT_EQ(info["streams.stream.0.nb_read_frames"], "10");
        const auto records = ReadLog(root / "log");
        ASSERT_EQ(records.size(), ++logged);
        EXPECT_EQ(records.back().text, FormatLangString(565, 3, c.wantedName, 640, 480, c.name, c.containerName));
    }
    EXPECT_EQ(boxes.Count(), 0u);
}

// Where nothing the channel encodes could be written, no file is opened (it would stay a bare
// header): said once, however many packets ask, and said again only after a file opened.
TEST_F(ChannelRecording, NothingRecordableOpensNoFileAndIsSaidOnce)
{
    g_RecordConfig[kIndex].recfile = REC_FILE_ASF;
    A::SetSourceType(*channel, SOURCE_LOCAL_DEVICE);
    TENCODER_SETTINGS settings = EncoderSettings(13, 0, 640, 480);
    settings.container = REC_FILE_ASF;
    A::EncoderSettings(*channel) = settings; // no encoder session: none opened
    SetManual(1);
    for (int i = 0; i < 5; ++i)
        Check();
    EXPECT_EQ(A::RecordFileOpen(*channel), 0);
    EXPECT_TRUE(Names(Folder()).empty());
    auto records = ReadLog(root / "log");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, FormatLangString(566, 3, "WMV3", 640, 480, "ASF"));

    UseLocalDevice(12, 0);
    Check();
    EXPECT_EQ(A::RecordFileOpen(*channel), 1);
    Stop();
    A::SetEncoderSession(*channel, nullptr);
    MediaCloseSession(local);
    local = nullptr;
    A::EncoderSettings(*channel) = settings;
    Check();
    EXPECT_EQ(ReadLog(root / "log").size(), 2u) << "a new run of failures is said again";
}

// A file of one frame rate (SWF) states the rate the camera's pictures came at over its last
// seconds when it opens, so that even a file never closed plays in real time: 0.5 to 30 pictures
// a second, none of them whole numbers of the last second's count.
TEST_F(ChannelRecording, ASwfFileOpensWithTheRateOfTheCamerasLastSeconds)
{
    const TENCODER_SETTINGS cameraSettings = EncoderSettings(7, 0, 352, 288);
    TMEDIA_SESSION* camera = MediaOpenEncoder(&cameraSettings);
    ASSERT_NE(camera, nullptr);
    const std::vector<TTestPacket> video = EncodeVideo(camera, 120, 5);
    MediaCloseSession(camera);
    const TDECODER_SETTINGS settings = DecoderSettings(7, 0, 352, 288);
    TMEDIA_SESSION* decoder = MediaOpenDecoder(&settings);
    ASSERT_NE(decoder, nullptr);
    A::SetSourceType(*channel, SOURCE_HTTP_H264);
    A::DecoderSettings(*channel) = settings;
    A::SetDecoderSession(*channel, decoder);
    g_RecordConfig[kIndex].recfile = REC_FILE_SWF;

    for (const double fps : {0.5, 1.0, 5.0, 13.6, 30.0}) {
        SCOPED_TRACE(testing::Message() << fps << " fps");
        const DWORD start = clock.tick + 60000; // the last rate's pictures are long gone
        int sent = 0;
        auto deliver = [&] {
            const TTestPacket& p = video[size_t(sent) % video.size()];
            clock.tick = start + DWORD(std::lround(sent * 1000 / fps));
            A::CheckRecordSegment(*channel);
            A::DeliverPacket(*channel, p.bytes.data(), int32_t(p.bytes.size()),
                             MakeFrameWord(true, 1, DWORD(p.bytes.size()), p.key, 7, 0));
            A::SettleRecording(*channel);
            ++sent;
        };
        while (sent < std::max(5, int(fps * 10))) // the camera's last ten seconds
            deliver();
        SetManual(1);
        while (sent % 5 != 0) // the next key frame opens the file
            deliver();
        const int first = sent;
        while (sent < first + std::max(10, int(fps * 4)))
            deliver();
        const std::string file = (Folder() / Names(Folder()).back()).string();
        fs::copy_file(file, root / "crashed.swf", fs::copy_options::overwrite_existing);
        SetManual(0);
        Check();
        clock.AddSeconds(1);

        // Unfinished, as after a crash: what reached the disk plays at the rate it opened with.
        const std::string crashed = (root / "crashed.swf").string();
        const int kept = CountPackets(ProbePackets(crashed), "video");
        EXPECT_GE(kept, 2);
        EXPECT_NEAR(PlayedSeconds(crashed), kept / fps, kept / fps * 0.02);
        const int recorded = sent - first;
        EXPECT_NEAR(PlayedSeconds(file), recorded / fps, recorded / fps * 0.02);
    }
    A::SetDecoderSession(*channel, nullptr);
    MediaCloseSession(decoder);
}

namespace {

// The H.264 camera through the channel's queue and processing pass, recorded into ASF: the
// channel decodes every picture and transcodes it, so what its decoder skips the file lacks.
class TranscodedCameraRecording : public NetworkRecording
{
protected:
    void SetUp() override
    {
        NetworkRecording::SetUp();
        threadId = A::SwapThreadId(*channel, 0); // the test thread plays the channel thread
        A::SetSourceText(*channel, "http://127.0.0.1/livestream");
        g_RecordConfig[kIndex].recfile = REC_FILE_ASF;
        g_RecordConfig[kIndex].enc_method = 0;
        A::SetupTranscoding(*channel);
    }
    void TearDown() override
    {
        channel->StopRecordFile();
        A::SettleRecording(*channel);
        A::SwapThreadId(*channel, threadId);
        NetworkRecording::TearDown();
    }
    // The camera's picture i comes in from the receive thread, at the camera's pace.
    void Push(int i) { Push(i, base + DWORD(i) * 1000 / DWORD(fps)); }
    void Push(int i, DWORD at)
    {
        const TTestPacket& p = video[size_t(i) % video.size()];
        clock.tick = at;
        TMEDIA_FORMAT format;
        format.codecType = 1;
        format.width = 352;
        format.height = 288;
        channel->PushFrame(1, p.bytes.data(), int32_t(p.bytes.size()), format);
    }
    // Processing passes until the queue is empty.
    void Process()
    {
        DWORD flags = 0;
        for (int pass = 0; pass < 1000 && A::Queue(*channel).PeekFlags(&flags); ++pass)
            A::Dispatch(*channel, UM_PROCESS_FRAMES);
        A::SettleRecording(*channel);
    }
    // Ends the recording; its newest file (empty when there is none).
    std::string StopAndTakeNewestFile()
    {
        Stop();
        clock.AddSeconds(1);
        const std::vector<std::string> names = Names(Folder());
        EXPECT_FALSE(names.empty());
        return names.empty() ? std::string() : (Folder() / names.back()).string();
    }

    DWORD threadId = 0;
    DWORD base = 1000; // the tick of picture 0
};

} // namespace

// The machine stalls the channel thread (a file opening, another program, the process stopped):
// the pictures that came meanwhile wait in its queue, as many as it holds (119 frames; more wait
// in the socket). Each is decoded, as a decoder faster than its camera works the lateness off, so
// the transcoded file keeps every picture. (A channel with more than a second of pictures queued
// skipped to the camera's next key frame, which cost the file every picture to it: up to a key
// interval, 100 s for some cameras.)
TEST_F(TranscodedCameraRecording, AStallCostsTheTranscodedFileNoPictureWhileDecodingCatchesUp)
{
    SetManual(1);
    for (const int stalled : {7, 31, 90, 119}) {
        SCOPED_TRACE(testing::Message() << stalled << " pictures behind");
        const uint32_t skippedBefore = channel->GetDropCounts().transcodeSkipped;
        // From a key frame on, one picture at a time; the stall 10 pictures in; then a key
        // interval more.
        const int total = 10 + stalled + 30;
        for (int i = 0; i < 10; ++i) {
            Push(i);
            Process();
        }
        for (int i = 10; i < 10 + stalled; ++i)
            Push(i);
        Process();
        for (int i = 10 + stalled; i < total; ++i) {
            Push(i);
            Process();
        }
        const std::string file = StopAndTakeNewestFile();
        auto info = ProbeFlat(file, {"-count_frames", "-show_entries", "stream=codec_name,nb_read_frames"});
        EXPECT_EQ(info["streams.stream.0.codec_name"], "msmpeg4v3");
        EXPECT_EQ(info["streams.stream.0.nb_read_frames"], std::to_string(total));
        EXPECT_EQ(channel->GetDropCounts().transcodeSkipped - skippedBefore, 0u);
        base += DWORD(total) * 1000 / DWORD(fps); // the camera goes on at its pace
    }
}

// A decoder slower than its camera (the channel thread decodes four pictures while the camera
// sends five) never works its lateness off: once its pictures are more than a second late and ten
// seconds of them have not made it a second less late, the channel skips to the camera's next key
// frame.
// Every picture is in the file or counted as skipped, and the queue never overflows.
TEST_F(TranscodedCameraRecording, ADecoderSlowerThanItsCameraSkipsToTheNextKeyFrameAndCountsTheLoss)
{
    SetManual(1);
    constexpr int kTotal = 600; // 20 s
    for (int i = 0; i < kTotal; ++i) {
        Push(i);
        if (i % 5 == 4)
            A::Dispatch(*channel, UM_PROCESS_FRAMES); // four pictures decoded
    }
    Process();
    const std::string file = StopAndTakeNewestFile();
    auto info = ProbeFlat(file, {"-count_frames", "-show_entries", "stream=nb_read_frames"});
    const int pictures = std::atoi(info["streams.stream.0.nb_read_frames"].c_str());
    const TCHANNEL_DROPS drops = channel->GetDropCounts();
    std::fprintf(stderr, "%d pictures in the file, %u skipped\n", pictures, drops.transcodeSkipped);
    EXPECT_GT(drops.transcodeSkipped, 0u);
    EXPECT_EQ(pictures + int(drops.transcodeSkipped), kTotal);
    EXPECT_EQ(drops.queueRefused, 0u);
}

// A camera of large pictures (40 KB each, 9.6 Mbit/s at 30 a second): a stall of half a second
// queues more than half the queue's bytes, and the camera's next packets wait in the socket for
// room. Each picture is decoded as the decoder works the lateness off, so the transcoded file
// keeps every one. (Half the queue's bytes put the channel behind, which cost the file every
// picture to the camera's next key frame: a stall of a second or two of a 3 Mbit/s camera.)
TEST_F(TranscodedCameraRecording, AStallOfLargePicturesCostsTheTranscodedFileNoPicture)
{
    SetManual(1);
    constexpr size_t kPictureBytes = 40000;
    const auto push = [&](int i) {
        // The camera's picture with filler data after it, which decoders pass over.
        std::vector<BYTE> bytes = video[size_t(i) % video.size()].bytes;
        const BYTE filler[] = {0, 0, 0, 1, 12};
        bytes.insert(bytes.end(), std::begin(filler), std::end(filler));
        bytes.resize(kPictureBytes - 1, 0xFF);
        bytes.push_back(0x80);
        clock.tick = base + DWORD(i) * 1000 / DWORD(fps);
        TMEDIA_FORMAT format;
        format.codecType = 1;
        format.width = 352;
        format.height = 288;
        channel->PushFrame(1, bytes.data(), int32_t(bytes.size()), format);
    };
    constexpr int kStalled = 15; // 600 KB of the queue's 768 KB
    constexpr int kTotal = 10 + kStalled + 35;
    for (int i = 0; i < 10; ++i) {
        push(i);
        Process();
    }
    for (int i = 10; i < 10 + kStalled; ++i)
        push(i);
    ASSERT_GT(A::Queue(*channel).GetQueuedBytes(), A::Queue(*channel).GetCapacity() / 2);
    Process();
    for (int i = 10 + kStalled; i < kTotal; ++i) {
        push(i);
        Process();
    }
    const std::string file = StopAndTakeNewestFile();
    auto info = ProbeFlat(file, {"-count_frames", "-show_entries", "stream=nb_read_frames"});
    EXPECT_EQ(info["streams.stream.0.nb_read_frames"], std::to_string(kTotal));
    EXPECT_EQ(channel->GetDropCounts().transcodeSkipped, 0u);
    EXPECT_EQ(channel->GetDropCounts().queueRefused, 0u);
}

// The network's delay rises for good (a deep buffer on the way, a slower route): from picture 10 on,
// each comes 3 s after the time the camera's clock gives it, and the channel decodes it as it
// comes. Its pictures stay 3 s late, but no decoder could work that off: with no picture waiting
// behind the one it takes, it is not slower than its camera, and the file keeps every picture.
// (Read as a decoder that gains nothing, it cost the file every picture to each next key frame,
// whole key intervals on a camera of long ones.)
TEST_F(TranscodedCameraRecording, PicturesThatComeLateForGoodCostTheTranscodedFileNoPicture)
{
    SetManual(1);
    constexpr int kTotal = 150;    // 5 s, a key frame each second
    constexpr DWORD kLateMs = 3000;
    for (int i = 0; i < 10; ++i) {
        Push(i);
        Process();
    }
    for (int i = 10; i < kTotal; ++i) {
        const TTestPacket& p = video[size_t(i) % video.size()];
        clock.tick = base + DWORD(i) * 1000 / DWORD(fps) + kLateMs;
        const int32_t length = int32_t(p.bytes.size());
        ASSERT_EQ(A::Queue(*channel).PutFrame(p.bytes.data(), MakeFrameWord(true, 1, DWORD(length), p.key, 1, 0),
                                               length, length, clock.tick - kLateMs),
                  1);
        Process();
    }
    const std::string file = StopAndTakeNewestFile();
    auto info = ProbeFlat(file, {"-count_frames", "-show_entries", "stream=nb_read_frames"});
    EXPECT_EQ(info["streams.stream.0.nb_read_frames"], std::to_string(kTotal));
    EXPECT_EQ(channel->GetDropCounts().transcodeSkipped, 0u);
}

namespace {

struct TQueuedAtEnd {
    int queued;
    DWORD stepMs; // the clock's step at each look while the queue drains
};

class TranscodedRecordingAtConnectionEnd : public TranscodedCameraRecording,
                                           public testing::WithParamInterface<TQueuedAtEnd>
{
};

} // namespace

// The connection ends (a disconnect, the station's exit) while pictures wait in the queue behind a
// channel thread that was busy: each is decoded into the transcoded file, in order, before the
// file closes, also when the decoder is slower than its camera meanwhile (each look at the clock
// finds it 50 ms on). (They passed on undecoded, as for a recording kept as sent, which cost each
// transcoded file its last 19-119 pictures at every disconnect.)
TEST_P(TranscodedRecordingAtConnectionEnd, PicturesStillQueuedWhenTheConnectionEndsAreInTheTranscodedFile)
{
    const TQueuedAtEnd c = GetParam();
    SetManual(1);
    for (int i = 0; i < 10; ++i) {
        Push(i);
        Process();
    }
    for (int i = 10; i < 10 + c.queued; ++i)
        Push(i);
    ASSERT_TRUE(A::Queue(*channel).PeekFlags(nullptr));
    clock.step = c.stepMs;
    A::Dispatch(*channel, UM_DISCONNECT);
    clock.step = 0;
    A::SettleRecording(*channel);
    const std::vector<std::string> names = Names(Folder());
    ASSERT_EQ(names.size(), 1u);
    auto info = ProbeFlat((Folder() / names.back()).string(), {"-count_frames", "-show_entries", "stream=nb_read_frames"});
    EXPECT_EQ(info["streams.stream.0.nb_read_frames"], std::to_string(10 + c.queued));
    EXPECT_EQ(channel->GetDropCounts().transcodeSkipped, 0u);
}

INSTANTIATE_TEST_SUITE_P(Queued, TranscodedRecordingAtConnectionEnd,
                         testing::Values(TQueuedAtEnd{19, 0}, TQueuedAtEnd{119, 0}, TQueuedAtEnd{119, 50}));

namespace {

// The same camera with G.711 sound in 10 ms packets (RTP stamps at 8 kHz), recorded into ASF with
// the sound transcoded: a hundred sound packets a second share the queue with the pictures.
class TranscodedCameraWithSound : public TranscodedCameraRecording
{
protected:
    void SetUp() override
    {
        TranscodedCameraRecording::SetUp();
        TMEDIA_SESSION* silent = A::DecoderSession(*channel);
        A::SetDecoderSession(*channel, nullptr);
        MediaCloseSession(silent);
        TDECODER_SETTINGS settings = A::DecoderSettings(*channel);
        settings.audioCodec = 9;
        settings.audioKbps = 64;
        settings.sampleRate = 8000;
        TMEDIA_SESSION* decoder = MediaOpenDecoder(&settings);
        ASSERT_NE(decoder, nullptr);
        A::DecoderSettings(*channel) = settings;
        A::SetDecoderSession(*channel, decoder);
        A::SetAudioPresent(*channel, 1);
        A::SetupTranscoding(*channel);
        ASSERT_NE(A::AudioTarget(*channel), 0);
    }
    // The camera's next sound packet of `packetMs`, come `lateMs` after it was whole; on a camera
    // clock running `pace` times the station's. `silent`: the camera's samples that are silence.
    void PushSound(int packetMs = 10, DWORD lateMs = 0, double pace = 1,
                   const std::function<bool(int64_t)>& silent = nullptr)
    {
        const int samples = 8 * packetMs;
        clock.tick = kSoundOrigin + DWORD(std::llround((sent + 1) * packetMs / pace)) + lateMs;
        TMEDIA_FORMAT format;
        format.codecType = 9;
        std::vector<BYTE> packet(size_t(samples), 0);
        for (size_t k = 0; k < packet.size(); ++k) {
            const int64_t sample = int64_t(sent) * samples + int64_t(k);
            // a quiet buzz, never silence (0xFF: the code of silence)
            packet[k] = silent && silent(sample) ? BYTE(0xFF) : BYTE(0x40 + sample % 16);
        }
        channel->PushFrame(2, packet.data(), int32_t(packet.size()), format,
                           TCAMERA_STAMP{uint32_t(sent * samples), 8000});
        ++sent;
    }
    // The camera's picture i and, before it, the sound packets that were whole by its time.
    void PushWithSound(int i)
    {
        while (kSoundOrigin + DWORD(sent + 1) * 10 <= base + DWORD(i) * 1000 / DWORD(fps))
            PushSound();
        Push(i);
    }
    // 60 pictures recorded with their sound, then the recording stopped: the next packet's check
    // stops the file.
    void RecordSixtyThenStop()
    {
        SetManual(1);
        for (int i = 0; i < 60; ++i) {
            PushWithSound(i);
            Process();
        }
        SetManual(0);
        PushWithSound(60);
        Process();
    }

    static constexpr DWORD kSoundOrigin = 1000; // the first picture's tick
    int sent = 0; // sound packets so far
};

// The sound packets' span in a file, from the first one's start to the last one's end.
double SoundSpan(const std::string& file)
{
    auto sound = ProbeFlat(file, {"-select_streams", "a", "-show_entries", "packet=pts_time,duration_time"});
    double first = -1;
    double end = 0;
    for (int k = 0; sound.count("packets.packet." + std::to_string(k) + ".pts_time"); ++k) {
        const std::string prefix = "packets.packet." + std::to_string(k) + ".";
        const double pts = std::atof(sound[prefix + "pts_time"].c_str());
        first = first < 0 ? pts : first;
        end = pts + std::atof(sound[prefix + "duration_time"].c_str());
    }
    return end - first;
}

// Each file in `folder` but those of `before`: its pictures (its first stream's packets) and the
// span of its sound (`soundSecond`: checked to be its second stream).
std::vector<std::pair<int, double>> FilesMadeSince(const fs::path& folder, const std::vector<std::string>& before,
                                                   bool soundSecond)
{
    std::vector<std::pair<int, double>> made;
    for (const std::string& name : Names(folder)) {
        if (std::find(before.begin(), before.end(), name) != before.end())
            continue;
        const std::string path = (folder / name).string();
        auto info = ProbeFlat(path, {"-count_packets", "-show_entries", "stream=codec_type,nb_read_packets"});
        if (soundSecond)
            EXPECT_EQ(info["streams.stream.1.codec_type"], "audio") << name;
        made.emplace_back(std::atoi(info["streams.stream.0.nb_read_packets"].c_str()), SoundSpan(path));
    }
    return made;
}

} // namespace

// A camera that sends its sound in 10 ms packets queues a hundred of them a second beside its
// pictures. They cost the decoder nothing, so a stall with them is worked off as one without them,
// up to a full queue (119 frames: the camera's next packet waits for room): the transcoded file
// keeps every picture and its sound lasts as long as its pictures. (Counted as if they were
// pictures, half a second's stall put the channel behind; later a full queue, under a second of
// pictures at 30 a second, still did: each cost the file every picture to the camera's next key
// frame, so its sound outlasted its pictures by a key interval.)
TEST_F(TranscodedCameraWithSound, TenMillisecondSoundBesideAStallCostsTheTranscodedFileNoPicture)
{
    const struct
    {
        int stalled; // pictures queued while the channel thread stood still, with their sound
        int ahead;   // sound packets that came before the next picture, queued too
        int queued;  // frames queued in all
    } cases[] = {{15, 0, 65}, {24, 0, 104}, {24, 14, 118}, {24, 15, 119}};
    SetManual(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stalled << " pictures behind, " << c.ahead << " sound packets ahead");
        const uint32_t skippedBefore = channel->GetDropCounts().transcodeSkipped;
        for (int i = 0; i < 10; ++i) {
            PushWithSound(i);
            Process();
        }
        for (int i = 10; i < 10 + c.stalled; ++i)
            PushWithSound(i);
        for (int k = 0; k < c.ahead; ++k)
            PushSound();
        BYTE frames = 0;
        A::Queue(*channel).CountFrames();
        A::Queue(*channel).GetCounts(nullptr, &frames);
        EXPECT_EQ(frames, c.queued);
        Process();
        for (int i = 10 + c.stalled; i < 90; ++i) {
            PushWithSound(i);
            Process();
        }
        const std::string file = StopAndTakeNewestFile();
        auto info = ProbeFlat(file, {"-count_frames", "-show_entries", "stream=codec_type,nb_read_frames"});
        ASSERT_EQ(info["streams.stream.0.codec_type"], "video");
        ASSERT_EQ(info["streams.stream.1.codec_type"], "audio");
        EXPECT_EQ(info["streams.stream.0.nb_read_frames"], "90");
        EXPECT_EQ(channel->GetDropCounts().transcodeSkipped - skippedBefore, 0u);
        base += 90 * 1000 / DWORD(fps); // the camera goes on at its pace
        // The file's sound ends with its pictures; the encoder keeps back what it holds at the
        // close (a part of an MP3 frame, and its own delay).
        const double pictures = std::atof(info["streams.stream.0.nb_read_frames"].c_str()) / fps;
        const double span = SoundSpan(file);
        const std::string said = "sound " + std::to_string(span) + " s for " + std::to_string(pictures) + " s of pictures";
        EXPECT_LT(span, pictures + 0.1) << said;
        EXPECT_GT(span, pictures - 0.25) << said;
    }
}

// A recording stopped while the pictures go on, or started again at once: the stopped file still
// takes the sound stamped before the picture that followed it, what the encoder held at the stop
// included, so its sound lasts as long as its pictures (it ended up to a quarter second short),
// and the next file begins with the sound after it.
TEST_F(TranscodedCameraWithSound, AStoppedFileTakesTheSoundStampedBeforeTheNextPicture)
{
    for (const bool again : {false, true}) {
        SCOPED_TRACE(again ? "recording again at once" : "the pictures go on");
        const std::vector<std::string> before = Names(Folder());
        RecordSixtyThenStop();
        if (again)
            SetManual(1);
        for (int i = 61; i < 90; ++i) {
            PushWithSound(i);
            Process();
        }
        SetManual(0);
        Stop();
        clock.AddSeconds(1);
        base += 90 * 1000 / DWORD(fps);
        std::vector<std::string> made;
        for (const std::string& name : Names(Folder()))
            if (std::find(before.begin(), before.end(), name) == before.end())
                made.push_back((Folder() / name).string());
        ASSERT_EQ(made.size(), again ? 2u : 1u);
        auto info = ProbeFlat(made[0], {"-count_frames", "-show_entries", "stream=codec_type,nb_read_frames"});
        ASSERT_EQ(info["streams.stream.1.codec_type"], "audio");
        const double pictures = std::atof(info["streams.stream.0.nb_read_frames"].c_str()) / fps;
        const double sound = SoundSpan(made[0]);
        std::fprintf(stderr, "stopped file: %.3f s of pictures, %.3f s of sound\n", pictures, sound);
        EXPECT_EQ(info["streams.stream.0.nb_read_frames"], "60");
        EXPECT_GT(sound, pictures - 0.1);
        EXPECT_LT(sound, pictures + 0.1);
        if (again) {
            auto next = ProbeFlat(made[1], {"-count_frames", "-show_entries", "stream=codec_type,nb_read_frames"});
            EXPECT_EQ(next["streams.stream.1.codec_type"], "audio");
            EXPECT_GT(SoundSpan(made[1]), 0.5);
        }
    }
}

// A camera that sends its sound in 5 s packets, twelve a minute, each up to a quarter second late
// (the fake camera's own are, when their tone takes the machine's time): the file holds the
// camera's sound without a silence. (The sound clock took the lateness of so few packets for the
// camera's clock drifting from the station's and moved the sound by it: 75 ms of silence 70 s in,
// then 50 ms of the camera's sound left out 10 s later.)
TEST_F(TranscodedCameraWithSound, FiveSecondSoundPacketsComingLateNowAndThenLeaveNoSilence)
{
    fps = 5;
    SetManual(1);
    uint32_t late = 125; // each packet's lateness, 0-250 ms, from a sequence of its own
    for (int i = 0; i < 150 * fps; ++i) {
        const DWORD at = base + DWORD(i) * 1000 / DWORD(fps);
        while (kSoundOrigin + DWORD(sent + 1) * 5000 <= at) {
            late = (late * 1103515245u + 12345u) & 0x7FFFFFFFu;
            PushSound(5000, (late >> 16) % 251);
        }
        Push(i);
        Process();
    }
    const std::string file = StopAndTakeNewestFile();
    ASSERT_FALSE(file.empty());
    const std::string detected = RunTool({"ffmpeg", "-v", "error", "-i", file, "-map", "0:a:0", "-af",
                                          "silencedetect=noise=-50dB:d=0.02,ametadata=print:file=-", "-f", "null", "-"});
    std::vector<double> starts;
    for (size_t at = detected.find("silence_start="); at != std::string::npos; at = detected.find("silence_start=", at + 1))
        if (const double start = std::atof(detected.c_str() + at + 14); start > 0.5) // not the encoder's start
            starts.push_back(start);
    const double sound = double(RunTool({"ffmpeg", "-v", "error", "-i", file, "-map", "0:a:0", "-ac", "1", "-ar", "8000",
                                         "-f", "s16le", "-"}).size()) / 2 / 8000;
    std::fprintf(stderr, "%.2f s of sound, %zu silences:", sound, starts.size());
    for (const double start : starts)
        std::fprintf(stderr, " %.3f", start);
    std::fprintf(stderr, "\n");
    EXPECT_GT(sound, 140);
    EXPECT_TRUE(starts.empty());
}

namespace {

// The starts of the silences of 30 ms and more in a file's sound after `after` s (the encoder's
// own start is silent), at the file's own times.
std::vector<double> SilenceStarts(const std::string& file, double after)
{
    const std::string detected = RunTool({"ffmpeg", "-v", "error", "-copyts", "-i", file, "-map", "0:a:0", "-af",
                                          "silencedetect=noise=-50dB:d=0.03,ametadata=print:file=-", "-f", "null",
                                          "-"});
    std::vector<double> starts;
    for (size_t at = detected.find("silence_start="); at != std::string::npos;
         at = detected.find("silence_start=", at + 1))
        if (const double start = std::atof(detected.c_str() + at + 14); start > after)
            starts.push_back(start);
    return starts;
}

} // namespace

// A camera whose clock runs 5 % slow or fast against the station's, with sound in 100 ms and in
// 2 s packets: its sound is played at its clock's pace, so that every moment of it lies with the
// pictures of its time. Marks of silence in the camera's sound, each at another place in its
// packet, keep the camera's spacing on the station's clock, and lie where the pictures of their
// camera time lie once the clock's pace is known. (The sound kept the camera's count of
// samples and moved to its place in steps of 40 ms and more, a hole or a cut each, and within a
// packet it ran at the camera's pace: a slow camera's sound had holes of 35-105 ms, a fast one's
// marks of 2 s packets lay up to 0.07 s off. Later the first packet's length, taken on the
// station's clock before the pace was known, set the sound off its pictures by that length times
// the skew for the whole connection: 0.1 s with 2 s packets.)
class SkewedCameraSound : public TranscodedCameraWithSound,
                          public testing::WithParamInterface<std::tuple<double, int>>
{
};

TEST_P(SkewedCameraSound, KeepsItsPlaceWithinEachPacket)
{
    const auto [pace, packetMs] = GetParam();
    fps = 5;
    constexpr int kSeconds = 120;
    constexpr int64_t kMarkSamples = 8 * 50;
    // The camera sample of mark k (from 1 on; none in the encoder's start).
    const auto markAt = [](int k) { return int64_t(8) * (10000 * k + 100 + 370 * (k % 5)); };
    const auto silent = [&](int64_t sample) {
        const int k = int(sample / 80000);
        return k >= 1 && sample >= markAt(k) && sample < markAt(k) + kMarkSamples;
    };
    SetManual(1);
    for (int i = 0; i < kSeconds * fps; ++i) {
        const double cameraMs = i * 1000.0 / fps;
        while ((sent + 1) * packetMs <= cameraMs)
            PushSound(packetMs, base - kSoundOrigin, pace, silent);
        Push(i, base + DWORD(std::llround(cameraMs / pace)));
        Process();
    }
    const std::string file = StopAndTakeNewestFile();
    ASSERT_FALSE(file.empty());
    // The file's own times, those of its pictures and sound alike.
    const std::vector<double> marks = SilenceStarts(file, 0.5);
    ASSERT_EQ(marks.size(), size_t(kSeconds / 10 - 1)) << testing::PrintToString(marks);
    // Each mark against the fourth (40 s in: a camera of 2 s packets has shown its clock's pace by
    // then), by the camera's spacing on the station's clock.
    constexpr size_t kReference = 3;
    double worst = 0;
    for (size_t k = kReference + 1; k < marks.size(); ++k) {
        const double expected = double(markAt(int(k + 1)) - markAt(int(kReference + 1))) / 8000 / pace;
        const double off = marks[k] - marks[kReference] - expected;
        std::fprintf(stderr, " %.3f", off);
        worst = std::max(worst, std::abs(off));
    }
    std::fprintf(stderr, "\n");
    EXPECT_LT(worst, 0.03);

    // Each mark from the fourth on against picture 0's place and the camera's time between them.
    auto pictures = ProbeFlat(file, {"-select_streams", "v", "-show_entries", "packet=pts_time"});
    ASSERT_EQ(pictures.count("packets.packet." + std::to_string(kSeconds * fps - 1) + ".pts_time"), 1u)
        << "every picture is in the file, the first one first";
    const double picture0 = std::atof(pictures["packets.packet.0.pts_time"].c_str());
    double farthest = 0;
    for (size_t k = kReference; k < marks.size(); ++k) {
        const double off = marks[k] - picture0 - double(markAt(int(k + 1))) / 8000 / pace;
        std::fprintf(stderr, " %+.3f", off);
        farthest = std::max(farthest, std::abs(off));
    }
    std::fprintf(stderr, " beside the pictures\n");
    EXPECT_LT(farthest, 0.03);
}

INSTANTIATE_TEST_SUITE_P(SlowAndFastClocks, SkewedCameraSound,
                         testing::Combine(testing::Values(0.95, 1.0, 1.05), testing::Values(100, 2000)));

// What a transcoded camera's sound is recorded into, and how long after its pictures the camera
// began sending it.
struct TSoundInFile
{
    BYTE recfile;
    int soundFromMs;
};

void PrintTo(const TSoundInFile& c, std::ostream* os)
{
    *os << "container " << int(c.recfile) << ", sound from " << c.soundFromMs << " ms";
}

class SoundBesideItsPictures : public TranscodedCameraWithSound, public testing::WithParamInterface<TSoundInFile>
{
};

// A mark of silence in the camera's sound plays with the pictures of its camera time in every
// container, read back as players read it: MP3 and AAC decode to sound that lies behind what
// their encoder was given (MP3 1,105 samples, 50 ms; AAC 1,024), and AVI keeps no time for its
// sound but its first frame's, at its first picture. (Stamped as given, every mark lay that much
// late; and AVI's sound began with its first picture whenever the camera began it.)
TEST_P(SoundBesideItsPictures, MarksPlayWithThePicturesOfTheirTime)
{
    const TSoundInFile c = GetParam();
    g_RecordConfig[kIndex].recfile = c.recfile;
    A::SetupTranscoding(*channel);
    ASSERT_NE(A::AudioTarget(*channel), 0);
    fps = 5;
    constexpr int kSeconds = 12;
    constexpr int kPacketMs = 100;
    // A mark 50 ms long at 1,025 ms of every 2 s of the camera's time.
    const auto silent = [](int64_t sample) { return sample >= 8 * 1025 && (sample - 8 * 1025) % 16000 < 400; };
    SetManual(1);
    sent = c.soundFromMs / kPacketMs;
    for (int i = 0; i < kSeconds * fps; ++i) {
        const double cameraMs = i * 1000.0 / fps;
        while ((sent + 1) * kPacketMs <= cameraMs)
            PushSound(kPacketMs, 0, 1, silent);
        Push(i);
        Process();
    }
    const std::string file = StopAndTakeNewestFile();
    ASSERT_FALSE(file.empty());
    auto pictures = ProbeFlat(file, {"-select_streams", "v", "-show_entries", "packet=pts_time"});
    ASSERT_EQ(pictures.count("packets.packet." + std::to_string(kSeconds * fps - 1) + ".pts_time"), 1u)
        << "every picture is in the file, the first one first";
    const double picture0 = std::atof(pictures["packets.packet.0.pts_time"].c_str());
    // Not the silence before the sound began.
    const std::vector<double> marks = SilenceStarts(file, 0.9);
    ASSERT_EQ(marks.size(), size_t(kSeconds / 2)) << testing::PrintToString(marks);
    double farthest = 0;
    for (size_t k = 0; k < marks.size(); ++k) {
        const double off = marks[k] - picture0 - (1.025 + 2.0 * double(k));
        std::fprintf(stderr, " %+.3f", off);
        farthest = std::max(farthest, std::abs(off));
    }
    std::fprintf(stderr, " beside the pictures\n");
    EXPECT_LT(farthest, 0.02);
}

INSTANTIATE_TEST_SUITE_P(Containers, SoundBesideItsPictures,
                         testing::Values(TSoundInFile{REC_FILE_AVI, 0}, TSoundInFile{REC_FILE_AVI, 300},
                                         TSoundInFile{REC_FILE_MP4, 0}, TSoundInFile{REC_FILE_MP4, 300},
                                         TSoundInFile{REC_FILE_MOV, 0}, TSoundInFile{REC_FILE_FLV, 0},
                                         TSoundInFile{REC_FILE_ASF, 0}));

// Sound that never came for 2 to 60 s (refused while the channel was behind after a long stall, or
// lost on the way) while the camera's stamps went on: silence takes its place, so that the file's
// sound lasts as long as its pictures and what follows the hole stays with its pictures. (A hole
// of more than 10 s started the sound's time afresh without silence: the file's sound was short by
// the hole.)
TEST_F(TranscodedCameraWithSound, SoundMissingForAMinuteIsWrittenAsSilence)
{
    fps = 5;
    SetManual(1);
    for (const int holeSeconds : {2, 20, 60}) {
        SCOPED_TRACE(testing::Message() << holeSeconds << " s without sound");
        const int pictures = (30 + holeSeconds) * fps;
        for (int i = 0; i < pictures; ++i) {
            const DWORD at = base + DWORD(i) * 1000 / DWORD(fps);
            while (kSoundOrigin + DWORD(sent + 1) * 100 <= at) {
                const int second = (sent * 100 - int(base - kSoundOrigin)) / 1000;
                if (second >= 10 && second < 10 + holeSeconds)
                    ++sent; // counted by the camera, never come
                else
                    PushSound(100);
            }
            Push(i);
            Process();
        }
        const std::string file = StopAndTakeNewestFile();
        ASSERT_FALSE(file.empty());
        base += DWORD(pictures) * 1000 / DWORD(fps);
        const double sound = double(RunTool({"ffmpeg", "-v", "error", "-i", file, "-map", "0:a:0", "-ac", "1", "-ar",
                                             "8000", "-f", "s16le", "-"}).size()) / 2 / 8000;
        EXPECT_NEAR(sound, double(pictures) / fps, 0.5);
    }
}

namespace {

// What comes after a recording stops while its file still waits for its sound.
enum class EAfterStop
{
    PicturesGoOn,  // the camera goes on sending pictures and sound
    RecordingAgain, // as PicturesGoOn, the recording started again at once
    SoundAlone,    // sound, no more pictures
    Disconnect,    // the connection ends (the camera gone, or the station closing)
    StationStalls, // the station stands still 7 s, then takes what came meanwhile at once
    NothingComes,  // the camera sends nothing more for 7 s (the main window's checks go on)
};

void PrintTo(EAfterStop after, std::ostream* os)
{
    constexpr const char* kNames[] = {"pictures go on", "recording again at once", "sound alone", "the connection ends",
                                      "the station stalls 7 s", "nothing comes for 7 s"};
    *os << kNames[int(after)];
}

class StoppedFileSound : public TranscodedCameraWithSound,
                         public testing::WithParamInterface<std::tuple<BYTE, EAfterStop>>
{
protected:
    // Records 60 pictures with their sound into the container, stops at the next packet's check,
    // then what follows; the stopped file as it is then on the drive (as a station killed then
    // would leave it), and closed after.
    void RecordAndStop()
    {
        const auto [container, after] = GetParam();
        g_RecordConfig[kIndex].recfile = container;
        A::SetupTranscoding(*channel);
        RecordSixtyThenStop();
        const auto shown = [&](int i) { return base + DWORD(i) * 1000 / DWORD(fps); };
        switch (after) {
        case EAfterStop::PicturesGoOn:
        case EAfterStop::RecordingAgain:
            if (after == EAfterStop::RecordingAgain)
                SetManual(1);
            for (int i = 61; i < 90; ++i) {
                PushWithSound(i);
                Process();
            }
            break;
        case EAfterStop::SoundAlone:
            for (int k = 0; k < 300; ++k) {
                PushSound();
                Process();
            }
            break;
        case EAfterStop::Disconnect:
            A::Dispatch(*channel, UM_DISCONNECT);
            break;
        case EAfterStop::StationStalls:
            for (int i = 61; i < 90; ++i) {
                while (kSoundOrigin + DWORD(sent + 1) * 10 <= shown(i))
                    PushSound(10, 7000);
                Push(i, shown(i) + 7000);
            }
            Process();
            break;
        case EAfterStop::NothingComes:
            // The channel's own thread wakes (here at the main window's check; with nothing at
            // all, at the end of its wait) and finds the wait over.
            clock.tick += 7000;
            PostThreadMessage(threadId, UM_KEEPALIVE_TICK, 0, 0);
            for (int k = 0; k < 1000 && A::SoundTailOpen(*channel); ++k)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            break;
        }
        A::SettleRecording(*channel);
        if (after == EAfterStop::RecordingAgain) { // and stopped again, which closes the first file
            channel->StopRecordFile();
            A::CloseStoppedFile(*channel);
            A::SettleRecording(*channel);
        }
        const std::vector<std::string> names = Names(Folder());
        ASSERT_EQ(names.size(), after == EAfterStop::RecordingAgain ? 2u : 1u);
        file = (Folder() / names[0]).string();
        waiting = A::SoundTailOpen(*channel);
        asLeft = (root / ("as-left" + fs::path(file).extension().string())).string();
        fs::copy_file(file, asLeft, fs::copy_options::overwrite_existing);
        A::CloseStoppedFile(*channel);
        A::SettleRecording(*channel);
        clock.AddSeconds(1);
    }
    // A file's pictures (packets, so that a picture the player cannot decode still counts) and
    // the span of its sound.
    static std::pair<int, double> Contents(const std::string& path)
    {
        auto info = ProbeFlat(path, {"-count_packets", "-show_entries", "stream=codec_type,nb_read_packets"});
        EXPECT_EQ(info["streams.stream.1.codec_type"], "audio") << path;
        return {std::atoi(info["streams.stream.0.nb_read_packets"].c_str()), SoundSpan(path)};
    }

    std::string file;   // the stopped file
    std::string asLeft; // a copy of it as the drive held it before it was closed
    bool waiting = false; // it still waited for its sound then
};

// Every container that takes a stopped file's sound (SWF takes none after its pictures).
auto StoppedFileContainers()
{
    return testing::Values(REC_FILE_AVI, REC_FILE_MP4, REC_FILE_MOV, REC_FILE_FLV, REC_FILE_ASF);
}

} // namespace

// A stopped file whose camera goes on (with pictures, or with sound alone) takes the sound stamped
// before the end of its pictures and then closes, in every container that takes it: its sound
// lasts as long as its 60 pictures. (Closed at the stop, it lacked the last 0.2-0.4 s.) So does
// one whose recording starts again at once, the next file waiting for the camera's next key frame
// (it took every sound packet until the next file began: 2.80 s of sound for 2.0 s of pictures
// with the key frame 1 s after the stop).
TEST_P(StoppedFileSound, TakesTheSoundOfItsPicturesAndCloses)
{
    RecordAndStop();
    EXPECT_FALSE(waiting);
    const auto [pictures, sound] = Contents(file);
    EXPECT_EQ(pictures, 60);
    EXPECT_NEAR(sound, pictures / double(fps), 0.1) << "sound " << sound << " s";
}

INSTANTIATE_TEST_SUITE_P(CameraGoesOn, StoppedFileSound,
                         testing::Combine(StoppedFileContainers(),
                                          testing::Values(EAfterStop::PicturesGoOn, EAfterStop::SoundAlone,
                                                          EAfterStop::RecordingAgain)));

// The connection ends just after a stop, or the station stands still for longer than the stopped
// file waits (6 s by the station's clock) and then takes the camera's packets at once: the file
// still gets the sound the station had received for it, as when the camera goes on (2.01-2.04 s
// for 2 s of pictures). (After the stall the wait was over at the first packet, by the station's
// clock, and the sound stamped before the file's end was dropped: 1.83 s of sound in AVI, FLV and
// ASF, 1.90 s in MP4 and MOV.) Fails when the connection ends: what the encoder and its ring held
// at the end is left out, the same 1.83 and 1.90 s.
class StoppedFileSoundCut : public StoppedFileSound
{
};

TEST_P(StoppedFileSoundCut, KeepsTheSoundItWaitedFor)
{
    RecordAndStop();
    const auto [pictures, sound] = Contents(file);
    EXPECT_EQ(pictures, 60);
    EXPECT_GT(sound, pictures / double(fps) - 0.05);
    EXPECT_LT(sound, pictures / double(fps) + 0.1);
}

INSTANTIATE_TEST_SUITE_P(StationStalls, StoppedFileSoundCut,
                         testing::Combine(StoppedFileContainers(), testing::Values(EAfterStop::StationStalls)));
INSTANTIATE_TEST_SUITE_P(DISABLED_ConnectionEnds, StoppedFileSoundCut,
                         testing::Combine(StoppedFileContainers(), testing::Values(EAfterStop::Disconnect)));

// A camera that sends nothing more after a stop (it stalled; the connection is cut only after 24 s
// of silence, and not at all for some sources): once the stopped file's wait is over it is closed,
// whole on the drive, so that a station killed then keeps what was recorded. (It waited for the
// next packet: as left on the drive 7 s after the stop at 30 pictures a second it held 31 of 60
// pictures in AVI and FLV, 30 in MP4 and MOV, 56 in ASF.)
class StoppedFileSoundSilentCamera : public StoppedFileSound
{
};

TEST_P(StoppedFileSoundSilentCamera, IsClosedOnceItsWaitIsOver)
{
    RecordAndStop();
    EXPECT_FALSE(waiting);
    EXPECT_EQ(Contents(asLeft).first, 60);
}

INSTANTIATE_TEST_SUITE_P(NothingComes, StoppedFileSoundSilentCamera,
                         testing::Combine(StoppedFileContainers(),
                                          testing::Values(EAfterStop::NothingComes)));

namespace {

class StoppedFileAtAChange : public TranscodedCameraWithSound, public testing::WithParamInterface<BYTE>
{
protected:
    // 90 pictures with their sound; a change of file asked at picture 20, and the recording stopped
    // at picture 25's check or (`changed`) at the check after the next file began.
    void Record(bool changed)
    {
        g_RecordConfig[kIndex].recfile = GetParam();
        A::SetupTranscoding(*channel);
        const size_t files = Names(Folder()).size();
        SetManual(1);
        bool stopped = false;
        for (int i = 0; i < 90; ++i) {
            if (i == 20)
                A::OnDayChanged(*channel);
            if (!stopped && (changed ? Names(Folder()).size() == files + 2 : i == 25)) {
                SetManual(0); // the next packet's check stops the file
                stopped = true;
            }
            PushWithSound(i);
            Process();
        }
        A::CloseStoppedFile(*channel);
        A::SettleRecording(*channel);
        clock.AddSeconds(1);
    }
    std::vector<std::pair<int, double>> Made(const std::vector<std::string>& before)
    {
        return FilesMadeSince(Folder(), before, true);
    }
};

} // namespace

// A recording stopped while a change of file (a new day) waits for the camera's key frame: the
// change is dropped, and the one file takes the sound of its pictures and closes. (A transcoded
// file's change waits for no key frame: the encoder makes one at once.)
TEST_P(StoppedFileAtAChange, StoppedWhileTheChangeWaitsTheFileTakesItsSound)
{
    const std::vector<std::string> before = Names(Folder());
    Record(false);
    const auto made = Made(before);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].first, 25);
    EXPECT_NEAR(made[0].second, made[0].first / double(fps), 0.1);
}

INSTANTIATE_TEST_SUITE_P(KeptAsSent, StoppedFileAtAChange,
                         testing::Values(REC_FILE_AVI, REC_FILE_MP4, REC_FILE_MOV, REC_FILE_FLV));

// Stopped just after the next file began: the file it replaced still takes its own late sound, and
// the stopped one its own. (The stop closed the replaced file at once: 1.0 s of pictures with 0.84 s
// of sound in AVI and FLV, 0.88 s in MP4 and MOV, ASF 0.67 s with 0.52 s; and a stopped MP4 or MOV
// file of one picture had no sound at all.)
class StoppedFileJustAfterAChange : public StoppedFileAtAChange
{
};

TEST_P(StoppedFileJustAfterAChange, EachFileTakesTheSoundOfItsPictures)
{
    const std::vector<std::string> before = Names(Folder());
    Record(true);
    const auto made = Made(before);
    ASSERT_EQ(made.size(), 2u);
    for (const auto& [pictures, sound] : made) {
        std::printf("file of %d pictures: %.3f s of sound\n", pictures, sound);
        SCOPED_TRACE(testing::Message() << pictures << " pictures, " << sound << " s of sound");
        EXPECT_GT(sound, pictures / double(fps) - 0.05);
        EXPECT_LT(sound, pictures / double(fps) + 0.1);
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, StoppedFileJustAfterAChange,
                         testing::Values(REC_FILE_AVI, REC_FILE_MP4, REC_FILE_MOV, REC_FILE_FLV, REC_FILE_ASF));

namespace {

// A recording switched on and off every few pictures (a schedule and a hand on the button, or
// motion coming and going), `onFor` pictures recorded then `offFor` not, with a change of file
// (a new day) asked at picture 20; the camera goes on throughout.
struct TFlapping
{
    int onFor;
    int offFor;
};

void PrintTo(const TFlapping& f, std::ostream* os)
{
    *os << "on " << f.onFor << ", off " << f.offFor << " pictures";
}

class StoppedFileFlapping : public TranscodedCameraWithSound, public testing::WithParamInterface<std::tuple<BYTE, TFlapping>>
{
protected:
    // The files made: each one's pictures and the span of its sound.
    std::vector<std::pair<int, double>> Flap()
    {
        const auto [container, f] = GetParam();
        g_RecordConfig[kIndex].recfile = container;
        A::SetupTranscoding(*channel);
        const std::vector<std::string> before = Names(Folder());
        for (int i = 0; i < 150; ++i) {
            if (i == 20)
                A::OnDayChanged(*channel);
            SetManual(i % (f.onFor + f.offFor) < f.onFor ? 1 : 0);
            PushWithSound(i);
            Process();
        }
        SetManual(0);
        for (int i = 150; i < 160; ++i) {
            PushWithSound(i);
            Process();
        }
        A::CloseStoppedFile(*channel);
        A::SettleRecording(*channel);
        clock.AddSeconds(1);
        // (a file that never got a picture may hold no stream at all)
        return FilesMadeSince(Folder(), before, false);
    }
};

} // namespace

// Each file of a recording switched on and off every few pictures takes the sound of its own
// pictures, however soon the next begins or the one before still waits for its sound. (Before a
// replaced file kept a slot of its own, ASF files lost part of their sound at the change: 0.13 s
// for 8 pictures, and one of 2 pictures none.) Files the camera gave no picture (a stop before its
// next key frame) are ARecordingStoppedBeforeItsFirstPictureLeavesNoFile's.
TEST_P(StoppedFileFlapping, EachFileTakesTheSoundOfItsPictures)
{
    int total = 0;
    for (const auto& [pictures, sound] : Flap()) {
        if (pictures == 0)
            continue;
        total += pictures;
        SCOPED_TRACE(testing::Message() << pictures << " pictures, " << sound << " s of sound");
        EXPECT_GT(sound, pictures / double(fps) - 0.05);
        EXPECT_LT(sound, pictures / double(fps) + 0.1);
    }
    EXPECT_GT(total, 0);
}

INSTANTIATE_TEST_SUITE_P(Containers, StoppedFileFlapping,
                         testing::Combine(testing::Values(REC_FILE_AVI, REC_FILE_MP4, REC_FILE_MOV, REC_FILE_FLV, REC_FILE_ASF),
                                          testing::Values(TFlapping{10, 2}, TFlapping{5, 1})));

// A recording of a camera's pictures as sent, started just after a key frame and stopped before
// the next (motion that came and went, a schedule flapping): the file never got a picture that
// decodes and should leave nothing on the drive or in the list. Fails, older than the stopped
// file's wait: the file takes the pictures after the key frame without it (10 packets here, none
// of them decodes; AVI 9,966 bytes) and stays, listed; switched on and off every 12 pictures for
// 5 s, 8 of 13 AVI files were such (20 of 25 at every 6).
class RecordingStoppedBeforeItsFirstPicture : public StoppedFileAtAChange
{
};

TEST_P(RecordingStoppedBeforeItsFirstPicture, DISABLED_LeavesNoFile)
{
    g_RecordConfig[kIndex].recfile = GetParam();
    A::SetupTranscoding(*channel);
    const std::vector<std::string> before = Names(Folder());
    const size_t listed = g_RecordFiles.Count();
    for (int i = 0; i < 50; ++i) {
        SetManual(i >= 12 && i < 22 ? 1 : 0); // the camera's key frames at 0 and 60
        PushWithSound(i);
        Process();
    }
    A::CloseStoppedFile(*channel);
    A::SettleRecording(*channel);
    clock.AddSeconds(1);
    EXPECT_EQ(Names(Folder()), before);
    EXPECT_EQ(g_RecordFiles.Count(), listed);
}

INSTANTIATE_TEST_SUITE_P(KeptAsSent, RecordingStoppedBeforeItsFirstPicture,
                         testing::Values(REC_FILE_AVI, REC_FILE_MP4, REC_FILE_MOV, REC_FILE_FLV));

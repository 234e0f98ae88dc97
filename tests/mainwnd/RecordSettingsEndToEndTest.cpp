// The recording settings command on a running camera channel: the fake camera on 127.0.0.1 sends
// MJPEG pictures made by ffmpeg, the channel records all day in MP4, and the user switches it to
// AVI in the recording format dialog and closes it with the close box. The next file is AVI, and
// every file closed meanwhile plays in ffprobe.
#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "channel/ChannelLinks.h"
#include "channel/media/Media.h"
#include "core/AppState.h"
#include "core/IniSettings.h"
#include "core/Messages.h"
#include "core/SettingsTestSupport.h"
#include "core/StationGlobals.h"
#include "core/SurfaceFormats.h"
#include "mainwnd/GuiLayout.h"
#include "mainwnd/MainDlg.h"
#include "platform/DriveMap.h"
#include "platform/MultimediaTimer.h"
#include "platform/Threads.h"
#include "platform/ui/LanguagePack.h"
#include "platform/ui/MessageBox.h"
#include "settings/RecordFormatDlg.h"
#include "sources/CameraTable.h"
#include "sources/receivers/ReceiverSources.h"
#include "support/FakeCamera.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr WORD kModelMjpeg = 8;

// Names the record folder as a drive path. With drive C mapped to the test folder in SetUp,
// "C:\\Rec" is the Rec directory that Files() searches.
class RecordFolderLinks : public IChannelLinks
{
public:
    bool IsCameraBrand(WORD key, const char* brand) override { return ::IsCameraBrand(key, brand); }
    void NotifyFtpUploader(int) override {}
    std::string GetRecordFolder() override { return "C:\\Rec"; }
};

// Keeps the receivers of the base class but reports no reader for preset names or image
// parameters, whatever the model.
class ReceiveOnlySources : public CReceiverSources
{
public:
    bool HasPresetNameReader(WORD) override { return false; }
    bool HasImageParamReader(WORD) override { return false; }
};

// Waits while Qt events keep being handled, in slices of up to 5 ms. The condition is asked once
// more at the end, so one that comes true right at the deadline still counts.
template <typename Pred> bool SpinUntil(Pred pred, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!pred() && clock.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return pred();
}

// Collects standard output only; a caller that wants error text adds 2>&1. A command that cannot
// be started gives an empty string, and the exit status is not passed on.
std::string Output(const std::string& command)
{
    std::string out;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, pipe))
            out += line;
        pclose(pipe);
    }
    return out;
}

// The render pass the main window's timer drives: it asks the channel thread for its work.
void OnRender(UINT, UINT, uintptr_t user, uintptr_t, uintptr_t)
{
    // 320 * 240 pixels of 4 bytes make 307200 bytes, with rows of 1280. The buffer is static so
    // that it is not allocated again on each timer tick.
    static std::vector<BYTE> surface(size_t(320) * 240 * 4);
    int32_t w = 320, h = 240;
    reinterpret_cast<CChannel*>(user)->RenderFrame(surface.data(), SURFACE_FMT_RGB32, &w, &h, 320 * 4);
}

class RecordSettingsEndToEnd : public SettingsFolder
{
protected:
    // The drive variable is set before ReloadDriveMap, and the sources and links are registered
    // before a test creates its channel.
    void SetUp() override
    {
        SettingsFolder::SetUp();
        ASSERT_TRUE(LoadLanguagePack(HW_LANG_PACK));
        ASSERT_EQ(MediaInit(), 1);
        InitGuiLayouts();
        g_Running.store(1);
        previous = fs::current_path();
        fs::current_path(folder);
        fs::create_directories(fs::path(folder) / "Rec");
        setenv("HALCYONWATCH_DRIVES", ("C=" + folder).c_str(), 1);
        ReloadDriveMap();
        SetChannelSources(&sources);
        SetChannelLinks(&links);
    }
    // The links and sources belong to the fixture and are registered by pointer, so they are taken
    // back before the fixture goes. The drive map is loaded again after the variable is removed,
    // or later tests would still see this folder as drive C.
    void TearDown() override
    {
        SetChannelLinks(nullptr);
        SetChannelSources(nullptr);
        unsetenv("HALCYONWATCH_DRIVES");
        ReloadDriveMap();
        g_ChannelCount = 0;
        MediaExit();
        UnloadLanguagePack();
        fs::current_path(previous);
        SettingsFolder::TearDown();
    }
    std::vector<fs::path> Files(const std::string& extension) const
    {
        std::vector<fs::path> out;
        for (const auto& entry : fs::recursive_directory_iterator(fs::path(folder) / "Rec"))
            if (entry.is_regular_file() && entry.path().extension() == extension)
                out.push_back(entry.path());
        // Directory iteration has no fixed order; sorting makes the result repeatable.
        std::sort(out.begin(), out.end());
        return out;
    }
    // The largest file of that kind has passed `bytes`.
    bool Grown(const std::string& extension, uintmax_t bytes) const
    {
        // Sizes are judged file by file, not summed: two files of 15000 bytes do not pass a limit
        // of 20000.
        for (const fs::path& file : Files(extension))
            if (fs::file_size(file) > bytes)
                return true;
        return false;
    }

    fs::path previous;
    ReceiveOnlySources sources;
    RecordFolderLinks links;
    CMessageBoxRecorder boxes;
};

} // namespace

TEST_F(RecordSettingsEndToEnd, AnMp4ChannelSwitchedToAviByTheCloseBoxRecordsItsNextFileInAvi)
{
    const fs::path pictures = fs::path(folder) / "pictures";
    fs::create_directories(pictures);
    // Forty frames at 10 per second, named p001.jpg to p040.jpg; the loop below builds the same
    // names, so the two counts must agree.
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc2=s=320x240:r=10 -frames:v 40 -q:v 5 " +
                           (pictures / "p%03d.jpg").string()).c_str()), 0);
    // 300 seconds of stream outlast the two waits of up to 60 seconds each, so the camera does not
    // run dry in the middle of the test.
    std::vector<std::string> args = {"--fps", "10", "--stream-seconds", "300"};
    for (int i = 1; i <= 40; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "p%03d.jpg", i);
        args.insert(args.end(), {"--jpeg", (pictures / name).string()});
    }
    FakeCamera camera(args);

    TCHANNEL_CONFIG& config = g_ChannelConfig[0];
    config = TCHANNEL_CONFIG{};
    config.status = 1;
    config.mode = CHANNEL_MODE_NETWORK;
    config.ipcamera = 1;
    config.ipcammodel = kModelMjpeg;
    config.netport = camera.port;
    std::snprintf(config.netipaddr, sizeof config.netipaddr, "127.0.0.1");
    std::snprintf(config.accessname, sizeof config.accessname, "videostream.cgi");
    std::snprintf(config.username, sizeof config.username, "admin");
    // The start state is MP4 with encoder 11, which ffprobe reports as mpeg4. That differs from
    // the AVI preset's h264, so the codec shows which settings a file was made with.
    g_RecordConfig[0] = TRECORD_CONFIG{11, 4, 384, 32, "Gate", 0, 1, 0, REC_FILE_MP4, 0, 3, 0, 0, 0, 0, {}};

    CMainDlg main;
    g_ChannelCount = 1;
    auto channel = std::make_unique<CChannel>(0);
    g_Channels[0].store(channel.get());
    // The channel gets its address and schedule before the connect message is posted to its
    // thread.
    channel->SetConnectionSettings(config);
    channel->SetScheduledRecording(1); // recording all day
    ASSERT_TRUE(PostThreadMessage(channel->GetThreadId(), UM_CONNECT_CAMERA, 0, 0));
    // A pass every 33 ms is about 30 a second, three times the camera's 10 pictures. The timer
    // holds a plain pointer to the channel and has to be stopped before the channel is destroyed.
    const UINT render = timeSetEvent(33, 1, OnRender, reinterpret_cast<uintptr_t>(channel.get()), TIME_PERIODIC);

    // Waiting for 20000 bytes makes sure that a recording is really under way when the settings
    // change.
    ASSERT_TRUE(SpinUntil([&] { return Grown(".mp4", 20000); }, 60000)) << "the channel records MP4";

    bool driven = false;
    // Queued ahead because the dispatch below blocks in the modal dialog. `driven` becomes true
    // only if the close box really ended it.
    QTimer::singleShot(0, [&] {
        auto* dialog = dynamic_cast<CRecordFormatDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        QTest::mouseClick(dialog->GetDlgItem(static_cast<int>(kRecordContainerButtonIds[REC_FILE_AVI])),
                          Qt::LeftButton, {}, QPoint(5, 5));
        dialog->close(); // the close box stores
        driven = dialog->IsEnded();
    });
    main.Dispatch(WM_COMMAND, 1000, 0);
    ASSERT_TRUE(driven);
    EXPECT_EQ(g_RecordConfig[0].recfile, REC_FILE_AVI);
    EXPECT_TRUE(boxes.Entries().empty());

    EXPECT_TRUE(SpinUntil([&] { return Grown(".avi", 20000); }, 60000)) << "the next file is AVI";
    // The order matters: the timer stops first so that no further pass is started on the channel,
    // then the global slot is cleared, then the object goes. Both files must be closed before
    // ffprobe reads them, since an MP4 file gets its index when it is finished.
    timeKillEvent(render);
    g_Channels[0].store(nullptr);
    channel.reset(); // stops the source and closes the recording

    const std::vector<fs::path> mp4 = Files(".mp4");
    const std::vector<fs::path> avi = Files(".avi");
    ASSERT_EQ(mp4.size(), 1u);
    ASSERT_EQ(avi.size(), 1u);
    EXPECT_LE(fs::last_write_time(mp4[0]), fs::last_write_time(avi[0])) << "the MP4 file was closed first";
    const std::pair<fs::path, std::string> recordings[] = {{mp4[0], "mpeg4,"}, {avi[0], "h264,"}};
    for (const auto& [file, codec] : recordings) {
        // The output is the codec and the packet count in one line, such as "mpeg4,57"; the text
        // after the comma is turned into the number 57.
        const std::string probe = Output("ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                                         "stream=codec_name,nb_read_packets -of csv=p=0 '" + file.string() + "' 2>&1");
        // Has to be fatal: without a comma there is no count, and std::stoi throws on text that
        // does not start with a number.
        ASSERT_NE(probe.find(','), std::string::npos) << file << ": " << probe;
        EXPECT_GT(std::stoi(probe.substr(probe.find(',') + 1)), 5) << file << ": " << probe;
        // Leaving out the first letter matches both "Error" and "error".
        EXPECT_EQ(probe.find("rror"), std::string::npos) << probe;
        EXPECT_EQ(probe.rfind(codec, 0), 0u) << file << ": XVID before the change, the AVI preset H.264 after";
    }
}

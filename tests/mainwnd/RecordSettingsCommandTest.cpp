/*
 * Drives the recording settings command through the main window's dispatch and checks what reaches
 * the INI file, the channels and the event log. The fixture fills the global channel and recording
 * tables; a test that needs a settings file writes it first, then calls MakeStation and
 * RunCommand. RunCommand works the modal dialog from a timer, while the spy window notes each post
 * together with the state of the file and the log at that moment, which makes the order of effects
 * something a test can compare. The tests that ask about codecs also start the media library, and
 * end their channels before they shut it down.
 */
#include "mainwnd/RecordSettingsCommand.h"

#include "EventLogTexts.h"
#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "channel/ChannelTestAccess.h"
#include "channel/media/Media.h"
#include "core/AppState.h"
#include "core/EventLog.h"
#include "core/IniSettings.h"
#include "core/Messages.h"
#include "core/SettingsTestSupport.h"
#include "core/StationGlobals.h"
#include "core/SystemProbes.h"
#include "core/TextField.h"
#include "mainwnd/GuiLayout.h"
#include "mainwnd/MainDlg.h"
#include "platform/Ini.h"
#include "platform/LangStrings.h"
#include "platform/ui/LanguagePack.h"
#include "platform/ui/MessageBox.h"
#include "settings/RecordFormatDlg.h"
#include "view/controls/AutoExtentListBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>

namespace {

// The recording keys in the order the command writes them.
const std::vector<std::string> kKeyOrder = {"enc_method", "aud_method", "bitrate",      "audbitrate",
                                            "recfile",    "chname",     "haveaudio",    "osddate",
                                            "osdtime",    "switchrecgap", "bAutoDelRec", "nKeepRecDays"};

// What a channel was posted, and what the INI file and the event log held at that moment.
struct Post
{
    int channel;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    // True once the channel's last key, nKeepRecDays, can be read back, which stands for its whole
    // group because the keys are written in the order of kKeyOrder.
    bool ownKeysWritten;
    // Looks at the following section's first key, enc_method, so it turns true as soon as that
    // group has been started.
    bool nextKeysWritten;
    size_t logRecords;
};

// Replaces the post to a channel with a record of it. The base method is not called, so the
// channel objects never get the message and the tests see just what the command sent.
class CPostSpyDlg : public CMainDlg
{
public:
    std::vector<Post> posts;
    BOOL PostToChannel(int channel, UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        // Sections count from 1 and channels from 0: channel 0 has "Channel01" as its own section
        // and "Channel02" as the next.
        char own[32], next[32], value[16];
        std::snprintf(own, sizeof own, "Channel%02d", channel + 1);
        std::snprintf(next, sizeof next, "Channel%02d", channel + 2);
        // The default "-" tells a missing key from a stored value: when the key is absent the read
        // gives back "-", and the comparison makes the flag false.
        const bool ownWritten = IniReadString(own, "nKeepRecDays", "-", value, sizeof value, g_IniFilePath) > 0 &&
                                std::string(value) != "-";
        const bool nextWritten = IniReadString(next, "enc_method", "-", value, sizeof value, g_IniFilePath) > 0 &&
                                 std::string(value) != "-";
        posts.push_back({channel, msg, wParam, lParam, ownWritten, nextWritten, EventLogTexts().size()});
        return TRUE;
    }
};

class RecordSettingsCommand : public SettingsFolder
{
protected:
    // Every channel slot gets the same known settings, not just the ones a test uses, since the
    // tables are global and would otherwise carry values over from an earlier test.
    void SetUp() override
    {
        SettingsFolder::SetUp();
        ASSERT_TRUE(LoadLanguagePack(HW_LANG_PACK));
        InitGuiLayouts();
        g_Running.store(1);
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        SetSystemProbeHooks({});
        for (int i = 0; i < MAX_CHANNELS; ++i) {
            g_ChannelConfig[i] = TCHANNEL_CONFIG{};
            g_ChannelConfig[i].status = 1;
            g_ChannelConfig[i].mode = CHANNEL_MODE_LOCAL_DEVICE;
            // The expected numbers in the tests follow from this row: 1, 4, 384 and 32 come back
            // as enc_method, aud_method, bitrate and audbitrate, and are packed into the message
            // as 66561 and 2097536. Change them together.
            g_RecordConfig[i] = TRECORD_CONFIG{1, 4, 384, 32, {}, 0, 1, 0, 1, 0, 3, 0, 0, 0, 0, {}};
            CopyTextField(g_RecordConfig[i].chname, "Cam " + std::to_string(i + 1));
        }
    }
    // The window goes first, then the channels. The global slots hold plain pointers to objects
    // owned by the fixture, so they are cleared as well, or the next test would find pointers to
    // channels that are gone. A test may have reset its channels already; resetting an empty
    // pointer does nothing.
    void TearDown() override
    {
        main.reset();
        for (auto& channel : channels)
            channel.reset();
        for (auto& slot : g_Channels)
            slot.store(nullptr);
        g_ChannelCount = 0;
        UnloadLanguagePack();
        std::filesystem::current_path(previous);
        SettingsFolder::TearDown();
    }

    // The main window, then `count` channels with objects except those listed.
    void MakeStation(int count, std::initializer_list<int> without = {})
    {
        main = std::make_unique<CPostSpyDlg>();
        main->OpenEventLog();
        // The count includes the slots listed in `without`. Such a slot is inside the station's
        // range but its pointer stays null, which is the case the command has to step over when it
        // posts.
        g_ChannelCount = static_cast<BYTE>(count);
        for (int i = 0; i < count; ++i) {
            if (std::find(without.begin(), without.end(), i) != without.end())
                continue;
            channels[i] = std::make_unique<CChannel>(i);
            g_Channels[i].store(channels[i].get());
        }
    }

    // Presses the recording settings button; `drive` works the dialog and ends it.
    void RunCommand(std::function<void(CRecordFormatDlg&)> drive)
    {
        bool driven = false;
        // Dispatch does not return while the modal dialog is open, so the work is queued
        // beforehand and runs from the dialog's own event loop. An ASSERT in here leaves just the
        // lambda; `driven` then stays false and the check after Dispatch reports it.
        QTimer::singleShot(0, [&] {
            auto* dialog = dynamic_cast<CRecordFormatDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            driven = true;
            drive(*dialog);
            // A driver that leaves the dialog open would keep Dispatch from returning, so the
            // dialog is ended here with a result of the test's own.
            if (!dialog->IsEnded())
                dialog->EndDialog(-7);
        });
        main->Dispatch(WM_COMMAND, 1000, 0);
        EXPECT_TRUE(driven);
    }

    // Binary mode keeps the \r\n in the text as given, which matters to tests that compare the
    // file's bytes. An empty text still creates the file.
    static void WriteIni(const std::string& text)
    {
        std::FILE* f = std::fopen(g_IniFilePath, "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }

    // The "key" names of one section, in file order.
    static std::vector<std::string> SectionKeys(const std::string& text, const std::string& section)
    {
        std::vector<std::string> keys;
        std::istringstream in(text);
        std::string line;
        bool inside = false;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // Any header line switches the state, so keys are taken from the wanted section until
            // the next header. The line "videocolor=5" gives "videocolor"; a section that is not
            // in the file gives an empty list.
            if (!line.empty() && line[0] == '[')
                inside = line == "[" + section + "]";
            else if (inside && line.find('=') != std::string::npos)
                keys.push_back(line.substr(0, line.find('=')));
        }
        return keys;
    }

    std::filesystem::path previous;
    std::unique_ptr<CPostSpyDlg> main;
    std::unique_ptr<CChannel> channels[MAX_CHANNELS];
    CMessageBoxRecorder boxes;
};

} // namespace

// Slot 2 has no channel object, so four channels give four groups of keys but three posts, to 0, 1
// and 3. Channel01 starts with two foreign keys to show that the command adds its own after them
// and drops nothing.
TEST_F(RecordSettingsCommand, KeysThenMessageChannelByChannelThenOneLogEntry)
{
    WriteIni("[setting]\r\nnChConfigNum=4\r\n[Channel01]\r\nvideocolor=5\r\nnAutoPTZGap=7\r\n");
    MakeStation(4, {2});
    g_ChannelConfig[1].status = 0;   // switched off: keys and message all the same
    g_RecordConfig[3].chname[0] = 0; // an empty name
    RunCommand([](CRecordFormatDlg& dialog) { dialog.close(); });

    ASSERT_EQ(main->posts.size(), 3u) << "no message for the slot without a channel";
    const int expected[3] = {0, 1, 3};
    for (size_t i = 0; i < 3; ++i) {
        const Post& post = main->posts[i];
        EXPECT_EQ(post.channel, expected[i]);
        EXPECT_EQ(post.msg, UM_RECORD_SETTINGS_CHANGED);
        // 66561 is 1 + 4 * 256 + 1 * 65536, one value to a byte.
        EXPECT_EQ(post.wParam, 66561u);
        // 2097536 is 384 + 32 * 65536: the video bitrate in the low word, the audio bitrate in the
        // high word.
        EXPECT_EQ(post.lParam, 2097536);
        EXPECT_TRUE(post.ownKeysWritten) << "the channel's keys go first";
        EXPECT_FALSE(post.nextKeysWritten) << "the next channel's keys come after the message";
        EXPECT_EQ(post.logRecords, 0u) << "the log entry follows the last message";
    }
    EXPECT_EQ(EventLogTexts(), std::vector<std::string>{LoadLangString(424)});
    EXPECT_TRUE(boxes.Entries().empty());

    const std::string ini = SettingsFolder::ReadText(g_IniFilePath);
    std::vector<std::string> first = {"videocolor", "nAutoPTZGap"};
    first.insert(first.end(), kKeyOrder.begin(), kKeyOrder.end());
    EXPECT_EQ(SectionKeys(ini, "Channel01"), first) << "other keys stay where they were";
    for (const char* section : {"Channel02", "Channel03", "Channel04"})
        EXPECT_EQ(SectionKeys(ini, section), kKeyOrder) << section;
    // The station has four channels, so the writing must stop at the fourth although the tables
    // hold settings for further slots.
    EXPECT_TRUE(SectionKeys(ini, "Channel05").empty());
    // An empty name is written as a key with nothing after the sign, not left out, so the section
    // keeps its full set of keys.
    EXPECT_NE(ini.find("[Channel04]\r\nenc_method=1\r\naud_method=4\r\nbitrate=384\r\naudbitrate=32\r\nrecfile=1\r\n"
                       "chname=\r\n"),
              std::string::npos)
        << ini;
    EXPECT_NE(ini.find("chname=Cam 2\r\n"), std::string::npos);
}

// Return ends the dialog without storing, unlike the close box. The file is compared as a whole,
// so even a rewrite of unchanged settings in another form would show.
TEST_F(RecordSettingsCommand, WithoutStoringNothingIsWrittenPostedOrLogged)
{
    WriteIni("[setting]\r\nnChConfigNum=2\r\n");
    const std::string before = SettingsFolder::ReadText(g_IniFilePath);
    MakeStation(2);
    RunCommand([](CRecordFormatDlg& dialog) {
        dialog.findChild<QLineEdit*>()->setFocus();
        QTest::keyClick(&dialog, Qt::Key_Return);
    });
    EXPECT_TRUE(main->posts.empty());
    EXPECT_EQ(SettingsFolder::ReadText(g_IniFilePath), before);
    EXPECT_TRUE(EventLogTexts().empty());
}

// Both values sit at a limit: sixteen characters need a seventeenth byte for the terminator, and
// 300 does not fit in a byte, where it would come back as 300 - 256 = 44.
TEST_F(RecordSettingsCommand, ASixteenCharacterNameAnd300DaysComeBackAfterARestart)
{
    WriteIni("[setting]\r\nnChConfigNum=2\r\n");
    MakeStation(2);
    RunCommand([](CRecordFormatDlg& dialog) {
        dialog.SetDlgItemText(IDC_REC_NAME, "ABCDEFGHIJKLMNOP");
        qobject_cast<QAbstractButton*>(dialog.GetDlgItem(IDC_REC_AUTO_DELETE))->setChecked(true);
        qobject_cast<QAbstractButton*>(dialog.GetDlgItem(IDC_REC_KEEP_BY_AGE))->setChecked(true);
        dialog.SetDlgItemText(IDC_REC_KEEP_DAYS, "300");
        dialog.close();
    });
    ASSERT_EQ(main->posts.size(), 2u);
    // Wiping the table stands for the restart: whatever is found afterwards was read from the file
    // by LoadIniSettings.
    std::memset(g_RecordConfig, 0, sizeof g_RecordConfig);
    LoadIniSettings();
    EXPECT_STREQ(g_RecordConfig[0].chname, "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(g_RecordConfig[0].nKeepRecDays, 300);
    EXPECT_EQ(g_RecordConfig[0].bAutoDelRec, 1);
}

TEST_F(RecordSettingsCommand, AnIniFileThatCannotBeWrittenIsToldAndLoggedInPlaceOfTheChange)
{
    // The settings file's folder is a plain file: no write can succeed, for any user.
    const std::string blocker = folder + "/not-a-folder";
    // The empty settings file is there to be copied, and the copy has to be made before
    // g_IniFilePath is pointed below it.
    WriteIni("");
    std::filesystem::copy_file(g_IniFilePath, blocker);
    std::snprintf(g_IniFilePath, sizeof g_IniFilePath, "%s/Halcyonwatch.ini", blocker.c_str());
    MakeStation(2);
    RunCommand([](CRecordFormatDlg& dialog) { dialog.close(); });
    EXPECT_EQ(main->posts.size(), 2u) << "the channels still get the settings they run with";
    // Two channels fail to save, yet the user gets one box and the log one entry, which replaces
    // the usual change entry.
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Entries()[0].request.captionId, 179u);
    EXPECT_EQ(boxes.Entries()[0].request.text, LoadLangString(RECORD_SETTINGS_NOT_SAVED_TEXT));
    EXPECT_EQ(EventLogTexts(), std::vector<std::string>{LoadLangString(RECORD_SETTINGS_NOT_SAVED_TEXT)});
}

// The largest values fill their fields exactly: three bytes of 255 give 0xFFFFFF and two words of
// 65535 give 0xFFFFFFFF, so no field spills into its neighbour.
TEST(RecordSettingsMessage, PacksTheFiveEncoderValues)
{
    EXPECT_EQ(RecordSettingsWParam(1, 4, 1), 66561u);
    EXPECT_EQ(RecordSettingsLParam(384, 32), 2097536);
    EXPECT_EQ(RecordSettingsWParam(255, 255, 255), 0xFFFFFFu);
    EXPECT_EQ(RecordSettingsLParam(65535, 65535), static_cast<LPARAM>(0xFFFFFFFFu));
}

// The dialog offers only the codecs this machine can record at the channel's picture size: no
// WMV 9 (no encoder here), no H.261 at 640 x 480 (it knows two sizes), no H.264 in SWF (FFmpeg's
// writer takes none); a container whose preset it cannot record starts with the first it can.
TEST_F(RecordSettingsCommand, TheListsOfferOnlyWhatTheChannelCanRecordAtItsPictureSize)
{
    ASSERT_EQ(MediaInit(), 1);
    MakeStation(1);
    // Sets the picture size first and opens the dialog afterwards, then clicks through the seven
    // containers and copies each video list. A container whose list is empty gets no entry, and
    // looking it up later yields an empty list.
    const auto offered = [&](WPARAM width, LPARAM height) {
        // The capture device's size, as the capture callback reports it.
        CChannelTestAccess::Dispatch(*channels[0], UM_CAPTURE_SIZE_CHANGED, width, height);
        std::map<int, std::vector<std::string>> lists; // container -> video list, "*" before the selection
        RunCommand([&](CRecordFormatDlg& dialog) {
            for (int container = 0; container < 7; ++container) {
                dialog.OnContainerButton(kRecordContainerButtonIds[container]);
                for (int line = 0; line < dialog.m_VideoList->GetCount(); ++line) {
                    std::string name;
                    dialog.m_VideoList->GetText(line, &name);
                    // List lines may be padded with blanks in front; they are cut so that the
                    // names compare plainly.
                    name.erase(0, name.find_first_not_of(' '));
                    lists[container].push_back((line == dialog.m_VideoList->GetCurSel() ? "*" : "") + name);
                }
            }
        });
        return lists;
    };
    using Names = std::vector<std::string>;
    std::map<int, std::vector<std::string>> lists = offered(640, 480);
    EXPECT_EQ(lists[REC_FILE_AVI], (Names{"*H264", "H263", "MPEG4", "MPEG2", "MPEG1", "FLV1", "MJPEG", "XVID",
                                          "MSMPEG4V3"}));
    EXPECT_EQ(lists[REC_FILE_MP4], (Names{"H264", "MPEG4", "*XVID"}));
    EXPECT_EQ(lists[REC_FILE_SWF], (Names{"*FLV1"}));
    EXPECT_EQ(lists[REC_FILE_FLV], (Names{"H264", "*FLV1"}));
    EXPECT_EQ(lists[REC_FILE_ASF], (Names{"*MSMPEG4V3"}));
    EXPECT_EQ(lists[REC_FILE_WMV], (Names{"*MSMPEG4V3"})) << "its preset, WMV3, cannot be encoded here";

    // The second size is one H.261 knows, so the AVI list grows from nine names to ten, with H261
    // in third place.
    lists = offered(352, 288);
    EXPECT_EQ(lists[REC_FILE_AVI], (Names{"*H264", "H263", "H261", "MPEG4", "MPEG2", "MPEG1", "FLV1", "MJPEG",
                                          "XVID", "MSMPEG4V3"}));
    // The channels must be gone before MediaExit, so they are ended here and not left to TearDown,
    // which runs later.
    for (auto& channel : channels)
        channel.reset();
    MediaExit();
}

// The questions asked ahead at start-up are every question an opening of the dialog asks, each
// container clicked: with the media lock held by a channel all the while, the opening never
// waits for it (an encoder opened on the window's thread would).
TEST_F(RecordSettingsCommand, AnOpeningAfterTheQuestionsAskedAheadNeverWaitsForTheMediaLock)
{
    ASSERT_EQ(MediaInit(), 1);
    MakeStation(1);
    const std::pair<WPARAM, LPARAM> sizes[] = {{800, 600}, {176, 144}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        CChannelTestAccess::Dispatch(*channels[0], UM_CAPTURE_SIZE_CHANGED, width, height);
        // Asked on a thread of its own and joined, so the answers are complete before the lock is
        // taken below.
        std::thread([] { CRecordFormatDlg::AskAhead(*StationEncoderQuery(), 0, [] { return true; }); }).join();

        std::promise<void> locked, opened;
        bool releasedByTimeOut = false;
        std::thread channel([&] {
            g_MediaLock.Lock(INFINITE);
            locked.set_value();
            // The wait is bounded so that a dialog blocked on the lock gets it after 20 seconds
            // and the test fails instead of hanging.
            releasedByTimeOut = opened.get_future().wait_for(std::chrono::seconds(20)) != std::future_status::ready;
            g_MediaLock.Unlock();
        });
        // The dialog may open only once the lock is held, or the test would prove nothing.
        locked.get_future().wait();
        int containersShown = 0;
        RunCommand([&](CRecordFormatDlg& dialog) {
            for (int container = 0; container < 7; ++container) {
                dialog.OnContainerButton(kRecordContainerButtonIds[container]);
                containersShown += dialog.m_VideoList->GetCount() > 0;
            }
        });
        opened.set_value();
        // The join comes before the flag is read, because releasedByTimeOut is a plain bool
        // written by the other thread.
        channel.join();
        EXPECT_FALSE(releasedByTimeOut) << "the opening waited for the media lock";
        // Guards against an opening that avoided the lock by showing empty lists.
        EXPECT_EQ(containersShown, 7);
    }
    for (auto& channel : channels)
        channel.reset();
    MediaExit();
}

// The help page, the recording folder and the capture device's property pages from their buttons;
// and the command trace.
#include "mainwnd/MainDlg.h"

#include "channel/ChannelTestAccess.h"
#include "core/CameraCodes.h"
#include "mainwnd/CommandTrace.h"
#include "mainwnd/GuiLayout.h"
#include "mainwnd/MainDlgTestAccess.h"
#include "mainwnd/MainWindowGlobals.h"
#include "mainwnd/threads/TickTestSupport.h"
#include "platform/DriveMap.h"
#include "platform/ui/LanguagePack.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/OpenUrl.h"
#include "view/controls/SkinButton.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <stdlib.h>

namespace fs = std::filesystem;

namespace {

// Maps drive C: to a private temporary folder and binds the buttons of a main window, with opened
// links and message boxes recorded instead of shown.
class MainDlgLinks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadLanguagePack(HW_LANG_PACK));
        InitGuiLayouts();
        std::string pattern = (fs::temp_directory_path() / "hw-sk-links.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        ::setenv("HALCYONWATCH_DRIVES", ("C=" + folder.string()).c_str(), 1);
        // The map has to be read again after the variable changes, here and in TearDown, or the
        // drive would keep its former folder.
        ReloadDriveMap();
        main = std::make_unique<CMainDlg>();
        CMainDlgTestAccess::BindButtons(*main);
    }
    void TearDown() override
    {
        // The window is destroyed before the channels it may refer to, and the selection goes back
        // to 0 for the next test.
        main.reset();
        channels.reset();
        g_SelectedChannel.store(0);
        ::unsetenv("HALCYONWATCH_DRIVES");
        ReloadDriveMap();
        UnloadLanguagePack();
        fs::remove_all(folder);
    }
    // Returns the button with its hover switched on. The handlers under test end the hover, which
    // makes it a visible sign that they ran.
    CSkinButton* Hovered(UINT id)
    {
        CSkinButton* button = main->Button(id);
        const QPoint at(3, 3);
        QMouseEvent move(QEvent::MouseMove, at, button->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(button, &move);
        EXPECT_TRUE(button->IsHover()) << id;
        return button;
    }

    fs::path folder;
    std::unique_ptr<CMainDlg> main;
    std::unique_ptr<CChannelSet> channels;
    CMessageBoxRecorder boxes;
    COpenUrlRecorder urls;
};

TEST_F(MainDlgLinks, HelpOpensTheMakersHelpPage)
{
    CSkinButton* button = Hovered(1176);
    main->Dispatch(WM_COMMAND, 1176, 0);
    ASSERT_EQ(urls.Urls().size(), 1u);
    EXPECT_EQ(urls.Urls()[0], QUrl("http://www.brackmoore.example/help.html"));
    EXPECT_FALSE(button->IsHover());
}

TEST_F(MainDlgLinks, TheRecordingFolderOpensAsOneLocalFolderWhateverItsNameHolds)
{
    // `recordFolder` is the station's drive path and `opened` the part expected below the mapped
    // folder: "C:\Rec" must open the folder "Rec" in the temporary one.
    struct Case
    {
        const char* name;
        std::string recordFolder;
        std::string opened; // under the drive's folder; empty: nothing opens
    };
    // None of these folders is created. The names hold characters that a shell or a URL parser
    // would interpret; '#' and '?', for example, would begin a fragment and a query if the name
    // were parsed as a URL.
    const Case cases[] = {
        {"plain", "C:\\Rec", "Rec"},
        {"shell characters stay part of the name", "C:\\a;b $(touch x) `id` & c'd\"", "a;b $(touch x) `id` & c'd\""},
        {"a URL-like name is a folder", "C:\\http:evil#x?y", "http:evil#x?y"},
        {"no folder (no drive has room)", "", ""},
        {"a drive that is gone", "Q:\\Rec", ""},
        {"a name that leaves the drive", "C:\\..\\..\\etc", ""},
    };
    for (const Case& c : cases) {
        urls.Clear();
        main->SetRecordFolder(c.recordFolder);
        CSkinButton* button = Hovered(1138);
        main->Dispatch(WM_COMMAND, 1138, 0);
        // The hover ends in all cases, also when nothing can be opened.
        EXPECT_FALSE(button->IsHover()) << c.name;
        EXPECT_FALSE(button->IsHoverTimerRunning()) << c.name;
        if (c.opened.empty()) {
            EXPECT_TRUE(urls.Urls().empty()) << c.name;
            continue;
        }
        ASSERT_EQ(urls.Urls().size(), 1u) << c.name;
        const QUrl url = urls.Urls()[0];
        // A local file URL whose path converts back to exactly the expected name shows that no
        // character was lost or reinterpreted.
        EXPECT_TRUE(url.isLocalFile()) << c.name;
        EXPECT_EQ(url.toLocalFile().toStdString(), (folder / c.opened).string()) << c.name;
    }
    EXPECT_TRUE(boxes.Entries().empty()) << "silent";
    EXPECT_FALSE(fs::exists(folder / "x")) << "nothing ran";
}

// The handler must get past the channel count, the slot and the device number before it asks a
// device for its pages; each of the first four cases stops it at one of these.
TEST_F(MainDlgLinks, CapturePropertiesNeedAConfiguredChannelWithALocalDevice)
{
    struct Case
    {
        const char* name;
        int count;
        bool emptySlot; // the selected channel's slot holds no channel
        BYTE selected;
        int32_t device; // of the selected channel, when it exists
        bool reachesTheDevice;
    };
    // Device -1 stands for a channel without a local device, while 0 is a valid device number. The
    // last two cases differ in nothing else.
    const Case cases[] = {
        {"no channel configured", 0, false, 0, 0, false},
        {"selected beyond the count", 2, false, 2, 0, false},
        {"an empty channel slot", 2, true, 1, 0, false},
        {"a network channel", 2, false, 1, -1, false},
        {"a local capture device", 2, false, 1, 0, true},
    };
    for (const Case& c : cases) {
        // Removes the old set before the new one is built. Assignment alone would construct the
        // new set first, with both alive over the same g_Channels.
        channels.reset();
        channels = std::make_unique<CChannelSet>(c.count);
        // In the first two cases the selected channel does not exist, so there is no device to
        // set.
        if (c.selected < c.count)
            CChannelTestAccess::SetCaptureDevice((*channels)[c.selected], c.device);
        // The exchange empties the slot before the channel is deleted, so g_Channels keeps no
        // pointer to it.
        if (c.emptySlot)
            delete g_Channels[c.selected].exchange(nullptr);
        g_SelectedChannel.store(c.selected);
        CSkinButton* button = Hovered(1178);
        main->Dispatch(WM_COMMAND, 1178, 0);
        // The devices of this platform have no property pages: only the hover shows the call.
        EXPECT_EQ(button->IsHover(), !c.reachesTheDevice) << c.name;
        // A refused command leaves the hover on; it is cleared so that the next case starts
        // afresh.
        button->CancelHover();
    }
    EXPECT_TRUE(boxes.Entries().empty());
    EXPECT_TRUE(urls.Urls().empty());
}

// Collects the lines of one logging category.
class CTraceCapture
{
public:
    // Applies the filter rules and takes over Qt's message handler until destruction. Both are
    // global to the process, so captures must not overlap.
    explicit CTraceCapture(const char* rules)
    {
        QLoggingCategory::setFilterRules(rules);
        s_lines.clear();
        m_previous = qInstallMessageHandler(&CTraceCapture::Handle);
    }
    ~CTraceCapture()
    {
        // Puts the former handler back and clears the rules, so later tests log as before.
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    const std::vector<std::string>& Lines() const { return s_lines; }

private:
    // Static because Qt takes a plain function pointer, which is also why the lines are kept in a
    // static member.
    static void Handle(QtMsgType, const QMessageLogContext& context, const QString& text)
    {
        if (context.category != nullptr && std::string(context.category) == "station.command")
            s_lines.push_back(text.toStdString());
    }
    // Shared by successive captures; the constructor empties it, so lines of an earlier one do not
    // show up.
    static inline std::vector<std::string> s_lines;
    QtMessageHandler m_previous = nullptr;
};

TEST_F(MainDlgLinks, TheCommandTraceNamesEachHandlerAndIsOffByDefault)
{
    // The same five actions run with the trace off and on, so an empty result in the first pass
    // cannot come from a lack of commands.
    const auto run = [&] {
        main->Dispatch(WM_COMMAND, 1176, 0); // a plain command
        main->Dispatch(WM_COMMAND, 1074, 0); // a layout button
        main->Dispatch(WM_COMMAND, 1085, 0); // a channel button
        // This button acts on press and release separately, so it gets real mouse events instead
        // of WM_COMMAND and yields two trace lines.
        CSkinButton* left = main->Button(1248);
        const QPoint at(2, 2);
        QMouseEvent press(QEvent::MouseButtonPress, at, left->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(left, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, left->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(left, &release);
    };
    {
        // The inner scope ends this capture before the next one is installed.
        CTraceCapture trace("");
        run();
        EXPECT_TRUE(trace.Lines().empty());
    }
    CTraceCapture trace("station.command.debug=true");
    run();
    // Order matters here: one line per handler call, with the id and the handler's name.
    EXPECT_EQ(trace.Lines(), (std::vector<std::string>{"command 1176 OnHelp", "command 1074 OnLayoutButton",
                                                       "command 1085 OnChannelButton", "command 1248 OnPtzButtonDown",
                                                       "command 1248 OnPtzButtonUp"}));
}

} // namespace

/*
 * Drives the system setup dialog through its real controls and checks what it shows, refuses and
 * stores. The fixture seeds the global configuration, builds the dialog over a scripted set of
 * drives and offers helpers that type, click and read by control id. Edits gather in the dialog's
 * working copy, and the tests compare that copy with the global record and the port globals, which
 * are expected to change on an accepted Apply. Refusals are seen as text ids in the message box
 * recorder `boxes`, so a test clears it before the step it wants to judge.
 */
#include "settings/SystemSetupDlg.h"

#include "SettingsDialogSupport.h"

#include "core/StationGlobals.h"
#include "platform/DriveMap.h"
#include "platform/LangStrings.h"
#include "view/controls/AutoExtentListBox.h"
#include "view/controls/DiskPieCtrl.h"
#include "view/controls/DriveInfo.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

namespace {

// Drives as a test wants them: a type and sizes per root.
class CScriptedDrives : public IDriveInfo
{
public:
    // A root that is not in the map reports DRIVE_NO_ROOT_DIR, so a test removes a drive by
    // leaving it out of `types`.
    UINT GetDriveType(const std::string& root) override
    {
        const auto it = types.find(root);
        return it == types.end() ? DRIVE_NO_ROOT_DIR : it->second;
    }
    // Every listed root has the same sizes, 100 GiB in total and 25 GiB free, since a shift by 30
    // multiplies by 2^30. An unlisted root fails and leaves both outputs untouched.
    BOOL GetDiskFreeSpaceEx(const std::string& root, uint64_t* total, uint64_t* free) override
    {
        if (types.count(root) == 0)
            return FALSE;
        *total = 100ull << 30;
        *free = 25ull << 30;
        return TRUE;
    }
    // Two fixed drives and a CD-ROM; only the fixed ones are expected to get a box. The lookup
    // needs the exact key, a letter and a colon without a backslash. A test that wants other
    // drives replaces the map before Open.
    std::map<std::string, UINT> types{{"C:", DRIVE_FIXED}, {"D:", DRIVE_FIXED}, {"E:", DRIVE_CDROM}};
};

// Fills a slot of the record directly, without the dialog's checks, so a test can leave gaps
// between slots or start with all of them in use.
void SetAccount(TSYSTEM_CONFIG& config, int slot, const char* name, const char* password)
{
    std::strcpy(config.username[slot], name);
    std::strcpy(config.password[slot], password);
}

class SystemSetupDlg : public SettingsDialogs
{
protected:
    // The base set-up runs first, so the values below are laid over it. Four channels split the
    // view-right boxes into shown and hidden ones, and the picture-in-picture position 3 has to
    // survive a save unchanged.
    void SetUp() override
    {
        SettingsDialogs::SetUp();
        g_ChannelCount = 4;
        g_SystemConfig.nStartMonitor = 1;
        g_SystemConfig.nPipPostion = 3;
        std::strcpy(g_SystemConfig.sRecSnapPath, "Rec");
    }

    // Opens the dialog modeless and shown, as the user sees it.
    void Open()
    {
        // Tests change the globals and the drives before they call Open. Assigning the new dialog
        // destroys the one from an earlier Open, so a loop can call this once per case.
        dialog = std::make_unique<CSystemSetupDlg>(drives);
        // This path ends up in the window title: the first test expects string 277 formatted with
        // it.
        dialog->FormatInfoText("C:/Rec");
        ASSERT_TRUE(dialog->Create());
        dialog->show();
        dialog->activateWindow();
        // Focus changes need an active window. A failing ASSERT here leaves Open but not the test
        // that called it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    }
    QWidget* Item(UINT id) const { return dialog->GetDlgItem(static_cast<int>(id)); }
    void SetText(UINT id, const std::string& text) { dialog->SetDlgItemText(static_cast<int>(id), text); }
    std::string Text(UINT id) const { return dialog->GetDlgItemText(static_cast<int>(id)); }
    // The id must belong to a button, as the cast gives null for other widgets. click() toggles a
    // checkable box and emits its signals as a user's click does, and does nothing on a disabled
    // one.
    void Click(UINT id) { qobject_cast<QAbstractButton*>(Item(id))->click(); }
    bool Checked(UINT id) const { return qobject_cast<QAbstractButton*>(Item(id))->isChecked(); }
    QComboBox* Combo(UINT id) const { return qobject_cast<QComboBox*>(Item(id)); }
    void Choose(UINT id, int line)
    {
        // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user.
        // The signal is therefore emitted by hand, or a handler tied to it would not run.
        Combo(id)->setCurrentIndex(line);
        emit Combo(id)->activated(line);
    }
    // A click on a line of the user list, as the user selects it.
    void SelectLine(int line)
    {
        CAutoExtentListBox* list = dialog->UserList();
        // visualItemRect gives viewport coordinates, so the click is sent to the viewport and not
        // to the list itself. The line has to exist and be in view.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(line)).center());
    }
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        CAutoExtentListBox* list = dialog->UserList();
        for (int i = 0; i < list->GetCount(); ++i) {
            std::string text;
            list->GetText(i, &text);
            lines.push_back(text);
        }
        return lines;
    }
    // Text ids of the boxes recorded since the last boxes.Clear(), in order. An empty vector means
    // that nothing was refused.
    std::vector<UINT> Texts() const
    {
        std::vector<UINT> texts;
        for (const auto& entry : boxes.Entries())
            texts.push_back(entry.request.textId);
        return texts;
    }
    // Fills the two edits and no more; the caller then clicks Add or Modify to use them.
    void Account(const std::string& name, const std::string& password)
    {
        SetText(IDC_SYS_USER_NAME, name);
        SetText(IDC_SYS_PASSWORD, password);
    }

    // Members are destroyed in reverse order, so the dialog goes before the drives that were
    // handed to its constructor. Keep this order.
    CScriptedDrives drives;
    std::unique_ptr<CSystemSetupDlg> dialog;
};

} // namespace

TEST_F(SystemSetupDlg, OpensWithTheRecordingDrivesTheWorkingCopyAndItsTitle)
{
    // Index 0 stands for C:, so entry 1 is D: and its box has the id IDC_SYS_DRIVE_FIRST + 1.
    g_SystemConfig.RecDriver[1] = 1;
    g_SystemConfig.nStartNeedLogin = LOGIN_FROM_TRAY;
    SetAccount(g_SystemConfig, 0, "anna", "x");
    nWebServerPort = 8080;
    Open();
    // C: and D: are fixed, E: is a CD-ROM and the letters after it have no root, which leaves the
    // first two boxes.
    for (int drive = 0; drive < SYSTEM_DRIVE_COUNT; ++drive)
        EXPECT_EQ(Item(IDC_SYS_DRIVE_FIRST + drive)->isVisible(), drive < 2) << "drive " << char('C' + drive);
    EXPECT_TRUE(Checked(IDC_SYS_DRIVE_FIRST + 1));
    // The pie opens on C: although D: is the drive recorded on; a click on a box is what moves it.
    EXPECT_EQ(dialog->DiskPie()->GetDrive(), "C:");
    EXPECT_EQ(Text(IDC_SYS_DRIVE_CAPTION), "Drive C:");
    EXPECT_EQ(dialog->windowTitle().toStdString(), FormatLangString(277, "C:/Rec"));
    for (int channel = 0; channel < MAX_CHANNELS; ++channel)
        EXPECT_EQ(Item(ViewRightBoxId(channel))->isVisible(), channel < 4) << channel;
    EXPECT_FALSE(Item(IDC_SYS_H264_DOMAIN)->isVisible());
    // nStartNeedLogin is a set of flags. With LOGIN_FROM_TRAY alone, one of the two login boxes is
    // ticked.
    EXPECT_TRUE(Checked(IDC_SYS_LOGIN_TRAY));
    EXPECT_FALSE(Checked(IDC_SYS_LOGIN_START));
    EXPECT_EQ(Text(IDC_SYS_WEB_PORT), "8080");
    EXPECT_EQ(Text(IDC_SYS_FOLDER), "Rec");

    // One click does two things: it moves the pie and caption to D: and clears the tick that came
    // from the record. A handler that toggled the box as well would put the tick back.
    Click(IDC_SYS_DRIVE_FIRST + 1);
    EXPECT_EQ(dialog->DiskPie()->GetDrive(), "D:");
    EXPECT_EQ(Text(IDC_SYS_DRIVE_CAPTION), "Drive D:");
    EXPECT_FALSE(Checked(IDC_SYS_DRIVE_FIRST + 1)) << "the box toggles by itself";
}

// A recording drive that does not answer (hung) or is gone keeps its box, so the user the drive's
// notice sent here can untick it; one not recorded on shows only once it answers.
TEST_F(SystemSetupDlg, ARecordingDriveThatDoesNotAnswerCanBeUnticked)
{
    g_SystemConfig.RecDriver[1] = 1; // D:
    g_SystemConfig.RecDriver[2] = 1; // E:
    // C: is fixed, D: is recorded on but of unknown type, E: is recorded on but has no root, and
    // F: is of unknown type and not recorded on. The first three show, hence drive < 3, and F:
    // stays hidden.
    drives.types = {{"C:", DRIVE_FIXED}, {"D:", DRIVE_UNKNOWN}, {"F:", DRIVE_UNKNOWN}};
    Open();
    for (int drive = 0; drive < SYSTEM_DRIVE_COUNT; ++drive)
        EXPECT_EQ(Item(IDC_SYS_DRIVE_FIRST + drive)->isVisible(), drive < 3) << "drive " << char('C' + drive);
    EXPECT_TRUE(Checked(IDC_SYS_DRIVE_FIRST + 1));
    Click(IDC_SYS_DRIVE_FIRST + 1);
    EXPECT_FALSE(Checked(IDC_SYS_DRIVE_FIRST + 1));
}

// A replaced character keeps its place: ':' and '*' each become '_', so "Cam:Rec*A" stays nine
// characters long. The 30 letters and digits are cut to 24, a to x. Spaces and dots pass, and an
// empty name turns into the default folder.
TEST_F(SystemSetupDlg, FolderNameIsCleanedAsItIsTyped)
{
    Open();
    const struct
    {
        const char* typed;
        const char* shown;
    } cases[] = {
        {"Cam:Rec*A", "Cam_Rec_A"},
        {"abcdefghijklmnopqrstuvwxyz0123", "abcdefghijklmnopqrstuvwx"},
        {"My Rec.1", "My Rec.1"},
        {"", "BraMo_Rec"},
    };
    for (const auto& c : cases) {
        SetText(IDC_SYS_FOLDER, c.typed);
        EXPECT_EQ(Text(IDC_SYS_FOLDER), c.shown) << c.typed;
    }
    auto* edit = qobject_cast<QLineEdit*>(Item(IDC_SYS_FOLDER));
    // The edit holds the default from the last case, so clear() is a real change to empty text.
    // The default has to return on that change, without Apply and without leaving the edit.
    edit->clear();
    EXPECT_EQ(Text(IDC_SYS_FOLDER), "BraMo_Rec") << "emptying the edit shows the default at once";
}

// Walks the edges of each range: the web port starts at 80, RTSP at 554 and H.264 at 5000, and all
// end at 65535. A value outside is refused with 252, 253 or 254 in that order. Equal ports are
// accepted, as the last case shows.
TEST_F(SystemSetupDlg, PortsAreCheckedTogetherBeforeAnyIsStored)
{
    const struct
    {
        const char* web;
        const char* rtsp;
        const char* h264;
        UINT refusal; // 0: stored
    } cases[] = {
        {"79", "554", "5000", 252},   {"80", "554", "5000", 0},     {"80", "553", "5000", 253},
        {"80", "554", "4999", 254},   {"8080", "100", "5000", 253}, {"65536", "554", "5000", 252},
        {"80", "65536", "5000", 253}, {"80", "554", "65536", 254},  {"65535", "65535", "65535", 0},
    };
    for (const auto& c : cases) {
        // Each case needs the default ports back, because an accepted one changes the globals. The
        // second case stores 5000 for H.264, and the third expects 17518 again.
        SettingsDialogs::ClearRecords();
        boxes.Clear();
        Open();
        SetText(IDC_SYS_WEB_PORT, c.web);
        SetText(IDC_SYS_RTSP_PORT, c.rtsp);
        SetText(IDC_SYS_H264_PORT, c.h264);
        Click(IDC_SYS_APPLY);
        // Web port 8080 with RTSP port 100 is the telling case. 8080 is fine by itself but must
        // not be stored, because the RTSP port is refused. Storing each port as it passes would
        // leave 8080 behind.
        if (c.refusal != 0) {
            EXPECT_EQ(Texts(), std::vector<UINT>{c.refusal}) << c.web << " " << c.rtsp << " " << c.h264;
            EXPECT_FALSE(dialog->IsEnded());
            EXPECT_EQ(nWebServerPort, 80) << "no port is stored when one is refused";
            EXPECT_EQ(nRtspServerPort, 554);
            EXPECT_EQ(nH264ServerPort, 17518);
        } else {
            EXPECT_TRUE(boxes.Entries().empty());
            EXPECT_EQ(dialog->result(), static_cast<int>(IDOK));
            EXPECT_EQ(std::to_string(nWebServerPort), c.web);
            EXPECT_EQ(std::to_string(nRtspServerPort), c.rtsp);
            EXPECT_EQ(std::to_string(nH264ServerPort), c.h264);
        }
    }
}

TEST_F(SystemSetupDlg, AnEmptyPortPutsItsDefaultBackWhenLeft)
{
    Open();
    const struct
    {
        UINT id;
        const char* typed;
        const char* after;
    } cases[] = {
        {IDC_SYS_WEB_PORT, "", "80"}, {IDC_SYS_RTSP_PORT, "0", "554"}, {IDC_SYS_H264_PORT, "", "17518"},
        {IDC_SYS_WEB_PORT, "8081", "8081"},
    };
    for (const auto& c : cases) {
        // Focus enters the edit, the text changes, and the move to the folder edit is the leaving
        // that brings the default back. A port of 0 is treated like an empty one, while 8081 stays
        // as typed.
        Item(c.id)->setFocus();
        SetText(c.id, c.typed);
        Item(IDC_SYS_FOLDER)->setFocus();
        // Processes events until the text matches or the time runs out, so the default may also
        // arrive after setFocus has returned.
        QTRY_COMPARE(Text(c.id), std::string(c.after));
    }
}

// The cases build on each other in one open dialog, so `lines` is the running total of accounts. A
// name has 1 to 16 characters and a password at most 16; 255 answers a wrong length and 580 a name
// already taken.
TEST_F(SystemSetupDlg, AccountsAreAddedOncePerNameAndCheckedForLength)
{
    Open();
    const struct
    {
        const char* name;
        const char* password;
        UINT message;
        size_t lines;
    } cases[] = {
        {"anna", "pw", 0, 1},
        {"anna", "other", 580, 1},       // the same name again: refused with a message
        {"Anna", "pw", 0, 2},            // other letter case: a second account
        {"abcdefghijklmnopq", "", 255, 2}, // 17 characters
        {"", "pw", 255, 2},
        {"bob", "abcdefghijklmnopq", 255, 2},
        {"abcdefghijklmnop", "abcdefghijklmnop", 0, 3},
    };
    for (const auto& c : cases) {
        boxes.Clear();
        Account(c.name, c.password);
        Click(IDC_SYS_ADD_USER);
        EXPECT_EQ(Texts(), c.message ? std::vector<UINT>{c.message} : std::vector<UINT>{}) << c.name;
        EXPECT_EQ(Lines().size(), c.lines) << c.name;
    }
    EXPECT_STREQ(dialog->WorkingCopy().password[0], "pw") << "the second add left the first account alone";
    // None of the names contains the letters "pw", so finding them in a line would mean that a
    // password is displayed.
    for (const std::string& line : Lines())
        EXPECT_EQ(line.find("pw"), std::string::npos) << "no password in a line: " << line;
    EXPECT_EQ(Lines()[0], "User: anna");
    EXPECT_EQ(qobject_cast<QLineEdit*>(Item(IDC_SYS_PASSWORD))->echoMode(), QLineEdit::Password);
    EXPECT_EQ(g_SystemConfig.username[0][0], '\0') << "the live record waits for Save";
}

TEST_F(SystemSetupDlg, ModifyAndDeleteReachTheSelectedAccountWhateverItsName)
{
    SetAccount(g_SystemConfig, 0, "a,b", "one");
    SetAccount(g_SystemConfig, 2, "a", "two");
    SetAccount(g_SystemConfig, 5, "b", "three");
    // Gives the account in slot 2 the view right for channel 1, which must show when it is
    // selected and vanish when it is deleted.
    g_SystemConfig.viewchannel[2][1] = 1;
    Open();
    ASSERT_EQ(Lines(), (std::vector<std::string>{"User: a,b", "User: a", "User: b"}));

    boxes.Clear();
    // These entries would be valid for an account, so 256 can come only from the lack of a
    // selection, once for Modify and once for Delete.
    Account("x", "");
    Click(IDC_SYS_MODIFY_USER);
    Click(IDC_SYS_DELETE_USER);
    EXPECT_EQ(Texts(), (std::vector<UINT>{256, 256})) << "no selection";

    SelectLine(1);
    EXPECT_EQ(Text(IDC_SYS_USER_NAME), "a");
    EXPECT_TRUE(Checked(ViewRightBoxId(1)));
    Account("a2", "new");
    Click(IDC_SYS_MODIFY_USER);
    EXPECT_STREQ(dialog->WorkingCopy().username[2], "a2");
    EXPECT_STREQ(dialog->WorkingCopy().password[2], "new");
    EXPECT_STREQ(dialog->WorkingCopy().username[0], "a,b");

    SelectLine(0);
    EXPECT_EQ(Text(IDC_SYS_USER_NAME), "a,b");
    Account("c", "one");
    Click(IDC_SYS_MODIFY_USER);
    EXPECT_STREQ(dialog->WorkingCopy().username[0], "c");

    // Renaming onto another account's name is refused.
    boxes.Clear();
    // Slot 5 still holds "b", so renaming slot 0 to it collides and brings up 580, the same text
    // as when a taken name is added.
    SelectLine(0);
    Account("b", "x");
    Click(IDC_SYS_MODIFY_USER);
    EXPECT_EQ(Texts(), std::vector<UINT>{580});
    EXPECT_STREQ(dialog->WorkingCopy().username[0], "c");

    SelectLine(1);
    Click(IDC_SYS_DELETE_USER);
    EXPECT_EQ(dialog->WorkingCopy().username[2][0], '\0');
    EXPECT_EQ(dialog->WorkingCopy().password[2][0], '\0');
    EXPECT_EQ(dialog->WorkingCopy().viewchannel[2][1], 0);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"User: c", "User: b"}));
}

TEST_F(SystemSetupDlg, ATwentyFifthAccountIsRefusedWithAMessage)
{
    // With all 24 slots in use, a new name of valid length can fail only for want of a free slot,
    // which has its own text, 581.
    for (int slot = 0; slot < MAX_ACCOUNTS; ++slot)
        SetAccount(g_SystemConfig, slot, ("u" + std::to_string(slot)).c_str(), "");
    Open();
    Account("extra", "");
    Click(IDC_SYS_ADD_USER);
    EXPECT_EQ(Texts(), std::vector<UINT>{581});
    EXPECT_EQ(Lines().size(), 24u);
}

TEST_F(SystemSetupDlg, NoLoginCanBeSwitchedOnWithoutAnAccount)
{
    const UINT logins[] = {IDC_SYS_RTSP_LOGIN, IDC_SYS_WEB_LOGIN, IDC_SYS_H264_LOGIN, IDC_SYS_LOGIN_START,
                           IDC_SYS_LOGIN_TRAY};
    Open();
    // click() has ticked the box, so the refusal must take the tick back as well as show 259.
    for (UINT id : logins) {
        boxes.Clear();
        Click(id);
        EXPECT_FALSE(Checked(id)) << id;
        EXPECT_EQ(Texts(), std::vector<UINT>{259}) << id;
    }
    Account("anna", "");
    Click(IDC_SYS_ADD_USER);
    boxes.Clear();
    for (UINT id : logins) {
        Click(id);
        EXPECT_TRUE(Checked(id)) << id;
    }
    EXPECT_TRUE(boxes.Entries().empty());

    // Deleting the last account leaves the switches on: Save refuses them.
    SelectLine(0);
    Click(IDC_SYS_DELETE_USER);
    // The recorder has not been cleared since before the switches went on. A single 259 therefore
    // also shows that neither the switches nor the delete raised a box.
    Click(IDC_SYS_APPLY);
    EXPECT_EQ(Texts(), std::vector<UINT>{259});
    EXPECT_FALSE(dialog->IsEnded());
    EXPECT_EQ(g_SystemConfig.bWebServerLogin, 0);
}

TEST_F(SystemSetupDlg, CombosOpenOnTheStoredValuesAndStoreTheirChoice)
{
    g_SystemConfig.nAutoNextPage = 7;
    g_SystemConfig.nStartMonitor = 3;
    g_SystemConfig.nStartGuiSize = 20;
    g_SystemConfig.nDdnsProvider = 0;
    Open();
    EXPECT_EQ(Combo(IDC_SYS_PAGE_TOUR)->count(), PAGE_TOUR_CHOICES);
    EXPECT_EQ(Combo(IDC_SYS_PAGE_TOUR)->currentIndex(), 0) << "7 s is not offered";
    EXPECT_EQ(Combo(IDC_SYS_PAGE_TOUR)->itemText(19).toStdString(), "180 s");
    EXPECT_EQ(Combo(IDC_SYS_START_MONITOR)->count(), 2);
    EXPECT_EQ(Combo(IDC_SYS_START_MONITOR)->currentIndex(), 1);
    EXPECT_TRUE(Combo(IDC_SYS_START_MONITOR)->itemText(1).startsWith("Monitor 2 : (1024,0)->(2304,1024)"))
        << "the line storing 2 names monitor 2: " << Combo(IDC_SYS_START_MONITOR)->itemText(1).toStdString();
    EXPECT_EQ(Combo(IDC_SYS_GUI_SIZE)->currentIndex(), -1);
    EXPECT_EQ(Combo(IDC_SYS_GUI_SIZE)->itemText(17).toStdString(), "1920*1440");

    // Choosing a provider writes its domain into the edit, and provider 0 empties it. The domain
    // of provider 4 is checked later, in the stored record.
    Choose(IDC_SYS_DDNS_PROVIDER, 2);
    EXPECT_EQ(Text(IDC_SYS_DDNS_DOMAIN), "*.no-ip.org");
    Choose(IDC_SYS_DDNS_PROVIDER, 0);
    EXPECT_EQ(Text(IDC_SYS_DDNS_DOMAIN), "");
    Choose(IDC_SYS_DDNS_PROVIDER, 4);

    Click(IDC_SYS_APPLY);
    ASSERT_EQ(dialog->result(), static_cast<int>(IDOK));
    EXPECT_EQ(g_SystemConfig.nAutoNextPage, 0);
    EXPECT_EQ(g_SystemConfig.nStartMonitor, 2);
    EXPECT_EQ(g_SystemConfig.nStartGuiSize, 0);
    EXPECT_EQ(g_SystemConfig.nDdnsProvider, 4);
    EXPECT_STREQ(g_SystemConfig.dyndnsDomain, "*.mooo.com");
    EXPECT_EQ(g_SystemConfig.nPipPostion, 3);
}

TEST_F(SystemSetupDlg, OnlySaveStoresEveryOtherWayOutLeavesTheLiveRecord)
{
    // A copy of the whole record: comparing all of it catches a change to any field, not just to
    // the ones edited here.
    const TSYSTEM_CONFIG before = g_SystemConfig;
    // Each way out: Enter, the OK button, the close box, Esc.
    const std::function<void(CSystemSetupDlg&)> exits[] = {
        [](CSystemSetupDlg& d) { QTest::keyClick(&d, Qt::Key_Return); },
        [](CSystemSetupDlg& d) { d.OnCommand(IDOK); },
        [](CSystemSetupDlg& d) { d.close(); },
        [](CSystemSetupDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); },
    };
    for (const auto& exit : exits) {
        CSystemSetupDlg modal(drives);
        // The steps are handed over before DoModal, which does not return until the dialog has
        // ended. The way out comes last in them, after an account and a port that would be lost.
        WhenRunning(&modal, [&] {
            modal.SetDlgItemText(IDC_SYS_USER_NAME, "eve");
            modal.OnCommand(IDC_SYS_ADD_USER);
            modal.SetDlgItemText(IDC_SYS_WEB_PORT, "8080");
            exit(modal);
        });
        // Even OnCommand(IDOK) ends in IDCANCEL, as IDC_SYS_APPLY is the command that saves.
        EXPECT_EQ(modal.DoModal(), static_cast<int>(IDCANCEL));
        // The working copy outlives the closed dialog and still holds the account, so the edit was
        // made and merely not stored.
        EXPECT_STREQ(modal.WorkingCopy().username[0], "eve");
        EXPECT_EQ(std::memcmp(&g_SystemConfig, &before, sizeof before), 0);
        EXPECT_EQ(nWebServerPort, 80);
    }

    CSystemSetupDlg modal(drives);
    WhenRunning(&modal, [&] {
        modal.SetDlgItemText(IDC_SYS_USER_NAME, "eve");
        modal.OnCommand(IDC_SYS_ADD_USER);
        // The account has to be added before these clicks, because the login switches refuse to go
        // on without one.
        qobject_cast<QAbstractButton*>(modal.GetDlgItem(IDC_SYS_LOGIN_START))->click();
        qobject_cast<QAbstractButton*>(modal.GetDlgItem(IDC_SYS_LOGIN_TRAY))->click();
        qobject_cast<QAbstractButton*>(modal.GetDlgItem(IDC_SYS_DRIVE_FIRST))->click();
        modal.SetDlgItemText(IDC_SYS_FOLDER, "Night");
        modal.OnCommand(IDC_SYS_APPLY);
    });
    EXPECT_EQ(modal.DoModal(), static_cast<int>(IDOK));
    EXPECT_STREQ(g_SystemConfig.username[0], "eve");
    // Both login boxes share one field, each adding its own flag.
    EXPECT_EQ(g_SystemConfig.nStartNeedLogin, LOGIN_AT_START | LOGIN_FROM_TRAY);
    EXPECT_EQ(g_SystemConfig.RecDriver[0], 1);
    EXPECT_STREQ(g_SystemConfig.sRecSnapPath, "Night");
}

// The same two colours sit under different palette roles: a combo is painted with ButtonText on
// Button, an edit with Text on Base. Both show cyan on grey-blue, while the caption is plain
// white.
TEST_F(SystemSetupDlg, ColoursFollowTheControlKinds)
{
    Open();
    const QPalette quality = Combo(IDC_SYS_SNAP_QUALITY)->palette();
    EXPECT_EQ(quality.color(QPalette::ButtonText), QColor(0, 255, 255));
    EXPECT_EQ(quality.color(QPalette::Button), QColor(102, 128, 171));
    const QPalette edit = Item(IDC_SYS_FOLDER)->palette();
    EXPECT_EQ(edit.color(QPalette::Text), QColor(0, 255, 255));
    EXPECT_EQ(edit.color(QPalette::Base), QColor(102, 128, 171));
    EXPECT_EQ(Item(IDC_SYS_DRIVE_CAPTION)->palette().color(QPalette::WindowText), QColor(255, 255, 255));
}

/*
 * Checks the dialog layer: template parsing, keyboard and close handling, data exchange, control
 * colours, notifications and the file dialog. The dialog classes here record what their handlers
 * receive, and tests that act during a modal run queue a step or a timer before DoModal, which
 * returns the value given to EndDialog. UpdateData(TRUE) moves control contents into members,
 * while creating a dialog loads the members into the controls, so members are set before Create.
 * The DialogTest fixture loads the language pack first and collects message boxes in boxes, where
 * a refused value can be counted.
 */
#include "platform/Threads.h"
#include "platform/ui/DataExchange.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/DialogTemplate.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/LanguagePack.h"
#include "platform/ui/MessageBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

namespace {

constexpr UINT kWithDefault = 900;
constexpr UINT kPlain = 901;
constexpr UINT kTestMsg = WM_USER + 9;

class DialogTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(LoadLanguagePack(HW_DIALOGS_PACK)); }
    void TearDown() override { UnloadLanguagePack(); }
    CMessageBoxRecorder boxes;
};

// Records the commands it is given; command 2 ends the dialog only when told to.
class CProbeDlg : public CDialog
{
public:
    explicit CProbeDlg(UINT templateId) : CDialog(templateId) {}

    const TDIALOG_MSGMAP* GetMessageMap() const override { return &messageMap; }
    void DoDataExchange(CDataExchange* pDX) override
    {
        DDX_Text(pDX, 1000, text);
        DDV_MaxChars(pDX, text, 5);
    }
    void OnGo() { commands.push_back(1001); }
    // Handling command 2 here replaces the standard path, so without the EndDialog call the dialog
    // stays open.
    void OnEsc()
    {
        commands.push_back(IDCANCEL);
        if (endOnCancel)
            EndDialog(IDCANCEL);
    }
    LRESULT OnTestMsg(WPARAM w, LPARAM) { posted.push_back(w); return 0; }
    void OnTimer(UINT_PTR id) override { timers.push_back(id); }

    std::vector<UINT> commands;
    std::vector<WPARAM> posted;
    std::vector<UINT_PTR> timers;
    std::string text;
    bool endOnCancel = false;

    static const TDIALOG_MSGMAP messageMap;
};

const TDIALOG_MSGMAP_ENTRY kProbeEntries[] = {
    OnCommandEntry(1001, &CProbeDlg::OnGo),
    OnCommandEntry(IDCANCEL, &CProbeDlg::OnEsc),
    OnMessageEntry(kTestMsg, &CProbeDlg::OnTestMsg),
};
const TDIALOG_MSGMAP CProbeDlg::messageMap = {&CDialog::messageMap, kProbeEntries, 3};

// A plain dialog: no map of its own, so commands 1 and 2 take the standard paths.
class CPlainDlg : public CDialog
{
public:
    CPlainDlg() : CDialog(kPlain) {}
    // Serves both directions: on creation the members fill the controls, and on UpdateData(TRUE)
    // the controls fill the members. check is 0 or 1.
    void DoDataExchange(CDataExchange* pDX) override
    {
        DDX_Text(pDX, 1000, text);
        DDX_Check(pDX, 1002, check);
        DDX_DateTimeCtrl(pDX, 1003, day);
    }
    std::string text;
    int check = 0;
    // SYSTEMTIME holds the day of the week between month and day, so this is 19 July 2031 with the
    // weekday left at 0.
    SYSTEMTIME day{2031, 7, 0, 19, 0, 0, 0, 0};
};

// Combo, number edit, two radio groups, a list and a plain edit; records the notifications.
class CControlsDlg : public CDialog
{
public:
    CControlsDlg() : CDialog(902) {}
    const TDIALOG_MSGMAP* GetMessageMap() const override { return &messageMap; }
    // DDX_Radio is given the first id of a group and exchanges the position of the checked button:
    // 1012 and 1013 form one group, 1014 and 1015 the next. With first at 1, button 1013 is
    // checked; -1 means that none is.
    void DoDataExchange(CDataExchange* pDX) override
    {
        DDX_CBIndex(pDX, 1010, level);
        DDX_Text(pDX, 1011, number);
        DDX_Radio(pDX, 1012, first);
        DDX_Radio(pDX, 1014, second);
    }
    void OnLevel() { notes.push_back("level"); }
    void OnList() { notes.push_back("list"); }
    void OnTyped() { notes.push_back("typed " + GetDlgItemText(1017)); }
    void OnLeft() { notes.push_back("left"); }

    int level = 2;
    UINT number = 554;
    int first = 1;
    int second = -1;
    std::vector<std::string> notes;
    static const TDIALOG_MSGMAP messageMap;
};

const TDIALOG_MSGMAP_ENTRY kControlsEntries[] = {
    OnNotifyEntry(CBN_SELCHANGE, 1010, &CControlsDlg::OnLevel),
    OnNotifyEntry(LBN_SELCHANGE, 1016, &CControlsDlg::OnList),
    OnNotifyEntry(EN_CHANGE, 1017, &CControlsDlg::OnTyped),
    OnNotifyEntry(EN_KILLFOCUS, 1017, &CControlsDlg::OnLeft),
};
const TDIALOG_MSGMAP CControlsDlg::messageMap = {&CDialog::messageMap, kControlsEntries, 4};

// Runs `step` once the modal loop is running.
void WhenRunning(QDialog* dialog, std::function<void()> step)
{
    // DoModal blocks, so the step is queued on a zero timer beforehand and runs when the modal
    // loop takes events. With the dialog as context, the step is dropped if the dialog is
    // destroyed first.
    QTimer::singleShot(0, dialog, std::move(step));
}

} // namespace

TEST_F(DialogTest, ThePackTemplatesParse)
{
    std::ifstream in(std::string(HW_SOURCE_DIR) + "/lang/dialogs.txt", std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    std::map<UINT, TDLG_TEMPLATE> templates;
    std::string error;
    ASSERT_TRUE(ParseDialogTemplates(text, &templates, &error)) << error;
    for (UINT id : {134u, 263u, 310u, 342u})
        EXPECT_EQ(templates.count(id), 1u) << id;
    const TDLG_TEMPLATE& login = templates[310];
    EXPECT_EQ(login.captionId, 362u);
    for (const TDLGITEM_TEMPLATE& item : login.items) {
        EXPECT_NE(item.id, static_cast<int>(IDOK)) << "the login offers no OK button";
        if (item.id == 1238) {
            EXPECT_TRUE(item.styles & DLGITEM_DEFAULT);
        }
        if (item.id == 1079) {
            EXPECT_TRUE(item.styles & DLGITEM_PASSWORD);
        }
    }
}

TEST_F(DialogTest, BadTemplateLinesAreRefusedWithTheirLine)
{
    const char* bad[] = {
        "button\t1\t0\t0\t1\t1\tOK",                         // a control before any dialog
        "dialog\t5\t10\t10\tA\nknob\t1\t0\t0\t1\t1\tx",      // unknown kind
        "dialog\t5\t10\t10\tA\nbutton\t1\t0\t0\t1\tx\tOK",  // not a number
        "dialog\t5\t10\t10\tA\nbutton\t1\t0\t0\t1\t1\tOK\tbold",  // unknown style
        "dialog\t5\t10\t10\tA\ndialog\t5\t10\t10\tB",        // a number twice
        "dialog\t5\t10\t10\t#0",                             // string 0
    };
    for (const char* text : bad) {
        std::map<UINT, TDLG_TEMPLATE> templates;
        std::string error;
        EXPECT_FALSE(ParseDialogTemplates(text, &templates, &error)) << text;
        EXPECT_NE(error.find("line "), std::string::npos);
    }
}

TEST_F(DialogTest, EnterRunsTheDefaultButtonElseCommandOne)
{
    CProbeDlg withDefault(kWithDefault);
    WhenRunning(&withDefault, [&] {
        QTest::keyClick(&withDefault, Qt::Key_Return);
        // OnGo does not end the dialog, so the step must; otherwise DoModal would not return.
        withDefault.EndDialog(7);
    });
    EXPECT_EQ(withDefault.DoModal(), 7);
    EXPECT_EQ(withDefault.commands, std::vector<UINT>{1001});

    CPlainDlg plain;
    // No EndDialog is needed here: without a default button Enter runs command 1, whose standard
    // handling ends the dialog with IDOK.
    WhenRunning(&plain, [&] { QTest::keyClick(&plain, Qt::Key_Enter); });
    EXPECT_EQ(plain.DoModal(), static_cast<int>(IDOK));
}

TEST_F(DialogTest, EscAndTheCloseBoxRunCommandTwoAndTheDialogStays)
{
    CProbeDlg dialog(kWithDefault);
    bool stillOpen = false;
    WhenRunning(&dialog, [&] {
        QTest::keyClick(&dialog, Qt::Key_Escape);
        dialog.close();
        stillOpen = dialog.isVisible();
        dialog.EndDialog(9);
    });
    EXPECT_EQ(dialog.DoModal(), 9);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(dialog.commands, (std::vector<UINT>{IDCANCEL, IDCANCEL}));

    CPlainDlg plain;
    WhenRunning(&plain, [&] { plain.close(); });
    EXPECT_EQ(plain.DoModal(), static_cast<int>(IDCANCEL));
}

TEST_F(DialogTest, ADisabledDefaultButtonOrAMissingTemplateDoNothingHarmful)
{
    // With no template for the number there is nothing to show, so DoModal returns -1 without
    // waiting for an EndDialog.
    CDialog missing(4242);
    EXPECT_EQ(missing.DoModal(), -1);

    CProbeDlg dialog(kWithDefault);
    WhenRunning(&dialog, [&] {
        dialog.GetDlgItem(1001)->setEnabled(false);
        QTest::keyClick(&dialog, Qt::Key_Return);
        dialog.EndDialog(3);
    });
    EXPECT_EQ(dialog.DoModal(), 3);
    EXPECT_TRUE(dialog.commands.empty());
}

TEST_F(DialogTest, WindowTimersAndWorkerPostsAreServedDuringAModalRun)
{
    struct Counter : CWnd
    {
        int ticks = 0;
        void OnTimer(UINT_PTR) override { ++ticks; }
    } main;
    ASSERT_NE(main.SetTimer(12, 10), 0u);

    CProbeDlg dialog(kWithDefault);
    const HWND target = dialog.GetSafeHwnd();
    // The worker gets the handle by value and touches nothing of the dialog itself. Its message
    // may be posted before DoModal starts the loop and must still be delivered there.
    std::thread worker([target] { PostMessage(target, kTestMsg, 41, 0); });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
        // Ends the dialog once both things have happened, two ticks of the other window and the
        // worker's message, in whichever order they come.
        if (main.ticks >= 2 && !dialog.posted.empty())
            dialog.EndDialog(IDOK);
    });
    poll.start(5);
    // If either never comes, the dialog ends after 20 seconds with -5, so the test fails on the
    // result instead of hanging.
    QTimer::singleShot(20000, &dialog, [&] { dialog.EndDialog(-5); });
    EXPECT_EQ(dialog.DoModal(), static_cast<int>(IDOK));
    worker.join();
    EXPECT_EQ(dialog.posted, std::vector<WPARAM>{41});
    EXPECT_GE(main.ticks, 2);
}

TEST_F(DialogTest, MaxCharsRefusesALongerTextSetByTheProgramAndLimitsTyping)
{
    CProbeDlg dialog(kWithDefault);
    dialog.Create();
    auto* edit = qobject_cast<QLineEdit*>(dialog.GetDlgItem(1000));
    ASSERT_NE(edit, nullptr);
    // No UpdateData call is needed for the limit on typing: it is in force once the dialog is
    // created, and of eight keys the first five are kept.
    QTest::keyClicks(edit, "abcdefgh");
    EXPECT_EQ(edit->text(), "abcde");

    // Text set by the program passes the typing limit. QLineEdit's own maxLength would cut it to
    // five here, and the refusal below could not happen.
    edit->setText("abcdefgh");
    dialog.text = "kept";
    EXPECT_FALSE(dialog.UpdateData(TRUE));
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Entries()[0].request.text, MaxCharsMessage(5));
    EXPECT_EQ(dialog.focusWidget(), edit);
    EXPECT_EQ(dialog.text, "abcdefgh") << "the value is read, then refused";

    edit->setText("abc");
    EXPECT_TRUE(dialog.UpdateData(TRUE));
    EXPECT_EQ(dialog.text, "abc");
}

TEST_F(DialogTest, DataExchangeLoadsAndSavesTextChecksAndDays)
{
    CPlainDlg dialog;
    dialog.text = "name";
    dialog.check = 1;
    dialog.Create();
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Error") << "a caption by string number";
    EXPECT_EQ(qobject_cast<QLineEdit*>(dialog.GetDlgItem(1000))->text(), "name");
    EXPECT_TRUE(qobject_cast<QCheckBox*>(dialog.GetDlgItem(1002))->isChecked());
    EXPECT_EQ(qobject_cast<QDateEdit*>(dialog.GetDlgItem(1003))->date(), QDate(2031, 7, 19));
    EXPECT_FALSE(dialog.GetDlgItem(1004)->isEnabled());

    qobject_cast<QCheckBox*>(dialog.GetDlgItem(1002))->setChecked(false);
    qobject_cast<QDateEdit*>(dialog.GetDlgItem(1003))->setDate(QDate(2024, 2, 29));
    ASSERT_TRUE(dialog.UpdateData(TRUE));
    EXPECT_EQ(dialog.check, 0);
    EXPECT_EQ(dialog.day.wYear, 2024);
    EXPECT_EQ(dialog.day.wMonth, 2);
    EXPECT_EQ(dialog.day.wDay, 29);
}

TEST_F(DialogTest, ColourTablesPaintByControlKind)
{
    // An edit gets its own text colour and the dialog has none; both use the solid brush, whose
    // colour is the last argument of SetCtlColors. That gives RGB(10, 20, 30) behind the edit's
    // text and in the dialog's window.
    static const TCTLCOLOR_RULE rules[] = {
        {CTLCOLOR_EDIT, RGB(0, 255, 255), CLR_NONE, TRUE, CTLBRUSH_SOLID},
        {CTLCOLOR_DLG, CLR_NONE, CLR_NONE, TRUE, CTLBRUSH_SOLID},
    };
    CPlainDlg dialog;
    dialog.Create();
    dialog.SetCtlColors(rules, 2, QImage(), RGB(10, 20, 30));
    dialog.ApplyCtlColors();
    QWidget* edit = dialog.GetDlgItem(1000);
    EXPECT_EQ(edit->palette().color(QPalette::Text), QColor(0, 255, 255));
    EXPECT_EQ(edit->palette().color(QPalette::Base), QColor(10, 20, 30));
    EXPECT_EQ(dialog.palette().color(QPalette::Window), QColor(10, 20, 30));
    const QPalette untouched = QApplication::palette(dialog.GetDlgItem(1002));
    EXPECT_EQ(dialog.GetDlgItem(1002)->palette().color(QPalette::WindowText), untouched.color(QPalette::WindowText))
        << "a kind without a rule keeps the default handling";
}

TEST_F(DialogTest, CheckRadioAndGroupBoxesAskForTheLabelColoursPushButtonsForTheButtonColours)
{
    QWidget parent;
    // On Windows check boxes, radio buttons and group boxes ask for their colours as static
    // controls, although they are buttons there. The parent owns the widgets and deletes them.
    const struct
    {
        QWidget* control;
        UINT kind;
    } cases[] = {
        {new QCheckBox(&parent), CTLCOLOR_STATIC}, {new QRadioButton(&parent), CTLCOLOR_STATIC},
        {new QGroupBox(&parent), CTLCOLOR_STATIC}, {new QLabel(&parent), CTLCOLOR_STATIC},
        {new QPushButton(&parent), CTLCOLOR_BTN},  {new QLineEdit(&parent), CTLCOLOR_EDIT},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CtlColorKindOf(c.control), c.kind) << c.control->metaObject()->className();
}

// Labels over a dark background picture take the white label colour, while the box itself stays a
// light box with a dark mark: unchecked, it is still seen as a box.
TEST_F(DialogTest, ACheckBoxOverTheBackgroundPictureShowsItsBoxAndMark)
{
    static const TCTLCOLOR_RULE rules[] = {
        {CTLCOLOR_DLG, CLR_NONE, CLR_NONE, TRUE, CTLBRUSH_PATTERN},
        {CTLCOLOR_STATIC, RGB(255, 255, 255), CLR_NONE, TRUE, CTLBRUSH_PATTERN},
    };
    // The picture's grey value is 47 by qGray, (40 * 11 + 48 * 16 + 64 * 5) / 32, so it counts as
    // dark below and a box left unpainted cannot pass as light.
    QImage dark(8, 8, QImage::Format_RGB32);
    dark.fill(QColor(40, 48, 64));
    CPlainDlg dialog;
    dialog.Create();
    dialog.SetCtlColors(rules, 2, dark, CLR_NONE);
    dialog.ApplyCtlColors();
    auto* check = qobject_cast<QCheckBox*>(dialog.GetDlgItem(1002));
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->palette().color(QPalette::WindowText), QColor(255, 255, 255));
    for (const bool checked : {false, true}) {
        SCOPED_TRACE(checked ? "checked" : "unchecked");
        check->setChecked(checked);
        QStyleOptionButton option;
        option.initFrom(check);
        // The style tells where it draws the indicator within the check box. The rectangle is then
        // moved from the check box's coordinates to the dialog's, because the whole dialog is
        // grabbed together with its background.
        const QRect box = check->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, check)
                              .translated(check->pos());
        const QImage shown = dialog.grab().toImage().copy(box);
        int light = 0, dark = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const int grey = qGray(shown.pixel(x, y));
                light += grey > 200 ? 1 : 0;
                dark += grey < 100 ? 1 : 0;
            }
        const int area = box.width() * box.height();
        // The limits are shares of the box area: for a box of 13 by 13, area is 169, so more than
        // 56 light pixels are needed and, when checked, more than 8 dark ones.
        EXPECT_GT(light, area / 3) << "no light box";
        if (checked)
            EXPECT_GT(dark, area / 20) << "no dark mark in the box";
    }
}

TEST_F(DialogTest, CombosNumbersAndRadioGroupsExchangeTheirValues)
{
    CControlsDlg dialog;
    dialog.Create();
    auto* combo = qobject_cast<QComboBox*>(dialog.GetDlgItem(1010));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->currentText(), "High");
    EXPECT_EQ(qobject_cast<QLineEdit*>(dialog.GetDlgItem(1011))->text(), "554");
    auto radio = [&](int id) { return qobject_cast<QRadioButton*>(dialog.GetDlgItem(id)); };
    EXPECT_TRUE(radio(1013)->isChecked());
    EXPECT_FALSE(radio(1014)->isChecked() || radio(1015)->isChecked()) << "-1 leaves the group clear";

    // The four radio buttons must be exclusive per group, not across the dialog: 1014 belongs to
    // the second group and may not clear 1013, while 1012 below must.
    radio(1014)->click();
    EXPECT_TRUE(radio(1013)->isChecked()) << "the other group keeps its radio";
    radio(1012)->click();
    EXPECT_FALSE(radio(1013)->isChecked());
    combo->setCurrentIndex(-1);
    ASSERT_TRUE(dialog.UpdateData(TRUE));
    EXPECT_EQ(dialog.first, 0);
    EXPECT_EQ(dialog.second, 0);
    EXPECT_EQ(dialog.level, -1);

    // Text of the number edit -> accepted, value.
    const struct
    {
        const char* text;
        bool good;
        UINT value;
    } numbers[] = {
        {"0", true, 0}, {" 65536 ", true, 65536}, {"4294967295", true, 4294967295u},
        {"4294967296", false, 0}, {"", false, 0}, {"12a", false, 0}, {"-1", false, 0},
    };
    auto* edit = qobject_cast<QLineEdit*>(dialog.GetDlgItem(1011));
    // The table covers both ends of a UINT: 4294967295 is the largest value and 4294967296 is one
    // too many. Blanks around a number are accepted, but a minus sign or a letter is refused.
    for (const auto& n : numbers) {
        boxes.Clear();
        // A value that is not in the table shows that a refused number leaves the member as it
        // was, 7, unlike the text exchange, which stores first.
        dialog.number = 7;
        edit->setText(n.text);
        EXPECT_EQ(dialog.UpdateData(TRUE) != FALSE, n.good) << n.text;
        EXPECT_EQ(dialog.number, n.good ? n.value : 7u) << n.text;
        EXPECT_EQ(boxes.Count(), n.good ? 0u : 1u) << n.text;
    }
    edit->clear();
    QTest::keyClicks(edit, "x9");
    EXPECT_TRUE(edit->text().endsWith("9") && !edit->text().contains('x')) << "a number edit takes digits only";
}

TEST_F(DialogTest, ControlsReportAsTheirWindowsCounterparts)
{
    CControlsDlg dialog;
    dialog.Create();
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    auto* combo = qobject_cast<QComboBox*>(dialog.GetDlgItem(1010));
    auto* list = qobject_cast<QListWidget*>(dialog.GetDlgItem(1016));
    auto* edit = qobject_cast<QLineEdit*>(dialog.GetDlgItem(1017));
    list->addItems({"one", "two"});

    combo->setCurrentIndex(0);
    list->setCurrentRow(1);
    EXPECT_TRUE(dialog.notes.empty()) << "the program's own selections are not reported";
    // Qt emits activated for a choice by the user, so emitting it by hand stands in for picking
    // from the open list.
    emit combo->activated(1);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    edit->setText("ab");
    ASSERT_EQ(dialog.notes.size(), 3u);
    EXPECT_EQ(dialog.notes[0], "level");
    EXPECT_EQ(dialog.notes[1], "list");
    EXPECT_EQ(dialog.notes[2], "typed ab") << "any change of an edit reports";

    edit->setFocus();
    dialog.GetDlgItem(1011)->setFocus();
    // The focus note may come after further events, so the check is repeated with the event loop
    // running until it holds or times out.
    QTRY_VERIFY(!dialog.notes.empty() && dialog.notes.back() == "left");
}

TEST(FileDialogTest, FiltersDefaultExtensionAndScript)
{
    // A Windows filter is a run of description|pattern pairs ended by ||. A description that
    // already shows its pattern is kept as it is; otherwise the pattern is appended, with spaces
    // in place of semicolons.
    EXPECT_EQ(FileDialogFilterToQt("Settings files (*.cfg)|*.cfg|All files (*.*)|*.*||"),
              "Settings files (*.cfg);;All files (*.*)");
    EXPECT_EQ(FileDialogFilterToQt("Pictures|*.jpg;*.png||"), "Pictures (*.jpg *.png)");
    EXPECT_EQ(AddDefaultExtension("/tmp/a/backup", "cfg"), "/tmp/a/backup.cfg");
    // An extension is looked for in the last part of the path: backup.txt keeps its own, while the
    // dot in the folder a.b does not stop .cfg from being added.
    EXPECT_EQ(AddDefaultExtension("/tmp/a.b/backup.txt", "cfg"), "/tmp/a.b/backup.txt");
    EXPECT_EQ(AddDefaultExtension("/tmp/a.b/backup", "cfg"), "/tmp/a.b/backup.cfg");

    // Answers are taken in the order given, one for each dialog run: the first serves the save
    // dialog, the cancel the first open.
    CFileDialogScript script;
    script.Answer("/tmp/x/settings");
    script.Cancel();
    CFileDialog save(FALSE, "cfg", "Halcyonwatch", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, "A|*.a||");
    EXPECT_EQ(save.DoModal(), static_cast<int>(IDOK));
    EXPECT_EQ(save.GetPathName(), "/tmp/x/settings.cfg");
    CFileDialog open(TRUE, "cfg", nullptr, OFN_FILEMUSTEXIST);
    EXPECT_EQ(open.DoModal(), static_cast<int>(IDCANCEL));
    EXPECT_EQ(open.DoModal(), static_cast<int>(IDCANCEL)) << "no answer left is a cancel";
    const auto requests = script.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_FALSE(requests[0].open);
    EXPECT_EQ(requests[0].fileName, "Halcyonwatch");
    EXPECT_EQ(requests[0].filter, "A (*.a)");
    EXPECT_TRUE(requests[1].open);
    EXPECT_EQ(requests[1].flags, OFN_FILEMUSTEXIST);
}

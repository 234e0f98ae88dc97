/*
 * Drives the log viewer through its controls and compares the listed lines with log files the test
 * has just written. Each test writes Halcyonwatch files into a private working folder, creates the
 * dialog, and uses Search to set the days and type boxes, send the search command and read the
 * list back. The files are read again on each search, so a test can replace or remove them while
 * the same dialog stays open. The remaining tests cover the opening state, the commands that
 * search or close, and the colours.
 */
#include "settings/LogViewerDlg.h"

#include "SettingsDialogSupport.h"
#include "core/EventLog.h"
#include "settings/DialogBackground.h"
#include "view/controls/AutoExtentListBox.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// SYSTEMTIME keeps the day of the week between month and day; it is left at 0 here, as are the
// milliseconds.
SYSTEMTIME At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    return SYSTEMTIME{static_cast<WORD>(year), static_cast<WORD>(month), 0, static_cast<WORD>(day),
                      static_cast<WORD>(hour), static_cast<WORD>(minute), static_cast<WORD>(second), 0};
}

// Returns the bytes of one record. Records are joined end to end to make up a whole log file.
std::string Record(int type, const SYSTEMTIME& time, const std::string& text)
{
    return BuildEventLogRecord(type, 1, time, text);
}

class LogViewerDlgTest : public SettingsDialogs
{
protected:
    void SetUp() override
    {
        SettingsDialogs::SetUp();
        // The viewer reads the files of the working folder: a private one, as tests run side by side.
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder);
    }
    void TearDown() override
    {
        // Leaves the private folder first, so that the base class does not tear down while it is
        // still the working folder.
        std::filesystem::current_path(previous);
        SettingsDialogs::TearDown();
    }

    std::filesystem::path previous;

    static void Write(const char* name, const std::string& bytes) { WriteBytes(name, bytes.data(), bytes.size()); }

    // Searches from..to with the given types ticked; the listed lines.
    static std::vector<std::string> Search(CLogViewerDlg& dialog, QDate from, QDate to, std::vector<int> types)
    {
        qobject_cast<QDateEdit*>(dialog.GetDlgItem(IDC_LOG_FROM_DAY))->setDate(from);
        qobject_cast<QDateEdit*>(dialog.GetDlgItem(IDC_LOG_TO_DAY))->setDate(to);
        // All five boxes are set on each search, so nothing ticked for an earlier search carries
        // over.
        for (int type = 0; type < 5; ++type) {
            const bool on = std::find(types.begin(), types.end(), type) != types.end();
            qobject_cast<QCheckBox*>(dialog.GetDlgItem(static_cast<int>(kLogTypeCheckIds[type])))->setChecked(on);
        }
        // In this dialog IDCANCEL is the command that runs the search; it does not close the
        // window. The list is filled by the time OnCommand returns, so it can be read at once.
        dialog.OnCommand(IDCANCEL);
        return Lines(dialog);
    }

    static std::vector<std::string> Lines(CLogViewerDlg& dialog)
    {
        auto* list = qobject_cast<QListWidget*>(dialog.GetDlgItem(IDC_LOG_LIST));
        std::vector<std::string> lines;
        for (int i = 0; i < list->count(); ++i)
            lines.push_back(list->item(i)->text().toStdString());
        return lines;
    }
};

} // namespace

TEST_F(LogViewerDlgTest, OpensWithTodayTypeZeroAndAnEmptyList)
{
    // The record carries the day and type the dialog opens with, so it would be listed if creating
    // the dialog already searched. The expected dates also mean that the fixture's clock has to
    // stand at 1 January 2026.
    Write("Halcyonwatch.001", Record(0, At(2026, 1, 1, 10), "listed only after a search"));
    CLogViewerDlg dialog;
    dialog.Create();
    EXPECT_TRUE(Lines(dialog).empty());
    auto* list = dynamic_cast<CAutoExtentListBox*>(dialog.GetDlgItem(IDC_LOG_LIST));
    ASSERT_NE(list, nullptr) << "the template's list became the auto-extent list";
    EXPECT_EQ(list->geometry(), QRect(16, 84, 588, 340));
    EXPECT_EQ(qobject_cast<QDateEdit*>(dialog.GetDlgItem(IDC_LOG_FROM_DAY))->date(), QDate(2026, 1, 1));
    EXPECT_EQ(qobject_cast<QDateEdit*>(dialog.GetDlgItem(IDC_LOG_TO_DAY))->date(), QDate(2026, 1, 1));
    for (int type = 0; type < 5; ++type)
        EXPECT_EQ(qobject_cast<QCheckBox*>(dialog.GetDlgItem(static_cast<int>(kLogTypeCheckIds[type])))->isChecked(),
                  type == 0);
}

TEST_F(LogViewerDlgTest, DaysAndTypesChooseTheLines)
{
    // The records sit on the edges of the day. A search for the 10th leaves out 00:00:00 and takes
    // 00:00:01 to 23:59:59. Type 5 has no box among the five, so its record is not listed even
    // with all of them ticked.
    Write("Halcyonwatch.001", Record(0, At(2026, 3, 9, 23, 59, 59), "day before") +
                                  Record(0, At(2026, 3, 10, 0, 0, 0), "midnight") +
                                  Record(0, At(2026, 3, 10, 0, 0, 1), "first second") +
                                  Record(2, At(2026, 3, 10, 12, 30, 5), "network") +
                                  Record(5, At(2026, 3, 10, 12, 31, 0), "type five") +
                                  Record(4, At(2026, 3, 10, 23, 59, 59), "alarm") +
                                  Record(0, At(2026, 3, 11, 0, 0, 1), "next day"));
    CLogViewerDlg dialog;
    dialog.Create();
    const QDate day(2026, 3, 10);
    EXPECT_EQ(Search(dialog, day, day, {0}), std::vector<std::string>{"2026-03-10 00:00:01  first second"});
    EXPECT_EQ(Search(dialog, day, day, {0, 1, 2, 3, 4}),
              (std::vector<std::string>{"2026-03-10 00:00:01  first second", "2026-03-10 12:30:05  network",
                                        "2026-03-10 23:59:59  alarm"}));
    // Here the range starts on the 9th, so the midnight record of the 10th lies inside it and
    // counts: day before, midnight, first second and next day make 4.
    EXPECT_EQ(Search(dialog, day.addDays(-1), day.addDays(1), {0}).size(), 4u);
    EXPECT_TRUE(Search(dialog, day, day.addDays(-1), {0, 1, 2, 3, 4}).empty()) << "to before from";
    EXPECT_TRUE(Search(dialog, QDate(2027, 3, 10), QDate(2027, 3, 10), {0, 2, 4}).empty());
    // 2090 is 64 years after 2026 and gives the same stored year, so the network record of 2026 is
    // found.
    EXPECT_EQ(Search(dialog, QDate(2090, 3, 10), QDate(2090, 3, 10), {2}).size(), 1u)
        << "the year field wraps after 63 years, as the records' does";
}

TEST_F(LogViewerDlgTest, TheLargerFileComesFirst)
{
    const SYSTEMTIME t = At(2026, 5, 1, 8);
    Write("Halcyonwatch.001", Record(0, t, "one"));
    // Two records make .002 the larger file, so its lines come before those of .001 although all
    // the times are equal. Neither the file number nor the time decides the order here.
    Write("Halcyonwatch.002", Record(0, t, "two") + Record(0, t, "two again"));
    CLogViewerDlg dialog;
    dialog.Create();
    const QDate day(2026, 5, 1);
    EXPECT_EQ(Search(dialog, day, day, {0}),
              (std::vector<std::string>{"2026-05-01 08:00:00  two", "2026-05-01 08:00:00  two again",
                                        "2026-05-01 08:00:00  one"}));
    // "owt" is as long as "one", which makes the two files equal in size and leaves the order to
    // the file number.
    Write("Halcyonwatch.002", Record(0, t, "owt"));
    EXPECT_EQ(Search(dialog, day, day, {0}).front(), "2026-05-01 08:00:00  one") << "equal sizes: .001 first";
    std::filesystem::remove("Halcyonwatch.001");
    EXPECT_EQ(Search(dialog, day, day, {0}), std::vector<std::string>{"2026-05-01 08:00:00  owt"});
    std::filesystem::remove("Halcyonwatch.002");
    EXPECT_TRUE(Search(dialog, day, day, {0}).empty());
    // Neither one missing file nor two bring up a message box; the list simply has fewer lines or
    // none.
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(LogViewerDlgTest, DamagedFilesKeepTheLinesReadSoFar)
{
    const SYSTEMTIME t = At(2026, 6, 2, 9, 15);
    const std::string good = Record(0, t, "kept");
    const std::string next = Record(0, t, "cut short");
    const QDate day(2026, 6, 2);
    CLogViewerDlg dialog;
    dialog.Create();
    // In both cases the incomplete second record has to vanish without a line of its own, while
    // the complete record before it stays listed.
    for (size_t cut : {size_t{3}, next.size() - 4}) { // inside the header, inside the text
        Write("Halcyonwatch.001", good + next.substr(0, cut));
        EXPECT_EQ(Search(dialog, day, day, {0}), std::vector<std::string>{"2026-06-02 09:15:00  kept"}) << cut;
    }
    // A text of 300 characters stored with its length byte wrapped: the walk trusts the byte.
    std::string wrapped = Record(0, t, "x");
    // Byte 6 holds the text's length with its closing zero. For 300 characters that is 301, of
    // which one byte keeps 45.
    wrapped[6] = static_cast<char>((300 + 1) & 0xFF);
    // Keeps the 7 header bytes and drops the old text "x" with its zero, so the long text can
    // follow the header directly.
    wrapped.resize(7);
    wrapped += std::string(300, 'y') + '\0';
    Write("Halcyonwatch.001", good + wrapped);
    const auto lines = Search(dialog, day, day, {0});
    // The walk goes on after 45 of the 300 characters and takes the rest for further records, so
    // the number of lines after the second is left open.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "2026-06-02 09:15:00  kept");
    EXPECT_EQ(lines[1], "2026-06-02 09:15:00  " + std::string(45, 'y'));
}

TEST_F(LogViewerDlgTest, EscAndTheCloseBoxSearchOnlyCommandOneCloses)
{
    // The record matches the day and type the dialog opens with, so a search without further
    // settings finds exactly one line.
    Write("Halcyonwatch.001", Record(0, At(2026, 1, 1, 7), "today"));
    CLogViewerDlg dialog;
    size_t afterEsc = 0;
    size_t afterClose = 0;
    bool open = false;
    WhenRunning(&dialog, [&] {
        QTest::keyClick(&dialog, Qt::Key_Escape);
        afterEsc = Lines(dialog).size();
        // Emptied so that the line counted after the close can only come from a new search, not
        // from the one Esc ran.
        qobject_cast<QListWidget*>(dialog.GetDlgItem(IDC_LOG_LIST))->clear();
        dialog.close();
        afterClose = Lines(dialog).size();
        open = dialog.isVisible();
        // Ends the modal run. The values gathered in the callback are checked once DoModal has
        // returned.
        dialog.OnCommand(IDOK);
    });
    EXPECT_EQ(dialog.DoModal(), static_cast<int>(IDOK));
    EXPECT_EQ(afterEsc, 1u);
    EXPECT_EQ(afterClose, 1u);
    EXPECT_TRUE(open);
}

TEST_F(LogViewerDlgTest, ColoursOfTheTable)
{
    CLogViewerDlg dialog;
    dialog.Create();
    dialog.show();
    QApplication::processEvents();
    const QImage shot = dialog.grab().toImage();
    QImage background;
    LoadDialogBackground(&dialog, &background);
    ASSERT_EQ(background.size(), dialog.size()) << "stretched to the client";
    auto* list = dialog.GetDlgItem(IDC_LOG_LIST);
    const QPoint inList = list->geometry().center();
    EXPECT_EQ(QColor(shot.pixel(inList)), QColor(60, 154, 240)) << "the list's solid brush";
    // The list starts at x 16 and ends at y 423, so this point is (8, 429), outside the list,
    // where the background picture shows.
    const QPoint bare(list->geometry().left() - 8, list->geometry().bottom() + 6);
    EXPECT_EQ(QColor(shot.pixel(bare)), QColor(background.pixel(bare))) << "the dialog's pattern";
    EXPECT_EQ(list->palette().color(QPalette::Text), QColor(38, 38, 38));
    EXPECT_EQ(dialog.GetDlgItem(IDC_LOG_FROM_DAY)->palette().color(QPalette::Text), QColor(0, 255, 255));
    for (QLabel* label : dialog.findChildren<QLabel*>())
        EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::white));
}

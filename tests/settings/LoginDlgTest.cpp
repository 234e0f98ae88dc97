/*
 * Runs the login dialog against three stored accounts and checks who is admitted, what a refusal
 * leaves on screen, and where the dialog appears. Attempt carries most tests: it opens the dialog
 * modally, fills in the fields from a callback, presses the button or a key, and returns the modal
 * result. A dialog that stays open is read and then ended with 0, which tells a refusal apart from
 * both IDOK and IDCANCEL. The layout test relies on the monitor list that the fixture fills before
 * each test.
 */
#include "settings/LoginDlg.h"

#include "SettingsDialogSupport.h"
#include "core/MonitorList.h"
#include "core/TextField.h"
#include "platform/LangStrings.h"
#include "platform/ui/DataExchange.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class LoginDlgTest : public SettingsDialogs
{
protected:
    void SetUp() override
    {
        SettingsDialogs::SetUp();
        Account(0, "admin", "secret");
        Account(1, "guest", "");
        // Slot 23 is the last one, so a search that stops short of the end would miss this
        // account.
        Account(23, "Night", "0123456789abcdef");
        EnumMonitorList();
        g_StartMonitor = 0;
    }

    static void Account(int slot, const char* name, const char* password)
    {
        CopyTextField(g_SystemConfig.username[slot], name);
        CopyTextField(g_SystemConfig.password[slot], password);
    }

    static QLineEdit* Edit(CDialog& dialog, int id) { return qobject_cast<QLineEdit*>(dialog.GetDlgItem(id)); }

    // Types the credentials, then presses the login button (or the key); the result of the run,
    // or 0 when the dialog stayed open.
    int Attempt(const QString& user, const QString& password, Qt::Key key = Qt::Key_unknown)
    {
        CLoginDlg dialog;
        WhenRunning(&dialog, [&] {
            Edit(dialog, IDC_LOGIN_USER)->setText(user);
            Edit(dialog, IDC_LOGIN_PASSWORD)->setText(password);
            // Key_unknown stands for a click on the login button; other keys go to the dialog
            // itself.
            if (key == Qt::Key_unknown)
                qobject_cast<QPushButton*>(dialog.GetDlgItem(IDC_LOGIN_BUTTON))->click();
            else
                QTest::keyClick(&dialog, key);
            // A refused login leaves the modal loop running, so the callback has to end it or
            // DoModal would not return. The fields are read first, as the dialog is a local object
            // and gone after Attempt.
            if (!dialog.IsEnded()) {
                userAfter = Edit(dialog, IDC_LOGIN_USER)->text();
                passwordAfter = Edit(dialog, IDC_LOGIN_PASSWORD)->text();
                dialog.EndDialog(0);
            }
        });
        return dialog.DoModal();
    }

    // Set only when the dialog stayed open; an admitted login leaves the values of an earlier
    // attempt.
    QString userAfter;
    QString passwordAfter;
};

} // namespace

TEST_F(LoginDlgTest, OnlyAnAccountsNameAndPasswordPass)
{
    // Name and password are compared in full and with their case: a password that merely begins
    // with the right one is refused like a wrong one.
    const struct
    {
        const char* user;
        const char* password;
        bool admitted;
    } cases[] = {
        {"admin", "secret", true},
        {"Admin", "secret", false},
        {"admin", "Secret", false},
        {"guest", "", true},                      // an empty password matches an empty one
        {"", "", false},                          // an empty name never matches
        {"Night", "0123456789abcdef", true},      // 16 characters, the last slot
        {"Night", "0123456789abcdefg", false},    // 17 characters can be typed, never match
        {"admin", "secret               0123456789", false},
    };
    for (const auto& c : cases) {
        // Clears the boxes of the previous case, so that the count belongs to this attempt alone.
        boxes.Clear();
        const int result = Attempt(c.user, c.password);
        EXPECT_EQ(result, c.admitted ? static_cast<int>(IDOK) : 0) << c.user << "/" << c.password;
        EXPECT_EQ(boxes.Count(), c.admitted ? 0u : 1u) << c.user;
    }
}

TEST_F(LoginDlgTest, AFailureKeepsTheNameEmptiesThePasswordAndShowsTheBox)
{
    EXPECT_EQ(Attempt("admin", "wrong"), 0);
    EXPECT_EQ(userAfter, "admin");
    EXPECT_EQ(passwordAfter, "");
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Entries()[0].request.captionId, 179u);
    EXPECT_EQ(boxes.Entries()[0].request.textId, 236u);
}

TEST_F(LoginDlgTest, EnterAndCommandOneNeverAdmitWrongCredentials)
{
    EXPECT_EQ(Attempt("admin", "wrong", Qt::Key_Return), 0);
    EXPECT_EQ(Attempt("admin", "secret", Qt::Key_Enter), static_cast<int>(IDOK));

    CLoginDlg dialog;
    WhenRunning(&dialog, [&] {
        // The fields are untouched here, so command IDOK must not close the dialog by itself, as a
        // plain dialog would.
        dialog.OnCommand(IDOK);
        if (!dialog.IsEnded())
            dialog.EndDialog(0);
    });
    EXPECT_EQ(dialog.DoModal(), 0);
    // Esc cancels even with valid credentials typed in.
    EXPECT_EQ(Attempt("admin", "secret", Qt::Key_Escape), static_cast<int>(IDCANCEL));
}

TEST_F(LoginDlgTest, TextsOfMoreThan32CharactersAreRefusedAndThePasswordIsMasked)
{
    CLoginDlg dialog;
    dialog.Create();
    EXPECT_EQ(Edit(dialog, IDC_LOGIN_PASSWORD)->echoMode(), QLineEdit::Password);
    // One character over the limit. The single box that follows is the length message, so the box
    // for wrong credentials is not shown as well.
    Edit(dialog, IDC_LOGIN_USER)->setText(QString(33, 'a'));
    dialog.OnLogin();
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Entries()[0].request.text, MaxCharsMessage(32));
    EXPECT_FALSE(dialog.IsEnded());
}

TEST_F(LoginDlgTest, CaptionsOfTheTwoModes)
{
    // Without arguments the dialog is the start login, with 1 the leave login. Window title and
    // button share one string in each mode.
    CLoginDlg start;
    start.Create();
    EXPECT_EQ(start.windowTitle().toStdString(), LoadLangString(362));
    EXPECT_EQ(start.GetDlgItemText(IDC_LOGIN_BUTTON), LoadLangString(362));
    QWidget owner;
    CLoginDlg leave(1, &owner);
    leave.Create();
    EXPECT_EQ(leave.windowTitle().toStdString(), LoadLangString(363));
    EXPECT_EQ(leave.GetDlgItemText(IDC_LOGIN_BUTTON), LoadLangString(363));
}

TEST_F(LoginDlgTest, TheStartLoginGoesToTheStartMonitor)
{
    ASSERT_EQ(g_MonitorList.nCount, 2) << "two offscreen screens";
    // Monitor numbers count from 1. The second screen begins at x 1024 and is 1280 x 1024, which
    // puts the 326 x 188 dialog at (1501, 418); the first is 1024 x 768 and gives (349, 290).
    const struct
    {
        BYTE startMonitor;
        QPoint at;
    } cases[] = {
        {3, QPoint(1024 + (1280 - 326) / 2, (1024 - 188) / 2)}, // above the count: the last monitor
        {2, QPoint(1024 + (1280 - 326) / 2, (1024 - 188) / 2)},
        {1, QPoint((1024 - 326) / 2, (768 - 188) / 2)},
        {0, QPoint((1024 - 326) / 2, (768 - 188) / 2)},         // the screen's centre
    };
    for (const auto& c : cases) {
        g_StartMonitor = c.startMonitor;
        CLoginDlg dialog;
        dialog.Create();
        EXPECT_EQ(dialog.geometry(), QRect(c.at, QSize(326, 188))) << int(c.startMonitor);
    }
    // Odd differences are halved toward zero, also left of the origin.
    const RECT monitors[] = {{-1001, 0, 0, 600}};
    // The width left over is 675, halved to 337, so x is -664. Halving the sum of the edges
    // instead, -1327 / 2, would give -663, which is why the odd width left of the origin is
    // tested.
    EXPECT_EQ(StartLoginPosition(1, monitors, 1, QRect()), QPoint(-1001 + (1001 - 326) / 2, (600 - 188) / 2));
}

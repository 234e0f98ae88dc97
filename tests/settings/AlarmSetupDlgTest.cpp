/*
 * Drives the alarm settings dialog as a user would, with clicks, typing and focus changes, and
 * checks the stored record, the message boxes and what local servers receive. The fixture fills
 * g_EmailFtpConfig, which the dialog shows when it opens and changes when Save succeeds. Changes
 * to the record must therefore come before Open(). The mail and upload tests run in the
 * background, so their results are checked after WaitTestDone().
 */
#include "settings/AlarmSetupDlg.h"

#include "../notify/AlarmTestSupport.h"
#include "SettingsDialogSupport.h"
#include "core/TextField.h"
#include "notify/SendMail.h"
#include "platform/LangStrings.h"
#include "platform/Sockets.h"
#include "platform/ui/UpDownCtrl.h"

#include <QComboBox>
#include <QToolButton>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <poll.h>
#include <sys/socket.h>

namespace {

// Gives 32 lower-case digits for the 16 digest bytes, the form in which the mail peer reports an
// attachment's hash.
std::string Md5Hex(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

std::string Picture()
{
    // The mail test looks for "bytes=5000" in the peer's report, so the size here and that text
    // must change together.
    std::string bytes = alarmtest::Picture(2, 5, 5000);
    return bytes;
}

class AlarmSetupDlgTest : public SettingsDialogs
{
public:
    void SetUp() override
    {
        SettingsDialogs::SetUp();
        // The old folder must be saved before the chdir, as TearDown goes back to it.
        ASSERT_NE(getcwd(m_oldFolder, sizeof m_oldFolder), nullptr);
        // The tests write kAlarmTestPicture into this folder, and making it the working folder
        // lets that relative name be found.
        ASSERT_EQ(chdir(folder.c_str()), 0);
        // The record is global to the process, so it is filled again for each test and no test
        // depends on what another one saved.
        TEMAILFTP_CONFIG& c = g_EmailFtpConfig;
        c.email_enable = 1;
        c.ftp_enable = 1;
        CopyTextField(c.smtp_server, "127.0.0.1");
        c.smtp_port = 25;
        CopyTextField(c.email_from, "station@example.test");
        CopyTextField(c.email_to, "guard@example.test");
        CopyTextField(c.email_subject, "Test alarm");
        CopyTextField(c.email_body, "A test from the station.");
        c.email_picnum = 3;
        CopyTextField(c.ftp_server, "127.0.0.1");
        c.ftp_port = 21;
        CopyTextField(c.ftp_user, "station");
        CopyTextField(c.ftp_passwd, "secret");
        c.ftp_gap = 5;
        c.ftp_proxymode = 1;
    }
    void TearDown() override
    {
        // The reverse of SetUp: the dialog goes first, while the folder and the base fixture it
        // was opened under are still in place.
        dlg.reset();
        EXPECT_EQ(chdir(m_oldFolder), 0);
        SettingsDialogs::TearDown();
    }

    // Makes a new dialog from the record as it is now and replaces any earlier one, so unsaved
    // input is gone. An ASSERT that fails here leaves only this method, not the test that called
    // it.
    void Open()
    {
        dlg = std::make_unique<CAlarmSetupDlg>();
        ASSERT_TRUE(dlg->Create());
        dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    }
    QWidget* Item(UINT id) const { return dlg->GetDlgItem(static_cast<int>(id)); }
    // The cast gives null when the control is of another type, and Text() uses the result
    // unchecked, so its id must name a line edit.
    QLineEdit* Edit(UINT id) const { return qobject_cast<QLineEdit*>(Item(id)); }
    QComboBox* Combo(UINT id) const { return qobject_cast<QComboBox*>(Item(id)); }
    std::string Text(UINT id) const { return Edit(id)->text().toStdString(); }
    void Click(UINT id) { ClickOn(Item(id)); }
    void Type(UINT id, const QString& text) { TypeInto(Edit(id), text); }
    // Moves the focus to the mail sender field, so that the field typed in before loses it. It has
    // no effect if the sender field is the one being edited.
    void Leave() { MoveFocusTo(Item(IDC_ALARM_MAIL_FROM)); }
    // Only the sign of `delta` counts: each call is one click, on the upper arrow for a negative
    // value and on the lower one otherwise.
    void Spin(UINT id, int delta)
    {
        auto* spin = dynamic_cast<CUpDownCtrl*>(Item(id));
        ASSERT_NE(spin, nullptr);
        QTest::mouseClick(delta < 0 ? static_cast<QWidget*>(spin->UpButton()) : spin->DownButton(), Qt::LeftButton);
    }
    // Sets the text directly and not by key presses, so a name over the limit reaches the check
    // made on Save.
    void SetUploadName(const std::string& name) { Combo(IDC_ALARM_UPLOAD_NAME)->setEditText(QString::fromStdString(name)); }
    // Caption and text ids of the boxes shown since the last Clear(), in order. Comparing the
    // whole list also catches a box too many.
    std::vector<std::pair<UINT, UINT>> BoxIds() const
    {
        std::vector<std::pair<UINT, UINT>> ids;
        for (const auto& entry : boxes.Entries())
            ids.emplace_back(entry.request.captionId, entry.request.textId);
        return ids;
    }
    bool WaitTestDone()
    {
        // qWaitFor keeps the event loop running, which the dialog needs to take the worker's
        // message that the test is over.
        return QTest::qWaitFor([&] { return !dlg->IsTesting(); }, 30000);
    }
    // The whole record in its stored form, so a comparison also notices changes in fields that no
    // test names.
    static std::vector<BYTE> LiveBytes()
    {
        std::vector<BYTE> bytes(EMAILFTP_CONFIG_SIZE);
        WriteEmailFtpConfig(g_EmailFtpConfig, bytes.data());
        return bytes;
    }

    std::unique_ptr<CAlarmSetupDlg> dlg;

private:
    char m_oldFolder[4096] = {};
};

using Boxes = std::vector<std::pair<UINT, UINT>>;

TEST_F(AlarmSetupDlgTest, UploadNameDecidesWhetherSaveStores)
{
    // Taken from the language strings, as the dialog shows it. Choosing this name stores an empty
    // field, so the record does not hold the translated text.
    const std::string defaultName = LoadLangString(381);
    struct Case
    {
        std::string name;
        bool stored;
        // What ftp_name holds after a successful save. The cases show ".jpg" and ".JPG" accepted
        // but ".Jpg" refused, and 26 + 4 = 30 characters stored but 27 + 4 = 31 refused.
        std::string field;
        bool jpegBox; // refused with 179/227 (else by the 30-character check)
    } cases[] = {
        {defaultName, true, "", false},
        {"alarm.JPG", true, "alarm.JPG", false},
        {"alarm.jpg", true, "alarm.jpg", false},
        {"alarm.Jpg", false, "", true},
        {"snap", false, "", true},
        {"jpg", false, "", true},
        {std::string(26, 'a') + ".jpg", true, std::string(26, 'a') + ".jpg", false},
        {std::string(27, 'a') + ".jpg", false, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A known old name in each round makes a refused save visible: the field must still read
        // "old.jpg".
        CopyTextField(g_EmailFtpConfig.ftp_name, "old.jpg");
        boxes.Clear();
        Open();
        SetUploadName(c.name);
        Click(IDC_ALARM_SAVE);
        // A refused name must leave the dialog open so that the user can correct it.
        EXPECT_EQ(dlg->IsEnded() != 0, c.stored);
        EXPECT_EQ(std::string(g_EmailFtpConfig.ftp_name), c.stored ? c.field : "old.jpg");
        if (c.stored)
            EXPECT_EQ(dlg->result(), static_cast<int>(IDOK));
        else if (c.jpegBox)
            EXPECT_EQ(BoxIds(), (Boxes{{179, 227}}));
        else
            EXPECT_EQ(boxes.Count(), 1u) << "the length check prompts";
        dlg.reset();
    }
    // A stored empty name shows the default name again.
    g_EmailFtpConfig.ftp_name[0] = '\0';
    // The last case was refused, so the record is cleared by hand before this dialog opens.
    Open();
    EXPECT_EQ(Combo(IDC_ALARM_UPLOAD_NAME)->currentText().toStdString(), defaultName);
}

TEST_F(AlarmSetupDlgTest, NumberFieldsStepClampAndStore)
{
    Open();
    // TLS sets the port whatever was typed.
    Type(IDC_ALARM_MAIL_PORT, "2525");
    // This click turns TLS on and the next one turns it off; 2525 is typed before both to show
    // that each replaces the port, with 465 and then 25.
    Click(IDC_ALARM_MAIL_TLS);
    EXPECT_EQ(Text(IDC_ALARM_MAIL_PORT), "465");
    Type(IDC_ALARM_MAIL_PORT, "2525");
    Click(IDC_ALARM_MAIL_TLS);
    EXPECT_EQ(Text(IDC_ALARM_MAIL_PORT), "25");

    struct SpinCase
    {
        UINT edit;
        UINT spin;
        const char* start;
        int delta; // -1 the upper arrow
        const char* shown;
    } spins[] = {
        {IDC_ALARM_MAIL_PORT, IDC_ALARM_MAIL_PORT_SPIN, "25", 1, "25"},
        {IDC_ALARM_MAIL_PORT, IDC_ALARM_MAIL_PORT_SPIN, "25", -1, "26"},
        {IDC_ALARM_MAIL_PORT, IDC_ALARM_MAIL_PORT_SPIN, "65535", -1, "65535"},
        {IDC_ALARM_FTP_PORT, IDC_ALARM_FTP_PORT_SPIN, "65535", -1, "65535"},
        {IDC_ALARM_FTP_PORT, IDC_ALARM_FTP_PORT_SPIN, "21", 1, "21"},
        {IDC_ALARM_UPLOAD_GAP, IDC_ALARM_UPLOAD_GAP_SPIN, "1", 1, "1"},
        {IDC_ALARM_UPLOAD_GAP, IDC_ALARM_UPLOAD_GAP_SPIN, "255", -1, "255"},
        {IDC_ALARM_UPLOAD_GAP, IDC_ALARM_UPLOAD_GAP_SPIN, "7200", 1, "255"},
    };
    // A click moves the value by one and then holds it in range. 25 stays 25 on the lower arrow,
    // as the mail port's lowest value, and 7200 goes to 7199, which is above the gap's limit and
    // becomes 255.
    for (const SpinCase& c : spins) {
        SCOPED_TRACE(std::to_string(c.edit) + " " + c.start);
        Type(c.edit, c.start);
        Spin(c.spin, c.delta);
        EXPECT_EQ(Text(c.edit), c.shown);
    }

    // Leaving a field corrects it, but not alike for all: the gap is held at both ends, while the
    // mail port is raised to 25 and a too large 70000 stays as typed.
    struct LeaveCase
    {
        UINT edit;
        const char* typed;
        const char* shown;
    } leaves[] = {
        {IDC_ALARM_MAIL_PORT, "10", "25"},  {IDC_ALARM_MAIL_PORT, "24", "25"},
        {IDC_ALARM_MAIL_PORT, "70000", "70000"}, {IDC_ALARM_FTP_PORT, "20", "21"},
        {IDC_ALARM_UPLOAD_GAP, "0", "1"},   {IDC_ALARM_UPLOAD_GAP, "300", "255"},
    };
    for (const LeaveCase& c : leaves) {
        SCOPED_TRACE(std::string(c.typed));
        Type(c.edit, c.typed);
        // The correction happens when the focus goes, so the text must not be checked before this.
        Leave();
        EXPECT_EQ(Text(c.edit), c.shown);
    }

    // Save at once after typing: what is stored is what the dialog allows.
    Type(IDC_ALARM_MAIL_PORT, "587");
    Type(IDC_ALARM_UPLOAD_GAP, "300");
    // There is no Leave() between typing 300 and this click, so the 255 below shows that the limit
    // holds on this way too.
    Click(IDC_ALARM_SAVE);
    ASSERT_TRUE(dlg->IsEnded());
    EXPECT_EQ(g_EmailFtpConfig.smtp_port, 587);
    EXPECT_EQ(g_EmailFtpConfig.ftp_gap, 255);
}

TEST_F(AlarmSetupDlgTest, TextLimitsEnablingAndClosing)
{
    Open();
    EXPECT_EQ(Edit(IDC_ALARM_MAIL_PASSWORD)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Edit(IDC_ALARM_FTP_PASSWORD)->echoMode(), QLineEdit::Password);

    Type(IDC_ALARM_MAIL_SERVER, QString(60, QLatin1Char('s')));
    // A letter other than the 60 already there, so the text would show it if the limit let it in
    // or replaced one.
    QTest::keyClick(Edit(IDC_ALARM_MAIL_SERVER), Qt::Key_T);
    EXPECT_EQ(Text(IDC_ALARM_MAIL_SERVER), std::string(60, 's')) << "the 61st character is undone";

    // SetUp switched mail and upload on, so this click switches mail off. The TLS box stays
    // usable, and the upload half does not change.
    Click(IDC_ALARM_MAIL_ENABLE);
    EXPECT_FALSE(Item(IDC_ALARM_TEST_MAIL)->isEnabled());
    EXPECT_FALSE(Item(IDC_ALARM_MAIL_SERVER)->isEnabled());
    EXPECT_TRUE(Item(IDC_ALARM_MAIL_TLS)->isEnabled());
    EXPECT_TRUE(Item(IDC_ALARM_TEST_UPLOAD)->isEnabled());
    // Switching the upload off greys its test button but leaves the gap and the file name open for
    // editing.
    Click(IDC_ALARM_FTP_ENABLE);
    EXPECT_FALSE(Item(IDC_ALARM_TEST_UPLOAD)->isEnabled());
    EXPECT_TRUE(Item(IDC_ALARM_UPLOAD_GAP)->isEnabled());
    EXPECT_TRUE(Item(IDC_ALARM_UPLOAD_NAME)->isEnabled());

    // Enter and Esc leave the live record as it was.
    const std::vector<BYTE> before = LiveBytes();
    // Both switches were just clicked off in this dialog, so equal bytes prove that the changes
    // were dropped. Enter cancels here and does not save.
    QTest::keyClick(dlg.get(), Qt::Key_Return);
    ASSERT_TRUE(dlg->IsEnded());
    EXPECT_EQ(dlg->result(), static_cast<int>(IDCANCEL));
    EXPECT_EQ(LiveBytes(), before);
    Open();
    // Without a changed field, the comparison after Esc would pass even if Esc saved.
    Type(IDC_ALARM_MAIL_SUBJECT, "changed");
    QTest::keyClick(dlg.get(), Qt::Key_Escape);
    ASSERT_TRUE(dlg->IsEnded());
    EXPECT_EQ(dlg->result(), static_cast<int>(IDCANCEL));
    EXPECT_EQ(LiveBytes(), before);

    // Save without a change keeps every byte.
    Open();
    Click(IDC_ALARM_SAVE);
    ASSERT_TRUE(dlg->IsEnded());
    EXPECT_EQ(dlg->result(), static_cast<int>(IDOK));
    EXPECT_EQ(LiveBytes(), before);

    // Set straight in the record, because the dialog itself raises a 0 to 1.
    g_EmailFtpConfig.ftp_gap = 0;
    Open();
    EXPECT_EQ(Text(IDC_ALARM_UPLOAD_GAP), "1") << "a stored interval of 0 shows as 1";
}

TEST_F(AlarmSetupDlgTest, TestMailReachesTheServer)
{
    const std::string picture = Picture();
    mailtest::WriteFile(folder, kAlarmTestPicture, picture);
    mailtest::PeerProcess plain({"serve", "plain", mailtest::Cert("good"), mailtest::Key("good")});
    const uint16_t plainPort = plain.Port();
    // This peer also gets a user name and password, the same ones typed into the dialog for the
    // TLS case.
    mailtest::PeerProcess tls({"serve", "tls", mailtest::Cert("good"), mailtest::Key("good"), "station", "pw"});
    const uint16_t tlsPort = tls.Port();
    ASSERT_NE(plainPort, 0);
    ASSERT_NE(tlsPort, 0);

    struct Case
    {
        // Points to a peer declared above; both keep running until the test ends.
        mailtest::PeerProcess* peer;
        uint16_t port;
        bool tls;
        std::string auth;
    } cases[] = {{&plain, plainPort, false, "auth=- tls=0"}, {&tls, tlsPort, true, "auth=station tls=1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.auth);
        boxes.Clear();
        Open();
        if (c.tls) {
            Click(IDC_ALARM_MAIL_TLS);
            Click(IDC_ALARM_MAIL_LOGIN);
            Type(IDC_ALARM_MAIL_USER, "station");
            Type(IDC_ALARM_MAIL_PASSWORD, "pw");
        }
        // Typed after the TLS click, which puts 465 into the field and would replace the peer's
        // port.
        Type(IDC_ALARM_MAIL_PORT, QString::number(c.port));
        Click(IDC_ALARM_TEST_MAIL);
        ASSERT_TRUE(WaitTestDone());
        EXPECT_EQ(BoxIds(), (Boxes{{229, 228}}));
        const std::vector<std::string> mail = c.peer->ReadMail();
        ASSERT_FALSE(mail.empty());
        // The first line of the report carries the login and TLS marks, so it shows how the mail
        // came as well as that it came.
        EXPECT_NE(mail[0].find(c.auth), std::string::npos) << mail[0];
        const std::string all = [&] {
            std::string text;
            for (const auto& line : mail)
                text += line + "\n";
            return text;
        }();
        EXPECT_NE(all.find("subject: Test alarm"), std::string::npos) << all;
        EXPECT_NE(all.find("text='A test from the station."), std::string::npos) << all;
        EXPECT_NE(all.find("file=Halcyonwatch.jpg"), std::string::npos) << all;
        // Size and hash together show that the picture arrived whole and unchanged after mail
        // encoding.
        EXPECT_NE(all.find("bytes=5000 md5=" + Md5Hex(picture)), std::string::npos) << all;
        dlg.reset();
    }

    // A closed port: the status text under caption 230.
    boxes.Clear();
    // Port 0 lets the system choose a free port. Its number is read before the listener closes,
    // and afterwards nothing listens there, so the connection is refused.
    const int fd = CreateListener(0x7F000001, 0, 1);
    const WORD closed = GetBoundPort(fd);
    CloseSocket(fd);
    Open();
    Type(IDC_ALARM_MAIL_PORT, QString::number(closed));
    Click(IDC_ALARM_TEST_MAIL);
    ASSERT_TRUE(WaitTestDone());
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Entries()[0].request.caption, LoadLangString(230));
    // The box must show the sender's own status text, which for a refused connection is the login
    // failure message.
    EXPECT_EQ(boxes.Entries()[0].request.text, GetSendMailStatus());
    EXPECT_EQ(boxes.Entries()[0].request.text, SENDMAIL_LOGIN_FAILED);
}

TEST_F(AlarmSetupDlgTest, TestUploadReachesTheServer)
{
    const std::string picture = Picture();
    mailtest::WriteFile(folder, kAlarmTestPicture, picture);
    alarmtest::CFtpPeer peer;
    ASSERT_NE(peer.port, 0);

    Open();
    const std::string title = dlg->windowTitle().toStdString();
    // Only the port is typed; server, user and password come from the record that SetUp filled.
    Type(IDC_ALARM_FTP_PORT, QString::number(peer.port));
    Click(IDC_ALARM_TEST_UPLOAD);
    ASSERT_TRUE(WaitTestDone());
    EXPECT_EQ(BoxIds(), (Boxes{{229, 231}}));
    EXPECT_EQ(dlg->windowTitle().toStdString(), LoadLangString(382));
    // The peer reports its events in order, so the login must come before the stored file.
    EXPECT_EQ(peer.Next(), "login station");
    EXPECT_EQ(peer.Next(), "stored Halcyonwatch.jpg");
    EXPECT_EQ(peer.Read(kAlarmTestPicture), picture);

    boxes.Clear();
    // The same dialog goes on, so the port typed above still holds and only the password differs.
    // The record keeps "secret", which shows that the test uses the fields and not the record.
    Type(IDC_ALARM_FTP_PASSWORD, "wrong");
    Click(IDC_ALARM_TEST_UPLOAD);
    ASSERT_TRUE(WaitTestDone());
    EXPECT_EQ(BoxIds(), (Boxes{{179, 232}}));
    EXPECT_EQ(dlg->windowTitle().toStdString(),
              "The FTP server 127.0.0.1 could not be reached or refused the login");
    EXPECT_EQ(std::string(g_EmailFtpConfig.ftp_passwd), "secret") << "nothing stored by a test";
    (void)title;
}

// A server that takes the connection and says nothing: the window goes on, a second press starts
// nothing, and the dialog can close before the test ends.
TEST_F(AlarmSetupDlgTest, SilentServerKeepsTheWindowResponsive)
{
    const int listener = CreateListener(0x7F000001, 0, 4);
    ASSERT_GE(listener, 0);
    const WORD port = GetBoundPort(listener);
    Open();
    Type(IDC_ALARM_MAIL_PORT, QString::number(port));
    Click(IDC_ALARM_TEST_MAIL);
    // Checked right after the click, with no waiting: the test must already count as running, or a
    // quick second press could start another.
    EXPECT_TRUE(dlg->IsTesting());
    EXPECT_FALSE(Item(IDC_ALARM_TEST_MAIL)->isEnabled());
    EXPECT_FALSE(Item(IDC_ALARM_TEST_UPLOAD)->isEnabled());

    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 20000), 1);
    // Taking the connection off the queue matters for the later poll, which would otherwise report
    // this one as new.
    const int first = accept(listener, nullptr, nullptr);
    ASSERT_GE(first, 0);

    std::atomic<int> ticks{0};
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    // The buttons are disabled and would ignore a click, so the commands are sent directly to
    // reach the dialog's own check.
    dlg->OnCommand(IDC_ALARM_TEST_MAIL);
    dlg->OnCommand(IDC_ALARM_TEST_UPLOAD);
    // The timer fires only while the event loop runs, so five ticks of 20 ms show that the test
    // does not block the window's thread.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 5; }, 10000)) << "timers run during the test";
    p.revents = 0;
    // 0 means that nothing connected within 300 ms.
    EXPECT_EQ(poll(&p, 1, 300), 0) << "a second press opened another connection";

    dlg->close();
    dlg.reset();
    // The connection is held open until the dialog is gone. Closing it earlier could let the test
    // end first and show its result box.
    close(first);
    CloseSocket(listener);
    // The worker's late message finds no window.
    QTest::qWait(300);
    // No box may appear, neither from closing during a test nor from the result that comes
    // afterwards.
    EXPECT_TRUE(boxes.Entries().empty());
}

} // namespace

/*
 * Drives the camera search dialog against fake cameras on the loopback interface, so that searches
 * run over actual UDP sockets. A responder thread answers the queries that reach its port, and a
 * test that searches first points the discovery settings at that port. Results arrive in the
 * dialog's list while the test runs the Qt event loop, and a scripted popup menu then assigns a
 * line to a channel record. The discovery settings outlive a single test, so the fixture puts the
 * defaults back at the end.
 */
#include "settings/CameraSearchDlg.h"

#include "SettingsDialogSupport.h"
#include "platform/LangStrings.h"
#include "platform/Sockets.h"
#include "platform/ui/PopupMenu.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

// Builds the 88-byte answer of the camera at 127.0.0.3. The MAC address goes in as twelve text
// characters at offset 23, the last six taken from the low 24 bits of serial: 0x123456 gives
// A0B1C2123456, so a new serial looks like a new camera.
std::vector<BYTE> MoReply(int serial)
{
    std::vector<BYTE> reply(88, 0);
    std::memcpy(reply.data(), "MO_I", 4);
    reply[4] = 1;
    char mac[13];
    std::snprintf(mac, sizeof mac, "A0B1C2%06X", serial & 0xFFFFFF);
    std::memcpy(reply.data() + 23, mac, 12);
    // Written high byte first: shifts of 24, 16, 8 and 0 put 127, 0, 0, 3 at offsets 57 to 60.
    const uint32_t ip = 0x7F000003;
    for (int i = 0; i < 4; ++i)
        reply[57 + i] = static_cast<BYTE>(ip >> (24 - 8 * i));
    // High byte first again: 0 * 256 + 81 is the port 81 that the first test expects in the
    // record.
    reply[85] = 0;
    reply[86] = 81;
    return reply;
}

// Cameras at 127.0.0.3 and 127.0.0.2 (not the station's own address) answering on 127.0.0.1:
// each query is answered twice (as some cameras do) plus a datagram no parser takes; with `flood` every query gets a stream of distinct answers until the next one.
class LoopbackCameras
{
public:
    explicit LoopbackCameras(bool flood = false) : m_bFlood(flood)
    {
        m_Fd = CreateUdpSocket();
        // Port 0 lets the system pick a free one. It is read back before the thread starts, so a
        // test can use it as soon as the object exists.
        const sockaddr_in local = MakeAddress(INADDR_LOOPBACK, 0);
        EXPECT_EQ(bind(m_Fd, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
        port = GetBoundPort(m_Fd);
        m_Thread = std::thread([this] { Serve(); });
    }
    ~LoopbackCameras()
    {
        // The order matters: the flag ends the loop, the join waits until Serve has left it, and
        // only then may the descriptor be closed, because the thread uses it until its last pass.
        m_Stop = true;
        m_Thread.join();
        CloseSocket(m_Fd);
    }
    WORD port = 0;

private:
    void Serve()
    {
        std::vector<BYTE> buffer(2048);
        sockaddr_in from{};
        socklen_t fromLength = 0;
        int serial = 0;
        while (!m_Stop) {
            // fromLength stays 0 until a first query has come in, so even a flood begins by
            // waiting. After that each pass sends one answer with a new serial and polls without
            // waiting, going on to receive only when another query is there.
            if (m_bFlood && fromLength != 0) {
                const std::vector<BYTE> answer = MoReply(++serial);
                sendto(m_Fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
                if (WaitReadable(m_Fd, 0) != 1)
                    continue;
            } else if (WaitReadable(m_Fd, 20) != 1) {
                continue;
            }
            // recvfrom takes this as the room available and overwrites it with the length used, so
            // it is set anew before each call.
            fromLength = sizeof from;
            const ssize_t n =
                recvfrom(m_Fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            // A flood ignores what the query says; having its sender in from is enough for the top
            // of the loop to answer.
            if (n <= 0 || m_bFlood)
                continue;
            std::vector<BYTE> answer;
            if (n == 27 && std::memcmp(buffer.data(), "MO_I", 4) == 0) {
                answer = MoReply(0x123456);
            } else if (std::string(reinterpret_cast<char*>(buffer.data()), 16) == "SEARCH * HDS/1.0") {
                const std::string text = "HDS/1.0 200 OK\r\nIP=127.0.0.2\r\nMAC=00-02-03-04-05-06\r\nHttp-Port=8080\r\n";
                answer.assign(text.begin(), text.end());
            }
            const char junk[] = "not a camera";
            for (int i = 0; i < 2; ++i)
                sendto(m_Fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
            sendto(m_Fd, junk, sizeof junk, 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        }
    }

    bool m_bFlood;
    int m_Fd = -1;
    // Written by the test's thread and read by the serving one, hence atomic.
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

class CameraSearchDlgTest : public SettingsDialogs
{
protected:
    // Starts from the default settings and redirects only the addresses, two of the local ports
    // and the pause, so the rest of the discovery runs as configured. Call it before the search
    // starts.
    void UseResponder(WORD port)
    {
        TDiscoveryNetwork network = DefaultDiscoveryNetwork();
        network.bindAddress = INADDR_LOOPBACK;
        network.bindPort[1] = network.bindPort[2] = 0;
        network.overrideTarget = true;
        network.targetAddress = INADDR_LOOPBACK;
        network.targetPort = port;
        network.pauseMs = 0;
        SetDiscoveryNetwork(network);
    }
    void TearDown() override
    {
        SetDiscoveryNetwork(DefaultDiscoveryNetwork());
        SettingsDialogs::TearDown();
    }
    static QListWidget* Results(CCameraSearchDlg& dlg)
    {
        return qobject_cast<QListWidget*>(dlg.GetDlgItem(IDC_SEARCH_RESULTS));
    }
    // qWaitFor keeps processing events while it polls, which lets the dialog take in results;
    // false means the search was still running after 30 seconds.
    static bool WaitForEnd(CCameraSearchDlg& dlg)
    {
        return QTest::qWaitFor([&] { return !dlg.IsSearching(); }, 30000);
    }
    // A right click in the middle of a result line.
    static void RightClickLine(CCameraSearchDlg& dlg, int row)
    {
        dlg.OnResultsRightClick(Results(dlg)->visualItemRect(Results(dlg)->item(row)).center());
    }

    // Each test gets a new fixture and so starts with zeroed records. The dialog writes into them
    // through the pointer given to SetResultSlots.
    TCHANNEL_CONFIG records[MAX_CHANNELS] = {};
};

} // namespace

TEST_F(CameraSearchDlgTest, EveryProtocolFindsEachCameraOnceAndALineFillsTheChosenChannel)
{
    LoopbackCameras cameras;
    UseResponder(cameras.port);
    CCameraSearchDlg dlg;
    dlg.SetResultSlots(records, MAX_CHANNELS);
    ASSERT_TRUE(dlg.Create());
    dlg.show();
    auto* protocols = qobject_cast<QComboBox*>(dlg.GetDlgItem(IDC_SEARCH_PROTOCOL));
    ASSERT_EQ(protocols->count(), 3);
    EXPECT_EQ(protocols->itemText(0).toStdString(), LoadLangString(345));

    // A leftover line shows that starting a search empties the list.
    Results(dlg)->addItem("left from before");
    dlg.OnCommand(IDC_SEARCH_START);
    EXPECT_EQ(Results(dlg)->count(), 0);
    EXPECT_EQ(dlg.GetDlgItemText(IDC_SEARCH_START), LoadLangString(341));
    ASSERT_TRUE(WaitForEnd(dlg));
    ASSERT_EQ(Results(dlg)->count(), 2);
    EXPECT_EQ(dlg.GetDlgItemText(IDC_SEARCH_STATUS), FormatLangString(342, 2));
    EXPECT_EQ(dlg.GetDlgItemText(IDC_SEARCH_START), LoadLangString(343));

    // The first row goes to slot 31 and the second to slot 0, which covers both ends of the menu.
    // The two rows also differ in model key, port and default password.
    struct Case
    {
        int row;
        UINT slot;
        WORD key;
        const char* address;
        int32_t port;
        std::string password;
    } cases[] = {{0, 31, 2, "127.0.0.3", 81, ""}, {1, 0, 0, "127.0.0.2", 8080, GetDiscoveryDefaultPassword(2)}};
    for (const Case& c : cases) {
        CPopupMenuScript menu;
        // The choice is scripted before the click, because the click itself brings up the menu.
        menu.Pick(ID_ASSIGN_CHANNEL_FIRST + c.slot);
        RightClickLine(dlg, c.row);
        ASSERT_EQ(menu.Requests().size(), 1u);
        ASSERT_EQ(menu.Requests()[0].items.size(), 32u);
        // Slots count from 0 but the menu text counts from 1, so item 31 reads 32.
        EXPECT_EQ(menu.Requests()[0].items[31].text, FormatLangString(344, 32));
        const TCHANNEL_CONFIG& r = records[c.slot];
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.mode, CHANNEL_MODE_NETWORK);
        EXPECT_EQ(r.ipcamera, 1);
        EXPECT_EQ(r.ipcammodel, c.key) << c.row;
        EXPECT_STREQ(r.netipaddr, c.address);
        EXPECT_EQ(r.netport, c.port);
        EXPECT_STREQ(r.username, kDiscoveryDefaultUser);
        EXPECT_EQ(std::string(r.passwd), c.password);
        EXPECT_GT(std::strlen(r.accessname), 0u);
    }
    dlg.OnCommand(IDOK);
}

TEST_F(CameraSearchDlgTest, AMalformedLineOrAClickBelowTheLinesChangesNothing)
{
    CCameraSearchDlg dlg;
    dlg.SetResultSlots(records, 4);
    ASSERT_TRUE(dlg.Create());
    dlg.show();
    records[0].netport = 77;
    // The text is accepted as a line although its address lacks the equals sign that MAC and Port
    // have; only assigning it fails. Adding the same text again returns false.
    EXPECT_TRUE(dlg.AddResultLine("KORVEX MJPEG : MAC=00-11,  IP 127.0.0.1  Port=80"));
    EXPECT_FALSE(dlg.AddResultLine("KORVEX MJPEG : MAC=00-11,  IP 127.0.0.1  Port=80"));
    // The line reaches the list through the event loop, hence the wait after AddResultLine has
    // returned.
    QTest::qWaitFor([&] { return Results(dlg)->count() == 1; }, 5000);
    ASSERT_EQ(Results(dlg)->count(), 1);

    CPopupMenuScript menu;
    menu.Pick(ID_ASSIGN_CHANNEL_FIRST);
    RightClickLine(dlg, 0);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Entries()[0].request.textId, 250u);
    EXPECT_EQ(records[0].netport, 77);
    EXPECT_EQ(records[0].mode, 0);

    // Below the last line: no menu, nothing selected.
    const QRect line = Results(dlg)->visualItemRect(Results(dlg)->item(0));
    dlg.OnResultsRightClick(QPoint(line.center().x(), line.y() + line.height() + 5));
    EXPECT_EQ(menu.Requests().size(), 1u);
    EXPECT_TRUE(Results(dlg)->selectedItems().isEmpty());
    // A menu command past the slots does nothing.
    dlg.WindowProc(WM_COMMAND, ID_ASSIGN_CHANNEL_FIRST + 4, 0);
    EXPECT_EQ(boxes.Count(), 1u);
}

TEST_F(CameraSearchDlgTest, TheButtonStopsARunningSearchAndTheCountIsShown)
{
    LoopbackCameras cameras;
    UseResponder(cameras.port);
    CCameraSearchDlg dlg;
    dlg.SetResultSlots(records, 4);
    ASSERT_TRUE(dlg.Create());
    qobject_cast<QComboBox*>(dlg.GetDlgItem(IDC_SEARCH_PROTOCOL))->setCurrentIndex(1);
    dlg.OnCommand(IDC_SEARCH_START);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Results(dlg)->count() == 1; }, 10000));
    // The same button stops the search while one is running, so this second press is not a
    // restart.
    dlg.OnCommand(IDC_SEARCH_START);
    ASSERT_TRUE(WaitForEnd(dlg));
    EXPECT_EQ(dlg.GetDlgItemText(IDC_SEARCH_STATUS), FormatLangString(342, 1));
}

TEST_F(CameraSearchDlgTest, ClosingDuringAFloodOfAnswersEndsTheSearchEveryTime)
{
    LoopbackCameras cameras(true);
    UseResponder(cameras.port);
    for (int round = 0; round < 50; ++round) {
        CCameraSearchDlg dlg;
        dlg.SetResultSlots(records, 4);
        ASSERT_TRUE(dlg.Create());
        qobject_cast<QComboBox*>(dlg.GetDlgItem(IDC_SEARCH_PROTOCOL))->setCurrentIndex(1);
        dlg.OnCommand(IDC_SEARCH_START);
        ASSERT_TRUE(dlg.IsSearching());
        // Varies the moment of closing from 0 to 18 ms in steps of 3: round 8 waits 8 % 7 * 3 = 3
        // ms. Even rounds close with IDOK, odd ones with IDCANCEL.
        QTest::qWait(round % 7 * 3);
        dlg.OnCommand(round % 2 == 0 ? IDOK : IDCANCEL);
        // No events are processed between the command and this check, so closing has to end the
        // search before it returns.
        EXPECT_FALSE(dlg.IsSearching());
        EXPECT_TRUE(dlg.IsEnded());
    }
}

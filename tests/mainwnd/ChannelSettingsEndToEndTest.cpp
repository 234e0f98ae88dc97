// The channel sources command on a running station: two MJPEG cameras (ffmpeg's own HTTP server on
// 127.0.0.1, one a moving test card, the other a plain colour), channel 1 showing the first. The
// user types the second camera's port into the channel sources dialog and stores: channel 1's
// pane shows the second camera, with the same channel object and nothing restarted.
#include "mainwnd/MainDlg.h"

#include "StationFixture.h"
#include "channel/Channel.h"
#include "core/Messages.h"
#include "mainwnd/MainWindowGlobals.h"
#include "platform/Sockets.h"
#include "settings/CameraSetupDlg.h"
#include "view/VideoGridDlg.h"
#include "view/VideoPaneDlg.h"
#include "support/LoopbackPorts.h"

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr WORD kModelMjpeg = 8; // "KORVEX IP Camera Mjpeg Mode"

// An MJPEG camera: ffmpeg serves one client and ends, so a shell loop starts it again for the next
// (the station drops and redoes connections; its settings readers ask separately). The loop ends
// with this object, or by itself when the test process is gone.
class FfmpegCamera
{
public:
    explicit FfmpegCamera(const std::string& source) : port(FreeLoopbackPort())
    {
        const std::string loop =
            "while kill -0 $PPID 2>/dev/null; do timeout --foreground 120 ffmpeg -nostdin -loglevel error -re -f lavfi -i " +
            source + " -pix_fmt yuvj420p -c:v mjpeg -q:v 5 -f mpjpeg"
                     " -content_type 'multipart/x-mixed-replace;boundary=ffmpeg' -listen 1 http://127.0.0.1:" +
            std::to_string(port) + "/videostream.cgi; sleep 0.2; done";
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        std::string sh = "/bin/sh", c = "-c", command = loop;
        char* argv[] = {sh.data(), c.data(), command.data(), nullptr};
        EXPECT_EQ(posix_spawn(&m_pid, "/bin/sh", nullptr, &attr, argv, environ), 0);
        posix_spawnattr_destroy(&attr);
    }
    ~FfmpegCamera()
    {
        if (m_pid > 0) {
            kill(-m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }
    FfmpegCamera(const FfmpegCamera&) = delete;
    FfmpegCamera& operator=(const FfmpegCamera&) = delete;

    const uint16_t port;

private:
    pid_t m_pid = -1;
};

struct Rgb
{
    int r, g, b;
};

// A grid of samples from channel 1's pane as the grid window shows it (the picture is fitted into
// the pane, so its inner part is sampled).
std::vector<Rgb> PaneSamples(CVideoGridDlg& grid, int pane)
{
    std::vector<Rgb> samples;
    RECT r{};
    grid.GetPane(pane)->GetHostRect(&r);
    const QImage frame = grid.ComposeFrame();
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    if (width <= 0 || height <= 0)
        return samples;
    for (int y = r.top + height / 5; y < r.bottom - height / 5; y += std::max(1, height / 24))
        for (int x = r.left + width / 5; x < r.right - width / 5; x += std::max(1, width / 32))
            if (frame.valid(x, y)) {
                const QRgb p = frame.pixel(x, y);
                samples.push_back({qRed(p), qGreen(p), qBlue(p)});
            }
    return samples;
}

bool Near(const Rgb& a, const Rgb& b)
{
    return std::abs(a.r - b.r) < 40 && std::abs(a.g - b.g) < 40 && std::abs(a.b - b.b) < 40;
}

double ShareNear(const std::vector<Rgb>& samples, const Rgb& colour)
{
    if (samples.empty())
        return 0;
    const auto near = std::count_if(samples.begin(), samples.end(), [&](const Rgb& s) { return Near(s, colour); });
    return static_cast<double>(near) / static_cast<double>(samples.size());
}

// Coarse colours (three bits a component) among the samples: a test card shows many, a plain
// colour or a black pane one or two.
size_t CoarseColours(const std::vector<Rgb>& samples)
{
    std::set<int> seen;
    for (const Rgb& s : samples)
        seen.insert((s.r >> 5) << 6 | (s.g >> 5) << 3 | (s.b >> 5));
    return seen.size();
}

std::string Describe(const std::vector<Rgb>& samples)
{
    if (samples.empty())
        return "no pane picture";
    const Rgb& mid = samples[samples.size() / 2];
    return std::to_string(samples.size()) + " samples, " + std::to_string(CoarseColours(samples)) +
           " coarse colours, middle " + std::to_string(mid.r) + "," + std::to_string(mid.g) + "," +
           std::to_string(mid.b);
}

using ChannelSettingsCommandEndToEnd = StationFixture;

TEST_F(ChannelSettingsCommandEndToEnd, StoringAnotherPortShowsTheOtherCameraInThePaneWithoutARestart)
{
    const Rgb plain{32, 80, 224};
    FfmpegCamera first("testsrc2=s=320x240:r=10");
    FfmpegCamera second("color=c=0x2050E0:s=320x240:r=10");
    ASSERT_TRUE(QTest::qWaitFor([&] { return IsLoopbackListening(first.port) && IsLoopbackListening(second.port); }, 30000));

    nChConfigNum = 4;
    TCHANNEL_CONFIG& config = g_ChannelConfig[0];
    config.status = 1;
    config.mode = CHANNEL_MODE_NETWORK;
    config.ipcamera = 1;
    config.ipcammodel = kModelMjpeg;
    config.netport = first.port;
    std::snprintf(config.netipaddr, sizeof config.netipaddr, "127.0.0.1");
    std::snprintf(config.username, sizeof config.username, "admin");
    const TCHANNEL_CONFIG before = config;

    CMainDlg station;
    // Whatever fails below, the station is shut down before its window goes (a second Exit does
    // nothing).
    struct CExit
    {
        CMainDlg& station;
        ~CExit() { station.OnOK(); }
    } ending{station};
    ASSERT_EQ(station.OnInitDialog(), TRUE);
    ASSERT_TRUE(station.IsStarted());
    station.show(); // as DoModal shows it after start-up
    CVideoGridDlg* grid = station.GetVideoGrid();
    ASSERT_NE(grid, nullptr);
    CChannel* const channel = g_Channels[0].load();
    ASSERT_NE(channel, nullptr);

    std::vector<Rgb> shown;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            shown = PaneSamples(*grid, 0);
            return CoarseColours(shown) >= 6 && ShareNear(shown, plain) < 0.3;
        },
        60000))
        << "the first camera's test card in channel 1's pane: " << Describe(shown);

    // The user opens the channel sources dialog (channel 1 is selected), types the second camera's
    // port and presses Store.
    bool stored = false;
    auto* timer = new QTimer(&station);
    const int level = QThread::currentThread()->loopLevel();
    QObject::connect(timer, &QTimer::timeout, &station, [&, timer, level] {
        auto* dialog = dynamic_cast<CCameraSetupDlg*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible() || QThread::currentThread()->loopLevel() <= level)
            return;
        timer->stop();
        timer->deleteLater();
        auto* port = qobject_cast<QLineEdit*>(dialog->GetDlgItem(IDC_PORT));
        if (port == nullptr) {
            ADD_FAILURE() << "no port edit";
            dialog->OnCommand(IDOK);
            return;
        }
        EXPECT_EQ(port->text().toStdString(), std::to_string(first.port));
        port->setFocus();
        port->selectAll();
        QTest::keyClicks(port, QString::number(second.port));
        QTest::mouseClick(dialog->GetDlgItem(IDC_STORE_CHANNELS), Qt::LeftButton);
        stored = dialog->IsEnded();
        if (!stored)
            dialog->OnCommand(IDOK); // closes without storing, so the test goes on
    });
    timer->start(5);
    station.Dispatch(WM_COMMAND, 1001, 0);
    ASSERT_TRUE(stored);
    EXPECT_EQ(config.netport, second.port);
    TCHANNEL_CONFIG expected = before;
    expected.netport = second.port;
    EXPECT_EQ(std::memcmp(&config, &expected, sizeof config), 0) << "only the port changed";
    EXPECT_TRUE(BoxTexts().empty()) << BoxTexts()[0];

    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            shown = PaneSamples(*grid, 0);
            return ShareNear(shown, plain) > 0.9;
        },
        20000))
        << "the second camera's colour in channel 1's pane within 20 s: " << Describe(shown);

    EXPECT_EQ(g_Running.load(), 1) << "no shutdown";
    EXPECT_EQ(g_Channels[0].load(), channel) << "the same channel, not a new one";
    const std::vector<std::string> log = LogTexts();
    EXPECT_NE(std::find(log.begin(), log.end(), LoadLangString(423)), log.end());

    station.OnOK();
    EXPECT_EQ(g_Running.load(), 0);
}

} // namespace

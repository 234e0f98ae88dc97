// A channel driven by the station's own receive threads, with its posts watched on a window.
#pragma once

#include "channel/Channel.h"
#include "channel/ChannelTestAccess.h"
#include "channel/media/Media.h"
#include "core/FrameQueue.h"
#include "core/IniSettings.h"
#include "core/MainApp.h"
#include "core/Messages.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Window.h"
#include "sources/receivers/ReceiverSocket.h"
#include "sources/receivers/ReceiverSources.h"

#include <QApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// One window message exactly as it arrived; for a channel status, wParam holds the status code and
// lParam its packed details.
struct TPost
{
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

// Takes the place of the main window and keeps what the channel posts, in order of arrival.
// Nothing here empties the list, so a test that reuses the window clears `seen` itself before it
// counts again.
class RecordingWnd : public CWnd
{
public:
    std::vector<TPost> seen;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        seen.push_back({msg, wParam, lParam});
        return 0;
    }
    // The status codes in the order posted.
    std::vector<WPARAM> Codes() const
    {
        std::vector<WPARAM> out;
        for (const TPost& p : seen)
            if (p.msg == UM_CHANNEL_STATUS)
                out.push_back(p.wParam);
        return out;
    }
    size_t Count(WPARAM code) const
    {
        size_t n = 0;
        for (WPARAM c : Codes())
            n += c == code;
        return n;
    }
    // lParam of the channel's stop-begins posts (status 11).
    std::vector<LPARAM> Stops() const
    {
        std::vector<LPARAM> out;
        for (const TPost& p : seen)
            if (p.msg == UM_CHANNEL_STATUS && p.wParam == kChannelStatusStopping)
                out.push_back(p.lParam);
        return out;
    }
};

// Runs the event loop between checks, because the channel's posts reach the window only while this
// thread processes events. The predicate is asked once more after the loop, so a condition met in
// the last round still counts; it must therefore bear being called again after it has held.
template <typename Pred> bool SpinUntil(Pred pred, int ms = 30000)
{
    QElapsedTimer clock;
    clock.start();
    while (!pred() && clock.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return pred();
}

// Waits by processing events rather than sleeping, so posts are still recorded meanwhile; the
// predicate never holds and only the clock ends it.
inline void SpinFor(int ms)
{
    SpinUntil([] { return false; }, ms);
}

class SilentBoxes : public IMessageBoxSink
{
public:
    void Show(const MessageBoxRequest&) override {}
};

// Only the receive threads: an auxiliary thread would open its own connection to the peer.
class ReceiveOnlySources : public CReceiverSources
{
public:
    bool HasPresetNameReader(WORD) override { return false; }
    bool HasImageParamReader(WORD) override { return false; }
};

class ReceiverTest : public ::testing::Test
{
protected:
    // Counted from zero, so the event log calls this one "Channel 6". It is also the top byte of a
    // stop's lParam.
    static constexpr int kIndex = 5;

    void SetUp() override
    {
        ASSERT_EQ(MediaInit(), 1);
        // Window, box sink and sources are in place before the channel is made, so that whatever
        // the channel does from its start finds them.
        app.SetMainWnd(&wnd);
        SetMessageBoxSink(&boxes);
        SetChannelSources(&sources);
        g_RecordConfig[kIndex] = TRECORD_CONFIG{};
        channel = std::make_unique<CChannel>(kIndex);
    }
    void TearDown() override
    {
        // A running source is stopped while the window can still hear it, and the channel goes
        // before the globals are put back: they point at members of this fixture, which die with
        // it.
        if (channel->HasSource())
            StopAndWait();
        channel.reset();
        SetReceiveTimings(TReceiveTimings{});
        SetIntakeTimings(TINTAKE_TIMINGS{});
        SetChannelSources(nullptr);
        SetMessageBoxSink(nullptr);
        app.SetMainWnd(nullptr);
        MediaExit();
    }
    void Post(UINT msg, WPARAM w = 0, LPARAM l = 0)
    {
        // A failed assertion leaves only this helper, not the test that called it.
        ASSERT_TRUE(PostThreadMessage(channel->GetThreadId(), msg, w, l));
    }
    void StopAndWait()
    {
        // Counted before the post, so a stop recorded earlier is not taken for this one.
        const size_t before = wnd.Count(kChannelStatusStopped);
        Post(UM_DISCONNECT, 0, 0);
        ASSERT_TRUE(SpinUntil([&] { return wnd.Count(kChannelStatusStopped) > before; }));
    }
    void ConnectCamera(WORD model, uint16_t port, const char* user = "admin", const char* password = "")
    {
        TCHANNEL_CONFIG config{};
        std::snprintf(config.netipaddr, sizeof config.netipaddr, "127.0.0.1");
        config.netport = port;
        config.ipcamera = 1;
        config.ipcammodel = model;
        std::snprintf(config.accessname, sizeof config.accessname, "%s", model == 9 ? "snapshot.cgi" : "videostream.cgi");
        std::snprintf(config.username, sizeof config.username, "%s", user);
        std::snprintf(config.passwd, sizeof config.passwd, "%s", password);
        // Stored before the post, so the channel's thread finds the settings when it takes the
        // message.
        channel->SetConnectionSettings(config);
        Post(UM_CONNECT_CAMERA);
    }
    void ConnectStation(uint16_t port, const char* user, const char* password, BYTE remoteChannel)
    {
        TCHANNEL_CONFIG config{};
        std::snprintf(config.netipaddr, sizeof config.netipaddr, "127.0.0.1");
        config.netport = port;
        config.netchno = remoteChannel;
        std::snprintf(config.username, sizeof config.username, "%s", user);
        std::snprintf(config.passwd, sizeof config.passwd, "%s", password);
        channel->SetConnectionSettings(config);
        Post(UM_CONNECT_STATION);
    }
    // The stop-begins lParam of an end the receive thread asked for.
    static LPARAM EndOf(WPARAM who, LPARAM reason) { return LPARAM(DWORD(kIndex) << 24 | who << 8 | reason); }

    // Members are destroyed in reverse order, so the channel, declared last, would go before the
    // objects it uses.
    CMainApp app;
    RecordingWnd wnd;
    SilentBoxes boxes;
    ReceiveOnlySources sources;
    std::unique_ptr<CChannel> channel;
};

// What the alarm thread tests share: channels that answer a picture request by handing a picture
// to StoreAlarmPicture from a thread of their own, a worker thread started and stopped as the
// main window does, the alarm peers' fixture, and polling with a time-out.
#pragma once

#include "MailTestSupport.h"
#include "channel/ChannelEventLog.h"
#include "core/AppState.h"
#include "core/Messages.h"
#include "core/SettingsRecords.h"
#include "core/StationGlobals.h"
#include "notify/AlarmChannels.h"
#include "notify/MailAlarmThread.h"
#include "platform/KernelObject.h"
#include "platform/Threads.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>
#include <string>
#include <thread>

namespace alarmtest {

inline std::string PeersPath()
{
    return std::string(HW_SOURCE_DIR) + "/tests/fixtures/alarm_peers.py";
}

// True once `done` holds, false after the time-out.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 20000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A picture of `size` bytes whose content depends on the channel and its number.
inline std::string Picture(int channel, int number, size_t size = 3000)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + channel * 31 + number * 13) & 0xFF);
    bytes[0] = '\xFF';
    bytes[1] = '\xD8';
    return bytes;
}

inline std::string PictureName(int channel, int number)
{
    char name[40];
    snprintf(name, sizeof name, "CH%02d_20261212_1605%02d.jpg", channel + 1, number % 60);
    return name;
}

// Channels on one thread of their own, as channel threads answer UM_ALARM_SNAPSHOT.
class CFakeChannels : public IAlarmChannels
{
public:
    CFakeChannels()
    {
        m_thread = CreateThread(nullptr, 0, &CFakeChannels::Run, this, 0, &m_threadId);
        SetAlarmChannels(this);
    }
    ~CFakeChannels() override
    {
        SetAlarmChannels(nullptr);
        PostThreadMessage(m_threadId, UM_QUIT_THREAD, 0, 0);
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
    }

    bool Exists(int c) override { return c >= 0 && c < MAX_CHANNELS && exists[c].load(); }
    void RequestAlarmPicture(int c) override
    {
        requests[c].fetch_add(1);
        PostThreadMessage(m_threadId, UM_ALARM_SNAPSHOT, static_cast<WPARAM>(c), 0);
    }
    int IsMotionActive(int c) override { return motion[c].load(); }
    int IsSnapshotScheduleActive(int c) override { return scheduled[c].load(); }
    WORD GetSnapshotGap(int c) override { return gap[c].load(); }

    std::atomic<bool> exists[MAX_CHANNELS] = {};
    std::atomic<int> motion[MAX_CHANNELS] = {};
    std::atomic<int> scheduled[MAX_CHANNELS] = {};
    std::atomic<WORD> gap[MAX_CHANNELS] = {};
    std::atomic<bool> answer{true};
    // Every picture named as the first: pictures taken within one second.
    std::atomic<bool> sameName{false};
    std::atomic<int> requests[MAX_CHANNELS] = {};
    std::atomic<int> answered[MAX_CHANNELS] = {};

private:
    static DWORD Run(void* self)
    {
        auto* channels = static_cast<CFakeChannels*>(self);
        MSG msg{};
        while (GetMessage(&msg, nullptr, 0, 0) && msg.message != UM_QUIT_THREAD) {
            const int c = static_cast<int>(msg.wParam);
            if (msg.message != UM_ALARM_SNAPSHOT || !channels->answer.load())
                continue;
            const int number = channels->answered[c].load();
            const std::string bytes = Picture(c, number);
            StoreAlarmPicture(c, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<int32_t>(bytes.size()),
                              PictureName(c, channels->sameName.load() ? 0 : number).c_str());
            channels->answered[c].fetch_add(1);
        }
        return 0;
    }

    HANDLE m_thread = nullptr;
    DWORD m_threadId = 0;

public:
    void ExistAll(int count)
    {
        for (int i = 0; i < MAX_CHANNELS; ++i)
            exists[i].store(i < count);
    }
};

// A worker started with its id published where the posters look, stopped as the shutdown does
// (running flag cleared, UM_QUIT_THREAD, join); the running flag is set again afterwards.
class CWorker
{
public:
    CWorker(LPTHREAD_START_ROUTINE proc, std::atomic<DWORD>& id) : m_id(id)
    {
        DWORD threadId = 0;
        m_thread = CreateThread(nullptr, 0, proc, nullptr, 0, &threadId);
        m_id.store(threadId);
    }
    ~CWorker() { Stop(); }
    DWORD Id() const { return m_id.load(); }
    bool Post(UINT msg, WPARAM w = 0) { return PostThreadMessage(m_id.load(), msg, w, 0) != 0; }
    // True when the thread ended within the time.
    bool Stop(DWORD timeoutMs = 20000)
    {
        if (m_thread == nullptr)
            return true;
        g_Running.store(0);
        PostThreadMessage(m_id.load(), UM_QUIT_THREAD, 0, 0);
        const bool ended = WaitForSingleObject(m_thread, timeoutMs) == WAIT_OBJECT_0;
        CloseHandle(m_thread);
        m_thread = nullptr;
        m_id.store(0);
        g_Running.store(1);
        return ended;
    }

private:
    std::atomic<DWORD>& m_id;
    HANDLE m_thread = nullptr;
};

// Texts of the log's records of one type, in order.
inline std::vector<std::string> LogTexts(const CTestEventLog& log, int type = -1)
{
    std::vector<std::string> texts;
    for (const auto& record : log.Records())
        if (type < 0 || record.type == type)
            texts.push_back(std::to_string(record.channel) + " " + record.text);
    return texts;
}

} // namespace alarmtest

namespace alarmtest {

// pyftpdlib on 127.0.0.1 serving a fresh folder to user "station" (password "secret") and to
// anonymous; passive ports in a range of its own per test process.
class CFtpPeer
{
public:
    explicit CFtpPeer(const char* readLimit = nullptr)
    {
        char templ[] = "/tmp/hw-ftp-XXXXXX";
        if (mkdtemp(templ) != nullptr)
            folder = templ;
        passiveLow = static_cast<WORD>(40000 + (getpid() % 1000) * 20);
        std::vector<std::string> args{"ftp", folder, "station", "secret", std::to_string(passiveLow),
                                      std::to_string(passiveLow + 19)};
        if (readLimit != nullptr)
            args.push_back(readLimit);
        m_peer = std::make_unique<mailtest::PeerProcess>(args, PeersPath());
        port = m_peer->Port();
    }
    ~CFtpPeer()
    {
        m_peer.reset();
        std::filesystem::remove_all(folder);
    }
    std::string Read(const std::string& name) const
    {
        std::ifstream in(folder + "/" + name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    bool Has(const std::string& name) const { return std::filesystem::exists(folder + "/" + name); }
    // The next "login", "stored" or "incomplete" line, "" after the time-out.
    std::string Next(int timeoutMs = 10000) { return m_peer->ReadLine(timeoutMs); }

    std::string folder;
    WORD passiveLow = 0;
    WORD port = 0;

private:
    std::unique_ptr<mailtest::PeerProcess> m_peer;
};

} // namespace alarmtest

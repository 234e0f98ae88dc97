#include "servers/h264/H264Server.h"

#include "channel/ChannelTypes.h"
#include "core/AddressPlaces.h"
#include "core/AppState.h"
#include "core/EventLog.h"
#include "core/ListenLoop.h"
#include "core/LoginThrottle.h"
#include "core/Messages.h"
#include "core/SettingsRecords.h"
#include "platform/Clock.h"
#include "platform/DescriptorLimit.h"
#include "platform/LangStrings.h"
#include "platform/Sockets.h"
#include "platform/Threads.h"
#include "platform/ui/MessageBox.h"
#include "servers/h264/H264Session.h"
#include "servers/h264/H264StreamSender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

std::atomic<DWORD> g_H264ReaperThreadId{0};

namespace {
constexpr UINT kCaptionError = 179;
constexpr UINT kTextNoSocket = 210;
constexpr UINT kTextNoPort = 211;
constexpr UINT kTextOptionFailed = 213;
constexpr UINT kTextBindFailed = 238;
constexpr UINT kTextStopped = 459;
constexpr UINT kTextAcceptFailed = 714;
constexpr UINT kTextAcceptFailures = 715;
// The loop's longest sleep, and how often every session's time limits, sender and worth are
// looked at (its input alone wakes the loop for the rest).
constexpr DWORD kSweepMs = 1000;
constexpr DWORD kReceiveTimeoutMs = 3000;
// After a pass that closed a refused newcomer, the listener rests this long.
constexpr DWORD kRefusedRestMs = 10;

// A slot of the session table, all of it the listen loop's.
struct TSessionSlot
{
    CH264Session* session = nullptr;
    int64_t acceptedAt = 0; // steady ms, for the time limits
    // Its place in the bounds (given back when it closes) and the worth it was last given.
    std::unique_ptr<CAddressPlace> place;
    int worth = kWorthNothing;
    // Its stream's places in the books of `streamChannel` by address and by account, held while
    // it lives.
    std::unique_ptr<CAddressPlace> streamAddressPlace;
    std::unique_ptr<CAddressPlace> streamUserPlace;
    int streamChannel = -1;
    // Its key on the loop: the slot plus a count of accepts, so a ready socket reported for a
    // session that has since closed is never taken for the next session of that slot.
    uint64_t key = 0;
    bool watched = false;
};
TSessionSlot g_Slots[MAX_H264_SESSIONS];
std::shared_ptr<CAddressPlaces> g_Places;
// Per channel, its streams' places by address and by account.
std::shared_ptr<CAddressPlaces> g_StreamsByAddress[MAX_CHANNELS];
std::shared_ptr<CAddressPlaces> g_StreamsByUser[MAX_CHANNELS];
std::mutex g_PlacesLock; // the places for other threads (tests)
HANDLE g_ListenThread = nullptr;
std::atomic<DWORD> g_IdleLimitMs{30000};
std::atomic<DWORD> g_LoginLimitMs{kH264LoginLimitMs};
std::atomic<int> g_PerAddressLimit{0};
std::atomic<int> g_TotalLimit{0};
// The descriptors the process may hold: below the station's budget, fewer places for strangers.
std::atomic<unsigned> g_DescriptorLimit{kStationDescriptors};
std::atomic<WORD> g_BoundPort{0};

// The running loop (core/ListenLoop.h). It watches every session's socket from its accept to its
// close, except while its login waits for its turn (nothing is read from it until then).
CListenLoop* g_Loop = nullptr;
uint64_t g_Accepts = 0;

int CloseH264Session(int slot);

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int OpenListener(WORD port)
{
    EListenFailure failure = EListenFailure::None;
    const std::vector<int> listener = OpenListeners(port, 1, &failure);
    if (failure != EListenFailure::None)
        ShowMessageBox(kCaptionError, failure == EListenFailure::Socket ? kTextNoSocket
                                      : failure == EListenFailure::Bind ? kTextBindFailed
                                                                        : kTextNoPort);
    return listener.empty() ? -1 : listener[0];
}

// Ends a session and its connection. A sender may still be inside a send on the socket, so the
// socket is only shut down here and closed by the sender once its thread has ended.
void EndSession(CH264Session* session, int socket)
{
    if (socket >= 0)
        ShutdownSocket(socket);
    if (CH264StreamSender* sender = session->GetSender(); sender != nullptr && socket >= 0) {
        sender->AdoptSocket(socket);
        socket = -1;
    }
    delete session;
    if (socket >= 0)
        CloseSocket(socket);
}

// What a session has proven, its rung on the ladder of worth (core/AddressPlaces.h) by which the
// bounds choose whom to close: its login waiting for its turn or refused, not logged in (whatever
// it sent), logged in (its account's rights; without a name, logins are off), streaming a rung
// above.
int WorthOf(const CH264Session& session)
{
    const char* user = session.GetUserName();
    const EPlaceProof proof = user[0] != '\0' ? EPlaceProof::LoggedIn : EPlaceProof::Served;
    if (session.IsStreaming())
        return PlaceWorth(proof, user, true);
    if (session.GetLoginState() != 0)
        return PlaceWorth(proof, user);
    if (session.HasHeldInput() || session.WasRefused())
        return GetLoginThrottle(RemoteServer::Station)
            .LoginWorth(session.HasHeldInput() ? ELoginStage::Waiting : ELoginStage::TurnedAway, session.PeerText());
    return kWorthNothing;
}

void UpdateWorth(int slot)
{
    TSessionSlot& s = g_Slots[slot];
    if (s.session == nullptr || s.place == nullptr)
        return;
    // The address's one reserved turn keeps its waiting login from the address's own newcomers
    // (were it closed, the turn would hold the address's next logins back until it lapsed).
    s.place->SetHoldsTurn(s.session->HasHeldInput());
    const int worth = WorthOf(*s.session);
    if (worth != s.worth) {
        s.worth = worth;
        s.place->SetWorth(worth, s.session->GetUserName());
        // A checked password (a name is kept only then) gives back the turn its session took.
        if (s.session->GetLoginState() != 0 && s.session->GetUserName()[0] != '\0')
            s.place->GiveTakingBack();
    }
}

// The session whose place the bounds gave up to make room: closed unanswered.
void CloseEvicted(CAddressPlaces::TPlaceId place)
{
    for (int i = 0; i < MAX_H264_SESSIONS; ++i)
        if (g_Slots[i].place != nullptr && g_Slots[i].place->Id() == place) {
            CloseH264Session(i);
            return;
        }
}

// The session streaming `channel` whose place of that channel's `byUser` book was given up.
void CloseEvictedStream(int channel, bool byUser, CAddressPlaces::TPlaceId place)
{
    for (int i = 0; i < MAX_H264_SESSIONS; ++i)
        if (const auto& held = byUser ? g_Slots[i].streamUserPlace : g_Slots[i].streamAddressPlace;
            g_Slots[i].streamChannel == channel && held != nullptr && held->Id() == place) {
            CloseH264Session(i);
            return;
        }
}

// An account's streams are bounded in all by the channel's slots alone.
constexpr int kUserBookTotal = 1 << 20;

// Past its time limits a session is closed whatever it sends: not logged in within the login
// limit of its accept (a login waiting for its turn waits at most one delay period more), not
// streaming within the idle limit.
bool OutOfTime(const CH264Session& session, int64_t age)
{
    if (session.IsStreaming() || session.HasHeldInput())
        return false;
    return age >= int64_t(g_IdleLimitMs.load())
        || (session.GetLoginState() == 0 && age >= int64_t(g_LoginLimitMs.load()));
}

bool WatchSession(int slot, bool watch)
{
    TSessionSlot& s = g_Slots[slot];
    if (s.watched == watch)
        return true;
    const int socket = s.session->GetSocket();
    if (!watch) {
        if (g_Loop != nullptr)
            g_Loop->Unwatch(socket);
        s.watched = false;
        return true;
    }
    if (g_Loop == nullptr || !g_Loop->Watch(socket, s.key))
        return false;
    s.watched = true;
    return true;
}

// After input was taken: a login that now waits for its turn leaves the watch until then, one that
// no longer waits comes back; then the time limits, and the worth the input may have changed.
void AfterInput(int slot)
{
    const TSessionSlot& s = g_Slots[slot];
    if (s.session == nullptr)
        return;
    const bool held = s.session->HasHeldInput();
    if (held)
        g_Loop->Schedule(s.key, s.session->HeldDue());
    if (!WatchSession(slot, !held) || OutOfTime(*s.session, NowMs() - s.acceptedAt))
        CloseH264Session(slot);
    else
        UpdateWorth(slot);
}

int SlotOf(uint64_t key)
{
    const int slot = int(key % MAX_H264_SESSIONS);
    return g_Slots[slot].session != nullptr && g_Slots[slot].key == key ? slot : -1;
}

void Receive(int slot, BYTE* buffer)
{
    CH264Session* session = g_Slots[slot].session;
    const ssize_t n = RecvSocket(session->GetSocket(), buffer, size_t(H264_SERVER_RECEIVE_BYTES));
    if (n < 1 || session->OnReceive(buffer, int32_t(n)) < 0)
        CloseH264Session(slot);
    else
        AfterInput(slot);
}

// Once a second every session: its time limits, its sender, its worth.
void Sweep()
{
    const int64_t now = NowMs();
    for (int i = 0; i < MAX_H264_SESSIONS; ++i)
        if (const CH264Session* session = g_Slots[i].session; session != nullptr) {
            if (!session->IsSenderAlive() || OutOfTime(*session, now - g_Slots[i].acceptedAt))
                CloseH264Session(i);
            else
                UpdateWorth(i);
        }
}

void LogStopped()
{
    char when[32] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    ::WriteEventLog(2, 0, FormatLangString(kTextStopped, when));
}

int CloseH264Session(int slot)
{
    if (slot < 0 || slot >= MAX_H264_SESSIONS || g_Slots[slot].session == nullptr)
        return 0;
    // Out of the watch before its socket is shut down or handed to its sender: no closed or
    // foreign descriptor stays in the set.
    WatchSession(slot, false);
    CH264Session* session = std::exchange(g_Slots[slot].session, nullptr);
    g_Slots[slot].key = 0;
    EndSession(session, session->GetSocket());
    g_Slots[slot] = {}; // its places given back
    return 1;
}

DWORD H264SenderReaperThreadProc(void*)
{
    NameCurrentThread("station-reaper");
    MSG msg{};
    while (GetMessage(&msg, nullptr, 0, 0) != 0) {
        if (msg.message == UM_QUIT_THREAD)
            break;
        if (msg.message != UM_DELETE_SENDER || msg.wParam == 0)
            continue;
        auto* sender = reinterpret_cast<CH264StreamSender*>(msg.wParam);
        if (sender->StopAndWait())
            delete sender;
        else
            // Its thread still uses it: freeing it would pull the memory from under that thread.
            std::fprintf(stderr, "station server: a stream sender did not stop within 25 s; left running\n");
    }
    return 0;
}

// The sessions on the listen loop: only sessions with input, logins whose turn came and, once a
// second, the sweep cost anything, so a pass costs the same beside hundreds of idle sessions.
class CStationListen final : public IListenServer
{
public:
    void Accepted(int fd, const sockaddr_in& address, const char*, std::unique_ptr<CAddressPlace> place) override
    {
        // Only a newcomer that is kept: a flood of refused ones costs an accept and a close each.
        if (!SetRecvTimeout(fd, kReceiveTimeoutMs)) {
            ShowMessageBox(kCaptionError, kTextOptionFailed);
            CloseSocket(fd);
            return;
        }
        int slot = 0;
        while (slot < MAX_H264_SESSIONS && g_Slots[slot].session != nullptr)
            ++slot;
        if (slot == MAX_H264_SESSIONS) {
            CloseSocket(fd);
            return;
        }
        // A closed session's slot was cleared whole.
        TSessionSlot& s = g_Slots[slot];
        s.session = new CH264Session(ntohl(address.sin_addr.s_addr), fd, EH264Side::Server);
        s.acceptedAt = NowMs();
        s.place = std::move(place);
        s.key = ++g_Accepts * MAX_H264_SESSIONS + uint64_t(slot);
        // Its input is read as it comes from now on.
        if (!WatchSession(slot, true))
            CloseH264Session(slot);
    }
    void Readable(uint64_t key) override
    {
        // A session closed earlier in this pass (evicted for a stream's place) is passed over.
        if (const int slot = SlotOf(key); slot >= 0 && g_Slots[slot].watched)
            Receive(slot, m_buffer.get());
    }
    // A login whose turn has come is checked; what followed it is taken with it.
    void Due(uint64_t key) override
    {
        const int slot = SlotOf(key);
        if (slot < 0 || !g_Slots[slot].session->HasHeldInput())
            return;
        if (g_Slots[slot].session->ResumeHeldInput() < 0)
            CloseH264Session(slot);
        else
            AfterInput(slot);
    }
    void Evicted(CAddressPlaces::TPlaceId place) override { CloseEvicted(place); }
    void Duties() override
    {
        Sweep();
        GetLoginThrottle(RemoteServer::Station).LogDueCounts();
        LogDueStationServerCounts();
    }

private:
    std::unique_ptr<BYTE[]> m_buffer = std::make_unique<BYTE[]>(size_t(H264_SERVER_RECEIVE_BYTES));
};

// Serves until g_Running clears; a message box when the loop's set cannot be made.
void ServeSessions(int listener)
{
    CStationListen server;
    CListenLoop loop({listener},
                     {g_Places, &GetLoginThrottle(RemoteServer::Station), kTextAcceptFailed, kTextAcceptFailures, kSweepMs,
                      kRefusedRestMs},
                     server);
    if (!loop.Ready()) {
        ShowMessageBox(kCaptionError, kTextNoPort);
        return;
    }
    g_Loop = &loop;
    g_BoundPort = GetBoundPort(listener);
    loop.Run(g_Running);
    g_Loop = nullptr;
}

DWORD H264ServerThreadProc(void* param)
{
    NameCurrentThread("station-listen");
    const WORD port = WORD(reinterpret_cast<uintptr_t>(param));
    for (TSessionSlot& slot : g_Slots)
        slot = {};
    const int listener = OpenListener(port);
    {
        const int perAddress = g_PerAddressLimit.load(), total = g_TotalLimit.load();
        std::lock_guard guard(g_PlacesLock);
        g_Places = MakeRationedPlaces(perAddress > 0 ? perAddress : kH264SessionsPerAddress,
                                      total > 0 ? std::min(total, MAX_H264_SESSIONS)
                                                : FitToDescriptorLimit(MAX_H264_SESSIONS, g_DescriptorLimit.load()));
        for (int channel = 0; channel < MAX_CHANNELS; ++channel) {
            g_StreamsByAddress[channel] = MakeRationedPlaces(kH264StreamsPerAddress, kStreamClientSlots, ERoomRule::Ranked);
            g_StreamsByUser[channel] = MakeRationedPlaces(kH264StreamsPerUser, kUserBookTotal, ERoomRule::Ranked);
        }
    }
    HANDLE reaper = nullptr;
    DWORD reaperId = 0;
    if (listener >= 0)
        reaper = CreateThread(nullptr, 0, &H264SenderReaperThreadProc, nullptr, 0, &reaperId);
    if (reaper != nullptr) {
        g_H264ReaperThreadId = reaperId;
        ServeSessions(listener);
    }
    g_BoundPort = 0;
    if (listener >= 0)
        CloseSocket(listener);
    for (int i = 0; i < MAX_H264_SESSIONS; ++i)
        CloseH264Session(i);
    {
        std::lock_guard guard(g_PlacesLock);
        g_Places.reset();
        for (int channel = 0; channel < MAX_CHANNELS; ++channel) {
            g_StreamsByAddress[channel].reset();
            g_StreamsByUser[channel].reset();
        }
    }
    if (reaper != nullptr) {
        LogStopped();
        PostThreadMessage(reaperId, UM_QUIT_THREAD, 0, 0);
        WaitForSingleObject(reaper, INFINITE);
        CloseHandle(reaper);
        g_H264ReaperThreadId = 0;
    }
    return 0;
}
} // namespace

void SetH264IdleLimitMs(DWORD ms)
{
    g_IdleLimitMs = ms;
}

void SetH264LoginLimitMs(DWORD ms)
{
    g_LoginLimitMs = ms;
}

void SetH264SessionLimits(int perAddress, int total)
{
    g_PerAddressLimit = perAddress;
    g_TotalLimit = total;
}

bool ClaimH264StreamPlaces(const CH264Session& session, int channel)
{
    if (channel < 0 || channel >= MAX_CHANNELS || g_StreamsByAddress[channel] == nullptr)
        return true;
    int slot = 0;
    while (slot < MAX_H264_SESSIONS && g_Slots[slot].session != &session)
        ++slot;
    if (slot == MAX_H264_SESSIONS)
        return false;
    std::unique_ptr<CAddressPlace> userPlace;
    const int worth = StreamWorth(session.GetUserName());
    if (const char* user = session.GetUserName(); user[0] != 0) {
        const std::shared_ptr<CAddressPlaces>& book = g_StreamsByUser[channel];
        const CAddressPlaces::TAdmission admission = book->Admit(user, worth);
        if (admission.place == 0)
            return false;
        userPlace = std::make_unique<CAddressPlace>(book, admission.place);
        if (admission.evicted != 0)
            CloseEvictedStream(channel, true, admission.evicted);
    }
    const std::shared_ptr<CAddressPlaces>& book = g_StreamsByAddress[channel];
    const CAddressPlaces::TAdmission admission = book->Admit(session.PeerText(), worth);
    if (admission.place == 0)
        return false;
    g_Slots[slot].streamAddressPlace = std::make_unique<CAddressPlace>(book, admission.place);
    g_Slots[slot].streamUserPlace = std::move(userPlace);
    g_Slots[slot].streamChannel = channel;
    if (admission.evicted != 0)
        CloseEvictedStream(channel, false, admission.evicted);
    return true;
}

std::shared_ptr<CAddressPlaces> GetH264StreamPlaces(int channel, bool byUser)
{
    std::lock_guard guard(g_PlacesLock);
    if (channel < 0 || channel >= MAX_CHANNELS)
        return nullptr;
    return byUser ? g_StreamsByUser[channel] : g_StreamsByAddress[channel];
}

std::shared_ptr<CAddressPlaces> GetH264SessionPlaces()
{
    std::lock_guard guard(g_PlacesLock);
    return g_Places;
}

WORD GetH264ServerPort()
{
    return g_BoundPort.load();
}

int StartH264Server(WORD port)
{
    if (g_ListenThread != nullptr)
        return 0;
    g_DescriptorLimit.store(RaiseDescriptorLimit());
    DWORD id = 0;
    g_ListenThread = CreateThread(nullptr, 0, &H264ServerThreadProc, reinterpret_cast<void*>(uintptr_t(port)), 0, &id);
    return g_ListenThread != nullptr ? 1 : 0;
}

int StopH264Server()
{
    if (g_ListenThread != nullptr) {
        WaitForSingleObject(g_ListenThread, INFINITE);
        CloseHandle(g_ListenThread);
        g_ListenThread = nullptr;
    }
    return 1;
}


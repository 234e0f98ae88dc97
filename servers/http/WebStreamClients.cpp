#include "servers/http/WebStreamClients.h"

#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "channel/media/LiveMuxer.h"
#include "core/FrameWord.h"
#include "core/LiveSoundStart.h"
#include "core/Messages.h"
#include "core/SettingsRecords.h"
#include "core/StationGlobals.h"
#include "core/StreamQueue.h"
#include "core/UserAccounts.h"
#include "platform/Clock.h"
#include "platform/Sockets.h"
#include "platform/Threads.h"
#include "platform/ui/MessageBox.h"
#include "servers/http/HttpRequest.h"
#include "servers/http/HttpServer.h"
#include "servers/http/WebResources.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <utility>
#include <vector>
#include <sys/socket.h>

namespace {

constexpr UINT kErrorCaption = 179;
constexpr UINT kOptionFailed = 213;
constexpr size_t kPieceSize = 1024;
constexpr int kStopWaits = 25;
constexpr DWORD kStopWaitMs = 1000;
constexpr size_t kClientIdLimit = 64;
// A channel that has just connected describes its camera's streams only with its first picture;
// a header written before would state the start-up format, and no player could read what follows.
// Its first key frame may be a key interval away: the viewer waits on its stream's own thread, up
// to as long as a refusal would tell it to wait before trying again.
constexpr int kFirstPictureWaitMs = 10000;
// How often a stream whose channel has gone quiet looks whether its viewer is still there.
constexpr DWORD kHangUpLookMs = 1000;

// An account's streams are never bounded in all beyond the slots themselves.
constexpr int kUserBookTotal = 1 << 20;

TWEB_STREAM_CLIENT g_WebStreamClients[kWebStreamSlots];
// Claims and frees of the slots, and their places.
std::mutex g_SlotClaimLock;
std::shared_ptr<CAddressPlaces> g_ByAddress;
std::shared_ptr<CAddressPlaces> g_ByUser;

CChannel* StreamChannel(int channel)
{
    if (channel < 0 || channel >= g_ChannelCount || channel >= MAX_CHANNELS)
        return nullptr;
    return g_Channels[channel].load();
}

bool Admitted(int channel, const char* user)
{
    CChannel* target = StreamChannel(channel);
    return target != nullptr && target->HasSource() != 0
           && IsRemoteAccessAllowed(RemoteServer::Http,
                                    SystemConfigField(&TSYSTEM_CONFIG::bWebServerLogin) != 0 ? 1 : 0, user,
                                    RemoteRight::ViewChannel, static_cast<DWORD>(channel));
}

bool SetNoDelay(int socket)
{
    const int on = 1;
    return setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

void ReleaseThreadHandle(TWEB_STREAM_CLIENT& slot)
{
    if (slot.thread != nullptr)
        CloseHandle(slot.thread);
    slot.thread = nullptr;
    slot.threadId = 0;
}

void ReleasePlaces(TWEB_STREAM_CLIENT& slot)
{
    std::lock_guard claim(g_SlotClaimLock);
    slot.addressPlace.reset();
    slot.userPlace.reset();
}

// Out of its channel's list first: the channel writes no frame into it afterwards.
void ReleaseQueue(TWEB_STREAM_CLIENT& slot)
{
    if (slot.queueChannel != nullptr)
        slot.queueChannel->RemoveStreamClient(slot.queue);
    slot.queueChannel = nullptr;
    delete slot.queue;
    slot.queue = nullptr;
}

void FreeSlot(TWEB_STREAM_CLIENT& slot)
{
    ReleasePlaces(slot);
    slot.channel = 255;
    slot.queue = nullptr;
    slot.socket.store(-1);
}

// Asks a stream to end at once: its thread, waiting for a frame or inside a send. Any thread.
void AskStreamToEnd(TWEB_STREAM_CLIENT& slot)
{
    slot.stop.store(1);
    if (const DWORD running = slot.runningId.load(); running != 0)
        PostThreadMessage(running, UM_QUIT_THREAD, 0, 0);
    std::lock_guard lock(slot.socketLock);
    const int socket = slot.socket.load();
    if (socket != -1)
        shutdown(socket, SHUT_RDWR);
}

// Ends a stream to make room (under the claim lock); both its places are given back now, so one
// eviction makes one room.
void EndStreamForRoom(TWEB_STREAM_CLIENT& slot)
{
    slot.addressPlace.reset();
    slot.userPlace.reset();
    AskStreamToEnd(slot);
}

// The stream holding `place` of either book, ended to make room.
// Each table numbers its own places: the place is looked for among those of its table alone.
void EndStreamHolding(std::unique_ptr<CAddressPlace> TWEB_STREAM_CLIENT::*table, CAddressPlaces::TPlaceId place)
{
    for (TWEB_STREAM_CLIENT& slot : g_WebStreamClients)
        if ((slot.*table) != nullptr && (slot.*table)->Id() == place) {
            EndStreamForRoom(slot);
            return;
        }
}

std::string PeerAddress(int socket)
{
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    char dotted[INET_ADDRSTRLEN] = "";
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0)
        inet_ntop(AF_INET, &peer.sin_addr, dotted, sizeof dotted);
    return dotted;
}

// A free slot with the stream's places in its address's and its account's shares, room made as
// the shares say; null when there is none.
TWEB_STREAM_CLIENT* ClaimSlot(int socket, const char* user)
{
    const std::string address = PeerAddress(socket);
    std::lock_guard claim(g_SlotClaimLock);
    TWEB_STREAM_CLIENT* slot = nullptr;
    for (TWEB_STREAM_CLIENT& candidate : g_WebStreamClients)
        if (candidate.socket.load() == -1) {
            slot = &candidate;
            break;
        }
    if (slot == nullptr || g_ByAddress == nullptr || g_ByUser == nullptr)
        return nullptr;
    const bool account = user != nullptr && user[0] != 0;
    const int worth = StreamWorth(user);
    // Until its stream begins, a viewer stands with the idle of its rights: room is made from
    // viewers waiting for a channel's first picture before any of their rights who is watching.
    const int waiting = PlaceWorth(account ? EPlaceProof::LoggedIn : EPlaceProof::Asked, user, false);
    std::unique_ptr<CAddressPlace> userPlace;
    if (account) {
        const CAddressPlaces::TAdmission admission = g_ByUser->Admit(user, worth, -1, waiting);
        if (admission.place == 0)
            return nullptr;
        userPlace = std::make_unique<CAddressPlace>(g_ByUser, admission.place);
        if (admission.evicted != 0)
            EndStreamHolding(&TWEB_STREAM_CLIENT::userPlace, admission.evicted);
    }
    const CAddressPlaces::TAdmission admission = g_ByAddress->Admit(address, worth, -1, waiting);
    if (admission.place == 0)
        return nullptr;
    slot->holder = account ? std::string(user) : address;
    slot->worth = worth;
    slot->addressPlace = std::make_unique<CAddressPlace>(g_ByAddress, admission.place);
    slot->userPlace = std::move(userPlace);
    if (admission.evicted != 0)
        EndStreamHolding(&TWEB_STREAM_CLIENT::addressPlace, admission.evicted);
    slot->socket.store(socket);
    return slot;
}

// The answer to a stream request that cannot start, with its reason for the viewer. -1, as a 404.
int RefuseStream(int socket, EWebStreamStart outcome, const char* container)
{
    if (outcome == EWebStreamStart::Failed)
        return 0;
    const bool busy = outcome != EWebStreamStart::NotCarried;
    const std::string reason = outcome == EWebStreamStart::NoSlot
                                   ? "Every live stream of this station is in use; try again later.\r\n"
                               : outcome == EWebStreamStart::NoPicture
                                   ? "This channel has no picture yet; try again in a moment.\r\n"
                                   : std::string("This channel's video or sound cannot be carried in ") + container +
                                         "; its pictures are at /video.jpg.\r\n";
    const std::string head = std::string("HTTP/1.1 ") + (busy ? "503 Service Unavailable" : "415 Unsupported Media Type") +
                             "\r\nServer: Halcyonwatch\r\nConnection: close\r\nContent-Type: text/plain\r\n" +
                             (busy ? "Retry-After: 10\r\n" : "") + "Content-Length: " + std::to_string(reason.size()) +
                             "\r\n\r\n";
    SendHttpResponse(socket, head, reason.data(), reason.size());
    return -1;
}

// The stream has begun: its places stand at its worth. Under the claim lock, as room made for
// another viewer may be taking them away this moment.
void EndPlacesWait(TWEB_STREAM_CLIENT* slot)
{
    std::lock_guard claim(g_SlotClaimLock);
    if (slot->addressPlace)
        slot->addressPlace->EndWait();
    if (slot->userPlace)
        slot->userPlace->EndWait();
}

// Sends the slot's reply head if it has not gone yet. False when the send failed.
bool SendPendingHead(TWEB_STREAM_CLIENT* slot)
{
    if (slot->head.empty())
        return true;
    std::string head;
    head.swap(slot->head);
    return SendToWebStreamClient(slot, reinterpret_cast<const BYTE*>(head.data()), int(head.size())) != 0;
}

// A player's header request: the container's header (in the head from `headerAt` on) with its
// length, and nothing after it. The player opens a new connection for the stream although the
// reply says keep-alive.
bool SendHeaderAlone(TWEB_STREAM_CLIENT* slot, size_t headerAt)
{
    const size_t length = slot->head.size() - headerAt;
    slot->head.insert(headerAt, "Content-Length: " + std::to_string(length) + "\r\nConnection: Keep-Alive\r\n\r\n");
    return SendPendingHead(slot);
}

std::string AsfHead(std::string_view clientId, const char* type)
{
    return "HTTP/1.0 200 OK\r\nServer: Rex/10.0.0.4072\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n"
           "Pragma: client-id="
        + std::string(clientId) + "\r\nPragma: features=\"broadcast,playlist\"\r\nContent-Type: " + type + "\r\n";
}

const char* ContainerName(int kind)
{
    return kind == LIVE_MUXER_FLV ? "FLV" : "ASF";
}

// What opening the stream's muxer made of the channel's codec session.
enum class EMuxerOpen
{
    Opened,
    Replaced,   // the session the queued pictures came with was closed meanwhile
    NoSession,  // the camera is not connected
    NotCarried, // the container cannot carry the session's streams
};

// The muxer, from the session the stream's queued pictures came with. Its header is made under the
// channel lock and kept behind the reply head, as no send may wait on a viewer there.
EMuxerOpen OpenStreamMuxer(TWEB_STREAM_CLIENT* slot, CChannel* target, bool withSound)
{
    EMuxerOpen outcome = EMuxerOpen::NoSession;
    slot->headerCapture = true;
    target->UseCodecSession([&](TMEDIA_SESSION* session) {
        if (slot->queueChannel != nullptr && !slot->queue->HasTakenPicture())
            outcome = EMuxerOpen::Replaced;
        else if (session != nullptr) {
            slot->muxer = MediaOpenLiveMuxer(slot->kind, session, slot, &OnWebStreamWrite,
                                             target->GetStreamFrameRate(), withSound);
            outcome = slot->muxer != nullptr ? EMuxerOpen::Opened : EMuxerOpen::NotCarried;
        }
    });
    slot->headerCapture = false;
    return outcome;
}

// The stream's start on its own thread: once the channel's first picture (and its sound, when it
// gives any) reached the queue, the reply head and the container's header go out (Started);
// otherwise why not, for the viewer (Failed when it left or the stream was ended).
EWebStreamStart BeginStream(TWEB_STREAM_CLIENT* slot)
{
    CChannel* target = StreamChannel(slot->channel);
    if (target == nullptr)
        return EWebStreamStart::NotCarried;
    // A viewer that hangs up (ends its side) before its stream begins is gone; what it waited for
    // having come, it is sent all the same.
    const auto shown = [slot](bool (CStreamQueue::*taken)() const) {
        return [slot, taken] {
            if (slot->stop.load() != 0)
                return ELiveFrame::Gone;
            if ((slot->queue->*taken)())
                return ELiveFrame::Shown;
            return PeerHasHungUp(slot->socket.load()) ? ELiveFrame::Gone : ELiveFrame::NotYet;
        };
    };
    // A stream the channel's list has no room for gets its header at once, then the close.
    const bool queued = slot->queueChannel != nullptr;
    const size_t headerAt = slot->head.size();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFirstPictureWaitMs);
    for (;;) {
        // The pictures since the last key frame are queued at once; only a channel that has just
        // connected (or changed its format) makes the viewer wait. Its sound is announced by then.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const bool pictured =
            queued && WaitForLiveFrame(shown(&CStreamQueue::HasTakenPicture), std::max(0, int(left.count())));
        // Its picture is there: the viewer is about to watch, no longer one waiting for a channel.
        if (pictured && !slot->headerOnly)
            EndPlacesWait(slot);
        const bool wantsSound = pictured && target->HasAudio() != 0;
        const bool sound = wantsSound && WaitForLiveFrame(shown(&CStreamQueue::HasTakenSound));
        const bool waitedFor = !queued || (pictured && (sound || !wantsSound));
        if (slot->stop.load() != 0 || (!waitedFor && PeerHasHungUp(slot->socket.load())))
            return EWebStreamStart::Failed;
        if (queued && !pictured)
            return EWebStreamStart::NoPicture;
        switch (OpenStreamMuxer(slot, target, sound)) {
        case EMuxerOpen::Opened:
            if (slot->headerOnly)
                return SendHeaderAlone(slot, headerAt) ? EWebStreamStart::Started : EWebStreamStart::Failed;
            return SendPendingHead(slot) ? EWebStreamStart::Started : EWebStreamStart::Failed;
        case EMuxerOpen::Replaced:
            continue; // the next session's first picture, within the same wait
        case EMuxerOpen::NoSession:
            return EWebStreamStart::NoPicture;
        case EMuxerOpen::NotCarried:
            return EWebStreamStart::NotCarried;
        }
    }
}

} // namespace

std::string_view CleanClientId(std::string_view id)
{
    size_t end = 0;
    while (end < id.size() && end < kClientIdLimit && static_cast<unsigned char>(id[end]) >= 0x20
           && id[end] != 0x7F)
        ++end;
    return id.substr(0, end);
}

int ServeVideoAsf(int socket, const THTTP_REQUEST& request, int channel, const char* user)
{
    if (!Admitted(channel, user))
        return SendNotFound(socket);
    char id[11] = {};
    MakeMmsClientId(id, 10);
    if (request.hasClientId || request.playStream || !request.mediaPlayer) {
        const bool framed = request.mediaPlayer;
        const std::string head =
            framed ? AsfHead(request.hasClientId ? CleanClientId(request.clientId) : std::string_view(id),
                             "application/x-mms-framed") + "\r\n"
                   : "HTTP/1.0 200 OK\r\nServer: Halcyonwatch\r\nCache-Control: no-cache\r\n"
                     "Content-Type: video/x-ms-asf\r\nConnection: close\r\n\r\n";
        const EWebStreamStart outcome =
            StartWebStreamClient(framed ? LIVE_MUXER_ASF : LIVE_MUXER_ASF_PLAIN, channel, socket, head, user);
        return outcome == EWebStreamStart::Started ? HTTP_KEEP_SOCKET : RefuseStream(socket, outcome, "ASF");
    }
    // The header request: the header describes the camera only once its first picture came (a
    // camera that has just connected is described by its start-up session until then), so it is
    // waited for as a stream's is, on a thread of its own.
    const EWebStreamStart outcome = StartWebStreamClient(LIVE_MUXER_ASF, channel, socket,
                                                         AsfHead(id, "application/vnd.ms.wms-hdr.asfv1"), user, true);
    return outcome == EWebStreamStart::Started ? HTTP_KEEP_SOCKET : RefuseStream(socket, outcome, "ASF");
}

int ServeVideoFlv(int socket, int channel, const char* user)
{
    if (!Admitted(channel, user))
        return SendNotFound(socket);
    const std::string date = FormatHttpDate();
    const std::string head = "HTTP/1.1 200 OK\r\nDate: " + date + "\r\nServer: Halcyonwatch\r\nLast-Modified: " + date
        + "\r\nETag: \"ab483b-5199ef-4b343d31\"\r\nAccept-Ranges: bytes\r\nKeep-Alive: timeout=15, max=99\r\n"
          "Connection: Keep-Alive\r\nContent-Type: video/x-flv\r\n\r\n";
    const EWebStreamStart outcome = StartWebStreamClient(LIVE_MUXER_FLV, channel, socket, head, user);
    return outcome == EWebStreamStart::Started ? HTTP_KEEP_SOCKET : RefuseStream(socket, outcome, "FLV");
}

int InitWebStreamClients()
{
    {
        std::lock_guard claim(g_SlotClaimLock);
        g_ByAddress = MakeRationedPlaces(kWebStreamsPerAddress, kWebStreams, ERoomRule::Ranked);
        g_ByUser = MakeRationedPlaces(kWebStreamsPerUser, kUserBookTotal, ERoomRule::Ranked);
    }
    for (int i = 0; i < kWebStreamSlots; ++i) {
        TWEB_STREAM_CLIENT& slot = g_WebStreamClients[i];
        slot.index = i;
        slot.stop.store(1);
        slot.socket.store(-1);
        slot.queue = nullptr;
        slot.queueChannel = nullptr;
        slot.muxer = nullptr;
        ReleaseThreadHandle(slot);
        slot.channel = 255;
        slot.threadStarted.store(0);
        slot.addressPlace.reset();
        slot.userPlace.reset();
    }
    return 1;
}

EWebStreamStart StartWebStreamClient(int kind, int channel, int socket, std::string head, const char* user,
                                     bool headerOnly)
{
    CChannel* target = StreamChannel(channel);
    if (target == nullptr)
        return EWebStreamStart::NotCarried;
    if (!SetNoDelay(socket) || !SetSendTimeout(socket, kWebStreamSendTimeoutMs)) {
        ShowMessageBox(kErrorCaption, kOptionFailed);
        return EWebStreamStart::Failed;
    }
    // The web server's workers start clients side by side: a free slot is claimed by one of them
    // (its socket set under the claim lock), which then starts it alone.
    TWEB_STREAM_CLIENT* slot = ClaimSlot(socket, user);
    if (slot == nullptr)
        return EWebStreamStart::NoSlot;
    // The slot's last thread has freed it (socket -1 is its last step): its handle goes now.
    ReleaseThreadHandle(*slot);
    slot->channel = static_cast<BYTE>(channel);
    slot->kind = kind;
    slot->stop.store(0);
    slot->head = std::move(head);
    slot->headerOnly = headerOnly;
    // The viewer's frames queue from now on, so the channel's first picture and its sound can show
    // before the stream's header says what it carries. The channel's slots are shared with the
    // station server's streams, on the same ladder.
    slot->queue = new CStreamQueue();
    const bool queued =
        target->AddStreamClient(slot->queue, {slot->holder, slot->worth, [slot] { AskStreamToEnd(*slot); }}) != 0;
    slot->queueChannel = queued ? target : nullptr;
    // A channel past its first moment hands its pictures over on joining: nothing to wait for.
    if (queued && !headerOnly && slot->queue->HasTakenPicture())
        EndPlacesWait(slot);
    // The wait for them is the client thread's, which owns the connection from here: a worker
    // waiting for a channel would keep every other request waiting behind it.
    slot->threadStarted.store(0);
    if (slot->startLatch == nullptr)
        slot->startLatch = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    if (slot->startLatch != nullptr)
        slot->thread = CreateThread(nullptr, 0, &WebStreamClientThreadProc, slot, 0, &slot->threadId);
    if (slot->thread != nullptr && slot->threadId != 0) {
        SetEvent(slot->startLatch);
        return EWebStreamStart::Started;
    }
    slot->stop.store(1);
    ReleaseQueue(*slot);
    slot->head.clear();
    ReleaseThreadHandle(*slot);
    FreeSlot(*slot);
    return EWebStreamStart::NoSlot;
}

int OnWebStreamWrite(void* context, const BYTE* data, int length)
{
    auto* slot = static_cast<TWEB_STREAM_CLIENT*>(context);
    if (slot->headerCapture) {
        if (length > 0)
            slot->head.append(reinterpret_cast<const char*>(data), size_t(length));
        return 0;
    }
    if (slot->stop.load() == 0 && (!SendPendingHead(slot) || SendToWebStreamClient(slot, data, length) == 0)) {
        slot->stop.store(1);
        if (slot->threadId != 0)
            PostThreadMessage(slot->threadId, UM_DISCONNECT, 0, 0);
    }
    return 0;
}

int SendToWebStreamClient(TWEB_STREAM_CLIENT* slot, const BYTE* data, int length)
{
    if (slot == nullptr || data == nullptr || length < 0)
        return 0;
    size_t sent = 0;
    const size_t total = static_cast<size_t>(length);
    while (sent < total) {
        const int socket = slot->socket.load();
        if (slot->stop.load() != 0 || socket == -1)
            return 0;
        // A blocking send: the 6 s send time-out drops a viewer that stopped reading.
        const ssize_t n = send(socket, data + sent, std::min(kPieceSize, total - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        sent += static_cast<size_t>(n);
    }
    return 1;
}

DWORD WebStreamClientThreadProc(void* param)
{
    NameCurrentThread("web-stream");
    auto* slot = static_cast<TWEB_STREAM_CLIENT*>(param);
    WaitForSingleObject(slot->startLatch, INFINITE);
    slot->runningId.store(GetCurrentThreadId());
    slot->threadStarted.store(1);
    const EWebStreamStart start = slot->stop.load() == 0 ? BeginStream(slot) : EWebStreamStart::Failed;
    if (start != EWebStreamStart::Started && slot->stop.load() == 0)
        RefuseStream(slot->socket.load(), start, ContainerName(slot->kind));
    if (start == EWebStreamStart::Started && !slot->headerOnly && slot->queueChannel != nullptr
        && slot->stop.load() == 0) {
        slot->queue->SetNotifyThread(GetCurrentThreadId());
        // Grows to the channel's pictures, whatever size its camera sends.
        std::vector<BYTE> frame(kWebStreamFrameBuffer);
        // Each packet at its own time from the first one's (the pictures since the last key frame
        // come at once, the last second of them at the times they were taken, so a player needs no
        // long look at the stream to learn its rate). A packet older than the first starts with it.
        bool started = false;
        DWORD start = 0;
        // Every frame queued: those of the start woke nobody, so a wake-up may find none.
        auto sendQueued = [&] {
            while (slot->stop.load() == 0) {
                DWORD word = 0;
                DWORD tick = 0;
                const int32_t length = slot->queue->GetFrame(frame, &word, &tick);
                if (length <= 0)
                    return;
                if (!std::exchange(started, true))
                    start = tick;
                const DWORD stamp = int32_t(tick - start) > 0 ? tick - start : 0;
                MediaWriteLivePacket(slot->muxer, frame.data(), length, (word & FRAME_WORD_VIDEO) != 0 ? 1 : 0,
                                     (word & FRAME_WORD_KEY) != 0 ? 1 : 0, stamp);
            }
        };
        sendQueued();
        MSG msg = {};
        while (slot->stop.load() == 0) {
            // A channel whose camera is away sends nothing, so no failed send would tell that the
            // viewer has gone: its slot and places would stay held until the camera came back.
            if (WaitForThreadMessage(kHangUpLookMs) == FALSE) {
                if (PeerHasHungUp(slot->socket.load()))
                    slot->stop.store(1);
                continue;
            }
            if (GetMessage(&msg, nullptr, 0, 0) == 0)
                break;
            if (msg.message == UM_QUEUE_FRAME_READY)
                sendQueued();
            else if (msg.message == UM_DISCONNECT || msg.message == UM_QUIT_THREAD)
                slot->stop.store(1);
        }
    }
    slot->stop.store(1);
    ReleaseQueue(*slot);
    if (slot->muxer != nullptr) {
        MediaCloseLiveMuxer(slot->muxer);
        slot->muxer = nullptr;
    }
    slot->head.clear();
    slot->channel = 255;
    slot->runningId.store(0);
    ReleasePlaces(*slot);
    std::lock_guard lock(slot->socketLock);
    const int socket = slot->socket.load();
    ShutdownSocket(socket);
    CloseSocket(socket);
    slot->socket.store(-1);
    return 0;
}

int StopWebStreamClients()
{
    for (TWEB_STREAM_CLIENT& slot : g_WebStreamClients) {
        if (slot.socket.load() == -1)
            continue;
        slot.stop.store(1);
        if (slot.thread != nullptr && slot.threadId != 0)
            PostThreadMessage(slot.threadId, UM_QUIT_THREAD, 0, 0);
        // A thread blocked in a send ends at once; its own thread closes the socket last.
        std::lock_guard lock(slot.socketLock);
        const int socket = slot.socket.load();
        if (socket != -1)
            shutdown(socket, SHUT_RDWR);
    }
    for (TWEB_STREAM_CLIENT& slot : g_WebStreamClients) {
        if (slot.thread == nullptr)
            continue;
        slot.stop.store(1);
        bool ended = false;
        for (int i = 0; i < kStopWaits && !ended; ++i) {
            PostThreadMessage(slot.threadId, UM_QUIT_THREAD, 0, 0);
            ended = WaitForSingleObject(slot.thread, kStopWaitMs) == WAIT_OBJECT_0;
        }
        if (!ended) {
            // Never killed: its queue, muxer and socket stay with it.
            std::fprintf(stderr, "Web stream client %d did not end; left running\n", slot.index);
            continue;
        }
        ReleaseThreadHandle(slot);
        FreeSlot(slot);
    }
    return 1;
}

std::shared_ptr<CAddressPlaces> GetWebStreamPlacesByAddress()
{
    std::lock_guard claim(g_SlotClaimLock);
    return g_ByAddress;
}

std::shared_ptr<CAddressPlaces> GetWebStreamPlacesByUser()
{
    std::lock_guard claim(g_SlotClaimLock);
    return g_ByUser;
}

int CountWebStreamClients()
{
    int count = 0;
    for (const TWEB_STREAM_CLIENT& slot : g_WebStreamClients)
        count += slot.socket.load() != -1 ? 1 : 0;
    return count;
}

const TWEB_STREAM_CLIENT& GetWebStreamClient(int index)
{
    return g_WebStreamClients[index];
}

// The RTSP server's connections: the client subclass (stream rights and session ownership per
// request), what each connection has proven for the bounds, the pace of answers to one that has
// proven nothing, the eviction of a served one whose place a newcomer takes, the idle limit, and
// the thread pool that gives each connection a thread of its own.
#include "core/LoginThrottle.h"
#include "platform/Threads.h"
#include "servers/rtsp/RtspClientClose.h"
#include "servers/rtsp/RtspConnectionLimits.h"
#include "servers/rtsp/RtspFraming.h"
#include "servers/rtsp/RtspHeadHold.h"
#include "servers/rtsp/RtspLiveMedia.h"
#include "servers/rtsp/RtspLiveSources.h"
#include "servers/rtsp/RtspServer.h"
#include "servers/rtsp/RtspServerInternal.h"
#include "servers/rtsp/RtspStreamNames.h"

#include <gst/rtsp-server/rtsp-server.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <utility>

// Set while the server stops: a request held back for its address's refusals waits no longer.
std::atomic<bool> g_ServerStopping{false};

namespace {

constexpr char kOwnerKey[] = "hw-owner";
constexpr char kExpiryKey[] = "hw-expiry";
constexpr guint RTSP_SESSIONS_PER_CONNECTION = 4;

// Wakes the connections' own waits when the server stops or a place is taken for a newcomer.
std::mutex g_WaitLock;
std::condition_variable g_WaitEnds;

bool IsLeaving(GstRTSPClient* client)
{
    return reinterpret_cast<HwRtspClient*>(client)->leaving.load();
}

// --- CRtspClientSession: stream names, rights and session ownership per request ---

struct HwRtspClientClass
{
    GstRTSPClientClass parent_class;
};
G_DEFINE_TYPE(HwRtspClient, hw_rtsp_client, GST_TYPE_RTSP_CLIENT)

gchar* MakePathFromUri(GstRTSPClient* client, const GstRTSPUrl* uri)
{
    GstRTSPMountPoints* mounts = gst_rtsp_client_get_mount_points(client);
    if (mounts == nullptr)
        return g_strdup("/-");
    gchar* path = MakeStreamPath(mounts, uri);
    g_object_unref(mounts);
    return path;
}

// A live name needs the view right of the request's own verified user, on every request.
GstRTSPStatusCode CheckStreamRight(GstRTSPContext* ctx)
{
    if (ctx->uri == nullptr)
        return GST_RTSP_STS_NOT_FOUND;
    const TRTSP_STREAM stream = ResolveRtspStream(ctx->uri->abspath, ctx->uri->query);
    if (stream.kind == RtspStreamKind::None)
        return GST_RTSP_STS_NOT_FOUND;
    if (stream.kind == RtspStreamKind::Live &&
        !IsRemoteAccessAllowed(RemoteServer::Rtsp, g_RtspLiveLogin.load(), GetRequestUser(ctx),
                               RemoteRight::ViewChannel, DWORD(stream.channel)))
        return GST_RTSP_STS_NOT_FOUND;
    return GST_RTSP_STS_OK;
}

// A session id is honoured only on the connection that made it.
bool IsForeignSession(GstRTSPClient* client, GstRTSPContext* ctx)
{
    return ctx->session != nullptr && g_object_get_data(G_OBJECT(ctx->session), kOwnerKey) != client;
}

// A live name's slots are opened here, on the connection's own thread: waiting for a camera's
// sound inside the library's call that makes the media would hold the lock every live name
// shares. A channel with nothing to give now is unavailable.
GstRTSPStatusCode HandleDescribe(GstRTSPClient*, GstRTSPContext* ctx)
{
    const GstRTSPStatusCode right = CheckStreamRight(ctx);
    if (right != GST_RTSP_STS_OK)
        return right;
    return OpenLiveFeedFor(ctx) ? GST_RTSP_STS_OK : GST_RTSP_STS_SERVICE_UNAVAILABLE;
}

GstRTSPStatusCode HandleSetup(GstRTSPClient* client, GstRTSPContext* ctx)
{
    if (IsForeignSession(client, ctx))
        return GST_RTSP_STS_SESSION_NOT_FOUND;
    return CheckStreamRight(ctx);
}

GstRTSPStatusCode HandlePlay(GstRTSPClient* client, GstRTSPContext* ctx)
{
    if (IsForeignSession(client, ctx))
        return GST_RTSP_STS_SESSION_NOT_FOUND;
    return CheckStreamRight(ctx);
}

// How long PLAY waits for the streams' segments after a seek before answering 503.
constexpr gint64 RTSP_SEGMENT_WAIT_US = 5 * G_TIME_SPAN_SECOND;

// Every complete sending stream carries a segment (the reply to PLAY reads its rates).
bool SendingStreamsHaveSegments(GstRTSPMedia* media)
{
    const guint count = gst_rtsp_media_n_streams(media);
    for (guint i = 0; i < count; ++i) {
        GstRTSPStream* stream = gst_rtsp_media_get_stream(media, i);
        gdouble rate = 0.0;
        gdouble applied = 0.0;
        if (stream != nullptr && gst_rtsp_stream_is_complete(stream) && gst_rtsp_stream_is_sender(stream) &&
            !gst_rtsp_stream_get_rates(stream, &rate, &applied))
            return false;
    }
    return true;
}

// The library's flushing seek on PLAY may count a recorded file as prerolled again before the new
// segment has reached every stream; reading the rates then aborts the whole program. So the seek
// is made here, PLAY waits (bounded) for the segments, and the library is left nothing to redo.
GstRTSPStatusCode AdjustPlayMode(GstRTSPClient*, GstRTSPContext* ctx, GstRTSPTimeRange** range,
                                 GstSeekFlags* flags, gdouble* rate, GstClockTime* trickmode_interval,
                                 gboolean*)
{
    GstRTSPMedia* media = ctx->media;
    if (media == nullptr || gst_rtsp_media_seekable(media) < 0)
        return GST_RTSP_STS_OK;
    if (!gst_rtsp_media_seek_trickmode(media, *range, *flags, *rate, *trickmode_interval))
        return gst_rtsp_media_get_status(media) == GST_RTSP_MEDIA_STATUS_ERROR ? GST_RTSP_STS_SERVICE_UNAVAILABLE
                                                                              : GST_RTSP_STS_OK;
    const gint64 deadline = g_get_monotonic_time() + RTSP_SEGMENT_WAIT_US;
    while (!SendingStreamsHaveSegments(media)) {
        if (g_get_monotonic_time() > deadline)
            return GST_RTSP_STS_SERVICE_UNAVAILABLE;
        g_usleep(2000);
    }
    if (*range != nullptr)
        gst_rtsp_range_free(*range);
    *range = nullptr;
    *flags = GST_SEEK_FLAG_NONE;
    *rate = 1.0;
    *trickmode_interval = 0;
    return GST_RTSP_STS_OK;
}

GstRTSPStatusCode HandleSessionRequest(GstRTSPClient* client, GstRTSPContext* ctx)
{
    return IsForeignSession(client, ctx) ? GST_RTSP_STS_SESSION_NOT_FOUND : GST_RTSP_STS_OK;
}

void NewSession(GstRTSPClient* client, GstRTSPSession* session)
{
    g_object_set_data(G_OBJECT(session), kOwnerKey, client);
    gst_rtsp_session_set_timeout(session, RTSP_SESSION_SECONDS);
    reinterpret_cast<HwRtspClient*>(client)->hadSession = TRUE;
    SetWorth(client, EPlaceProof::Served, true);
}

GstSDPMessage* CreateSdp(GstRTSPClient* client, GstRTSPMedia* media)
{
    GstSDPMessage* sdp = GST_RTSP_CLIENT_CLASS(hw_rtsp_client_parent_class)->create_sdp(client, media);
    const char* description = GetMediaDescription(media);
    if (sdp != nullptr && description != nullptr)
        gst_sdp_message_set_session_name(sdp, description);
    return sdp;
}

// A connection counts as live until the last of its teardown, its data's ends (its place, its
// timers) included: those run after the weak references are told, so a count dropped there let
// the server return while a connection's thread still gave its place back, into the tables of a
// process that was already ending.
void FinalizeClient(GObject* object)
{
    g_free(reinterpret_cast<HwRtspClient*>(object)->account);
    G_OBJECT_CLASS(hw_rtsp_client_parent_class)->finalize(object);
    g_LiveObjects.fetch_sub(1);
}

void hw_rtsp_client_class_init(HwRtspClientClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = FinalizeClient;
    GstRTSPClientClass* c = GST_RTSP_CLIENT_CLASS(klass);
    c->make_path_from_uri = MakePathFromUri;
    c->pre_describe_request = HandleDescribe;
    c->pre_setup_request = HandleSetup;
    c->pre_play_request = HandlePlay;
    c->adjust_play_mode = AdjustPlayMode;
    c->pre_pause_request = HandleSessionRequest;
    c->pre_teardown_request = HandleSessionRequest;
    c->pre_get_parameter_request = HandleSessionRequest;
    c->pre_set_parameter_request = HandleSessionRequest;
    c->new_session = NewSession;
    c->create_sdp = CreateSdp;
}
void hw_rtsp_client_init(HwRtspClient* client)
{
    g_LiveObjects.fetch_add(1);
    new (&client->lastRenewUs) std::atomic<gint64>(g_get_monotonic_time());
    new (&client->leaving) std::atomic<bool>(false);
    new (&client->place) std::atomic<CAddressPlace*>(nullptr);
    client->servedSinceUs = g_get_monotonic_time();
}

gboolean ExpireSessions(GstRTSPSessionPool* pool, gpointer)
{
    gst_rtsp_session_pool_cleanup(pool);
    return G_SOURCE_CONTINUE;
}

void DestroySource(gpointer source)
{
    g_source_destroy(static_cast<GSource*>(source));
    g_source_unref(static_cast<GSource*>(source));
}

constexpr char kPlaceKey[] = "hw-place";


// Every answer to a connection that has not proven itself (the library's, a refusal of its own, a
// method nobody knows) is counted: a few are answered promptly, the ones past those paced, then
// the connection is closed. Answers drawn as fast as a stranger asks, each with a new challenge,
// cost the station a thread's time on every one, and a connection closed at once would be opened
// again at once. It runs on the connection's own thread before the answer is sent, so the pause
// holds back this answer and this connection. True when the connection has proven itself.
//
// The connections of one address share a pace of answers too (RtspConnectionLimits.h): an answer
// not due yet waits for it here, one due too late waits the longest a stranger may and is the
// connection's last. A connection whose answer waits ranks below any stranger meanwhile. A
// connection that has proven itself gives its address back what it spent.
bool CountAnswer(GstRTSPClient* client)
{
    auto* connection = reinterpret_cast<HwRtspClient*>(client);
    if (connection->hadSession || (g_RtspLiveLogin.load() != 0 && connection->loggedIn)) {
        if (connection->pacedReplies > 0)
            GiveUnprovenAnswersBack(PeerAddress(client), std::exchange(connection->pacedReplies, 0));
        return true;
    }
    const int replies = ++connection->unprovenReplies;
    const int64_t dueMs = ReserveUnprovenAnswer(PeerAddress(client));
    const bool last = replies == kRtspUnprovenRequests || dueMs < 0;
    if (dueMs >= 0)
        ++connection->pacedReplies;
    const int64_t waitMs = std::max<int64_t>(replies > kRtspPromptUnprovenReplies ? RtspUnprovenPaceMs() : 0,
                                             dueMs < 0 ? RtspProveLimitMs() : dueMs);
    if (waitMs > 0) {
        // Its answer waits for its pace: it has asked past its share, so it ranks below any stranger
        // meanwhile (held at its challenge, a crowd of such would rank above the owner's new
        // connection, the first place their newcomers took).
        SetWorth(client, EPlaceProof::HeldBack);
        WaitOnOwnThread(client, DWORD(waitMs));
        SetWorth(client, EPlaceProof::Asked);
    }
    if (last)
        CloseClientOnItsThread(client);
    return false;
}

// A request is over with its reply: slots it opened that its media did not take go back. Asking
// no more than OPTIONS or GET_PARAMETER keeps no connection without a session. A connection that
// has not proven itself is answered a few requests only (a player needs two or three before it has
// logged in or set up its session).
void NoteReply(GstRTSPClient* client, GstRTSPContext* ctx, GstRTSPMessage*, gpointer)
{
    auto* connection = reinterpret_cast<HwRtspClient*>(client);
    const GstRTSPMethod method = ctx != nullptr && ctx->request != nullptr ? ctx->method : GST_RTSP_INVALID;
    if (method != GST_RTSP_INVALID && method != GST_RTSP_OPTIONS && method != GST_RTSP_GET_PARAMETER)
        connection->lastRenewUs = g_get_monotonic_time();
    CountAnswer(client);
    DropPendingLiveFeed(client);
}

// Served connections by their place, for the gate to close one whose place a newcomer takes.
std::mutex g_ServedLock;
std::map<CAddressPlaces::TPlaceId, GWeakRef*> g_Served;

void ForgetServed(CAddressPlaces::TPlaceId id)
{
    std::lock_guard guard(g_ServedLock);
    const auto found = g_Served.find(id);
    if (found == g_Served.end())
        return;
    g_weak_ref_clear(found->second);
    delete found->second;
    g_Served.erase(found);
}


// --- the threads: each connection's own, with its request heads held until whole ---

struct HwThreadPool
{
    GstRTSPThreadPool parent;
};
struct HwThreadPoolClass
{
    GstRTSPThreadPoolClass parent_class;
};
G_DEFINE_TYPE(HwThreadPool, hw_thread_pool, GST_TYPE_RTSP_THREAD_POOL)

constexpr char kIdleKey[] = "hw-idle-limit";

// A connection without a session holds a thread and a place: one that has not logged in (with the
// login on) or set up a session within the limit after its first request is closed whatever it
// asks meanwhile, and one that has is closed once it has asked nothing but OPTIONS or
// GET_PARAMETER for the idle limit. What it has proven is kept up to date for the bounds.
gboolean CloseIdleConnection(gpointer data)
{
    auto* client = static_cast<HwRtspClient*>(data);
    GstRTSPSessionPool* pool = gst_rtsp_client_get_session_pool(GST_RTSP_CLIENT(client));
    const guint sessions = pool != nullptr ? gst_rtsp_session_pool_get_n_sessions(pool) : 0;
    if (pool != nullptr)
        g_object_unref(pool);
    if (sessions > 0) {
        client->hadSession = TRUE;
        SetWorth(GST_RTSP_CLIENT(client), EPlaceProof::Served, true);
        return G_SOURCE_CONTINUE;
    }
    const bool proven = client->hadSession || (g_RtspLiveLogin.load() != 0 && client->loggedIn);
    SetWorth(GST_RTSP_CLIENT(client), proven ? EPlaceProof::Served : EPlaceProof::Asked);
    const gint64 now = g_get_monotonic_time();
    const bool idle = proven && now - client->lastRenewUs.load() >= gint64(RtspIdleLimitMs()) * 1000;
    const bool stranger = !proven && now - client->servedSinceUs >= gint64(RtspProveLimitMs()) * 1000;
    if (!idle && !stranger)
        return G_SOURCE_CONTINUE;
    gst_rtsp_client_close(GST_RTSP_CLIENT(client));
    return G_SOURCE_REMOVE;
}

void EndIdleLimit(GstRTSPClient* client, gpointer)
{
    g_object_set_data(G_OBJECT(client), kIdleKey, nullptr);
}

// The check runs on the connection's own thread, where the library closes it.
void LimitIdleConnection(GstRTSPClient* client, GMainContext* context)
{
    GSource* check = g_timeout_source_new_seconds(1);
    g_source_set_callback(check, CloseIdleConnection, g_object_ref(client), g_object_unref);
    g_source_attach(check, context);
    g_object_set_data_full(G_OBJECT(client), kIdleKey, check, DestroySource);
    g_signal_connect(client, "closed", G_CALLBACK(EndIdleLimit), nullptr);
}

GstRTSPThread* GetThread(GstRTSPThreadPool* pool, GstRTSPThreadType type, GstRTSPContext* ctx)
{
    GstRTSPThread* thread = GST_RTSP_THREAD_POOL_CLASS(hw_thread_pool_parent_class)->get_thread(pool, type, ctx);
    if (thread != nullptr && type == GST_RTSP_THREAD_TYPE_CLIENT && ctx != nullptr && ctx->client != nullptr) {
        auto* client = reinterpret_cast<HwRtspClient*>(ctx->client);
        SetClientContext(ctx->client, thread->context);
        if (client->framed)
            HoldRequestHeadsWhole(ctx->client, thread->context, client->firstMessageEnd, CountAnswer);
        LimitIdleConnection(ctx->client, thread->context);
    }
    return thread;
}

void NameClientThread(GstRTSPThreadPool*, GstRTSPThread*)
{
    NameCurrentThread("rtsp-client");
}

void hw_thread_pool_class_init(HwThreadPoolClass* klass)
{
    GST_RTSP_THREAD_POOL_CLASS(klass)->get_thread = GetThread;
    GST_RTSP_THREAD_POOL_CLASS(klass)->thread_enter = NameClientThread;
}
void hw_thread_pool_init(HwThreadPool*) {}

} // namespace

void EndOwnThreadWaits()
{
    { std::lock_guard guard(g_WaitLock); }
    g_WaitEnds.notify_all();
}

std::string PeerAddress(GstRTSPClient* client)
{
    GstRTSPConnection* connection = gst_rtsp_client_get_connection(client);
    const gchar* ip = connection != nullptr ? gst_rtsp_connection_get_ip(connection) : nullptr;
    return ip != nullptr ? ip : "";
}

// What the connection has proven, its rung on the station's ladder (core/AddressPlaces.h) for the
// bounds' choice of whom to close first: served (logged in, or has had a session; in use: a
// session now) is a logged-in one's account's rung. A challenged connection of an address whose wrong guesses hold
// its logins back ranks with the guesses held back: as logins in progress, a crowd of guessers'
// connections, each taken soon after its prompt challenge, held the rung above the owner's new
// connection, whose place was then the one their newcomers took.
void SetWorth(GstRTSPClient* client, EPlaceProof proof, bool inUse)
{
    auto* connection = reinterpret_cast<HwRtspClient*>(client);
    CAddressPlace* place = connection->place;
    if (place == nullptr)
        return;
    const int account = connection->accountWorth;
    if (account > 0 && proof == EPlaceProof::Served)
        place->SetWorth(inUse ? account + 1 : account, connection->account != nullptr ? connection->account : "");
    else if (proof == EPlaceProof::Asked && (connection->turnedAway || connection->challenged.load()))
        place->SetWorth(GetLoginThrottle(RemoteServer::Rtsp)
                            .LoginWorth(connection->turnedAway ? ELoginStage::TurnedAway : ELoginStage::Challenged,
                                        PeerAddress(client)));
    else
        place->SetWorth(PlaceWorth(proof, nullptr, inUse));
}

void TurnAway(GstRTSPClient* client)
{
    auto* connection = reinterpret_cast<HwRtspClient*>(client);
    connection->turnedAway = TRUE;
    if (!connection->loggedIn && !connection->hadSession)
        SetWorth(client, EPlaceProof::HeldBack);
}

// Sleeps on the connection's own thread (a reserved login turn, a stranger's paced answer), which
// holds back this connection alone; the other connections' requests go on on theirs. False when
// the server stops or the connection's place was taken for a newcomer.
bool WaitOnOwnThread(GstRTSPClient* client, DWORD waitMs)
{
    std::unique_lock lock(g_WaitLock);
    return !g_WaitEnds.wait_for(lock, std::chrono::milliseconds(waitMs),
                                [client] { return g_ServerStopping.load() || IsLeaving(client); });
}

// The connection is closed on its own thread; a wait for a login turn there ends at once.
void EvictServed(CAddressPlaces::TPlaceId id)
{
    GstRTSPClient* client = nullptr;
    {
        std::lock_guard guard(g_ServedLock);
        const auto found = g_Served.find(id);
        if (found != g_Served.end())
            client = static_cast<GstRTSPClient*>(g_weak_ref_get(found->second));
    }
    if (client == nullptr)
        return;
    reinterpret_cast<HwRtspClient*>(client)->leaving = true;
    EndOwnThreadWaits();
    CloseClientOnItsThread(client);
    g_object_unref(client);
}

GstRTSPClient* CreateClient(GstRTSPServer* server)
{
    auto* client = GST_RTSP_CLIENT(g_object_new(hw_rtsp_client_get_type(), nullptr));
    // The connection keeps its place among the server's connections until its client ends.
    if (TRtspHandOver* handOver = reinterpret_cast<HwRtspServer*>(server)->handOver) {
        auto* hw = reinterpret_cast<HwRtspClient*>(client);
        hw->firstMessageEnd = handOver->nextMessage;
        hw->framed = handOver->framed;
        CAddressPlace* place = handOver->place.release();
        hw->place = place;
        place->SetWorth(kWorthAsked);
        {
            std::lock_guard guard(g_ServedLock);
            auto* weak = new GWeakRef;
            g_weak_ref_init(weak, client);
            g_Served[place->Id()] = weak;
        }
        g_object_set_data_full(G_OBJECT(client), kPlaceKey, place, [](gpointer data) {
            auto* place = static_cast<CAddressPlace*>(data);
            ForgetServed(place->Id());
            delete place;
        });
    }
    gst_rtsp_client_set_content_length_limit(client, kRequestBodyLimit);
    g_object_weak_ref(G_OBJECT(client), [](gpointer, GObject* gone) { ForgetConnectionNonces(gone); }, nullptr);
    g_signal_connect(client, "send-message", G_CALLBACK(NoteReply), nullptr);
    // Every connection gets a session pool of its own. With one pool for the server, a request that
    // merely names another connection's session id makes its connection a watcher of that session,
    // and closing that connection then tears the session's media down.
    GstRTSPSessionPool* pool = gst_rtsp_session_pool_new();
    gst_rtsp_session_pool_set_max_sessions(pool, RTSP_SESSIONS_PER_CONNECTION);
    gst_rtsp_client_set_session_pool(client, pool);
    GSource* expiry = gst_rtsp_session_pool_create_watch(pool);
    g_source_set_callback(expiry, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(ExpireSessions)),
                          nullptr, nullptr);
    g_source_attach(expiry, g_main_context_get_thread_default());
    g_object_set_data_full(G_OBJECT(client), kExpiryKey, expiry, DestroySource);
    g_object_unref(pool);
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
    gst_rtsp_client_set_mount_points(client, mounts);
    g_object_unref(mounts);
    GstRTSPAuth* auth = gst_rtsp_server_get_auth(server);
    gst_rtsp_client_set_auth(client, auth);
    if (auth != nullptr)
        g_object_unref(auth);
    GstRTSPThreadPool* threads = gst_rtsp_server_get_thread_pool(server);
    gst_rtsp_client_set_thread_pool(client, threads);
    g_object_unref(threads);
    return client;
}

GstRTSPThreadPool* CreateRtspThreadPool()
{
    return GST_RTSP_THREAD_POOL(g_object_new(hw_thread_pool_get_type(), nullptr));
}

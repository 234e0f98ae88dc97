#include "servers/rtsp/RtspServer.h"

#include "core/LoginThrottle.h"
#include "platform/Threads.h"
#include "servers/rtsp/RtspClientClose.h"
#include "servers/rtsp/RtspConnectionLimits.h"
#include "servers/rtsp/RtspDigest.h"
#include "servers/rtsp/RtspFraming.h"
#include "servers/rtsp/RtspHeadHold.h"
#include "servers/rtsp/RtspLiveMedia.h"
#include "servers/rtsp/RtspLiveSources.h"
#include "servers/rtsp/RtspRequestGate.h"
#include "servers/rtsp/RtspStreamNames.h"

#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <set>
#include <vector>
#include <string>

const char* const kRtspRealm = "Brackmoore Software";

namespace {

constexpr char kOwnerKey[] = "hw-owner";
constexpr char kExpiryKey[] = "hw-expiry";
constexpr guint RTSP_SESSIONS_PER_CONNECTION = 4;
constexpr guint kStopCheckMs = 100;
// How long a stopping server waits for its connections and media to finish: the longest wait
// inside is the library's 20 s bound on preparing a media.
constexpr gint64 kShutdownWaitUs = 25 * G_TIME_SPAN_SECOND;

// Connections (until their finalizer has run) and media (until they are disposed) of the running
// server; they finish on their own threads, and the server returns only after them.
std::atomic<int> g_LiveObjects{0};

void ForgetMedia(gpointer, GObject*)
{
    g_LiveObjects.fetch_sub(1);
}

void CountMedia(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer)
{
    g_LiveObjects.fetch_add(1);
    g_object_weak_ref(G_OBJECT(media), ForgetMedia, nullptr);
}

// The Digest users, fed from the station's accounts: the name, what a check needs of the password,
// and the token a login gives the request. The main window's thread changes them while the
// connections' threads check logins against them.
struct TRtspUser
{
    char name[32] = {};
    std::string secret;
    GstRTSPToken* token = nullptr;
};
std::mutex g_RtspServerLock;
TRtspUser g_RtspUsers[RTSP_MAX_USERS];
// Tokens of removed users: a request that logged in with one may still be reading it.
std::vector<GstRTSPToken*> g_RetiredTokens;
GstRTSPAuth* g_RtspAuth = nullptr;
CRtspNonces g_Nonces;

std::mutex g_AddressLock;
std::string g_Address = "0.0.0.0";

// Mounted file paths of the running server; the clients' threads add to them.
std::mutex g_FileMountsLock;
std::set<std::string>* g_FileMounts = nullptr;
GstRTSPMediaFactory* g_FileFactory = nullptr;

bool ValidUserName(const char* user)
{
    return user != nullptr && user[0] != '\0' && std::strlen(user) <= size_t(RTSP_MAX_USER_NAME);
}

// Adds a user to the table; the caller holds g_RtspServerLock.
int AddUserLocked(const char* user, const char* password)
{
    if (g_RtspAuth == nullptr || !ValidUserName(user))
        return 0;
    for (const auto& entry : g_RtspUsers)
        if (std::strcmp(entry.name, user) == 0)
            return 0;
    for (auto& entry : g_RtspUsers) {
        if (entry.name[0] != '\0')
            continue;
        std::strcpy(entry.name, user);
        entry.secret = DigestSecret(user, kRtspRealm, password != nullptr ? password : "");
        entry.token = gst_rtsp_token_new(kRtspUserField, G_TYPE_STRING, user, nullptr);
        return 1;
    }
    return 0;
}

void RemoveUserLocked(TRtspUser& entry)
{
    if (entry.token != nullptr)
        g_RetiredTokens.push_back(entry.token);
    entry = TRtspUser{};
}

// The station's accounts as the server finds them when its database is made.
class CLockedUserDb : public IRtspUserDb
{
public:
    int AddRtspUser(const char* user, const char* password) override { return AddUserLocked(user, password); }
    int RemoveRtspUser(const char*) override { return 0; }
};

// How long the reply that ends a connection may take to go out.
constexpr gint64 kLastReplyWaitUs = G_TIME_SPAN_SECOND;

// Set while the server stops: a request held back for its address's refusals waits no longer.
std::atomic<bool> g_ServerStopping{false};
// Wakes the connections' own waits when the server stops or a place is taken for a newcomer.
std::mutex g_WaitLock;
std::condition_variable g_WaitEnds;

void EndOwnThreadWaits()
{
    { std::lock_guard guard(g_WaitLock); }
    g_WaitEnds.notify_all();
}

// One connection's logins and sessions (read and changed only on the connection's own thread),
// what the gate read of it, when it last asked more than OPTIONS or GET_PARAMETER, its place among
// the server's connections, and whether that place was taken for a newcomer.
struct HwRtspClient
{
    GstRTSPClient parent;
    int refusals;
    gboolean loggedIn;
    gboolean hadSession;
    int unprovenReplies;
    int pacedReplies; // of those, the ones its address's pace of answers counted
    guint64 firstMessageEnd;
    gboolean framed;
    gint64 servedSinceUs;
    std::atomic<gint64> lastRenewUs;
    CAddressPlace* place;
    std::atomic<bool> leaving;
    int accountWorth; // its account's rung once logged in; 0 before
    gchar* account;   // its account's checked name once logged in (its share of the door)
    // Asked for its credentials (a 401 with the login on): its login is in progress from then on,
    // unless its address's wrong guesses hold its logins back (SetWorth).
    std::atomic<bool> challenged;
    // A login of it was refused, or answered busy: its address has guessed wrong, and it ranks
    // below any stranger (as a login waiting for its address's turn does), so guessers never rank
    // above the owner's new connection, nor above him between his challenge and his answer.
    gboolean turnedAway;
};
struct HwRtspClientClass
{
    GstRTSPClientClass parent_class;
};

bool IsLeaving(GstRTSPClient* client)
{
    return reinterpret_cast<HwRtspClient*>(client)->leaving.load();
}

std::string PeerAddress(GstRTSPClient* client)
{
    GstRTSPConnection* connection = gst_rtsp_client_get_connection(client);
    const gchar* ip = connection != nullptr ? gst_rtsp_connection_get_ip(connection) : nullptr;
    return ip != nullptr ? ip : "";
}

// What the connection has proven, for the bounds' choice of whom to close first: a logged-in
// one's proof is its account's. A challenged connection of an address whose wrong guesses hold
// its logins back ranks with the guesses held back: as logins in progress, a crowd of guessers'
// connections, each taken soon after its prompt challenge, held the rung above the owner's new
// connection, whose place was then the one their newcomers took.
void SetWorth(GstRTSPClient* client, ERtspConnectionWorth worth)
{
    auto* connection = reinterpret_cast<HwRtspClient*>(client);
    CAddressPlace* place = connection->place;
    if (place == nullptr)
        return;
    const int account = connection->accountWorth;
    if (account > 0 && (worth == kRtspProven || worth == kRtspPlaying))
        place->SetWorth(worth == kRtspPlaying ? account + 1 : account,
                        connection->account != nullptr ? connection->account : "");
    else if (worth == kRtspAsked && (connection->turnedAway || connection->challenged.load()))
        place->SetWorth(GetLoginThrottle(RemoteServer::Rtsp)
                            .LoginWorth(connection->turnedAway ? ELoginStage::TurnedAway : ELoginStage::Challenged,
                                        PeerAddress(client)));
    else
        place->SetWorth(worth);
}

void TurnAway(GstRTSPClient* client)
{
    auto* connection = reinterpret_cast<HwRtspClient*>(client);
    connection->turnedAway = TRUE;
    if (!connection->loggedIn && !connection->hadSession)
        SetWorth(client, kRtspHeldBack);
}

// --- CheckAuthentication: every request carries valid Digest credentials ---

struct HwRtspAuth
{
    GstRTSPAuth parent;
};
struct HwRtspAuthClass
{
    GstRTSPAuthClass parent_class;
};
G_DEFINE_TYPE(HwRtspAuth, hw_rtsp_auth, GST_TYPE_RTSP_AUTH)

bool CarriesCredentials(const GstRTSPMessage* request)
{
    gchar* value = nullptr;
    return request != nullptr &&
           gst_rtsp_message_get_header(request, GST_RTSP_HDR_AUTHORIZATION, &value, 0) == GST_RTSP_OK;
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

// Answers a login whose address has a turn waiting already: come back later, no check made.
void SendLoginBusy(GstRTSPContext* ctx, DWORD waitMs)
{
    gst_rtsp_message_init_response(ctx->response, GST_RTSP_STS_SERVICE_UNAVAILABLE,
                                   gst_rtsp_status_as_text(GST_RTSP_STS_SERVICE_UNAVAILABLE), ctx->request);
    gst_rtsp_message_add_header(ctx->response, GST_RTSP_HDR_RETRY_AFTER,
                                std::to_string(RetryAfterSeconds(waitMs)).c_str());
    gst_rtsp_client_send_message(ctx->client, ctx->session, ctx->response);
}

enum class DigestLogin
{
    Refused,
    Valid,
    Stale, // the right password with a nonce this connection may not use: a new one is offered
};

// The user whose password the request's Digest answer was made with, or none; the caller holds
// g_RtspServerLock.
const TRtspUser* RightDigestAnswer(GstRTSPContext* ctx, TDigestCredentials* c)
{
    if (ctx->request == nullptr || !FindDigestCredentials(ctx->request, c) || c->realm != kRtspRealm ||
        c->uri != ctx->request->type_data.request.uri || !c->qop.empty() ||
        (!c->algorithm.empty() && g_ascii_strcasecmp(c->algorithm.c_str(), "MD5") != 0))
        return nullptr;
    const auto user = std::find_if(std::begin(g_RtspUsers), std::end(g_RtspUsers),
                                   [&](const TRtspUser& u) { return u.name[0] != '\0' && c->user == u.name; });
    if (user == std::end(g_RtspUsers))
        return nullptr;
    const std::string method = gst_rtsp_method_as_text(ctx->method);
    return SameSecretText(DigestResponse(user->secret, c->nonce, method, c->uri), c->response) ? user : nullptr;
}

DigestLogin CheckDigest(GstRTSPContext* ctx, const std::string& peer)
{
    TDigestCredentials c;
    std::lock_guard guard(g_RtspServerLock);
    const TRtspUser* user = RightDigestAnswer(ctx, &c);
    if (user == nullptr)
        return DigestLogin::Refused;
    if (!g_Nonces.Take(c.nonce, peer, user->name, ctx->client, g_get_monotonic_time()))
        return DigestLogin::Stale;
    ctx->token = user->token;
    return DigestLogin::Valid;
}

// What the login throttle may know again of a Digest login: the user and the secret its right
// answer was made with (every answer differs with its nonce); nothing for a wrong answer.
std::string KnownDigestCredential(GstRTSPContext* ctx)
{
    TDigestCredentials c;
    std::lock_guard guard(g_RtspServerLock);
    const TRtspUser* user = RightDigestAnswer(ctx, &c);
    return user != nullptr ? std::string(user->name) + '\n' + user->secret : std::string();
}

// The Digest check of a login in its address's turn (core/LoginThrottle.h), its answer in
// *digest; a refusal is counted, a stale nonce with the right password is not. A right answer for
// an account that has logged in from this address is checked at once, as the other servers do with
// a known password, until a guess is made from the address. False when no check was made: the
// request was answered busy, or the server stops or the connection's place was taken.
bool CheckDigestInTurn(GstRTSPContext* ctx, const std::string& peer, DigestLogin* digest)
{
    const auto check = [&] {
        *digest = CheckDigest(ctx, peer);
        return *digest != DigestLogin::Refused;
    };
    CLoginThrottle& throttle = GetLoginThrottle(RemoteServer::Rtsp);
    std::string credential = KnownDigestCredential(ctx);
    bool granted = false;
    bool checked = false;
    const TLoginTurn turn = throttle.Check(peer, credential, check, &granted);
    if (turn.when == ELoginTurn::Busy) {
        SendLoginBusy(ctx, turn.waitMs);
        TurnAway(ctx->client);
    }
    if (turn.when == ELoginTurn::Later) {
        // The address's one reserved turn keeps its connection from the address's newcomers (were
        // it closed, the turn would hold the address's next logins back until it lapsed); its
        // address has guessed wrong, so it ranks below any stranger meanwhile.
        auto* connection = reinterpret_cast<HwRtspClient*>(ctx->client);
        const bool unproven = !connection->loggedIn && !connection->hadSession;
        if (unproven && connection->place != nullptr)
            connection->place->SetWorth(throttle.LoginWorth(ELoginStage::Waiting, peer));
        if (connection->place != nullptr)
            connection->place->SetHoldsTurn(true);
        if (WaitOnOwnThread(ctx->client, turn.waitMs)) {
            throttle.CheckReserved(peer, credential, check);
            checked = true;
        }
        if (connection->place != nullptr)
            connection->place->SetHoldsTurn(false);
        if (unproven)
            SetWorth(ctx->client, kRtspAsked);
    }
    explicit_bzero(credential.data(), credential.size());
    return checked || turn.when == ELoginTurn::Now;
}

// The 401 challenge, with a new nonce for the address.
void AddChallenge(GstRTSPContext* ctx, const std::string& peer, bool stale)
{
    const std::string nonce = g_Nonces.Issue(peer, g_get_monotonic_time());
    const std::string challenge = std::string("Digest realm=\"") + kRtspRealm + "\", nonce=\"" + nonce + "\"" +
                                  (stale ? ", stale=TRUE" : "");
    gst_rtsp_message_add_header(ctx->response, GST_RTSP_HDR_WWW_AUTHENTICATE, challenge.c_str());
}

gboolean CheckAuthentication(GstRTSPAuth*, GstRTSPContext* ctx, const gchar* check)
{
    if (g_str_equal(check, GST_RTSP_AUTH_CHECK_URL)) {
        // Every connection is made by CreateClient, as ours.
        auto* connection = reinterpret_cast<HwRtspClient*>(ctx->client);
        // A request without credentials is asked for them; that is no refused login.
        const bool login = ctx->token == nullptr && CarriesCredentials(ctx->request);
        const std::string peer = PeerAddress(ctx->client);
        DigestLogin digest = DigestLogin::Valid;
        if (ctx->token == nullptr) {
            // A connection that has logged in without a refusal is not held back with its address.
            if (login && (!connection->loggedIn || connection->refusals > 0)) {
                if (!CheckDigestInTurn(ctx, peer, &digest))
                    return FALSE;
            } else {
                digest = CheckDigest(ctx, peer);
                if (login && digest == DigestLogin::Refused)
                    GetLoginThrottle(RemoteServer::Rtsp).NoteRefusal(peer);
            }
        }
        if (ctx->token != nullptr) {
            if (login && !connection->loggedIn) {
                connection->loggedIn = TRUE;
                connection->account = g_strdup(GetRequestUser(ctx));
                connection->accountWorth = PlaceWorth(EPlaceProof::LoggedIn, GetRequestUser(ctx));
                if (!connection->hadSession)
                    SetWorth(ctx->client, kRtspProven);
                if (connection->place != nullptr)
                    connection->place->GiveTakingBack();
            }
            return TRUE;
        }
        gst_rtsp_message_init_response(ctx->response, GST_RTSP_STS_UNAUTHORIZED,
                                       gst_rtsp_status_as_text(GST_RTSP_STS_UNAUTHORIZED), ctx->request);
        const bool stale = digest == DigestLogin::Stale;
        AddChallenge(ctx, peer, stale);
        if (!connection->challenged.exchange(true) && !connection->loggedIn && !connection->hadSession)
            SetWorth(ctx->client, kRtspAsked);
        if (login && digest == DigestLogin::Refused)
            TurnAway(ctx->client);
        // A stale nonce with the right password is no guess.
        if (!login || stale || ++connection->refusals < kRefusedLoginsPerConnection) {
            gst_rtsp_client_send_message(ctx->client, ctx->session, ctx->response);
            return FALSE;
        }
        // The third refusal: the reply goes out whole, on this thread, and the connection ends.
        gst_rtsp_message_add_header(ctx->response, GST_RTSP_HDR_CONNECTION, "close");
        GstRTSPConnection* link = gst_rtsp_client_get_connection(ctx->client);
        if (link != nullptr)
            gst_rtsp_connection_send_usec(link, ctx->response, kLastReplyWaitUs);
        gst_rtsp_message_unset(ctx->response);
        gst_rtsp_client_close(ctx->client);
        return FALSE;
    }
    if (g_str_has_prefix(check, "auth.check.media.factory."))
        return ctx->token != nullptr;
    return TRUE;
}

void hw_rtsp_auth_class_init(HwRtspAuthClass* klass)
{
    GST_RTSP_AUTH_CLASS(klass)->check = CheckAuthentication;
}
void hw_rtsp_auth_init(HwRtspAuth*) {}

// --- CRtspClientSession: stream names, rights and session ownership per request ---

G_DEFINE_TYPE(HwRtspClient, hw_rtsp_client, GST_TYPE_RTSP_CLIENT)

// lookupServerMediaSession: the canonical path of a request; a file is mounted the first time a
// request names it and it exists.
gchar* MakeStreamPath(GstRTSPMountPoints* mounts, const GstRTSPUrl* uri)
{
    const TRTSP_STREAM stream = ResolveRtspStream(uri->abspath, uri->query);
    if (stream.kind == RtspStreamKind::None)
        return g_strdup("/-");
    if (stream.kind == RtspStreamKind::File) {
        std::lock_guard guard(g_FileMountsLock);
        if (g_FileMounts != nullptr && !g_FileMounts->count(stream.path) && !FindRecordingFile(stream.name).empty()) {
            gst_rtsp_mount_points_add_factory(mounts, stream.path.c_str(),
                                              GST_RTSP_MEDIA_FACTORY(g_object_ref(g_FileFactory)));
            g_FileMounts->insert(stream.path);
        }
    }
    return g_strdup((stream.path + stream.control).c_str());
}

struct HwMountPoints
{
    GstRTSPMountPoints parent;
};
struct HwMountPointsClass
{
    GstRTSPMountPointsClass parent_class;
};
G_DEFINE_TYPE(HwMountPoints, hw_mount_points, GST_TYPE_RTSP_MOUNT_POINTS)

void hw_mount_points_class_init(HwMountPointsClass* klass)
{
    GST_RTSP_MOUNT_POINTS_CLASS(klass)->make_path = MakeStreamPath;
}
void hw_mount_points_init(HwMountPoints*) {}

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
    SetWorth(client, kRtspPlaying);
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
    client->servedSinceUs = g_get_monotonic_time();
}

// --- CRtspServer: makes our client sessions ---

struct HwRtspServer
{
    GstRTSPServer parent;
    // The connection being handed over by the gate, while the library makes its client.
    TRtspHandOver* handOver;
};
struct HwRtspServerClass
{
    GstRTSPServerClass parent_class;
};
G_DEFINE_TYPE(HwRtspServer, hw_rtsp_server, GST_TYPE_RTSP_SERVER)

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

// Every connection gets a session pool of its own. With one pool for the server, a request that
// merely names another connection's session id makes its connection a watcher of that session,
// and closing that connection then tears the session's media down.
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
    const auto answers = GetRtspAnswerPace();
    if (connection->hadSession || (g_RtspLiveLogin.load() != 0 && connection->loggedIn)) {
        if (connection->pacedReplies > 0 && answers != nullptr)
            answers->GiveBack(PeerAddress(client), std::exchange(connection->pacedReplies, 0));
        return true;
    }
    const int replies = ++connection->unprovenReplies;
    int64_t waitMs = replies > kRtspPromptUnprovenReplies ? RtspUnprovenPaceMs() : 0;
    bool last = replies == kRtspUnprovenRequests;
    if (answers != nullptr) {
        const int64_t dueMs = answers->Reserve(PeerAddress(client), RtspProveLimitMs());
        if (dueMs < 0)
            last = true;
        else
            ++connection->pacedReplies;
        waitMs = std::max<int64_t>(waitMs, dueMs < 0 ? RtspProveLimitMs() : dueMs);
    }
    if (waitMs > 0) {
        // Its answer waits for its pace: it has asked past its share, so it ranks below any stranger
        // meanwhile (held at its challenge, a crowd of such would rank above the owner's new
        // connection, the first place their newcomers took).
        SetWorth(client, kRtspHeldBack);
        WaitOnOwnThread(client, DWORD(waitMs));
        SetWorth(client, kRtspAsked);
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
        place->SetWorth(kRtspAsked);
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
    g_object_weak_ref(G_OBJECT(client), [](gpointer, GObject* gone) { g_Nonces.ForgetConnection(gone, g_get_monotonic_time()); }, nullptr);
    g_signal_connect(client, "send-message", G_CALLBACK(NoteReply), nullptr);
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
        SetWorth(GST_RTSP_CLIENT(client), kRtspPlaying);
        return G_SOURCE_CONTINUE;
    }
    const bool proven = client->hadSession || (g_RtspLiveLogin.load() != 0 && client->loggedIn);
    SetWorth(GST_RTSP_CLIENT(client), proven ? kRtspProven : kRtspAsked);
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

// The server counts as live until its own end: a connection's thread drops the library's last
// reference to it after that connection's own end, so it may end there after the server's return.
void FinalizeServer(GObject* object)
{
    G_OBJECT_CLASS(hw_rtsp_server_parent_class)->finalize(object);
    g_LiveObjects.fetch_sub(1);
}

void hw_rtsp_server_class_init(HwRtspServerClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = FinalizeServer;
    GST_RTSP_SERVER_CLASS(klass)->create_client = CreateClient;
}
void hw_rtsp_server_init(HwRtspServer*)
{
    g_LiveObjects.fetch_add(1);
}

// --- the loop ---

struct TStopCheck
{
    const std::atomic<BYTE>* stop;
    GMainLoop* loop;
    CRtspRequestGate* gate;
};

gboolean CheckStop(gpointer data)
{
    auto* check = static_cast<TStopCheck*>(data);
    if (check->stop->load() != 0) {
        g_main_loop_quit(check->loop);
        return G_SOURCE_REMOVE;
    }
    check->gate->DropLate();
    check->gate->LogAcceptErrors();
    GetLoginThrottle(RemoteServer::Rtsp).LogDueCounts();
    return G_SOURCE_CONTINUE;
}

// The gate's connection becomes the library's client, its first head the reader's first bytes.
void TransferConnection(GstRTSPServer* server, TRtspHandOver& handOver)
{
    auto* hw = reinterpret_cast<HwRtspServer*>(server);
    hw->handOver = &handOver;
    // The server takes the socket, whether or not it makes a client of it.
    gst_rtsp_server_transfer_connection(server, handOver.socket, handOver.ip.c_str(), handOver.port,
                                        handOver.head.empty() ? nullptr : handOver.head.c_str());
    hw->handOver = nullptr;
}

// A stopping server ends each connection on its own thread, as everywhere else: the library's
// close from this thread would free the connection's streams and peer address while its thread
// still reads a request or the peer's end, or checks a login, with them.
GstRTSPFilterResult CloseClient(GstRTSPServer*, GstRTSPClient* client, gpointer)
{
    CloseClientOnItsThread(client);
    return GST_RTSP_FILTER_KEEP;
}

std::string BindAddress()
{
    std::lock_guard guard(g_AddressLock);
    return g_Address;
}

GstRTSPAddressPool* CreatePortPool(const std::string& address)
{
    GstRTSPAddressPool* pool = gst_rtsp_address_pool_new();
    const bool any = address == "0.0.0.0";
    const char* first = any ? GST_RTSP_ADDRESS_POOL_ANY_IPV4 : address.c_str();
    gst_rtsp_address_pool_add_range(pool, first, first, RTSP_FIRST_RTP_PORT, 65535, 0);
    return pool;
}

void ForgetUsers()
{
    std::lock_guard guard(g_RtspServerLock);
    for (auto& entry : g_RtspUsers)
        RemoveUserLocked(entry);
    for (GstRTSPToken* token : g_RetiredTokens)
        gst_rtsp_token_unref(token);
    g_RetiredTokens.clear();
    g_Nonces.Reset();
    if (g_RtspAuth != nullptr)
        g_object_unref(g_RtspAuth);
    g_RtspAuth = nullptr;
}

} // namespace

int RunRtspServer(const std::atomic<BYTE>* stop, WORD port, int loginOn)
{
    NameCurrentThread("rtsp-loop");
    gst_init(nullptr, nullptr);
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    g_RtspLiveLogin = loginOn != 0 ? 1 : 0;

    GstRTSPAuth* auth = nullptr;
    {
        std::lock_guard guard(g_RtspServerLock);
        for (auto& entry : g_RtspUsers)
            RemoveUserLocked(entry);
        g_Nonces.Reset();
        if (loginOn) {
            auth = GST_RTSP_AUTH(g_object_new(hw_rtsp_auth_get_type(), nullptr));
            g_RtspAuth = GST_RTSP_AUTH(g_object_ref(auth));
            // However late the server comes up, it listens with every account in place; later
            // changes reach it through AddRtspUser and RemoveRtspUser.
            CLockedUserDb users;
            LoadRtspUsers(users);
        }
    }

    // The library fills its table of status texts on first use without a lock: two client threads
    // answering at once would each make one. Filled here, before any client thread runs.
    gst_rtsp_status_as_text(GST_RTSP_STS_OK);

    const std::string address = BindAddress();
    GstRTSPServer* server = GST_RTSP_SERVER(g_object_new(hw_rtsp_server_get_type(), nullptr));
    gst_rtsp_server_set_address(server, address.c_str());
    const std::string service = std::to_string(port);
    gst_rtsp_server_set_service(server, service.c_str());
    // Connections come by the thousand in a flood; a short accept queue would drop a player's
    // connect behind them for a second at a time.
    gst_rtsp_server_set_backlog(server, SOMAXCONN);
    if (auth != nullptr)
        gst_rtsp_server_set_auth(server, auth);
    // Every connection is served on a thread of its own: a request that waits for a camera, a
    // player that reads slowly or one that leaves holds up only itself.
    auto* threads = GST_RTSP_THREAD_POOL(g_object_new(hw_thread_pool_get_type(), nullptr));
    gst_rtsp_thread_pool_set_max_threads(threads, -1);
    // The threads of ended connections wait (GLib's 15 s) for the next ones: a stranger that
    // reconnects as fast as it is closed would otherwise cost a thread's start and end, with their
    // stack's mapping, each time. The setting is the process's; it is only ever raised.
    if (g_thread_pool_get_max_unused_threads() < kRtspKeptThreads)
        g_thread_pool_set_max_unused_threads(kRtspKeptThreads);
    gst_rtsp_server_set_thread_pool(server, threads);
    g_object_unref(threads);
    SetLiveMediaStopping(false);
    g_ServerStopping = false;

    GstRTSPAddressPool* ports = CreatePortPool(address);
    auto* mounts = GST_RTSP_MOUNT_POINTS(g_object_new(hw_mount_points_get_type(), nullptr));
    gst_rtsp_server_set_mount_points(server, mounts);
    GstRTSPMediaFactory* live = CreateLiveMediaFactory();
    gst_rtsp_media_factory_set_address_pool(live, ports);
    g_signal_connect(live, "media-constructed", G_CALLBACK(CountMedia), nullptr);
    for (int n = 1; n <= LIVE_NAMED_CHANNELS; ++n)
        gst_rtsp_mount_points_add_factory(mounts, ("/ch/" + std::to_string(n)).c_str(),
                                          GST_RTSP_MEDIA_FACTORY(g_object_ref(live)));
    g_FileFactory = CreateFileMediaFactory();
    gst_rtsp_media_factory_set_address_pool(g_FileFactory, ports);
    g_signal_connect(g_FileFactory, "media-constructed", G_CALLBACK(CountMedia), nullptr);
    std::set<std::string> fileMounts;
    {
        std::lock_guard guard(g_FileMountsLock);
        g_FileMounts = &fileMounts;
    }

    int result = 0;
    GError* error = nullptr;
    auto places = MakeRationedPlaces(kRtspConnectionsPerAddress, kRtspConnections);
    SetRtspConnectionPlaces(places);
    SetLiveFeedPlaces(MakeRationedPlaces(kRtspLiveFeedsPerAddress, LIVE_SLOTS, ERoomRule::Ranked));
    auto answers = MakeRtspAnswerPace();
    SetRtspAnswerPace(answers);
    CRtspRequestGate gate(
        server, context, places, answers,
        [server](TRtspHandOver& handOver) { TransferConnection(server, handOver); }, EvictServed);
    if (!gate.Listen(&error)) {
        std::fprintf(stderr, "Failed to create RTSP server: %s\n", error != nullptr ? error->message : "unknown");
        g_clear_error(&error);
        result = -1;
    } else {
        GMainLoop* loop = g_main_loop_new(context, FALSE);
        TStopCheck check{stop, loop, &gate};
        GSource* timer = g_timeout_source_new(kStopCheckMs);
        g_source_set_callback(timer, CheckStop, &check, nullptr);
        g_source_attach(timer, context);
        if (stop->load() == 0)
            g_main_loop_run(loop);

        g_source_destroy(timer);
        g_source_unref(timer);
        gate.Stop();
        SetLiveMediaStopping(true);
        g_ServerStopping = true;
        EndOwnThreadWaits();
        gst_rtsp_server_client_filter(server, CloseClient, nullptr);
        const gint64 deadline = g_get_monotonic_time() + kShutdownWaitUs;
        while (g_LiveObjects.load() > 1 && g_get_monotonic_time() < deadline) { // the server itself
            if (!g_main_context_iteration(context, FALSE))
                g_usleep(2000);
        }
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_loop_unref(loop);
    }

    {
        std::lock_guard guard(g_FileMountsLock);
        g_FileMounts = nullptr;
    }
    g_object_unref(g_FileFactory);
    g_FileFactory = nullptr;
    g_object_unref(live);
    g_object_unref(mounts);
    g_object_unref(ports);
    g_object_unref(server);
    const gint64 serverDeadline = g_get_monotonic_time() + kShutdownWaitUs;
    while (g_LiveObjects.load() > 0 && g_get_monotonic_time() < serverDeadline)
        g_usleep(2000);
    if (auth != nullptr)
        g_object_unref(auth);
    ForgetUsers();
    SetRtspConnectionPlaces(nullptr);
    SetRtspAnswerPace(nullptr);
    SetLiveFeedPlaces(nullptr);
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return result;
}

int AddRtspUser(const char* user, const char* password)
{
    std::lock_guard guard(g_RtspServerLock);
    return AddUserLocked(user, password);
}

int RemoveRtspUser(const char* user)
{
    std::lock_guard guard(g_RtspServerLock);
    if (g_RtspAuth == nullptr || !ValidUserName(user))
        return 0;
    for (auto& entry : g_RtspUsers) {
        if (std::strcmp(entry.name, user) != 0)
            continue;
        RemoveUserLocked(entry);
        return 1;
    }
    return 0;
}

void InitRtspServerLock() {}
void DeleteRtspServerLock() {}

void SetRtspServerAddress(const char* address)
{
    std::lock_guard guard(g_AddressLock);
    g_Address = address != nullptr ? address : "0.0.0.0";
}

// The RTSP server's Digest login: the user table fed from the station's accounts, the auth
// subclass that checks every request's credentials in its address's turn, and the challenges.
#include "servers/rtsp/RtspServer.h"

#include "core/LoginThrottle.h"
#include "servers/rtsp/RtspDigest.h"
#include "servers/rtsp/RtspLiveMedia.h"
#include "servers/rtsp/RtspServerInternal.h"

#include <gst/rtsp-server/rtsp-server.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

const char* const kRtspRealm = "Brackmoore Software";

namespace {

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
        CAddressPlace* place = connection->place;
        const bool unproven = !connection->loggedIn && !connection->hadSession;
        if (unproven && place != nullptr)
            place->SetWorth(throttle.LoginWorth(ELoginStage::Waiting, peer));
        if (place != nullptr)
            place->SetHoldsTurn(true);
        if (WaitOnOwnThread(ctx->client, turn.waitMs)) {
            throttle.CheckReserved(peer, credential, check);
            checked = true;
        }
        if (place != nullptr)
            place->SetHoldsTurn(false);
        if (unproven)
            SetWorth(ctx->client, EPlaceProof::Asked);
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
                    SetWorth(ctx->client, EPlaceProof::Served);
                if (CAddressPlace* place = connection->place)
                    place->GiveTakingBack();
            }
            return TRUE;
        }
        gst_rtsp_message_init_response(ctx->response, GST_RTSP_STS_UNAUTHORIZED,
                                       gst_rtsp_status_as_text(GST_RTSP_STS_UNAUTHORIZED), ctx->request);
        const bool stale = digest == DigestLogin::Stale;
        AddChallenge(ctx, peer, stale);
        if (!connection->challenged.exchange(true) && !connection->loggedIn && !connection->hadSession)
            SetWorth(ctx->client, EPlaceProof::Asked);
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

} // namespace

GstRTSPAuth* CreateRtspAuth(int loginOn)
{
    GstRTSPAuth* auth = nullptr;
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
    return auth;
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

void ForgetConnectionNonces(GObject* connection)
{
    g_Nonces.ForgetConnection(connection, g_get_monotonic_time());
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

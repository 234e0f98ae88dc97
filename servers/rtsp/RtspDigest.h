// Digest logins of the RTSP server, as players answer a challenge without "qop" (RFC 2617): the
// response is MD5(MD5(user:realm:password):nonce:MD5(method:uri)). A login counts only with the
// server's realm, the request's own URI and a nonce of the server's, made for the address it was
// sent to: it belongs to the first connection that logs in with it for as long as that connection
// lasts and to no other, and one nobody has logged in with is good for 30 s. So a captured
// Authorization header is worth nothing on another connection, for another request or another
// channel.
//
// A nonce carries its own proof: the time it was made and a keyed hash (HMAC-SHA-256, a key of
// the table's own from the system's generator) of that time and the address. A challenge
// therefore costs no memory, and however many challenges strangers draw, no other address's nonce
// ages a moment sooner. Only nonces logged in with are kept: while their connection lasts (its
// last kRtspNoncesPerConnection), then as spent until their 30 s are over. Each account keeps its
// own record of spent nonces, at most kRtspSpentNonces; past that, the oldest of its address
// holding most is pushed out and raises the age below which that account's nonces from that
// address are refused, so none can be used twice, while another account's or another address's
// nonce never ages. Only a right answer spends a nonce, so only accounts have records.
#pragma once

#include <gst/rtsp/gstrtspmessage.h>

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>

constexpr int64_t kRtspNonceUnusedUs = 30 * int64_t(1000000);
constexpr size_t kRtspNoncesPerConnection = 4;
constexpr size_t kRtspSpentNonces = 4096;

class CRtspNonces
{
public:
    CRtspNonces() { Reset(); }

    // A new nonce for a challenge sent to `address`.
    std::string Issue(const std::string& address, int64_t nowUs);
    // Whether `connection` from `address` may log in to `account` with the nonce now; the first
    // connection to log in with a nonce takes it.
    bool Take(const std::string& nonce, const std::string& address, const std::string& account, const void* connection,
              int64_t nowUs);
    // The connection has ended: its nonces are spent.
    void ForgetConnection(const void* connection, int64_t nowUs);
    // A new key: every nonce made before is refused.
    void Reset();
    // Nonces kept: taken and spent.
    size_t Size();

private:
    struct TTaken
    {
        const void* connection = nullptr;
        int64_t madeUs = 0;
        std::string address;
        std::string account;
    };
    // One account's spent nonces, by address.
    struct TSpentRecord
    {
        std::map<std::string, std::map<std::string, int64_t>> byAddress; // address: nonce, when made
        std::multimap<int64_t, std::pair<std::string, std::string>> byAge; // when made: address, nonce
        // Nonces made at or before these are refused: a spent one of the address was pushed out.
        std::map<std::string, int64_t> floors;
        // The same for every address, once more addresses had one pushed out than are kept.
        int64_t floorUs = 0;
    };
    std::string Proof(int64_t madeUs, const std::string& address) const;
    bool Genuine(const std::string& nonce, const std::string& address, int64_t nowUs, int64_t* madeUs) const;
    bool Spent(const std::string& nonce, const std::string& address, const std::string& account, int64_t madeUs);
    void Spend(const std::string& nonce, const TTaken& taken, int64_t nowUs);
    void PushOutOldest(TSpentRecord& record);

    std::mutex m_lock;
    std::array<unsigned char, 32> m_key{};
    // Added to the clock in the nonce, so it does not tell how long the machine has run.
    int64_t m_offsetUs = 0;
    int64_t m_lastMadeUs = 0;
    std::map<std::string, TTaken> m_taken;
    std::map<const void*, std::deque<std::string>> m_byConnection;
    std::map<std::string, TSpentRecord> m_spent; // by account
    size_t m_spentCount = 0;
};

struct TDigestCredentials
{
    std::string user;
    std::string realm;
    std::string nonce;
    std::string uri;
    std::string response;
    std::string algorithm;
    std::string qop;
};

// The first Digest credentials of the request's Authorization headers; false when it has none.
bool FindDigestCredentials(const GstRTSPMessage* request, TDigestCredentials* credentials);

// MD5(user:realm:password), which is all a check needs to keep of a password.
std::string DigestSecret(const std::string& user, const std::string& realm, const std::string& password);
// The response the holder of `secret` gives for a request.
std::string DigestResponse(const std::string& secret, const std::string& nonce, const std::string& method,
                           const std::string& uri);
// Text compared in a time that does not tell where it first differs.
bool SameSecretText(const std::string& a, const std::string& b);

// Digest logins of the RTSP server, as players answer a challenge without "qop" (RFC 2617): the
// response is MD5(MD5(user:realm:password):nonce:MD5(method:uri)). A login counts only with the
// server's realm, the request's own URI and a nonce of the server's: made by the system's
// cryptographic generator for the address it was given to, it belongs to the first connection
// that logs in with it for as long as that connection lasts and to no other, and one nobody has
// logged in with is forgotten after 30 s. So a captured Authorization header is worth nothing on
// another connection, for another request or another channel.
#pragma once

#include <gst/rtsp/gstrtspmessage.h>

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

constexpr int64_t kRtspNonceUnusedUs = 30 * int64_t(1000000);
// Unused nonces kept at most; past it the oldest goes.
constexpr size_t kRtspUnusedNonces = 4096;

class CRtspNonces
{
public:
    // A new nonce for a challenge sent to `address`.
    std::string Issue(const std::string& address, int64_t nowUs);
    // Whether `connection` from `address` may log in with the nonce now; the first connection to
    // log in with a nonce takes it.
    bool Take(const std::string& nonce, const std::string& address, const void* connection, int64_t nowUs);
    // The connection has ended: its nonces with it.
    void ForgetConnection(const void* connection);
    void Reset();
    size_t Size();

private:
    struct TNonce
    {
        std::string address;
        int64_t issuedUs = 0;
        const void* connection = nullptr; // the connection that logged in with it
    };
    void ForgetUnused(int64_t nowUs);

    std::mutex m_lock;
    std::map<std::string, TNonce> m_nonces;
    std::deque<std::string> m_unused; // in the order they were issued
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

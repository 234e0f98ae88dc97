#include "servers/rtsp/RtspDigest.h"

#include "core/Md5.h"
#include "core/RandomHex.h"

#include <openssl/crypto.h>

#include <cstring>

std::string CRtspNonces::Issue(const std::string& address, int64_t nowUs)
{
    std::string nonce = RandomHex(16);
    if (nonce.empty())
        return nonce;
    std::lock_guard guard(m_lock);
    ForgetUnused(nowUs);
    m_nonces[nonce] = TNonce{address, nowUs, nullptr};
    m_unused.push_back(nonce);
    return nonce;
}

bool CRtspNonces::Take(const std::string& nonce, const std::string& address, const void* connection, int64_t nowUs)
{
    std::lock_guard guard(m_lock);
    ForgetUnused(nowUs);
    const auto found = m_nonces.find(nonce);
    if (found == m_nonces.end() || found->second.address != address)
        return false;
    if (found->second.connection == nullptr)
        found->second.connection = connection;
    return found->second.connection == connection;
}

void CRtspNonces::ForgetConnection(const void* connection)
{
    std::lock_guard guard(m_lock);
    for (auto it = m_nonces.begin(); it != m_nonces.end();)
        it = it->second.connection == connection ? m_nonces.erase(it) : std::next(it);
}

void CRtspNonces::Reset()
{
    std::lock_guard guard(m_lock);
    m_nonces.clear();
    m_unused.clear();
}

size_t CRtspNonces::Size()
{
    std::lock_guard guard(m_lock);
    return m_nonces.size();
}

// Unused nonces leave in the order they were issued: when their time is up, or the oldest when
// there are too many. A nonce a connection has taken stays in the queue until it comes first.
void CRtspNonces::ForgetUnused(int64_t nowUs)
{
    while (!m_unused.empty()) {
        const auto found = m_nonces.find(m_unused.front());
        if (found != m_nonces.end() && found->second.connection == nullptr) {
            if (nowUs - found->second.issuedUs < kRtspNonceUnusedUs && m_unused.size() <= kRtspUnusedNonces)
                return;
            m_nonces.erase(found);
        }
        m_unused.pop_front();
    }
}

bool FindDigestCredentials(const GstRTSPMessage* request, TDigestCredentials* credentials)
{
    GstRTSPAuthCredential** all =
        gst_rtsp_message_parse_auth_credentials(const_cast<GstRTSPMessage*>(request), GST_RTSP_HDR_AUTHORIZATION);
    if (all == nullptr)
        return false;
    bool found = false;
    for (GstRTSPAuthCredential** c = all; *c != nullptr && !found; ++c) {
        if ((*c)->scheme != GST_RTSP_AUTH_DIGEST || (*c)->params == nullptr)
            continue;
        found = true;
        for (GstRTSPAuthParam** p = (*c)->params; *p != nullptr; ++p) {
            if ((*p)->name == nullptr || (*p)->value == nullptr)
                continue;
            const struct
            {
                const char* name;
                std::string* field;
            } fields[] = {
                {"username", &credentials->user},   {"realm", &credentials->realm},
                {"nonce", &credentials->nonce},     {"uri", &credentials->uri},
                {"response", &credentials->response}, {"algorithm", &credentials->algorithm},
                {"qop", &credentials->qop},
            };
            for (const auto& f : fields)
                if (std::strcmp((*p)->name, f.name) == 0 && f.field->empty())
                    *f.field = (*p)->value;
        }
    }
    gst_rtsp_auth_credentials_free(all);
    return found;
}

std::string DigestSecret(const std::string& user, const std::string& realm, const std::string& password)
{
    return Md5Hex(user + ":" + realm + ":" + password);
}

std::string DigestResponse(const std::string& secret, const std::string& nonce, const std::string& method,
                           const std::string& uri)
{
    return Md5Hex(secret + ":" + nonce + ":" + Md5Hex(method + ":" + uri));
}

bool SameSecretText(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

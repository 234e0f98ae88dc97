/*
 * Makes and checks the nonces of Digest logins, and does the parsing and hashing around them.
 * Issue signs a time and an address and stores neither; Take recomputes that proof and binds the
 * nonce to a connection and an account; ForgetConnection moves a connection's nonces to their
 * accounts' spent records. m_taken and m_byConnection list the same nonces and must change
 * together, as must byAddress, byAge and m_spentCount. One mutex guards all of it: the public
 * methods lock it, the private ones expect it held.
 */
#include "servers/rtsp/RtspDigest.h"

#include "core/Md5.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>

#include <cstring>

namespace {

// The 64-bit time takes 16 hex digits and the first 16 bytes of the HMAC take 32, so a nonce is 48
// characters.
constexpr size_t kTimeDigits = 16;
constexpr size_t kProofDigits = 32;

std::string Hex(const unsigned char* bytes, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

} // namespace

void CRtspNonces::Reset()
{
    std::lock_guard guard(m_lock);
    if (RAND_bytes(m_key.data(), int(m_key.size())) != 1)
        m_key.fill(0); // Issue makes no nonce without a key
    uint32_t offset = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&offset), sizeof offset);
    // Widened before multiplying: the largest offset, 4294967295 ms, is about 49.7 days, which in
    // microseconds needs more than 32 bits.
    m_offsetUs = int64_t(offset) * 1000;
    // Restarts with the offset: if the new offset were smaller, the old value would push new
    // nonces ahead of the clock, and Genuine refuses a negative age.
    m_lastMadeUs = 0;
    m_taken.clear();
    m_byConnection.clear();
    m_spent.clear();
    m_spentCount = 0;
}

// Signs the time as 8 bytes, highest first, followed by at most 64 bytes of the address; the fixed
// width keeps the two parts from running into each other. Empty when the HMAC fails, so a caller
// must test for that before using or comparing it.
std::string CRtspNonces::Proof(int64_t madeUs, const std::string& address) const
{
    unsigned char message[8 + 64] = {};
    size_t size = 0;
    for (int shift = 56; shift >= 0; shift -= 8)
        message[size++] = static_cast<unsigned char>(uint64_t(madeUs) >> shift);
    const size_t room = std::min(address.size(), sizeof message - size);
    std::memcpy(message + size, address.data(), room);
    size += room;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), m_key.data(), int(m_key.size()), message, size, digest, &length) == nullptr ||
        length < kProofDigits / 2)
        return {};
    return Hex(digest, kProofDigits / 2);
}

std::string CRtspNonces::Issue(const std::string& address, int64_t nowUs)
{
    std::lock_guard guard(m_lock);
    if (std::all_of(m_key.begin(), m_key.end(), [](unsigned char b) { return b == 0; }))
        return {};
    // Never two alike: a burst within one microsecond gets the next ones.
    const int64_t madeUs = std::max(nowUs + m_offsetUs, m_lastMadeUs + 1);
    m_lastMadeUs = madeUs;
    char time[kTimeDigits + 1];
    // Padded to a fixed width, since Genuine splits the nonce by position: 255 becomes
    // 00000000000000ff.
    std::snprintf(time, sizeof time, "%016llx", static_cast<unsigned long long>(madeUs));
    const std::string proof = Proof(madeUs, address);
    return proof.empty() ? std::string() : time + proof;
}

bool CRtspNonces::Genuine(const std::string& nonce, const std::string& address, int64_t nowUs, int64_t* madeUs) const
{
    // The exact shape is checked first, so std::stoull can neither throw nor overflow. Capital
    // digits are refused because they would spell the same time as a different map key, and a
    // spent nonce would then not be found.
    if (nonce.size() != kTimeDigits + kProofDigits ||
        nonce.find_first_not_of("0123456789abcdef") != std::string::npos)
        return false;
    *madeUs = int64_t(std::stoull(nonce.substr(0, kTimeDigits), nullptr, 16));
    const int64_t age = nowUs + m_offsetUs - *madeUs;
    if (age < 0 || age >= kRtspNonceUnusedUs)
        return false;
    const std::string proof = Proof(*madeUs, address);
    return !proof.empty() && SameSecretText(proof, nonce.substr(kTimeDigits));
}

bool CRtspNonces::Take(const std::string& nonce, const std::string& address, const std::string& account,
                       const void* connection, int64_t nowUs)
{
    std::lock_guard guard(m_lock);
    // A nonce already taken skips the age check, so its connection can go on using it after the 30
    // s.
    if (const auto taken = m_taken.find(nonce); taken != m_taken.end())
        return taken->second.connection == connection && taken->second.account == account;
    int64_t madeUs = 0;
    if (!Genuine(nonce, address, nowUs, &madeUs) || Spent(nonce, address, account, madeUs))
        return false;
    m_taken[nonce] = TTaken{connection, madeUs, address, account};
    std::deque<std::string>& own = m_byConnection[connection];
    own.push_back(nonce);
    // Holding n1 to n4, a connection that logs in with n5 has n1 spent. Spend reads the entry and
    // the name by reference, so both are removed only afterwards.
    if (own.size() > kRtspNoncesPerConnection) {
        const auto oldest = m_taken.find(own.front());
        Spend(own.front(), oldest->second, nowUs);
        m_taken.erase(oldest);
        own.pop_front();
    }
    return true;
}

void CRtspNonces::ForgetConnection(const void* connection, int64_t nowUs)
{
    std::lock_guard guard(m_lock);
    const auto own = m_byConnection.find(connection);
    if (own == m_byConnection.end())
        return;
    // The lookup needs no check: Take enters a nonce in both maps and removes it from both.
    for (const std::string& nonce : own->second) {
        const auto taken = m_taken.find(nonce);
        Spend(nonce, taken->second, nowUs);
        m_taken.erase(taken);
    }
    m_byConnection.erase(own);
}

// Whether the account has spent the nonce, or it is as old as one of the address it pushed out.
bool CRtspNonces::Spent(const std::string& nonce, const std::string& address, const std::string& account,
                        int64_t madeUs)
{
    const auto record = m_spent.find(account);
    if (record == m_spent.end())
        return false;
    if (madeUs <= record->second.floorUs)
        return true;
    if (const auto floor = record->second.floors.find(address); floor != record->second.floors.end() &&
                                                                 madeUs <= floor->second)
        return true;
    const auto spent = record->second.byAddress.find(address);
    return spent != record->second.byAddress.end() && spent->second.count(nonce) != 0;
}

// A nonce its connection is done with stays refused until its time is over. Past the account's
// room, the oldest of its address holding most is forgotten, and every nonce as old is refused to
// the account from that address from then on.
void CRtspNonces::Spend(const std::string& nonce, const TTaken& taken, int64_t nowUs)
{
    // The same boundary as in Genuine, an age of exactly 30 s being over, so dropping a record up
    // to here never makes a nonce usable again.
    const int64_t expired = nowUs + m_offsetUs - kRtspNonceUnusedUs;
    TSpentRecord& record = m_spent[taken.account];
    while (!record.byAge.empty() && record.byAge.begin()->first <= expired) {
        const auto& [address, old] = record.byAge.begin()->second;
        const auto own = record.byAddress.find(address);
        own->second.erase(old);
        if (own->second.empty())
            record.byAddress.erase(own);
        // Goes last, as the address and nonce used above are references into this entry.
        record.byAge.erase(record.byAge.begin());
        --m_spentCount;
    }
    // An expired floor refuses nothing that the age check would let through, so it can go when
    // room is short.
    if (record.floors.size() >= kRtspSpentNonces)
        std::erase_if(record.floors, [expired](const auto& floor) { return floor.second <= expired; });
    if (taken.madeUs <= expired || taken.madeUs <= record.floorUs)
        return;
    if (const auto floor = record.floors.find(taken.address);
        floor != record.floors.end() && taken.madeUs <= floor->second)
        return;
    // Room is made before the insert, and after the expired ones are gone, so the record stays
    // within its bound and a live nonce is pushed out only when it must be.
    if (record.byAge.size() >= kRtspSpentNonces)
        PushOutOldest(record);
    record.byAddress[taken.address].emplace(nonce, taken.madeUs);
    record.byAge.emplace(taken.madeUs, std::make_pair(taken.address, nonce));
    ++m_spentCount;
}

// Needs a record that is not empty. If address A holds nonces made at 50, 70 and 90 and B one made
// at 10, A's 50 goes and A's floor becomes 50; B keeps its older one.
void CRtspNonces::PushOutOldest(TSpentRecord& record)
{
    auto most = record.byAddress.begin();
    for (auto it = record.byAddress.begin(); it != record.byAddress.end(); ++it)
        if (it->second.size() > most->second.size())
            most = it;
    const auto oldest = std::min_element(most->second.begin(), most->second.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
    const int64_t madeUs = oldest->second;
    // Matched by address and nonce as well as time, so that both indexes lose the same entry.
    const auto [from, to] = record.byAge.equal_range(madeUs);
    for (auto it = from; it != to; ++it)
        if (it->second.first == most->first && it->second.second == oldest->first) {
            record.byAge.erase(it);
            break;
        }
    --m_spentCount;
    // With the floors full, an address without one raises the account's common floor instead: this
    // refuses more nonces than needed, but lets no spent one back in. Neither floor ever goes
    // down.
    if (record.floors.size() < kRtspSpentNonces || record.floors.count(most->first) != 0) {
        int64_t& floor = record.floors[most->first];
        floor = std::max(floor, madeUs);
    } else {
        record.floorUs = std::max(record.floorUs, madeUs);
    }
    most->second.erase(oldest);
    if (most->second.empty())
        record.byAddress.erase(most);
}

size_t CRtspNonces::Size()
{
    std::lock_guard guard(m_lock);
    // May count spent nonces whose time is over: they are dropped only when their account next
    // spends one.
    return m_taken.size() + m_spentCount;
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
            // The first non-empty value of a repeated parameter wins. A field the caller has
            // already filled is kept too, so the struct should come in empty.
            for (const auto& f : fields)
                if (std::strcmp((*p)->name, f.name) == 0 && f.field->empty())
                    *f.field = (*p)->value;
        }
    }
    gst_rtsp_auth_credentials_free(all);
    return found;
}

// The realm is part of the hash, so a kept secret stops matching when the realm changes.
std::string DigestSecret(const std::string& user, const std::string& realm, const std::string& password)
{
    return Md5Hex(user + ":" + realm + ":" + password);
}

std::string DigestResponse(const std::string& secret, const std::string& nonce, const std::string& method,
                           const std::string& uri)
{
    return Md5Hex(secret + ":" + nonce + ":" + Md5Hex(method + ":" + uri));
}

// Only the contents are compared in constant time; a difference in length returns at once.
bool SameSecretText(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The RTSP server's Digest nonces under any sequence of challenges, logins, connections ending,
// floods of logins by one account from one address, and passing time, against a model of what a
// nonce may do kept beside them:
//   - a nonce not made for the address it comes from, altered, past its 30 s unused or made
//     before the key changed is refused;
//   - a nonce taken by a connection for an account is refused to every other connection or account
//     while that one lasts, and once spent (its connection ended, or it fell out of the
//     connection's last few) it is refused to that account for good, on any connection: a
//     captured answer, which names its account, is worth nothing again;
//   - a fresh nonce that no connection holds and the account has not spent is accepted, unless
//     the same account has spent, from the same address, a nonce made as late or later: no other
//     account's and no other address's spending makes it stale.
// Input: steps of 4 bytes. Connection k comes from address k % 4; accounts are three.
#include "servers/rtsp/RtspDigest.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kAddresses = 4;
constexpr int kConnections = 8;
constexpr int kAccounts = 3;
const char* const kAccountNames[kAccounts] = {"owner", "guest", "viewer"};

struct TModelNonce
{
    std::string text;
    int address = 0;
    int64_t madeUs = 0;
    int epoch = 0; // of the key it was made with
    bool taken = false; // held by a connection that lasts
    uintptr_t connection = 0;
    int account = 0;
    unsigned spentBy = 0; // the accounts that have spent it, a bit each
};

struct TModel
{
    std::vector<TModelNonce> nonces;
    std::map<std::string, size_t> byText;
    std::map<uintptr_t, std::deque<size_t>> byConnection; // the nonces each connection took, oldest first
    // Per account and address: when the latest nonce it spent was made (0: none).
    int64_t latestSpent[kAccounts][kAddresses] = {};
    int epoch = 0;
};

[[noreturn]] void Fail(const char* what, int step)
{
    std::fprintf(stderr, "RTSP nonces: %s (step %d)\n", what, step);
    abort();
}

std::string AddressText(int address)
{
    return "192.0.2." + std::to_string(10 + address);
}

const void* Connection(uintptr_t id)
{
    return reinterpret_cast<const void*>(id * 16);
}

void Spend(TModel& model, size_t index)
{
    TModelNonce& n = model.nonces[index];
    n.taken = false;
    n.spentBy |= 1u << n.account;
    int64_t& latest = model.latestSpent[n.account][n.address];
    latest = std::max(latest, n.madeUs);
}

void Forget(CRtspNonces& nonces, TModel& model, uintptr_t connection, int64_t now)
{
    nonces.ForgetConnection(Connection(connection), now);
    const auto own = model.byConnection.find(connection);
    if (own == model.byConnection.end())
        return;
    for (const size_t index : own->second)
        Spend(model, index);
    model.byConnection.erase(own);
}

size_t Issue(CRtspNonces& nonces, TModel& model, int address, int64_t now, int step)
{
    TModelNonce n;
    n.text = nonces.Issue(AddressText(address), now);
    if (n.text.empty() || model.byText.count(n.text) != 0)
        Fail("no nonce made, or one made twice", step);
    n.address = address;
    n.madeUs = now;
    n.epoch = model.epoch;
    model.byText[n.text] = model.nonces.size();
    model.nonces.push_back(n);
    return model.nonces.size() - 1;
}

// A login with `text` (one of ours, or not) by `connection` for `account`, checked against what
// the model allows.
bool Take(CRtspNonces& nonces, TModel& model, const std::string& text, uintptr_t connection, int account,
          int64_t now, int step)
{
    const int address = int(connection % kAddresses);
    const bool accepted = nonces.Take(text, AddressText(address), kAccountNames[account], Connection(connection), now);
    const auto found = model.byText.find(text);
    if (found == model.byText.end()) {
        if (accepted)
            Fail("a nonce the server never made was accepted", step);
        return false;
    }
    TModelNonce& n = model.nonces[found->second];
    if (n.epoch != model.epoch) {
        if (accepted)
            Fail("a nonce of the old key was accepted", step);
        return false;
    }
    if (n.taken) {
        if (accepted != (n.connection == connection && n.account == account))
            Fail(accepted ? "a nonce taken by one connection was accepted for another or another account"
                          : "a connection's own nonce was refused to it while it lasts",
                 step);
        return accepted;
    }
    if ((n.spentBy & 1u << account) != 0) {
        if (accepted)
            Fail("a nonce the account spent was accepted again", step);
        return false;
    }
    if (n.address != address || now - n.madeUs >= kRtspNonceUnusedUs) {
        if (accepted)
            Fail(n.address != address ? "a nonce made for another address was accepted"
                                      : "a nonce past its time unused was accepted",
                 step);
        return false;
    }
    if (!accepted) {
        // Only the account's own spending from this address can age it.
        if (model.latestSpent[account][address] < n.madeUs)
            Fail("a fresh nonce was made stale by another account's or another address's spending", step);
        return false;
    }
    n.taken = true;
    n.connection = connection;
    n.account = account;
    std::deque<size_t>& own = model.byConnection[connection];
    own.push_back(found->second);
    if (own.size() > kRtspNoncesPerConnection) {
        Spend(model, own.front());
        own.pop_front();
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CRtspNonces nonces;
    TModel model;
    int64_t now = 1000000000;
    uintptr_t nextFresh = 1000; // connections of a flood, each new
    // Logins of floods an input may make: past one record's room, and no more, as each one past it
    // costs a look through the record.
    int floodsLeft = int(kRtspSpentNonces) + 512;
    int step = 0;
    for (size_t at = 0; at + 4 <= size; at += 4, ++step) {
        const uint8_t op = data[at], a = data[at + 1], b = data[at + 2], c = data[at + 3];
        now += 1; // a nonce takes longer than a microsecond to make
        switch (op % 8) {
        case 0:
        case 1:
            Issue(nonces, model, a % kAddresses, now, step);
            break;
        case 2:
        case 3: {
            std::string text = model.nonces.empty() ? std::string(48, 'a') : model.nonces[a % model.nonces.size()].text;
            // Altered: a digit changed, or the text cut.
            if ((op & 0x80) != 0 && !text.empty())
                text[c % text.size()] = "0123456789abcdefX"[(c >> 4) + (op & 1)];
            if ((op & 0x40) != 0)
                text.resize(c % (text.size() + 1));
            Take(nonces, model, text, b % kConnections, (b >> 3) % kAccounts, now, step);
            break;
        }
        case 4:
            Forget(nonces, model, a % kConnections, now);
            break;
        case 5:
            now += int64_t(a | b << 8) * (c % 64 + 1);
            break;
        case 6: {
            // One account logging in from one address as fast as it can, each login on a
            // connection of its own: enough to fill the account's record past its room.
            const int account = a % kAccounts;
            const int address = b % kAddresses;
            const int count = std::min((c + 1) * 32, floodsLeft);
            floodsLeft -= count;
            for (int i = 0; i < count; ++i) {
                now += 1;
                const uintptr_t connection = nextFresh++ * kAddresses + uintptr_t(address);
                // Its first and last few are the model's to offer again; the rest are only spent.
                if (i < 2 || i >= count - 2) {
                    const size_t index = Issue(nonces, model, address, now, step);
                    if (!Take(nonces, model, model.nonces[index].text, connection, account, now, step))
                        Fail("the newest nonce of a flood was refused", step);
                    Forget(nonces, model, connection, now);
                    continue;
                }
                const std::string text = nonces.Issue(AddressText(address), now);
                if (!nonces.Take(text, AddressText(address), kAccountNames[account], Connection(connection), now))
                    Fail("the newest nonce of a flood was refused", step);
                nonces.ForgetConnection(Connection(connection), now);
                model.latestSpent[account][address] = now;
            }
            break;
        }
        case 7:
            if ((a & 15) == 0) {
                nonces.Reset();
                model.byConnection.clear();
                ++model.epoch;
            }
            break;
        }
        // What is kept is bounded by the connections' last few and each account's record.
        if (nonces.Size() > kRtspNoncesPerConnection * model.byConnection.size() + kAccounts * kRtspSpentNonces)
            Fail("more nonces kept than their bounds", step);
    }
    return 0;
}

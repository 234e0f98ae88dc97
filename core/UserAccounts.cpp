/*
 * Decides who may log in, view a channel or move a camera, from the account slots in
 * g_SystemConfig. A check validates the name, takes g_SystemConfigLock, finds the slot with
 * FindAccount and reads the password or right at that same index, so the lock has to cover both
 * steps. Basic authentication unpacks its credential and ends in the same password check. The RTSP
 * server keeps its own user list, which is filled from the slots and rebuilt when the accounts
 * change.
 */
#include "core/UserAccounts.h"

#include "core/Base64.h"
#include "core/StationGlobals.h"
#include "core/TextField.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// The longest credential accepted is 59 bytes, colon included.
constexpr size_t MAX_BASIC_CREDENTIAL = 60; // decoded "user:password" must be shorter

size_t BoundedLength(const char* text)
{
    // Stops one byte past the limit: enough to tell a text that is too long from one that just
    // fits, without reading on through it.
    return strnlen(text, MAX_ACCOUNT_TEXT + 1);
}

bool IsValidName(const char* user)
{
    if (user == nullptr)
        return false;
    const size_t n = BoundedLength(user);
    return n >= 1 && n <= MAX_ACCOUNT_TEXT;
}

// Compares the whole field width whatever the contents, so the time taken says nothing about
// how much of a password was right.
bool PasswordEquals(const char (&stored)[ACCOUNT_FIELD_SIZE], const char* given)
{
    // Both copies start zeroed, so the bytes behind the shorter text compare as zeros, and
    // leftovers after the stored text's NUL play no part.
    char a[ACCOUNT_FIELD_SIZE] = {};
    char b[ACCOUNT_FIELD_SIZE] = {};
    CopyTextField(a, FieldText(stored));
    std::memcpy(b, given, strnlen(given, ACCOUNT_FIELD_SIZE - 1));
    unsigned diff = 0;
    for (int i = 0; i < ACCOUNT_FIELD_SIZE; ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    explicit_bzero(a, sizeof a);
    explicit_bzero(b, sizeof b);
    return diff == 0;
}

// The first slot holding the name, or -1. The caller holds g_SystemConfigLock.
int FindAccount(const char* user)
{
    const std::string_view name(user);
    for (int i = 0; i < MAX_ACCOUNTS; ++i)
    {
        // Unused slots have an empty name and are passed over, so an empty name finds no account.
        const std::string_view slot = FieldText(g_SystemConfig.username[i]);
        if (!slot.empty() && slot == name)
            return i;
    }
    return -1;
}

// Whether a slot before `slot` holds the same name.
bool NamedBefore(const TSYSTEM_CONFIG& config, int slot)
{
    const std::string_view name = FieldText(config.username[slot]);
    for (int i = 0; i < slot; ++i)
        if (FieldText(config.username[i]) == name)
            return true;
    return false;
}

bool SameAccounts(const TSYSTEM_CONFIG& a, const TSYSTEM_CONFIG& b)
{
    // Compares the raw fields, including bytes behind a NUL. A difference there only costs a
    // needless rebuild of the RTSP list.
    return std::memcmp(a.username, b.username, sizeof a.username) == 0 &&
           std::memcmp(a.password, b.password, sizeof a.password) == 0;
}

} // namespace

int IsLoginRequiredAtStart()
{
    // Returns the masked bit itself, so test it for non-zero and not for 1.
    return g_SystemConfig.nStartNeedLogin & LOGIN_AT_START;
}

int IsLoginRequiredFromTray()
{
    return g_SystemConfig.nStartNeedLogin & LOGIN_FROM_TRAY;
}

int CheckUserPassword(const char* user, const char* password)
{
    // The password's length is checked here because PasswordEquals looks at no more than one field
    // width of it; a longer one has to be refused before the comparison.
    if (!IsValidName(user) || password == nullptr || BoundedLength(password) > MAX_ACCOUNT_TEXT)
        return 0;
    CScopedLock lock(g_SystemConfigLock);
    // A name is one account on every server: a later slot of the same name (from a hand-edited or
    // imported file) is never asked.
    const int slot = FindAccount(user);
    return slot >= 0 && PasswordEquals(g_SystemConfig.password[slot], password) ? 1 : 0;
}

int CheckBasicAuth(const char* credential, char* userName)
{
    // With the web login switched off everyone is admitted, even without a credential, and the
    // empty name tells the caller that nobody was identified.
    if (SystemConfigField(&TSYSTEM_CONFIG::bWebServerLogin) == 0)
    {
        userName[0] = '\0';
        return 1;
    }
    if (credential == nullptr)
        return 0;
    std::string decoded;
    const bool ok = Base64Decode(credential, decoded);
    // A NUL or control byte would cut or bend the text that is compared: no account holds one.
    const bool plain = std::none_of(decoded.begin(), decoded.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
    int granted = 0;
    // A credential refused here leaves userName as it was, so the caller should set it beforehand.
    if (ok && plain && !decoded.empty() && decoded.size() < MAX_BASIC_CREDENTIAL)
    {
        char buffer[BASIC_AUTH_USER_SIZE] = {};
        std::memcpy(buffer, decoded.data(), decoded.size());
        // The first colon divides the two parts, so a password may hold colons itself: "ann:a:b"
        // is user "ann" with password "a:b". Without a colon nothing is granted.
        if (char* colon = std::strchr(buffer, ':'))
        {
            *colon = '\0';
            // Only the name goes out: the bytes behind it hold the password.
            CopyTextField(userName, BASIC_AUTH_USER_SIZE, buffer);
            // userName is already filled at this point, so a name handed out does not mean the
            // password was right; only the return value does.
            granted = CheckUserPassword(buffer, colon + 1);
        }
        explicit_bzero(buffer, sizeof buffer);
    }
    // Wiped on the refused paths too, since the decoded text may hold a password there as well.
    explicit_bzero(decoded.data(), decoded.size());
    return granted;
}

int HasChannelRight(const char* user, DWORD channel)
{
    const BYTE ch = static_cast<BYTE>(channel);
    // The second limit keeps the index inside viewchannel even if g_ChannelCount were larger than
    // the array.
    if (!IsValidName(user) || ch >= g_ChannelCount || ch >= MAX_CHANNELS)
        return 0;
    CScopedLock lock(g_SystemConfigLock);
    const int slot = FindAccount(user);
    return slot >= 0 && g_SystemConfig.viewchannel[slot][ch] != 0 ? 1 : 0;
}

int HasPtzRight(const char* user)
{
    if (!IsValidName(user))
        return 0;
    CScopedLock lock(g_SystemConfigLock);
    const int slot = FindAccount(user);
    return slot >= 0 && g_SystemConfig.viewptz[slot] != 0 ? 1 : 0;
}

int CountAccountRights(const char* user)
{
    if (!IsValidName(user))
        return 0;
    CScopedLock lock(g_SystemConfigLock);
    const int slot = FindAccount(user);
    if (slot < 0)
        return 0;
    // Only channels that exist are counted, so rights stored for higher channel numbers do not
    // change the result.
    const int channels = std::clamp(int(g_ChannelCount), 0, MAX_CHANNELS);
    int rights = g_SystemConfig.viewptz[slot] != 0 ? 1 : 0;
    for (int ch = 0; ch < channels; ++ch)
        rights += g_SystemConfig.viewchannel[slot][ch] != 0 ? 1 : 0;
    // The extra one is the PTZ right. With 4 channels, all four plus PTZ make 5 and return
    // kAccountRightsAll, while three plus PTZ return 4.
    return rights == channels + 1 ? kAccountRightsAll : rights;
}

int IsRemoteAccessAllowed(RemoteServer server, int loginOn, const char* verifiedUser, RemoteRight right,
                          DWORD channel)
{
    // A missing user becomes an empty name, which the right checks below refuse.
    const char* user = verifiedUser != nullptr ? verifiedUser : "";
    // With the login on, the account's own rights decide on every server. With it off, viewing is
    // open to all, and PTZ depends on the server: Http allows it, Station still wants a named user
    // holding the right, and any other server refuses.
    if (loginOn != 0)
        return right == RemoteRight::ViewChannel ? HasChannelRight(user, channel) : HasPtzRight(user);
    if (right == RemoteRight::ViewChannel)
        return 1;
    if (server == RemoteServer::Http)
        return 1;
    return server == RemoteServer::Station && HasPtzRight(user) ? 1 : 0;
}

void LoadRtspUsers(IRtspUserDb& db)
{
    char names[MAX_ACCOUNTS][ACCOUNT_FIELD_SIZE];
    char passwords[MAX_ACCOUNTS][ACCOUNT_FIELD_SIZE];
    {
        // The lock is held only for the two copies, so the calls into db run without it and cannot
        // hold up or block other account checks.
        CScopedLock hold(g_SystemConfigLock);
        std::memcpy(names, g_SystemConfig.username, sizeof names);
        std::memcpy(passwords, g_SystemConfig.password, sizeof passwords);
    }
    for (int i = 0; i < MAX_ACCOUNTS; ++i)
    {
        const std::string name(FieldText(names[i]));
        if (!name.empty())
        {
            std::string password(FieldText(passwords[i]));
            db.AddRtspUser(name.c_str(), password.c_str());
            explicit_bzero(password.data(), password.size());
        }
    }
    explicit_bzero(passwords, sizeof passwords);
}

void SyncRtspUsers(const TSYSTEM_CONFIG& before, const TSYSTEM_CONFIG& after, IRtspUserDb& db)
{
    // Saving settings that leave names and passwords alone does not touch the RTSP list.
    if (SameAccounts(before, after))
        return;
    // All old names go before any new one is added. In the other order, a name present in both
    // sets would be added and then removed again. A repeated name is removed just once.
    for (int i = 0; i < MAX_ACCOUNTS; ++i)
    {
        const std::string name(FieldText(before.username[i]));
        if (!name.empty() && !NamedBefore(before, i))
            db.RemoveRtspUser(name.c_str());
    }
    // The first slot of a name is its account here as on the other servers.
    for (int i = 0; i < MAX_ACCOUNTS; ++i)
    {
        const std::string name(FieldText(after.username[i]));
        if (!name.empty() && !NamedBefore(after, i))
        {
            std::string password(FieldText(after.password[i]));
            db.AddRtspUser(name.c_str(), password.c_str());
            explicit_bzero(password.data(), password.size());
        }
    }
}

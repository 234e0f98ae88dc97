#include "core/UserAccounts.h"

#include "core/Base64.h"
#include "core/StationGlobals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

class UserAccounts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::memset(&g_SystemConfig, 0, sizeof g_SystemConfig);
        g_ChannelCount = 4;
        Account(0, "Admin", "secret");
        Account(1, "guest", "");
        Account(2, "twin", "first");
        Account(5, "twin", "second");
        Account(23, "last", "0123456789abcdef"); // the 24th slot, a 16-character password
        g_SystemConfig.viewchannel[2][1] = 1;      // the first "twin" may watch channel 1 ...
        g_SystemConfig.viewchannel[5][2] = 1;      // ... the second one channel 2
        g_SystemConfig.viewptz[5] = 1;
        g_SystemConfig.viewchannel[0][3] = 1;
        g_SystemConfig.viewptz[0] = 1;
        for (int ch = 0; ch < MAX_CHANNELS; ++ch)
            g_SystemConfig.viewchannel[23][ch] = 1;
    }

    void TearDown() override { g_ChannelCount = 0; }

    static void Account(int slot, const char* name, const char* password)
    {
        std::strcpy(g_SystemConfig.username[slot], name);
        std::strcpy(g_SystemConfig.password[slot], password);
    }
};

} // namespace

TEST_F(UserAccounts, PasswordCheck)
{
    struct Case
    {
        const char* user;
        const char* password;
        int result;
    } cases[] = {
        {"Admin", "secret", 1},
        {"admin", "secret", 0},                      // names are case-sensitive
        {"Admin", "Secret", 0},
        {"Admin", "", 0},
        {"guest", "", 1},                            // an empty password is a password
        {"guest", "x", 0},
        {"twin", "first", 1},                        // the first slot of a name is the account
        {"twin", "second", 0},                       // a later slot of the same name is none
        {"last", "0123456789abcdef", 1},
        {"last", "0123456789abcdefg", 0},            // 17 characters
        {"", "", 0},                                 // free slots are no accounts
        {"Admin\x01", "secret", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckUserPassword(c.user, c.password), c.result) << c.user << "/" << c.password;

    // A 17-character name never matches, even though a slot holds its first 16 characters.
    Account(7, "abcdefghijklmnop", "pw");
    EXPECT_EQ(CheckUserPassword("abcdefghijklmnop", "pw"), 1);
    EXPECT_EQ(CheckUserPassword("abcdefghijklmnopq", "pw"), 0);
    EXPECT_EQ(CheckUserPassword(nullptr, "pw"), 0);
}

TEST_F(UserAccounts, RightsComeFromTheFirstSlotOfTheName)
{
    EXPECT_EQ(HasChannelRight("twin", 1), 1);
    EXPECT_EQ(HasChannelRight("twin", 2), 0);        // slot 5's right does not count
    EXPECT_EQ(HasPtzRight("twin"), 0);
    EXPECT_EQ(HasPtzRight("Admin"), 1);
    EXPECT_EQ(HasChannelRight("Admin", 3), 1);
    EXPECT_EQ(HasChannelRight("Admin", 256 + 3), 1); // the channel's low 8 bits
    EXPECT_EQ(HasChannelRight("admin", 3), 0);
    EXPECT_EQ(HasChannelRight("last", 3), 1);
    EXPECT_EQ(HasChannelRight("last", 4), 0);         // only channels below the channel count
    EXPECT_EQ(HasChannelRight("last", 5), 0);
    EXPECT_EQ(HasChannelRight("", 0), 0);
    EXPECT_EQ(HasPtzRight("nobody"), 0);
    g_ChannelCount = 32;
    EXPECT_EQ(HasChannelRight("last", 31), 1);
}

TEST_F(UserAccounts, LoginSwitches)
{
    g_SystemConfig.nStartNeedLogin = 3;
    EXPECT_EQ(IsLoginRequiredAtStart(), 1);
    EXPECT_EQ(IsLoginRequiredFromTray(), 2);
    g_SystemConfig.nStartNeedLogin = 2;
    EXPECT_EQ(IsLoginRequiredAtStart(), 0);
}

TEST_F(UserAccounts, BasicAuthorization)
{
    auto check = [](const char* credential, std::string* user = nullptr) {
        char name[BASIC_AUTH_USER_SIZE];
        std::memset(name, '#', sizeof name);
        const int result = CheckBasicAuth(credential, name);
        if (user)
            *user = name;
        return result;
    };
    auto token = [](const std::string& s) { return Base64Encode(s); };
    std::string user;

    // Login off: everyone passes, with no name, whatever the credential says.
    EXPECT_EQ(check(nullptr, &user), 1);
    EXPECT_EQ(user, "");
    EXPECT_EQ(check("!!!", &user), 1);

    g_SystemConfig.bWebServerLogin = 1;
    EXPECT_EQ(check(token("Admin:secret").c_str(), &user), 1);
    EXPECT_EQ(user, "Admin");
    EXPECT_EQ(check(token("Admin:wrong").c_str(), &user), 0);
    EXPECT_EQ(user, "Admin"); // the name is known before the password is checked
    EXPECT_EQ(check(token("guest:").c_str()), 1);
    // A NUL or control byte anywhere is refused, not read as the end of the password.
    for (const std::string& text : {std::string("Admin:secret\0\0", 14), std::string("Admin:secret\0junk", 17),
                                    std::string("Admin:secret\r"), std::string("Admin:secret\x7f"),
                                    std::string("Ad\tmin:secret")})
        EXPECT_EQ(check(token(text).c_str()), 0) << text.size();
    EXPECT_EQ(check(nullptr), 0);
    EXPECT_EQ(check(""), 0);
    EXPECT_EQ(check(token("Admin").c_str()), 0);                   // no colon
    EXPECT_EQ(check(token(":secret").c_str(), &user), 0);          // empty name
    EXPECT_EQ(user, "");
    EXPECT_EQ(check(token(std::string("Ad\0min:secret", 13)).c_str()), 0);
    EXPECT_EQ(check((token("Admin:secret") + "!!!!").c_str()), 0); // not Base64
    EXPECT_EQ(check("QWRtaW46c2VjcmV0"), 1);                       // "Admin:secret"
    EXPECT_EQ(check("QWRtaW46c2VjcmV0="), 0);

    // A password holding a colon keeps everything after the first one.
    Account(9, "colon", "a:b");
    EXPECT_EQ(check(token("colon:a:b").c_str()), 1);

    // The longest account fits; decoded text of 60 bytes or more is refused unread.
    Account(10, std::string(16, 'u').c_str(), "0123456789abcdef");
    EXPECT_EQ(check(token(std::string(16, 'u') + ":0123456789abcdef").c_str()), 1);
    EXPECT_EQ(check(token(std::string(16, 'u') + ":0123456789abcdef" + std::string(27, ' ')).c_str()), 0);
}

TEST_F(UserAccounts, BasicAuthorizationHandsOutOnlyTheName)
{
    g_SystemConfig.bWebServerLogin = 1;
    char name[BASIC_AUTH_USER_SIZE];
    std::memset(name, '#', sizeof name);
    ASSERT_EQ(CheckBasicAuth(Base64Encode("Admin:secret").c_str(), name), 1);
    EXPECT_EQ(std::string(name, 6), std::string("Admin\0", 6));
    for (size_t i = 5; i < sizeof name; ++i)
        EXPECT_EQ(name[i], '\0') << i;
}

namespace {

struct RecordingDb : IRtspUserDb
{
    std::vector<std::string> calls;
    int AddRtspUser(const char* user, const char* password) override
    {
        calls.push_back(std::string("+") + user + ":" + password);
        return 1;
    }
    int RemoveRtspUser(const char* user) override
    {
        calls.push_back(std::string("-") + user);
        return 1;
    }
};

} // namespace

TEST_F(UserAccounts, RtspDatabaseFollowsNameAndPasswordChangesOnly)
{
    const TSYSTEM_CONFIG before = g_SystemConfig;
    TSYSTEM_CONFIG after = before;
    RecordingDb db;

    after.viewptz[1] = 1;
    after.viewchannel[1][0] = 1;
    SyncRtspUsers(before, after, db);
    EXPECT_TRUE(db.calls.empty());

    std::strcpy(after.password[1], "new");
    std::strcpy(after.username[2], "");
    SyncRtspUsers(before, after, db);
    const std::vector<std::string> expected = {
        "-Admin", "-guest", "-twin", "-last",
        "+Admin:secret", "+guest:new", "+twin:second", "+last:0123456789abcdef",
    };
    EXPECT_EQ(db.calls, expected);
}

TEST_F(UserAccounts, RtspDatabaseHoldsTheFirstAccountOfEachName)
{
    TSYSTEM_CONFIG before = g_SystemConfig;
    std::strcpy(before.username[5], "");
    RecordingDb db;
    SyncRtspUsers(before, g_SystemConfig, db);
    const std::vector<std::string> expected = {
        "-Admin", "-guest", "-twin", "-last", "+Admin:secret", "+guest:", "+twin:first", "+last:0123456789abcdef",
    };
    EXPECT_EQ(db.calls, expected);
}

TEST_F(UserAccounts, RemoteAccessByServerLoginAndRight)
{
    using S = RemoteServer;
    using R = RemoteRight;
    struct Case
    {
        S server;
        int login;
        const char* user;
        R right;
        DWORD channel;
        int result;
    } cases[] = {
        // Login on: the verified user's own rights, on every server.
        {S::Rtsp, 1, "twin", R::ViewChannel, 1, 1},
        {S::Rtsp, 1, "twin", R::ViewChannel, 2, 0},   // the second "twin" slot gives nothing
        {S::Http, 1, "Admin", R::ViewChannel, 3, 1},
        {S::Station, 1, "Admin", R::ViewChannel, 0, 0},
        {S::Rtsp, 1, "", R::ViewChannel, 1, 0},
        {S::Rtsp, 1, nullptr, R::ViewChannel, 1, 0},
        {S::Rtsp, 1, "nobody", R::ViewChannel, 1, 0},
        {S::Rtsp, 1, "last", R::ViewChannel, 4, 0},    // beyond the channel count
        {S::Http, 1, "Admin", R::Ptz, 0, 1},
        {S::Http, 1, "guest", R::Ptz, 0, 0},
        {S::Station, 1, "", R::Ptz, 0, 0},
        {S::Rtsp, 1, "Admin", R::Ptz, 0, 1},
        // Login off: watching is open; PTZ open on HTTP, on the station protocol only for a
        // verified user with the right, never on RTSP.
        {S::Rtsp, 0, "", R::ViewChannel, 2, 1},
        {S::Station, 0, nullptr, R::ViewChannel, 0, 1},
        {S::Http, 0, "", R::Ptz, 0, 1},
        {S::Station, 0, "", R::Ptz, 0, 0},
        {S::Station, 0, "guest", R::Ptz, 0, 0},
        {S::Station, 0, "Admin", R::Ptz, 0, 1},
        {S::Rtsp, 0, "Admin", R::Ptz, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsRemoteAccessAllowed(c.server, c.login, c.user, c.right, c.channel), c.result)
            << int(c.server) << " login " << c.login << " user " << (c.user ? c.user : "(null)") << " right "
            << int(c.right) << " channel " << c.channel;
}

namespace {

class UserAccountsConcurrency : public UserAccounts
{
};

} // namespace

// Slot 0 is renamed back and forth, as the system settings store it, while servers check logins:
// no check may take the name of one version and the password or right of the other.
TEST_F(UserAccountsConcurrency, ARenameIsSeenWholeByEveryCheck)
{
    TSYSTEM_CONFIG carol{};
    std::strcpy(carol.username[0], "carol");
    std::strcpy(carol.password[0], "one");
    carol.bWebServerLogin = 1;
    TSYSTEM_CONFIG erin = carol;
    std::strcpy(erin.username[0], "erin");
    std::strcpy(erin.password[0], "two");
    erin.viewchannel[0][0] = 1;
    erin.viewptz[0] = 1;
    g_SystemConfig = carol;
    const std::string mixedBasic = Base64Encode("carol:two");

    std::atomic<int> readersLeft{2};
    std::atomic<int> mixed{0};
    auto check = [&] {
        for (int i = 0; i < 3000; ++i) {
            char user[BASIC_AUTH_USER_SIZE];
            const int wrong = CheckUserPassword("carol", "two") + CheckUserPassword("erin", "one") +
                              HasChannelRight("carol", 0) + HasPtzRight("carol") +
                              CheckBasicAuth(mixedBasic.c_str(), user);
            if (wrong != 0)
                mixed.fetch_add(1);
        }
        readersLeft.fetch_sub(1);
    };
    std::thread first(check);
    std::thread second(check);
    for (int i = 0; readersLeft.load() > 0; ++i) {
        {
            CScopedLock lock(g_SystemConfigLock);
            g_SystemConfig = i % 2 == 0 ? erin : carol;
        }
        std::this_thread::yield();
    }
    first.join();
    second.join();
    EXPECT_EQ(mixed.load(), 0);
}

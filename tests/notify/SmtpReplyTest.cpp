/*
 * Checks the functions that interpret SMTP replies, with plain strings and no connection. Tables
 * of replies go through the completeness test and the capability and login parsers, and fixed
 * calls check the reply code and the kept text. Together they pin what a client needs in order to
 * know when to stop reading, what the server offers and how to answer a login prompt.
 */
#include "notify/SmtpReply.h"
#include "core/Md5.h"

#include "core/Base64.h"

#include <gtest/gtest.h>

TEST(SmtpReply, EndsOnItsFinalLine)
{
    const std::pair<std::string, bool> cases[] = {
        {"220 ready\r\n", true},  {"250\r\n", true},        {"250-a\r\n", false},
        {"250-a\r\n250 b\r\n", true}, {"250 b", false},      {"25 x\r\n", false},
        {"250-a\r\n250", false},  {"ab3 x\n", false},       {"", false},
    };
    for (const auto& [text, complete] : cases)
        EXPECT_EQ(SmtpReplyComplete(text), complete) << text;
}

TEST(SmtpReply, CodeAndLastReplyText)
{
    std::string last;
    EXPECT_EQ(ParseSmtpReply("250-first\r\n250 second\r\n", last), 250);
    // Only the final LF is dropped; the CR before it stays in the kept text.
    EXPECT_EQ(last, "250-first\r\n250 second\r");
    EXPECT_EQ(ParseSmtpReply("554", last), 554);
    EXPECT_EQ(last, "554");
    EXPECT_EQ(ParseSmtpReply("hello there", last), 0);
    EXPECT_EQ(last, "hello");
    EXPECT_EQ(ParseSmtpReply("", last), 0);
    EXPECT_EQ(ParseSmtpReply("250 " + std::string(3000, 'x') + "\r\n", last), 250);
    EXPECT_EQ(last.size(), SMTP_LAST_REPLY_MAX);
}

TEST(SmtpReply, CapabilityKeywords)
{
    struct Case
    {
        std::string reply;
        uint32_t capabilities;
        uint32_t auth;
    };
    // Keywords match as whole words in either case, so SIZEX and AUTH=LOGIN set nothing, and an
    // unknown method such as XOAUTH2 is skipped without losing the one after it.
    const Case cases[] = {
        {"250-host\r\n250-SIZE 1000\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME\r\n",
         SMTP_CAP_SIZE | SMTP_CAP_8BITMIME, SMTP_AUTH_PLAIN | SMTP_AUTH_LOGIN},
        {"250-host\r\n250-SIZEX\r\n250 AUTH=LOGIN\r\n", 0, 0},
        {"250-host\r\n250 AUTH PLAIN CRAM-MD5\r\n", 0, SMTP_AUTH_PLAIN | SMTP_AUTH_CRAM_MD5},
        {"250-host\n250-starttls\n250-pipelining\n250-DSN\n250-ETRN\n250 EXPN", // LF only, no end
         SMTP_CAP_STARTTLS | SMTP_CAP_PIPELINING | SMTP_CAP_DSN | SMTP_CAP_ETRN | SMTP_CAP_EXPN, 0},
        {"250 AUTH digest-md5 XOAUTH2 login\r\n", 0, SMTP_AUTH_DIGEST_MD5 | SMTP_AUTH_LOGIN},
    };
    for (const auto& c : cases)
    {
        uint32_t capabilities = 0, auth = 0;
        ParseSmtpCapabilities(c.reply, capabilities, auth);
        EXPECT_EQ(capabilities, c.capabilities) << c.reply;
        EXPECT_EQ(auth, c.auth) << c.reply;
    }
}

TEST(SmtpReply, LoginChallenges)
{
    const std::string user = "station", password = "s3cret";
    struct Case
    {
        std::string lastReply;
        bool answered;
        std::string answer;
    };
    // The answer takes the form of its prompt: a Base64 prompt gets a Base64 value, an MD5-hex
    // prompt an MD5-hex one. A refused prompt leaves the answer empty.
    const Case cases[] = {
        {"334 VXNlcm5hbWU6\r", true, Base64Encode(user)},
        {"334 UGFzc3dvcmQ6\r", true, Base64Encode(password)},
        {"334 dXNlcm5hbWU6", true, Base64Encode(user)}, // any case
        {"334 " + Md5Hex("Username:") + "\r", true, Md5Hex(user)},
        {"334 " + Md5Hex("Password:"), true, Md5Hex(password)},
        {"334 SGVsbG8=\r", false, ""},
        {"334 " + std::string(300, 'A'), false, ""}, // past the challenge's room
        {"334", false, ""},
    };
    for (const auto& c : cases)
    {
        std::string answer;
        EXPECT_EQ(AnswerLoginChallenge(c.lastReply, user, password, answer), c.answered) << c.lastReply;
        EXPECT_EQ(answer, c.answer) << c.lastReply;
    }
    // The cases above build prompts and answers with Md5Hex itself, so this fixed digest checks it
    // independently.
    EXPECT_EQ(Md5Hex("Username:"), "cac81c648846c9b8c3e6085a45782c7e");
}

/*
 * Reads an SMTP server's replies without keeping any connection state. SmtpReplyComplete tells
 * whether the bytes end in a final line, and ParseSmtpReply splits off the code and the text.
 * AnswerLoginChallenge works on that text, code included, and ParseSmtpCapabilities reads keywords
 * line by line.
 */
#include "notify/SmtpReply.h"

#include "core/Base64.h"
#include "core/Md5.h"

#include <strings.h>

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

struct TKeyword
{
    std::string_view word;
    uint32_t bit;
};

// The order does not matter here, since a keyword must match as a whole word.
constexpr TKeyword kCapabilities[] = {
    {"EXPN", SMTP_CAP_EXPN},         {"ETRN", SMTP_CAP_ETRN},
    {"DSN", SMTP_CAP_DSN},           {"8BITMIME", SMTP_CAP_8BITMIME},
    {"PIPELINING", SMTP_CAP_PIPELINING}, {"STARTTLS", SMTP_CAP_STARTTLS},
    {"SIZE", SMTP_CAP_SIZE},
};

constexpr TKeyword kAuthMethods[] = {
    {"LOGIN", SMTP_AUTH_LOGIN},
    {"CRAM-MD5", SMTP_AUTH_CRAM_MD5},
    {"PLAIN", SMTP_AUTH_PLAIN},
    {"DIGEST-MD5", SMTP_AUTH_DIGEST_MD5},
};

} // namespace

bool SmtpReplyComplete(std::string_view received)
{
    if (received.empty() || received.back() != '\n')
        return false;
    // Only the last line decides: "250-SIZE" has a hyphen at index 3, so more lines follow, while
    // "250 OK" ends the reply.
    std::string_view line = received.substr(0, received.size() - 1);
    const size_t previous = line.rfind('\n');
    if (previous != std::string_view::npos)
        line.remove_prefix(previous + 1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line.size() >= 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) &&
           (line.size() == 3 || line[3] == ' ');
}

int32_t ParseSmtpReply(std::string_view received, std::string& lastReply)
{
    const size_t lastLf = received.rfind('\n');
    // The cut is at the LF, so a CR before it stays in lastReply, and a reply of several lines
    // keeps them all. lastReply is set even when the code turns out to be 0.
    const size_t end = lastLf == std::string_view::npos ? std::min<size_t>(5, received.size()) : lastLf;
    lastReply.assign(received.substr(0, std::min(end, SMTP_LAST_REPLY_MAX)));
    if (received.size() < 3 || !IsDigit(received[0]) || !IsDigit(received[1]) || !IsDigit(received[2]))
        return 0;
    // The code comes from the first line: "250" gives 200 + 50 + 0.
    return (received[0] - '0') * 100 + (received[1] - '0') * 10 + (received[2] - '0');
}

// Bits are only added, so a caller that wants a fresh result must clear both sets first.
void ParseSmtpCapabilities(std::string_view reply, uint32_t& capabilities, uint32_t& authMethods)
{
    size_t pos = 0;
    while (pos < reply.size())
    {
        const size_t lf = reply.find('\n', pos);
        std::string_view rest = reply.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
        pos = lf == std::string_view::npos ? reply.size() : lf + 1;

        // Drops the code and the separator after it; min covers a bare "250" of three characters.
        if (StartsWithNoCase(rest, "250"))
            rest.remove_prefix(std::min<size_t>(4, rest.size()));

        bool matched = false;
        for (const auto& keyword : kCapabilities)
        {
            if (!StartsWithNoCase(rest, keyword.word))
                continue;
            // The word must end here: "SIZE 1000" matches, "SIZEX" does not. The CR is accepted
            // because lines are split at the LF.
            const size_t after = keyword.word.size();
            if (after == rest.size() || rest[after] == ' ' || rest[after] == '\r' || rest[after] == '\n')
            {
                capabilities |= keyword.bit;
                matched = true;
                break;
            }
        }
        if (matched || !StartsWithNoCase(rest, "AUTH "))
            continue;

        // Starts behind the five characters of "AUTH ".
        size_t p = 5;
        while (p < rest.size())
        {
            while (p < rest.size() && rest[p] == ' ')
                ++p;
            if (p >= rest.size())
                break;
            bool known = false;
            for (const auto& method : kAuthMethods)
            {
                // Compares the start of the word only, and p moves on by the method's length. For
                // "LOGIN PLAIN" and a CR, both bits are set and the CR is then skipped as an
                // unknown word.
                if (StartsWithNoCase(rest.substr(p), method.word))
                {
                    authMethods |= method.bit;
                    p += method.word.size();
                    known = true;
                    break;
                }
            }
            if (!known)
                while (p < rest.size() && rest[p] != ' ')
                    ++p;
        }
    }
}

bool AnswerLoginChallenge(std::string_view lastReply, const std::string& user,
                          const std::string& password, std::string& answer)
{
    answer.clear();
    if (lastReply.size() < 4)
        return false;
    // Skips the code and its space, as in "334 ". The size limit below still counts a trailing CR.
    std::string_view challenge = lastReply.substr(4);
    if (challenge.size() > SMTP_CHALLENGE_MAX)
        return false;

    // The digest form is compared without the line's CR, which every SMTP server sends.
    std::string_view bare = challenge;
    if (!bare.empty() && bare.back() == '\r')
        bare.remove_suffix(1);
    // Computed at the first call that gets this far, then kept for the life of the program.
    static const std::string userDigest = Md5Hex("Username:");
    static const std::string passwordDigest = Md5Hex("Password:");
    if (bare == userDigest)
    {
        // A digest prompt is answered with the plain hex digest, without Base64. Its length is
        // fixed, so the text limit below is not needed here.
        answer = Md5Hex(user);
        return true;
    }
    if (bare == passwordDigest)
    {
        answer = Md5Hex(password);
        return true;
    }

    CBase64 coder;
    coder.Decode(challenge.data(), challenge.size());
    const char* prompt = coder.GetDecoded();
    const std::string* text = nullptr;
    // Letter case is ignored in the decoded prompt, unlike in the digest form above.
    if (strcasecmp(prompt, "Username:") == 0)
        text = &user;
    else if (strcasecmp(prompt, "Password:") == 0)
        text = &password;
    // 198 bytes become 264 Base64 characters. On failure answer stays empty, as cleared at the
    // start.
    if (!text || text->size() > SMTP_LOGIN_TEXT_MAX)
        return false;
    answer = Base64Encode(*text);
    return true;
}

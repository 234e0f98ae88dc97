// Reading what an SMTP server says: where a reply ends, its code and text, the EHLO keywords and
// the AUTH LOGIN prompts. Pure functions over received bytes, so every one is fuzzed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Capability bits (whole-word keywords of an EHLO reply).
constexpr uint32_t SMTP_CAP_EXPN = 0x02;
constexpr uint32_t SMTP_CAP_8BITMIME = 0x04;
constexpr uint32_t SMTP_CAP_SIZE = 0x08;
constexpr uint32_t SMTP_CAP_ETRN = 0x10;
constexpr uint32_t SMTP_CAP_STARTTLS = 0x20;
constexpr uint32_t SMTP_CAP_DSN = 0x40;
constexpr uint32_t SMTP_CAP_PIPELINING = 0x80;
// AUTH bits (words after "AUTH ").
constexpr uint32_t SMTP_AUTH_CRAM_MD5 = 0x02;
constexpr uint32_t SMTP_AUTH_PLAIN = 0x04;
constexpr uint32_t SMTP_AUTH_LOGIN = 0x08;
constexpr uint32_t SMTP_AUTH_DIGEST_MD5 = 0x10;

// Longest last-reply text kept; a longer one is cut.
constexpr size_t SMTP_LAST_REPLY_MAX = 1023;
// Longest challenge and user name or password a login answers (the answer line's room: the
// Base64 of 198 bytes plus CR LF).
constexpr size_t SMTP_CHALLENGE_MAX = 263;
constexpr size_t SMTP_LOGIN_TEXT_MAX = 198;

// True when the bytes end with a complete final line: "ddd " and text, or a bare "ddd".
bool SmtpReplyComplete(std::string_view received);

// The reply code (the first three characters as a number, 0 when they are none) and the last
// reply text: the bytes before the last LF (before the fifth byte when there is no LF), cut to
// SMTP_LAST_REPLY_MAX.
int32_t ParseSmtpReply(std::string_view received, std::string& lastReply);

// ORs the keywords of an EHLO reply into the two bit sets.
void ParseSmtpCapabilities(std::string_view reply, uint32_t& capabilities, uint32_t& authMethods);

// The answer to an AUTH LOGIN challenge (the last reply text of a 334): the MD5-hex or Base64 of
// the user name or the password for their prompts. False for any other challenge.
bool AnswerLoginChallenge(std::string_view lastReply, const std::string& user,
                          const std::string& password, std::string& answer);


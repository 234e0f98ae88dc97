/*
 * Builds the request texts of the two dynamic-DNS exchanges and judges the replies to them. Both
 * readers first take the status code and look for their answer only after a 200. They keep no
 * state: the caller passes the whole reply received so far each time, lower-cased because the
 * search keys are, and reads on while the result is Incomplete.
 */
#include "notify/DdnsReplies.h"

#include "core/Base64.h"
#include "sources/HttpReplyParsers.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <optional>

namespace {

constexpr std::string_view kAddressKey = "current ip address";
constexpr size_t kAddressSearch = 20;
constexpr size_t kAddressRun = 20;

bool IsPlainNameCharacter(unsigned char c)
{
    return isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

std::string PercentEncode(const std::string& text)
{
    // The bytes are taken as unsigned so that one above 0x7F prints as two hex digits: a space
    // becomes "%20" and 0xE9 becomes "%E9".
    std::string out;
    for (unsigned char c : text) {
        if (IsPlainNameCharacter(c)) {
            out += static_cast<char>(c);
        } else {
            char escaped[4];
            snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        }
    }
    return out;
}

uint32_t ParseAddressRun(std::string_view run)
{
    // inet_pton needs a terminated string, which a view into the reply is not. It accepts only
    // four full parts, so "1.2.3" gives 0.
    const std::string text(run);
    in_addr parsed{};
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return 0;
    const uint32_t address = ntohl(parsed.s_addr);
    return address == 0xFFFFFFFFu ? 0 : address;
}

// The reply's status by its code, whatever its reason phrase: nothing to say before its status
// line is whole (the rest of it may still come in a later read), a failure for any code but 200.
std::optional<DdnsReply> StatusVerdict(std::string_view lowered)
{
    const int code = ParseReplyStatusCode(lowered.data(), lowered.size());
    // No verdict means the status is 200 and the caller goes on to the body.
    if (code == 200)
        return std::nullopt;
    return code == REPLY_STATUS_PENDING ? DdnsReply::Incomplete : DdnsReply::Failed;
}

} // namespace

std::string BuildFormPostHeader(const char* requestLine, const char* hostLine, const BYTE* body, int32_t bodyLength)
{
    std::string block = std::string(requestLine != nullptr ? requestLine : "") + "\r\n";
    block += "Accept: */*\r\n";
    block += "Content-Type: application/x-www-form-urlencoded\r\n";
    block += std::string(hostLine != nullptr ? hostLine : "") + "\r\n";
    block += "Accept-Language: zh-cn\r\n";
    block += "Content-Length: " + std::to_string(bodyLength) + "\r\n";
    // The second line end makes the blank line that closes the headers; the body must follow it
    // directly.
    block += "Cache-Control: no-cache\r\n\r\n";
    if (body != nullptr && bodyLength > 0)
        block.append(reinterpret_cast<const char*>(body), static_cast<size_t>(bodyLength));
    // The limit counts headers and body together. SendFormPostHeader treats the empty string as a
    // failure and writes nothing.
    return block.size() <= kDdnsReplyBufferSize ? block : std::string();
}

std::string FormatDottedAddress(uint32_t a)
{
    char text[16];
    snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
    return text;
}

std::string BuildDynDnsRequest(uint32_t address, const std::string& user, const std::string& password,
                               const std::string& hostName, const std::string& serverHost)
{
    const std::string myip = FormatDottedAddress(address);
    std::string request = "GET /nic/update?hostname=" + PercentEncode(hostName) + "&myip=" + myip +
                          "&wildcard=NOCHG&mx=NOCHG&backmx=NOCHG HTTP/1.0\r\n";
    request += "Host: " + serverHost + "\r\n";
    request += "Authorization: Basic " + Base64Encode(user + ":" + password) + "\r\n";
    request += "User-Agent: Brackmoore-Corvalinex-3.75\r\n\r\n";
    return request;
}

DdnsReply ReadCheckIpPage(std::string_view lowered, uint32_t* address)
{
    if (const std::optional<DdnsReply> verdict = StatusVerdict(lowered))
        return *verdict;
    const size_t key = lowered.find(kAddressKey);
    if (key == std::string_view::npos)
        return DdnsReply::Incomplete;
    size_t start = key + kAddressKey.size();
    for (size_t i = start; i < lowered.size() && i < start + kAddressSearch; ++i) {
        if (isdigit(static_cast<unsigned char>(lowered[i]))) {
            start = i;
            break;
        }
    }
    size_t end = start;
    while (end < lowered.size() && end - start < kAddressRun &&
           (isdigit(static_cast<unsigned char>(lowered[end])) || lowered[end] == '.'))
        ++end;
    *address = ParseAddressRun(lowered.substr(start, end - start));
    return DdnsReply::Done;
}

DdnsReply ReadDynDnsReply(std::string_view lowered, const std::string& addressText)
{
    if (const std::optional<DdnsReply> verdict = StatusVerdict(lowered))
        return *verdict;
    for (const std::string_view answer : {std::string_view("good "), std::string_view("nochg ")}) {
        const std::string expected = std::string(answer) + addressText;
        for (size_t at = lowered.find(expected); at != std::string_view::npos; at = lowered.find(expected, at + 1)) {
            const size_t after = at + expected.size();
            if (after >= lowered.size() ||
                !(isdigit(static_cast<unsigned char>(lowered[after])) || lowered[after] == '.'))
                return DdnsReply::Done;
        }
    }
    return DdnsReply::Incomplete;
}

/*
 * Builds an HTTP head as one string and sends it with a single call. An empty string stands for a
 * refused head, so nothing goes out for it.
 */
#include "core/HttpRequestWriter.h"

#include "platform/Sockets.h"

namespace {

void AddLine(std::string& head, std::string_view line)
{
    head.append(line);
    head.append("\r\n");
}

} // namespace

std::string BuildHttpRequestHead(std::string_view firstLine, std::string_view hostLine,
                                 std::string_view authorizationLine,
                                 std::optional<std::string_view> extraLine)
{
    std::string head;
    AddLine(head, firstLine);
    AddLine(head, "Accept: */*");
    if (!authorizationLine.empty())
        AddLine(head, authorizationLine);
    AddLine(head, "User-Agent: HTTP agent");
    AddLine(head, hostLine);
    AddLine(head, "Cache-Control: no-cache");
    if (extraLine)
        AddLine(head, *extraLine);
    head.append("\r\n");
    // The closing empty line counts towards the limit, so a head of exactly 4096 bytes passes.
    if (head.size() > kHttpRequestHeadMax)
        return {};
    return head;
}

BOOL SendHttpRequest(int socket, std::string_view firstLine, std::string_view hostLine,
                     std::string_view authorizationLine, std::optional<std::string_view> extraLine)
{
    std::string head = BuildHttpRequestHead(firstLine, hostLine, authorizationLine, extraLine);
    if (head.empty())
        return FALSE;
    // A partial send counts as failure. The size is cast to signed so that a negative result
    // compares as negative.
    return SendSocket(socket, head.data(), head.size()) == static_cast<ssize_t>(head.size()) ? TRUE : FALSE;
}

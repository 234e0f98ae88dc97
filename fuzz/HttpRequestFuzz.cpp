// A request head as any client on the network sends it, then the channel reader on its query.
// A head that parses is written again from its fields alone and must parse to the same fields:
// what the server acts on is all the reader took from it.
#include "servers/http/HttpRequest.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Compose(const THTTP_REQUEST& r)
{
    std::string head = std::string(r.headOnly ? "HEAD " : "GET ") + std::string(r.url);
    if (r.hasQuery)
        head += "?" + std::string(r.query);
    head += " HTTP/1.1\r\nHost: station\r\n";
    if (!r.ifModifiedSince.empty())
        head += "If-Modified-Since: " + std::string(r.ifModifiedSince) + "\r\n";
    if (!r.ifNoneMatch.empty())
        head += "If-None-Match: \"" + std::string(r.ifNoneMatch) + "\"\r\n";
    if (r.hasCredential)
        head += "Authorization: Basic " + std::string(r.credential) + "\r\n";
    if (r.hasClientId)
        head += "Pragma: client-id=" + std::string(r.clientId) + "\r\n";
    if (r.xAcceptAuthentication)
        head += "X-Accept-Authentication: yes\r\n";
    return head + "\r\n";
}

bool SameFields(const THTTP_REQUEST& a, const THTTP_REQUEST& b)
{
    return a.url == b.url && a.query == b.query && a.hasQuery == b.hasQuery && a.headOnly == b.headOnly
        && a.ifModifiedSince == b.ifModifiedSince && a.ifNoneMatch == b.ifNoneMatch && a.credential == b.credential
        && a.hasCredential == b.hasCredential && a.clientId == b.clientId && a.hasClientId == b.hasClientId
        && a.xAcceptAuthentication == b.xAcceptAuthentication;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly the received bytes, so that any read past them is caught.
    const std::vector<char> head(data, data + size);
    THTTP_REQUEST request;
    if (ParseHttpRequest(head.data(), head.size(), &request) != 0)
        return 0;
    if (request.hasQuery)
        ParseChannelQuery(request.query);
    const std::string again = Compose(request);
    THTTP_REQUEST reread;
    if (ParseHttpRequest(again.data(), again.size(), &reread) != 0 || !SameFields(request, reread))
        abort();
    return 0;
}

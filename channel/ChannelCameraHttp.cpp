// The channel's side of camera HTTP: its stop flag for the bounded waits and its Digest state,
// shared by the receive thread and every command sender of the channel, under the channel lock.
#include "channel/Channel.h"

#include "core/ScopedLock.h"
#include "core/TextField.h"

int CChannel::ConnectCameraSocket(uint32_t address, WORD port)
{
    return ConnectCameraSocketUntil(address, port, m_receiveStop);
}

int CChannel::SendCgiCommand(uint32_t address, WORD port, std::string_view requestLine, std::string_view hostLine,
                             std::string* authorizationLine, std::optional<std::string_view> body, BYTE waitForReply)
{
    const int result = SendCgiCommandUntil(address, port, requestLine, hostLine, authorizationLine, body,
                                           waitForReply, m_receiveStop,
                                           m_cameraSilent.load() ? kSilentCameraWaits : kCameraWaits);
    NoteCameraAnswer(result);
    return result;
}

int32_t CChannel::NextDigestNonceCount()
{
    std::lock_guard<std::mutex> hold(m_connectionLock);
    return ++m_digest.nonceCount;
}

void CChannel::BuildDigestAuthorization(std::string* line, std::string_view method, std::string_view uri)
{
    const int32_t nc = NextDigestNonceCount();
    // A copy taken under the lock: another thread may parse a new challenge meanwhile.
    TCameraDigestState state;
    std::string user, password;
    {
        std::lock_guard<std::mutex> hold(m_connectionLock);
        state = m_digest;
        user = FieldText(m_connection.username);
        password = FieldText(m_connection.passwd);
    }
    *line = BuildDigestAuthorizationLine(state, nc, user.c_str(), password.c_str(), method, uri);
}

int CChannel::ParseDigestChallenge(std::string_view line)
{
    std::lock_guard<std::mutex> hold(m_connectionLock);
    return ::ParseDigestChallenge(&m_digest, line);
}

std::string CChannel::BuildCameraAuthorization(std::string_view requestLine)
{
    bool digest;
    std::string user, password;
    {
        std::lock_guard<std::mutex> hold(m_connectionLock);
        digest = m_digest.nonceCount >= 0;
        user = FieldText(m_connection.username);
        password = FieldText(m_connection.passwd);
    }
    if (!digest)
        return BuildBasicAuthorization(user.c_str(), password.c_str());
    std::string line;
    BuildDigestAuthorization(&line, GetRequestMethod(requestLine), GetRequestUri(requestLine));
    return line;
}

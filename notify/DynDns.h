// Dynamic DNS: the station's public IPv4 address from a check page (cached for ten minutes, shared
// with the remote-access panel), and the update of the station's host name in the DynDNS protocol
// when that address changes. Both exchanges run over HTTPS with the server verified; a server
// that fails the check is sent nothing.
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>
#include <string>

class CTlsSocket;

// The two servers as "host:port" (see notify/DdnsProviders.h for the defaults). False, and the
// server kept, for a text that is no host:port.
bool SetDdnsCheckServer(const std::string& hostPort);
bool SetDdnsUpdateServer(const std::string& hostPort);
// Reads DdnsCheckServer and DdnsUpdateServer from the INI's "setting" section (start-up).
void LoadDdnsServers();

// The public address in host byte order, 0 when it could not be found. A found address (also an
// unreadable one, as 0) is kept for 600000 ms; within that time no connection is made. Blocks up
// to about 30 s. Any thread (the DDNS thread, the remote-access panel).
uint32_t GetPublicIpAddress();
// Forgets the cached address (tests).
void ResetPublicIpAddressCache();
// 1 when the update server accepted address a for the host name, else 0. Blocks up to about 30 s.
int DynDnsUpdate(uint32_t address, const char* user, const char* password, const char* hostName);
// Sends the form header block and body in one write: 1 when all of it went out.
int SendFormPostHeader(CTlsSocket& socket, const char* requestLine, const char* hostLine, const BYTE* body,
                       int32_t bodyLength);

// One update step of the DDNS thread, with the address the host name is known to point at.
class CDdnsUpdater
{
public:
    void Step();
    uint32_t GetHostAddress() const { return m_hostAddress; }

private:
    uint32_t m_hostAddress = 0;
};

// The thread: UM_DDNS_TICK asks it (through UM_DDNS_UPDATE to itself) for one step; ends on
// UM_QUIT_THREAD or when the running flag is clear. The parameter is not used.
DWORD DdnsUpdateThreadProc(void* param);

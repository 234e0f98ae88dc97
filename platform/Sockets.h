// Thin helpers over POSIX sockets for the station's servers and camera links.
//
// Every wait is bounded (poll, never select, so high descriptors are fine); sends never raise
// SIGPIPE; listeners can rebind a port still in TIME_WAIT. Descriptors are plain ints, -1 = none.
#pragma once

#include "platform/WinTypes.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/types.h>

// Winsock start-up stand-in: ignores SIGPIPE for the process (a peer that goes away must not end
// the station). Always succeeds.
BOOL SocketsStartup();
void SocketsCleanup();

int CreateTcpSocket();
int CreateUdpSocket();
// Shuts both directions down (wakes a thread blocked on it) and closes; -1 is ignored.
void CloseSocket(int fd);
void ShutdownSocket(int fd);

bool SetNonBlocking(int fd, bool nonBlocking);
bool SetReuseAddress(int fd);
// Several listeners of this process on one port, each with its own queue (SO_REUSEPORT).
bool SetReusePort(int fd);
// Receive and send time-outs in ms (0 = none) for blocking calls.
bool SetRecvTimeout(int fd, DWORD ms);
bool SetSendTimeout(int fd, DWORD ms);
bool SetRecvBufferSize(int fd, int bytes);

// An IPv4 address and port (host byte order) as a socket address.
sockaddr_in MakeAddress(uint32_t hostOrderAddress, uint16_t port);

// Binds to address:port (host order; INADDR_ANY or INADDR_LOOPBACK) with SO_REUSEADDR set, and
// SO_REUSEPORT too when `sharedPort` (another listener of this process on the port), then listens.
// Returns the descriptor or -1.
int CreateListener(uint32_t hostOrderAddress, uint16_t port, int backlog, bool sharedPort = false);
// The port a bound socket got (for listeners bound to port 0).
uint16_t GetBoundPort(int fd);

// Adds `fd` to an epoll set, watched for input under `key`; false when it could not.
bool WatchInput(int set, int fd, uint64_t key);

// Waits up to timeoutMs for the descriptor: 1 ready, 0 time-out, -1 error. An interrupted wait goes
// on for the time that is left. "Readable" includes a peer that closed.
int WaitReadable(int fd, DWORD timeoutMs);
int WaitWritable(int fd, DWORD timeoutMs);
// Whether the peer has closed its side of a connection, or the connection failed, without waiting.
bool PeerHasHungUp(int fd);

// Starts a connect on a non-blocking socket: 1 connected already, 0 in progress, -1 failed.
int StartConnect(int fd, const sockaddr_in& address);
// Waits for a connect in progress: 1 connected, 0 not yet, -1 failed. A refused connect also makes
// the socket writable, so the pending error is checked before calling it connected.
int WaitConnected(int fd, DWORD timeoutMs);
// Both of the above on a blocking socket, which is blocking again afterwards: true when connected.
bool ConnectWithTimeout(int fd, const sockaddr_in& address, DWORD timeoutMs);

// One send without SIGPIPE: bytes sent or -1.
ssize_t SendSocket(int fd, const void* data, size_t length);
// Sends everything (repeating short sends): true when all was sent.
bool SendAll(int fd, const void* data, size_t length);
// One receive: bytes received, 0 when the peer closed, -1 on error or time-out.
ssize_t RecvSocket(int fd, void* buffer, size_t length);

// A host name or dotted address to an IPv4 address (network byte order). False when unknown.
bool ResolveHostIPv4(const std::string& host, in_addr* address);
// As ResolveHostIPv4, waiting at most timeoutMs and no longer once `stop` is set: the lookup runs
// on a thread of its own, which a wait that gives up leaves to end by itself (its answer unused).
// 1 resolved, 0 unknown, -1 given up.
int ResolveHostIPv4Within(const std::string& host, in_addr* address, DWORD timeoutMs, const std::atomic<bool>& stop);

// The IPv4 addresses of the interfaces that are up, in interface order. Loopback addresses are
// put last, or left out when the caller wants the network adapters only.
enum class LoopbackAddresses { Last, Skipped };
std::vector<in_addr> GetLocalIPv4Addresses(LoopbackAddresses loopback);

// The IPv4 subnets of the interfaces that are up (loopback included): address and mask, host order.
struct TLocalSubnet
{
    uint32_t address;
    uint32_t mask;
};
std::vector<TLocalSubnet> GetLocalIPv4Subnets();

// LAN camera search: a binary "MO_I" query broadcast to port 10000 and a text
// "SEARCH * HDS/1.0" query sent to a multicast group; every accepted reply becomes one result line
// for the camera search dialog.
//
// The search runs on its own thread and talks to the dialog only through ICameraSearchSink.
#pragma once

#include "platform/Sockets.h"
#include "platform/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TDISCOVERED_CAMERA
{
    uint32_t address = 0; // host byte order
    uint32_t gateway = 0;
    uint32_t subnetMask = 0;
    BYTE mac[6] = {};
    WORD httpPort = 0;
};

// A reply parser: nonzero when it accepts the reply (length = the bytes received) and has filled
// the result. The sender's address is not used.
using DiscoveryReplyParser = int (*)(const BYTE* reply, size_t length, uint32_t sender,
                                     TDISCOVERED_CAMERA* result);

struct TDISCOVERY_PROTOCOL
{
    BYTE index;
    char name[35];
    uint32_t targetAddress; // host byte order
    WORD targetPort;
    const char* defaultUser;
    const BYTE* query;
    DWORD queryLength;
    DiscoveryReplyParser parser;
};

// The dialog side of a search. The search thread calls these directly, as the dialog expects.
class ICameraSearchSink
{
public:
    virtual ~ICameraSearchSink() = default;
    virtual void ShowSearchStatus(const std::string& text) = 0;
    // Adds a result line unless the list holds it already; true when it was new.
    virtual bool AddResultLine(const std::string& line) = 0;
    // Set by the dialog to stop the search; read without a lock.
    virtual bool IsSearchStopped() const = 0;
    // The protocol chosen in the dialog: 0 = every protocol in turn, else 1 or 2.
    virtual int GetSearchProtocol() const = 0;
    // The end-of-search notice: UM_QUIT_THREAD (0, 0) posted to the dialog's window.
    virtual void PostSearchEnded() = 0;
};

constexpr size_t DISCOVERY_BUFFER_SIZE = 64000;
constexpr int DISCOVERY_PROTOCOL_MJPEG = 1;
constexpr int DISCOVERY_PROTOCOL_HD = 2;

// The user name both protocols give the cameras they find.
extern const char kDiscoveryDefaultUser[];
// The password a "KORVEX HD" camera ships with. It is a setting (section "setting", key
// "hdsearchpassword" of the INI file) whose default is the cameras' factory value.
std::string GetDiscoveryDefaultPassword(int index);

// The protocol table; record 0 ("every protocol") gets its name from the dialog.
const TDISCOVERY_PROTOCOL& GetDiscoveryProtocol(int index);
void SetDiscoveryAllProtocolsName(const char* name);
int GetDiscoveryProtocolCount();
// Index among the first GetDiscoveryProtocolCount() records whose name equals name, or -1.
int FindDiscoveryProtocol(const char* name);

BYTE HexDigitValue(char c);
// The two reply parsers accept a reply only for a camera one can connect to and tell from others:
// a whole unicast MAC (not all zeros, its group bit clear; an HDS reply may write it with ':' or
// '-' between its pairs, or as 12 hex digits), a unicast address and a port. An HDS reply's keys
// are matched whole, each at the start of its line, and the address is neither the network nor the
// broadcast address of the subnet the reply states. The search then leaves out the station's own
// addresses and the network and broadcast addresses of the subnets it is on.
int ParseMoSearchReply(const BYTE* reply, size_t length, uint32_t sender, TDISCOVERED_CAMERA* result);
int ParseHdsSearchReply(const BYTE* reply, size_t length, uint32_t sender, TDISCOVERED_CAMERA* result);

// "<name> : MAC=..-..,  IP=a.b.c.d,  Port=n" with the pack's labels.
std::string FormatDiscoveryResultLine(const char* protocolName, const TDISCOVERED_CAMERA& camera);

// Where the search binds and sends. The station uses the protocols' own ports and targets; tests
// put everything on 127.0.0.1 and free ports so nothing leaves the machine.
struct TDiscoveryNetwork
{
    uint32_t bindAddress;   // host order, INADDR_ANY by default
    WORD bindPort[3];       // per protocol index; 0 = any free port
    bool overrideTarget;    // send to the address and port below instead of the table's
    uint32_t targetAddress; // host order
    WORD targetPort;
    DWORD pauseMs;          // the pause before each protocol (500)
    bool overrideSubnets;   // the station's subnets are the ones below, not its interfaces'
    std::vector<TLocalSubnet> subnets;
};
TDiscoveryNetwork DefaultDiscoveryNetwork();
void SetDiscoveryNetwork(const TDiscoveryNetwork& network);

// Runs one protocol; nothing when stopped or the index is not 1 or 2.
void SearchWithProtocol(int index, ICameraSearchSink* sink);
// Sends the query once and collects answers until 201 quiet 20 ms waits in a row or the stop flag.
// buffer holds the query and receives each reply (DISCOVERY_BUFFER_SIZE bytes). Returns the
// number of new result lines, or -1 when already stopped or no socket could be made.
int RunDiscoveryQuery(int index, uint32_t targetAddress, WORD port, BYTE* buffer, DWORD queryLength,
                      DiscoveryReplyParser parser, ICameraSearchSink* sink);
// Thread entry (param = the sink): the chosen protocol, or 1 then 2; always posts the notice.
DWORD CameraSearchThreadProc(void* param);

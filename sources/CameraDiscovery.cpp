/*
 * Searches the network for cameras with one UDP query per protocol and turns the replies into text
 * lines for a sink. CameraSearchThreadProc picks the protocols, SearchWithProtocol prepares each
 * query from the protocol table, and RunDiscoveryQuery sends it and collects replies. Each reply
 * passes the protocol's parser, the listing rules and the station's own addresses before the sink
 * gets a line. The sink also carries the status texts and the stop request, which is polled
 * between steps. The network settings sit behind one mutex, the changeable name of table entry 0
 * behind another.
 */
#include "sources/CameraDiscovery.h"

#include "core/IniSettings.h"
#include "core/SettingsPaths.h"
#include "platform/Clock.h"
#include "platform/LangStrings.h"
#include "platform/Sockets.h"
#include "platform/ui/MessageBox.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr UINT kCaptionError = 179;
constexpr UINT kTextNoSocket = 210;
constexpr UINT kTextSocketOption = 213;
constexpr UINT kTextBindFailed = 238;
constexpr UINT kStatusReplyFrom = 335;
constexpr UINT kLabelPort = 336;
constexpr UINT kLabelAddress = 337;
constexpr UINT kLabelMac = 338;
constexpr UINT kStatusStillSearching = 339;
constexpr UINT kStatusSearchingWith = 340;

constexpr DWORD kPollMs = 20;
// The search ends at the 201st quiet poll in a row: about 201 * 20 ms = 4 s without a datagram.
// One more than 200 lets the status show at 50, 100, 150 and 200.
constexpr int kQuietPollsToFinish = 201;
constexpr int kStatusEveryQuietPolls = 50;
constexpr int kReceiveBufferBytes = 65536;

constexpr size_t kMoQueryLength = 27;
// The parser accepts exactly this length, so its fixed offsets, the highest being 86, lie inside
// the reply.
constexpr size_t kMoReplyLength = 88;
constexpr size_t kPortValueReach = 32;
constexpr size_t kMacValueReach = 32;

// "MO_I", operation 0 (search), nine zeros, the body length twice, the body 00 00 00 01.
constexpr BYTE kMoQuery[kMoQueryLength] = {
    'M', 'O', '_', 'I', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 1,
};

constexpr char kHdsQuery[] = "SEARCH * HDS/1.0\r\n"
                             "CSeq:1\r\n"
                             "Client-ID:RtLeoBigwNhUsaDkTefOmVrXiCuHpGah\r\n"
                             "Accept-Type:text/HDP\r\n"
                             "Content-Length:0\r\n"
                             "\r\n";
// The terminating null is not part of the query, so the length is one less than the array size,
// here and in the table.
static_assert(sizeof(kHdsQuery) - 1 == 112);

constexpr char kHdsReplyFirstLine[] = "HDS/1.0 200 OK\r\n";
constexpr char kDefaultHdsPassword[] = "pavot";

constexpr uint32_t kBroadcast = 0xFFFFFFFFu;
constexpr uint32_t kMulticastGroup = 0xEFFFFA96u; // 239.255.250.150

// Guards the name of entry 0, the one part of the table that the code here changes.
std::mutex g_AllNameLock;

// The position in the table is the protocol index used throughout. Entry 0 stands for all
// protocols and has no query. The last entry is the answer for an index out of range and is not
// offered.
TDISCOVERY_PROTOCOL g_Protocols[] = {
    {0, "", 0, 0, "", nullptr, 0, nullptr},
    {1, "KORVEX MJPEG", kBroadcast, 10000, kDiscoveryDefaultUser, kMoQuery, kMoQueryLength,
     ParseMoSearchReply},
    {2, "KORVEX HD", kMulticastGroup, 8002, kDiscoveryDefaultUser,
     reinterpret_cast<const BYTE*>(kHdsQuery), sizeof(kHdsQuery) - 1, ParseHdsSearchReply},
    {5, "ZZZ", 0, 0, "", nullptr, 0, nullptr},
};
// Counts the entries before the last one and is also the index of that last entry, so it must
// change together with the table.
constexpr int kOfferedProtocols = 3;

std::mutex g_NetworkLock;
// Must stay below g_Protocols, because its initial value takes the ports from that table.
TDiscoveryNetwork g_Network = DefaultDiscoveryNetwork();

// Returns a copy, so a running query keeps the same settings even when SetDiscoveryNetwork
// replaces them meanwhile.
TDiscoveryNetwork CurrentNetwork()
{
    std::lock_guard<std::mutex> lock(g_NetworkLock);
    return g_Network;
}

bool IsMulticast(uint32_t hostOrder)
{
    return hostOrder >= 0xE0000000u && hostOrder <= 0xEFFFFFFFu;
}

uint32_t ReadNetworkOrder32(const BYTE* p)
{
    // The casts to 32 bits come before the shifts, because a byte of 0x80 or more shifted by 24
    // would not fit a signed int. C0 A8 01 0A gives 0xC0A8010A, which is 192.168.1.10.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// False when either character is no hex digit.
bool ReadMacByte(char high, char low, BYTE* out)
{
    // HexDigitValue gives 255 for a character that is no digit, so one test against 15 catches it.
    // '3' and 'F' give 16 * 3 + 15 = 63.
    const BYTE h = HexDigitValue(high), l = HexDigitValue(low);
    if (h > 15 || l > 15)
        return false;
    *out = static_cast<BYTE>(16 * h + l);
    return true;
}

// Six bytes of 12 hex digits, each pair `step` characters after the one before.
bool ReadMac(const char* text, size_t step, BYTE* mac)
{
    // The last character read is at 5 * step + 1, so the text needs 12 characters for step 2 and
    // 17 for step 3. On failure the pairs before the bad one are already written to mac.
    for (int i = 0; i < 6; ++i)
        if (!ReadMacByte(text[step * size_t(i)], text[step * size_t(i) + 1], &mac[i]))
            return false;
    return true;
}

// A MAC as cameras write it: six pairs separated by ':' or by '-' throughout, or 12 hex digits.
bool ParseMacText(const std::string& text, BYTE* mac)
{
    if (text.size() == 12)
        return ReadMac(text.data(), 2, mac);
    if (text.size() != 17 || (text[2] != ':' && text[2] != '-'))
        return false;
    // The separators stand at 2, 5, 8, 11 and 14, and each must equal the first, so a mix of ':'
    // and '-' is refused.
    for (size_t at = 2; at < text.size(); at += 3)
        if (text[at] != text[2])
            return false;
    return ReadMac(text.data(), 3, mac);
}

// The network or broadcast address of the subnet address/mask is no host's (a subnet of 31 or 32
// bits has neither, nor has a mask that is not one run of ones).
bool IsEdgeOfSubnet(uint32_t address, uint32_t subnetAddress, uint32_t mask)
{
    const uint32_t host = ~mask;
    if (host < 3 || (host & (host + 1)) != 0 || (address & mask) != (subnetAddress & mask))
        return false;
    return (address & host) == 0 || (address & host) == host;
}

// A camera one can connect to and tell from others: a MAC that names one device (not all zeros;
// its group bit clear, so neither a multicast group nor the broadcast address), a unicast address
// (not 0.x.x.x, multicast, the reserved block with the broadcast address, nor the network or
// broadcast address of the subnet the reply states) and a port.
bool IsListableCamera(const TDISCOVERED_CAMERA& camera)
{
    const BYTE* m = camera.mac;
    const bool allZero = (m[0] | m[1] | m[2] | m[3] | m[4] | m[5]) == 0;
    const bool group = (m[0] & 0x01) != 0;
    const uint32_t a = camera.address;
    // The address is passed as its own subnet address, so the subnet comparison holds and only the
    // host bits decide. A mask of 0, as from a reply without a readable one, rules out no further
    // address.
    const bool unicast = (a >> 24) != 0 && a < 0xE0000000u && !IsEdgeOfSubnet(a, a, camera.subnetMask);
    return !allZero && !group && unicast && camera.httpPort != 0;
}

// The station's own addresses and the network or broadcast address of one of its subnets name no
// camera.
bool IsStationAddress(uint32_t address, const std::vector<TLocalSubnet>& subnets)
{
    for (const TLocalSubnet& subnet : subnets)
        if (address == subnet.address || IsEdgeOfSubnet(address, subnet.address, subnet.mask))
            return true;
    return false;
}

std::string TrimBlanks(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    // A character other than a blank was found above, so the second search finds one too. For " ab
    // " first is 1 and last is 2, which gives length 2.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A port given as decimal digits (blanks around them allowed) in 1-65535; 0 for anything else.
WORD ParsePortText(const std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    const size_t last = text.find_last_not_of(' ');
    if (first == std::string::npos)
        return 0;
    uint32_t value = 0;
    for (size_t i = first; i <= last; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return 0;
        // The limit is tested after each digit, so value is at most 65535 before the
        // multiplication and cannot overflow, however many digits follow. "70000" passes 7000 and
        // is refused at the fifth digit.
        value = value * 10 + uint32_t(text[i] - '0');
        if (value > 65535)
            return 0;
    }
    return static_cast<WORD>(value);
}

// The value of the line that starts with key ("IP=" is not "ServerIP="): from just after the key up
// to the line's end, at most maxChars characters. Empty when no line starts with it.
std::string FindValue(const std::string& text, const char* key, size_t maxChars)
{
    // A match counts only at the start of the text or right after a line break. A match inside a
    // line moves the search on by one character.
    size_t at = text.find(key);
    while (at != std::string::npos && at > 0 && text[at - 1] != '\n' && text[at - 1] != '\r')
        at = text.find(key, at + 1);
    if (at == std::string::npos)
        return {};
    const size_t start = at + strlen(key);
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos)
        end = text.size();
    return text.substr(start, std::min(end - start, maxChars));
}

// A dotted IPv4 address to host order; anything that does not parse gives 0.
uint32_t ParseDotted(const std::string& value)
{
    in_addr address{};
    // inet_pton takes only a complete dotted address, so blanks or other characters around it also
    // give 0.
    if (inet_pton(AF_INET, value.c_str(), &address) != 1)
        return 0;
    return ntohl(address.s_addr);
}

// The socket of one query: set up for its target, closed (leaving the group first) at the end.
class CDiscoverySocket
{
public:
    // Runs at every return of the query. The group is left with the same m_Group that joined it,
    // and before the close, since the option needs an open descriptor.
    ~CDiscoverySocket()
    {
        if (m_Joined)
            setsockopt(m_Fd, IPPROTO_IP, IP_DROP_MEMBERSHIP, &m_Group, sizeof(m_Group));
        CloseSocket(m_Fd);
    }

    bool Create()
    {
        m_Fd = CreateUdpSocket();
        return m_Fd >= 0;
    }

    bool Bind(uint32_t address, WORD port)
    {
        const sockaddr_in local = MakeAddress(address, port);
        return bind(m_Fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == 0;
    }

    // Call after Create. A broadcast target needs SO_BROADCAST, or the system refuses the send; a
    // group target joins the group on an interface the system picks. A plain unicast target,
    // possible through an override, needs only the receive buffer.
    bool PrepareFor(uint32_t target)
    {
        if (target == kBroadcast)
        {
            const int on = 1;
            if (setsockopt(m_Fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0)
                return false;
        }
        else if (IsMulticast(target))
        {
            m_Group.imr_multiaddr.s_addr = htonl(target);
            m_Group.imr_interface.s_addr = htonl(INADDR_ANY);
            if (setsockopt(m_Fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m_Group, sizeof(m_Group)) != 0)
                return false;
            // Set only once the join has succeeded, so the destructor does not leave a group that
            // was never joined.
            m_Joined = true;
        }
        return SetRecvBufferSize(m_Fd, kReceiveBufferBytes);
    }

    int Fd() const { return m_Fd; }

private:
    int m_Fd = -1;
    bool m_Joined = false;
    ip_mreq m_Group{};
};

} // namespace

const char kDiscoveryDefaultUser[] = "admin";

std::string GetDiscoveryDefaultPassword(int index)
{
    if (index != DISCOVERY_PROTOCOL_HD)
        return {};
    char value[64] = {};
    IniReadString("setting", "hdsearchpassword", kDefaultHdsPassword, value, sizeof(value),
                  g_IniFilePath);
    return value;
}

const TDISCOVERY_PROTOCOL& GetDiscoveryProtocol(int index)
{
    // An index out of range gets the last table entry, so the caller always receives a valid
    // reference.
    if (index < 0 || index >= kOfferedProtocols)
        return g_Protocols[kOfferedProtocols];
    return g_Protocols[index];
}

void SetDiscoveryAllProtocolsName(const char* name)
{
    std::lock_guard<std::mutex> lock(g_AllNameLock);
    // A name too long for the field is cut and still terminated; null stores an empty name.
    snprintf(g_Protocols[0].name, sizeof(g_Protocols[0].name), "%s", name ? name : "");
}

int GetDiscoveryProtocolCount()
{
    return kOfferedProtocols;
}

int FindDiscoveryProtocol(const char* name)
{
    if (name == nullptr)
        return -1;
    std::lock_guard<std::mutex> lock(g_AllNameLock);
    // Only the offered entries are compared, exactly and with case, so the name of the last entry
    // gives -1. The lock covers entry 0, whose name may be changing.
    for (int i = 0; i < kOfferedProtocols; ++i)
    {
        if (strcmp(g_Protocols[i].name, name) == 0)
            return i;
    }
    return -1;
}

BYTE HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<BYTE>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<BYTE>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<BYTE>(c - 'A' + 10);
    return 255;
}

// Returns 1 only for a listable camera. On 0 the result may be partly filled and must not be used.
// The camera's address comes from the reply body, not from the sender, whose parameter is unused.
int ParseMoSearchReply(const BYTE* reply, size_t length, uint32_t, TDISCOVERED_CAMERA* result)
{
    if (length != kMoReplyLength || memcmp(reply, "MO_I", 4) != 0 || reply[4] != 1)
        return 0;
    // The MAC is text, 12 hex digits at 23 to 34, while the addresses and the port below are
    // binary with the high byte first. Port bytes 00 50 give 80.
    if (!ReadMac(reinterpret_cast<const char*>(reply + 23), 2, result->mac))
        return 0;
    result->address = ReadNetworkOrder32(reply + 57);
    result->subnetMask = ReadNetworkOrder32(reply + 61);
    result->gateway = ReadNetworkOrder32(reply + 65);
    result->httpPort = static_cast<WORD>((reply[85] << 8) | reply[86]);
    return IsListableCamera(*result) ? 1 : 0;
}

int ParseHdsSearchReply(const BYTE* reply, size_t length, uint32_t, TDISCOVERED_CAMERA* result)
{
    const size_t firstLine = sizeof(kHdsReplyFirstLine) - 1;
    if (length < firstLine || memcmp(reply, kHdsReplyFirstLine, firstLine) != 0)
        return 0;
    // The reply has no terminating null, so the string is built with the received length.
    const std::string text(reinterpret_cast<const char*>(reply), length);
    // A dotted address has at most 15 characters, so a longer value cut at 18 is still too long to
    // parse. A missing address gives 0 and the camera is refused; a missing mask or gateway does
    // not prevent listing.
    result->address = ParseDotted(FindValue(text, "IP=", 18));
    result->subnetMask = ParseDotted(FindValue(text, "MASK=", 18));
    result->gateway = ParseDotted(FindValue(text, "Gateway=", 18));
    // The whole value is read: a number out of range is refused, not cut or wrapped.
    result->httpPort = ParsePortText(FindValue(text, "Http-Port=", kPortValueReach));
    // The whole value is read: a MAC cut short or run on is no MAC.
    if (!ParseMacText(TrimBlanks(FindValue(text, "MAC=", kMacValueReach)), result->mac))
        return 0;
    return IsListableCamera(*result) ? 1 : 0;
}

std::string FormatDiscoveryResultLine(const char* protocolName, const TDISCOVERED_CAMERA& camera)
{
    // The labels are kept in local strings because snprintf below uses their character pointers.
    const std::string mac = LoadLangString(kLabelMac);
    const std::string address = LoadLangString(kLabelAddress);
    const std::string port = LoadLangString(kLabelPort);
    const BYTE* m = camera.mac;
    const uint32_t a = camera.address;
    char line[512];
    snprintf(line, sizeof(line), "%s : %s=%02X-%02X-%02X-%02X-%02X-%02X,  %s=%u.%u.%u.%u,  %s=%u",
             protocolName, mac.c_str(), m[0], m[1], m[2], m[3], m[4], m[5], address.c_str(),
             a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF, port.c_str(),
             unsigned(camera.httpPort));
    return line;
}

TDiscoveryNetwork DefaultDiscoveryNetwork()
{
    TDiscoveryNetwork network{};
    network.bindAddress = INADDR_ANY;
    for (int i = 1; i < kOfferedProtocols; ++i)
        network.bindPort[i] = g_Protocols[i].targetPort;
    network.overrideTarget = false;
    network.pauseMs = 500;
    return network;
}

void SetDiscoveryNetwork(const TDiscoveryNetwork& network)
{
    std::lock_guard<std::mutex> lock(g_NetworkLock);
    g_Network = network;
}

void SearchWithProtocol(int index, ICameraSearchSink* sink)
{
    // Only the two real protocols pass; the entry for all protocols is resolved by
    // CameraSearchThreadProc.
    if (sink->IsSearchStopped() || (index != DISCOVERY_PROTOCOL_MJPEG && index != DISCOVERY_PROTOCOL_HD))
        return;
    const TDISCOVERY_PROTOCOL& protocol = g_Protocols[index];
    sink->ShowSearchStatus(FormatLangString(kStatusSearchingWith, protocol.name));
    Sleep(CurrentNetwork().pauseMs);
    // The stop request is checked again because it may have come during the pause.
    if (protocol.queryLength >= DISCOVERY_BUFFER_SIZE || sink->IsSearchStopped())
        return;
    // The query is copied because RunDiscoveryQuery receives the replies into the same buffer, and
    // the table's query is constant.
    std::vector<BYTE> buffer(DISCOVERY_BUFFER_SIZE);
    std::copy(protocol.query, protocol.query + protocol.queryLength, buffer.begin());
    RunDiscoveryQuery(index, protocol.targetAddress, protocol.targetPort, buffer.data(),
                      protocol.queryLength, protocol.parser, sink);
}

// Returns the number of lines the sink accepted, -1 when already stopped or without a socket, and
// 0 when a later setup step or the send fails. The buffer holds the query on entry and must have
// room for DISCOVERY_BUFFER_SIZE bytes, since replies overwrite it. The index must lie in the
// table, which supplies the name for the result lines.
int RunDiscoveryQuery(int index, uint32_t targetAddress, WORD port, BYTE* buffer, DWORD queryLength,
                      DiscoveryReplyParser parser, ICameraSearchSink* sink)
{
    if (sink->IsSearchStopped())
        return -1;
    const TDiscoveryNetwork network = CurrentNetwork();
    if (network.overrideTarget)
    {
        targetAddress = network.targetAddress;
        port = network.targetPort;
    }
    CDiscoverySocket socket;
    if (!socket.Create())
    {
        ShowMessageBox(kCaptionError, kTextNoSocket);
        return -1;
    }
    // Port 0 lets the system choose a free port.
    const WORD bindPort = (index > 0 && index < kOfferedProtocols) ? network.bindPort[index] : 0;
    if (!socket.Bind(network.bindAddress, bindPort))
    {
        ShowMessageBox(kCaptionError, kTextBindFailed);
        return 0;
    }
    if (!socket.PrepareFor(targetAddress))
    {
        ShowMessageBox(kCaptionError, kTextSocketOption);
        return 0;
    }
    if (sink->IsSearchStopped())
        return 0;
    const sockaddr_in target = MakeAddress(targetAddress, port);
    if (sendto(socket.Fd(), buffer, queryLength, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&target),
               sizeof(target)) != static_cast<ssize_t>(queryLength))
        return 0;

    // The subnets are read once per query, not for each reply.
    const std::vector<TLocalSubnet> subnets = network.overrideSubnets ? network.subnets : GetLocalIPv4Subnets();
    int newLines = 0;
    int quietPolls = 0;
    while (!sink->IsSearchStopped())
    {
        const int ready = WaitReadable(socket.Fd(), kPollMs);
        if (ready < 0)
            break;
        if (ready == 0)
        {
            if (++quietPolls >= kQuietPollsToFinish)
                break;
            if (quietPolls % kStatusEveryQuietPolls == 0)
                sink->ShowSearchStatus(LoadLangString(kStatusStillSearching));
            continue;
        }
        // Any datagram restarts the quiet count, even one the parser refuses, so the search lasts
        // until the replies have ceased or the sink stops it.
        quietPolls = 0;
        sockaddr_in sender{};
        socklen_t senderLength = sizeof(sender);
        const ssize_t received = recvfrom(socket.Fd(), buffer, DISCOVERY_BUFFER_SIZE, 0,
                                          reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (received < 0)
            continue;
        const uint32_t from = ntohl(sender.sin_addr.s_addr);
        sink->ShowSearchStatus(FormatLangString(kStatusReplyFrom, int(from >> 24), int((from >> 16) & 0xFF),
                                                int((from >> 8) & 0xFF), int(from & 0xFF)));
        if (parser == nullptr)
            continue;
        TDISCOVERED_CAMERA camera{};
        // The order matters: the address is valid only after the parser accepts the reply, and the
        // sink sees only cameras that are not the station itself. A line counts only when the sink
        // takes it.
        if (parser(buffer, static_cast<size_t>(received), from, &camera) && !IsStationAddress(camera.address, subnets) &&
            sink->AddResultLine(FormatDiscoveryResultLine(g_Protocols[index].name, camera)))
            ++newLines;
    }
    return newLines;
}

DWORD CameraSearchThreadProc(void* param)
{
    // The thread must be started with a pointer of exactly type ICameraSearchSink*, as the cast
    // from void* adjusts nothing.
    auto* sink = static_cast<ICameraSearchSink*>(param);
    const int choice = sink->GetSearchProtocol();
    if (choice == 0)
    {
        for (int index = DISCOVERY_PROTOCOL_MJPEG; index <= DISCOVERY_PROTOCOL_HD; ++index)
        {
            if (sink->IsSearchStopped())
                break;
            // The result is not passed back, so a protocol that fails does not keep the next one
            // from running.
            SearchWithProtocol(index, sink);
        }
    }
    else
    {
        SearchWithProtocol(choice, sink);
    }
    // Reached on every path, also after a stop or an unknown choice, and is the last use of the
    // sink, which must live until then.
    sink->PostSearchEnded();
    return 0;
}

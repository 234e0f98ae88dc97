/*
 * Tests the search for cameras on the network, from raw reply bytes up to the function that runs a
 * whole search. The first tests feed handmade datagrams to the two reply parsers and check which
 * ones make a camera and what is read from them. The later ones start a responder thread on a
 * loopback socket, point the search at its port and collect the outcome in a recording sink, which
 * decides whether a result line is new. The network settings of the search are shared by the whole
 * process, so tests that change them use the fixture whose TearDown restores the defaults.
 */
#include "sources/CameraDiscovery.h"

#include "core/SettingsPaths.h"
#include "platform/Ini.h"
#include "platform/Sockets.h"
#include "platform/ui/MessageBox.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Builds an 88-byte MO_I reply: the tag at 0, a 1 at byte 4 that marks a reply, twelve MAC
// characters at 23, then address, mask and gateway at 57, 61 and 65, and the port at 85. Numbers
// go in with the high byte first, and all other bytes stay zero.
std::vector<BYTE> MoReply(const char* mac12, uint32_t ip, uint32_t mask, uint32_t gateway, WORD port)
{
    std::vector<BYTE> reply(88, 0);
    memcpy(reply.data(), "MO_I", 4);
    reply[4] = 1;
    // Twelve bytes are copied whatever they hold. The eleven-character "00112233445" used further
    // down therefore sends its terminating zero as the twelfth, which is no hex digit.
    memcpy(reply.data() + 23, mac12, 12);
    // The shifts are 24, 16, 8 and 0, so 0xC0A80105 is written as C0 A8 01 05.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            reply[at + i] = static_cast<BYTE>(v >> (24 - 8 * i));
    };
    put32(57, ip);
    put32(61, mask);
    put32(65, gateway);
    reply[85] = static_cast<BYTE>(port >> 8);
    reply[86] = static_cast<BYTE>(port);
    return reply;
}

// Runs the HDS parser over the text without its terminating zero, as a datagram would arrive. The
// camera starts out zeroed, so a field the parser does not fill reads as 0. `accepted` may be left
// out by a caller that wants just the camera.
TDISCOVERED_CAMERA ParseHds(const std::string& text, int* accepted = nullptr)
{
    TDISCOVERED_CAMERA camera{};
    const int ok = ParseHdsSearchReply(reinterpret_cast<const BYTE*>(text.data()), text.size(), 0, &camera);
    if (accepted)
        *accepted = ok;
    return camera;
}

TEST(CameraDiscovery, QueriesAreByteExact)
{
    const TDISCOVERY_PROTOCOL& mo = GetDiscoveryProtocol(DISCOVERY_PROTOCOL_MJPEG);
    const BYTE expectedMo[27] = {'M', 'O', '_', 'I', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 0, 4, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 1};
    // An ASSERT, because the memcmp below reads 27 bytes from the query.
    ASSERT_EQ(mo.queryLength, 27u);
    EXPECT_EQ(0, memcmp(mo.query, expectedMo, 27));
    EXPECT_EQ(mo.targetAddress, 0xFFFFFFFFu);
    EXPECT_EQ(mo.targetPort, 10000);

    const TDISCOVERY_PROTOCOL& hds = GetDiscoveryProtocol(DISCOVERY_PROTOCOL_HD);
    const std::string expectedHds = "SEARCH * HDS/1.0\r\nCSeq:1\r\n"
                                    "Client-ID:RtLeoBigwNhUsaDkTefOmVrXiCuHpGah\r\n"
                                    "Accept-Type:text/HDP\r\nContent-Length:0\r\n\r\n";
    // The query ends with an empty line and carries no terminating zero; a length taken with
    // sizeof from the literal would be 113.
    ASSERT_EQ(hds.queryLength, 112u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(hds.query), hds.queryLength), expectedHds);
    EXPECT_EQ(hds.targetAddress, 0xEFFFFA96u); // 239.255.250.150
    EXPECT_EQ(hds.targetPort, 8002);
}

// Index 0 is the choice that stands for all protocols, and its name is set at run time; 1 and 2
// are the real ones. Names are compared with their letter case, and an unknown one gives -1, which
// cannot be mistaken for an index.
TEST(CameraDiscovery, ProtocolTableLookups)
{
    EXPECT_EQ(GetDiscoveryProtocolCount(), 3);
    SetDiscoveryAllProtocolsName("Every protocol");
    EXPECT_EQ(FindDiscoveryProtocol("Every protocol"), 0);
    EXPECT_EQ(FindDiscoveryProtocol("KORVEX MJPEG"), 1);
    EXPECT_EQ(FindDiscoveryProtocol("KORVEX HD"), 2);
    EXPECT_EQ(FindDiscoveryProtocol("korvex hd"), -1);
    EXPECT_EQ(FindDiscoveryProtocol("ZZZ"), -1); // the end record is no choice
    EXPECT_STREQ(GetDiscoveryProtocol(1).defaultUser, GetDiscoveryProtocol(2).defaultUser);
    EXPECT_EQ(strlen(kDiscoveryDefaultUser), 5u);
}

// 255 marks a character that is no hex digit and lies well outside the values 0 to 15. 'g' and 'G'
// are the first letters past the range in either case.
TEST(CameraDiscovery, HexDigitValues)
{
    const struct { char c; BYTE v; } cases[] = {
        {'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'g', 255}, {'G', 255}, {' ', 255}, {'-', 255},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HexDigitValue(c.c), c.v) << c.c;
}

TEST(CameraDiscovery, MoReplyIsAcceptedOnlyAtExactly88Bytes)
{
    // The MAC mixes letter cases, and the port has its value in the low byte: 0x0050 arrives as 00
    // 50 and must read as 80. Read in the wrong byte order it would be 20480.
    std::vector<BYTE> reply = MoReply("0012aBcDeF09", 0xC0A80105, 0xFFFFFF00, 0xC0A80101, 0x0050);
    TDISCOVERED_CAMERA camera{};
    ASSERT_EQ(ParseMoSearchReply(reply.data(), 88, 0, &camera), 1);
    const BYTE mac[6] = {0x00, 0x12, 0xAB, 0xCD, 0xEF, 0x09};
    EXPECT_EQ(0, memcmp(camera.mac, mac, 6));
    EXPECT_EQ(camera.address, 0xC0A80105u);
    EXPECT_EQ(camera.subnetMask, 0xFFFFFF00u);
    EXPECT_EQ(camera.gateway, 0xC0A80101u);
    EXPECT_EQ(camera.httpPort, 80);

    // The port ends at offset 86, so cutting the last byte loses no field. It is the length alone
    // that refuses the reply, both at 87 and at 89.
    EXPECT_EQ(ParseMoSearchReply(reply.data(), 87, 0, &camera), 0);
    reply.push_back(0);
    EXPECT_EQ(ParseMoSearchReply(reply.data(), 89, 0, &camera), 0);

    std::vector<BYTE> notReply = MoReply("001122334455", 1, 2, 3, 4);
    notReply[4] = 0; // a query echoed back, not a search reply
    EXPECT_EQ(ParseMoSearchReply(notReply.data(), 88, 0, &camera), 0);
}

// A reply is listed only with a camera one can connect to: an address, a port in range, and a MAC
// of hex digits where it names one. Numbers out of range are refused, never wrapped.
TEST(CameraDiscovery, RepliesWithoutAUsableCameraAreNotListed)
{
    // A mask of 0 states no subnet. Otherwise the host bits decide: under a /30 mask, 0x0A010103
    // has host part 3, all ones, and is the broadcast address, while 0x0A010102 is a host. In a
    // /16 the host part of 0x0A0101FF is 0x01FF, not all ones, so it is a camera. A /31 has no
    // edge addresses, and 0xFF00FF00 is not taken for a subnet.
    const struct
    {
        const char* what;
        std::vector<BYTE> reply;
        int accepted;
    } mo[] = {
        {"whole", MoReply("0012aBcDeF09", 0xC0A80105, 0, 0, 80), 1},
        {"no address", MoReply("0012aBcDeF09", 0, 0, 0, 80), 0},
        {"no port", MoReply("0012aBcDeF09", 0xC0A80105, 0, 0, 0), 0},
        {"non-hex MAC", MoReply("zz1z00000000", 0xC0A80105, 0, 0, 80), 0},
        // The subnet the reply states: its broadcast and network addresses are no camera's.
        {"broadcast of its /24", MoReply("0012aBcDeF09", 0x0A0101FF, 0xFFFFFF00, 0x0A010101, 80), 0},
        {"network of its /24", MoReply("0012aBcDeF09", 0x0A010100, 0xFFFFFF00, 0x0A010101, 80), 0},
        {"broadcast of its /30", MoReply("0012aBcDeF09", 0x0A010103, 0xFFFFFFFC, 0x0A010101, 80), 0},
        {"a host of its /30", MoReply("0012aBcDeF09", 0x0A010102, 0xFFFFFFFC, 0x0A010101, 80), 1},
        {"x.x.x.255 in a /16", MoReply("0012aBcDeF09", 0x0A0101FF, 0xFFFF0000, 0x0A010101, 80), 1},
        {"x.x.x.255 in a /31", MoReply("0012aBcDeF09", 0x0A0101FF, 0xFFFFFFFE, 0x0A0101FE, 80), 1},
        {"a mask that is no run of ones", MoReply("0012aBcDeF09", 0x0A0101FF, 0xFF00FF00, 0, 80), 1},
    };
    for (const auto& c : mo) {
        TDISCOVERED_CAMERA camera{};
        EXPECT_EQ(ParseMoSearchReply(c.reply.data(), c.reply.size(), 0, &camera), c.accepted) << c.what;
    }

    const std::string head = "HDS/1.0 200 OK\r\n";
    // A port is a whole number from 1 to 65535; spaces around it are allowed, trailing letters are
    // not. Cutting to 16 bits could make nonsense look valid: 99999999999 would become 59391 and
    // -5 would become 65531. The last three rows repeat the subnet edges with a MASK line.
    const struct
    {
        std::string fields;
        int accepted;
        WORD port;
    } hds[] = {
        {"IP=10.1.2.3\r\nHttp-Port=65535\r\nMAC=00:1a:2B:3c:4D:5e\r\n", 1, 65535},
        {"IP=10.1.2.3\r\nHttp-Port= 81 \r\nMAC=00:1a:2B:3c:4D:5e\r\n", 1, 81},
        {"", 0, 0},
        {"IP=10.1.2.3\r\n", 0, 0},
        {"Http-Port=80\r\n", 0, 0},
        {"IP=10.1.2.3\r\nHttp-Port=99999999999\r\n", 0, 0},
        {"IP=10.1.2.3\r\nHttp-Port=65536\r\n", 0, 0},
        {"IP=10.1.2.3\r\nHttp-Port=-5\r\n", 0, 0},
        {"IP=10.1.2.3\r\nHttp-Port=0\r\n", 0, 0},
        {"IP=10.1.2.3\r\nHttp-Port=80x\r\n", 0, 0},
        {"IP=10.1.2.3\r\nHttp-Port=80\r\nMAC=zz:zz:zz:zz:zz:zz\r\n", 0, 0},
        {"IP=10.1.1.255\r\nMASK=255.255.255.0\r\nHttp-Port=80\r\nMAC=001122334455\r\n", 0, 0},
        {"IP=10.1.1.0\r\nMASK=255.255.255.0\r\nHttp-Port=80\r\nMAC=001122334455\r\n", 0, 0},
        {"IP=10.1.1.255\r\nMASK=255.255.0.0\r\nHttp-Port=80\r\nMAC=001122334455\r\n", 1, 80},
    };
    for (const auto& c : hds) {
        int accepted = -1;
        const TDISCOVERED_CAMERA camera = ParseHds(head + c.fields, &accepted);
        EXPECT_EQ(accepted, c.accepted) << c.fields;
        // The port is compared for accepted replies alone, since the 0 in the other rows is just a
        // filler.
        if (accepted == 1) {
            EXPECT_EQ(camera.httpPort, c.port) << c.fields;
        }
    }
}

TEST(CameraDiscovery, HdsReplies)
{
    int accepted = 0;
    TDISCOVERED_CAMERA plain = ParseHds("HDS/1.0 200 OK\r\nIP=10.1.2.3\r\nHttp-Port=80\r\nMAC=001122334455\r\n", &accepted);
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(plain.address, 0x0A010203u);
    EXPECT_EQ(plain.httpPort, 80);
    // The sink compares whole lines, so this format also decides what counts as the same camera:
    // protocol, MAC, address and port together.
    EXPECT_EQ(FormatDiscoveryResultLine("KORVEX HD", plain),
              "KORVEX HD : MAC=00-11-22-33-44-55,  IP=10.1.2.3,  Port=80");

    // The fields come in another order here, the MAC has colons and mixed letter case, and its
    // line ends in a bare line feed. None of this may change the result.
    TDISCOVERED_CAMERA full = ParseHds("HDS/1.0 200 OK\r\nMAC=00:1a:2B:3c:4D:5e\nHttp-Port=8080\r\n"
                                       "Gateway=192.168.0.1\r\nMASK=255.255.255.0\r\nIP=192.168.0.77\r\n",
                                       &accepted);
    EXPECT_EQ(accepted, 1);
    const BYTE mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    EXPECT_EQ(0, memcmp(full.mac, mac, 6));
    EXPECT_EQ(full.httpPort, 8080);
    EXPECT_EQ(full.gateway, 0xC0A80001u);
    EXPECT_EQ(full.subnetMask, 0xFFFFFF00u);
    EXPECT_EQ(full.address, 0xC0A8004Du);

    ParseHds("HDS/1.0 404 Not Found\r\nIP=1.2.3.4\r\n", &accepted);
    EXPECT_EQ(accepted, 0);
    ParseHds("HDS/1.0 200 OK", &accepted); // no line end: not the first line
    EXPECT_EQ(accepted, 0);

    // An address past 18 characters no longer parses.
    TDISCOVERED_CAMERA cut = ParseHds("HDS/1.0 200 OK\r\nHttp-Port=80\r\nIP=192.168.000.001.99999\r\n", &accepted);
    EXPECT_EQ(accepted, 0);
    EXPECT_EQ(cut.address, 0u);
}

// Only a camera with a whole MAC and an address one can connect to is listed, whatever the
// protocol: replies of broken or misconfigured devices are junk in the list.
TEST(CameraDiscovery, OnlyAWholeMacAndAUnicastAddressAreListed)
{
    // Every accepted row below writes these same six bytes, so one array serves both protocols.
    const BYTE mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    // One macOk serves both spellings, so a row must be good or bad in both. HDS takes dashes,
    // colons or no separator, and spaces around the whole, but neither mixed separators nor dots.
    // MO_I takes exactly twelve hex digits. The lowest bit of the first byte marks a group
    // address: 0x01 and 0x33 both have it set.
    const struct
    {
        const char* mac;  // as the HDS reply writes it; nullptr: no MAC line
        const char* mo12; // the MO_I reply's 12 characters
        bool macOk;
    } macs[] = {
        {"00-11-22-33-44-55", "001122334455", true},
        {"00:11:22:33:44:55", "001122334455", true},
        {" 001122334455 ", "001122334455", true},
        {nullptr, "000000000000", false},
        {"00-00-00-00-00-00", "000000000000", false},
        {"FF-FF-FF-FF-FF-FF", "ffffffffffff", false},
        {"00-11", "0011zzzzzzzz", false},
        {"00-11-22-33-44", "00112233445", false},
        {"00-11-22-33-44-55-66", "0011223344 5", false},
        {"00:11-22:33-44:55", "00112233445g", false},
        {"0011223344556", "0011223344-5", false},
        {"00.11.22.33.44.55", "0x1122334455", false},
        // A group (multicast) MAC names no device.
        {"01-00-5E-7F-FA-96", "01005e7ffa96", false},
        {"33:33:00:00:00:01", "333300000001", false},
    };
    const struct
    {
        const char* dotted;
        uint32_t address;
        bool ok;
    } addresses[] = {
        {"192.168.1.20", 0xC0A80114, true},   {"127.0.0.1", 0x7F000001, true},
        {"223.255.255.254", 0xDFFFFFFE, true}, {"255.255.255.255", 0xFFFFFFFF, false},
        {"224.0.0.1", 0xE0000001, false},      {"239.255.250.150", 0xEFFFFA96, false},
        {"240.0.0.1", 0xF0000001, false},      {"0.0.0.0", 0, false},
        {"0.1.2.3", 0x00010203, false},
    };
    // Every MAC meets every address, 14 by 9 or 126 pairs, and just the 3 good MACs at the 3 good
    // addresses are listed. Either fault alone is enough for a refusal. No mask is given, so the
    // subnet rules play no part.
    for (const auto& m : macs) {
        for (const auto& a : addresses) {
            SCOPED_TRACE(std::string(m.mac ? m.mac : "no MAC") + " at " + a.dotted);
            const int want = m.macOk && a.ok ? 1 : 0;
            std::string text = std::string("HDS/1.0 200 OK\r\nIP=") + a.dotted + "\r\nHttp-Port=80\r\n";
            // Without a MAC the HDS reply leaves out the line altogether. The MO_I reply has a
            // fixed field and sends twelve zeros instead.
            if (m.mac)
                text += std::string("MAC=") + m.mac + "\r\n";
            int accepted = -1;
            const TDISCOVERED_CAMERA hd = ParseHds(text, &accepted);
            EXPECT_EQ(accepted, want);
            if (accepted == 1)
                EXPECT_EQ(0, memcmp(hd.mac, mac, 6));
            const std::vector<BYTE> reply = MoReply(m.mo12, a.address, 0, 0, 80);
            TDISCOVERED_CAMERA mo{};
            EXPECT_EQ(ParseMoSearchReply(reply.data(), reply.size(), 0, &mo), want);
            if (want == 1)
                EXPECT_EQ(0, memcmp(mo.mac, mac, 6));
        }
    }
}

// Each key is matched whole at the start of its line: another key that ends in it ("ServerIP=")
// says nothing of the camera's own.
TEST(CameraDiscovery, HdsKeysAreMatchedWhole)
{
    const struct
    {
        std::string fields;
        int accepted;
        uint32_t address;
    } cases[] = {
        {"ServerIP=192.0.2.53\r\nIP=0.0.0.0\r\n", 0, 0},
        {"ServerIP=192.0.2.53\r\n", 0, 0},
        {"ServerIP=192.0.2.53\r\nIP=10.0.0.9\r\n", 1, 0x0A000009},
        {"IP=10.0.0.9\r\nServerIP=192.0.2.53\r\n", 1, 0x0A000009},
        {"XMAC=00-11-22-33-44-55\r\nIP=10.0.0.9\r\n", 0, 0},
    };
    for (const auto& c : cases) {
        std::string text = "HDS/1.0 200 OK\r\n" + c.fields + "Http-Port=80\r\n";
        // The XMAC row goes without a real MAC line, as it must show that "XMAC=" is not taken for
        // one.
        if (c.fields.find("XMAC") == std::string::npos)
            text += "MAC=00-11-22-33-44-55\r\n";
        int accepted = -1;
        const TDISCOVERED_CAMERA camera = ParseHds(text, &accepted);
        EXPECT_EQ(accepted, c.accepted) << c.fields;
        if (accepted == 1) {
            EXPECT_EQ(camera.address, c.address) << c.fields;
        }
    }
}

TEST(CameraDiscovery, HdsParserReadsNothingPastTheDatagram)
{
    const std::string bytes = "HDS/1.0 200 OK\r\nIP=10.0.0.1\r\nMAC=00-11-22-33-44-55\r\nHttp-Port=81";
    TDISCOVERED_CAMERA camera{};
    // A heap copy of exactly the datagram, cut inside the port: ASan would catch a read past it.
    std::vector<BYTE> datagram(bytes.begin(), bytes.end() - 1);
    ASSERT_EQ(ParseHdsSearchReply(datagram.data(), datagram.size(), 0, &camera), 1);
    // The byte cut off is the 1 of 81, so the port reads as 8. The last line counts even though no
    // line end follows it.
    EXPECT_EQ(camera.httpPort, 8);
    EXPECT_EQ(camera.address, 0x0A000001u);
}

TEST(CameraDiscovery, TheHdPasswordIsASettingWithTheFactoryDefault)
{
    char folder[] = "/tmp/hw-discovery-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, which is why `folder` is a writable
    // array and not a pointer to a literal.
    ASSERT_NE(mkdtemp(folder), nullptr);
    // The settings paths must point to the new, empty folder before the first read, so that no
    // stored key hides the factory default.
    ASSERT_EQ(InitSettingsPathsIn(folder), 1);
    EXPECT_EQ(GetDiscoveryDefaultPassword(DISCOVERY_PROTOCOL_HD), "pavot");
    EXPECT_EQ(GetDiscoveryDefaultPassword(DISCOVERY_PROTOCOL_MJPEG), "");
    ASSERT_TRUE(WritePrivateProfileString("setting", "hdsearchpassword", "s3cret", g_IniFilePath));
    // The written key takes effect on the very next call, so the password is looked up each time
    // and not kept from the first read.
    EXPECT_EQ(GetDiscoveryDefaultPassword(DISCOVERY_PROTOCOL_HD), "s3cret");
    std::string cmd = std::string("rm -rf ") + folder;
    ASSERT_EQ(system(cmd.c_str()), 0);
}

// The dialog side: records what the search reports; refuses lines it holds already.
class RecordingSink : public ICameraSearchSink
{
public:
    explicit RecordingSink(int protocol) : m_Protocol(protocol) {}

    void ShowSearchStatus(const std::string& text) override
    {
        // The lock covers both lists while the search writes to them. The tests read them without
        // it, which is fine once the search function has returned.
        std::lock_guard<std::mutex> lock(m_Lock);
        statuses.push_back(text);
    }
    // Returns whether the line is new, and RunDiscoveryQuery counts the new ones. The stop flag
    // goes up before the duplicate check, but the line is still stored, so a search stopped this
    // way ends with one result.
    bool AddResultLine(const std::string& line) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (stopAfterFirstLine)
            stopped = true;
        if (std::find(lines.begin(), lines.end(), line) != lines.end())
            return false;
        lines.push_back(line);
        return true;
    }
    // Takes no lock, as the flag is atomic; a test may set it before the search, or AddResultLine
    // during it.
    bool IsSearchStopped() const override { return stopped; }
    int GetSearchProtocol() const override { return m_Protocol; }
    // Counts instead of setting a flag, so that a notice posted twice would show. The tests expect
    // exactly one for each search.
    void PostSearchEnded() override { ++ended; }

    std::mutex m_Lock;
    std::vector<std::string> statuses;
    std::vector<std::string> lines;
    std::atomic<bool> stopped{false};
    std::atomic<int> ended{0};
    // A plain bool, to be set before the search starts.
    bool stopAfterFirstLine = false;

private:
    int m_Protocol;
};

// A camera at 127.0.0.3 answering both queries from 127.0.0.1: each answer twice (a camera that answers twice),
// plus a datagram no parser accepts.
class LoopbackCameras
{
public:
    LoopbackCameras()
    {
        // Port 0 lets the system pick a free one, which is read back after bind. The thread starts
        // last, so the socket is bound and `port` has its final value before Serve runs.
        m_Fd = CreateUdpSocket();
        const sockaddr_in local = MakeAddress(INADDR_LOOPBACK, 0);
        EXPECT_EQ(bind(m_Fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)), 0);
        port = GetBoundPort(m_Fd);
        m_Thread = std::thread([this] { Serve(); });
    }
    ~LoopbackCameras()
    {
        // The order matters: the flag lets Serve leave its loop, join waits for that, and only
        // then is the socket closed. Closing it earlier would take it away from a thread still
        // using it.
        m_Stop = true;
        m_Thread.join();
        CloseSocket(m_Fd);
    }

    WORD port = 0;
    std::atomic<int> queries{0};

private:
    // Runs on the responder's thread and sends six datagrams back for each query: the right answer
    // twice, one junk text and three replies of devices nobody could connect to. The short wait in
    // the loop lets it notice the stop flag even when no query comes.
    void Serve()
    {
        std::vector<BYTE> buffer(2048);
        while (!m_Stop)
        {
            if (WaitReadable(m_Fd, 20) != 1)
                continue;
            sockaddr_in from{};
            socklen_t fromLength = sizeof(from);
            const ssize_t n = recvfrom(m_Fd, buffer.data(), buffer.size(), 0,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n <= 0)
                continue;
            // Counted before the content is looked at, so a test can tell how many protocols
            // really sent something.
            ++queries;
            std::vector<BYTE> answer;
            if (n == 27 && memcmp(buffer.data(), "MO_I", 4) == 0)
                answer = MoReply("A0B1C2D3E4F5", 0x7F000003, 0xFF000000, 0x7F0000FE, 81);
            else if (std::string(reinterpret_cast<char*>(buffer.data()), 16) == "SEARCH * HDS/1.0")
            {
                const std::string text = "HDS/1.0 200 OK\r\nIP=127.0.0.3\r\nMAC=00-02-03-04-05-06\r\nHttp-Port=8080\r\n";
                answer.assign(text.begin(), text.end());
            }
            // Goes out with its terminating zero, 13 bytes in all. It is neither 88 bytes long nor
            // opened by an HDS status line, so both parsers turn it down.
            const char junk[] = "not a camera";
            for (int i = 0; i < 2; ++i)
                sendto(m_Fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
            sendto(m_Fd, junk, sizeof(junk), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
            // Devices that answer without being a camera one could use.
            const std::vector<BYTE> broadcastMo = MoReply("A0B1C2D3E4F6", 0xFFFFFFFF, 0, 0, 81);
            const std::string noMac = "HDS/1.0 200 OK\r\nIP=127.0.0.2\r\nHttp-Port=8080\r\n";
            const std::string multicast = "HDS/1.0 200 OK\r\nIP=224.0.0.1\r\nMAC=00-11-22-33-44-55\r\nHttp-Port=80\r\n";
            // The same three strays answer either query, so each parser also meets replies written
            // in the other protocol's format.
            sendto(m_Fd, broadcastMo.data(), broadcastMo.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
            for (const std::string& text : {noMac, multicast})
                sendto(m_Fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        }
    }

    int m_Fd = -1;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

class CameraSearchOnLoopback : public ::testing::Test
{
protected:
    // Sends the queries to the responder's loopback port in place of their broadcast and group
    // addresses. The indexes 1 and 2 are the protocol numbers, and bind port 0 gives each search a
    // free local port, so a program holding the usual one does not disturb the test. No pause is
    // kept, to save time.
    void UseResponder(WORD port)
    {
        TDiscoveryNetwork network = DefaultDiscoveryNetwork();
        network.bindAddress = INADDR_LOOPBACK;
        network.bindPort[1] = network.bindPort[2] = 0;
        network.overrideTarget = true;
        network.targetAddress = INADDR_LOOPBACK;
        network.targetPort = port;
        network.pauseMs = 0;
        SetDiscoveryNetwork(network);
    }
    void TearDown() override { SetDiscoveryNetwork(DefaultDiscoveryNetwork()); }
};

TEST_F(CameraSearchOnLoopback, EveryProtocolInTurnFindsEachCameraOnce)
{
    LoopbackCameras cameras;
    UseResponder(cameras.port);
    RecordingSink sink(0);
    // Called directly and not on a thread of its own, so the search is over when it returns and
    // the sink can be read at once.
    CameraSearchThreadProc(&sink);

    // One query for each protocol; choice 0 in the sink stands for all of them.
    EXPECT_EQ(cameras.queries.load(), 2);
    // Each camera answered twice, but the sink refused the second, equal line.
    ASSERT_EQ(sink.lines.size(), 2u);
    EXPECT_EQ(sink.lines[0], "KORVEX MJPEG : MAC=A0-B1-C2-D3-E4-F5,  IP=127.0.0.3,  Port=81");
    EXPECT_EQ(sink.lines[1], "KORVEX HD : MAC=00-02-03-04-05-06,  IP=127.0.0.3,  Port=8080");
    EXPECT_EQ(sink.ended.load(), 1);
    // MJPEG was announced before HD; replies were reported by their sender, junk included.
    const auto at = [&](const std::string& s) {
        // A text that never came gives the length of the list, which lies past every real index.
        return std::find(sink.statuses.begin(), sink.statuses.end(), s) - sink.statuses.begin();
    };
    EXPECT_LT(at("Searching for KORVEX MJPEG cameras..."), at("Searching for KORVEX HD cameras..."));
    EXPECT_EQ(std::count(sink.statuses.begin(), sink.statuses.end(), "Reply from 127.0.0.1"), 12);
    // Quiet periods report progress every 50 empty waits (200 of the 201 before giving up).
    EXPECT_EQ(std::count(sink.statuses.begin(), sink.statuses.end(), "Still searching..."), 8);
}

TEST_F(CameraSearchOnLoopback, OneProtocolCountsOnlyNewLines)
{
    LoopbackCameras cameras;
    UseResponder(cameras.port);
    RecordingSink sink(DISCOVERY_PROTOCOL_HD);
    const TDISCOVERY_PROTOCOL& hd = GetDiscoveryProtocol(DISCOVERY_PROTOCOL_HD);
    // The query travels in a buffer that the call may write to, so it is copied in afresh before
    // each run.
    std::vector<BYTE> buffer(DISCOVERY_BUFFER_SIZE);
    memcpy(buffer.data(), hd.query, hd.queryLength);
    // The result is the number of new lines: two equal answers from one camera count as 1. The
    // group address passed here is replaced by the override, so the query still goes to the
    // responder.
    EXPECT_EQ(RunDiscoveryQuery(2, hd.targetAddress, hd.targetPort, buffer.data(), hd.queryLength,
                                hd.parser, &sink), 1);
    // A second run finds the same camera, which the list holds already.
    memcpy(buffer.data(), hd.query, hd.queryLength);
    EXPECT_EQ(RunDiscoveryQuery(2, hd.targetAddress, hd.targetPort, buffer.data(), hd.queryLength,
                                hd.parser, &sink), 0);
    EXPECT_EQ(sink.lines.size(), 1u);
}

TEST_F(CameraSearchOnLoopback, StoppingEndsTheSearchAndStillPostsTheNotice)
{
    LoopbackCameras cameras;
    UseResponder(cameras.port);
    RecordingSink sink(0);
    // The flag goes up while the first result is being added. The camera of the first protocol is
    // therefore listed, and the second query is not sent.
    sink.stopAfterFirstLine = true;
    CameraSearchThreadProc(&sink);
    EXPECT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(cameras.queries.load(), 1); // "KORVEX HD" never started
    EXPECT_EQ(sink.ended.load(), 1);

    // Stopped before it began, the search shows no status at all but still posts its notice, so
    // whoever waits for the end is not left waiting.
    RecordingSink stoppedBefore(DISCOVERY_PROTOCOL_MJPEG);
    stoppedBefore.stopped = true;
    CameraSearchThreadProc(&stoppedBefore);
    EXPECT_TRUE(stoppedBefore.statuses.empty());
    EXPECT_EQ(stoppedBefore.ended.load(), 1);
    std::vector<BYTE> buffer(DISCOVERY_BUFFER_SIZE);
    // -1 tells a stopped query from one that ran and found nothing new, which gives 0.
    EXPECT_EQ(RunDiscoveryQuery(1, INADDR_LOOPBACK, cameras.port, buffer.data(), 27, ParseMoSearchReply,
                                &stoppedBefore), -1);
}

TEST_F(CameraSearchOnLoopback, APortHeldByAnotherProgramShowsTheBoxAndEndsThatProtocol)
{
    // Another program holds the search port (no SO_REUSEADDR on either socket).
    const int holder = CreateUdpSocket();
    const sockaddr_in local = MakeAddress(INADDR_LOOPBACK, 0);
    ASSERT_EQ(bind(holder, reinterpret_cast<const sockaddr*>(&local), sizeof(local)), 0);
    TDiscoveryNetwork network = DefaultDiscoveryNetwork();
    network.bindAddress = INADDR_LOOPBACK;
    // The holder was bound to a port picked by the system, and that same number becomes the
    // search's own port. The clash is certain without relying on a fixed port being free.
    network.bindPort[1] = GetBoundPort(holder);
    network.overrideTarget = true;
    network.targetAddress = INADDR_LOOPBACK;
    network.targetPort = 9; // nothing is sent
    network.pauseMs = 0;
    SetDiscoveryNetwork(network);

    // Created before the search, so that the box raised inside it is recorded.
    CMessageBoxRecorder boxes;
    RecordingSink sink(DISCOVERY_PROTOCOL_MJPEG);
    CameraSearchThreadProc(&sink);
    // The failed bind gives one box, not one for each retry or reply, and the closing notice is
    // posted all the same.
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Entries()[0].request.captionId, 179u);
    EXPECT_EQ(boxes.Entries()[0].request.textId, 238u);
    EXPECT_EQ(sink.ended.load(), 1);
    CloseSocket(holder);
}

// A responder on 127.0.0.1 answering every query with every one of its replies.
class Responder
{
public:
    // The replies are set before the thread starts and not changed afterwards, so the thread reads
    // them without a lock. As above, the thread starts after the bind, when `port` is known.
    explicit Responder(std::vector<std::vector<BYTE>> replies) : m_replies(std::move(replies))
    {
        m_fd = CreateUdpSocket();
        const sockaddr_in local = MakeAddress(INADDR_LOOPBACK, 0);
        EXPECT_EQ(bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)), 0);
        port = GetBoundPort(m_fd);
        m_thread = std::thread([this] {
            std::vector<BYTE> query(2048);
            while (!m_stop) {
                if (WaitReadable(m_fd, 20) != 1)
                    continue;
                sockaddr_in from{};
                socklen_t fromLength = sizeof(from);
                // The query is received but not examined. Both protocols get the full set, so each
                // parser must also refuse the replies meant for the other.
                if (recvfrom(m_fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength) <= 0)
                    continue;
                for (const std::vector<BYTE>& reply : m_replies)
                    sendto(m_fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
            }
        });
    }
    ~Responder()
    {
        // Stop, join, close: the socket must stay open until the thread has left its loop.
        m_stop = true;
        m_thread.join();
        CloseSocket(m_fd);
    }
    WORD port = 0;

private:
    std::vector<std::vector<BYTE>> m_replies;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Puts the status line in front and a valid port behind, so a refusal can come only from the
// address or the MAC in `fields`. Each field must bring its own line end, or the port would run
// into it.
std::vector<BYTE> HdsReply(const std::string& fields)
{
    const std::string text = "HDS/1.0 200 OK\r\n" + fields + "Http-Port=80\r\n";
    return std::vector<BYTE>(text.begin(), text.end());
}

// Devices on the LAN answer the search with replies that name no camera: the broadcast and
// network addresses of the station's own subnets, multicast MACs, an address 0 behind another
// key that ends in "IP=". Only the real cameras are listed. Here the station's own interfaces
// (loopback: 127.0.0.0/8).
TEST_F(CameraSearchOnLoopback, OnlyTheRealCamerasAreListed)
{
    Responder responder({
        HdsReply("IP=127.0.0.5\r\nMAC=00-1A-2B-3C-4D-5E\r\n"),                       // a camera
        MoReply("001A2B3C4D5F", 0x7F000006, 0xFF000000, 0x7F000001, 81),              // a camera
        HdsReply("ServerIP=192.0.2.53\r\nIP=127.0.0.8\r\nMAC=00-1A-2B-3C-4D-60\r\n"), // a camera
        HdsReply("IP=127.255.255.255\r\nMAC=00-1A-2B-3C-4D-61\r\n"),
        HdsReply("IP=127.0.0.0\r\nMAC=00-1A-2B-3C-4D-62\r\n"),
        HdsReply("IP=127.0.0.9\r\nMAC=01-00-5E-01-02-03\r\n"),
        HdsReply("ServerIP=192.0.2.53\r\nIP=0.0.0.0\r\nMAC=00-1A-2B-3C-4D-64\r\n"),
        MoReply("01005E010203", 0x7F00000A, 0xFF000000, 0x7F000001, 81),
        MoReply("001A2B3C4D65", 0x7FFFFFFF, 0xFF000000, 0x7F000001, 81),
    });
    UseResponder(responder.port);
    RecordingSink sink(0);
    CameraSearchThreadProc(&sink);
    // The order is part of the check: MJPEG is searched first, so its camera leads although it is
    // second in the set. The HD cameras follow in the order their replies were sent.
    EXPECT_EQ(sink.lines, (std::vector<std::string>{
                              "KORVEX MJPEG : MAC=00-1A-2B-3C-4D-5F,  IP=127.0.0.6,  Port=81",
                              "KORVEX HD : MAC=00-1A-2B-3C-4D-5E,  IP=127.0.0.5,  Port=80",
                              "KORVEX HD : MAC=00-1A-2B-3C-4D-60,  IP=127.0.0.8,  Port=80",
                          }));
}

// The same on a /24 the station is on: its x.x.x.0 and x.x.x.255 are no cameras, a /31 has
// neither network nor broadcast address, and the station's own addresses are no camera's.
TEST_F(CameraSearchOnLoopback, TheEdgesOfEverySubnetOfTheStationAreNoCameras)
{
    Responder responder({
        HdsReply("IP=192.168.1.20\r\nMAC=00-1A-2B-3C-4D-5E\r\n"),
        HdsReply("IP=192.168.1.255\r\nMAC=00-1A-2B-3C-4D-61\r\n"),
        HdsReply("IP=192.168.1.0\r\nMAC=00-1A-2B-3C-4D-62\r\n"),
        HdsReply("IP=10.9.8.7\r\nMAC=00-1A-2B-3C-4D-63\r\n"),
        HdsReply("IP=192.168.1.7\r\nMAC=00-1A-2B-3C-4D-64\r\n"),
        HdsReply("IP=10.9.8.6\r\nMAC=00-1A-2B-3C-4D-65\r\n"),
        HdsReply("IP=192.168.1.6\r\nMAC=00-1A-2B-3C-4D-66\r\n"),
    });
    UseResponder(responder.port);
    TDiscoveryNetwork network = DefaultDiscoveryNetwork();
    network.bindAddress = INADDR_LOOPBACK;
    network.bindPort[1] = network.bindPort[2] = 0;
    network.overrideTarget = true;
    network.targetAddress = INADDR_LOOPBACK;
    network.targetPort = responder.port;
    network.pauseMs = 0;
    // With this set, the search uses the list below in place of the machine's own interfaces, so
    // the result does not depend on where the test runs. Each entry is an address of the station
    // followed by its mask; the address matters too, because it is refused as a camera.
    network.overrideSubnets = true;
    network.subnets = {{0xC0A80107, 0xFFFFFF00}, {0x0A090806, 0xFFFFFFFE}}; // 192.168.1.7/24, 10.9.8.6/31
    SetDiscoveryNetwork(network);
    RecordingSink sink(DISCOVERY_PROTOCOL_HD);
    CameraSearchThreadProc(&sink);
    EXPECT_EQ(sink.lines, (std::vector<std::string>{
                              "KORVEX HD : MAC=00-1A-2B-3C-4D-5E,  IP=192.168.1.20,  Port=80",
                              "KORVEX HD : MAC=00-1A-2B-3C-4D-63,  IP=10.9.8.7,  Port=80",
                              "KORVEX HD : MAC=00-1A-2B-3C-4D-66,  IP=192.168.1.6,  Port=80",
                          }));
}

} // namespace

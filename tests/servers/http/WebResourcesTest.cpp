/*
 * Checks the texts the web server makes on request and its reading of query strings: SMIL pages
 * with their regions, PTZ moves, client ids and the settings document. The fixture hands the
 * server a set of test channels and fixes the channel count and RTSP port, which the builders read
 * from globals. Smil goes straight to the page builder, while the test over all host lengths sends
 * a query through ParseSmilQuery first and builds the page from what it returned. Tests that need
 * other counts or ports set the globals before building.
 */
#include "servers/http/WebResources.h"

#include "WebServerTestSupport.h"
#include "core/ChannelRecords.h"
#include "core/IniSettings.h"

#include <gtest/gtest.h>

#include <set>

using namespace webtest;

namespace {

class WebServerResources : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetWebChannels(&m_channels);
        g_ChannelCount = 6;
        nRtspServerPort = 8554;
        // All 16 channels get a source although the count is 6, so it is the channel count that
        // ends a page in the tests, not a lack of sources.
        for (DWORD ch = 0; ch < 16; ++ch)
            m_channels.SetSource(ch, true);
    }
    // The server holds a pointer to a member of this fixture, so it is taken back before the
    // fixture goes away.
    void TearDown() override { SetWebChannels(nullptr); }

    static std::string Smil(int32_t menu, int32_t page, const char* url = "h")
    {
        // The builder returns the length of the text, and the string is cut to it, so the unused
        // rest of the buffer stays out of the comparisons.
        std::vector<char> out(kSmilBufferSize);
        const int length = BuildSmilPage(out.data(), out.size(), menu, page, url);
        return std::string(out.data(), static_cast<size_t>(length));
    }

    TestWebChannels m_channels;
};

} // namespace

TEST_F(WebServerResources, SmilPagesAndRegions)
{
    // Page 9 of a four-cell layout over six channels is the last page: channels 5 and 6.
    const std::string page = Smil(4, 9);
    EXPECT_NE(page.find("<meta name=\"base\" content=\"rtsp://h:8554/\"/>\r\n"), std::string::npos);
    EXPECT_NE(page.find("<root-layout id=\"main\" width=\"704\" height=\"528\" background-color=\"#111111\"/>"),
              std::string::npos);
    // Six channels in cells of four make two pages, so page 9 becomes page 2 and starts at channel
    // (2 - 1) * 4 + 1 = 5. Region numbers start again at 1 on each page, and a cell is 704 / 2 by
    // 528 / 2.
    EXPECT_NE(page.find("<region id=\"myreg1\" left=\"0\" top=\"0\" width=\"352\" height=\"264\" fit=\"fill\"/>\r\n"
                        "<region id=\"myreg2\" left=\"352\" top=\"0\" width=\"352\" height=\"264\" fit=\"fill\"/>\r\n"
                        "</layout>"),
              std::string::npos);
    EXPECT_NE(page.find("<par>\r\n<video src=\"video/live.sdp?ch=5\" region=\"myreg1\"/>\r\n"
                        "<video src=\"video/live.sdp?ch=6\" region=\"myreg2\"/>\r\n</par>\r\n</body>\r\n</smil>\r\n"),
              std::string::npos);
    EXPECT_EQ(page.rfind("<smil>\r\n<head>\r\n<meta name=\"title\" content=\"QuickTime Smil\"/>\r\n", 0), 0u);

    const std::string two = Smil(2, 1);
    // Two cells stand side by side at half width, so the whole layout is only 264 high instead of
    // 528.
    EXPECT_NE(two.find("width=\"704\" height=\"264\""), std::string::npos);
    EXPECT_NE(two.find("myreg2\" left=\"352\" top=\"0\" width=\"352\" height=\"264\""), std::string::npos);
    EXPECT_EQ(two.find("myreg3"), std::string::npos);

    // A channel without a source leaves its cell empty; region numbers count shown channels.
    m_channels.SetSource(0, false);
    const std::string gap = Smil(4, 0); // a page below 1 counts as 1
    // Channel 2 stays in the second cell, at left 352, but gets region number 1. The video entry
    // must use the same number, or it would point to a region that does not exist.
    EXPECT_NE(gap.find("myreg1\" left=\"352\" top=\"0\""), std::string::npos);
    EXPECT_NE(gap.find("ch=2\" region=\"myreg1\""), std::string::npos);
    EXPECT_EQ(gap.find("ch=1\""), std::string::npos);

    // A layout size the frame pages never send gets no region and no video.
    const std::string three = Smil(3, 1);
    EXPECT_EQ(three.find("<region"), std::string::npos);
    EXPECT_EQ(three.find("<video"), std::string::npos);

    // m is the layout size and c the cell, counted from 0. Thirds are rounded down, 704 / 3 = 234,
    // and the large cell of the six layout is two of them, 468 by 352. Cells 1 and 2 stand to its
    // right and 3 to 5 below it. In the 16 layout, cell 5 is column 1 of row 1, so it starts at
    // 176, 132.
    const struct
    {
        int32_t m, c;
        TSMIL_REGION r;
    } regions[] = {
        {1, 0, {0, 0, 704, 528}},      {6, 0, {0, 0, 468, 352}},     {6, 1, {468, 0, 234, 176}},
        {6, 2, {468, 176, 234, 176}},  {6, 3, {0, 352, 234, 176}},   {6, 5, {468, 352, 234, 176}},
        {9, 8, {468, 352, 234, 176}},  {16, 5, {176, 132, 176, 132}}, {4, 3, {352, 264, 352, 264}},
    };
    for (const auto& c : regions) {
        // No expected value is negative, so a field the call leaves unset shows up in the
        // comparison.
        TSMIL_REGION r = {-1, -1, -1, -1};
        ASSERT_EQ(GetSmilRegion(704, 528, c.m, c.c, &r), 1);
        EXPECT_EQ(std::vector<int32_t>({r.left, r.top, r.width, r.height}),
                  std::vector<int32_t>({c.r.left, c.r.top, c.r.width, c.r.height}))
            << c.m << "/" << c.c;
    }
    TSMIL_REGION r;
    for (int32_t m : {0, 3, 5, 8, 17, -1})
        EXPECT_EQ(GetSmilRegion(704, 528, m, 0, &r), 0) << m;
}

TEST_F(WebServerResources, SmilQueryReading)
{
    struct Case
    {
        const char* query;
        bool ok;
        int32_t menu, page;
        const char* url;
    } cases[] = {
        {"MenuNum=4&PageNum=9&Url=h", true, 4, 9, "h"},
        {"MenuNum=16&PageNum=2&Url=192.168.1.20", true, 16, 2, "192.168.1.20"},
        {"MenuNum=1&PageNum=1&Url=[::1]", true, 1, 1, "[::1]"},
        {"MenuNum=4&PageNum=1", false, 0, 0, ""},
        {"PageNum=1&Url=h", false, 0, 0, ""},
        {"PageNum=1&MenuNum=4&Url=h", false, 0, 0, ""}, // MenuNum must be the first parameter
        {"", false, 0, 0, ""},
        // A host text that could change the document counts as missing.
        {"MenuNum=4&PageNum=1&Url=h\"/><x", false, 0, 0, ""},
        {"MenuNum=4&PageNum=1&Url=h&x=1", false, 0, 0, ""},
        {"MenuNum=4&PageNum=1&Url=", false, 0, 0, ""},
    };
    for (const Case& c : cases) {
        TSMIL_QUERY q;
        EXPECT_EQ(ParseSmilQuery(c.query, &q), c.ok) << c.query;
        // The fields are compared only for accepted queries; what a refused query leaves in q is
        // not laid down here.
        if (c.ok) {
            EXPECT_EQ(q.menuNum, c.menu) << c.query;
            EXPECT_EQ(q.pageNum, c.page) << c.query;
            EXPECT_EQ(q.url, c.url) << c.query;
        }
    }
    TSMIL_QUERY q;
    // The longest host text is 255 characters; one more refuses the whole query and does not
    // shorten the host.
    EXPECT_FALSE(ParseSmilQuery("MenuNum=4&PageNum=1&Url=" + std::string(256, 'a'), &q));
    EXPECT_TRUE(ParseSmilQuery("MenuNum=4&PageNum=1&Url=" + std::string(255, 'a'), &q));
}

// Every host text the reader takes, up to its 255 characters, with the largest port and a full
// page of 16 channels: the document keeps its base address, its layout and every cell.
TEST_F(WebServerResources, SmilPageIsWholeForEveryHostTheReaderTakes)
{
    g_ChannelCount = 16;
    // 65535 is the largest port and has the most digits, so together with 16 regions and 16 videos
    // the page comes out as long as the settings allow.
    nRtspServerPort = 65535;
    std::string regions, videos;
    for (int k = 1; k <= 16; ++k) {
        TSMIL_REGION r;
        // The positions come from GetSmilRegion itself, so this test shows that the page is
        // complete, while the positions are checked in SmilPagesAndRegions.
        ASSERT_EQ(GetSmilRegion(704, 528, 16, k - 1, &r), 1);
        regions += "<region id=\"myreg" + std::to_string(k) + "\" left=\"" + std::to_string(r.left) + "\" top=\""
            + std::to_string(r.top) + "\" width=\"176\" height=\"132\" fit=\"fill\"/>\r\n";
        videos += "<video src=\"video/live.sdp?ch=" + std::to_string(k) + "\" region=\"myreg" + std::to_string(k)
            + "\"/>\r\n";
    }
    for (size_t length = 1; length <= 255; ++length) {
        // A name of labels, and an IPv6 text in brackets where it has room.
        std::vector<std::string> hosts = {std::string(length, 'a')};
        // A dot at index 3, 7, 11 and so on makes labels of three letters, such as aaa.aaa for
        // length 7.
        for (size_t i = 3; i < length; i += 4)
            hosts[0][i] = '.';
        if (length >= 3)
            hosts.push_back("[" + std::string(length - 2, ':') + "]");
        for (const std::string& host : hosts) {
            TSMIL_QUERY q;
            ASSERT_TRUE(ParseSmilQuery("MenuNum=16&PageNum=1&Url=" + host, &q)) << host;
            std::vector<char> out(kSmilBufferSize);
            const int n = BuildSmilPage(out.data(), out.size(), q.menuNum, q.pageNum, q.url.c_str());
            // A negative length becomes an empty page, which the size check below then reports.
            const std::string page(out.data(), size_t(std::max(n, 0)));
            const std::string expected = "<meta name=\"base\" content=\"rtsp://" + host + ":65535/\"/>\r\n<layout>\r\n"
                "<root-layout id=\"main\" width=\"704\" height=\"528\" background-color=\"#111111\"/>\r\n"
                + regions + "</layout>\r\n</head>\r\n<body>\r\n<par>\r\n" + videos
                + "</par>\r\n</body>\r\n</smil>\r\n";
            // This must stop the test before the next line: with a page shorter than expected, the
            // subtraction would wrap around and substr would throw.
            ASSERT_GE(page.size(), expected.size()) << host.size();
            EXPECT_EQ(page.substr(page.size() - expected.size()), expected) << host.size();
            EXPECT_EQ(page.rfind("<smil>\r\n<head>\r\n", 0), 0u);
        }
    }
}

TEST_F(WebServerResources, PtzMovesAndClientIds)
{
    // The code follows the word alone, whatever the channel. Words must match in full: "up" is
    // unknown because the upward move is called "top", and a further parameter after the move also
    // gives -1.
    const std::pair<const char*, int> moves[] = {
        {"ch=2&move=left", 1}, {"ch=1&move=stop", 0},   {"ch=1&move=right", 2},  {"ch=1&move=top", 3},
        {"ch=1&move=bottom", 4}, {"ch=1&move=zoomin", 5}, {"ch=1&move=zoomout", 6}, {"ch=1&move=auto", 7},
        {"ch=1&move=up", -1},  {"ch=1&move=left&x=1", -1}, {"ch=1", -1},          {"ch=1&move=", -1},
    };
    for (const auto& [query, code] : moves)
        EXPECT_EQ(ParsePtzMove(query), code) << query;

    char id[32];
    MakeMmsClientId(id, 10);
    // The length asked for does not include the closing zero, so the buffer needs at least 11
    // bytes. The digit 0 does not occur in an id.
    ASSERT_EQ(std::strlen(id), 10u);
    for (char c : std::string(id))
        EXPECT_TRUE(c >= '1' && c <= '9') << id;
    char again[32];
    MakeMmsClientId(again, 10);
    EXPECT_STREQ(id, again); // the same second gives the same id
}

TEST_F(WebServerResources, SettingsDocument)
{
    // Each CHREC value is a bit mask in which channel n has bit n - 1. Channels 1 and 3 give 1 + 4
    // = 5 for MOV, channel 2 gives 2 for ASF, and FLV stays 0 because no channel records it.
    g_ChannelCount = 3;
    nRtspServerPort = 554;
    // Channels 1 and 3 record MP4, channel 2 ASF.
    g_RecordConfig[0].recfile = 1;
    g_RecordConfig[1].recfile = 5;
    g_RecordConfig[2].recfile = 1;
    std::string doc(kConfigXmlBufferSize, '\0');
    doc.resize(static_cast<size_t>(BuildConfigXml(doc.data())));
    EXPECT_EQ(doc, "<?xml version=\"1.0\" ?>\r\n<SETTING>\r\n<CHANNELNUM>3</CHANNELNUM>\r\n"
                   "<RTSPPORT>554</RTSPPORT>\r\n<CHREC_MOV>5</CHREC_MOV>\r\n<CHREC_ASF>2</CHREC_ASF>\r\n"
                   "<CHREC_FLV>0</CHREC_FLV>\r\n</SETTING>\r\n");
}

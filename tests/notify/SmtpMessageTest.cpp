/*
 * Builds whole messages with CSmtpMessage::BuildMimeText and checks them in two ways: against the
 * exact text, and through Describe, which parses the text and lists headers, defects and parts.
 * The fixture fixes the clock, which makes the Date header predictable, and supplies a filled
 * message that each test alters before building. Attachments are real files in a temporary folder.
 * Description lines ending in an MD5 are compared only by their beginning.
 */
#include "notify/MimeTypes.h"
#include "notify/SmtpMessage.h"

#include "MailTestSupport.h"

#include <gtest/gtest.h>

using namespace mailtest;

namespace {

// The fixed headers in the order of a first build, between Date and Content-Type. A second build
// changes this order, as the rebuild test shows.
const std::string kHeadTail = "Importance: Normal\r\n"
                              "X-Mailer: Halcyonwatch Mailer\r\n"
                              "X-MSMail-Priority: Normal\r\n"
                              "X-Priority: 3 (Normal)\r\n"
                              "MIME-Version: 1.0\r\n";

// Each test gets its own folder for attachments and runs under the fixed clock, which it may alter
// before it builds a message.
class SmtpMessageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/hw-mime-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // A message as SendMail fills it, dated by the fixed clock.
    CSmtpMessage Message()
    {
        CSmtpMessage message;
        // Hours and minutes written as one decimal number, not minutes: 100 is +0100, 530 is
        // +0530, -330 is -0330.
        message.m_zone = 100;
        message.m_sender = CSmtpAddress("alice@example.org", "alice");
        message.m_recipient = CSmtpAddress("bob@example.org", "bob");
        message.m_subject = "Alarm";
        message.m_bodies.emplace_back("Motion on channel 1\r\n", "text/plain", "utf-8");
        return message;
    }

    FixedClock clock;
    // Declared after the clock it points to, so it is destroyed first and does not outlive it.
    ScopedClock useClock{&clock};
    std::string dir;
};

} // namespace

// RFC 5322 form: a two-digit hour, and a zone that is known, UTC included, as +0000.
TEST_F(SmtpMessageTest, DateHeaderHasTwoDigitHoursAndTheZoneAsKnown)
{
    struct Case
    {
        WORD hour;
        int32_t zone;
        const char* date;
    } cases[] = {
        {4, 0, "Date: Sat, 12 Dec 2026 04:05:09 +0000\r\n"},
        {16, 530, "Date: Sat, 12 Dec 2026 16:05:09 +0530\r\n"},
        {0, -330, "Date: Sat, 12 Dec 2026 00:05:09 -0330\r\n"},
        {23, -1200, "Date: Sat, 12 Dec 2026 23:05:09 -1200\r\n"},
    };
    for (const Case& c : cases) {
        // The hour is printed as the clock gives it; the zone is only added behind and does not
        // shift it, so 16 with zone 530 stays 16:05:09 +0530.
        clock.local.wHour = c.hour;
        CSmtpMessage message = Message();
        message.m_zone = c.zone;
        std::string text;
        message.BuildMimeText(text);
        EXPECT_NE(text.find(c.date), std::string::npos) << text.substr(0, 200);
    }
}

TEST_F(SmtpMessageTest, SinglePartHasNoBoundary)
{
    CSmtpMessage message = Message();
    std::string text;
    message.BuildMimeText(text);
    // The whole text is compared, so header order, the folds with CR LF and tab, and the lack of
    // any multipart line all count. Any change to the headers must be carried over here and to the
    // multipart text below.
    EXPECT_EQ(text, "From: \"alice\" <alice@example.org>\r\n"
                    "To: \"bob\" <bob@example.org>\r\n"
                    "Subject: Alarm\r\n"
                    "Date: Sat, 12 Dec 2026 16:05:09 +0100\r\n" +
                        kHeadTail +
                        "Content-Type: text/plain;\r\n\tcharset=\"utf-8\"\r\n"
                        "Content-Transfer-Encoding: 7bit\r\n"
                        "\r\n"
                        "Motion on channel 1\r\n");
}

TEST_F(SmtpMessageTest, MixedAlarmMailGoldenAndParsed)
{
    // 4 + 200 + 2 = 206 bytes, the size the parsed description must show.
    const std::string picture = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(200, '\x01') + "\xFF\xD9";
    CSmtpMessage message = Message();
    message.m_attachments.emplace_back(WriteFile(dir, "ch01.jpg", picture).c_str());
    message.m_attachments.emplace_back((dir + "/missing.jpg").c_str()); // left out silently
    std::string text;
    message.BuildMimeText(text);

    std::string base64;
    std::string name;
    // The expected base64 comes from the encoder itself, so the comparison below checks where the
    // block stands and how it is closed; exact base64 output is tested with the encoders.
    CSmtpMessage::EncodePart(ENCODING_BASE64, base64, name, picture.data(), picture.size());
    // The whole text can be compared only because the boundary is the same on each run. "_000_"
    // marks the outer level; a nested multipart has "_001_".
    const std::string boundary = "CSmtpMsgPart123X456_000_1234ABCD";
    EXPECT_EQ(text, "From: \"alice\" <alice@example.org>\r\n"
                    "To: \"bob\" <bob@example.org>\r\n"
                    "Subject: Alarm\r\n"
                    "Date: Sat, 12 Dec 2026 16:05:09 +0100\r\n" +
                        kHeadTail + "Content-Type: multipart/mixed;\r\n\tboundary=\"" + boundary +
                        "\"\r\n"
                        "\r\nThis is a multipart message in MIME format\r\n"
                        "\r\n--" + boundary + "\r\n"
                        "Content-Type: text/plain;\r\n\tcharset=\"utf-8\"\r\n"
                        "Content-Transfer-Encoding: 7bit\r\n\r\n"
                        "Motion on channel 1\r\n"
                        "\r\n--" + boundary + "\r\n"
                        "Content-Type: image/jpeg;\r\n\tname=\"ch01.jpg\"\r\n"
                        "Content-Transfer-Encoding: base64\r\n"
                        "Content-Disposition: attachment;\r\n\tfilename=\"ch01.jpg\"\r\n\r\n" +
                        base64 + "\r\n--" + boundary + "--\r\n");

    // The last entry stops at "md5=" on purpose: it is compared as a prefix, the others in full.
    const std::vector<std::string> expected = {
        "from: alice|alice@example.org",
        "to: bob|bob@example.org",
        "subject: Alarm",
        "date: 2026-12-12T16:05:09+01:00",
        "defects: 0",
        "multipart/mixed",
        "  text/plain 7bit charset=utf-8 text='Motion on channel 1\\r\\n'",
        "  image/jpeg base64 file=ch01.jpg attachment bytes=206 md5=" + std::string(""),
    };
    const auto parsed = Describe(text);
    // Checked first, so that the loop stays in range and an extra part, such as one for the
    // missing file, is noticed.
    ASSERT_EQ(parsed.size(), expected.size());
    for (size_t i = 0; i + 1 < expected.size(); ++i)
        EXPECT_EQ(parsed[i], expected[i]);
    EXPECT_EQ(parsed.back().rfind(expected.back(), 0), 0u) << parsed.back();
}

TEST_F(SmtpMessageTest, MultipartKindsAndNesting)
{
    // 11 characters and CR LF make the 13 bytes expected for the attachment.
    const std::string path = WriteFile(dir, "note.txt", "plain words\r\n");
    struct Case
    {
        const char* what;
        int bodies;
        int attachments;
        // With MULTIPART_CHOOSE the parts decide: two bodies alone are alternative, and a file
        // besides them makes an outer mixed with the alternative inside. A kind set beforehand is
        // kept.
        int32_t presetKind;
        std::vector<std::string> structure;
    };
    const Case cases[] = {
        {"two bodies", 2, 0, MULTIPART_CHOOSE,
         {"multipart/alternative", "  text/plain 7bit charset=utf-8 text='Motion on channel 1\\r\\n'",
          "  text/html 7bit charset=utf-8 text='<p>Motion</p>'"}},
        {"two bodies, one file", 2, 1, MULTIPART_CHOOSE,
         {"multipart/mixed", "  multipart/alternative",
          "    text/plain 7bit charset=utf-8 text='Motion on channel 1\\r\\n'",
          "    text/html 7bit charset=utf-8 text='<p>Motion</p>'",
          "  text/plain 7bit charset=utf-8 file=note.txt attachment bytes=13 md5=" }},
        {"related", 1, 1, MULTIPART_RELATED,
         {"multipart/related", "  text/plain 7bit charset=utf-8 text='Motion on channel 1\\r\\n'",
          "  text/plain 7bit charset=utf-8 file=note.txt attachment bytes=13 md5="}},
    };
    for (const auto& c : cases)
    {
        CSmtpMessage message = Message();
        // The type is given in capitals, while the parsed structure is expected in lower case.
        if (c.bodies == 2)
            message.m_bodies.emplace_back("<p>Motion</p>", "TEXT/HTML", "utf-8");
        // With null for name and type, the name comes from the path and the type from its ".txt";
        // 0 makes it an attachment and not inline.
        if (c.attachments)
            message.m_attachments.emplace_back(path.c_str(), nullptr, 0, nullptr, "utf-8");
        message.m_kind = c.presetKind;
        std::string text;
        message.BuildMimeText(text);
        // A second boundary may appear only when one multipart is nested in another, which needs
        // both two bodies and a file.
        EXPECT_EQ(text.find("_001_") != std::string::npos, c.bodies == 2 && c.attachments) << c.what;
        const auto parsed = Describe(text);
        // Five lines for from, to, subject, date and defects come before the structure. Unlike a
        // mail read from a peer, there is no envelope line.
        ASSERT_EQ(parsed.size(), 5 + c.structure.size()) << c.what;
        EXPECT_EQ(parsed[4], "defects: 0") << c.what;
        for (size_t i = 0; i < c.structure.size(); ++i)
            EXPECT_EQ(parsed[5 + i].rfind(c.structure[i], 0), 0u) << c.what << ": " << parsed[5 + i];
    }
}

TEST_F(SmtpMessageTest, HeaderValues)
{
    struct Case
    {
        int32_t zone;
        const char* dateSuffix;
    };
    for (const auto& c : {Case{100, "+0100"}, Case{-500, "-0500"}, Case{0, "+0000"}, Case{530, "+0530"}})
    {
        CSmtpMessage message = Message();
        message.m_zone = c.zone;
        std::string text;
        message.BuildMimeText(text);
        // The CR LF in the searched text makes sure that nothing follows the zone.
        EXPECT_NE(text.find(std::string("16:05:09 ") + c.dateSuffix + "\r\n"), std::string::npos) << c.zone;
    }

    // To continuations, an address without a name, non-ASCII names and subject as encoded words.
    CSmtpMessage message = Message();
    message.m_recipient = CSmtpAddress("bob@example.org");
    // Added to m_recipient, not in place of it: the To header starts with Bob, and each of these
    // follows on its own line after a tab.
    message.m_recipients = {CSmtpAddress("carol@example.org", "Carol"),
                            CSmtpAddress("dirk@example.org", "D\xC3\xBCrk")};
    // The literal is split because "c" is a hex digit and would be read as part of the escape
    // before it.
    message.m_sender = CSmtpAddress("alarm@example.org", "W\xC3\xA4" "chter");
    // Non-ASCII and long, so it must be encoded for the header; the check below wants it back in
    // one piece, with no blank lost or added.
    message.m_subject = "Alarm: Bewegung im Flur \xE2\x80\x94 Kanal 1 \xC3\xA4\xC3\xB6\xC3\xBC "
                        "und noch mehr Text, der lang genug ist";
    std::string text;
    message.BuildMimeText(text);
    // The encoded name is checked only up to its prefix here; the parsed line below shows that it
    // decodes to the right letters.
    EXPECT_NE(text.find("To: <bob@example.org>,\r\n\t\"Carol\" <carol@example.org>,\r\n\t=?utf-8?B?"),
              std::string::npos);
    const auto parsed = Describe(text);
    ASSERT_GE(parsed.size(), 5u);
    EXPECT_EQ(parsed[0], "from: W\xC3\xA4" "chter|alarm@example.org");
    // The address without a name leaves nothing before its "|".
    EXPECT_EQ(parsed[1], "to: |bob@example.org, Carol|carol@example.org, D\xC3\xBCrk|dirk@example.org");
    EXPECT_EQ(parsed[2], "subject: " + message.m_subject);
    EXPECT_EQ(parsed[4], "defects: 0");
}

TEST_F(SmtpMessageTest, RebuildMovesTheReplacedHeadersLast)
{
    CSmtpMessage message = Message();
    message.m_bodies.emplace_back("<p>x</p>", "text/html", "utf-8");
    std::string text;
    message.BuildMimeText(text);
    // The second build works on the headers left by the first. Each name is expected once below,
    // so headers must be replaced and not added again, and `text` must not keep the first result.
    message.BuildMimeText(text);
    std::vector<std::string> names;
    // Walks the header lines up to the empty line that ends them. Lines that begin with a tab
    // continue the header before and give no name.
    for (size_t pos = 0; pos < text.size() && text.compare(pos, 2, "\r\n") != 0;)
    {
        const size_t end = text.find("\r\n", pos);
        if (text[pos] != '\t')
            names.push_back(text.substr(pos, text.find(':', pos) - pos));
        pos = end + 2;
    }
    // In a first build Importance and the X- headers stand before MIME-Version and Content-Type.
    // Here they follow them, because a replaced header is taken out and put at the end.
    EXPECT_EQ(names, (std::vector<std::string>{"From", "To", "Subject", "Date", "MIME-Version",
                                               "Content-Type", "Importance", "X-Mailer",
                                               "X-MSMail-Priority", "X-Priority"}));
}

TEST_F(SmtpMessageTest, AttachmentNamesAndTypes)
{
    // The type is looked up by the name from its first dot on, without regard to case. So
    // "pic.backup.jpg" finds no entry and, like a name without a dot, gets the general type.
    EXPECT_EQ(LookupMimeType("a.jpg"), "image/jpeg");
    EXPECT_EQ(LookupMimeType("A.JPG"), "image/jpeg");
    EXPECT_EQ(LookupMimeType("pic.backup.jpg"), "application/octet-stream"); // key ".backup.jpg"
    EXPECT_EQ(LookupMimeType("README"), "application/octet-stream");

    // The length is given because the first byte is zero; without it the string would be empty.
    const std::string path = WriteFile(dir, "README", std::string("\0\1\2", 3));
    CSmtpMessage message = Message();
    message.m_attachments.emplace_back(path.c_str());                              // name after the last "/"
    // The type follows the display name, so ".png" gives image/png although the file is README.
    message.m_attachments.emplace_back(path.c_str(), "shot.png", 1);               // display name, inline
    message.m_attachments.emplace_back(path.c_str(), "clip.bin", 0, "video/mp4"); // own type wins
    std::string text;
    message.BuildMimeText(text);
    const auto parsed = Describe(text);
    // Five header lines, the multipart line, the text and three attachments, so the attachments
    // are entries 7 to 9.
    ASSERT_EQ(parsed.size(), 10u);
    EXPECT_EQ(parsed[7].rfind("  application/octet-stream base64 file=README attachment", 0), 0u) << parsed[7];
    EXPECT_EQ(parsed[8].rfind("  image/png base64 file=shot.png inline", 0), 0u) << parsed[8];
    EXPECT_EQ(parsed[9].rfind("  video/mp4 base64 file=clip.bin attachment", 0), 0u) << parsed[9];
}

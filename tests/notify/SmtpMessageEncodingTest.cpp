/*
 * Checks the encoders of CSmtpMessage against exact output, without building a message. EncodePart
 * picks or is told an encoding, rewrites the text in place and reports the encoding's name.
 * Quoted-printable, line wrapping and the 8-bit filter are then tested on their own, mostly at the
 * line length limit of 76.
 */
#include "notify/SmtpMessage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// `name` is the transfer encoding that must be chosen for `input`, `output` the text that must
// replace it.
struct EncodeCase
{
    const char* what;
    std::string input;
    std::string name;
    std::string output;
};

std::string Repeat(char c, size_t n)
{
    return std::string(n, c);
}

} // namespace

TEST(SmtpMessageEncoding, ChoosesEncodesFoldsAndStuffs)
{
    // 40 + 1 + 39 = 80 characters, over the limit of 76. Before a CR LF it leads to
    // quoted-printable, cut at 75 characters plus "=". As the last line, without CR LF, it stays
    // 7bit and is folded after the blank.
    const std::string line80 = Repeat('a', 40) + " " + Repeat('b', 39);
    // Only 2 of its 43 bytes are above 127, few enough to be sent unchanged as 8bit.
    const std::string eightBit = "caf\xC3\xA9 au lait, ok\r\nand another short line\r\n";
    const EncodeCase cases[] = {
        {"empty body", "", "base64", ""},
        {"short ASCII lines", "one\r\ntwo\r\n", "7bit", "one\r\ntwo\r\n"},
        {"long line before CR LF", line80 + "\r\nx", "quoted-printable",
         Repeat('a', 40) + " " + Repeat('b', 34) + "=\r\n" + Repeat('b', 5) + "\r\nx"},
        {"long last line folds at a break", line80, "7bit",
         Repeat('a', 40) + " \r\n" + Repeat('b', 39)},
        {"a few 8-bit bytes", eightBit, "8bit", eightBit},
        {"mostly 8-bit", "\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A", "base64", "gIGCg4SFhoeIiYo="},
        {"dot lines", ".start\r\n.\r\nmid.\r\n", "7bit", "..start\r\n..\r\nmid.\r\n"},
        {"LF-only lines are one line", std::string(40, 'c') + "\n" + std::string(40, 'd'), "7bit",
         std::string(40, 'c') + "\n" + std::string(35, 'd') + "\r\n" + std::string(5, 'd')},
    };
    for (const auto& c : cases)
    {
        // The preset name shows that EncodePart sets one even for an empty body.
        std::string text = c.input, name = "unset";
        CSmtpMessage::EncodePart(ENCODING_CHOOSE, text, name, nullptr, 0);
        EXPECT_EQ(name, c.name) << c.what;
        EXPECT_EQ(text, c.output) << c.what;
    }

    // Data bytes win over the text; a picture is far below 90 % printable.
    const unsigned char jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0xFF, 0xD9};
    std::string text = "ignored", name;
    CSmtpMessage::EncodePart(ENCODING_CHOOSE, text, name, jpeg, sizeof jpeg);
    EXPECT_EQ(name, "base64");
    EXPECT_EQ(text, "/9j/4AAQSkZJRgD/2Q==");

    // Base64 lines are exactly 76 long; an unknown code gives nothing and keeps the name.
    const std::string block(100, '\x01');
    CSmtpMessage::EncodePart(ENCODING_BASE64, text, name, block.data(), block.size());
    EXPECT_EQ(text.find("\r\n"), 76u);
    EXPECT_EQ(text.size(), 136u + 2);
    name = "kept";
    text = "abc";
    CSmtpMessage::EncodePart(9, text, name, nullptr, 0);
    EXPECT_EQ(text, "");
    EXPECT_EQ(name, "kept");
}

TEST(SmtpMessageEncoding, QuotedPrintable)
{
    // A line holds 75 characters and the soft break "=". After 73 x's an escape would fill columns
    // 74 to 76 and leave no room for that "=", so the break comes before it. Blanks and tabs are
    // escaped only at the end of a line.
    const std::pair<std::string, std::string> cases[] = {
        {"a=b", "a=3Db"},
        {"end \r\nnext\t", "end=20\r\nnext=09"},
        {Repeat('x', 100), Repeat('x', 75) + "=\r\n" + Repeat('x', 25)},
        // an escape is never split by a soft break
        {Repeat('x', 74) + "=" + Repeat('y', 5), Repeat('x', 74) + "=\r\n=3D" + Repeat('y', 5)},
        {Repeat('x', 73) + "\xE9" + Repeat('y', 5), Repeat('x', 73) + "=\r\n=E9" + Repeat('y', 5)},
        {Repeat('x', 76) + " ", Repeat('x', 75) + "=\r\nx=20"},
        {"\x7F\x01\r\n\r\n", "=7F=01\r\n\r\n"},
        {"", ""},
    };
    for (const auto& [in, expected] : cases)
    {
        std::string out;
        CSmtpMessage::EncodeQuotedPrintable(out, in);
        EXPECT_EQ(out, expected) << in;
    }
}

TEST(SmtpMessageEncoding, WrapLinesAndStrip8Bit)
{
    // 70 + 1 + 29 = 100 characters: the break falls after the blank, which stays on the first
    // line. Without a blank the cut is at exactly 76.
    const std::string blankAt70 = Repeat('a', 70) + " " + Repeat('b', 29);
    const std::pair<std::string, std::string> cases[] = {
        {blankAt70, Repeat('a', 70) + " \r\n" + Repeat('b', 29)},
        {Repeat('z', 100), Repeat('z', 76) + "\r\n" + Repeat('z', 24)},
        {"a-b;c\r\nd", "a-b;c\r\nd"},
        {"", ""},
    };
    for (const auto& [in, expected] : cases)
    {
        std::string out;
        CSmtpMessage::WrapLines(out, in, 76);
        EXPECT_EQ(out, expected) << in;
    }
    std::string out;
    // 0x7F is replaced as well, although it fits in 7 bits; each byte gives one "?".
    CSmtpMessage::Strip8Bit(out, "a\x7F\x80\xFFz");
    EXPECT_EQ(out, "a???z");
}

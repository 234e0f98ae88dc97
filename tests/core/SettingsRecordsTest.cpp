/*
 * Checks the byte layout of the settings file against the three global records it is read into and
 * written from. One test fills the records, writes them and compares the result with an image
 * built by hand through the Put helpers; another reads random bytes and looks for a stable round
 * trip; the last reads text fields that lack a terminator. ReadSettingsImage and
 * WriteSettingsImage work on the globals, so the tests share state, and a test that relies on
 * zeroed fields has to call ClearRecords first.
 */
#include "core/SettingsRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using Image = std::vector<BYTE>;

void Put8(Image& img, size_t offset, BYTE v) { img[offset] = v; }
// Numbers are stored low byte first: 0x1234 becomes 34 12.
void Put16(Image& img, size_t offset, WORD v)
{
    img[offset] = static_cast<BYTE>(v);
    img[offset + 1] = static_cast<BYTE>(v >> 8);
}
// Low byte first as well: 0x89ABCDEF becomes EF CD AB 89.
void Put32(Image& img, size_t offset, DWORD v)
{
    for (int i = 0; i < 4; ++i)
        img[offset + i] = static_cast<BYTE>(v >> (8 * i));
}
// Copies the characters without their NUL; the expected image starts out as zeros, which supplies
// it.
void PutText(Image& img, size_t offset, const char* text)
{
    std::memcpy(img.data() + offset, text, std::strlen(text));
}

// The records are globals that keep their values from one test to the next, so leftovers would
// otherwise end up in the written image.
void ClearRecords()
{
    std::memset(&g_SystemConfig, 0, sizeof g_SystemConfig);
    std::memset(g_MotionConfig, 0, sizeof g_MotionConfig);
    std::memset(&g_EmailFtpConfig, 0, sizeof g_EmailFtpConfig);
}

// Gives the byte fields the values seed to seed + 9. Seeds 40 and 80 therefore share no value, and
// a record written to the other's place shows up.
void FillMotion(TMOTION_CONFIG& m, BYTE seed)
{
    m.sch_onoff[7] = seed;
    m.schweekday[7][7] = seed + 1;
    m.mot_onoff[0] = seed + 2;
    m.motweekday[1][2] = seed + 3;
    m.motregion[7][0] = seed + 4;
    m.rectime = 0x1234;
    m.prerectime = 20;
    m.motsmart = seed + 5;
    m.audalarm = seed + 6;
    m.snp_onoff[1] = seed + 7;
    m.snpweekday[0][3] = seed + 8;
    m.snpGap = 0xBEEF;
    m.snpSave = seed + 9;
    std::strcpy(m.sRunProgPath, "/usr/bin/alarm");
}

// Mirrors FillMotion field by field, with base as the record's offset in the file; a change to one
// needs the same change in the other. Tables are stored row by row with eight bytes a row, so
// motweekday[1][2] is at 80 + 1 * 8 + 2 = base + 90.
void ExpectMotion(Image& img, size_t base, BYTE seed)
{
    Put8(img, base + 7, seed);
    Put8(img, base + 8 + 63, seed + 1);
    Put8(img, base + 72, seed + 2);
    Put8(img, base + 80 + 10, seed + 3);
    Put8(img, base + 144 + 56, seed + 4);
    Put16(img, base + 208, 0x1234);
    Put16(img, base + 210, 20);
    Put8(img, base + 212, seed + 5);
    Put8(img, base + 213, seed + 6);
    Put8(img, base + 214 + 1, seed + 7);
    Put8(img, base + 222 + 3, seed + 8);
    Put16(img, base + 286, 0xBEEF);
    Put8(img, base + 288, seed + 9);
    PutText(img, base + 289, "/usr/bin/alarm");
}

} // namespace

// Every field of the three records carries its own value; the image is built by hand from the
// documented offsets.
TEST(SettingsRecords, KnownValuesGiveTheDocumentedBytes)
{
    ClearRecords();
    TSYSTEM_CONFIG& s = g_SystemConfig;
    // For arrays the first and last elements are set, which pins down both the start and the
    // length of the array in the file.
    s.RecDriver[0] = 1;
    s.RecDriver[23] = 2;
    std::strcpy(s.sRecSnapPath, "Rec");
    s.nSnapQulity = 3;
    s.bOverlay = 4;
    s.bFccyuy2 = 5;
    s.usernum = 6;
    std::strcpy(s.username[0], "alice");
    std::strcpy(s.username[23], "zed");
    std::strcpy(s.password[0], "pw");
    std::strcpy(s.password[23], "sixteencharsxxxx");
    s.viewchannel[0][0] = 7;
    s.viewchannel[23][31] = 8;
    s.viewptz[0] = 9;
    s.viewptz[23] = 10;
    std::strcpy(s.h264domain, "h264.example");
    s.reserved1860[0] = 0x11;
    s.reserved1860[3] = 0x14;
    s.nStartMultiShow = 14;
    s.nStartShowMode = 3;
    s.nStartNeedLogin = 2;
    s.reserved1867 = 0x15;
    s.prog_starttick = 0x89ABCDEFu;
    s.bRtspServerLogin = 16;
    s.bWebServerLogin = 17;
    s.bH264ServerLogin = 18;
    s.nStartMonitor = 19;
    s.nAutoNextPage = 20;
    s.bShowFps = 21;
    s.nPipPostion = 22;
    std::strcpy(s.dyndnsDomain, "dd");
    std::strcpy(s.dyndnsUser, "du");
    std::strcpy(s.dyndnsPass, "dp");
    s.nStartGuiSize = 17;
    s.nDdnsProvider = 4;
    s.bDailyRestart = 1;
    s.reserved1962[0] = 0x31;
    s.reserved1962[45] = 0x32;
    FillMotion(g_MotionConfig[0], 40);
    FillMotion(g_MotionConfig[31], 80);
    TEMAILFTP_CONFIG& e = g_EmailFtpConfig;
    e.email_enable = 1;
    std::strcpy(e.smtp_server, "smtp.example");
    e.smtp_port = 465;
    e.smtp_ssl = 2;
    e.smtp_login = 3;
    std::strcpy(e.smtp_user, "su");
    std::strcpy(e.smtp_passwd, "sp");
    std::strcpy(e.email_from, "from@x");
    std::strcpy(e.email_to, "to@x");
    std::strcpy(e.email_subject, "subj");
    std::strcpy(e.email_body, "body");
    e.email_picnum = 4;
    e.ftp_enable = 5;
    std::strcpy(e.ftp_server, "ftp.example");
    e.ftp_port = 2121;
    e.ftp_login = 6;
    std::strcpy(e.ftp_user, "fu");
    std::strcpy(e.ftp_passwd, "fp");
    std::strcpy(e.ftp_dir, "/up");
    e.ftp_gap = 7;
    e.ftp_proxy = 8;
    std::strcpy(e.ftp_proxysrv, "proxy");
    e.ftp_proxymode = 9;
    std::strcpy(e.ftp_name, "pic");

    Image expected(SETTINGS_FILE_SIZE, 0);
    Put8(expected, 0, 1);
    Put8(expected, 23, 2);
    PutText(expected, 24, "Rec");
    Put8(expected, 184, 3);
    Put8(expected, 185, 4);
    Put8(expected, 186, 5);
    Put8(expected, 187, 6);
    PutText(expected, 188, "alice");
    // Names take 18 bytes each, so the last of the 24 starts at 188 + 23 * 18 = 602 and ends where
    // the passwords begin, at 620.
    PutText(expected, 188 + 23 * 18, "zed");
    PutText(expected, 620, "pw");
    PutText(expected, 620 + 23 * 18, "sixteencharsxxxx");
    Put8(expected, 1052, 7);
    // The last channel flag of the last user is at 1052 + 736 + 31 = 1819, just before viewptz at
    // 1820.
    Put8(expected, 1052 + 23 * 32 + 31, 8);
    Put8(expected, 1820, 9);
    Put8(expected, 1843, 10);
    PutText(expected, 1844, "h264.example");
    Put8(expected, 1860, 0x11);
    Put8(expected, 1863, 0x14);
    Put8(expected, 1864, 14);
    Put8(expected, 1865, 3);
    Put8(expected, 1866, 2);
    Put8(expected, 1867, 0x15);
    Put32(expected, 1868, 0x89ABCDEFu);
    // Covers the seven single-byte fields from bRtspServerLogin to nPipPostion, which were given
    // 16 to 22 in file order.
    for (BYTE i = 0; i < 7; ++i)
        Put8(expected, 1872 + i, 16 + i);
    PutText(expected, 1879, "dd");
    PutText(expected, 1911, "du");
    PutText(expected, 1943, "dp");
    Put8(expected, 1959, 17);
    Put8(expected, 1960, 4);
    Put8(expected, 1961, 1);
    Put8(expected, 1962, 0x31);
    Put8(expected, 2007, 0x32);
    ExpectMotion(expected, 2008, 40);
    // Motion records are 562 bytes apart. The 32nd starts at 19430 and ends at 19992, where the
    // mail and FTP record begins.
    ExpectMotion(expected, 2008 + 31 * 562, 80);
    const size_t f = 19992;
    Put8(expected, f + 0, 1);
    PutText(expected, f + 1, "smtp.example");
    Put16(expected, f + 66, 465);
    Put8(expected, f + 68, 2);
    Put8(expected, f + 69, 3);
    PutText(expected, f + 70, "su");
    PutText(expected, f + 102, "sp");
    PutText(expected, f + 134, "from@x");
    PutText(expected, f + 198, "to@x");
    PutText(expected, f + 262, "subj");
    PutText(expected, f + 390, "body");
    Put8(expected, f + 902, 4);
    Put8(expected, f + 903, 5);
    PutText(expected, f + 904, "ftp.example");
    Put16(expected, f + 984, 2121);
    Put8(expected, f + 986, 6);
    PutText(expected, f + 987, "fu");
    PutText(expected, f + 1051, "fp");
    PutText(expected, f + 1115, "/up");
    Put8(expected, f + 1243, 7);
    Put8(expected, f + 1244, 8);
    PutText(expected, f + 1245, "proxy");
    Put8(expected, f + 1325, 9);
    PutText(expected, f + 1326, "pic");

    // The filler 0xCC occurs nowhere in the expected image, so a byte the writer leaves out is
    // reported instead of passing as zero.
    Image written(SETTINGS_FILE_SIZE, 0xCC);
    WriteSettingsImage(written.data());
    for (size_t i = 0; i < SETTINGS_FILE_SIZE; ++i)
        ASSERT_EQ(written[i], expected[i]) << "at offset " << i;
}

TEST(SettingsRecords, EveryRecordSurvivesAWriteAndARead)
{
    // Random bytes make records with every field non-trivial (text fields get their NUL on read).
    Image noise(SETTINGS_FILE_SIZE);
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (BYTE& b : noise)
        b = static_cast<BYTE>(random());
    ReadSettingsImage(noise.data());
    // The first image, not the noise, is the reference for the round trip, because reading puts a
    // NUL into text fields and so changes some bytes.
    Image first(SETTINGS_FILE_SIZE);
    WriteSettingsImage(first.data());

    // Without this, a field that the second read skips would keep its value from the first and
    // still compare equal.
    ClearRecords();
    ReadSettingsImage(first.data());
    Image second(SETTINGS_FILE_SIZE);
    WriteSettingsImage(second.data());
    EXPECT_EQ(first, second);
    // Compares numbers with the raw noise, since a wrong byte order or offset shared by reader and
    // writer would survive the round trip.
    EXPECT_EQ(g_SystemConfig.prog_starttick,
              DWORD{noise[1868]} | DWORD{noise[1869]} << 8 | DWORD{noise[1870]} << 16 |
                  DWORD{noise[1871]} << 24);
    EXPECT_EQ(g_EmailFtpConfig.ftp_port, WORD(noise[19992 + 984] | noise[19992 + 985] << 8));
}

TEST(SettingsRecords, TextWithoutItsNulEndsInsideTheField)
{
    // Each field below is filled to its full size, so the reader has to give up text to make room
    // for the NUL: 160 bytes leave 159 characters, 32 leave 31. The name has 18 bytes; cutting at
    // 17 would split the ninth two-byte letter, so eight letters remain.
    Image img(SETTINGS_FILE_SIZE, 0);
    std::memset(img.data() + 24, 'x', 160);           // sRecSnapPath, no NUL
    for (int i = 0; i < 18; i += 2)                   // username[0]: nine "é", no NUL
        std::memcpy(img.data() + 188 + i, "\xC3\xA9", 2);
    std::memset(img.data() + 19992 + 1326, 'n', 32);  // ftp_name, the last field of the file
    ReadSettingsImage(img.data());
    EXPECT_EQ(std::strlen(g_SystemConfig.sRecSnapPath), 159u);
    EXPECT_STREQ(g_SystemConfig.username[0], "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
                                             "\xC3\xA9\xC3\xA9"); // cut before the ninth
    EXPECT_EQ(std::strlen(g_EmailFtpConfig.ftp_name), 31u);
    // The neighbouring name stays empty, so the overlong one did not run on into it.
    EXPECT_EQ(g_SystemConfig.username[1][0], '\0');
}

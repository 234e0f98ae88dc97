/*
 * Checks that ExportSettingsText turns the global settings records into the backup text and that
 * ImportSettingsText puts such a text back into the same globals. Because both work on shared
 * state, the round-trip tests fill the records, export, call ClearRecords and only then import, so
 * a restored value has to come from the text. Snapshot freezes the globals, which lets two states
 * be compared as bytes. The other tests feed the import hand-built lines, cut or altered files and
 * unusual line ends, and check which fields change and which keep their value.
 */
#include "settings/SettingsBackupFile.h"

#include "SettingsDialogSupport.h"
#include "core/TextField.h"

#include <gtest/gtest.h>

#include <random>

namespace {

std::string Fixture(const char* name)
{
    return std::string(HW_SOURCE_DIR) + "/tests/settings/fixtures/" + name;
}

// Builds one entry of the file: Line("nChConfigNum", "40") gives "#####nChConfigNum=40" followed
// by CR CR LF. The value goes in unchanged, so a case can place a CR or a line break inside it.
std::string Line(const std::string& key, const std::string& value)
{
    return "#####" + key + "=" + value + "\r\r\n";
}

// Two channels: a network camera of the table and another station, codec indexes with and
// without names, texts, lists and tables.
void FillTwoChannels()
{
    // Fields not set in this function are expected to be zero, which holds because the fixture
    // clears the records before each test. The golden file depends on the values here, so a change
    // to one of them needs a matching change in two-channels.cfg.
    nChConfigNum = 2;
    nWebServerPort = 8080;
    nRtspServerPort = 8554;
    nH264ServerPort = 17518;
    TCHANNEL_CONFIG& cam = g_ChannelConfig[0];
    cam.status = 1;
    cam.mode = CHANNEL_MODE_NETWORK;
    cam.width = 704;
    cam.height = 576;
    cam.framenum = 25;
    cam.netport = 80;
    cam.ipcamera = 1;
    // A model key holds the brand in the high byte and the model in the low byte, so this is model
    // 1 of brand 0.
    cam.ipcammodel = 0x0001;
    cam.rtspport = 554;
    cam.vidmirror = 2;
    CopyTextField(cam.netipaddr, "192.168.1.20");
    CopyTextField(cam.username, "admin");
    CopyTextField(cam.passwd, "pa ss");
    CopyTextField(cam.accessname, "/video.cgi");
    TCHANNEL_CONFIG& station = g_ChannelConfig[1];
    station.status = 1;
    station.mode = CHANNEL_MODE_NETWORK;
    station.netport = 17518;
    station.netchno = 3;
    station.ipcammodel = 0x0101; // not a camera: left out
    CopyTextField(station.netipaddr, "10.0.0.2");

    g_RecordConfig[0].enc_method = 1;
    g_RecordConfig[0].aud_method = 15; // no name: left out
    g_RecordConfig[0].recfile = 6;
    g_RecordConfig[0].bitrate = 1024;
    // Bit 31 is set, which makes the value negative as a signed 32-bit number, the form in which
    // the import reads this field.
    g_RecordConfig[0].videocolor = 0x80402010;
    g_RecordConfig[0].nAutoPTZList[0] = 3;
    g_RecordConfig[0].nAutoPTZList[1] = 7;
    CopyTextField(g_RecordConfig[0].chname, "Gate");
    g_RecordConfig[1].enc_method = 12;
    g_RecordConfig[1].aud_method = 1;
    CopyTextField(g_RecordConfig[1].chname, "Yard");

    g_MotionConfig[0].rectime = 30;
    g_MotionConfig[0].sch_onoff[0] = 1;
    g_MotionConfig[0].schweekday[0][2] = 18;
    g_MotionConfig[1].motregion[7][7] = 1;
    CopyTextField(g_MotionConfig[1].sRunProgPath, "C:\\alarm.exe");

    g_SystemConfig.RecDriver[0] = 1;
    g_SystemConfig.usernum = 2;
    CopyTextField(g_SystemConfig.username[0], "admin");
    CopyTextField(g_SystemConfig.password[0], "secret");
    CopyTextField(g_SystemConfig.username[1], "guard");
    g_SystemConfig.viewchannel[0][0] = 1;
    // Index 15 is channel 16, the last one whose view right travels in the file.
    g_SystemConfig.viewchannel[1][15] = 1;
    g_SystemConfig.viewchannel[1][16] = 1; // channel 17: not in the file
    g_SystemConfig.viewptz[0] = 1;
    g_SystemConfig.nStartGuiSize = 3;
    // Reads as 4294967294 unsigned but as -2 signed, so the exported text depends on which way the
    // number is printed.
    g_SystemConfig.prog_starttick = 0xFFFFFFFE;
    CopyTextField(g_SystemConfig.sRecSnapPath, "Records");
    CopyTextField(g_SystemConfig.h264domain, "cam.example");

    g_EmailFtpConfig.smtp_port = 465;
    g_EmailFtpConfig.email_picnum = 3;
    g_EmailFtpConfig.ftp_gap = 1;
    CopyTextField(g_EmailFtpConfig.smtp_server, "smtp.example.org");
    // The import reads a body only up to its first line break, so this text comes back as "Alarm".
    // A test that uses these records therefore cannot expect the import to restore them exactly.
    CopyTextField(g_EmailFtpConfig.email_body, "Alarm\r\nsecond line");
}

// The live records, the three binary ones as their file images (no padding bytes).
struct Snapshot
{
    BYTE system[SYSTEM_CONFIG_SIZE];
    BYTE mail[EMAILFTP_CONFIG_SIZE];
    BYTE motion[MAX_CHANNELS][MOTION_CONFIG_SIZE];
    TCHANNEL_CONFIG channels[MAX_CHANNELS];
    TRECORD_CONFIG records[MAX_CHANNELS];
    BYTE count;
    WORD ports[3];

    static Snapshot Take()
    {
        Snapshot s;
        // operator== compares the whole struct with memcmp, so padding between the members has to
        // be zeroed as well, or equal states could differ.
        std::memset(&s, 0, sizeof s);
        WriteSystemConfig(g_SystemConfig, s.system);
        WriteEmailFtpConfig(g_EmailFtpConfig, s.mail);
        for (int ch = 0; ch < MAX_CHANNELS; ++ch)
            WriteMotionConfig(g_MotionConfig[ch], s.motion[ch]);
        // These two tables are copied raw, so any padding inside their records takes part in the
        // comparison, unlike in the three images above.
        std::memcpy(s.channels, g_ChannelConfig, sizeof s.channels);
        std::memcpy(s.records, g_RecordConfig, sizeof s.records);
        // The channel count and the ports are separate globals outside the records, so they have
        // to be gathered one by one.
        s.count = nChConfigNum;
        s.ports[0] = nWebServerPort;
        s.ports[1] = nRtspServerPort;
        s.ports[2] = nH264ServerPort;
        return s;
    }
    // One differing byte makes the result false without telling where it is, which is why the
    // round-trip test also compares the parts one at a time.
    bool operator==(const Snapshot& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};

// Adds nothing of its own and gives the tests their suite name. The base class loads the language
// pack and clears the records before each test.
class SettingsBackupFile : public SettingsDialogs
{
};

} // namespace

TEST_F(SettingsBackupFile, GoldenBytesOfTwoChannels)
{
    FillTwoChannels();
    const std::string expected = ReadText(Fixture("two-channels.cfg"));
    // Comparing against an empty text would say nothing about the export, so the test stops here.
    ASSERT_FALSE(expected.empty());
    // The match is byte for byte and includes the CR CR LF at the line ends.
    EXPECT_EQ(ExportSettingsText(), expected);
    // A model key the camera table does not hold is left out.
    g_ChannelConfig[0].ipcammodel = 0x0100;
    // Channel numbers in keys count from 01, so index 0 is looked up as _01. The camera flag is
    // still 1 at this point, so the unknown key 0x0100 is the only reason for the line to be
    // absent.
    EXPECT_EQ(ExportSettingsText().find("TCHANNEL_CONFIG_01*****ipcammodel"), std::string::npos);
}

// Fills the records with random values that the file is able to carry: indexes that have names,
// numbers inside the ranges the import accepts, and texts within their limits. A value outside
// these bounds would be dropped on the way and come back as zero after the clear.
TEST_F(SettingsBackupFile, ExportThenImportRestoresEveryKeyedField)
{
    // The seed is fixed, so each run produces the same records. Values are drawn in sequence, so
    // an added or removed draw changes all the values after it.
    std::mt19937 random(20261212);
    // Returns 0 to max, both included. The sum is done in 64 bits because max + 1 would wrap to 0
    // for the largest 32-bit max, and the modulo would then divide by zero.
    auto number = [&](uint32_t max) { return static_cast<uint32_t>(random() % (uint64_t{max} + 1)); };
    auto text = [&](char* field, size_t size, size_t maxChars) {
        // The length can be 0 and is at most size - 1, which leaves room for the terminator even
        // where maxChars is larger than the field.
        std::string t(number(static_cast<uint32_t>(std::min(maxChars, size - 1))), ' ');
        // Yields the characters 32 to 126. A CR or LF must not appear, since the import would end
        // the text there.
        for (char& c : t)
            c = static_cast<char>(' ' + number(94));
        CopyTextField(field, size, t);
    };
    auto bytes = [&](void* p, size_t n) {
        for (size_t i = 0; i < n; ++i)
            static_cast<BYTE*>(p)[i] = static_cast<BYTE>(number(255));
    };
    // With a count of 32 the export covers the full channel range; a lower count would leave later
    // channels unrestored.
    nChConfigNum = 32;
    nWebServerPort = static_cast<WORD>(number(65535));
    nRtspServerPort = static_cast<WORD>(number(65535));
    nH264ServerPort = static_cast<WORD>(number(65535));
    for (int ch = 0; ch < MAX_CHANNELS; ++ch) {
        TCHANNEL_CONFIG& c = g_ChannelConfig[ch];
        for (BYTE* b : {&c.status, &c.mode, &c.videoin, &c.framenum, &c.videosubin, &c.audioin, &c.netchno,
                        &c.netdomain, &c.accessmode, &c.vidreverse, &c.vidmirror, &c.panreverse, &c.tiltreverse,
                        &c.audioasf, &c.vidsize})
            *b = static_cast<BYTE>(number(255));
        c.width = static_cast<WORD>(number(65535));
        c.height = static_cast<WORD>(number(65535));
        // The draw covers the full 32 bits, so about half the values are negative and exercise the
        // sign in the file.
        c.netport = static_cast<LONG>(random());
        c.rtspport = static_cast<LONG>(random());
        // Gives 1 to 255 and never 0, because the import ignores the model key of a channel whose
        // camera flag is 0.
        c.ipcamera = static_cast<BYTE>(1 + number(254));
        c.ipcammodel = static_cast<WORD>(ch % 10); // the camera table's models
        text(c.videoname, sizeof c.videoname, 119);
        text(c.audioname, sizeof c.audioname, 119);
        text(c.netipaddr, sizeof c.netipaddr, 79);
        text(c.username, sizeof c.username, 31);
        text(c.passwd, sizeof c.passwd, 31);
        text(c.accessname, sizeof c.accessname, 127);
        TRECORD_CONFIG& r = g_RecordConfig[ch];
        // These three travel as names, so each draw stays at indexes that have one. An index
        // without a name, such as the aud_method 15 in FillTwoChannels, is left out of the export.
        r.enc_method = static_cast<BYTE>(number(13));
        r.aud_method = static_cast<BYTE>(number(10));
        r.recfile = static_cast<BYTE>(number(6));
        r.bitrate = static_cast<WORD>(number(65535));
        r.audbitrate = static_cast<WORD>(number(65535));
        // Forces bit 31 on for odd indexes, so negative numbers are covered whatever the generator
        // returns.
        r.videocolor = static_cast<DWORD>(random()) | (ch % 2 ? 0x80000000u : 0u);
        for (BYTE* b : {&r.osddate, &r.osdtime, &r.haveaudio, &r.switchrecgap, &r.bAutoDelRec})
            *b = static_cast<BYTE>(number(255));
        r.nKeepRecDays = static_cast<WORD>(number(65535));
        r.nAutoPTZCycles = static_cast<WORD>(number(65535));
        r.nAutoPTZGap = static_cast<WORD>(number(65535));
        bytes(r.nAutoPTZList, sizeof r.nAutoPTZList);
        text(r.chname, sizeof r.chname, 17);
        TMOTION_CONFIG& m = g_MotionConfig[ch];
        bytes(&m, sizeof m);
        // The random fill above also reached this field. Zeroing it first leaves no random bytes
        // behind the new terminator, which matters because the comparison covers the full width of
        // the field.
        std::memset(m.sRunProgPath, 0, sizeof m.sRunProgPath);
        text(m.sRunProgPath, sizeof m.sRunProgPath, 239);
    }
    TSYSTEM_CONFIG& s = g_SystemConfig;
    bytes(&s, sizeof s);
    // The upper bounds of 24, 14 and 17 are the largest values the import takes; 25, 15 and 18 are
    // refused in ImportCases.
    s.usernum = static_cast<BYTE>(number(24));
    s.nStartMultiShow = static_cast<BYTE>(number(14));
    s.nStartGuiSize = static_cast<BYTE>(number(17));
    // Bit 31 is set, so the number has to survive the trip although it is beyond the signed 32-bit
    // range.
    s.prog_starttick = 0x80000001u;
    for (auto* field : {s.sRecSnapPath})
        std::memset(field, 0, sizeof s.sRecSnapPath);
    text(s.sRecSnapPath, sizeof s.sRecSnapPath, 159);
    // Every slot gets a name and a password, whatever usernum says, since the comparison covers
    // the whole account table.
    for (int u = 0; u < MAX_ACCOUNTS; ++u) {
        std::memset(s.username[u], 0, ACCOUNT_FIELD_SIZE);
        std::memset(s.password[u], 0, ACCOUNT_FIELD_SIZE);
        text(s.username[u], ACCOUNT_FIELD_SIZE, 17);
        text(s.password[u], ACCOUNT_FIELD_SIZE, 17);
    }
    text(s.h264domain, sizeof s.h264domain, 15);
    text(s.dyndnsDomain, sizeof s.dyndnsDomain, 31);
    text(s.dyndnsUser, sizeof s.dyndnsUser, 15);
    text(s.dyndnsPass, sizeof s.dyndnsPass, 15);
    TEMAILFTP_CONFIG& e = g_EmailFtpConfig;
    bytes(&e, sizeof e);
    // Replaces the random byte, because the import leaves the field alone for values above 10.
    e.email_picnum = static_cast<BYTE>(number(10));
    // Each entry holds a field, its size and the longest text to draw. The size travels along
    // because sizeof cannot be taken through the char pointer. The limit of 63 for smtp_server is
    // the longest name the import accepts.
    for (auto [field, size, limit] : std::initializer_list<std::tuple<char*, size_t, size_t>>{
             {e.smtp_server, sizeof e.smtp_server, 63}, {e.smtp_user, sizeof e.smtp_user, 31},
             {e.smtp_passwd, sizeof e.smtp_passwd, 31}, {e.email_from, sizeof e.email_from, 63},
             {e.email_to, sizeof e.email_to, 63}, {e.email_subject, sizeof e.email_subject, 127},
             {e.email_body, sizeof e.email_body, 511}, {e.ftp_server, sizeof e.ftp_server, 79},
             {e.ftp_user, sizeof e.ftp_user, 63}, {e.ftp_passwd, sizeof e.ftp_passwd, 63},
             {e.ftp_dir, sizeof e.ftp_dir, 127}, {e.ftp_proxysrv, sizeof e.ftp_proxysrv, 79},
             {e.ftp_name, sizeof e.ftp_name, 31}}) {
        std::memset(field, 0, size);
        text(field, size, limit);
    }
    // Has to be taken before ClearRecords, as it is the reference for everything compared below.
    const Snapshot original = Snapshot::Take();
    const TSYSTEM_CONFIG originalSystem = g_SystemConfig;
    BYTE originalViewPtz[MAX_ACCOUNTS];
    // Kept apart and later compared with the live record, so the check does not depend on what
    // WriteSystemConfig puts into its image.
    std::memcpy(originalViewPtz, g_SystemConfig.viewptz, sizeof originalViewPtz);
    const std::string file = ExportSettingsText();

    ClearRecords();
    // What the file does not carry keeps its value: channels 17-32 of every user, the reserved
    // bytes and the settings the export leaves out.
    std::memcpy(g_SystemConfig.reserved1860, originalSystem.reserved1860, sizeof g_SystemConfig.reserved1860);
    g_SystemConfig.reserved1867 = originalSystem.reserved1867;
    g_SystemConfig.nDdnsProvider = originalSystem.nDdnsProvider;
    g_SystemConfig.bDailyRestart = originalSystem.bDailyRestart;
    std::memcpy(g_SystemConfig.reserved1962, originalSystem.reserved1962, sizeof g_SystemConfig.reserved1962);
    for (int u = 0; u < MAX_ACCOUNTS; ++u)
        std::memcpy(&g_SystemConfig.viewchannel[u][16], &originalSystem.viewchannel[u][16], 16);
    ImportSettingsText(file);
    const Snapshot restored = Snapshot::Take();
    // Comparing channel by channel first makes a failure print the index of the channel that
    // differs.
    for (int ch = 0; ch < MAX_CHANNELS; ++ch) {
        EXPECT_EQ(std::memcmp(&restored.channels[ch], &original.channels[ch], sizeof(TCHANNEL_CONFIG)), 0) << ch;
        EXPECT_EQ(std::memcmp(&restored.records[ch], &original.records[ch], sizeof(TRECORD_CONFIG)), 0) << ch;
        EXPECT_EQ(std::memcmp(restored.motion[ch], original.motion[ch], MOTION_CONFIG_SIZE), 0) << ch;
    }
    EXPECT_EQ(std::memcmp(restored.system, original.system, SYSTEM_CONFIG_SIZE), 0);
    EXPECT_EQ(std::memcmp(g_SystemConfig.viewptz, originalViewPtz, MAX_ACCOUNTS), 0);
    EXPECT_EQ(std::memcmp(restored.mail, original.mail, EMAILFTP_CONFIG_SIZE), 0);
    // Adds the channel count and the three ports, which the comparisons above do not cover.
    EXPECT_TRUE(restored == original);
}

TEST_F(SettingsBackupFile, OnlyViewRightsOfTheFirstSixteenChannelsTravel)
{
    FillTwoChannels();
    const std::string file = ExportSettingsText();
    ClearRecords();
    // The filler 5 is neither of the values the file holds here, so a right that was written as 0
    // can be told from one that was not touched.
    std::memset(g_SystemConfig.viewchannel, 5, sizeof g_SystemConfig.viewchannel);
    ImportSettingsText(file);
    EXPECT_EQ(g_SystemConfig.viewchannel[0][0], 1);
    EXPECT_EQ(g_SystemConfig.viewchannel[1][15], 1);
    // This right was 0 in the exported records, so the 5 must be overwritten: zeros are imported
    // too, not only the rights that are set.
    EXPECT_EQ(g_SystemConfig.viewchannel[1][14], 0);
    for (int u = 0; u < MAX_ACCOUNTS; ++u)
        for (int ch = 16; ch < MAX_CHANNELS; ++ch)
            ASSERT_EQ(g_SystemConfig.viewchannel[u][ch], 5) << u << " " << ch;
}

TEST_F(SettingsBackupFile, LineEndsOfEveryKindReadTheSame)
{
    FillTwoChannels();
    const std::string file = ExportSettingsText();
    ClearRecords();
    ImportSettingsText(file);
    // The reference is an imported state rather than the filled records, since the email body
    // loses its second line on import.
    const Snapshot expected = Snapshot::Take();
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text is not replaced again.
    auto replace = [](std::string text, const std::string& from, const std::string& to) {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    };
    for (const std::string& ending : {std::string("\r\n"), std::string("\n")}) {
        ClearRecords();
        // When a value ends with a CR of its own, the match falls on the last three characters of
        // CR CR CR LF, so that first CR stays and still closes the item.
        ImportSettingsText(replace(file, "\r\r\n", ending));
        EXPECT_TRUE(Snapshot::Take() == expected) << ending.size();
    }
}

TEST_F(SettingsBackupFile, ImportCases)
{
    // A key is the record name, for channel records an underscore and a two-digit number from 01,
    // then five asterisks and the field name. The cases append the field name to these prefixes.
    const std::string ch1 = "TCHANNEL_CONFIG_01*****";
    const std::string rec1 = "TRECORD_CONFIG_01*****";
    const std::string sys = "TSYSTEM_CONFIG*****";
    const std::string mail = "TEMAILFTP_CONFIG*****";
    const struct
    {
        const char* what;
        std::string file;
        // Runs after ClearRecords and before the import. It plants a value wherever the case has
        // to show whether the import overwrote the field or left it alone.
        std::function<void()> prepare;
        std::function<void()> check;
    } cases[] = {
        {"a channel count above 32 counts as 32", Line("nChConfigNum", "40"), [] {},
         [] { EXPECT_EQ(nChConfigNum, 32); }},
        {"a codec name without its blanks finds no entry",
         Line("nChConfigNum", "1") + Line(rec1 + "enc_method", "H264"), [] { g_RecordConfig[0].enc_method = 4; },
         [] { EXPECT_EQ(g_RecordConfig[0].enc_method, 0); }},
        {"a codec name with its blanks finds its entry",
         Line("nChConfigNum", "1") + Line(rec1 + "enc_method", "     H264") + Line(rec1 + "recfile", "MOV"), [] {},
         [] {
             // The five leading blanks belong to the name. With them the entry at index 1 is
             // found; without them, as in the case before, nothing matches and the field becomes 0
             // rather than keeping its 4.
             EXPECT_EQ(g_RecordConfig[0].enc_method, 1);
             EXPECT_EQ(g_RecordConfig[0].recfile, 2);
         }},
        {"an empty codec name leaves the field", Line("nChConfigNum", "1") + Line(rec1 + "enc_method", ""),
         [] { g_RecordConfig[0].enc_method = 4; }, [] { EXPECT_EQ(g_RecordConfig[0].enc_method, 4); }},
        {"a model key for a station is ignored",
         Line("nChConfigNum", "1") + Line(ch1 + "ipcamera", "0") + Line(ch1 + "ipcammodel", "?????KORVEX\r?????VQ-5230\r"),
         [] { g_ChannelConfig[0].ipcammodel = 0x0001; }, [] { EXPECT_EQ(g_ChannelConfig[0].ipcammodel, 0x0001); }},
        {"a camera model pair is looked up",
         Line("nChConfigNum", "1") + Line(ch1 + "ipcamera", "1") + Line(ch1 + "ipcammodel", "?????KORV\r?????VQ-5320\r"),
         [] {}, [] { EXPECT_EQ(g_ChannelConfig[0].ipcammodel, 0x0003); }},
        {"a camera without a pair keeps its model", Line("nChConfigNum", "1") + Line(ch1 + "ipcamera", "1"),
         [] { g_ChannelConfig[0].ipcammodel = 0x0101; }, [] { EXPECT_EQ(g_ChannelConfig[0].ipcammodel, 0x0101); }},
        {"an empty pair takes the first model",
         Line("nChConfigNum", "1") + Line(ch1 + "ipcamera", "1") + Line(ch1 + "ipcammodel", "?????\r?????\r"),
         [] { g_ChannelConfig[0].ipcammodel = 0x0101; }, [] { EXPECT_EQ(g_ChannelConfig[0].ipcammodel, 0); }},
        {"a body with a line break is read up to it", Line(mail + "email_body", "first\r\nsecond"), [] {},
         [] { EXPECT_STREQ(g_EmailFtpConfig.email_body, "first"); }},
        {"a server name of 64 characters is not imported", Line(mail + "smtp_server", std::string(64, 's')),
         [] { CopyTextField(g_EmailFtpConfig.smtp_server, "old"); },
         [] { EXPECT_STREQ(g_EmailFtpConfig.smtp_server, "old"); }},
        {"a server name of 63 characters is", Line(mail + "smtp_server", std::string(63, 's')), [] {},
         [] { EXPECT_EQ(std::string(g_EmailFtpConfig.smtp_server), std::string(63, 's')); }},
        {"a sign makes an unsigned number 0", Line(mail + "smtp_port", "-5"), [] { g_EmailFtpConfig.smtp_port = 25; },
         [] { EXPECT_EQ(g_EmailFtpConfig.smtp_port, 0); }},
        {"the signed 32-bit fields take their sign",
         Line("nChConfigNum", "1") + Line(rec1 + "videocolor", "-1") + Line(ch1 + "netport", "-5"), [] {},
         [] {
             // "-1" is read with its sign and then stored in the unsigned field, which sets all 32
             // bits. The same kind of text in smtp_port gives 0, because that field is read as
             // unsigned.
             EXPECT_EQ(g_RecordConfig[0].videocolor, 0xFFFFFFFFu);
             EXPECT_EQ(g_ChannelConfig[0].netport, -5);
         }},
        {"32 digits read as 0", Line(mail + "ftp_port", std::string(31, '0') + "7"), [] { g_EmailFtpConfig.ftp_port = 21; },
         [] { EXPECT_EQ(g_EmailFtpConfig.ftp_port, 0); }},
        {"numbers are cut to their field", Line(mail + "ftp_port", "65537") + Line(mail + "ftp_gap", "258"), [] {},
         [] {
             // 65537 is 65536 + 1, and only the low 16 bits are kept.
             EXPECT_EQ(g_EmailFtpConfig.ftp_port, 1);
             // 258 is 256 + 2, and only the low byte is kept.
             EXPECT_EQ(g_EmailFtpConfig.ftp_gap, 2);
         }},
        {"values outside their range leave the field",
         Line(sys + "nStartGuiSize", "18") + Line(mail + "email_picnum", "11") + Line(sys + "usernum", "25") +
             Line(sys + "nStartMultiShow", "15"),
         [] {
             // The planted values are nonzero and below the limits, so both a reset to 0 and a cut
             // to the limit would be noticed.
             g_SystemConfig.nStartGuiSize = 2;
             g_EmailFtpConfig.email_picnum = 3;
             g_SystemConfig.usernum = 4;
             g_SystemConfig.nStartMultiShow = 5;
         },
         [] {
             EXPECT_EQ(g_SystemConfig.nStartGuiSize, 2);
             EXPECT_EQ(g_EmailFtpConfig.email_picnum, 3);
             EXPECT_EQ(g_SystemConfig.usernum, 4);
             EXPECT_EQ(g_SystemConfig.nStartMultiShow, 5);
         }},
        {"the largest values in range are taken",
         Line(sys + "nStartGuiSize", "17") + Line(mail + "email_picnum", "10"), [] {},
         [] {
             EXPECT_EQ(g_SystemConfig.nStartGuiSize, 17);
             EXPECT_EQ(g_EmailFtpConfig.email_picnum, 10);
         }},
        {"the station domain is cut to its field", Line(sys + "h264domain", "abcdefghijklmnopqrs"),
         [] { std::memset(g_SystemConfig.reserved1860, 0x5A, 4); },
         [] {
             // Of the 19 letters 15 are kept, and the terminator follows them.
             EXPECT_STREQ(g_SystemConfig.h264domain, "abcdefghijklmno");
             // The bytes were set to 0x5A beforehand, so a copy that ran on into them would show
             // here.
             EXPECT_EQ(g_SystemConfig.reserved1860[0], 0x5A);
         }},
        {"a key at the very end without its line end", Line(mail + "ftp_gap", "4") + "#####" + mail + "smtp_server=abc",
         [] { CopyTextField(g_EmailFtpConfig.smtp_server, "old"); },
         [] {
             // Without a CR or LF behind it the text is not taken, while the complete entry before
             // it still counts.
             EXPECT_STREQ(g_EmailFtpConfig.smtp_server, "old");
             EXPECT_EQ(g_EmailFtpConfig.ftp_gap, 4);
         }},
        {"the first occurrence of a key counts", Line(mail + "ftp_gap", "6") + Line(mail + "ftp_gap", "9"), [] {},
         [] { EXPECT_EQ(g_EmailFtpConfig.ftp_gap, 6); }},
        {"an account list that ends early keeps the rest",
         "#####" + sys + "username=?????ann\r?????bob", [] { CopyTextField(g_SystemConfig.username[1], "old"); },
         [] {
             // "ann" is closed by its CR and stored. "bob" runs into the end of the file, so slot
             // 1 keeps its old name.
             EXPECT_STREQ(g_SystemConfig.username[0], "ann");
             EXPECT_STREQ(g_SystemConfig.username[1], "old");
         }},
    };
    for (const auto& c : cases) {
        ClearRecords();
        c.prepare();
        ImportSettingsText(c.file);
        // Names the case in the failure messages of the checks that follow, up to the end of this
        // loop pass.
        SCOPED_TRACE(c.what);
        c.check();
    }
}

TEST_F(SettingsBackupFile, OnlyTheFtpGapLineChangesOnlyTheFtpGap)
{
    FillTwoChannels();
    const Snapshot before = Snapshot::Take();
    ImportSettingsText(Line("TEMAILFTP_CONFIG*****ftp_gap", "5"));
    EXPECT_EQ(g_EmailFtpConfig.ftp_gap, 5);
    // Puts back the value from FillTwoChannels, so the comparison after it proves that no other
    // captured field moved, including the channel count, which the text does not mention.
    g_EmailFtpConfig.ftp_gap = 1;
    EXPECT_TRUE(Snapshot::Take() == before);
}

TEST_F(SettingsBackupFile, TourListsBecomeIniTexts)
{
    const struct
    {
        std::vector<BYTE> list;
        const char* text;
    } cases[] = {{{3, 7, 0, 5}, "3,7"}, {{31, 1}, ""}, {{0, 4}, ""}, {{30, 1, 2}, "30,1,2"}};
    // The list ends at its first 0 and also at 31, while 30 is still taken: {3, 7, 0, 5} gives
    // "3,7" and {31, 1} gives an empty text.
    for (const auto& c : cases) {
        // The zeros behind the copied values act as the end mark, so a short case needs none of
        // its own.
        BYTE list[32] = {};
        std::copy(c.list.begin(), c.list.end(), list);
        EXPECT_EQ(AutoPtzListText(list, sizeof list), c.text);
    }
}

TEST_F(SettingsBackupFile, HostileFilesNeverReadPastTheirEnd)
{
    FillTwoChannels();
    const std::string golden = ExportSettingsText();
    // Each prefix in a buffer of its own size, so a read past it is caught under AddressSanitizer.
    for (size_t n = 0; n <= golden.size(); ++n) {
        ClearRecords();
        const std::unique_ptr<char[]> copy(new char[n]);
        std::memcpy(copy.get(), golden.data(), n);
        // The view has no terminator behind it, so the import has to keep to the length. These
        // loops check no values; they fail through a crash or a sanitizer report.
        ImportSettingsText(std::string_view(copy.get(), n));
    }
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        std::string mutated = golden;
        for (int i = 0; i < 8; ++i)
            mutated[random() % mutated.size()] = static_cast<char>(random());
        // The new length is 0 to size - 1, so each altered file also loses at least its last byte.
        mutated.resize(random() % mutated.size());
        ClearRecords();
        const std::unique_ptr<char[]> copy(new char[mutated.size()]);
        std::memcpy(copy.get(), mutated.data(), mutated.size());
        ImportSettingsText(std::string_view(copy.get(), mutated.size()));
    }
    // Every digit run 40 digits long.
    std::string longRuns;
    // Digits inside keys are stretched too, so the 01 of a channel key becomes 80 digits and the
    // key no longer matches. A port of 465 becomes a run of 120 digits, which is over the limit
    // and reads as 0.
    for (char c : golden) {
        if (c >= '0' && c <= '9')
            longRuns += std::string(40, c);
        else
            longRuns += c;
    }
    ClearRecords();
    ImportSettingsText(longRuns);
    EXPECT_EQ(g_EmailFtpConfig.smtp_port, 0);
    EXPECT_EQ(nChConfigNum, 0) << "40 digits read as 0";
    // A file as large as the import takes, all line starts.
    ClearRecords();
    // The text holds nothing but the character that starts a key, so the search meets a possible
    // start at every position and finds no key.
    std::string hashes(kSettingsFileMaxBytes, '#');
    ImportSettingsText(hashes);
    EXPECT_EQ(nChConfigNum, 0);
}

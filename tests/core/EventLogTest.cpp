/*
 * Runs CEventLog against real files in a temporary folder and compares what it leaves there with
 * bytes written out by hand or built by BuildEventLogRecord. A log gets its folder and a
 * FixedClock, is opened, and is then written to directly or, once SetEventLog has registered it,
 * through the process-wide WriteEventLog. ReadRecords and ReadFile then look at the two files,
 * which the log uses in turn: passing 1,200,000 bytes in one moves it to the other, emptied first.
 * RecordsOfSize prepares files close to that limit, so that a few writes reach the switch.
 */
#include "core/EventLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Hands out one chosen local time, so the time bytes of a record are known in advance.
class FixedClock : public IClock
{
public:
    explicit FixedClock(SYSTEMTIME t) : m_time(t) {}
    DWORD TickCount() override { return 0; }
    time_t Now() override { return 0; }
    void LocalTime(SYSTEMTIME* out) override { *out = m_time; }
    void Sleep(DWORD) override {}

private:
    SYSTEMTIME m_time;
};

// The packed time holds the year past 2000 in bits 31-26, the month in 25-22, day in 21-17, hour
// in 16-12, minute in 11-6 and second in 5-0. Here 24, 5, 17, 13, 45 and 30 give 0x60000000 +
// 0x1400000 + 0x220000 + 0xD000 + 0xB40 + 0x1E. The weekday, the third field, is left out.
constexpr SYSTEMTIME kExampleTime{2024, 5, 5, 17, 13, 45, 30, 0}; // packs to 0x6162DB5E

struct Record
{
    int type;
    int channel;
    DWORD time;
    std::string text;
};

// Reads a log file back the way the log viewer does: the length byte says how many bytes follow.
// Fails the test when the file does not end on a record boundary or a text lacks its zero byte.
std::vector<Record> ReadRecords(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Record> records;
    size_t pos = 0;
    while (pos < data.size()) {
        if (data.size() - pos < kEventLogHeaderBytes) {
            ADD_FAILURE() << file << ": torn header at " << pos;
            break;
        }
        // char may be signed: without the cast a time byte such as 0xDB would be sign-extended and
        // spoil the higher bits when the four are joined.
        auto byte = [&](size_t i) { return static_cast<unsigned char>(data[pos + i]); };
        Record r{byte(0), byte(1), DWORD(byte(2)) | DWORD(byte(3)) << 8 | DWORD(byte(4)) << 16 | DWORD(byte(5)) << 24, {}};
        size_t length = byte(6);
        // The length counts the closing zero byte, so even an empty text has 1. Letting 0 through
        // would make length - 1 wrap below.
        if (length == 0 || data.size() - pos - kEventLogHeaderBytes < length) {
            ADD_FAILURE() << file << ": bad length " << length << " at " << pos;
            break;
        }
        r.text = data.substr(pos + kEventLogHeaderBytes, length - 1);
        EXPECT_EQ(data[pos + kEventLogHeaderBytes + length - 1], '\0') << file << " at " << pos;
        EXPECT_EQ(r.text.find('\0'), std::string::npos) << file << " at " << pos;
        records.push_back(std::move(r));
        pos += kEventLogHeaderBytes + length;
    }
    return records;
}

// Gives an empty string for a missing file as well as for an empty one, so a test that must tell
// them apart asks fs::exists too.
std::string ReadFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& file, const std::string& data)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << data;
}

// A file of whole records of exactly `size` bytes.
std::string RecordsOfSize(size_t size)
{
    std::string data;
    // A full record takes 262 bytes: 7 of header, 254 of text and the zero byte. For a size of
    // 1,200,000 that makes 4580 records with 40 bytes left over.
    while (size - data.size() >= 262)
        data += BuildEventLogRecord(0, 0, kExampleTime, std::string(254, 'p'));
    size_t rest = size - data.size();
    if (rest > 0) {
        // A record without text already takes 8 bytes, so a size that leaves 1 to 7 cannot be
        // built. The 40 bytes above become a text of 32.
        EXPECT_GE(rest, 8u);
        data += BuildEventLogRecord(0, 0, kExampleTime, std::string(rest - 8, 'q'));
    }
    EXPECT_EQ(data.size(), size);
    return data;
}

class EventLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so it needs a writable buffer, and the finished name
        // is read from the same string.
        std::string pattern = (fs::temp_directory_path() / "eventlog-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path First() const { return m_dir / "Halcyonwatch.001"; }
    fs::path Second() const { return m_dir / "Halcyonwatch.002"; }

    fs::path m_dir;
    FixedClock m_clock{kExampleTime};
};

} // namespace

TEST_F(EventLogTest, RecordBytesAreExact)
{
    struct Case
    {
        int type;
        int channel;
        SYSTEMTIME time;
        std::string text;
        std::string bytes;
    };
    // The byte strings carry explicit lengths because they contain zero bytes. In the first, "abc"
    // is a literal of its own: directly after \x04 its letters would be read as further hex
    // digits.
    const Case cases[] = {
        {2, 5, kExampleTime, "abc", std::string("\x02\x05\x5E\xDB\x62\x61\x04" "abc", 10) + '\0'},
        {0, 0, kExampleTime, "", std::string("\x00\x00\x5E\xDB\x62\x61\x01\x00", 8)},
        // Only the low 8 bits of type and channel are stored.
        {0x104, 0x120, kExampleTime, "x", std::string("\x04\x20\x5E\xDB\x62\x61\x02x\x00", 9)},
        // Year 2063: 63 in bits 31-26; 2063-12-31 23:59:59.
        {1, 32, SYSTEMTIME{2063, 12, 0, 31, 23, 59, 59, 0}, "", std::string("\x01\x20\xFB\x7E\x3F\xFF\x01\x00", 8)},
    };
    for (const Case& c : cases) {
        FixedClock clock(c.time);
        // The log appends to a file it finds, so the record of the case before has to go.
        fs::remove(First());
        CEventLog log(m_dir.string(), &clock);
        ASSERT_TRUE(log.OpenEventLog());
        log.WriteEventLog(c.type, c.channel, c.text);
        EXPECT_EQ(ReadFile(First()), c.bytes) << "text \"" << c.text << "\" type " << c.type;
    }
}

TEST_F(EventLogTest, LongTextsAreCutOnACharacterBoundaryOrDropped)
{
    struct Case
    {
        std::string text;
        std::string stored; // empty with `dropped`
        bool dropped;
    };
    const std::string e2 = "\xC3\xA9";     // 2-byte character
    const std::string e3 = "\xE2\x82\xAC"; // 3-byte character
    // The single byte puts the 2-byte characters at odd offsets, so a cut at 254 falls inside one:
    // 1 + 2 * 126 = 253.
    std::string twoByte = "a";
    while (twoByte.size() < 300)
        twoByte += e2;
    // Here 84 characters end at 252 and the next would end at 255.
    std::string threeByte;
    while (threeByte.size() < 300)
        threeByte += e3;
    const Case cases[] = {
        {std::string(254, 'a'), std::string(254, 'a'), false},
        {std::string(300, 'b'), std::string(254, 'b'), false},
        {std::string(499, 'c'), std::string(254, 'c'), false},
        {std::string(500, 'd'), "", true},
        {std::string(600, 'e'), "", true},
        // 254 would split a character: keep 253 bytes (the 'a' and 126 whole characters).
        {twoByte, twoByte.substr(0, 253), false},
        {threeByte, threeByte.substr(0, 252), false},
        // A text ends at its first zero byte.
        {std::string("ab\0cd", 5), "ab", false},
    };
    for (const Case& c : cases) {
        fs::remove(First());
        CEventLog log(m_dir.string(), &m_clock);
        log.OpenEventLog();
        log.WriteEventLog(1, 3, c.text);
        // A second record shows that the log goes on and the file stays readable after a text was
        // cut or dropped.
        log.WriteEventLog(2, 4, "after");
        std::vector<Record> records = ReadRecords(First());
        ASSERT_EQ(records.size(), c.dropped ? 1u : 2u) << c.text.size() << " bytes";
        if (!c.dropped) {
            EXPECT_EQ(records[0].text, c.stored);
            EXPECT_EQ(records[0].channel, 3);
        }
        EXPECT_EQ(records.back().text, "after");
        EXPECT_EQ(records.back().type, 2);
    }
}

TEST_F(EventLogTest, TextsBeforeOpenAreDropped)
{
    CEventLog log(m_dir.string(), &m_clock);
    log.WriteEventLog(0, 0, "too early");
    EXPECT_FALSE(fs::exists(First()));
    EXPECT_FALSE(fs::exists(Second()));

    // Through the process-wide point: dropped while no log is registered, and once taken away.
    WriteEventLog(0, 0, "nobody listens");
    log.OpenEventLog();
    // The registration refers to a local object, so it must be taken back before log goes out of
    // scope.
    SetEventLog(&log);
    WriteEventLog(0, 1, "registered");
    SetEventLog(nullptr);
    WriteEventLog(0, 2, "gone again");

    std::vector<Record> records = ReadRecords(First());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "registered");
    EXPECT_EQ(records[0].channel, 1);
}

TEST_F(EventLogTest, StartUpChoosesTheFileBySizeOfTheFirst)
{
    struct Case
    {
        long firstSize; // -1: no first file
        bool secondExists;
        int flag;
        bool secondEmptied; // the new record took the first file past the limit
    };
    // The limit itself still counts as room: 1,200,000 bytes open .001, one byte more opens .002.
    // In the fourth case the 11-byte record takes .001 to 1,200,011, so that same write switches
    // over and empties .002.
    const Case cases[] = {
        {-1, false, 1, false},
        {-1, true, 1, false},
        {1199000, true, 1, false},
        {1200000, true, 1, true},
        {1200001, false, 0, false},
        {1200001, true, 0, false},
    };
    for (const Case& c : cases) {
        fs::remove(First());
        fs::remove(Second());
        std::string first = c.firstSize >= 0 ? RecordsOfSize(size_t(c.firstSize)) : "";
        std::string second = c.secondExists ? BuildEventLogRecord(0, 0, kExampleTime, "older") : "";
        if (c.firstSize >= 0)
            WriteFile(First(), first);
        if (c.secondExists)
            WriteFile(Second(), second);

        CEventLog log(m_dir.string(), &m_clock);
        ASSERT_TRUE(log.OpenEventLog());
        EXPECT_EQ(log.CurrentFileFlag(), c.flag);
        log.WriteEventLog(0, 0, "new");
        std::string added = BuildEventLogRecord(0, 0, kExampleTime, "new");
        // The current file is appended to (created when missing); the other one is left alone.
        if (c.flag == 1) {
            EXPECT_EQ(ReadFile(First()), first + added) << c.firstSize;
            EXPECT_EQ(fs::exists(Second()), c.secondExists || c.secondEmptied);
            EXPECT_EQ(ReadFile(Second()), c.secondEmptied ? "" : second);
        } else {
            EXPECT_EQ(ReadFile(Second()), second + added) << c.firstSize;
            EXPECT_EQ(ReadFile(First()), first);
        }
    }
}

TEST_F(EventLogTest, TheRecordThatPassesTheLimitStaysAndTheNextEmptiesTheOtherFile)
{
    WriteFile(First(), RecordsOfSize(1199990));
    WriteFile(Second(), "stale history");
    CEventLog log(m_dir.string(), &m_clock);
    log.OpenEventLog();
    ASSERT_EQ(log.CurrentFileFlag(), 1);

    log.WriteEventLog(1, 2, std::string(20, 'x')); // 28 bytes: .001 now 1,200,018
    EXPECT_EQ(fs::file_size(First()), 1200018u);
    // The switch belongs to the write that passed the limit: the flag has changed and .002 is
    // empty before another record comes.
    EXPECT_EQ(log.CurrentFileFlag(), 0);
    EXPECT_EQ(fs::file_size(Second()), 0u);
    log.WriteEventLog(1, 2, "next");
    EXPECT_EQ(ReadFile(Second()), BuildEventLogRecord(1, 2, kExampleTime, "next"));
    EXPECT_EQ(fs::file_size(First()), 1200018u);

    // Filling the second file switches back and empties the first.
    std::string full(254, 'f');
    // Each round adds 262 bytes to the 12 already there, until the 4581st brings .002 to
    // 1,200,234.
    while (log.CurrentFileFlag() == 0)
        log.WriteEventLog(0, 0, full);
    EXPECT_GT(fs::file_size(Second()), 1200000u);
    EXPECT_EQ(fs::file_size(First()), 0u);
    log.WriteEventLog(0, 0, "back");
    ASSERT_EQ(ReadRecords(First()).size(), 1u);
}

TEST_F(EventLogTest, FilesAreOwnerOnly)
{
    CEventLog log(m_dir.string(), &m_clock);
    log.OpenEventLog();
    log.WriteEventLog(0, 0, "x");
    struct stat st{};
    ASSERT_EQ(stat(First().c_str(), &st), 0);
    // The mask drops the file type, which st_mode holds as well.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(EventLogTest, AnUnwritableFolderLeavesTheLogClosed)
{
    CEventLog log((m_dir / "missing").string(), &m_clock);
    // The result is true although no file could be opened; IsOpen is what shows the difference.
    EXPECT_TRUE(log.OpenEventLog());
    EXPECT_FALSE(log.IsOpen());
    log.WriteEventLog(0, 0, "dropped");
}

// Eight writers through one file switch: every record whole, none lost, none split across files,
// each writer's records in its own order.
TEST(EventLogConcurrency, EightWritersThroughASwitch)
{
    std::string pattern = (fs::temp_directory_path() / "eventlog-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    fs::path dir = pattern;
    // Leaves 50,000 bytes up to the limit. The 8000 records need at least 111,120 bytes, so a
    // switch is certain, and at most 133 each, 1,064,000 in all, so .002 cannot pass the limit and
    // switch back.
    const std::string prefill = RecordsOfSize(1150000);
    WriteFile(dir / "Halcyonwatch.001", prefill);
    const size_t prefillCount = ReadRecords(dir / "Halcyonwatch.001").size();

    constexpr int kThreads = 8;
    constexpr int kPerThread = 1000;
    FixedClock clock(kExampleTime);
    CEventLog log(dir.string(), &clock);
    log.OpenEventLog();
    ASSERT_EQ(log.CurrentFileFlag(), 1);
    SetEventLog(&log);

    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, since the loop changes it while the threads run.
        writers.emplace_back([t] {
            std::mt19937 random{static_cast<unsigned>(t)};
            for (int i = 0; i < kPerThread; ++i) {
                std::string text = std::to_string(t) + " " + std::to_string(i) + " ";
                text.append(random() % 120, char('a' + t));
                WriteEventLog(t % 5, t + 1, text);
            }
        });
    }
    for (auto& w : writers)
        w.join();
    SetEventLog(nullptr);
    EXPECT_EQ(log.CurrentFileFlag(), 0); // exactly one switch: 8000 short records fit in .002

    std::vector<Record> records = ReadRecords(dir / "Halcyonwatch.001");
    ASSERT_GE(records.size(), prefillCount);
    records.erase(records.begin(), records.begin() + long(prefillCount));
    std::vector<Record> second = ReadRecords(dir / "Halcyonwatch.002");
    // After a single switch everything in .001 is older than everything in .002, so joining them
    // this way keeps each writer's order.
    records.insert(records.end(), second.begin(), second.end());
    ASSERT_EQ(records.size(), size_t(kThreads * kPerThread));

    // The next number expected from each writer, starting at 0 for a new key. A lost, doubled or
    // swapped record breaks the sequence.
    std::map<int, int> nextOf;
    for (const Record& r : records) {
        // atoi stops at the space: "3 17 ddd" gives 3 here, and 17 when read from behind the first
        // space.
        int t = std::atoi(r.text.c_str());
        int i = std::atoi(r.text.c_str() + r.text.find(' ') + 1);
        EXPECT_EQ(r.channel, t + 1);
        EXPECT_EQ(r.type, t % 5);
        EXPECT_EQ(i, nextOf[t]) << "writer " << t;
        nextOf[t] = i + 1;
    }
    fs::remove_all(dir);
}

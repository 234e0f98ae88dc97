/*
 * Builds, writes and reads back the records of a log kept in two alternating files. A text passes
 * through the process-wide function to the registered CEventLog, which stamps the time, has the
 * record built and writes it with one call under its own lock. The file position after that write
 * decides whether the other file is emptied and takes over. The reading functions work on a
 * separate FILE: a header is read first, then its text is either read or skipped.
 */
#include "core/EventLog.h"

#include "core/ScopedLock.h"
#include "core/TextField.h"

#include <fcntl.h>
#include <shared_mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void PutLe32(std::string& out, DWORD value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Guards the pointer and also the use of the log behind it, since writers hold it shared for the
// whole write.
std::shared_mutex g_processLogMutex;
CEventLog* g_processLog = nullptr;

} // namespace

// Each field is masked to its width, so an out-of-range value cannot spill into its neighbour. The
// year has 6 bits: 2063 is stored as 63, while 2064 wraps to 0 and reads back as 2000.
DWORD PackEventLogTime(const SYSTEMTIME& t)
{
    return (static_cast<DWORD>(t.wYear - 2000) & 0x3F) << 26 | (static_cast<DWORD>(t.wMonth) & 0x0F) << 22
        | (static_cast<DWORD>(t.wDay) & 0x1F) << 17 | (static_cast<DWORD>(t.wHour) & 0x1F) << 12
        | (static_cast<DWORD>(t.wMinute) & 0x3F) << 6 | (static_cast<DWORD>(t.wSecond) & 0x3F);
}

std::string BuildEventLogRecord(int type, int channel, const SYSTEMTIME& time, std::string text)
{
    // The text ends at its first zero byte, as a C string would.
    if (size_t nul = text.find('\0'); nul != std::string::npos)
        text.resize(nul);
    // Tested before the cut, so 499 bytes are shortened to at most 254 while 500 bytes yield no
    // record at all.
    if (text.size() >= kEventLogDropTextBytes)
        return {};
    text.resize(Utf8CutLength(text, kEventLogMaxTextBytes));

    std::string record;
    record.reserve(kEventLogHeaderBytes + text.size() + 1);
    record.push_back(static_cast<char>(type & 0xFF));
    record.push_back(static_cast<char>(channel & 0xFF));
    PutLe32(record, PackEventLogTime(time));
    // The cut above keeps this at 255 or less, so it fits the single length byte.
    record.push_back(static_cast<char>(text.size() + 1));
    record += text;
    record.push_back('\0');
    return record;
}

CEventLog::CEventLog(std::string folder, IClock* clock) : m_folder(std::move(folder)), m_clock(clock)
{
}

CEventLog::~CEventLog()
{
    int fd = m_file.exchange(-1);
    if (fd >= 0)
        close(fd);
}

std::string CEventLog::PathOf(int flag) const
{
    return m_folder + "/" + FileName(flag);
}

int CEventLog::OpenFile(const std::string& name, bool truncate)
{
    // Owner-only: the log names users and camera addresses.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND);
    return open(name.c_str(), flags, 0600);
}

BOOL CEventLog::OpenEventLog()
{
    CScopedLock lock(m_logMutex);
    int old = m_file.exchange(-1);
    if (old >= 0)
        close(old);

    struct stat st{};
    int fd = -1;
    // The size of the first file alone tells which one is current: a file is left only after
    // passing the limit, and is emptied when its turn comes again. At exactly 1,200,000 bytes the
    // first file is still current.
    if (stat(PathOf(1).c_str(), &st) == 0) {
        int flag = st.st_size > kEventLogSwitchSize ? 0 : 1;
        fd = OpenFile(PathOf(flag), false);
        m_firstFileCurrent.store(flag);
    } else {
        fd = OpenFile(PathOf(1), true);
        m_firstFileCurrent.store(1);
    }
    m_file.store(fd, std::memory_order_release);
    return TRUE;
}

// The caller must hold m_logMutex. If the next file cannot be opened, -1 is published and the old
// stream is closed all the same, which leaves the log closed.
BOOL CEventLog::SwitchEventLogFile()
{
    // The old stream stays published until the new one is open: writers that test for a stream
    // before taking the lock must not see "none" in between and drop their text.
    int next = m_firstFileCurrent.load() ? 0 : 1;
    int fd = OpenFile(PathOf(next), true);
    m_firstFileCurrent.store(next);
    int old = m_file.exchange(fd, std::memory_order_acq_rel);
    if (old >= 0)
        close(old);
    return TRUE;
}

void CEventLog::WriteEventLog(int type, int channel, std::string text)
{
    // A cheap test without the lock; it is repeated below, where the answer can no longer change.
    if (!IsOpen())
        return;
    CScopedLock lock(m_logMutex);
    // A failed switch may have closed the stream while this caller waited for the lock.
    int fd = m_file.load(std::memory_order_acquire);
    if (fd < 0)
        return;

    SYSTEMTIME now{};
    if (m_clock != nullptr)
        m_clock->LocalTime(&now);
    else
        GetLocalTime(&now);
    std::string record = BuildEventLogRecord(type, channel, now, std::move(text));
    if (record.empty())
        return;

    // Write errors are ignored: the log must never stop the station.
    [[maybe_unused]] ssize_t written = write(fd, record.data(), record.size());
    // The write leaves the position at the end of the file, so this is the file's size even when
    // appending to an older one. The record that crosses the limit stays whole in the old file.
    off_t position = lseek(fd, 0, SEEK_CUR);
    if (position > kEventLogSwitchSize)
        SwitchEventLogFile();
}

void SetEventLog(CEventLog* log)
{
    // Waits for writes already running through the process-wide function, so once this returns
    // none of them still uses the previous log.
    std::unique_lock lock(g_processLogMutex);
    g_processLog = log;
}

bool HasEventLog()
{
    std::shared_lock lock(g_processLogMutex);
    return g_processLog != nullptr;
}

void WriteEventLog(int type, int channel, std::string text)
{
    std::shared_lock lock(g_processLogMutex);
    if (g_processLog != nullptr)
        g_processLog->WriteEventLog(type, channel, std::move(text));
}

// Assembling the time from single bytes makes the result independent of the machine's byte order.
// On a short header the record is left unchanged.
bool ReadEventLogHeader(std::FILE* file, TEVENTLOG_RECORD* record)
{
    unsigned char header[kEventLogHeaderBytes];
    if (std::fread(header, 1, sizeof header, file) != sizeof header)
        return false;
    record->type = header[0];
    record->channel = header[1];
    record->time = static_cast<DWORD>(header[2]) | static_cast<DWORD>(header[3]) << 8 |
                   static_cast<DWORD>(header[4]) << 16 | static_cast<DWORD>(header[5]) << 24;
    record->length = header[6];
    record->text.clear();
    return true;
}

bool ReadEventLogText(std::FILE* file, TEVENTLOG_RECORD* record)
{
    // The length is one byte, at most 255, so the buffer always holds it.
    char text[256];
    if (std::fread(text, 1, record->length, file) != record->length)
        return false;
    size_t n = 0;
    while (n < record->length && text[n] != '\0')
        ++n;
    record->text.assign(text, n);
    return true;
}

// The file must stand just behind the record's header. Seeking past the end succeeds, so a text
// cut short shows up only when the next header is read.
bool SkipEventLogText(std::FILE* file, const TEVENTLOG_RECORD& record)
{
    return std::fseek(file, record.length, SEEK_CUR) == 0;
}

void UnpackEventLogTime(DWORD time, int* year, int* month, int* day, int* hour, int* minute, int* second)
{
    *year = static_cast<int>(time >> 26) + 2000;
    *month = static_cast<int>((time >> 22) & 15);
    *day = static_cast<int>((time >> 17) & 31);
    *hour = static_cast<int>((time >> 12) & 31);
    *minute = static_cast<int>((time >> 6) & 63);
    *second = static_cast<int>(time & 63);
}

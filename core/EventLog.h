// The station's event log: records appended to "Halcyonwatch.001" or "Halcyonwatch.002" in one
// folder, switching to the other file (emptied first) once the current one passes 1,200,000 bytes.
//
// Record layout (back to back, no file header), all little-endian:
//   type (1) | channel (1) | packed local time (4) | length L (1) | text (L - 1) | 0
// with time = (year - 2000) << 26 | month << 22 | day << 17 | hour << 12 | minute << 6 | second.
//
// The main window owns the log and forwards its own WriteEventLog to it; every other subsystem
// writes through the process-wide ::WriteEventLog below, which drops texts until a log is open.
#pragma once

#include "platform/Clock.h"
#include "platform/Sync.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

// Record types.
constexpr int EVENTLOG_SYSTEM = 0;
constexpr int EVENTLOG_RECORDING = 1;
constexpr int EVENTLOG_NETWORK = 2; // network, e-mail, FTP and dynamic DNS
constexpr int EVENTLOG_ALARM = 4;   // motion alarms and alarm actions

constexpr int64_t kEventLogSwitchSize = 1200000;
// The length byte counts the text and its zero byte; longer texts are cut to keep it in one byte.
constexpr size_t kEventLogMaxTextBytes = 254;
// Texts of this many bytes or more are not logged at all.
constexpr size_t kEventLogDropTextBytes = 500;
constexpr size_t kEventLogHeaderBytes = 7;

class CEventLog
{
public:
    // `folder` holds the two files; `clock` supplies the local time (null: the process clock).
    explicit CEventLog(std::string folder = ".", IClock* clock = nullptr);
    CEventLog(const CEventLog&) = delete;
    CEventLog& operator=(const CEventLog&) = delete;
    // The stream stays open for the life of the process in the station; closing here only serves
    // logs that tests make and drop.
    ~CEventLog();

    // Chooses the current file at start-up and opens it for appending. Returns 1; a file that
    // cannot be opened leaves the log closed, and every later text is dropped.
    BOOL OpenEventLog();
    // Appends one record; callable from any thread. Only the low 8 bits of type and channel are
    // kept.
    void WriteEventLog(int type, int channel, std::string text);

    bool IsOpen() const { return m_file.load(std::memory_order_acquire) >= 0; }
    // 1 while "Halcyonwatch.001" is current, 0 for "Halcyonwatch.002".
    int CurrentFileFlag() const { return m_firstFileCurrent.load(std::memory_order_relaxed); }

    static std::string FileName(int flag) { return flag ? "Halcyonwatch.001" : "Halcyonwatch.002"; }

private:
    BOOL SwitchEventLogFile();
    int OpenFile(const std::string& name, bool truncate);
    std::string PathOf(int flag) const;

    std::string m_folder;
    IClock* m_clock;
    std::atomic<int> m_file{-1};             // the log stream: a descriptor, -1 for none
    std::atomic<int> m_firstFileCurrent{1};  // the current-file flag
    CMutex m_logMutex;
};

// Packs a local time into the record's 32-bit time field.
DWORD PackEventLogTime(const SYSTEMTIME& time);
// Builds the bytes of one record, or an empty string when the text is too long to be logged.
// A text of more than kEventLogMaxTextBytes bytes is cut on a UTF-8 character boundary.
std::string BuildEventLogRecord(int type, int channel, const SYSTEMTIME& time, std::string text);

// The process-wide log. The main window registers its log once it has opened it (null takes it
// away again, before the log is destroyed); until then texts are dropped. Callable from any thread.
void SetEventLog(CEventLog* log);
// Whether a log is registered, so that an entry written now is kept.
bool HasEventLog();
void WriteEventLog(int type, int channel, std::string text);

// One record as read back from a log file.
struct TEVENTLOG_RECORD
{
    BYTE type;
    BYTE channel;
    DWORD time;   // packed as PackEventLogTime packs it
    BYTE length;  // the text's bytes and its zero byte, as stored
    std::string text;
};

// Reads the 7-byte header at the file's position; false at the end or on a short header.
bool ReadEventLogHeader(std::FILE* file, TEVENTLOG_RECORD* record);
// Reads the `length` text bytes that follow the header; the text ends at its first zero byte.
// False when they cannot all be read.
bool ReadEventLogText(std::FILE* file, TEVENTLOG_RECORD* record);
// Moves past the text; false when the seek fails.
bool SkipEventLogText(std::FILE* file, const TEVENTLOG_RECORD& record);
// The fields of a packed time: year (2000-2063), month, day, hour, minute, second.
void UnpackEventLogTime(DWORD time, int* year, int* month, int* day, int* hour, int* minute, int* second);

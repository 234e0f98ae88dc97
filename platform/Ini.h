// Profile (INI) files with the semantics the station's settings code relies on: section and key
// names match without regard to case, a missing file, section or key gives the default, values
// lose their surrounding blanks and one pair of enclosing quotes, integers wrap to 32 bits.
//
// A write changes only the line of its key (or adds one) and keeps every other byte of the file.
// The new content holds for every read and write of the process at once; the file is replaced on
// a writer thread of its own (temporary file, fsync, rename: readers never see a half-written
// file; owner-only, 0600), only the newest content of a path when several wait, so no caller
// waits for a disk. Writers are serialised within the process. A CIniWriteBatch turns many
// writes to one file into one replacement. Anything that reads the file other than through these
// calls (a copy, another process) first calls FlushPendingIniWrites. Each file is parsed once and kept while it does
// not change (its inode, size and times say so), so a read costs a stat and a lookup. A version
// younger than the file system's time step is not kept: an edit within the same step would not
// show in the times.
#pragma once

#include "platform/WinTypes.h"

#include <functional>
#include <string>

// Copies the value of section/key (or the default, null meaning "") into buffer, at most size - 1
// characters and a terminating NUL; returns the number of characters copied. A null section or
// key (the enumeration forms) is not supported and gives the default.
DWORD GetPrivateProfileString(const char* section, const char* key, const char* defaultValue,
                              char* buffer, DWORD size, const char* path);

// The value read as an integer: leading blanks, an optional sign and decimal digits up to the first
// other character, taken modulo 2^32 (a stored 4286611584 reads as 0xFF808080). A missing or empty
// value gives the default.
UINT GetPrivateProfileInt(const char* section, const char* key, int defaultValue, const char* path);

// Sets section/key to value, creating the file, the section or the key as needed; a new key goes
// after the last line of its section. Returns FALSE, changing nothing, for a null argument, for
// CR or LF in any argument, for "=" in the key or "]" in the section name, and when the file
// exists but cannot be read; FALSE too, the value holding in the process and its write being
// tried again, when the file's folder cannot take files (missing, not a folder, no access).
BOOL WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const char* path);

// While it lives, the reads of this thread from the path use one reading of the file, taken at the
// first of them (this thread's own writes are seen): a load of many keys reads the file once, even
// one changed a moment ago.
class CIniReadSnapshot
{
public:
    explicit CIniReadSnapshot(const char* path);
    ~CIniReadSnapshot();
    CIniReadSnapshot(const CIniReadSnapshot&) = delete;
    CIniReadSnapshot& operator=(const CIniReadSnapshot&) = delete;

private:
    std::string m_Path;
};

// 0 when the file can be read or does not exist (both read as the defaults); otherwise the errno
// of what failed (EACCES, EIO, EISDIR...): the keys then read as their defaults, which must not be
// taken for a fresh install.
int GetProfileFileError(const char* path);

// While at least one batch for a path lives, WritePrivateProfileString for the same path string
// (from any thread) edits a copy held in memory and the reads of that path see the copy; the file
// is replaced once, when the last batch of the path ends, with the bytes the same writes would have
// left one by one. Batches of one path may nest and overlap across threads. Within a batch a write
// to a file that cannot be written still returns TRUE; End reports what it knows.
class CIniWriteBatch
{
public:
    explicit CIniWriteBatch(const char* path);
    ~CIniWriteBatch() { End(); }
    CIniWriteBatch(const CIniWriteBatch&) = delete;
    CIniWriteBatch& operator=(const CIniWriteBatch&) = delete;

    // Ends this batch now. The last batch of the path makes the copy the path's content, if any
    // write went to it, and hands the file's replacement to the writer thread; it returns FALSE
    // when the file's folder cannot take files (the content holds in the process and is written
    // when the folder takes it), otherwise TRUE: a failure found later (a full disk) goes to the
    // handler of SetIniWriteFailureHandler. Later calls do nothing and return TRUE.
    BOOL End();

private:
    std::string m_Path;
    bool m_Open = false;
};

// Waits up to timeoutMs for the replacement of path (every path when null) that is pending, asking
// for an attempt at once; true when the file holds everything written to it, false when a
// replacement failed meanwhile or the time ran out. A process that ends its main flushes every
// path too (for at most 5 s, unless such a flush of every path already ran out).
bool FlushPendingIniWrites(const char* path, int timeoutMs);

// Told on the writer thread when the replacements of a path begin to fail (failed, once per run of
// failures, unless a save already returned FALSE for it: the content is kept and tried again at a
// growing pace, 1 s to 30 s) and when the file is written again after them (!failed). Without a
// handler a failure goes to stderr.
using IniWriteFailureHandler = std::function<void(const std::string& path, bool failed)>;
void SetIniWriteFailureHandler(IniWriteFailureHandler handler);

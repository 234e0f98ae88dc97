#include "platform/Ini.h"

#include "platform/FileReplacer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One line of the file: its text and the line ending that followed it ("" for a last line
// without one), kept so that untouched lines are written back byte for byte.
struct Line
{
    std::string text;
    std::string eol;
};

// Writes of the whole process go one at a time, so two writers never lose each other's key.
std::mutex& WriteMutex()
{
    static std::mutex mutex;
    return mutex;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool SameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::vector<Line> SplitLines(const std::string& content)
{
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos < content.size()) {
        size_t end = content.find('\n', pos);
        Line line;
        if (end == std::string::npos) {
            line.text = content.substr(pos);
            // A carriage return at the very end closes the last line as a line end would.
            if (!line.text.empty() && line.text.back() == '\r') {
                line.text.pop_back();
                line.eol = "\r";
            }
            pos = content.size();
        } else {
            size_t textEnd = end;
            if (textEnd > pos && content[textEnd - 1] == '\r')
                --textEnd;
            line.text = content.substr(pos, textEnd - pos);
            line.eol = content.substr(textEnd, end + 1 - textEnd);
            pos = end + 1;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// "[name]" -> name; false for any other line.
bool ParseSection(std::string_view text, std::string_view* name)
{
    text = Trim(text);
    if (text.empty() || text.front() != '[')
        return false;
    const size_t close = text.find(']');
    *name = Trim(text.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    return true;
}

// "key=value" -> key and value, both trimmed; false for comments and lines without "=".
bool ParseKey(std::string_view text, std::string_view* key, std::string_view* value)
{
    const std::string_view trimmed = Trim(text);
    if (trimmed.empty() || trimmed.front() == ';')
        return false;
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos)
        return false;
    *key = Trim(text.substr(0, eq));
    *value = Trim(text.substr(eq + 1));
    return true;
}

// Where a section and a key were found: indexes into the lines, npos when absent.
struct Location
{
    size_t section = std::string::npos;  // the "[section]" line
    size_t lastLine = std::string::npos; // the section's last non-blank line
    size_t key = std::string::npos;      // the key's line
};

// The first section of that name and the first key of that name in it, as the lookups have always
// resolved duplicates.
Location Find(const std::vector<Line>& lines, std::string_view section, std::string_view key)
{
    Location loc;
    bool inside = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view name;
        if (ParseSection(lines[i].text, &name)) {
            if (inside)
                break;
            if (SameName(name, section)) {
                inside = true;
                loc.section = i;
                loc.lastLine = i;
            }
            continue;
        }
        if (!inside)
            continue;
        if (!Trim(lines[i].text).empty())
            loc.lastLine = i;
        std::string_view k, v;
        if (loc.key == std::string::npos && ParseKey(lines[i].text, &k, &v) && SameName(k, key))
            loc.key = i;
    }
    return loc;
}

std::string Join(const std::vector<Line>& lines)
{
    size_t size = 0;
    for (const Line& line : lines)
        size += line.text.size() + line.eol.size();
    std::string out;
    out.reserve(size);
    for (const Line& line : lines)
        out.append(line.text).append(line.eol);
    return out;
}

bool FindValue(const std::vector<Line>& lines, std::string_view section, std::string_view key,
               std::string* value)
{
    const Location loc = Find(lines, section, key);
    if (loc.key == std::string::npos)
        return false;
    std::string_view k, v;
    ParseKey(lines[loc.key].text, &k, &v);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    value->assign(v);
    return true;
}

std::string LowerName(std::string_view name)
{
    std::string out(name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string IndexKey(std::string_view section, std::string_view key)
{
    return LowerName(section) + '\n' + LowerName(key);
}

// A file parsed once: its lines and where each key of it is, resolved as Find resolves it (the
// first section of a name, the first key of a name in it).
struct Document
{
    std::vector<Line> lines;
    std::unordered_map<std::string, size_t> keys;

    explicit Document(std::vector<Line> fileLines) : lines(std::move(fileLines))
    {
        std::unordered_set<std::string> seenSections;
        std::string current;
        bool inside = false;
        for (size_t i = 0; i < lines.size(); ++i) {
            std::string_view name, k, v;
            if (ParseSection(lines[i].text, &name)) {
                current = LowerName(name);
                inside = seenSections.insert(current).second;
                continue;
            }
            if (inside && ParseKey(lines[i].text, &k, &v))
                keys.emplace(current + '\n' + LowerName(k), i);
        }
    }

    bool Value(std::string_view section, std::string_view key, std::string* value) const
    {
        const auto it = keys.find(IndexKey(section, key));
        if (it == keys.end())
            return false;
        std::string_view k, v;
        ParseKey(lines[it->second].text, &k, &v);
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        value->assign(v);
        return true;
    }
};

// What tells one version of a file from the next: a rename puts a new inode in place, an edit in
// place changes the size or the times.
struct FileStamp
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileStamp Of(const struct stat& st)
    {
        return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    }
    bool operator==(const FileStamp& o) const
    {
        return device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
               changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

struct CachedFile
{
    FileStamp stamp;
    std::shared_ptr<const Document> document;
};

// The parsed files by path: a read of an unchanged file costs a stat, not a read and a parse.
constexpr size_t kMaxCachedFiles = 16;

// Never destroyed, as the rest of what the writer thread touches: it may still be writing while
// the process's statics go.
std::mutex& CacheMutex()
{
    static std::mutex& mutex = *new std::mutex;
    return mutex;
}

std::map<std::string, CachedFile, std::less<>>& Cache()
{
    static auto& cache = *new std::map<std::string, CachedFile, std::less<>>;
    return cache;
}

void Forget(const std::string& path)
{
    std::lock_guard<std::mutex> lock(CacheMutex());
    Cache().erase(path);
}

// A file changed within the file system's time step of our look could change again without its
// times moving: such a version is not kept (the next read reads it again), only one that has
// been still for a while.
constexpr int64_t kSettledNs = 50 * 1000000LL;

bool HasSettled(const FileStamp& stamp)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    auto ns = [](const timespec& t) { return int64_t(t.tv_sec) * 1000000000LL + t.tv_nsec; };
    const int64_t latest = std::max(ns(stamp.modified), ns(stamp.changed));
    return ns(now) - latest > kSettledNs;
}

void Remember(const std::string& path, const FileStamp& stamp, std::shared_ptr<const Document> document)
{
    if (!HasSettled(stamp)) {
        Forget(path);
        return;
    }
    std::lock_guard<std::mutex> lock(CacheMutex());
    auto& cache = Cache();
    if (cache.size() >= kMaxCachedFiles && cache.find(path) == cache.end())
        cache.clear();
    cache[path] = CachedFile{stamp, std::move(document)};
}

const std::shared_ptr<const Document>& EmptyDocument()
{
    static const std::shared_ptr<const Document> empty = std::make_shared<Document>(std::vector<Line>{});
    return empty;
}

bool IsMissing(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

// The file as a document, a missing one as empty; null, with the reason in *error, for a file
// that exists but cannot be read.
std::shared_ptr<const Document> LoadDocument(const char* path, int* error = nullptr)
{
    int ignored;
    if (!error)
        error = &ignored;
    *error = 0;
    struct stat st;
    if (::stat(path, &st) != 0) {
        *error = errno;
        if (!IsMissing(*error))
            return nullptr;
        *error = 0;
        Forget(path);
        return EmptyDocument();
    }
    {
        std::lock_guard<std::mutex> lock(CacheMutex());
        const auto it = Cache().find(std::string_view(path));
        if (it != Cache().end() && it->second.stamp == FileStamp::Of(st))
            return it->second.document;
    }
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return IsMissing(*error) ? (*error = 0, EmptyDocument()) : nullptr;
    }
    std::string content;
    bool ok = ::fstat(fd, &st) == 0;
    char chunk[8192];
    while (ok) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = errno;
            ok = false;
        }
        if (n <= 0)
            break;
        content.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    if (!ok) {
        if (*error == 0)
            *error = EIO;
        return nullptr;
    }
    auto document = std::make_shared<const Document>(SplitLines(content));
    Remember(path, FileStamp::Of(st), document);
    return document;
}

// The documents this thread's read snapshots hold, by path, with the number of snapshots.
struct Pin
{
    int holders = 0;
    std::shared_ptr<const Document> document;
};

std::map<std::string, Pin, std::less<>>& Pins()
{
    thread_local std::map<std::string, Pin, std::less<>> pins;
    return pins;
}

// Content the file replacer has not yet put on disk, by path: every read and edit of the process
// takes it in place of the file, so a change holds at once while its fsync runs on the writer
// thread.
struct PendingContent
{
    uint64_t version = 0;
    std::shared_ptr<const Document> document;
};

std::mutex& PendingMutex()
{
    static std::mutex& mutex = *new std::mutex;
    return mutex;
}

std::map<std::string, PendingContent, std::less<>>& Pending()
{
    static auto& pending = *new std::map<std::string, PendingContent, std::less<>>;
    return pending;
}

std::shared_ptr<const Document> PendingDocument(std::string_view path)
{
    std::lock_guard<std::mutex> lock(PendingMutex());
    const auto it = Pending().find(path);
    return it == Pending().end() ? nullptr : it->second.document;
}

std::mutex& FailureHandlerMutex()
{
    static std::mutex& mutex = *new std::mutex;
    return mutex;
}

IniWriteFailureHandler& FailureHandler()
{
    static IniWriteFailureHandler& handler = *new IniWriteFailureHandler;
    return handler;
}

// The file now holds that version: the reads go back to it unless a newer one is pending.
void OnWritten(const std::string& path, uint64_t version)
{
    std::lock_guard<std::mutex> lock(PendingMutex());
    const auto it = Pending().find(path);
    if (it == Pending().end() || it->second.version != version)
        return;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
        Remember(path, FileStamp::Of(st), it->second.document);
    else
        Forget(path);
    Pending().erase(it);
}

void OnFailing(const std::string& path, bool failed)
{
    IniWriteFailureHandler handler;
    {
        std::lock_guard<std::mutex> lock(FailureHandlerMutex());
        handler = FailureHandler();
    }
    if (handler)
        handler(path, failed);
    else if (failed)
        std::fprintf(stderr, "halcyonwatch: the settings file %s cannot be written; trying again\n",
                     path.c_str());
}

// A whole-process flush that ran out of time: the writer is stuck, the exit does not wait again.
std::atomic<bool> g_flushGaveUp{false};

constexpr int kExitFlushMs = 5000;

// What the process changed is on disk before it ends, however it ends its main.
struct ExitFlush
{
    ~ExitFlush()
    {
        if (!g_flushGaveUp.load())
            FlushPendingIniWrites(nullptr, kExitFlushMs);
    }
};

CFileReplacer& Replacer()
{
    static CFileReplacer& replacer = [] () -> CFileReplacer& {
        CFileReplacer& r = CFileReplacer::Instance();
        r.SetHandlers(&OnWritten, &OnFailing);
        return r;
    }();
    static ExitFlush exitFlush;
    return replacer;
}

// The file (or the content pending for it) as lines to edit; false only for a file that exists
// but cannot be read.
bool ReadLines(const char* path, std::vector<Line>* lines)
{
    std::shared_ptr<const Document> document = PendingDocument(path);
    if (!document)
        document = LoadDocument(path);
    if (!document)
        return false;
    *lines = document->lines;
    return true;
}

// Whether the path's folder is there and lets us make files in it: what a save can know at once.
bool FolderTakesFiles(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Makes the lines the path's content for the whole process at once and hands the file's
// replacement to the writer thread; false when its folder cannot take files (the lines are kept
// all the same and written when the folder takes them). Called with WriteMutex() held, so versions reach
// the writer in order.
bool WriteLines(const std::string& path, std::vector<Line> lines)
{
    static std::atomic<uint64_t> lastVersion{0};
    std::string out = Join(lines);
    const uint64_t version = ++lastVersion;
    {
        std::lock_guard<std::mutex> lock(PendingMutex());
        Pending()[path] = PendingContent{version, std::make_shared<const Document>(std::move(lines))};
    }
    // This thread's snapshot of the file takes the new version on its next read.
    if (const auto pin = Pins().find(path); pin != Pins().end())
        pin->second.document.reset();
    const bool usable = FolderTakesFiles(path);
    Replacer().Queue(path, version, std::move(out), !usable);
    return usable;
}

// Whether a line's ending lets another line follow it (a lone CR at the file's end does not).
bool EndsLine(const std::string& eol)
{
    return eol.find('\n') != std::string::npos;
}

// Lets another line follow the file's last one. A lone CR there is read as CR LF, so it becomes
// CR LF: given the file's LF alone, a line whose text ends in a CR would read back as a
// different line (a "[name\r" turning into the section "[name").
void EndLastLine(Line& line, const std::string& eol)
{
    if (EndsLine(line.eol))
        return;
    line.eol = line.eol == "\r" ? "\r\n" : eol;
}

// Sets the key's value in place, or adds the key after the last line of its section, or adds the
// section at the end.
void SetKey(std::vector<Line>& lines, std::string_view section, std::string_view key,
            const char* value)
{
    // New lines take the ending the file already uses.
    std::string eol = "\r\n";
    if (!lines.empty() && EndsLine(lines.front().eol))
        eol = lines.front().eol;

    const Location loc = Find(lines, section, key);
    if (loc.key != std::string::npos) {
        std::string_view k, v;
        ParseKey(lines[loc.key].text, &k, &v);
        lines[loc.key].text = std::string(k) + "=" + value;
    } else {
        Line keyLine{std::string(key) + "=" + value, eol};
        if (loc.section != std::string::npos) {
            EndLastLine(lines[loc.lastLine], eol);
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(loc.lastLine) + 1, keyLine);
        } else {
            if (!lines.empty())
                EndLastLine(lines.back(), eol);
            lines.push_back(Line{"[" + std::string(section) + "]", eol});
            lines.push_back(keyLine);
        }
    }
}

// The copy of a file that its batches write to.
struct Batch
{
    int holders = 0;
    bool loaded = false;  // lines hold the file, read at the first write
    bool changed = false; // a write went to the copy since the file was last written
    std::vector<Line> lines;
};

// The batches by path, guarded by BatchMutex(). A batch begins or joins under BatchMutex() alone;
// its lines and flags change, and it is removed, only with WriteMutex() held too, so a writer
// holding WriteMutex() may keep a pointer to it.
std::mutex& BatchMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, Batch, std::less<>>& Batches()
{
    static std::map<std::string, Batch, std::less<>> batches;
    return batches;
}

Batch* FindBatch(std::string_view path)
{
    std::lock_guard<std::mutex> lock(BatchMutex());
    const auto it = Batches().find(path);
    return it == Batches().end() ? nullptr : &it->second;
}

bool LookUp(const char* section, const char* key, const char* path, std::string* value)
{
    if (!section || !key || !path)
        return false;
    {
        std::lock_guard<std::mutex> lock(BatchMutex());
        const auto it = Batches().find(std::string_view(path));
        if (it != Batches().end() && it->second.loaded)
            return FindValue(it->second.lines, Trim(section), Trim(key), value);
    }
    // A snapshot stays one reading: another thread's later save shows in none of its reads, queued
    // or on disk (this thread's own saves renew it).
    std::shared_ptr<const Document> document;
    const auto pin = Pins().find(std::string_view(path));
    if (pin != Pins().end()) {
        if (!pin->second.document) {
            pin->second.document = PendingDocument(path);
            if (!pin->second.document)
                pin->second.document = LoadDocument(path);
        }
        document = pin->second.document;
    } else {
        document = PendingDocument(path);
        if (!document)
            document = LoadDocument(path);
    }
    return document && document->Value(Trim(section), Trim(key), value);
}

bool HasLineBreak(std::string_view s)
{
    return s.find_first_of("\r\n") != std::string_view::npos;
}

} // namespace

DWORD GetPrivateProfileString(const char* section, const char* key, const char* defaultValue,
                              char* buffer, DWORD size, const char* path)
{
    if (!buffer || size == 0)
        return 0;
    std::string value;
    if (!LookUp(section, key, path, &value)) {
        std::string_view def = defaultValue ? defaultValue : "";
        while (!def.empty() && IsBlank(def.back()))
            def.remove_suffix(1);
        value.assign(def);
    }
    const size_t n = std::min<size_t>(value.size(), size - 1);
    std::memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
    return static_cast<DWORD>(n);
}

UINT GetPrivateProfileInt(const char* section, const char* key, int defaultValue, const char* path)
{
    std::string value;
    if (!LookUp(section, key, path, &value) || value.empty())
        return static_cast<UINT>(defaultValue);
    std::string_view s = Trim(value);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    UINT result = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            break;
        result = result * 10u + static_cast<UINT>(c - '0');
    }
    return negative ? 0u - result : result;
}

BOOL WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const char* path)
{
    if (!section || !key || !value || !path)
        return FALSE;
    const std::string_view sectionName = Trim(section);
    const std::string_view keyName = Trim(key);
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) || keyName.empty() ||
        keyName.find('=') != std::string_view::npos || keyName.front() == '[' ||
        keyName.front() == ';' || sectionName.find(']') != std::string_view::npos)
        return FALSE;

    std::lock_guard<std::mutex> lock(WriteMutex());
    if (Batch* batch = FindBatch(path)) {
        if (!batch->loaded) {
            std::vector<Line> lines;
            if (!ReadLines(path, &lines))
                return FALSE;
            std::lock_guard<std::mutex> batchLock(BatchMutex());
            batch->lines = std::move(lines);
            batch->loaded = true;
        }
        std::lock_guard<std::mutex> batchLock(BatchMutex());
        SetKey(batch->lines, sectionName, keyName, value);
        batch->changed = true;
        return TRUE;
    }

    std::vector<Line> lines;
    if (!ReadLines(path, &lines))
        return FALSE;
    SetKey(lines, sectionName, keyName, value);
    return WriteLines(path, std::move(lines)) ? TRUE : FALSE;
}

CIniWriteBatch::CIniWriteBatch(const char* path)
{
    if (!path)
        return;
    m_Path = path;
    m_Open = true;
    std::lock_guard<std::mutex> lock(BatchMutex());
    ++Batches()[m_Path].holders;
}

BOOL CIniWriteBatch::End()
{
    if (!m_Open)
        return TRUE;
    m_Open = false;
    std::lock_guard<std::mutex> lock(WriteMutex());
    Batch* batch;
    std::vector<Line> lines;
    {
        std::lock_guard<std::mutex> batchLock(BatchMutex());
        const auto it = Batches().find(m_Path);
        batch = &it->second;
        if (--batch->holders > 0)
            return TRUE;
        if (!batch->changed) {
            Batches().erase(it);
            return TRUE;
        }
        lines = batch->lines;
    }
    const bool ok = WriteLines(m_Path, std::move(lines));
    std::lock_guard<std::mutex> batchLock(BatchMutex());
    if (batch->holders == 0)
        Batches().erase(m_Path); // a batch begun meanwhile keeps the copy and hands it on later
    else
        batch->changed = false;
    return ok ? TRUE : FALSE;
}

CIniReadSnapshot::CIniReadSnapshot(const char* path)
{
    if (!path)
        return;
    m_Path = path;
    ++Pins()[m_Path].holders;
}

CIniReadSnapshot::~CIniReadSnapshot()
{
    if (m_Path.empty())
        return;
    const auto it = Pins().find(m_Path);
    if (it != Pins().end() && --it->second.holders == 0)
        Pins().erase(it);
}

int GetProfileFileError(const char* path)
{
    if (!path)
        return EINVAL;
    int error = 0;
    LoadDocument(path, &error);
    return error;
}

bool FlushPendingIniWrites(const char* path, int timeoutMs)
{
    const bool written = Replacer().Wait(path, timeoutMs);
    if (!path)
        g_flushGaveUp.store(!written);
    return written;
}

void SetIniWriteFailureHandler(IniWriteFailureHandler handler)
{
    std::lock_guard<std::mutex> lock(FailureHandlerMutex());
    FailureHandler() = std::move(handler);
}

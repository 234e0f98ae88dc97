// Whole-file replacements (WriteFileAtomically) done on one thread of their own, so that a thread
// which must stay responsive never waits for a disk's fsync. Only the newest content of a path is
// written: versions queued behind one under way are folded into the next write. A failed
// replacement keeps its content queued and is tried again at a growing pace (1 s, doubling to
// 30 s), or at once when new content comes or someone waits for it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class CFileReplacer
{
public:
    // written(path, version): the content queued with that version is on disk (called on the
    // writer thread, no lock of the replacer held).
    // failing(path, failed): a run of failed replacements of the path has begun (true, once per
    // run, unless Queue's caller began it) or has ended with a written file (false).
    using WrittenHandler = std::function<void(const std::string& path, uint64_t version)>;
    using FailingHandler = std::function<void(const std::string& path, bool failed)>;

    // The process's replacer; never destroyed, its thread may still be writing at exit.
    static CFileReplacer& Instance();

    void SetHandlers(WrittenHandler written, FailingHandler failing);

    // Queues content as the newest of path and returns at once. `failingNow`: the caller knows the
    // path cannot take it now and has told so: a run of failures begins without the handler.
    void Queue(const std::string& path, uint64_t version, std::string content, bool failingNow);

    // Waits until nothing of path (every path when null) is queued, asking for an attempt at once;
    // false when a write failed meanwhile or timeoutMs passed first.
    bool Wait(const char* path, int timeoutMs);

private:
    CFileReplacer();
    void Run();
    struct State;
    State* m_State;
};

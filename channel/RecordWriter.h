// A channel's file I/O on a thread of its own: its recordings and its snapshot pictures. The
// channel decides when a file opens and closes and hands over its packets; the writer makes the
// folder, finds a free name, creates, writes and closes the file, keeps the recording-file list
// told which file is open, and reports a failed open or write (once per failure run). The channel
// only queues, so neither it nor anyone waiting for its lock ever waits for a disk: a slow or hung
// disk delays only this channel's files. A channel folder that is a link is neither written nor
// cleaned through: the writer records beside it (ChannelFolderBesideLink) and says so once; when
// every name it could take is a link, it records nothing and says so in the log and on the pane.
//
// The queue is bounded. When the disk falls that far behind, packets are dropped (counted, the
// first of a file logged, and how many the file lost logged when it closes) rather than the
// channel blocked; after a drop, video resumes at its next key frame so that the file stays
// playable.
//
// Snapshots are written on a thread of their own, so that a snapshot stuck on the drive never
// holds up the recording's packets: while one is stuck, later ones wait (a few) or are not saved,
// told once until the drive has taken every one waiting.
//
// A camera sends its sound once a packet of it is whole, up to seconds after the picture that
// begins the next file: a file that another replaces keeps taking the sound stamped before the
// new file's first packet, until sound stamped after it comes (or the longest packet's time has
// passed), so that no sound is lost or moved at a file change.
#pragma once

#include "platform/WinTypes.h"

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

struct TRECORD_FILE;

// A file the channel has decided to open.
struct TRECORD_OPEN_REQUEST
{
    TRECORD_FILE* file = nullptr; // described from the session; null: it could not be
    bool hasVideo = false;        // the described file has a video stream
    std::string recordFolder;     // "X:\<recording folder>"
    std::string folderName;       // the channel's folder in it, "CH<nn>"
    std::string name;             // the name wanted; a same-second name gets a suffix
    time_t created = 0;
    // The file this one replaces keeps taking sound stamped before this one's first packet: a
    // network camera's sound comes in whole packets, up to seconds late, a local device's in
    // blocks and through its coder's look-ahead.
    bool lateSound = false;
    // A stopped file still taking its sound takes none stamped from here on (its pictures' end):
    // the next file may begin only at a key frame seconds later.
    bool stoppedSoundBounded = false;
    DWORD stoppedSoundEnd = 0;
};

// A snapshot picture to be written as a file of its own.
struct TSNAPSHOT_REQUEST
{
    std::string recordFolder; // "X:\<recording folder>": the picture goes into its "Snapshot"
    std::string fileName;     // "X:\...\Snapshot\CH<nn>_<time>.jpg"
    std::vector<BYTE> jpeg;
    bool logged = false;      // the outcome goes to the event log
};

class CRecordWriter
{
public:
    // Bounds of the queue: what the disk may be behind by before packets are dropped.
    static constexpr size_t kMaxQueuedBytes = 64u << 20;
    static constexpr size_t kMaxQueuedPackets = 8192;
    // Snapshots that may wait behind one the drive has not taken.
    static constexpr size_t kMaxQueuedSnapshots = 8;
    // How long a replaced or stopped file waits for its late sound: the longest packet a camera
    // sends, and a bit.
    static constexpr DWORD kLateSoundMs = 6000;

    // At the process's end a writer is waited for while its drive takes bytes, up to
    // kFinishTotalMs in all (inside a service manager's stop time-out); one whose drive has taken
    // nothing for kFinishStallMs is given up.
    static constexpr DWORD kFinishTotalMs = 60000;
    static constexpr DWORD kFinishStallMs = 5000;

    explicit CRecordWriter(int32_t channelIndex);
    // Finishes every queued command (closing the file) before it returns, however long the
    // drive takes; Finish bounds the wait.
    ~CRecordWriter();
    CRecordWriter(const CRecordWriter&) = delete;
    CRecordWriter& operator=(const CRecordWriter&) = delete;

    // Closes the current file and opens the requested one; the writer owns the description from
    // here. The number that names this file in TakeLostFile.
    uint32_t Open(TRECORD_OPEN_REQUEST request);
    // Copies the packet into the queue; false when it was dropped. `tick`: when it is shown.
    bool Write(const BYTE* data, int32_t length, bool video, bool key, DWORD tick);
    // `lateSound`: the file (when it has sound) takes the sound packets that follow, until the
    // next Close or Open, or until kLateSoundMs of packets went by.
    void Close(bool lateSound = false);
    // Queues a snapshot file; false when the queue has no room for it (it is not written then).
    bool SaveSnapshot(TSNAPSHOT_REQUEST request);
    // Snapshots not saved because the ones before them were still not written, since the writer
    // was made.
    uint32_t GetDroppedSnapshots() const;

    // The number of a file the writer gave up (its open or a write failed, both reported), once;
    // 0 when none since the last call.
    uint32_t TakeLostFile() { return m_lostFile.exchange(0); }
    // Packets dropped because the queue was full, since the writer was made.
    uint32_t GetDroppedPackets() const { return m_dropped.load(std::memory_order_relaxed); }
    // Returns once every command queued before the call is done.
    void WaitIdle();

    // Packets handed to recording files since the writer was made (a file's muxer leaves out
    // those before its first key frame).
    uint32_t GetWrittenPackets() const { return m_written.load(std::memory_order_relaxed); }

    // Ends writers, all at once: each closes its file and is waited for while its drive takes
    // bytes (some within the last kFinishStallMs), up to `totalMs` from the call. A writer whose
    // drive took nothing for kFinishStallMs, or still busy at `totalMs`, is not waited for: its
    // own wait and what it left unwritten are logged, and it is left to the end of the process,
    // doing nothing more once its current call returns. Its file keeps what was written before.
    // With `logRecorded`, a writer that ends logs how many packets it recorded in all, and how
    // many of them, queued at the call, it wrote after it and how long that took.
    static void FinishAll(std::vector<std::unique_ptr<CRecordWriter>> writers, DWORD totalMs = kFinishTotalMs,
                          bool logRecorded = false);
    static void Finish(std::unique_ptr<CRecordWriter> writer, DWORD totalMs = kFinishTotalMs);

    // Tells, once per hang, of each writer whose recording call has not come back for `stuckMs`:
    // nothing is being recorded on its channel, and which drive does not answer. A writer whose
    // call came back is told again when it hangs again. The window calls it with its drive check.
    static void TellStuckWriters(DWORD stuckMs);

private:
    struct TSnapshots;
    enum class ECommand { Open, Packet, Close, Quit };
    struct TCommand
    {
        explicit TCommand(ECommand k) : kind(k) {}
        ECommand kind;
        uint32_t file = 0; // Open: its number
        TRECORD_OPEN_REQUEST open;
        std::vector<BYTE> bytes;
        uint32_t droppedBefore = 0; // Open, Close: packets the file closed here lost
        bool video = false;
        bool key = false;
        DWORD ms = 0; // Packet: its tick
    };
    // A file replaced or stopped that still takes the sound stamped before its end.
    struct TRetiredFile
    {
        TRECORD_FILE* file = nullptr;
        std::string name;
        signed char drive = 0;
        std::string listed; // as the recording-file list knows it; "" when none is listed open
        uint32_t packets = 0;
    };

    void Post(TCommand command);
    void Run();
    // Gives the writer up at the process's end (the current call may never return).
    static void Abandon(std::unique_ptr<CRecordWriter> writer);
    void DoOpen(TCommand& command);
    // Steps past a channel folder that is a link to the first folder beside it that is none;
    // false (told once) when every name is a link.
    bool ChooseChannelFolder(TRECORD_OPEN_REQUEST* request);
    void DoPacket(const TCommand& command);
    void DoClose(uint32_t dropped);
    // The current file gives way to the next one: it is kept for late sound when it has sound
    // and the next one's request says such sound may come.
    void Retire(uint32_t dropped, bool lateSound);
    // Closes the file replaced (and the one before it).
    void ClosePrevious();
    // Writes a sound packet into the file replaced when it belongs there; true when it did.
    bool WriteLateSound(const TCommand& command);
    // A file stopped or replaced just after it replaced another: that one goes on taking the
    // sound stamped before `end` (the newer one's first packet) beside it.
    void KeepPreviousAsOlder(DWORD end);
    bool WriteOlderSound(const TCommand& command);
    void CloseOlder();
    // A sound packet into a retired file; false when the write failed (told, and the file closed).
    bool WriteRetiredSound(TRetiredFile& retired, const TCommand& command);
    void CloseRetired(TRetiredFile& retired);
    static void RunSnapshots(std::shared_ptr<TSnapshots> snapshots);
    // Lets the snapshot thread finish what it holds, for as long as the drive takes each file
    // within kSnapshotEndMs; one stuck longer is left to the process's end.
    void EndSnapshots();
    // A file given up: removed (and dropped from the list) when nothing of it reached the disk,
    // so that no empty recording is left; listed closed otherwise. Counted in the failure run.
    void ReleaseFailedFile(const std::string& drivePath, signed char drive, std::string* listed, uint32_t packets);
    // Files were given up and now one is written: the run is told with its count.
    void EndFailureRun();
    void ReportOpenFailure(const std::string& text);
    void ReportWriteFailure(const std::string& fileName);
    void MarkListedClosed();

    const int32_t m_channelIndex;

    // --- the queue, under m_queueLock (never held across I/O) ---
    std::mutex m_queueLock;
    std::condition_variable m_queued;
    std::condition_variable m_drained;
    std::deque<TCommand> m_queue;
    size_t m_queuedBytes = 0;
    size_t m_queuedPackets = 0;
    bool m_busy = false;
    bool m_ended = false; // the thread has taken its Quit
    uint32_t m_nextFile = 0;
    // the channel's side
    bool m_fileHasVideo = false;
    bool m_skipToKey = false;   // packets were dropped: video waits for its next key frame
    bool m_dropLogged = false;  // once per file
    uint32_t m_fileDropped = 0; // packets the current file lost

    // Given up at the process's end: the thread touches nothing shared after its current call.
    std::atomic<bool> m_abandoned{false};
    std::atomic<uint32_t> m_lostFile{0};
    std::atomic<uint32_t> m_dropped{0};
    std::atomic<uint32_t> m_written{0};
    // Progress the end watches: commands done, and the thread's id for the bytes it wrote.
    std::atomic<uint32_t> m_done{0};
    std::atomic<pid_t> m_threadId{0};
    // The recording call in hand: since when (steady ms, 0: none), on which drive letter, and
    // whether its hang was told.
    std::atomic<DWORD> m_callSince{0};
    std::atomic<char> m_callDrive{0};
    std::atomic<bool> m_stuckTold{false};

    // --- the writer thread's own ---
    TRECORD_FILE* m_file = nullptr;
    uint32_t m_fileNumber = 0;
    std::string m_fileName;        // "X:\...", the open file's path
    signed char m_listedDrive = 0; // the open file as the recording-file list knows it
    std::string m_listedPath;      // "" when none is listed open
    std::string m_openFailureText; // while an open failure run lasts
    std::string m_linkLoggedFolder; // the folder beside a link last told of
    bool m_allLinksReported = false; // every folder name was a link, told
    bool m_writeFailureRun = false;
    uint32_t m_failedInRun = 0;  // files given up since one was last written
    uint32_t m_filePackets = 0;  // packets the open file took
    DWORD m_fileFirstMs = 0;     // the tick of its first
    // The file replaced, while it takes late sound.
    TRetiredFile m_previous;
    bool m_previousSeen = false; // a packet came after it was replaced
    DWORD m_previousSince = 0;   // that packet's tick
    bool m_previousBounded = false; // a stopped file: it takes no sound stamped from m_previousEnd
    DWORD m_previousEnd = 0;
    // The file the replaced one had replaced, while it takes sound stamped before m_olderEnd.
    TRetiredFile m_older;
    DWORD m_olderEnd = 0;

    std::thread m_thread;
    std::shared_ptr<TSnapshots> m_snapshots; // shared with the snapshot thread, which may outlive us
    std::thread m_snapshotThread;
};

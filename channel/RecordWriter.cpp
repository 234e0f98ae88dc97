#include "channel/RecordWriter.h"

#include "channel/Channel.h"
#include "channel/ChannelTypes.h"
#include "channel/RecordFileList.h"
#include "channel/RecordRules.h"
#include "channel/media/RecordMuxer.h"
#include "core/EventLog.h"
#include "core/MainApp.h"
#include "core/Messages.h"
#include "platform/AtomicFile.h"
#include "platform/DriveMap.h"
#include "platform/LangStrings.h"
#include "platform/ThreadWrites.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <set>
#include <thread>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr UINT kErrorCaption = 179;
constexpr UINT kRecordOpenFailedText = 218;
constexpr UINT kRecordWriteFailedText = 561;
constexpr UINT kRecordBehindText = 562;
constexpr UINT kRecordClosedShortText = 645;
constexpr UINT kRecordLeftUnwrittenText = 646;
constexpr UINT kRecordExitBoundText = 651;
constexpr UINT kRecordFinishedAtExitText = 652;
constexpr UINT kSnapshotSavedText = 370;
constexpr UINT kSnapshotFailedText = 371;
constexpr UINT kChannelFolderLinkText = 648;
constexpr UINT kChannelFoldersAllLinksText = 653;
constexpr UINT kSnapshotsNotSavedText = 656;
constexpr UINT kRecordingGoesOnText = 657;
constexpr UINT kNothingRecordedText = 658;
constexpr DWORD kLateSoundMs = CRecordWriter::kLateSoundMs;

bool IsLink(const std::string& drivePath)
{
    std::string local;
    struct stat info{};
    return DrivePathToLocal(drivePath, &local) && lstat(local.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Writes the JPEG as the snapshot file, owner-only, whole or not at all. A station ended while
// the drive held a snapshot left that snapshot's temporary file: the channel's own are cleared
// from a folder (listed in `swept`) before its first snapshot there.
bool WriteSnapshotFile(const TSNAPSHOT_REQUEST& request, std::set<std::string>& swept)
{
    std::string path;
    if (request.recordFolder.empty() || !DrivePathToLocal(request.fileName, &path))
        return false;
    CChannel::EnsureFolder(request.recordFolder + "\\Snapshot");
    const size_t slash = path.rfind('/'); // a local path always has one
    const std::string folder = path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    const size_t prefixEnd = name.find('_'); // "CH<nn>_"
    if (prefixEnd != std::string::npos && swept.insert(folder).second) {
        const std::string channel = name.substr(0, prefixEnd + 1);
        RemoveUnfinishedWrites(folder.c_str(), [&](const std::string& target) {
            return target.size() > channel.size() + 4 && target.starts_with(channel) && target.ends_with(".jpg");
        });
    }
    return WriteFileAtomically(path.c_str(), request.jpeg.data(), request.jpeg.size());
}

} // namespace

struct CRecordWriter::TSnapshots
{
    std::mutex lock;
    std::condition_variable queued;
    std::condition_variable drained;
    std::deque<TSNAPSHOT_REQUEST> queue;
    bool busy = false;
    DWORD busySince = 0; // the steady clock's ms when the file in hand began
    bool quit = false;
    bool ended = false;
    bool givenUp = false;    // left to the process's end: logs nothing more
    bool dropTold = false;   // the run of snapshots not saved is told
    uint32_t dropped = 0;
};

namespace {

DWORD SteadyMs()
{
    return DWORD(std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now().time_since_epoch()).count());
}

// Every writer made and not destroyed (those given up at exit stay), for the hang watch.
std::mutex g_writersLock;
std::vector<CRecordWriter*>& Writers()
{
    static auto* writers = new std::vector<CRecordWriter*>;
    return *writers;
}

} // namespace

CRecordWriter::CRecordWriter(int32_t channelIndex)
    : m_channelIndex(channelIndex), m_snapshots(std::make_shared<TSnapshots>())
{
    {
        std::lock_guard<std::mutex> lock(g_writersLock);
        Writers().push_back(this);
    }
    m_thread = std::thread(&CRecordWriter::Run, this);
    m_snapshotThread = std::thread(&CRecordWriter::RunSnapshots, m_snapshots);
}

CRecordWriter::~CRecordWriter()
{
    {
        std::lock_guard<std::mutex> lock(g_writersLock);
        std::vector<CRecordWriter*>& writers = Writers();
        writers.erase(std::remove(writers.begin(), writers.end(), this), writers.end());
    }
    if (!m_thread.joinable())
        return;
    Close();
    Post(TCommand{ECommand::Quit});
    m_thread.join();
}

namespace {

// One writer at the end: what it had to write and when its drive last took something.
struct TFinishWatch
{
    CRecordWriter* writer;
    size_t queuedPackets;
    uint64_t bytesWritten;
    uint32_t done;
    std::chrono::steady_clock::time_point lastProgress;
    bool ended;
};

int Seconds(std::chrono::steady_clock::duration span)
{
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(span).count() + 500) / 1000;
}

} // namespace

void CRecordWriter::Finish(std::unique_ptr<CRecordWriter> writer, DWORD totalMs)
{
    std::vector<std::unique_ptr<CRecordWriter>> writers;
    writers.push_back(std::move(writer));
    FinishAll(std::move(writers), totalMs, false);
}

void CRecordWriter::FinishAll(std::vector<std::unique_ptr<CRecordWriter>> writers, DWORD totalMs, bool logRecorded)
{
    // The end is timed by the steady clock, whatever clock the station's ticks come from.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const auto stallSpan = std::chrono::milliseconds(kFinishStallMs);
    const auto totalSpan = std::chrono::milliseconds(totalMs);
    std::vector<TFinishWatch> watches;
    for (std::unique_ptr<CRecordWriter>& writer : writers) {
        if (!writer)
            continue;
        writer->Close();
        writer->Post(TCommand{ECommand::Quit});
        TFinishWatch watch{writer.get(), 0, 0, writer->m_done.load(), start, false};
        {
            std::lock_guard<std::mutex> lock(writer->m_queueLock);
            watch.queuedPackets = writer->m_queuedPackets;
        }
        ThreadBytesWritten(writer->m_threadId.load(), &watch.bytesWritten);
        watches.push_back(watch);
    }
    size_t left = watches.size();
    for (;;) {
        for (TFinishWatch& watch : watches) {
            if (watch.ended)
                continue;
            CRecordWriter& writer = *watch.writer;
            size_t packets = 0;
            size_t bytes = 0;
            bool ended = false;
            {
                std::lock_guard<std::mutex> lock(writer.m_queueLock);
                ended = writer.m_ended;
                packets = writer.m_queuedPackets;
                bytes = writer.m_queuedBytes;
            }
            const Clock::time_point now = Clock::now();
            if (ended) {
                writer.m_thread.join();
                if (logRecorded && writer.GetWrittenPackets() > 0)
                    WriteEventLog(EVENTLOG_RECORDING, writer.m_channelIndex + 1,
                                  FormatLangString(kRecordFinishedAtExitText, writer.m_channelIndex + 1,
                                                   writer.GetWrittenPackets(), uint32_t(watch.queuedPackets),
                                                   Seconds(now - start)));
                watch.ended = true;
                --left;
                continue;
            }
            uint64_t written = watch.bytesWritten;
            ThreadBytesWritten(writer.m_threadId.load(), &written);
            const uint32_t done = writer.m_done.load();
            if (written != watch.bytesWritten || done != watch.done) {
                watch.bytesWritten = written;
                watch.done = done;
                watch.lastProgress = now;
            }
            const bool stalled = now - watch.lastProgress >= stallSpan;
            if (!stalled && now - start < totalSpan)
                continue;
            // Given up: what it still holds is counted, and it is left to the process's end.
            writer.m_abandoned.store(true);
            const int channel = writer.m_channelIndex + 1;
            const uint32_t kilobytes = uint32_t((bytes + 1023) / 1024);
            const int waited = Seconds(now - start);
            WriteEventLog(EVENTLOG_RECORDING, channel,
                          stalled ? FormatLangString(kRecordLeftUnwrittenText, channel,
                                                     Seconds(now - watch.lastProgress), waited,
                                                     uint32_t(packets), kilobytes)
                                  : FormatLangString(kRecordExitBoundText, channel, waited, uint32_t(packets), kilobytes));
            watch.ended = true;
            --left;
            for (std::unique_ptr<CRecordWriter>& owned : writers)
                if (owned.get() == &writer)
                    Abandon(std::move(owned));
        }
        if (left == 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void CRecordWriter::TellStuckWriters(DWORD stuckMs)
{
    std::vector<std::pair<int32_t, char>> told;
    {
        std::lock_guard<std::mutex> lock(g_writersLock);
        const DWORD now = SteadyMs();
        for (CRecordWriter* writer : Writers()) {
            const DWORD since = writer->m_callSince.load();
            if (since == 0 || writer->m_abandoned.load()) {
                writer->m_stuckTold.store(false);
                continue;
            }
            if (now - since >= stuckMs && !writer->m_stuckTold.exchange(true))
                told.emplace_back(writer->m_channelIndex, writer->m_callDrive.load());
        }
    }
    for (const auto& [channel, drive] : told)
        WriteEventLog(EVENTLOG_RECORDING, channel + 1,
                      FormatLangString(kNothingRecordedText, channel + 1,
                                       std::string(1, drive != 0 ? drive : 'C') + ":"));
}

void CRecordWriter::Abandon(std::unique_ptr<CRecordWriter> writer)
{
    // The thread may be inside a write that never returns: it cannot be joined, so it and the
    // object it runs on stay until the process ends, reachable from here.
    writer->m_thread.detach();
    static std::mutex leftLock;
    static auto* left = new std::vector<CRecordWriter*>;
    std::lock_guard<std::mutex> lock(leftLock);
    left->push_back(writer.release());
}

uint32_t CRecordWriter::Open(TRECORD_OPEN_REQUEST request)
{
    TCommand command{ECommand::Open};
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        if (++m_nextFile == 0)
            m_nextFile = 1;
        command.file = m_nextFile;
        command.droppedBefore = std::exchange(m_fileDropped, 0);
        m_fileHasVideo = request.hasVideo;
        m_skipToKey = false;
        m_dropLogged = false;
    }
    const uint32_t number = command.file;
    command.open = std::move(request);
    Post(std::move(command));
    return number;
}

bool CRecordWriter::Write(const BYTE* data, int32_t length, bool video, bool key, DWORD tick)
{
    if (data == nullptr || length <= 0)
        return false;
    bool logDrop = false;
    bool queued = false;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        const bool fits = m_queuedPackets < kMaxQueuedPackets && m_queuedBytes + size_t(length) <= kMaxQueuedBytes;
        // After a drop the file goes on at a key frame: the pictures before it would not decode.
        if (fits && m_skipToKey && (!m_fileHasVideo || (video && key)))
            m_skipToKey = false;
        if (!fits || m_skipToKey) {
            m_dropped.fetch_add(1, std::memory_order_relaxed);
            ++m_fileDropped;
            m_skipToKey = m_fileHasVideo;
            logDrop = !m_dropLogged;
            m_dropLogged = true;
        } else {
            TCommand command{ECommand::Packet};
            command.bytes.assign(data, data + length);
            command.video = video;
            command.key = key;
            command.ms = tick;
            m_queuedBytes += size_t(length);
            ++m_queuedPackets;
            // The writer waits only while the queue is empty; behind other commands it is awake.
            wake = m_queue.empty();
            m_queue.push_back(std::move(command));
            queued = true;
        }
    }
    // Woken after the lock is left, so that it does not wake only to wait for the lock.
    if (wake)
        m_queued.notify_one();
    if (queued)
        return true;
    if (logDrop)
        WriteEventLog(EVENTLOG_RECORDING, m_channelIndex + 1, FormatLangString(kRecordBehindText, m_channelIndex + 1));
    return false;
}

void CRecordWriter::Close(bool lateSound)
{
    TCommand command{ECommand::Close};
    command.open.lateSound = lateSound;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        command.droppedBefore = std::exchange(m_fileDropped, 0);
    }
    Post(std::move(command));
}

bool CRecordWriter::SaveSnapshot(TSNAPSHOT_REQUEST request)
{
    TSnapshots& snapshots = *m_snapshots;
    bool tell = false;
    uint32_t waitedMs = 0;
    {
        std::lock_guard<std::mutex> lock(snapshots.lock);
        if (snapshots.queue.size() < kMaxQueuedSnapshots) {
            snapshots.queue.push_back(std::move(request));
            snapshots.queued.notify_one();
            return true;
        }
        ++snapshots.dropped;
        tell = !snapshots.dropTold;
        snapshots.dropTold = true;
        waitedMs = snapshots.busy ? SteadyMs() - snapshots.busySince : 0;
    }
    if (tell)
        WriteEventLog(EVENTLOG_RECORDING, m_channelIndex + 1,
                      FormatLangString(kSnapshotsNotSavedText, m_channelIndex + 1, request.fileName,
                                       int((waitedMs + 999) / 1000)));
    return false;
}

uint32_t CRecordWriter::GetDroppedSnapshots() const
{
    std::lock_guard<std::mutex> lock(m_snapshots->lock);
    return m_snapshots->dropped;
}

void CRecordWriter::RunSnapshots(std::shared_ptr<TSnapshots> snapshots)
{
    std::set<std::string> swept;
    for (;;) {
        TSNAPSHOT_REQUEST request;
        {
            std::unique_lock<std::mutex> lock(snapshots->lock);
            snapshots->busy = false;
            if (snapshots->queue.empty())
                snapshots->drained.notify_all();
            snapshots->queued.wait(lock, [&] { return snapshots->quit || !snapshots->queue.empty(); });
            if (snapshots->queue.empty() || snapshots->givenUp) {
                snapshots->ended = true;
                snapshots->drained.notify_all();
                return;
            }
            request = std::move(snapshots->queue.front());
            snapshots->queue.pop_front();
            snapshots->busy = true;
            snapshots->busySince = SteadyMs();
        }
        const bool saved = WriteSnapshotFile(request, swept);
        bool logged = false;
        {
            std::lock_guard<std::mutex> lock(snapshots->lock);
            if (snapshots->givenUp)
                return;
            logged = request.logged;
            // The spell of snapshots not saved ends once the drive has taken every one waiting:
            // one saved while others still wait is a drive still behind, not told again.
            if (saved && snapshots->queue.empty())
                snapshots->dropTold = false;
        }
        if (logged)
            WriteEventLog(EVENTLOG_SYSTEM, 0,
                          FormatLangString(saved ? kSnapshotSavedText : kSnapshotFailedText, request.fileName));
    }
}

void CRecordWriter::EndSnapshots()
{
    if (!m_snapshotThread.joinable())
        return;
    TSnapshots& snapshots = *m_snapshots;
    std::unique_lock<std::mutex> lock(snapshots.lock);
    snapshots.quit = true;
    snapshots.queued.notify_one();
    // The files queued are written while the drive takes each in turn; one it holds longer is
    // left with what follows it.
    constexpr DWORD kSnapshotEndMs = 2000;
    while (!snapshots.ended) {
        if (snapshots.busy && SteadyMs() - snapshots.busySince >= kSnapshotEndMs) {
            snapshots.givenUp = true;
            lock.unlock();
            m_snapshotThread.detach();
            return;
        }
        snapshots.drained.wait_for(lock, std::chrono::milliseconds(50));
    }
    lock.unlock();
    m_snapshotThread.join();
}

void CRecordWriter::WaitIdle()
{
    {
        std::unique_lock<std::mutex> lock(m_queueLock);
        m_drained.wait(lock, [this] { return m_queue.empty() && !m_busy; });
    }
    TSnapshots& snapshots = *m_snapshots;
    std::unique_lock<std::mutex> lock(snapshots.lock);
    snapshots.drained.wait(lock, [&] { return (snapshots.queue.empty() && !snapshots.busy) || snapshots.ended; });
}

void CRecordWriter::Post(TCommand command)
{
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_queue.push_back(std::move(command));
    m_queued.notify_one();
}

void CRecordWriter::Run()
{
    m_threadId.store(CurrentKernelThreadId());
    for (;;) {
        TCommand command{ECommand::Quit};
        {
            std::unique_lock<std::mutex> lock(m_queueLock);
            m_busy = false;
            if (m_queue.empty())
                m_drained.notify_all();
            m_queued.wait(lock, [this] { return !m_queue.empty(); });
            if (m_abandoned.load())
                return;
            command = std::move(m_queue.front());
            m_queue.pop_front();
            m_queuedBytes -= command.bytes.size();
            if (command.kind == ECommand::Packet)
                --m_queuedPackets;
            m_busy = true;
        }
        // The call in hand, for the hang watch: the drive of the file it opens or writes.
        const std::string& drivePath = command.kind == ECommand::Open ? command.open.recordFolder : m_fileName;
        m_callDrive.store(drivePath.empty() ? char(0)
                                            : static_cast<char>(std::toupper(static_cast<unsigned char>(drivePath[0]))));
        m_callSince.store(std::max<DWORD>(SteadyMs(), 1));
        switch (command.kind) {
        case ECommand::Open:
            DoOpen(command);
            break;
        case ECommand::Packet:
            DoPacket(command);
            break;
        case ECommand::Close:
            if (command.open.lateSound)
                Retire(command.droppedBefore, true);
            else
                DoClose(command.droppedBefore);
            break;
        case ECommand::Quit: {
            EndSnapshots();
            std::lock_guard<std::mutex> lock(m_queueLock);
            m_busy = false;
            m_ended = true;
            m_drained.notify_all();
            return;
        }
        }
        m_callSince.store(0);
        m_done.fetch_add(1);
    }
}

void CRecordWriter::DoOpen(TCommand& command)
{
    Retire(command.droppedBefore, command.open.lateSound);
    TRECORD_OPEN_REQUEST& request = command.open;
    if (m_previous.file != nullptr && request.stoppedSoundBounded) {
        m_previousBounded = true;
        m_previousEnd = request.stoppedSoundEnd;
    }
    if (!ChooseChannelFolder(&request)) {
        RecordFileClose(request.file);
        m_lostFile.store(command.file);
        return;
    }
    const std::string channelFolder = request.recordFolder + "\\" + request.folderName;
    CChannel::EnsureFolder(channelFolder);
    std::string name = request.name;
    std::string localFolder;
    // A second file in the same second gets a free name: the open would truncate the first.
    // With every suffix taken the open is refused rather than overwriting one.
    const std::string freeName =
        DrivePathToLocal(channelFolder, &localFolder) ? FreeRecordFileName(localFolder, name) : std::string();
    if (!freeName.empty())
        name = freeName;
    const std::string fullPath = channelFolder + "\\" + name;
    // The folder beside a link is never a link itself: housekeeping could not delete through it.
    const bool opened = request.file != nullptr && !freeName.empty() && !IsLink(channelFolder) &&
                        RecordFileOpen(request.file, (localFolder + "/" + name).c_str());
    if (m_abandoned.load())
        return;
    if (!opened) {
        RecordFileClose(request.file);
        m_lostFile.store(command.file);
        ++m_failedInRun;
        ReportOpenFailure(FormatLangString(kRecordOpenFailedText, fullPath));
        return;
    }
    m_file = request.file;
    m_filePackets = 0;
    m_fileNumber = command.file;
    m_fileName = fullPath;
    // Listed once it exists and before any packet: housekeeping passes over it from here.
    const FILETIME created = FileTimeFromUnix(request.created);
    m_listedDrive =
        static_cast<signed char>(std::toupper(static_cast<unsigned char>(request.recordFolder[0])) - 'C');
    m_listedPath = request.folderName + "\\" + name;
    g_RecordFiles.AddOpen(m_listedDrive, m_listedPath.c_str(), created.dwLowDateTime, created.dwHighDateTime);
    if (!m_openFailureText.empty()) {
        MessageBoxFailureEnded(kErrorCaption, m_openFailureText);
        m_openFailureText.clear();
    }
}

bool CRecordWriter::ChooseChannelFolder(TRECORD_OPEN_REQUEST* request)
{
    const int channel = m_channelIndex + 1;
    std::string passed; // the last link passed over
    for (int which = 0; IsLink(request->recordFolder + "\\" + request->folderName); ++which) {
        if (which == kFoldersBesideLink) {
            // Every name is a link: said once, in the log and on the pane, until one is a folder.
            if (!m_allLinksReported && !m_abandoned.load()) {
                WriteEventLog(EVENTLOG_RECORDING, channel,
                              FormatLangString(kChannelFoldersAllLinksText, channel,
                                               request->recordFolder + "\\" + ChannelFolderName(channel),
                                               request->recordFolder + "\\" + request->folderName));
                PostMessage(GetMainWindowHandle(), UM_CHANNEL_STATUS, kChannelStatusFoldersAreLinks,
                            LPARAM(m_channelIndex));
            }
            m_allLinksReported = true;
            return false;
        }
        passed = request->folderName;
        request->folderName = ChannelFolderBesideLink(channel, which);
    }
    m_allLinksReported = false;
    if (!passed.empty() && m_linkLoggedFolder != request->folderName && !m_abandoned.load())
        WriteEventLog(EVENTLOG_RECORDING, channel,
                      FormatLangString(kChannelFolderLinkText, channel, request->recordFolder + "\\" + passed,
                                       request->recordFolder + "\\" + request->folderName));
    if (!passed.empty())
        m_linkLoggedFolder = request->folderName;
    return true;
}

void CRecordWriter::DoPacket(const TCommand& command)
{
    if (m_older.file != nullptr && WriteOlderSound(command))
        return;
    if (m_previous.file != nullptr && WriteLateSound(command))
        return;
    if (m_file == nullptr)
        return; // its file could not be opened or written: dropped until the next one opens
    const int key = command.video ? (command.key ? 1 : 0) : 1;
    if (RecordFileWrite(m_file, command.bytes.data(), int(command.bytes.size()), command.video ? 1 : 0, key,
                        command.ms) != 0) {
        m_written.fetch_add(1, std::memory_order_relaxed);
        if (m_filePackets++ == 0)
            m_fileFirstMs = command.ms;
        // Written for a while (the muxer's flushes included): the drive takes files again.
        constexpr DWORD kWrittenAgainMs = 5000;
        if (m_failedInRun > 0 && command.ms - m_fileFirstMs >= kWrittenAgainMs)
            EndFailureRun();
        return;
    }
    if (m_abandoned.load())
        return;
    // A file without a stream of this kind does not record it; that is no failure.
    if (!RecordFileHasStream(m_file, command.video ? 1 : 0))
        return;
    RecordFileClose(m_file);
    m_file = nullptr;
    ReleaseFailedFile(m_fileName, m_listedDrive, &m_listedPath, m_filePackets);
    m_lostFile.store(m_fileNumber);
    ReportWriteFailure(m_fileName);
}

void CRecordWriter::Retire(uint32_t dropped, bool lateSound)
{
    // A stopped file still waiting for its sound goes on taking it beside the next one.
    if (m_file == nullptr && m_previous.file != nullptr && lateSound)
        return;
    // Stopped or replaced just after it replaced another: that one keeps taking the sound stamped
    // before this one began.
    DWORD begun = 0;
    if (m_previous.file != nullptr && m_file != nullptr && lateSound && RecordFileHasStream(m_file, 0) &&
        RecordFileBase(m_file, &begun))
        KeepPreviousAsOlder(begun);
    else
        ClosePrevious();
    if (m_file == nullptr || !lateSound || !RecordFileHasStream(m_file, 0)) {
        DoClose(dropped);
        return;
    }
    if (dropped > 0)
        WriteEventLog(EVENTLOG_RECORDING, m_channelIndex + 1,
                      FormatLangString(kRecordClosedShortText, m_channelIndex + 1, m_fileName, dropped));
    m_previous = {std::exchange(m_file, nullptr), m_fileName, m_listedDrive, std::exchange(m_listedPath, std::string()),
                  m_filePackets};
    m_previousSeen = false;
    m_previousBounded = false;
}

void CRecordWriter::DoClose(uint32_t dropped)
{
    ClosePrevious();
    if (m_file == nullptr)
        return;
    const int complete = RecordFileClose(m_file);
    m_file = nullptr;
    if (m_abandoned.load())
        return;
    if (complete == 0) {
        ReleaseFailedFile(m_fileName, m_listedDrive, &m_listedPath, m_filePackets);
        ReportWriteFailure(m_fileName);
    } else {
        MarkListedClosed();
        if (m_filePackets > 0)
            EndFailureRun();
        m_writeFailureRun = false;
    }
    // The drop itself was logged once as it began; what the file lost in all shows only now.
    if (dropped > 0)
        WriteEventLog(EVENTLOG_RECORDING, m_channelIndex + 1,
                      FormatLangString(kRecordClosedShortText, m_channelIndex + 1, m_fileName, dropped));
}

void CRecordWriter::ReleaseFailedFile(const std::string& drivePath, signed char drive, std::string* listed,
                                      uint32_t packets)
{
    ++m_failedInRun;
    // Packets the muxer took may never have reached the disk: a full drive leaves the file bare.
    std::string local;
    struct stat info{};
    const bool known = DrivePathToLocal(drivePath, &local);
    if (packets == 0 || (known && stat(local.c_str(), &info) == 0 && info.st_size == 0)) {
        if (known)
            unlink(local.c_str());
        if (!listed->empty())
            g_RecordFiles.Forget(drive, listed->c_str());
    } else if (!listed->empty()) {
        g_RecordFiles.MarkClosed(drive, listed->c_str());
    }
    listed->clear();
}

void CRecordWriter::EndFailureRun()
{
    if (m_failedInRun > 0)
        WriteEventLog(EVENTLOG_RECORDING, m_channelIndex + 1,
                      FormatLangString(kRecordingGoesOnText, m_channelIndex + 1, m_fileName, m_failedInRun));
    m_failedInRun = 0;
    m_writeFailureRun = false;
}

void CRecordWriter::ReportOpenFailure(const std::string& text)
{
    // The name changes every second, so the run is kept here and not by the box's text.
    if (!m_openFailureText.empty())
        return;
    m_openFailureText = text;
    WriteEventLog(EVENTLOG_RECORDING, m_channelIndex + 1, text);
    ShowMessageBoxText(kErrorCaption, text);
}

void CRecordWriter::ReportWriteFailure(const std::string& fileName)
{
    if (m_writeFailureRun)
        return;
    m_writeFailureRun = true;
    WriteEventLog(EVENTLOG_RECORDING, m_channelIndex + 1,
                  FormatLangString(kRecordWriteFailedText, m_channelIndex + 1, fileName));
}

void CRecordWriter::MarkListedClosed()
{
    if (m_listedPath.empty())
        return;
    g_RecordFiles.MarkClosed(m_listedDrive, m_listedPath.c_str());
    m_listedPath.clear();
}

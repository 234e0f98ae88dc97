// The record writer's files that were replaced or stopped and still take the sound stamped before
// their end, which a camera sends late (see RecordWriter.h).
#include "channel/RecordFileList.h"
#include "channel/RecordWriter.h"
#include "channel/media/RecordMuxer.h"

#include <utility>

bool CRecordWriter::WriteLateSound(const TCommand& command)
{
    if (!m_previousSeen) {
        m_previousSeen = true;
        m_previousSince = command.ms;
    }
    DWORD base = 0;
    const bool started = m_file != nullptr && RecordFileBase(m_file, &base);
    const bool waited = int32_t(command.ms - m_previousSince) >= int32_t(kLateSoundMs);
    const bool before = !m_previousBounded || int32_t(command.ms - m_previousEnd) < 0;
    if (!command.video && (!started || int32_t(command.ms - base) < 0) && before && !waited) {
        if (RecordFileWrite(m_previous, command.bytes.data(), int(command.bytes.size()), 0, 1, command.ms) != 0) {
            m_written.fetch_add(1, std::memory_order_relaxed);
            ++m_previousPackets;
            return true;
        }
        if (m_abandoned.load())
            return true;
        ReportWriteFailure(m_previousName);
        ClosePrevious();
        return true;
    }
    // The sound has caught up with the new file, or no more is coming.
    if (!command.video || waited)
        ClosePrevious();
    return false;
}

void CRecordWriter::KeepPreviousAsOlder(DWORD end)
{
    CloseOlder();
    m_older = std::exchange(m_previous, nullptr);
    m_olderName = m_previousName;
    m_olderDrive = m_previousDrive;
    m_olderListed = std::exchange(m_previousListed, std::string());
    m_olderPackets = m_previousPackets;
    m_olderEnd = end;
}

bool CRecordWriter::WriteOlderSound(const TCommand& command)
{
    if (command.video)
        return false;
    if (int32_t(command.ms - m_olderEnd) >= 0) {
        CloseOlder(); // its sound has caught up with the file after it
        return false;
    }
    if (RecordFileWrite(m_older, command.bytes.data(), int(command.bytes.size()), 0, 1, command.ms) != 0) {
        m_written.fetch_add(1, std::memory_order_relaxed);
        ++m_olderPackets;
        return true;
    }
    if (!m_abandoned.load()) {
        ReportWriteFailure(m_olderName);
        CloseOlder();
    }
    return true;
}

void CRecordWriter::ClosePrevious()
{
    // The one before it has waited at least as long.
    CloseOlder();
    if (m_previous != nullptr)
        CloseRetired(std::exchange(m_previous, nullptr), m_previousName, m_previousDrive, &m_previousListed,
                     m_previousPackets);
}

void CRecordWriter::CloseOlder()
{
    if (m_older != nullptr)
        CloseRetired(std::exchange(m_older, nullptr), m_olderName, m_olderDrive, &m_olderListed, m_olderPackets);
}

void CRecordWriter::CloseRetired(TRECORD_FILE* file, const std::string& name, signed char drive, std::string* listed,
                                 uint32_t packets)
{
    const int complete = RecordFileClose(file);
    if (m_abandoned.load())
        return;
    if (complete == 0) {
        ReleaseFailedFile(name, drive, listed, packets);
        ReportWriteFailure(name);
        return;
    }
    if (!listed->empty())
        g_RecordFiles.MarkClosed(drive, listed->c_str());
    listed->clear();
}

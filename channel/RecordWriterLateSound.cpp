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
        if (!WriteRetiredSound(m_previous, command))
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
    m_older = std::exchange(m_previous, TRetiredFile());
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
    if (!WriteRetiredSound(m_older, command))
        CloseOlder();
    return true;
}

bool CRecordWriter::WriteRetiredSound(TRetiredFile& retired, const TCommand& command)
{
    if (RecordFileWrite(retired.file, command.bytes.data(), int(command.bytes.size()), 0, 1, command.ms) != 0) {
        m_written.fetch_add(1, std::memory_order_relaxed);
        ++retired.packets;
        return true;
    }
    if (m_abandoned.load())
        return true; // the process is ending: touch nothing more
    ReportWriteFailure(retired.name);
    return false;
}

void CRecordWriter::ClosePrevious()
{
    // The one before it has waited at least as long.
    CloseOlder();
    CloseRetired(m_previous);
}

void CRecordWriter::CloseOlder()
{
    CloseRetired(m_older);
}

void CRecordWriter::CloseRetired(TRetiredFile& retired)
{
    if (retired.file == nullptr)
        return;
    const int complete = RecordFileClose(std::exchange(retired.file, nullptr));
    if (m_abandoned.load())
        return;
    if (complete == 0) {
        ReleaseFailedFile(retired.name, retired.drive, &retired.listed, retired.packets);
        ReportWriteFailure(retired.name);
        return;
    }
    if (!retired.listed.empty())
        g_RecordFiles.MarkClosed(retired.drive, retired.listed.c_str());
    retired.listed.clear();
}

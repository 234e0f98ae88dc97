// The sound a stopped recording still takes. A network camera's sound reaches the file only once
// its packet is whole and has been through the transcoder, whose encoder holds a few frames: at
// the stop, sound stamped before it is still to come. As at a file change, the file goes on
// taking the sound stamped before the end of its pictures (any, in a file without pictures: before
// the stop), until sound stamped later comes or the longest wait has passed.
// Used by the channel thread; Active may be asked from any.
#pragma once

#include "platform/WinTypes.h"

#include <atomic>
#include <cstdint>

class CRecordSoundTail
{
public:
    enum class EStep
    {
        Pass,  // not the stopped file's
        Write, // sound that belongs to the stopped file
        End,   // the tail is over: the stopped file closes now
    };

    // A file opens: its pictures are noted from here on, and a stopped file's tail is over.
    // `takesTail`: whether it takes its sound after a stop (SWF writes its sound beside its
    // pictures: sound after the last one would only play on past them).
    void FileOpens(bool takesTail)
    {
        Cancel();
        m_pictured = false;
        m_takesTail = takesTail;
    }
    bool TakesTail() const { return m_takesTail; }
    // A picture went into the open file, shown at `tick`.
    void NotePicture(DWORD tick)
    {
        if (!m_pictured || int32_t(tick - m_latest) > 0)
            m_latest = tick;
        m_pictured = true;
    }
    // The file stopped at `now`. Its pictures end a picture's time (`periodMs`) after the latest
    // shown, or where the first picture it lacks is shown, if earlier: a camera's B-frames come
    // after the picture shown after them, so the next picture sent may be shown well after the
    // file's end, and the file may lack B-frames shown before its last picture. `waitMs`: the
    // longest the tail lasts.
    void Begin(DWORD now, DWORD periodMs, DWORD waitMs)
    {
        m_active.store(true, std::memory_order_relaxed);
        m_since = now;
        m_waitMs = waitMs;
        m_boundary = m_pictured ? m_latest + periodMs : now;
        m_pictured = false;
    }
    void Cancel() { m_active.store(false, std::memory_order_relaxed); }
    // The station stood still for `ms`: a stall is no time the camera had to send in.
    void Postpone(DWORD ms) { m_since += ms; }
    // Sound stamped from here on is not the stopped file's.
    DWORD Boundary() const { return m_boundary; }
    bool Active() const { return m_active.load(std::memory_order_relaxed); }
    // ms left of the wait at `now` (0: over).
    DWORD WaitLeft(DWORD now) const
    {
        const DWORD spent = now - m_since;
        return spent >= m_waitMs ? 0 : m_waitMs - spent;
    }

    // What becomes of the packet the channel delivers next, stamped `tick`. Judged by the stamps,
    // not by when it came: after a stall of the station the camera's packets come all at once,
    // and the sound stamped before the end is still the file's. Sound that does not come in the
    // wait is given up by the channel's thread.
    EStep Next(bool video, DWORD tick)
    {
        if (!Active())
            return EStep::Pass;
        if (!video && int32_t(tick - m_boundary) >= 0) {
            Cancel();
            return EStep::End;
        }
        if (!video)
            return EStep::Write;
        // A B-frame the file lacks is shown before its end: the file's pictures end there.
        if (int32_t(tick - m_boundary) < 0)
            m_boundary = tick;
        return EStep::Pass;
    }

private:
    std::atomic<bool> m_active{false};
    bool m_takesTail = true;
    bool m_pictured = false; // the open file has pictures
    DWORD m_latest = 0;      // the latest shown of them
    DWORD m_boundary = 0;    // sound stamped from here on is not the stopped file's
    DWORD m_since = 0;
    DWORD m_waitMs = 0;
};

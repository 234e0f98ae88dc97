// The sound a stopped recording still takes. A network camera's sound reaches the file only once
// its packet is whole and has been through the transcoder, whose encoder holds a few frames: at
// the stop, sound stamped before it is still to come. As at a file change, the file goes on
// taking the sound stamped before the first picture after the stop (any, in a file without
// pictures: before the stop), until sound stamped later comes or the longest wait has passed.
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

    // `waitMs`: the longest the tail lasts; `pictures`: the file recorded pictures.
    void Begin(DWORD now, bool pictures, DWORD waitMs)
    {
        m_active.store(true, std::memory_order_relaxed);
        m_since = now;
        m_waitMs = waitMs;
        m_bounded = !pictures;
        m_boundary = now;
    }
    void Cancel() { m_active.store(false, std::memory_order_relaxed); }
    bool Active() const { return m_active.load(std::memory_order_relaxed); }

    // What becomes of the packet the channel delivers next, stamped `tick`.
    EStep Next(bool video, DWORD tick, DWORD now)
    {
        if (!Active())
            return EStep::Pass;
        if (now - m_since >= m_waitMs) {
            Cancel();
            return EStep::End;
        }
        if (video) {
            if (!m_bounded) {
                m_bounded = true;
                m_boundary = tick;
            }
            return EStep::Pass;
        }
        if (m_bounded && int32_t(tick - m_boundary) >= 0) {
            Cancel();
            return EStep::End;
        }
        return EStep::Write;
    }

private:
    std::atomic<bool> m_active{false};
    bool m_bounded = false; // the boundary is known
    DWORD m_boundary = 0;   // sound stamped from here on is not the stopped file's
    DWORD m_since = 0;
    DWORD m_waitMs = 0;
};

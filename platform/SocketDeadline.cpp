/*
 * Runs one timer thread per armed socket; m_lock guards the three flags, and m_wake ends the wait
 * early for a disarm or an immediate deadline.
 */
#include "platform/SocketDeadline.h"

#include "platform/Sockets.h"

#include <chrono>

void CSocketDeadline::Arm(int fd, DWORD ms)
{
    Disarm();
    std::lock_guard<std::mutex> lock(m_lock);
    m_disarmed = false;
    m_fired = false;
    m_thread = std::thread([this, fd, ms] {
        std::unique_lock<std::mutex> wait(m_lock);
        m_wake.wait_for(wait, std::chrono::milliseconds(ms), [this] { return m_disarmed || m_now; });
        if (!m_disarmed) {
            ShutdownSocket(fd);
            m_fired = true;
        }
    });
}

void CSocketDeadline::Disarm()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_disarmed = true;
    }
    m_wake.notify_all();
    // Joined outside the lock, which the thread needs to leave its wait; Arm relies on this join
    // too, since assigning over a joinable std::thread ends the process.
    if (m_thread.joinable())
        m_thread.join();
}

bool CSocketDeadline::HasFired()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_fired;
}

void CSocketDeadline::FireNow()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_now = true;
    }
    m_wake.notify_all();
}

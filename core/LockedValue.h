// A value one thread replaces while others read copies of it (settings, timings tests shorten).
#pragma once

#include <mutex>
#include <utility>

template <typename T> class CLockedValue
{
public:
    T Get() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_value;
    }
    void Set(T value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_value = std::move(value);
    }

private:
    mutable std::mutex m_mutex;
    T m_value{};
};

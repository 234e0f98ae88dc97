// A text one thread replaces while others read copies of it.
#pragma once

#include <mutex>
#include <string>

class CLockedText
{
public:
    std::string Get() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }
    void Set(std::string text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text = std::move(text);
    }

private:
    mutable std::mutex m_mutex;
    std::string m_text;
};

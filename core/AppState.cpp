/*
 * Defines the process-wide run flags and the title text, which Get copies out under the lock that
 * Set takes.
 */
#include "core/AppState.h"

std::atomic<int32_t> g_Running{1};
std::atomic<int32_t> g_RestartRequested{0};
std::atomic<int32_t> g_MainWindowExists{0};
std::atomic<int32_t> g_EndRequested{0};
CTitleText g_TitleText;

std::string CTitleText::Get() const
{
    std::lock_guard lock(m_mutex);
    return m_text;
}

void CTitleText::Set(std::string text)
{
    std::lock_guard lock(m_mutex);
    m_text = std::move(text);
}

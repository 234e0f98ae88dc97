// The texts of the event log in the working folder, oldest first.
#pragma once

#include "core/EventLog.h"

#include <cstdio>
#include <string>
#include <vector>

inline std::vector<std::string> EventLogTexts()
{
    std::vector<std::string> texts;
    std::FILE* log = std::fopen(CEventLog::FileName(1).c_str(), "rb");
    if (log == nullptr)
        return texts;
    TEVENTLOG_RECORD record{};
    while (ReadEventLogHeader(log, &record) && ReadEventLogText(log, &record))
        texts.push_back(record.text);
    std::fclose(log);
    return texts;
}

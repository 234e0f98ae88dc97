// An event log in a fresh folder, installed as the process log while it lives, and its records read
// back from the file.
#pragma once

#include "core/EventLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

class CTestEventLog
{
public:
    CTestEventLog()
    {
        char folder[] = "/tmp/hw-channel-log-XXXXXX";
        if (mkdtemp(folder) != nullptr)
            m_folder = folder;
        m_log = std::make_unique<CEventLog>(m_folder);
        EXPECT_TRUE(m_log->OpenEventLog());
        SetEventLog(m_log.get());
    }
    ~CTestEventLog()
    {
        SetEventLog(nullptr);
        m_log.reset();
        std::filesystem::remove_all(m_folder);
    }

    std::vector<TEVENTLOG_RECORD> Records() const
    {
        std::vector<TEVENTLOG_RECORD> records;
        std::FILE* file = std::fopen((m_folder + "/" + CEventLog::FileName(1)).c_str(), "rb");
        if (file == nullptr)
            return records;
        TEVENTLOG_RECORD record;
        while (ReadEventLogHeader(file, &record) && ReadEventLogText(file, &record))
            records.push_back(record);
        std::fclose(file);
        return records;
    }

private:
    std::string m_folder;
    std::unique_ptr<CEventLog> m_log;
};

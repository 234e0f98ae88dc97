// A hung or crawling drive for the channel tests: a test runs again in a child process with the
// slow-drive shim preloaded, where every write to a file under a folder hangs (or takes a given
// time) while a marker file exists.
#pragma once

#include "support/PreloadedChild.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

// The variable the child reads its marker's path from.
constexpr const char* kHungDriveMarker = "HW_SLOW_DRIVE_WHILE";

// Runs one of this program's tests in a child process whose writes to files whose path holds
// `folder` hang (or take `writeMs` each) while `marker` exists; with `calls` (the shim's kinds,
// "close,rename" say) those calls instead. Its exit status.
inline int RunOnHungDrive(const std::string& test, const std::filesystem::path& marker, const std::string& folder,
                          int writeMs = 600000, const std::string& calls = "write")
{
    return RunTestPreloaded(test, HW_SLOW_DRIVE_SHIM,
                            {"HW_SLOW_DRIVE_FOLDER=" + folder, "HW_SLOW_DRIVE_MS=" + std::to_string(writeMs),
                             "HW_SLOW_DRIVE_CALLS=" + calls, std::string(kHungDriveMarker) + "=" + marker.string()},
                            600);
}

// Runs the channel's side on a thread of its own; false when it has not returned in 20 s (the
// writes it would have waited for are held far longer).
inline bool ReturnsWhileTheDriveHangs(const std::function<void()>& channelSide, std::future<void>* running)
{
    *running = std::async(std::launch::async, channelSide);
    return running->wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

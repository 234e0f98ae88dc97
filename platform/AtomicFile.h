// Whole-file writes that either replace the file completely or leave it as it was.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// Writes the bytes to a temporary owner-only (0600) file beside `path`, flushes it to disk and
// renames it over `path`, so readers see the old file or the new one, never a part. Returns false,
// leaving `path` untouched and no temporary file behind, when any step fails.
bool WriteFileAtomically(const char* path, const void* data, size_t size);

// Removes from `folder` the temporary files of writes above that never finished (the process
// ended while the drive held one) and whose target's name `ours` accepts; nothing else, and no
// link or folder, is touched.
void RemoveUnfinishedWrites(const char* folder, const std::function<bool(const std::string& target)>& ours);

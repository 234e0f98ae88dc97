// Whole-file writes that either replace the file completely or leave it as it was.
#pragma once

#include <cstddef>

// Writes the bytes to a temporary owner-only (0600) file beside `path`, flushes it to disk and
// renames it over `path`, so readers see the old file or the new one, never a part. Returns false,
// leaving `path` untouched and no temporary file behind, when any step fails.
bool WriteFileAtomically(const char* path, const void* data, size_t size);

// Files and folders only the station's user may read: recordings and snapshots show the premises.
#pragma once

// Makes the folder owner-only (0700) when it does not exist yet; an existing one is left as it is.
// True when the folder exists afterwards.
bool MakePrivateFolder(const char* path);

// Creates the file owner-only (0600), or narrows an existing regular file to 0600, so that a writer
// opening it afterwards never leaves it readable by others. Links are not followed. `created` (may
// be null) tells whether the file was made here. False when the file cannot be made or narrowed.
bool PreparePrivateFile(const char* path, bool* created = nullptr);

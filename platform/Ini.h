// Profile (INI) files with the semantics the station's settings code relies on: section and key
// names match without regard to case, a missing file, section or key gives the default, values
// lose their surrounding blanks and one pair of enclosing quotes, integers wrap to 32 bits.
//
// A write changes only the line of its key (or adds one) and keeps every other byte of the file.
// The file is replaced atomically (temporary file + rename) and is owner-only (0600). Writers are
// serialised within the process; readers never see a half-written file.
#pragma once

#include "platform/WinTypes.h"

// Copies the value of section/key (or the default, null meaning "") into buffer, at most size - 1
// characters and a terminating NUL; returns the number of characters copied. A null section or
// key (the enumeration forms) is not supported and gives the default.
DWORD GetPrivateProfileString(const char* section, const char* key, const char* defaultValue,
                              char* buffer, DWORD size, const char* path);

// The value read as an integer: leading blanks, an optional sign and decimal digits up to the first
// other character, taken modulo 2^32 (a stored 4286611584 reads as 0xFF808080). A missing or empty
// value gives the default.
UINT GetPrivateProfileInt(const char* section, const char* key, int defaultValue, const char* path);

// Sets section/key to value, creating the file, the section or the key as needed; a new key goes
// after the last line of its section. Returns FALSE, leaving the file untouched, for a null
// argument, for CR or LF in any argument, for "=" in the key or "]" in the section name, and when
// the file cannot be read or written.
BOOL WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const char* path);

// The computer's name, as the mail client greets a server with it.
#pragma once

#include "platform/WinTypes.h"

// gethostname into buf (size in characters, NUL included); size := the name's length on success.
// False when the buffer is too small or the name cannot be read.
BOOL GetComputerNameA(char* buf, DWORD* size);

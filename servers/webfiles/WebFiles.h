// The web server's built-in files, compiled into the program by CMake (see CMakeLists.txt here).
#pragma once

#include "platform/WinTypes.h"

#include <cstddef>

struct TEMBEDDED_WEB_FILE
{
    const char* name; // file name in servers/webfiles (or as the art generator wrote it)
    const BYTE* data;
    size_t size;
};

// The built-in file of that name, or null.
const TEMBEDDED_WEB_FILE* FindEmbeddedWebFile(const char* name);

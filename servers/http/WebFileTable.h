// The web server's fixed URL table: every URL it answers, with the MIME type, Last-Modified text and
// ETag its replies carry, and the built-in file behind each stored entry. Nothing else is served:
// no URL ever reaches the file system.
#pragma once

#include "platform/WinTypes.h"

#include <cstdio>

struct TWEB_FILE
{
    char url[64];
    int32_t length;
    char mime[32];
    char lastModified[32];
    char etag[24];
    const BYTE* content;
};

constexpr int WEBFILE_COUNT = 53;

enum : int
{
    WEBFILE_VIDEO_JPG = 0,
    WEBFILE_VIDEO_ASF = 1,
    WEBFILE_VIDEO_FLV = 2,
    WEBFILE_PTZ_CGI = 3,
    WEBFILE_CONFIG_XML = 16,
    WEBFILE_MOBILE_HTML = 18,
    WEBFILE_MOBILE = 19,
    WEBFILE_NOT_FOUND = 20,
    WEBFILE_UNAUTHORIZED = 21,
    WEBFILE_LOADING_JPG = 26,
    WEBFILE_QTVIEWER_SMIL = 47,
};

// Fills the table of the user-interface language (German for g_LanguageIndex 2, else English)
// with the built-in files, points *table at it and returns WEBFILE_COUNT.
int BuildWebFileTable(const TWEB_FILE** table);

// The table BuildWebFileTable built last (null before).
const TWEB_FILE* GetWebFileTable();

// Index of the entry whose URL equals the text exactly, or -1.
int FindWebFile(const TWEB_FILE* table, const char* url);

// Writes the file behind the URL byte for byte: "/config.xml" is generated (returns 1); any other
// URL of the table writes its content and returns its index; -1 when the URL is not in the table.
int WriteWebFile(std::FILE* file, const char* url);

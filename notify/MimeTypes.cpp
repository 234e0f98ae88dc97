/*
 * Finds a file's content type by scanning a small fixed table for the name's extension, falling
 * back to the general binary type.
 */
#include "notify/MimeTypes.h"

#include <strings.h>

namespace {

struct TMimeEntry
{
    // Includes the leading dot, because the lookup keeps it, and must be unique: the first match
    // wins.
    const char* key;
    const char* type;
};

// The station attaches its own pictures and clips; a few neighbours for files users pick.
constexpr TMimeEntry kMimeTypes[] = {
    {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},       {".jpe", "image/jpeg"},
    {".png", "image/png"},        {".gif", "image/gif"},         {".bmp", "image/bmp"},
    {".tif", "image/tiff"},       {".tiff", "image/tiff"},       {".txt", "text/plain"},
    {".htm", "text/html"},        {".html", "text/html"},        {".avi", "video/x-msvideo"},
    {".mp4", "video/mp4"},        {".asf", "video/x-ms-asf"},    {".wmv", "video/x-ms-wmv"},
    {".zip", "application/zip"},  {".pdf", "application/pdf"},
};

} // namespace

std::string LookupMimeType(std::string_view name)
{
    const size_t dot = name.find('.');
    if (dot != std::string_view::npos)
    {
        // Copied because strcasecmp needs a terminating zero, which a string_view does not
        // promise.
        const std::string key(name.substr(dot));
        for (const auto& entry : kMimeTypes)
            if (strcasecmp(entry.key, key.c_str()) == 0)
                return entry.type;
    }
    return "application/octet-stream";
}

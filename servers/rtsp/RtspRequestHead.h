// The framing of RTSP request heads as the library reads them, for the code that lets a head
// reach it only once whole.
#pragma once

#include <cstddef>

// Past this a head that has not ended is left to the library as it stands.
constexpr size_t kRequestHeadBytes = 8192;

// The length of the head at the start of `data` up to and with its empty line (by CR LF or LF
// alone); 0 while it has not ended.
size_t RequestHeadLength(const char* data, size_t size);

// The body length a whole head names in its first Content-Length header; 0 without one.
size_t RequestBodyLength(const char* head, size_t size);

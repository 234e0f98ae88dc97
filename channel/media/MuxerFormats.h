// The station's own muxers. They are looked up by name before FFmpeg's, so "asf" is ours.
#pragma once

struct AVFormatContext;
struct AVPacket;

struct TMUXER_FORMAT
{
    const char* name;
    const char* longName;
    const char* mimeType;
    const char* extensions;
    int privateSize; // zeroed state given to the operations as the context's priv_data
    int (*writeHeader)(AVFormatContext* s);
    int (*writePacket)(AVFormatContext* s, AVPacket* pkt);
    int (*writeTrailer)(AVFormatContext* s);
    void (*release)(AVFormatContext* s); // ends the muxer without a trailer, frees its state
};

// Null when the name is not one of ours.
const TMUXER_FORMAT* FindOwnMuxer(const char* name);

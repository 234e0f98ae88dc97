// Stream names of the RTSP server: live channels and the RTSP folder's files, and the one path
// form the server's mount table knows for each.
//
// A request names its stream by the URL's path and query ("live.sdp?ch=3", "clip.mp3"). The
// server works on a canonical path instead: "/ch/N" (N 1-16) for a live channel and
// "/file/<percent-encoded name>" for a file, each optionally followed by a control part
// ("/stream=0"). The SDP's base URL carries the canonical path, so players send it back and a
// query never has to meet the mount table's path matching.
#pragma once

#include <string>

enum class RtspStreamKind
{
    None,
    Live,
    File,
};

struct TRTSP_FILE_TYPE
{
    const char* ending;      // compared on the four characters from the name's last "."
    bool wholeEnding;        // the ending must end the name (".ts")
    const char* description; // the media session's description text
    const char* pipeline;    // after "filesrc name=src ! "
};

struct TRTSP_STREAM
{
    RtspStreamKind kind = RtspStreamKind::None;
    int channel = -1;                     // live: 0-15
    std::string name;                     // the stream name as the player gave it, decoded
    const TRTSP_FILE_TYPE* type = nullptr; // file
    std::string path;                     // canonical path without the control part
    std::string control;                  // "" or "/stream=N"
};

// Reads a request URL's path (with its leading "/") and query (null for none).
TRTSP_STREAM ResolveRtspStream(const char* absPath, const char* query);

// The file type of a stream name by its ending, or null.
const TRTSP_FILE_TYPE* FindRtspFileType(const std::string& name);

// True for a file name that may be served: 1-99 bytes, no "/", "\", "..", or control character.
bool IsSafeRtspFileName(const std::string& name);

// The local path of C:\BraMo_Rec\<name> when the name is safe, the file opens for reading and it
// lies inside that folder after links are resolved; "" otherwise.
std::string FindRecordingFile(const std::string& name);

// "%XX" decoding; false for a broken escape.
bool PercentDecode(const std::string& text, std::string* decoded);
std::string PercentEncode(const std::string& text);

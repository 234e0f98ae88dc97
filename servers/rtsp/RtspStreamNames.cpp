/*
 * Maps what a request names to one canonical stream, and a file name to a readable file on disk. A
 * request's path and query are joined, a trailing control part is split off, and the rest is
 * decoded and classified as live or file by its ending. The canonical forms go through the same
 * classification, so a path sent back by a player resolves to the same stream. Whether a file
 * exists is not checked while resolving; that is a separate step for the caller.
 */
#include "servers/rtsp/RtspStreamNames.h"

#include "platform/DriveMap.h"
#include "servers/rtsp/RtspLiveSources.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kMaxFileName = 99;
constexpr char kRecordingFolder[] = "C:\\BraMo_Rec";

const TRTSP_FILE_TYPE kFileTypes[] = {
    {".aac", false, "AAC Audio", "aacparse ! rtpmp4gpay name=pay0 pt=96"},
    {".amr", false, "AMR Audio", "amrparse ! rtpamrpay name=pay0 pt=96"},
    {".m4e", false, "MPEG-4 Video", "mpeg4videoparse config-interval=-1 ! rtpmp4vpay name=pay0 pt=96"},
    {".mp3", false, "MPEG-1 or 2 Audio", "mpegaudioparse ! rtpmpapay name=pay0"},
    {".mpg", false, "MPEG-1 or 2 Program Stream",
     "mpegpsdemux name=demux "
     "queue name=videoqueue max-size-time=0 max-size-buffers=0 max-size-bytes=0 ! mpegvideoparse ! capssetter caps=video/mpeg,mpegversion=2 ! rtpmpvpay name=pay0 "
     "queue name=audioqueue max-size-time=0 max-size-buffers=0 max-size-bytes=0 ! mpegaudioparse ! rtpmpapay name=pay1"},
    {".ts", true, "MPEG Transport Stream", "tsparse set-timestamps=true ! rtpmp2tpay name=pay0"},
    {".wav", false, "WAV Audio Stream", "wavparse ! audioconvert ! rtpL16pay name=pay0 pt=96"},
};

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsLiveEnding(const std::string& name)
{
    // Only four characters from the last dot are compared, so a query may follow the ending:
    // "live.sdp?ch=3" counts as live.
    const size_t dot = name.rfind('.');
    return dot != std::string::npos &&
           (name.compare(dot, 4, ".sdp") == 0 || name.compare(dot, 4, ".SDP") == 0);
}

// Splits a trailing "/stream=N" off.
std::string SplitControl(std::string* text)
{
    // "ch/3/stream=0" leaves "ch/3" in the text and returns "/stream=0". Without one or two digits
    // at the end the text stays whole, and the suffix is then read as part of the name.
    const size_t slash = text->rfind('/');
    if (slash == std::string::npos || text->compare(slash, 8, "/stream=") != 0)
        return "";
    const std::string number = text->substr(slash + 8);
    if (number.empty() || number.size() > 2 || number.find_first_not_of("0123456789") != std::string::npos)
        return "";
    std::string control = text->substr(slash);
    text->resize(slash);
    return control;
}

TRTSP_STREAM FromName(const std::string& name, const std::string& control)
{
    TRTSP_STREAM s;
    s.name = name;
    s.control = control;
    // The live ending is tested first and settles the matter: a name that has it but does not
    // parse stays None and is never tried as a file.
    if (IsLiveEnding(name)) {
        const int ch = ParseLiveStreamName(name.c_str());
        if (ch >= 0) {
            s.kind = RtspStreamKind::Live;
            s.channel = ch;
            // Channels count from 0 inside and from 1 in paths: channel 2 becomes "/ch/3".
            s.path = "/ch/" + std::to_string(ch + 1);
        }
        return s;
    }
    const TRTSP_FILE_TYPE* type = FindRtspFileType(name);
    if (type != nullptr && IsSafeRtspFileName(name)) {
        s.kind = RtspStreamKind::File;
        s.type = type;
        s.path = "/file/" + PercentEncode(name);
    }
    return s;
}

} // namespace

bool PercentDecode(const std::string& text, std::string* decoded)
{
    decoded->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded->push_back(text[i]);
            continue;
        }
        // Both digits must lie inside the text, so "%4" at its end is refused. After a failure the
        // output holds the part decoded so far and is not to be used.
        if (i + 2 >= text.size())
            return false;
        const int hi = HexValue(text[i + 1]);
        const int lo = HexValue(text[i + 2]);
        if (hi < 0 || lo < 0)
            return false;
        // "%2F" gives 2 << 4 | 15 = 47, a slash; that is why names are checked after decoding, not
        // before.
        decoded->push_back(char(hi << 4 | lo));
        i += 2;
    }
    return true;
}

std::string PercentEncode(const std::string& text)
{
    std::string out;
    // Unsigned bytes keep values from 0x80 up at two hex digits, which is what the 4-byte buffer
    // below has room for. "a b.mp3" becomes "a%20b.mp3".
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
            c == '_') {
            out.push_back(char(c));
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            out += escape;
        }
    }
    return out;
}

const TRTSP_FILE_TYPE* FindRtspFileType(const std::string& name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return nullptr;
    for (const TRTSP_FILE_TYPE& t : kFileTypes) {
        const size_t n = std::strlen(t.ending);
        // Without the whole-ending rule the three characters of ".ts" would also match a longer
        // ending such as ".tsx". The comparison is case-sensitive.
        if (t.wholeEnding ? name.compare(dot, std::string::npos, t.ending) == 0 : name.compare(dot, n, t.ending) == 0)
            return &t;
    }
    return nullptr;
}

bool IsSafeRtspFileName(const std::string& name)
{
    if (name.empty() || name.size() > kMaxFileName)
        return false;
    if (name.find("..") != std::string::npos)
        return false;
    // As unsigned values, the bytes of non-ASCII UTF-8 names lie above the control range and pass.
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F)
            return false;
    return true;
}

std::string FindRecordingFile(const std::string& name)
{
    if (!IsSafeRtspFileName(name))
        return "";
    std::string folder;
    if (!DrivePathToLocal(kRecordingFolder, &folder))
        return "";
    char realFolder[PATH_MAX];
    char realFile[PATH_MAX];
    const std::string path = folder + "/" + name;
    // Resolving both paths makes them comparable even when the folder itself is reached through a
    // link; a file that does not exist fails here.
    if (realpath(folder.c_str(), realFolder) == nullptr || realpath(path.c_str(), realFile) == nullptr)
        return "";
    const size_t n = std::strlen(realFolder);
    // The slash after the prefix matters: a link into a sibling folder whose name merely begins
    // with this folder's name would otherwise pass.
    if (std::strncmp(realFile, realFolder, n) != 0 || realFile[n] != '/')
        return "";
    // Opened only to prove that it can be read; the caller gets the path, not the handle.
    FILE* file = std::fopen(realFile, "rbe");
    if (file == nullptr)
        return "";
    std::fclose(file);
    return realFile;
}

TRTSP_STREAM ResolveRtspStream(const char* absPath, const char* query)
{
    std::string full = absPath != nullptr ? absPath : "";
    if (query != nullptr)
        full += std::string("?") + query;
    if (full.empty() || full[0] != '/')
        return {};

    std::string rest = full.substr(1);
    // Split before decoding, so an encoded slash cannot start a control part.
    const std::string control = SplitControl(&rest);

    // Our own canonical forms, as players send them back from the SDP's base URL.
    if (rest.rfind("ch/", 0) == 0) {
        const std::string number = rest.substr(3);
        if (!number.empty() && number.size() <= 2 && number.find_first_not_of("0123456789") == std::string::npos) {
            const int n = std::atoi(number.c_str());
            if (n >= 1 && n <= LIVE_NAMED_CHANNELS)
                return FromName("live.sdp?ch=" + number, control);
        }
        // A bad channel number ends here rather than being tried as a plain name.
        return {};
    }
    if (rest.rfind("file/", 0) == 0) {
        std::string name;
        if (!PercentDecode(rest.substr(5), &name))
            return {};
        TRTSP_STREAM s = FromName(name, control);
        // "/file/live.sdp?ch=3" would classify as live; under this prefix only files are accepted.
        return s.kind == RtspStreamKind::File ? s : TRTSP_STREAM{};
    }

    std::string name;
    if (!PercentDecode(rest, &name))
        return {};
    return FromName(name, control);
}

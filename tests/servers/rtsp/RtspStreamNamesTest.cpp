/*
 * Checks the two steps from a requested name to something that can be served. ResolveRtspStream
 * turns a path and query into a kind, a canonical path and a track suffix, and is tested on text
 * alone. FindRecordingFile then looks a name up on disk, so its test builds a real folder tree and
 * points the drive map at it. Both refuse names that lead out of the recording folder.
 */
#include "servers/rtsp/RtspStreamNames.h"

#include "platform/DriveMap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

TEST(RtspStreamNames, RequestsResolveToOneCanonicalPath)
{
    struct Case
    {
        const char* path;
        const char* query;
        RtspStreamKind kind;
        // Different spellings of one stream must give the same text here: "/live.sdp" with "ch=3"
        // and "/ch/3" both become "/ch/3". Escapes stay encoded, as in "my%20clip.wav".
        const char* canonical;
        // The "/stream=N" part is split off the path, whether it came in the path or in the query.
        const char* control;
    } cases[] = {
        {"/live.sdp", nullptr, RtspStreamKind::Live, "/ch/1", ""},
        {"/live.sdp", "ch=3", RtspStreamKind::Live, "/ch/3", ""},
        {"/live.sdp", "ch=3/stream=1", RtspStreamKind::Live, "/ch/3", "/stream=1"},
        {"/LIVE.SDP", "CH=16", RtspStreamKind::Live, "/ch/16", ""},
        {"/live.sdpX", nullptr, RtspStreamKind::Live, "/ch/1", ""},
        {"/live.sdp", "ch=17", RtspStreamKind::None, "", ""},
        {"/ch/3", nullptr, RtspStreamKind::Live, "/ch/3", ""},
        {"/ch/3/stream=0", nullptr, RtspStreamKind::Live, "/ch/3", "/stream=0"},
        {"/ch/17", nullptr, RtspStreamKind::None, "", ""},
        {"/clip.mp3", nullptr, RtspStreamKind::File, "/file/clip.mp3", ""},
        {"/my%20clip.wav", nullptr, RtspStreamKind::File, "/file/my%20clip.wav", ""},
        {"/file/my%20clip.wav/stream=0", nullptr, RtspStreamKind::File, "/file/my%20clip.wav", "/stream=0"},
        {"/x.ts", nullptr, RtspStreamKind::File, "/file/x.ts", ""},
        {"/x.tsv", nullptr, RtspStreamKind::None, "", ""},     // ".ts" must end the name
        {"/x.mp4", nullptr, RtspStreamKind::None, "", ""},
        {"/x.MP3", nullptr, RtspStreamKind::None, "", ""},     // endings compare by case
        {"/noending", nullptr, RtspStreamKind::None, "", ""},
        {"/../x.wav", nullptr, RtspStreamKind::None, "", ""},
        {"/%2e%2e/x.wav", nullptr, RtspStreamKind::None, "", ""},
        {"/%2E%2E%2Fx.wav", nullptr, RtspStreamKind::None, "", ""},
        {"/a/b.wav", nullptr, RtspStreamKind::None, "", ""},
        {"/a%5Cb.wav", nullptr, RtspStreamKind::None, "", ""},
        {"/x%00.wav", nullptr, RtspStreamKind::None, "", ""},
        {"/x%0a.wav", nullptr, RtspStreamKind::None, "", ""},
        {"/x%4.wav", nullptr, RtspStreamKind::None, "", ""},
        {"/file/..%2Fx.wav", nullptr, RtspStreamKind::None, "", ""},
        {"//etc/x.wav", nullptr, RtspStreamKind::None, "", ""},
        {"", nullptr, RtspStreamKind::None, "", ""},
    };
    for (const Case& c : cases) {
        const TRTSP_STREAM s = ResolveRtspStream(c.path, c.query);
        EXPECT_EQ(s.kind, c.kind) << c.path;
        EXPECT_EQ(s.path, c.canonical) << c.path;
        EXPECT_EQ(s.control, c.control) << c.path;
    }
    // 296 letters and ".wav" make 300 characters: the ending is right, so the length is what gets
    // it refused.
    const std::string longName = std::string(296, 'a') + ".wav";
    EXPECT_EQ(ResolveRtspStream(("/" + longName).c_str(), nullptr).kind, RtspStreamKind::None);
}

TEST(RtspStreamNames, RecordingFilesStayInsideTheirFolder)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::current_path() / "names";
    // A tree left by an earlier run would make create_symlink throw, because the link would
    // already exist.
    fs::remove_all(root);
    fs::create_directories(root / "BraMo_Rec");
    fs::create_directories(root / "outside");
    std::ofstream(root / "BraMo_Rec" / "in.wav") << "x";
    std::ofstream(root / "outside" / "secret.wav") << "x";
    fs::create_symlink(root / "outside" / "secret.wav", root / "BraMo_Rec" / "link.wav");
    setenv("HALCYONWATCH_DRIVES", ("C=" + root.string()).c_str(), 1);
    // The variable takes effect through this reload, so it must be set first.
    ReloadDriveMap();
    // The result is a resolved path, so the expected one is resolved too; otherwise a link above
    // the working folder would make them differ.
    EXPECT_EQ(FindRecordingFile("in.wav"), fs::canonical(root / "BraMo_Rec" / "in.wav").string());
    EXPECT_EQ(FindRecordingFile("missing.wav"), "");
    EXPECT_EQ(FindRecordingFile("link.wav"), "");           // a link out of the folder
    // This file exists, so the empty result comes from its place and not from a failed lookup.
    EXPECT_EQ(FindRecordingFile("../outside/secret.wav"), "");
    EXPECT_EQ(FindRecordingFile(""), "");
    // The map belongs to the whole process: without this, later tests would still see this tree as
    // drive C.
    unsetenv("HALCYONWATCH_DRIVES");
    ReloadDriveMap();
}

// The built station records cameras as they really answer, one camera a channel: reason phrases on
// 200 and on 401 with Basic and Digest, head lines ended by a bare LF, every other part's
// Content-Length right, short, long by 1 to 500 bytes, covering the next part, negative or missing,
// each such part in one write with the next or the writes cut inside the delimiter line, at 1 and 25
// pictures a second. Each channel's recording holds every picture its camera sent from the first
// one recorded on (the first pass of the recording schedule opens the files), once each and in
// order, picture for picture by MD5, and no camera was refused. A second table holds cameras as
// HTTP lets them answer: interim replies before the final one, long heads (up to the bound the
// station reads, and one byte past it, which is refused with one line naming the bound), folded
// challenges, chunked streams, pictures padded after their end marker, sound parts between the
// pictures, a last picture not followed by any delimiter, heads in one write or a byte a write;
// and cameras giving a picture a request, chunked (size lines ended by CR LF or a bare LF) or not,
// on one connection or a connection each.
// The tables are printed for the record.
#include "StationProgramSupport.h"

#include "core/ChannelRecords.h"
#include "platform/LangStrings.h"
#include "platform/ui/LanguagePack.h"
#include "sources/HttpReplyParsers.h"
#include "support/FakeCamera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr UINT kTextRefused = 437; // "Channel %d: request refused by the camera"

constexpr UINT kTextHeadTooLarge = 726; // "Channel %d: the camera's reply head is longer than %d bytes; refused"

struct TDialect
{
    const char* what;
    std::vector<std::string> camera; // the fake camera's options
    int fps;
    bool refused = false; // its head is past the bound: refused, nothing recorded
    bool snapshots = false; // a picture a request (snapshot.cgi), not a multipart stream
};

const TDialect kDialects[] = {
    {"200 Success, 401 Authorization Required, Digest", {"--reason", "Success", "--auth", "digest", "--reason-401", "Authorization Required"}, 25},
    {"200 and 401 with empty phrases, Basic", {"--reason", "", "--auth", "basic", "--reason-401", ""}, 1},
    {"200 ok, 401 unauthorized, Digest", {"--reason", "ok", "--auth", "digest", "--reason-401", "unauthorized"}, 1},
    {"bare LF heads, Digest", {"--bare-lf", "--auth", "digest"}, 25},
    {"bare LF heads, 200 OK, Basic", {"--bare-lf", "--auth", "basic"}, 1},
    {"length right, joined", {"--joined"}, 25},
    {"length covering the next part, joined", {"--length-mode", "next", "--joined"}, 25},
    {"length covering the next part, cut in the delimiter", {"--length-mode", "next", "--split-boundary"}, 25},
    {"length covering the next part, bare LF, cut", {"--length-mode", "next", "--split-boundary", "--bare-lf"}, 1},
    {"length covering the next part", {"--length-mode", "next"}, 1},
    {"length long by 1, joined", {"--length-error", "1", "--joined"}, 1},
    {"length long by 2, cut", {"--length-error", "2", "--split-boundary"}, 25},
    {"length long by 3, cut", {"--length-error", "3", "--split-boundary"}, 1},
    {"length long by 40, joined", {"--length-error", "40", "--joined"}, 25},
    {"length long by 500, cut", {"--length-error", "500", "--split-boundary"}, 25},
    {"length long by 500, joined", {"--length-error", "500", "--joined"}, 1},
    {"length short by 1, cut", {"--length-error", "-1", "--split-boundary"}, 25},
    {"length short by 100, joined", {"--length-error", "-100", "--joined"}, 25},
    {"length short by 300, cut", {"--length-error", "-300", "--split-boundary"}, 1},
    {"length negative, joined", {"--length-mode", "negative", "--joined"}, 25},
    {"length negative, cut", {"--length-mode", "negative", "--split-boundary"}, 1},
    {"length missing, cut", {"--length-mode", "missing", "--split-boundary"}, 25},
    {"length missing, joined", {"--length-mode", "missing", "--joined"}, 1},
};

const std::string kAtBound = std::to_string(REPLY_HEAD_MAX);
const std::string kBelowBound = std::to_string(REPLY_HEAD_MAX - 1);
const std::string kPastBound = std::to_string(REPLY_HEAD_MAX + 1);

const TDialect kHttpDialects[] = {
    {"100 Continue first, Digest", {"--interim", "--auth", "digest"}, 25},
    {"100 Continue first, Basic, heads a byte a write", {"--interim", "--auth", "basic", "--byte-heads"}, 1},
    {"100 Continue first, bare LF, length covering the next", {"--interim", "--bare-lf", "--length-mode", "next", "--joined"}, 25},
    {"401 head of 2000 bytes, Digest", {"--head-size", "2000", "--auth", "digest"}, 1},
    {"401 head of 2000 bytes, Digest, a byte a write", {"--head-size", "2000", "--auth", "digest", "--byte-heads"}, 25},
    {"folded challenge, Digest", {"--fold-challenge", "--auth", "digest"}, 25},
    {"folded challenge, bare LF, a byte a write", {"--fold-challenge", "--bare-lf", "--auth", "digest", "--byte-heads"}, 1},
    {"chunked, head of 600 bytes", {"--chunked", "--head-size", "600"}, 25},
    {"chunked, bare LF chunk lines", {"--chunked", "--bare-lf"}, 1},
    {"chunked, head of 2000 bytes, Basic, cut", {"--chunked", "--head-size", "2000", "--auth", "basic", "--split-boundary"}, 25},
    {"head one byte below the bound, Digest", {"--head-size", kBelowBound, "--auth", "digest"}, 1},
    {"head at the bound, Basic, a byte a write", {"--head-size", kAtBound, "--auth", "basic", "--byte-heads"}, 25},
    {"head one byte past the bound", {"--head-size", kPastBound}, 1, true},
    {"pictures padded by 100, length long by 2, cut", {"--pad-pictures", "100", "--length-error", "2", "--split-boundary"}, 25},
    {"pictures padded by 100, length missing", {"--pad-pictures", "100", "--length-mode", "missing"}, 1},
    {"sound parts, Digest", {"--sound-parts", "--auth", "digest"}, 25},
    {"sound parts, length missing, joined", {"--sound-parts", "--length-mode", "missing", "--joined"}, 1},
    {"no closing delimiter, length long by 500", {"--no-closing-delimiter", "--length-error", "500"}, 25},
    {"no closing delimiter, length long by 40, Basic", {"--no-closing-delimiter", "--length-error", "40", "--auth", "basic"}, 1},
    {"snapshots chunked, bare LF chunk lines, kept open", {"--chunked", "--bare-lf", "--keep-open"}, 25, false, true},
    {"snapshots chunked, bare LF, Digest, closed", {"--chunked", "--bare-lf", "--auth", "digest"}, 1, false, true},
    {"snapshots chunked, closed", {"--chunked"}, 25, false, true},
    {"snapshots chunked, Basic, kept open, heads bytewise", {"--chunked", "--auth", "basic", "--keep-open", "--byte-heads"}, 1, false, true},
    {"snapshots with lengths, bare LF, kept open", {"--bare-lf", "--keep-open"}, 25, false, true},
};
constexpr int kSeconds = 30; // each camera sends this many seconds of pictures, then stays quiet

// The MD5 of each picture the camera sent whole, in the order sent (its --sent-log).
std::vector<std::string> SentPictures(const fs::path& log)
{
    std::vector<std::string> md5s;
    std::ifstream in(log);
    for (std::string time, md5; in >> time >> md5;)
        md5s.push_back(md5);
    return md5s;
}

// The MD5 of every video packet of a channel's recordings, oldest file first.
std::vector<std::string> RecordedPictures(const fs::path& folder)
{
    std::vector<fs::path> files;
    if (fs::exists(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file())
                files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<std::string> md5s;
    for (const fs::path& file : files) {
        std::istringstream lines(Output("ffmpeg -loglevel error -i " + Quoted(file.string()) +
                                        " -map 0:v -c copy -f framemd5 - 2>/dev/null"));
        for (std::string line; std::getline(lines, line);) {
            if (line.empty() || line[0] == '#')
                continue;
            md5s.push_back(line.substr(line.rfind(',') + 1));
            md5s.back().erase(0, md5s.back().find_first_not_of(' '));
        }
    }
    return md5s;
}

class CameraDialectsProgram : public StationProgramFixture<::testing::Test>
{
protected:
    CameraDialectsProgram() : StationProgramFixture("hwdialects") {}
    void SetUp() override
    {
        ASSERT_TRUE(LoadLanguagePack(HW_LANG_PACK));
        StationProgramFixture::SetUp();
    }
    void StopPeers() override { cameras.clear(); }
    // Runs the station with one camera per dialect and checks each channel's recording.
    void Run(const std::vector<TDialect>& dialects);

    std::vector<std::unique_ptr<FakeCamera>> cameras;
};

void CameraDialectsProgram::Run(const std::vector<TDialect>& dialects)
{
    std::vector<std::string> jpegArgs = {"--number-pictures"};
    for (const fs::path& picture : TestPictures(scratch.folder / "pictures", 4))
        jpegArgs.insert(jpegArgs.end(), {"--jpeg", picture.string()});

    std::ofstream ini(scratch.station / "Halcyonwatch.ini");
    ini << "[setting]\nnChConfigNum=" << dialects.size() << "\nbOverlay=1\nbFccyuy2=1\nnWebServerPort="
        << FreePort() << "\nnRtspServerPort=" << FreePort() << "\nnH264ServerPort=" << FreePort() << "\n";
    int channel = 0;
    for (const TDialect& dialect : dialects) {
        std::vector<std::string> args = {"--password", "pw", "--fps", std::to_string(dialect.fps), "--count",
                                         std::to_string(dialect.fps * kSeconds), "--stream-seconds", "600"};
        args.insert(args.end(), {"--sent-log", (scratch.folder / ("sent" + std::to_string(channel + 1))).string()});
        args.insert(args.end(), jpegArgs.begin(), jpegArgs.end());
        args.insert(args.end(), dialect.camera.begin(), dialect.camera.end());
        cameras.push_back(std::make_unique<FakeCamera>(args));
        char section[16];
        std::snprintf(section, sizeof section, "Channel%02d", ++channel);
        ini << "[" << section << "]\nstatus=1\nmode=4\nipcamera=1\nipcammodel=" << (dialect.snapshots ? 9 : 8)
            << "\nnetipaddr=127.0.0.1\nnetport=" << cameras.back()->port << "\nusername=admin\npasswd=pw\naccessname="
            << (dialect.snapshots ? "snapshot.cgi" : "videostream.cgi") << "\nenc_method=10\nrecfile=" << REC_FILE_AVI
            << "\n";
    }
    ini.close();
    // Every channel records all day onto C:\Rec.
    std::string image(21350, '\0');
    image[0] = 1;
    image.replace(24, 3, "Rec");
    for (size_t c = 0; c < dialects.size(); ++c) {
        const size_t motion = 2008 + c * 562;
        image[motion] = 1;
        image[motion + 8 + 2] = 23;
        image[motion + 8 + 3] = 59;
    }
    std::ofstream(scratch.station / "Halcyonwatch.tmp", std::ios::binary) << image;

    StartStation();
    // Every camera sent its pictures and the station's end took them all; then the station ends as
    // a service manager ends it, so every file is closed.
    for (size_t c = 0; c < cameras.size(); ++c) {
        if (!dialects[c].refused) {
            ASSERT_EQ(cameras[c]->ReadLine(600000), "SENT " + std::to_string(dialects[c].fps * kSeconds))
                << dialects[c].what;
        }
    }
    ASSERT_TRUE(run->Running());
    std::this_thread::sleep_for(std::chrono::seconds(3)); // the last pictures on to their files
    EXPECT_EQ(run->Stop(SIGTERM, 600), 0);

    const std::vector<std::string> texts = LogTexts(scratch.station);
    std::fprintf(stderr, "%-52s %4s %5s %7s %9s %8s %6s %6s %s %s\n", "camera", "fps", "sent", "before", "recorded",
                 "missing", "extra", "order", "refused", "too large");
    channel = 0;
    for (const TDialect& dialect : dialects) {
        SCOPED_TRACE(dialect.what);
        ++channel;
        char folder[16];
        std::snprintf(folder, sizeof folder, "CH%02d", channel);
        const std::vector<std::string> sent = SentPictures(scratch.folder / ("sent" + std::to_string(channel)));
        const std::vector<std::string> recorded = RecordedPictures(scratch.station / "Rec" / folder);
        // Every picture sent after the first is in the files once, in the order sent; nothing else is.
        std::vector<size_t> places;
        int extra = 0;
        for (const std::string& md5 : recorded) {
            const auto at = std::find(sent.begin(), sent.end(), md5);
            if (at == sent.end())
                ++extra;
            else
                places.push_back(size_t(at - sent.begin()));
        }
        // The pictures sent before the recording schedule's first pass opened the file are no loss.
        const size_t before = places.empty() ? sent.size() : *std::min_element(places.begin(), places.end());
        int missing = 0;
        for (size_t i = before; i < sent.size(); ++i)
            missing += std::find(places.begin(), places.end(), i) == places.end();
        const bool ordered = std::is_sorted(places.begin(), places.end()) &&
                             std::adjacent_find(places.begin(), places.end()) == places.end();
        const long refused = std::count(texts.begin(), texts.end(), FormatLangString(kTextRefused, channel));
        const long tooLarge =
            std::count(texts.begin(), texts.end(), FormatLangString(kTextHeadTooLarge, channel, int(REPLY_HEAD_MAX)));
        std::fprintf(stderr, "%-52s %4d %5zu %7zu %9zu %8d %6d %6s %ld %ld\n", dialect.what, dialect.fps, sent.size(),
                     before, recorded.size(), missing, extra, ordered ? "kept" : "broken", refused, tooLarge);
        if (dialect.refused) {
            EXPECT_TRUE(recorded.empty());
            EXPECT_EQ(tooLarge, 1) << "refused with one line naming the bound";
            continue;
        }
        EXPECT_EQ(tooLarge, 0);
        EXPECT_EQ(int(sent.size()), dialect.fps * kSeconds);
        EXPECT_LT(before, sent.size() / 2) << "the recording began late";
        EXPECT_EQ(missing, 0) << "pictures sent and not recorded";
        EXPECT_EQ(extra, 0) << "pictures recorded that the camera did not send as such";
        EXPECT_TRUE(ordered);
        EXPECT_EQ(refused, 0);
    }
}

TEST_F(CameraDialectsProgram, EveryPictureEachCameraSentIsRecorded)
{
    Run(std::vector<TDialect>(std::begin(kDialects), std::end(kDialects)));
}

TEST_F(CameraDialectsProgram, CamerasAnsweringAsHttpAllowsAreRecordedWhole)
{
    Run(std::vector<TDialect>(std::begin(kHttpDialects), std::end(kHttpDialects)));
}

} // namespace

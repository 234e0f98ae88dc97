#include "sources/JpegStreamCutter.h"
#include "sources/ChunkedBody.h"
#include "sources/HttpReplyParsers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// A JPEG-shaped picture: start and end markers around bytes that never hold 0xFF.
Bytes MakePicture(std::mt19937& rng, size_t size)
{
    Bytes p = {0xFF, 0xD8, 0xFF, 0xE0};
    std::uniform_int_distribution<int> byte(0, 0xFE);
    while (p.size() + 2 < size)
        p.push_back(BYTE(byte(rng)));
    p.push_back(0xFF);
    p.push_back(0xD9);
    return p;
}

void Append(Bytes& to, const std::string& text)
{
    to.insert(to.end(), text.begin(), text.end());
}

// Chunk framing over a body, at sizes the generator picks, its lines ended as given.
Bytes Chunk(const Bytes& body, std::mt19937& rng, const std::string& lineEnd = "\r\n")
{
    Bytes out;
    std::uniform_int_distribution<size_t> size(1, 3000);
    for (size_t at = 0; at < body.size();) {
        const size_t n = std::min(size(rng), body.size() - at);
        char line[32];
        std::snprintf(line, sizeof line, (rng() & 1) ? "%zx" : "%zX;ext=1", n);
        Append(out, line + lineEnd);
        out.insert(out.end(), body.begin() + long(at), body.begin() + long(at + n));
        Append(out, lineEnd);
        at += n;
    }
    return out;
}

class Recorder : public IJpegPictureSink
{
public:
    std::vector<Bytes> pictures;
    std::vector<int32_t> tooLarge;
    int requests = 0;
    void OnPictureTooLarge(int32_t length) override { tooLarge.push_back(length); }
    void OnPicture(const BYTE* data, int32_t length) override { pictures.emplace_back(data, data + length); }
    bool SendNextRequest() override
    {
        ++requests;
        return true;
    }
};

// Feeds the stream the way the receive thread does: reads of the given sizes, the head judged
// once whole, then pictures cut.
void Feed(CJpegStreamCutter& cutter, Recorder& sink, const Bytes& stream, const std::vector<size_t>& reads)
{
    bool headPending = true;
    size_t at = 0;
    for (size_t i = 0; at < stream.size(); ++i) {
        const size_t want = i < reads.size() ? reads[i] : stream.size() - at;
        BYTE* area = cutter.ReadArea();
        const size_t n = std::min({want, stream.size() - at, cutter.ReadSpace()});
        std::memcpy(area, stream.data() + at, n);
        at += n;
        cutter.CommitRead(n);
        if (headPending) {
            std::string challenge;
            const int verdict = cutter.TakeReplyHead(&challenge);
            if (verdict == REPLY_HEAD_INCOMPLETE)
                continue;
            ASSERT_EQ(verdict, REPLY_OK);
            headPending = false;
        }
        cutter.Extract(sink);
    }
    for (int i = 0; i < 20; ++i)
        cutter.Extract(sink); // more than 100 pictures may wait after the last read
}

// The picture as the camera sent it: a part cut at its closing boundary still ends at FF D9.
Bytes TrimToEnd(const Bytes& p)
{
    for (size_t i = 1; i < p.size(); ++i)
        if (p[i - 1] == 0xFF && p[i] == 0xD9)
            return Bytes(p.begin(), p.begin() + long(i + 1));
    return p;
}

TEST(JpegStreamCutter, MultipartSplitAtRandomDeliversEveryPictureOnce)
{
    for (unsigned seed = 1; seed <= 1000; ++seed) {
        std::mt19937 rng(seed);
        const bool withLength = seed % 2 == 0;
        const bool quoted = seed % 3 == 0;
        const bool chunked = seed % 5 < 2;
        const std::string boundary = seed % 7 == 0 ? "--my-bound" : "ipcamera";
        std::string head = "HTTP/1.1 200 OK\r\nServer: cam\r\nContent-Type: multipart/x-mixed-replace;boundary=";
        head += quoted ? "\"" + boundary + "\"" : boundary;
        head += chunked ? "\r\nTransfer-Encoding: chunked\r\n\r\n" : "\r\nConnection: close\r\n\r\n";

        std::vector<Bytes> sent;
        Bytes body;
        std::uniform_int_distribution<size_t> size(100, 8000);
        const int count = 20 + int(rng() % 60);
        for (int i = 0; i < count; ++i) {
            sent.push_back(MakePicture(rng, size(rng)));
            std::string part = "--" + boundary + "\r\nContent-Type: image/jpeg\r\n";
            if (withLength)
                part += "Content-Length: " + std::to_string(sent.back().size()) + "\r\n";
            Append(body, part + "\r\n");
            body.insert(body.end(), sent.back().begin(), sent.back().end());
            Append(body, "\r\n");
        }
        Append(body, "--" + boundary + "\r\n");

        Bytes stream(head.begin(), head.end());
        const Bytes wire = chunked ? Chunk(body, rng) : body;
        stream.insert(stream.end(), wire.begin(), wire.end());

        // The head cut at every one of its bytes over the seeds, then reads of random sizes.
        std::vector<size_t> reads = {seed % head.size() + 1};
        std::uniform_int_distribution<size_t> read(1, seed % 10 == 0 ? 3 : 9000);
        for (size_t total = reads[0]; total < stream.size(); total += reads.back())
            reads.push_back(read(rng));

        CJpegStreamCutter cutter(JPEG_CUT_MULTIPART);
        cutter.Reset();
        Recorder sink;
        Feed(cutter, sink, stream, reads);
        ASSERT_EQ(sink.pictures.size(), sent.size()) << "seed " << seed;
        for (size_t i = 0; i < sent.size(); ++i) {
            if (withLength)
                ASSERT_EQ(sink.pictures[i], sent[i]) << "seed " << seed << " picture " << i;
            else
                ASSERT_EQ(TrimToEnd(sink.pictures[i]), sent[i]) << "seed " << seed << " picture " << i;
        }
        EXPECT_FALSE(cutter.IsFramingBroken());
    }
}

TEST(JpegStreamCutter, SingleRepliesPlainChunkedAndClosed)
{
    std::mt19937 rng(7);
    const Bytes picture = MakePicture(rng, 5000);

    // Plain replies back to back: each gives its picture and asks for the next.
    Bytes plain;
    for (int i = 0; i < 3; ++i) {
        Append(plain, "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 5000\r\n\r\n");
        plain.insert(plain.end(), picture.begin(), picture.end());
    }
    {
        CJpegStreamCutter cutter(JPEG_CUT_SINGLE);
        cutter.Reset();
        Recorder sink;
        Feed(cutter, sink, plain, {100, 3000, 7, 9000, 2, 20000});
        ASSERT_EQ(sink.pictures.size(), 3u);
        EXPECT_EQ(sink.pictures[2], picture);
        EXPECT_EQ(sink.requests, 3);
    }

    // Chunked replies on a connection kept open, spread over many reads: a picture of all the
    // chunks of each, its lines ended by CR LF or a bare LF, a trailer field or none, the next
    // reply in the read that ends one or in one of its own.
    for (const std::string nl : {"\r\n", "\n"}) {
        for (const size_t readSize : {size_t(97), size_t(1)}) {
            Bytes chunked;
            for (int i = 0; i < 2; ++i) {
                Append(chunked, "HTTP/1.1 200 OK" + nl + "Transfer-Encoding: chunked" + nl + nl);
                const Bytes chunks = Chunk(picture, rng, nl);
                chunked.insert(chunked.end(), chunks.begin(), chunks.end());
                Append(chunked, "0" + nl + (i == 0 ? "X-Trailer: 1" + nl : "") + nl);
            }
            CJpegStreamCutter cutter(JPEG_CUT_SINGLE);
            cutter.Reset();
            Recorder sink;
            Feed(cutter, sink, chunked, std::vector<size_t>(chunked.size() / readSize + 1, readSize));
            SCOPED_TRACE(nl.size() == 1 ? "bare LF" : "CR LF");
            ASSERT_EQ(sink.pictures.size(), 2u) << readSize;
            EXPECT_EQ(sink.pictures[0], picture);
            EXPECT_EQ(sink.pictures[1], picture);
            EXPECT_EQ(sink.requests, 2);
            EXPECT_FALSE(cutter.IsFramingBroken());
        }
    }

    // Long heads on a connection kept open: every reply gives its picture.
    for (const size_t pad : {size_t(520), size_t(5000), REPLY_HEAD_MAX - 100}) {
        Bytes longHeads;
        for (int i = 0; i < 2; ++i) {
            Append(longHeads, "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(pad, 'p') +
                                  "\r\nConnection: keep-alive\r\nContent-Length: 5000\r\n\r\n");
            longHeads.insert(longHeads.end(), picture.begin(), picture.end());
        }
        CJpegStreamCutter cutter(JPEG_CUT_SINGLE);
        cutter.Reset();
        Recorder sink;
        Feed(cutter, sink, longHeads, {});
        EXPECT_EQ(sink.pictures.size(), 2u) << pad;
    }

    // Neither length nor chunking: the camera's close ends the picture when FF D9 is near the end.
    Bytes closed;
    Append(closed, "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\n\r\n");
    closed.insert(closed.end(), picture.begin(), picture.end());
    Append(closed, "\r\n");
    {
        CJpegStreamCutter cutter(JPEG_CUT_SINGLE);
        cutter.Reset();
        Recorder sink;
        Feed(cutter, sink, closed, {});
        EXPECT_TRUE(sink.pictures.empty());
        cutter.DeliverRestOnClose(sink);
        ASSERT_EQ(sink.pictures.size(), 1u);
        EXPECT_EQ(TrimToEnd(sink.pictures[0]), picture);
    }
}

// Pictures of every size a camera sends, up to the largest the station takes, come whole
// however the camera frames them and however the reads fall; a larger one is reported with its
// length (the announced one where there is one) and the pictures after it still come.
TEST(JpegStreamCutter, PicturesUpToTheLargestComeWholeAndLargerOnesAreReported)
{
    std::mt19937 rng(11);
    const size_t sizes[] = {300000, 1100000, 2100000, size_t(kMaxPictureBytes), size_t(kMaxPictureBytes) + 1,
                            size_t(kMaxPictureBytes) + 900000};
    std::vector<Bytes> pictures;
    for (size_t size : sizes)
        pictures.push_back(MakePicture(rng, size));
    const Bytes small = MakePicture(rng, 4000);
    const std::vector<size_t> reads(4000, 65536); // a socket's reads; the rest at once
    for (const bool withLength : {true, false}) {
        SCOPED_TRACE(withLength ? "multipart with lengths" : "multipart without lengths");
        Bytes stream;
        Append(stream, "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=ipcamera\r\n\r\n");
        for (const Bytes& p : pictures) {
            for (const Bytes* part : {&p, &small}) {
                std::string head = "--ipcamera\r\nContent-Type: image/jpeg\r\n";
                if (withLength)
                    head += "Content-Length: " + std::to_string(part->size()) + "\r\n";
                Append(stream, head + "\r\n");
                stream.insert(stream.end(), part->begin(), part->end());
                Append(stream, "\r\n");
            }
        }
        Append(stream, "--ipcamera\r\n");
        CJpegStreamCutter cutter(JPEG_CUT_MULTIPART);
        cutter.Reset();
        Recorder sink;
        Feed(cutter, sink, stream, reads);
        ASSERT_EQ(sink.pictures.size(), 4u + 6u) << "four whole pictures and every small one after each";
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(TrimToEnd(sink.pictures[2 * i]), pictures[i]) << sizes[i];
        for (size_t i = 8; i < sink.pictures.size(); ++i)
            EXPECT_EQ(TrimToEnd(sink.pictures[i]), small);
        ASSERT_EQ(sink.tooLarge.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            if (withLength)
                EXPECT_EQ(size_t(sink.tooLarge[i]), sizes[4 + i]);
            else
                EXPECT_GE(size_t(sink.tooLarge[i]), size_t(kMaxPictureBytes));
        }
        EXPECT_LE(cutter.Capacity(), CJpegStreamCutter::kMaxDataBytes);
    }
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "single chunked replies" : "single replies");
        Bytes stream;
        for (const Bytes& p : pictures) {
            for (const Bytes* picture : {&p, &small}) {
                if (chunked) {
                    Append(stream, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
                    const Bytes chunks = Chunk(*picture, rng);
                    stream.insert(stream.end(), chunks.begin(), chunks.end());
                    Append(stream, "0\r\n\r\n");
                } else {
                    Append(stream, "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                       std::to_string(picture->size()) + "\r\n\r\n");
                    stream.insert(stream.end(), picture->begin(), picture->end());
                }
            }
        }
        CJpegStreamCutter cutter(JPEG_CUT_SINGLE);
        cutter.Reset();
        Recorder sink;
        Feed(cutter, sink, stream, reads);
        ASSERT_GE(sink.pictures.size(), 8u);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(sink.pictures[2 * i], pictures[i]) << sizes[i];
        ASSERT_FALSE(sink.tooLarge.empty());
        EXPECT_EQ(size_t(sink.tooLarge[0]), sizes[4]);
        EXPECT_EQ(sink.pictures.back(), small) << "the pictures after a dropped one come again";
    }
}

// Bytes a camera sends after a picture's end marker (a line end it counts in the length, or sends
// before it closes) are not the picture's: each picture of one per reply ends with FF D9, as the
// multipart stream's do, whatever the reply's framing and however many such bytes follow.
TEST(JpegStreamCutter, SinglePicturesEndAtTheirEndMarker)
{
    std::mt19937 rng(71);
    const Bytes picture = MakePicture(rng, 3000);
    for (const std::string& tail : std::vector<std::string>{"", "\r\n", "\n", "\r\n\r\n", std::string(40, ' ')}) {
        Bytes body = picture;
        Append(body, tail);
        Bytes plain, chunked, closed;
        Append(plain, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
        plain.insert(plain.end(), body.begin(), body.end());
        Append(chunked, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        const Bytes chunks = Chunk(body, rng);
        chunked.insert(chunked.end(), chunks.begin(), chunks.end());
        Append(chunked, "0\r\n\r\n");
        Append(closed, "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\n\r\n");
        closed.insert(closed.end(), body.begin(), body.end());
        for (const Bytes* reply : {&plain, &chunked, &closed}) {
            CJpegStreamCutter cutter(JPEG_CUT_SINGLE);
            cutter.Reset();
            Recorder sink;
            Feed(cutter, sink, *reply, std::vector<size_t>(reply->size() / 211 + 1, 211));
            cutter.DeliverRestOnClose(sink);
            ASSERT_EQ(sink.pictures.size(), 1u) << tail.size();
            EXPECT_EQ(sink.pictures[0], picture) << "a tail of " << tail.size() << " bytes";
        }
    }
}

// A head that names no boundary (an octet-stream reply, as some cameras and ffmpeg's own server
// send): the body's first delimiter line names it; a body that opens with anything else has none.
TEST(JpegStreamCutter, BoundaryTakenFromTheBodyWhenTheHeadHasNone)
{
    std::mt19937 rng(11);
    const Bytes picture = MakePicture(rng, 3000);
    struct Case
    {
        const char* what;
        std::string head;
        std::string beforeFirst; // the body's bytes before its first delimiter line
        std::string delimiter;   // "": the body holds no delimiter line
        size_t pictures;
        bool missing;
    } cases[] = {
        {"octet stream", "Content-Type: application/octet-stream\r\nServer: ffmpeg\r\n", "", "--ffmpeg", 3, false},
        {"blank line first", "Content-Type: multipart/x-mixed-replace\r\n", "\r\n", "--my cam", 3, false},
        {"garbage", "Content-Type: multipart/x-mixed-replace\r\n", "GARBAGE\x01\x02\r\n", "", 0, true},
        {"endless first line", "Content-Type: multipart/x-mixed-replace\r\n", "", "--" + std::string(300, 'x'), 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes stream;
        Append(stream, "HTTP/1.1 200 OK\r\n" + c.head + "\r\n" + c.beforeFirst);
        for (int i = 0; i < 3; ++i) {
            Append(stream, c.delimiter + "\r\nContent-Type: image/jpeg\r\nContent-Length: 3000\r\n\r\n");
            stream.insert(stream.end(), picture.begin(), picture.end());
            Append(stream, "\r\n");
        }
        Append(stream, c.delimiter + "\r\n");
        for (const std::vector<size_t>& reads : {std::vector<size_t>{}, std::vector<size_t>(stream.size(), 1)}) {
            CJpegStreamCutter cutter(JPEG_CUT_MULTIPART);
            cutter.Reset();
            Recorder sink;
            Feed(cutter, sink, stream, reads);
            ASSERT_EQ(sink.pictures.size(), c.pictures);
            for (const Bytes& p : sink.pictures)
                EXPECT_EQ(p, picture);
            EXPECT_EQ(cutter.IsBoundaryMissing(), c.missing);
        }
    }
}

// A single reply whose Content-Length is shorter than its picture cuts off the end marker: that
// reply is damaged and never handed on; the next one is.
TEST(JpegStreamCutter, SingleReplyWithoutItsEndMarkerIsDroppedAsDamaged)
{
    std::mt19937 rng(5);
    const Bytes picture = MakePicture(rng, 3000);
    Bytes single;
    for (const char* length : {"Content-Length: 2990\r\n", "Content-Length: 3000\r\n"}) {
        Append(single, std::string("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n") + length + "\r\n");
        single.insert(single.end(), picture.begin(), picture.end());
    }
    CJpegStreamCutter cutter(JPEG_CUT_SINGLE);
    cutter.Reset();
    Recorder sink;
    Feed(cutter, sink, single, {});
    ASSERT_EQ(sink.pictures.size(), 1u);
    EXPECT_EQ(sink.pictures[0], picture);
    EXPECT_EQ(cutter.GetDamagedCount(), 1u);
}

// A part's Content-Length is a hint: too short, too long (into the next part's boundary, head or
// picture) or right, every picture arrives whole and in order, and each part that lied is counted.
TEST(JpegStreamCutter, MultipartLengthsThatLieLoseNoPicture)
{
    const int lies[] = {-2000, -300, -41, -40, -3, -2, -1, 1, 2, 3, 4, 5, 6, 9, 12, 13, 40, 41, 60, 77, 90, 300, 2000};
    for (const int lie : lies) {
        for (unsigned seed = 1; seed <= 12; ++seed) {
            SCOPED_TRACE("lie " + std::to_string(lie) + " seed " + std::to_string(seed));
            std::mt19937 rng(seed);
            const std::string boundary = seed % 2 ? "frame" : "--myboundary";
            Bytes stream;
            Append(stream, "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=" + boundary +
                               "; charset=binary\r\n\r\n");
            std::vector<Bytes> sent;
            uint32_t lied = 0;
            std::uniform_int_distribution<size_t> size(2500, 9000);
            for (int i = 0; i < 30; ++i) {
                sent.push_back(MakePicture(rng, size(rng)));
                // Every other part lies; the last part's lie is judged by the closing boundary.
                const int off = i % 2 ? lie : 0;
                lied += off != 0;
                Append(stream, "--" + boundary + "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                   std::to_string(int(sent.back().size()) + off) + "\r\n\r\n");
                stream.insert(stream.end(), sent.back().begin(), sent.back().end());
                Append(stream, "\r\n");
            }
            Append(stream, "--" + boundary + "\r\n" + std::string(3000, ' '));
            std::vector<size_t> reads;
            std::uniform_int_distribution<size_t> read(1, seed % 3 ? 4000 : 200);
            for (size_t total = 0; total < stream.size(); total += reads.back())
                reads.push_back(read(rng));

            CJpegStreamCutter cutter(JPEG_CUT_MULTIPART);
            cutter.Reset();
            Recorder sink;
            Feed(cutter, sink, stream, reads);
            ASSERT_EQ(sink.pictures.size(), sent.size());
            for (size_t i = 0; i < sent.size(); ++i)
                ASSERT_EQ(sink.pictures[i], sent[i]) << "picture " << i;
            // A lie of the CR LF that closes the part is no lie about the picture.
            EXPECT_EQ(cutter.GetLyingLengthCount(), lie == 1 || lie == 2 ? 0u : lied);
            EXPECT_EQ(cutter.GetDamagedCount(), 0u);
        }
    }
}

// Cameras as they frame their parts: every other part's Content-Length right, short, long by 1
// to 500 bytes, covering the whole next part too, negative or missing; each part sent in one
// write with the next one, or each write ending at another byte of the next delimiter line; head
// lines ended by CR LF or a bare LF. The boundary line wins wherever it and the length disagree:
// one picture per part, every one whole and in order.
TEST(JpegStreamCutter, TheBoundaryLineEndsEveryPartWhateverTheLengthSays)
{
    struct Lie
    {
        const char* what;
        int kind; // 0 by `by` bytes, 1 covering the next part, 2 negative, 3 missing
        int by;
    };
    std::vector<Lie> lies = {{"next part", 1, 0}, {"negative", 2, 0}, {"missing", 3, 0}};
    for (int by : {0, 1, 2, 3, 12, 13, 14, 15, 100, 499, 500, -1, -2, -3, -100})
        lies.push_back({"by", 0, by});
    std::mt19937 rng(3);
    std::vector<Bytes> pictures;
    std::uniform_int_distribution<size_t> size(1200, 6000);
    for (int i = 0; i < 7; ++i)
        pictures.push_back(MakePicture(rng, size(rng)));
    // The boundary's own text inside a picture is no boundary line.
    const std::string inner = "\r\n--ipcamera\r\n";
    std::copy(inner.begin(), inner.end(), pictures[2].begin() + 300);

    for (const std::string nl : {"\r\n", "\n"}) {
        const std::string delimiter = "--ipcamera" + nl;
        for (const Lie& lie : lies) {
            // The parts, each with the bytes the camera writes for it.
            std::vector<Bytes> parts(pictures.size());
            for (size_t i = pictures.size(); i-- > 0;) {
                std::string head = delimiter + "Content-Type: image/jpeg" + nl;
                const int64_t own = int64_t(pictures[i].size());
                std::string length = std::to_string(own);
                if (i % 2 && lie.kind == 0)
                    length = std::to_string(own + lie.by);
                else if (i % 2 && lie.kind == 1 && i + 1 < parts.size())
                    length = std::to_string(own + int64_t(nl.size() + parts[i + 1].size()));
                else if (i % 2 && lie.kind == 2)
                    length = "-" + length;
                if (!(i % 2 && lie.kind == 3))
                    head += "Content-Length: " + length + nl;
                Append(parts[i], head + nl);
                parts[i].insert(parts[i].end(), pictures[i].begin(), pictures[i].end());
                Append(parts[i], nl);
            }
            Bytes stream;
            Append(stream, "HTTP/1.1 200 OK" + nl + "Content-Type: multipart/x-mixed-replace;boundary=ipcamera" + nl + nl);
            const size_t headBytes = stream.size();
            std::vector<size_t> partEnds;
            for (const Bytes& part : parts) {
                stream.insert(stream.end(), part.begin(), part.end());
                partEnds.push_back(stream.size());
            }
            Append(stream, delimiter);
            // Each write ends k bytes into the delimiter line after a part ("\r\n--ipcamera\r\n"),
            // k the same for every part of one run; or each part that lies goes in one write with
            // the part after it.
            const size_t lineBytes = nl.size() + delimiter.size();
            for (size_t k = 0; k <= lineBytes; ++k) {
                const bool joined = k == lineBytes;
                SCOPED_TRACE(std::string(lie.what) + " " + std::to_string(lie.by) + (nl.size() == 1 ? ", LF" : ", CR LF") +
                             (joined ? ", two parts a write" : ", cut " + std::to_string(k) + " into the line"));
                std::vector<size_t> reads = {headBytes};
                size_t sent = headBytes;
                for (size_t i = 0; i < partEnds.size(); ++i) {
                    if (joined && i % 2 == 1)
                        continue; // a part that lies goes with the part after it
                    const size_t end = joined ? partEnds[i] : std::min(stream.size(), partEnds[i] - nl.size() + k);
                    reads.push_back(end - sent);
                    sent = end;
                }
                CJpegStreamCutter cutter(JPEG_CUT_MULTIPART);
                cutter.Reset();
                Recorder sink;
                Feed(cutter, sink, stream, reads);
                EXPECT_EQ(sink.pictures.size(), pictures.size());
                size_t whole = 0;
                for (size_t i = 0; i < std::min(pictures.size(), sink.pictures.size()); ++i)
                    whole += sink.pictures[i] == pictures[i];
                EXPECT_EQ(whole, pictures.size()) << "pictures whole and in order";
                EXPECT_EQ(cutter.GetDamagedCount(), 0u);
            }
        }
    }
}

// A camera that trickles bytes without ever finishing what the cutter waits for: each read must
// cost only its own bytes. Rescanning the whole buffer per read took tens of seconds of CPU for one
// buffer; searching on from where the last search stopped takes milliseconds, so the bound below
// is loose on purpose.
TEST(JpegStreamCutter, TrickledBytesCostOnlyTheirOwnSearch)
{
    struct Case
    {
        const char* what;
        BYTE kind;
        std::string prefix;
        size_t framing = 0; // chunk-size bytes the cutter takes off
    };
    const std::string multipartHead = "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=bnd\r\n\r\n";
    const Case cases[] = {
        {"multipart head without boundary", JPEG_CUT_MULTIPART,
         "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace\r\n\r\n"},
        {"multipart, no part boundary", JPEG_CUT_MULTIPART, multipartHead},
        {"multipart part without picture", JPEG_CUT_MULTIPART, multipartHead + "--bnd\r\nContent-Type: image/jpeg\r\n\r\n"},
        {"multipart picture without end", JPEG_CUT_MULTIPART,
         multipartHead + "--bnd\r\nContent-Type: image/jpeg\r\n\r\n\xFF\xD8\xFF\xE0"},
        {"single reply without picture", JPEG_CUT_SINGLE, "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n\r\n"},
        {"single chunked, picture still coming", JPEG_CUT_SINGLE,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n40000\r\n\xFF\xD8\xFF\xE0", 7},
    };
    for (const Case& c : cases) {
        Bytes stream(c.prefix.begin(), c.prefix.end());
        stream.resize(255000, 'x');
        CJpegStreamCutter cutter(c.kind);
        cutter.Reset();
        Recorder sink;
        const auto start = std::chrono::steady_clock::now();
        Feed(cutter, sink, stream, std::vector<size_t>(stream.size(), 1));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 3.0) << c.what;
        EXPECT_TRUE(sink.pictures.empty()) << c.what;
        EXPECT_EQ(cutter.Fill(), stream.size() - c.framing) << c.what;
    }
}

// A multipart stream as a camera may frame it: the head of the final reply after interim ones,
// long heads, chunk-size lines ended by a bare LF, pictures padded after their end marker, parts
// that hold sound or text (whose bytes may hold a picture's start marker), at every read size
// from one byte on. Every picture sent comes once, whole, up to its last end marker; nothing else.
TEST(JpegStreamCutter, PartsAreTakenByTheirBoundaryAndType)
{
    struct Case
    {
        const char* what;
        std::string before; // before the final head
        std::string headPad;
        bool chunked = false;
        const char* chunkLineEnd = "\r\n";
        size_t padding = 0; // after each picture, counted in its length
        bool sound = false; // a sound part (all 0xFF but a start marker) before each picture
        bool lengths = true;
    } cases[] = {
        {"interim reply", "HTTP/1.1 100 Continue\r\n\r\n", ""},
        {"two interim replies, bare LF", "HTTP/1.1 100 Continue\n\nHTTP/1.1 102 Processing\n\n", ""},
        {"long head, chunked last", "", std::string(3000, 'h'), true},
        {"chunk-size lines ended by LF", "", "", true, "\n"},
        {"padded by 100", "", "", false, "\r\n", 100},
        {"padded by 5000 without lengths", "", "", false, "\r\n", 5000, false, false},
        {"sound parts", "", "", false, "\r\n", 0, true},
        {"sound parts without lengths, chunked", "", "", true, "\r\n", 0, true, false},
    };
    for (const Case& c : cases) {
        for (const size_t readSize : {size_t(1), size_t(7), size_t(1000), size_t(100000)}) {
            SCOPED_TRACE(std::string(c.what) + ", reads of " + std::to_string(readSize));
            std::mt19937 rng{unsigned(readSize)};
            std::string head = c.before + "HTTP/1.1 200 OK\r\nX-Pad: " + c.headPad +
                               "\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n";
            head += c.chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "\r\n";
            std::vector<Bytes> sent;
            Bytes body;
            for (int i = 0; i < 6; ++i) {
                if (c.sound) {
                    Bytes sound(800, 0xFF);
                    sound[400] = 0xD8;
                    Append(body, "--frame\r\nContent-Type: audio/basic\r\nContent-Length: 800\r\n\r\n");
                    body.insert(body.end(), sound.begin(), sound.end());
                    Append(body, "\r\n");
                }
                sent.push_back(MakePicture(rng, 3000 + 500 * size_t(i)));
                Bytes part = sent.back();
                part.insert(part.end(), c.padding, 0);
                std::string partHead = "--frame\r\nContent-Type: image/jpeg\r\n";
                if (c.lengths)
                    partHead += "Content-Length: " + std::to_string(part.size()) + "\r\n";
                Append(body, partHead + "\r\n");
                body.insert(body.end(), part.begin(), part.end());
                Append(body, "\r\n");
            }
            Append(body, "--frame\r\n");
            Bytes stream(head.begin(), head.end());
            if (c.chunked)
                body = Chunk(body, rng, c.chunkLineEnd);
            stream.insert(stream.end(), body.begin(), body.end());

            CJpegStreamCutter cutter(JPEG_CUT_MULTIPART);
            cutter.Reset();
            Recorder sink;
            Feed(cutter, sink, stream, std::vector<size_t>(stream.size() / readSize + 1, readSize));
            ASSERT_EQ(sink.pictures.size(), sent.size());
            for (size_t i = 0; i < sent.size(); ++i)
                EXPECT_EQ(sink.pictures[i], sent[i]) << "picture " << i;
            EXPECT_EQ(cutter.GetDamagedCount(), 0u);
            EXPECT_EQ(cutter.GetLyingLengthCount(), 0u) << "padding counted in a length is no lie";
            EXPECT_FALSE(cutter.IsFramingBroken());
        }
    }
}

// The camera pauses or goes away after a picture whose length lied: the picture, whole up to its
// end marker, is its last one, though no delimiter followed it. Bytes without an end marker are
// no picture.
TEST(JpegStreamCutter, APictureWaitingWhenTheConnectionEndsIsTaken)
{
    std::mt19937 rng(3);
    const Bytes first = MakePicture(rng, 4000);
    const Bytes last = MakePicture(rng, 4000);
    for (const int lie : {0, 1, 40, 500}) {
        for (const bool whole : {true, false}) {
            SCOPED_TRACE("lie " + std::to_string(lie) + (whole ? " whole" : " cut short"));
            Bytes stream;
            Append(stream, "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=frame\r\n\r\n");
            for (const Bytes* picture : {&first, &last}) {
                Append(stream, "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                   std::to_string(int(picture->size()) + lie) + "\r\n\r\n");
                stream.insert(stream.end(), picture->begin(), picture->end() - (whole || picture == &first ? 0 : 10));
                Append(stream, "\r\n");
            }
            CJpegStreamCutter cutter(JPEG_CUT_MULTIPART);
            cutter.Reset();
            Recorder sink;
            Feed(cutter, sink, stream, {});
            cutter.DeliverRestOnClose(sink);
            std::vector<Bytes> wanted = {first};
            if (whole)
                wanted.push_back(last);
            EXPECT_EQ(sink.pictures, wanted);
            cutter.DeliverRestOnClose(sink);
            EXPECT_EQ(sink.pictures.size(), wanted.size()) << "taken once";
        }
    }
}

TEST(JpegStreamCutter, ChunkFramingErrorsStopTheBody)
{
    const char* broken[] = {"zz\r\nabc", "123456789\r\n", "3\r\nabcXY", "3\nabcX", "3\r\nabc\rX"};
    for (const char* text : broken) {
        std::string data = text;
        CChunkedBody body;
        body.Decode(reinterpret_cast<BYTE*>(data.data()), data.size());
        EXPECT_TRUE(body.IsBroken()) << text;
    }
    // The body ends with the trailer's blank line; the bytes after it stay as they came.
    std::string data = "3\r\nabc\r\n2;x\r\nde\r\n0\r\nX-Sum: 1\r\n\r\nHTTP";
    CChunkedBody body;
    const size_t n = body.Decode(reinterpret_cast<BYTE*>(data.data()), data.size());
    EXPECT_EQ(data.substr(0, n), "abcde");
    EXPECT_TRUE(body.IsFinished());
    EXPECT_EQ(data.substr(n, body.Following()), "HTTP");
    // Size lines and chunk ends of a bare LF.
    std::string bare = "3\nabc\n2;x\nde\r\n1\r\nf\n0\n\n";
    CChunkedBody bareBody;
    EXPECT_EQ(bare.substr(0, bareBody.Decode(reinterpret_cast<BYTE*>(bare.data()), bare.size())), "abcdef");
    EXPECT_TRUE(bareBody.IsFinished());
    // A reply of one picture whose framing breaks says so, for its connection to be ended.
    for (const BYTE kind : {JPEG_CUT_SINGLE, JPEG_CUT_MULTIPART}) {
        const std::string head = kind == JPEG_CUT_SINGLE
                                     ? "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                     : "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=b\r\n"
                                       "Transfer-Encoding: chunked\r\n\r\n";
        Bytes reply;
        Append(reply, head + "4\r\n\xFF\xD8\xFF\xE0XY\r\n");
        CJpegStreamCutter cutter(kind);
        cutter.Reset();
        Recorder sink;
        Feed(cutter, sink, reply, {});
        EXPECT_TRUE(cutter.IsFramingBroken()) << int(kind);
        EXPECT_TRUE(sink.pictures.empty());
    }
}

} // namespace

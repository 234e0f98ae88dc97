// Cuts the bytes of an MJPEG or JPEG camera connection into JPEG pictures: one endless multipart
// reply (a picture per part), or one picture per reply with the next request sent as soon as a
// picture is complete. Holds the connection's fixed buffers; knows nothing of sockets, so the
// receive thread reads into it and tests feed it any way they like.
#pragma once

#include "core/PictureLimits.h"
#include "platform/WinTypes.h"
#include "sources/ChunkedBody.h"

#include <memory>
#include <string>
#include <vector>

enum : BYTE
{
    JPEG_CUT_MULTIPART = 4, // the camera table's MJPEG stream kind
    JPEG_CUT_SINGLE = 5,    // its JPEG stream kind
};

class IJpegPictureSink
{
public:
    virtual ~IJpegPictureSink() = default;
    virtual void OnPicture(const BYTE* data, int32_t length) = 0;
    // Single-picture replies: the next request on the same connection; false when it failed.
    virtual bool SendNextRequest() = 0;
    // A picture larger than any the station takes was dropped: its announced length, or the
    // bytes of it that had come.
    virtual void OnPictureTooLarge(int32_t length) = 0;
};

class CJpegStreamCutter
{
public:
    // The buffer starts at this size and grows (doubling) to what the pictures need, up to room
    // for the largest picture with its part head.
    static constexpr size_t kInitialDataBytes = 256000;
    static constexpr size_t kMaxDataBytes = size_t(kMaxPictureBytes) + 65536;
    static constexpr int32_t kMaxPartLength = kMaxPictureBytes;
    static constexpr int32_t kMinPicture = 81;
    static constexpr int kMaxStepsPerRead = 100;
    static constexpr size_t kBoundaryLineReach = 128;

    explicit CJpegStreamCutter(BYTE kind);

    // A new connection: empty buffer, no part or chunk state, no boundary.
    void Reset();
    // Where the next read goes and how much it may bring. A full buffer grows; one that holds
    // the largest picture there is without a whole picture is emptied (the picture reported at
    // the next Extract as too large).
    BYTE* ReadArea();
    size_t ReadSpace() const { return m_dataBytes - m_fill; }
    size_t Capacity() const { return m_dataBytes; }
    void CommitRead(size_t count);

    // While the reply head is pending: the head's verdict (REPLY_*), REPLY_HEAD_INCOMPLETE until it
    // has arrived. On REPLY_OK a chunked multipart body is decoded from then on (a single reply's
    // once its picture begins).
    int TakeReplyHead(std::string* challenge);
    void Extract(IJpegPictureSink& sink);
    // The connection ended (closed or cut for silence): a picture begun earlier whose end marker
    // is in goes out up to its last end marker, though its delimiter or length never came.
    void DeliverRestOnClose(IJpegPictureSink& sink);
    bool IsFramingBroken() const { return m_dechunk && m_chunked.IsBroken(); }
    // Multipart: neither the head nor the body's first line names the part boundary.
    bool IsBoundaryMissing() const { return m_boundaryMissing; }
    // Pictures dropped because their end marker was not where their length put their end.
    uint32_t GetDamagedCount() const { return m_damaged; }
    // Multipart parts whose Content-Length did not end their picture where the part's closing
    // boundary does (cut at that boundary).
    uint32_t GetLyingLengthCount() const { return m_lyingLengths; }

    size_t Fill() const { return m_fill; }

private:
    // The boundary from the body's first line ("--" and the boundary); false while that line has
    // not arrived or when the body opens with anything else (then m_boundaryMissing).
    bool TakeBodyBoundary();
    // Counts a picture whose end marker is missing as damaged.
    bool HasEndMarker(const BYTE* picture, size_t length);
    void ExtractMultipart(IJpegPictureSink& sink);
    // The current part's head, once it has come: where it ends and whether the part may hold a
    // picture. False while it has not ended.
    bool TakePartHead();
    // A part without a picture: its bytes up to the next boundary are dropped; true once that
    // boundary has come.
    bool SkipPartToBoundary();
    // Where the picture ends when its end marker stands where its announced length (less a
    // closing CR LF) ends it; 0 when the length lied.
    size_t PictureEndAtLength() const;
    // The boundary that closes the current part: the first after the picture's end marker or
    // at or past the announced end (lengthEnd); npos while none has come.
    size_t FindClosingBoundary(size_t lengthEnd);
    // Whether the bytes from the announced end on may still open the delimiter line.
    bool MayOpenDelimiter(size_t end) const;
    // Whether the announced length ends the current part where the delimiter line before
    // `boundary` begins (its line end counted in or not).
    bool LengthEndsPart(size_t boundary) const;
    // The current part ends at the boundary found at `boundary`: its picture is handed on.
    void TakePartUpTo(IJpegPictureSink& sink, size_t boundary, bool lengthAnnounced);
    void ExtractSingle(IJpegPictureSink& sink);
    void DropFront(size_t count);
    bool TakeBoundaryParameter();
    void ForgetPicture();
    // Room for `dataBytes` (at most kMaxDataBytes); the bytes held stay.
    void Grow(size_t dataBytes);
    // The chunk framing of the body from bodyStart on is taken off, of the bytes in and of every
    // later read.
    void StartDechunking(size_t bodyStart);
    // Decodes count bytes at `at` in place: how many are left.
    size_t Dechunk(size_t at, size_t count);
    char* Text() { return reinterpret_cast<char*>(m_buffer.get()); }
    const char* Text() const { return reinterpret_cast<const char*>(m_buffer.get()); }

    BYTE m_kind;
    std::unique_ptr<BYTE[]> m_buffer;
    size_t m_dataBytes = kInitialDataBytes;
    size_t m_fill = 0;
    int32_t m_tooLarge = 0;  // a picture dropped for its size, not yet reported
    // The current picture's length when it is past the bound (a chunked reply's: the bytes of it
    // dropped so far).
    int32_t m_announced = 0;
    // Searches go on where the last one stopped, so that a read costs only its own bytes: the one
    // waited for now (boundary, picture start, chunk-size line end; npos: never again) ...
    size_t m_searchFrom = 0;
    // ... and the head's boundary parameter: the text before the first NUL, searched from here.
    size_t m_textEnd = 0;
    size_t m_parameterFrom = 0;
    std::string m_boundary;
    size_t m_bodyStart = 0; // where the body begins while its first line must name the boundary
    size_t m_partStart = 0;   // 0: not known
    size_t m_partHeadEnd = 0; // 0: the part's head has not ended yet
    bool m_partHoldsPicture = true;
    size_t m_pictureStart = 0;
    int32_t m_pictureLength = 0;
    size_t m_endSearchFrom = 0;     // where the search for the closing boundary goes on
    bool m_chunkedReply = false; // single replies: the body from m_pictureStart on is de-chunked
    size_t m_bodyEnd = 0;        // ... up to here, once its last chunk has come
    bool m_dechunk = false;
    CChunkedBody m_chunked;
    bool m_boundaryMissing = false;
    uint32_t m_damaged = 0;
    uint32_t m_lyingLengths = 0;
};

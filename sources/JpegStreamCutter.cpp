#include "sources/JpegStreamCutter.h"
#include "sources/HttpReplyParsers.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {
constexpr size_t kJpegStartBytes = 3; // FF D8 FF
// Past the data: the NUL the text searches stop at, and room to spare.
constexpr size_t kBufferSlack = 256;

// A picture's length without what its camera sent after the end marker (a line end it counted
// in the reply's length, or sent before it closed): a picture ends with its end marker.
size_t ToEndMarker(const BYTE* picture, size_t length)
{
    const int back = FindJpegEnd(picture, length);
    return back > 0 ? length - size_t(back) : length;
}

// Where a search for a pattern of patternBytes may go on once the first fill bytes held none: a
// match may still begin in the pattern's length less one last bytes.
size_t ResumeAt(size_t fill, size_t patternBytes)
{
    return fill >= patternBytes ? fill - patternBytes + 1 : 0;
}
} // namespace

CJpegStreamCutter::CJpegStreamCutter(BYTE kind)
    : m_kind(kind), m_buffer(std::make_unique_for_overwrite<BYTE[]>(kInitialDataBytes + kBufferSlack))
{
    m_buffer[0] = 0;
}

void CJpegStreamCutter::Grow(size_t dataBytes)
{
    dataBytes = std::min(dataBytes, kMaxDataBytes);
    if (dataBytes <= m_dataBytes)
        return;
    auto larger = std::make_unique_for_overwrite<BYTE[]>(dataBytes + kBufferSlack);
    std::memcpy(larger.get(), m_buffer.get(), m_fill + 1);
    m_buffer = std::move(larger);
    m_dataBytes = dataBytes;
}

void CJpegStreamCutter::Reset()
{
    m_fill = 0;
    m_buffer[0] = 0;
    m_textEnd = 0;
    m_parameterFrom = 0;
    m_boundary.clear();
    m_bodyStart = 0;
    m_boundaryMissing = false;
    ForgetPicture();
    m_dechunk = false;
    m_chunked.Reset();
}

void CJpegStreamCutter::ForgetPicture()
{
    m_announced = 0;
    m_partStart = 0;
    m_pictureStart = 0;
    m_pictureLength = 0;
    m_partHeadEnd = 0;
    m_partHoldsPicture = true;
    m_chunkedReply = false;
    m_searchFrom = 0;
    m_endSearchFrom = 0;
}

BYTE* CJpegStreamCutter::ReadArea()
{
    if (m_fill >= m_dataBytes && m_dataBytes < kMaxDataBytes) {
        Grow(m_dataBytes * 2);
    } else if (m_fill >= m_dataBytes && m_chunkedReply && m_dechunk && m_fill > m_pictureStart) {
        // Too large, but its framing goes on: the body is counted, not kept, up to its last chunk.
        m_announced = int32_t(std::min<size_t>(size_t(m_announced) + (m_fill - m_pictureStart), INT32_MAX));
        m_fill = m_pictureStart;
        m_buffer[m_fill] = 0;
    } else if (m_fill >= m_dataBytes) {
        // The largest picture there is would have fitted: start again with the next bytes.
        m_tooLarge = std::max({m_announced, m_pictureLength, int32_t(m_fill - std::min(m_fill, m_pictureStart))});
        m_fill = 0;
        m_buffer[0] = 0;
        m_bodyStart = 0;
        m_textEnd = 0;
        m_parameterFrom = 0;
        ForgetPicture();
    }
    return m_buffer.get() + m_fill;
}

void CJpegStreamCutter::CommitRead(size_t count)
{
    count = std::min(count, m_dataBytes - m_fill);
    if (m_dechunk)
        count = Dechunk(m_fill, count);
    m_fill += count;
    m_buffer[m_fill] = 0;
}

int CJpegStreamCutter::TakeReplyHead(std::string* challenge)
{
    const int verdict = CheckHttpReplyHead(Text(), m_fill, challenge);
    if (verdict != REPLY_OK)
        return verdict;
    // Interim replies before the final one are read no further.
    if (const size_t start = FindFinalReplyStart(Text(), m_fill); start != 0)
        DropFront(start);
    if (m_kind != JPEG_CUT_MULTIPART)
        return verdict;
    const size_t headEnd = FindReplyHeadEnd(Text(), m_fill);
    // Without a boundary parameter in the head, the body's first delimiter line names it.
    if (!ParseMultipartBoundary(Text(), headEnd, &m_boundary))
        m_bodyStart = headEnd;
    if (IsChunkedTransfer(Text(), headEnd)) {
        StartDechunking(headEnd);
        m_textEnd = std::min(m_textEnd, headEnd);
        m_parameterFrom = std::min(m_parameterFrom, headEnd);
    }
    return verdict;
}

void CJpegStreamCutter::StartDechunking(size_t bodyStart)
{
    // The body read with the head is decoded now, every later read as it arrives.
    m_dechunk = true;
    m_chunked.Reset();
    m_fill = bodyStart + Dechunk(bodyStart, m_fill - bodyStart);
    m_buffer[m_fill] = 0;
}

size_t CJpegStreamCutter::Dechunk(size_t at, size_t count)
{
    const size_t body = m_chunked.Decode(m_buffer.get() + at, count);
    // A single reply ends with its body: what follows is the next reply, read as it comes.
    if (!m_chunkedReply || !m_chunked.IsFinished())
        return body;
    m_dechunk = false;
    m_bodyEnd = at + body;
    return body + m_chunked.Following();
}

void CJpegStreamCutter::DropFront(size_t count)
{
    const size_t rest = m_fill - count;
    std::memmove(m_buffer.get(), m_buffer.get() + count, rest);
    m_fill = rest;
    m_buffer[m_fill] = 0;
    m_searchFrom = 0;
}

bool CJpegStreamCutter::TakeBoundaryParameter()
{
    // The parameter is looked for in the text before the first NUL, as the head parser reads it;
    // only its first "boundary" counts, so once that is in, only its value is waited for.
    while (m_textEnd < m_fill && m_buffer[m_textEnd] != 0)
        ++m_textEnd;
    static const std::string kKey = "boundary";
    const size_t at = FindText(Text(), m_textEnd, kKey, m_parameterFrom);
    if (at == std::string::npos) {
        m_parameterFrom = std::max(m_parameterFrom, ResumeAt(m_textEnd, kKey.size()));
        return false;
    }
    m_parameterFrom = at;
    return ParseMultipartBoundary(Text() + at, m_textEnd - at, &m_boundary) != 0;
}

void CJpegStreamCutter::Extract(IJpegPictureSink& sink)
{
    if (m_tooLarge != 0) {
        sink.OnPictureTooLarge(m_tooLarge);
        m_tooLarge = 0;
    }
    if (m_kind == JPEG_CUT_MULTIPART)
        ExtractMultipart(sink);
    else
        ExtractSingle(sink);
}

bool CJpegStreamCutter::TakeBodyBoundary()
{
    size_t at = m_bodyStart;
    while (at < m_fill && at - m_bodyStart < kBoundaryLineReach &&
           (m_buffer[at] == '\r' || m_buffer[at] == '\n' || m_buffer[at] == ' ' || m_buffer[at] == '\t'))
        ++at;
    const size_t lineEnd = at + 2 + kBoundaryLineReach;
    size_t end = at + 2;
    while (end < m_fill && end < lineEnd && m_buffer[end] != '\r' && m_buffer[end] != '\n')
        ++end;
    const bool opens = at + 2 <= m_fill && m_buffer[at] == '-' && m_buffer[at + 1] == '-';
    if (at + 2 <= m_fill && !opens) {
        m_boundaryMissing = true;
        return false;
    }
    if (end >= lineEnd) {
        m_boundaryMissing = true;
        return false;
    }
    if (!opens || end >= m_fill)
        return false; // the line has not fully arrived
    size_t last = end;
    while (last > at + 2 && (m_buffer[last - 1] == ' ' || m_buffer[last - 1] == '\t'))
        --last;
    if (last == at + 2) {
        m_boundaryMissing = true;
        return false;
    }
    m_boundary.assign(Text() + at + 2, last - at - 2);
    // The head is dropped with the blank bytes: none of its text is taken for a boundary.
    DropFront(at);
    m_bodyStart = 0;
    return true;
}

bool CJpegStreamCutter::HasEndMarker(const BYTE* picture, size_t length)
{
    if (FindJpegEnd(picture, length) >= 0)
        return true;
    ++m_damaged;
    return false;
}

size_t CJpegStreamCutter::PictureEndAtLength() const
{
    // A camera may count the CR LF that closes the part: that is no lie about the picture.
    size_t end = m_pictureStart + size_t(m_pictureLength);
    for (int i = 0; i < 2 && end > m_pictureStart && (m_buffer[end - 1] == '\r' || m_buffer[end - 1] == '\n'); ++i)
        --end;
    return end >= m_pictureStart + 2 && m_buffer[end - 2] == 0xFF && m_buffer[end - 1] == 0xD9 ? end : 0;
}

void CJpegStreamCutter::ExtractMultipart(IJpegPictureSink& sink)
{
    if (m_boundaryMissing)
        return;
    if (m_boundary.empty()) {
        if (m_bodyStart != 0 ? !TakeBodyBoundary() : !TakeBoundaryParameter())
            return;
    }
    const size_t blen = m_boundary.size();
    for (int taken = 0; taken < kMaxStepsPerRead; ++taken) {
        if (m_partStart == 0) {
            const size_t at = FindText(Text(), m_fill, m_boundary, m_searchFrom);
            if (at == std::string::npos) {
                m_searchFrom = std::max(m_searchFrom, ResumeAt(m_fill, blen));
                return;
            }
            m_partStart = at + blen;
            m_searchFrom = m_partStart;
        }
        if (m_partHeadEnd == 0 && !TakePartHead())
            return;
        if (!m_partHoldsPicture) {
            // Sound, text or anything but a picture: passed over up to the next boundary.
            if (!SkipPartToBoundary())
                return;
            continue;
        }
        if (m_pictureStart == 0) {
            const size_t from = std::max(m_searchFrom, m_partHeadEnd) - m_partStart;
            const size_t start = FindJpegStartFrom(m_buffer.get() + m_partStart, m_fill - m_partStart, from);
            if (start == std::string::npos) {
                m_searchFrom = std::max(m_searchFrom, ResumeAt(m_fill, kJpegStartBytes));
                // A part that ends before any picture begins holds none.
                if (FindText(Text(), m_fill, m_boundary, m_endSearchFrom) == std::string::npos) {
                    m_endSearchFrom = std::max(m_endSearchFrom, ResumeAt(m_fill, blen));
                    return;
                }
                m_partHoldsPicture = false;
                continue;
            }
            if (start == 0) // right after the boundary line: not taken for a picture
                return;
            if (FindText(Text(), m_partStart + start, m_boundary, m_endSearchFrom) != std::string::npos) {
                m_partHoldsPicture = false; // the picture found is the next part's
                continue;
            }
            m_pictureStart = m_partStart + start;
            m_pictureLength = ParsePartContentLength(Text() + m_partStart, start);
            if (m_pictureLength > kMaxPartLength) {
                // Cut at the next boundary, it fills the buffer and is dropped there; reported
                // with the length the camera gave it.
                m_announced = m_pictureLength;
                m_pictureLength = 0;
            } else if (m_pictureLength > 0) {
                Grow(m_pictureStart + size_t(m_pictureLength)); // read in the fewest steps
            }
            m_endSearchFrom = m_partStart;
        }
        if (m_pictureLength != 0) {
            // The boundary line that closes the part says where it ends, whatever length was
            // announced (short, long, or covering the next part too); the length only lets a
            // picture go before that line has come, when its end marker stands where the length
            // ends it and nothing after it says otherwise.
            const size_t end = m_pictureStart + size_t(m_pictureLength);
            const size_t closing = FindClosingBoundary(end);
            if (closing != std::string::npos) {
                TakePartUpTo(sink, closing, true);
                continue;
            }
            if (m_fill < end)
                return;
            const size_t pictureEnd = PictureEndAtLength();
            if (pictureEnd == 0 || !MayOpenDelimiter(end))
                return; // the length lied: the closing boundary ends the part once it comes
            const size_t length = pictureEnd - m_pictureStart;
            if (length >= size_t(kMinPicture))
                sink.OnPicture(m_buffer.get() + m_pictureStart, int32_t(length));
            ForgetPicture();
            DropFront(end);
            continue;
        }
        // No usable length: the picture ends where the next boundary begins; the bytes searched
        // already are not searched again, but a boundary cut by the end of the last search is
        // still found.
        const size_t at = FindText(Text(), m_fill, m_boundary, m_endSearchFrom);
        if (at == std::string::npos) {
            m_endSearchFrom = std::max(m_endSearchFrom, ResumeAt(m_fill, blen));
            return;
        }
        if (at < m_pictureStart) { // a boundary before the picture: an empty part, skip it
            ForgetPicture();
            DropFront(at);
            continue;
        }
        TakePartUpTo(sink, at, false);
    }
}

bool CJpegStreamCutter::TakePartHead()
{
    // The part's head lines up to their blank line; a camera that leaves the blank line out ends
    // them with the picture's start marker.
    const size_t reach = std::min(m_fill, m_partStart + REPLY_HEAD_MAX);
    const char* head = Text() + m_partStart;
    size_t end = FindPartHeadEnd(head, reach - m_partStart);
    bool ended = end != 0;
    const size_t marker = FindJpegStartFrom(m_buffer.get() + m_partStart, ended ? end : reach - m_partStart, 0);
    if (marker != std::string::npos) {
        end = marker;
        ended = true;
    }
    if (!ended) {
        if (reach - m_partStart < REPLY_HEAD_MAX)
            return false;
        m_partHoldsPicture = false; // a head without end: no picture can be told from it
        end = reach - m_partStart;
    } else {
        m_partHoldsPicture = !IsNonImagePart(head, end);
    }
    m_partHeadEnd = m_partStart + end;
    m_endSearchFrom = m_partHeadEnd;
    return true;
}

bool CJpegStreamCutter::SkipPartToBoundary()
{
    const size_t at = FindText(Text(), m_fill, m_boundary, m_endSearchFrom);
    if (at == std::string::npos) {
        // What has come of the part is of no use: only the bytes that may begin a boundary stay.
        const size_t keep = std::min(m_fill - m_partHeadEnd, m_boundary.size() - 1);
        ForgetPicture();
        DropFront(m_fill - keep);
        return false;
    }
    ForgetPicture();
    DropFront(at);
    return true;
}

size_t CJpegStreamCutter::FindClosingBoundary(size_t lengthEnd)
{
    // A boundary's text among the picture's own bytes is passed over: the part's closing one
    // follows its end marker, or stands where the announced length has already ended.
    for (;;) {
        const size_t at = FindText(Text(), m_fill, m_boundary, m_endSearchFrom);
        if (at == std::string::npos) {
            m_endSearchFrom = std::max(m_endSearchFrom, ResumeAt(m_fill, m_boundary.size()));
            return std::string::npos;
        }
        if (at > m_pictureStart &&
            (at >= lengthEnd || FindJpegEnd(m_buffer.get() + m_pictureStart, at - m_pictureStart) >= 0))
            return at;
        m_endSearchFrom = at + 1;
    }
}

bool CJpegStreamCutter::MayOpenDelimiter(size_t end) const
{
    // Line ends and blanks the camera put before the delimiter line, then as much of that line
    // ("--" and the boundary) as has come.
    size_t at = end;
    while (at < m_fill && (m_buffer[at] == '\r' || m_buffer[at] == '\n' || m_buffer[at] == ' ' || m_buffer[at] == '\t'))
        ++at;
    const std::string_view rest(Text() + at, std::min(m_fill - at, m_boundary.size() + 2));
    const std::string delimiter = "--" + m_boundary;
    return delimiter.compare(0, rest.size(), rest) == 0 || m_boundary.compare(0, rest.size(), rest) == 0;
}

bool CJpegStreamCutter::LengthEndsPart(size_t boundary) const
{
    size_t end = boundary;
    if (end >= m_pictureStart + 2 && m_buffer[end - 1] == '-' && m_buffer[end - 2] == '-')
        end -= 2;
    if (end > m_pictureStart && m_buffer[end - 1] == '\n')
        --end;
    if (end > m_pictureStart && m_buffer[end - 1] == '\r')
        --end;
    const size_t announced = m_pictureStart + size_t(m_pictureLength);
    return announced >= end && announced <= end + 2 && announced <= boundary;
}

void CJpegStreamCutter::TakePartUpTo(IJpegPictureSink& sink, size_t boundary, bool lengthAnnounced)
{
    size_t length = boundary - m_pictureStart;
    // The bytes that close the part (CR LF and the delimiter's dashes) are not the picture's.
    const int back = FindJpegEnd(m_buffer.get() + m_pictureStart, length);
    if (back > 0)
        length -= size_t(back);
    // A length that ended the part where its delimiter line begins was no lie, only early; the
    // line end before the delimiter may be counted in, and so may padding after the picture.
    if (lengthAnnounced && !LengthEndsPart(boundary))
        ++m_lyingLengths;
    if (length > size_t(kMaxPartLength))
        sink.OnPictureTooLarge(m_announced != 0 ? m_announced : int32_t(std::min<size_t>(length, INT32_MAX)));
    else if (length >= size_t(kMinPicture) && HasEndMarker(m_buffer.get() + m_pictureStart, length))
        sink.OnPicture(m_buffer.get() + m_pictureStart, int32_t(length));
    ForgetPicture();
    DropFront(boundary);
}

void CJpegStreamCutter::ExtractSingle(IJpegPictureSink& sink)
{
    for (int step = 0; step < kMaxStepsPerRead; ++step) {
        if (m_pictureStart == 0) {
            const size_t start = FindJpegStartFrom(m_buffer.get(), m_fill, m_searchFrom);
            if (start == std::string::npos) {
                m_searchFrom = std::max(m_searchFrom, ResumeAt(m_fill, kJpegStartBytes));
                return;
            }
            if (start == 0) // no reply head before it
                return;
            m_pictureStart = start;
            m_searchFrom = 0;
            // A chunked reply's body is decoded from its head's end on, as a multipart one's is;
            // the reply ends with its last chunk.
            const size_t headEnd = FindReplyHeadEnd(Text(), start);
            if (headEnd != 0 && IsChunkedTransfer(Text(), headEnd)) {
                m_chunkedReply = true;
                m_pictureStart = headEnd;
                StartDechunking(headEnd);
            }
        }
        size_t next = 0;
        const BYTE* picture = nullptr;
        size_t length = 0;
        if (m_chunkedReply) {
            if (m_dechunk || !m_chunked.IsFinished())
                return;
            const size_t body = m_bodyEnd - m_pictureStart;
            const size_t start = FindJpegStartFrom(m_buffer.get() + m_pictureStart, body, 0);
            picture = m_buffer.get() + m_pictureStart + (start == std::string::npos ? 0 : start);
            length = start == std::string::npos ? 0 : body - start;
            next = m_bodyEnd;
            if (m_announced != 0 || length > size_t(kMaxPartLength)) {
                sink.OnPictureTooLarge(int32_t(std::min<size_t>(size_t(m_announced) + body, INT32_MAX)));
                length = 0;
            }
        } else {
            const int32_t announced = ParsePartContentLength(Text(), m_pictureStart);
            if (announced > kMaxPartLength)
                m_announced = announced; // it fills the buffer and is dropped there
            else if (announced > 0)
                Grow(m_pictureStart + size_t(announced));
            if (announced <= 0 || m_fill < m_pictureStart + size_t(announced))
                return;
            picture = m_buffer.get() + m_pictureStart;
            length = size_t(announced);
            next = m_pictureStart + length;
            if (m_announced != 0) {
                sink.OnPictureTooLarge(m_announced);
                length = 0;
            }
        }
        if (length >= size_t(kMinPicture) && HasEndMarker(picture, length))
            sink.OnPicture(picture, int32_t(ToEndMarker(picture, length)));
        ForgetPicture();
        DropFront(next);
        if (!sink.SendNextRequest())
            return;
    }
}

void CJpegStreamCutter::DeliverRestOnClose(IJpegPictureSink& sink)
{
    if (m_pictureStart == 0 || m_chunkedReply || m_fill <= m_pictureStart) {
        ForgetPicture();
        return;
    }
    const BYTE* picture = m_buffer.get() + m_pictureStart;
    const size_t rest = m_fill - m_pictureStart;
    if (rest >= size_t(kMinPicture) && rest <= size_t(kMaxPartLength) && FindJpegEnd(picture, rest) >= 0)
        sink.OnPicture(picture, int32_t(ToEndMarker(picture, rest)));
    ForgetPicture();
}

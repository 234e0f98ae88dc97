/*
 * Builds in memory the block that opens an ASF output: the header object with one description per
 * stream, then the head of the data object. AsfBuildHeaderBlock passes one CByteWriter through the
 * Put functions and fills in the sizes known only once the objects are written. AsfMuxer.cpp
 * writes the block at the start and, for a recording that can seek, builds it again in the trailer
 * and overwrites the first one. The block's length must therefore depend only on the streams and
 * the framing, not on the sizes and counts stored in it.
 */
#include "channel/media/AsfMuxer.h"

#include "channel/media/ByteWriter.h"
#include "channel/media/RiffAudioFormat.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

struct TGUID
{
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

constexpr TGUID kHeaderObject = {0x75B22630, 0x668E, 0x11CF, {0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}};
constexpr TGUID kFileProperties = {0x8CABDCA1, 0xA947, 0x11CF, {0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}};
constexpr TGUID kHeaderExtension = {0x5FBF03B5, 0xA92E, 0x11CF, {0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}};
constexpr TGUID kHeaderExtensionReserved = {0xABD3D211, 0xA9BA, 0x11CF, {0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}};
constexpr TGUID kStreamProperties = {0xB7DC0791, 0xA9B7, 0x11CF, {0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}};
constexpr TGUID kAudioMedia = {0xF8699E40, 0x5B4D, 0x11CF, {0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B}};
constexpr TGUID kVideoMedia = {0xBC19EFC0, 0x5B4D, 0x11CF, {0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B}};
constexpr TGUID kNoErrorCorrection = {0x20FB5700, 0x5B55, 0x11CF, {0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B}};
constexpr TGUID kDataObject = {0x75B22636, 0x668E, 0x11CF, {0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}};

// The last eight bytes are zero. The simple index in AsfMuxer.cpp uses its own copy of this id, so
// both must change together.
constexpr uint8_t kFileId[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
constexpr uint64_t kCreationDate = 0x01C727F49265D840ull;
constexpr uint32_t kAudioStreamReserved = 0x0294FCD8;
// 16 bytes of GUID, 8 of size, 16 of file id, 8 of packet count and 2 closing bytes.
constexpr int kDataObjectHeadSize = 50;
constexpr uint64_t kPrerollUnits = uint64_t(ASF_PREROLL_MS) * 10000;

struct TVIDEO_FOURCC
{
    AVCodecID codecId;
    char fourcc[5];
};

const TVIDEO_FOURCC kVideoFourccs[] = {
    {AV_CODEC_ID_H264, "H264"},       {AV_CODEC_ID_H263, "H263"},   {AV_CODEC_ID_H263P, "H263"},
    {AV_CODEC_ID_H261, "H261"},       {AV_CODEC_ID_MPEG4, "MP4S"},  {AV_CODEC_ID_MSMPEG4V3, "MP43"},
    {AV_CODEC_ID_WMV1, "WMV1"},       {AV_CODEC_ID_WMV2, "WMV2"},   {AV_CODEC_ID_WMV3, "WMV3"},
    {AV_CODEC_ID_MJPEG, "MJPG"},      {AV_CODEC_ID_FLV1, "FLV1"},   {AV_CODEC_ID_MPEG1VIDEO, "mpg1"},
    {AV_CODEC_ID_MPEG2VIDEO, "mpg2"},
};

// The characters are packed low byte first, so PutLe32 later writes them in reading order. A codec
// without a row gives 0, and its stream is still described.
uint32_t VideoCompression(AVCodecID codecId)
{
    for (const TVIDEO_FOURCC& row : kVideoFourccs)
        if (row.codecId == codecId)
            return MKTAG(row.fourcc[0], row.fourcc[1], row.fourcc[2], row.fourcc[3]);
    return 0;
}

// The numeric parts go out little-endian and the last eight bytes as they stand: kHeaderObject
// begins 30 26 B2 75 8E 66 CF 11 A6 D9 in the file.
void PutGuid(CByteWriter& w, const TGUID& g)
{
    w.PutLe32(g.data1);
    w.PutLe16(g.data2);
    w.PutLe16(g.data3);
    w.PutBytes(g.data4, sizeof g.data4);
}

void PutFileProperties(CByteWriter& w, const AVFormatContext* s, const TASF_MUXER* asf,
                       uint64_t fileSize)
{
    uint32_t maxBitRate = 0;
    for (unsigned i = 0; i < s->nb_streams; ++i)
        maxBitRate += uint32_t(s->streams[i]->codecpar->bit_rate);

    PutGuid(w, kFileProperties);
    // Size of the whole object, GUID and this field included: 24 bytes, then 80 bytes of fields.
    // It must follow any change to the fields below.
    w.PutLe64(104);
    w.PutBytes(kFileId, sizeof kFileId);
    w.PutLe64(fileSize);
    w.PutLe64(kCreationDate);
    if (asf->streamed) {
        w.PutLe64(0x00000000FFFFFFFFull); // packets
        w.PutLe64(0x00000000FFFFFFFFull); // play duration
        w.PutLe64(0x0000000000FFFFFFull); // send duration
    } else {
        w.PutLe64(asf->packetCount);
        // Play duration includes the preroll that PutPayload adds to presentation times: a
        // 10-second recording gives 100000000 + 40000000 units. In the first header the packet
        // count and duration are still 0; the trailer's rewrite brings the final ones.
        w.PutLe64(asf->duration + kPrerollUnits);
        w.PutLe64(asf->duration);
    }
    w.PutLe64(ASF_PREROLL_MS);
    // A recording whose output cannot seek is flagged as broadcast too, because its header cannot
    // be rewritten at the end.
    w.PutLe32(asf->streamed || !AsfOutputCanSeek(s) ? 3 : 2); // broadcast | seekable
    w.PutLe32(ASF_PACKET_SIZE);
    w.PutLe32(ASF_PACKET_SIZE);
    w.PutLe32(maxBitRate);
}

void PutHeaderExtension(CByteWriter& w)
{
    PutGuid(w, kHeaderExtension);
    w.PutLe64(46);
    PutGuid(w, kHeaderExtensionReserved);
    w.PutLe16(6);
    w.PutLe32(0);
}

// The WAVEFORMATEX (always with its size field) followed by the spread error-correction data.
bool PutAudioSpecific(CByteWriter& specific, CByteWriter& correction, const AVCodecParameters* par)
{
    if (PutRiffAudioFormat(specific, par) < 0)
        return false;
    // These formats come without the size field, so a zero one is added to complete the structure.
    if (!RiffAudioHasExtension(par))
        specific.PutLe16(0);
    int span = par->block_align;
    // G.726, whatever its block size, and streams without a block size use 400 in both length
    // fields below.
    if (par->codec_id == AV_CODEC_ID_ADPCM_G726 || span == 0)
        span = 400;
    correction.PutByte(0x01);
    correction.PutLe16(uint32_t(span));
    correction.PutLe16(uint32_t(span));
    correction.PutLe16(0x0001);
    correction.PutByte(0x00);
    return true;
}

void PutVideoSpecific(CByteWriter& specific, const AVCodecParameters* par)
{
    const int configLength = par->extradata != nullptr ? par->extradata_size : 0;
    specific.PutLe32(uint32_t(par->width));
    specific.PutLe32(uint32_t(par->height));
    specific.PutByte(0x02);
    // A 40-byte BITMAPINFOHEADER plus the codec configuration behind it; the next field repeats
    // the sum as the structure's own size. With 45 configuration bytes both hold 85, and the
    // specific data is 11 + 85 = 96 bytes long.
    specific.PutLe16(uint32_t(40 + configLength));
    specific.PutLe32(uint32_t(40 + configLength));
    specific.PutLe32(uint32_t(par->width));
    specific.PutLe32(uint32_t(par->height));
    specific.PutLe16(1);
    specific.PutLe16(par->bits_per_coded_sample != 0 ? uint32_t(par->bits_per_coded_sample) : 24);
    specific.PutLe32(VideoCompression(par->codec_id));
    specific.PutLe32(uint32_t(par->width * par->height * 3));
    specific.PutZeros(16);
    if (configLength > 0)
        specific.PutBytes(par->extradata, size_t(configLength));
}

bool PutStreamProperties(CByteWriter& w, const AVStream* st, int number)
{
    const AVCodecParameters* par = st->codecpar;
    const bool audio = par->codec_type == AVMEDIA_TYPE_AUDIO;
    // Both parts are built apart because their lengths precede them in the object. A video stream
    // leaves correction empty.
    CByteWriter specific, correction;
    if (audio) {
        if (!PutAudioSpecific(specific, correction, par))
            return false;
    } else {
        PutVideoSpecific(specific, par);
    }
    PutGuid(w, kStreamProperties);
    // 78 bytes come before the specific data, so 96 bytes of video data give 174.
    w.PutLe64(78 + specific.Position() + correction.Position());
    PutGuid(w, audio ? kAudioMedia : kVideoMedia);
    PutGuid(w, kNoErrorCorrection);
    w.PutLe64(0); // time offset
    w.PutLe32(uint32_t(specific.Position()));
    w.PutLe32(uint32_t(correction.Position()));
    w.PutLe16(uint32_t(number));
    w.PutLe32(audio ? kAudioStreamReserved : 0);
    w.PutBytes(specific.Bytes().data(), specific.Position());
    w.PutBytes(correction.Bytes().data(), correction.Position());
    return true;
}

} // namespace

bool AsfBuildHeaderBlock(AVFormatContext* s, TASF_MUXER* asf, uint64_t fileSize,
                         uint64_t dataObjectSize, std::vector<uint8_t>& block,
                         int64_t* dataHeadOffset)
{
    if (s->nb_streams > unsigned(ASF_MAX_STREAMS))
        return false;
    CByteWriter w;
    // The header chunk takes the current number; the data chunks then count on from 10, whatever
    // it was.
    const uint32_t headerSequence = asf->chunkSequence;
    if (asf->framed)
        w.PutZeros(ASF_CHUNK_HEADER_SIZE); // filled in once the header object's size is known
    asf->chunkSequence = 10;

    const size_t headerStart = w.Position();
    PutGuid(w, kHeaderObject);
    const size_t headerSizeAt = w.Position();
    w.PutLe64(0);
    w.PutLe32(2 + s->nb_streams);
    w.PutByte(0x01);
    w.PutByte(0x02);

    PutFileProperties(w, s, asf, fileSize);
    PutHeaderExtension(w);
    for (unsigned i = 0; i < s->nb_streams; ++i) {
        // Matches the index + 1 that AsfWritePacket hands on for each payload. If a stream then
        // fails, block and *dataHeadOffset stay untouched, but chunkSequence has already been set.
        asf->streams[i].number = int32_t(i + 1);
        if (!PutStreamProperties(w, s->streams[i], int(i + 1)))
            return false;
    }
    const uint64_t headerObjectSize = w.Position() - headerStart;
    w.PatchLe64(headerSizeAt, headerObjectSize);
    if (asf->framed) {
        uint8_t chunk[ASF_CHUNK_HEADER_SIZE];
        // The chunk also carries the data object's 50-byte head, which the header object's own
        // size leaves out.
        AsfMakeChunkHeader(ASF_CHUNK_HEADER, int(headerObjectSize) + kDataObjectHeadSize,
                           headerSequence, 0x0C00, chunk);
        std::copy(chunk, chunk + ASF_CHUNK_HEADER_SIZE, w.Bytes().begin());
    }

    *dataHeadOffset = int64_t(w.Position());
    PutGuid(w, kDataObject);
    w.PutLe64(dataObjectSize);
    w.PutBytes(kFileId, sizeof kFileId);
    w.PutLe64(asf->streamed ? 0x00000000FFFFFFFFull : asf->packetCount);
    w.PutByte(0x01);
    w.PutByte(0x01);
    block = std::move(w.Bytes());
    return true;
}

// A context without an output counts as unable to seek.
bool AsfOutputCanSeek(const AVFormatContext* s)
{
    return s->pb != nullptr && (s->pb->seekable & AVIO_SEEKABLE_NORMAL) != 0;
}

// Records, capacities and locks shared by every unit of the media layer (codec sessions, codec
// maps, muxers, demuxers and the added codec entries). Nothing outside the media layer calls
// FFmpeg; FFmpeg types appear here only as opaque pointers.
#pragma once

#include "platform/Sync.h"
#include "platform/WinTypes.h"

#include <cstdint>

struct AVBufferRef;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct TPICTURE_TARGET;
struct SwsContext;
struct TPCM_ENCODER_INPUT;
struct TPCM_DECODER_OUTPUT;
struct TRECORD_FILE;
struct TMP3_DECODER_CONTEXT;

// Fixed capacities of the session tables and of the callers' buffers.
constexpr int MEDIA_ENCODER_SLOTS = 32;
constexpr int MEDIA_DECODER_SLOTS = 32;
constexpr int MEDIA_VIDEO_PACKET_BYTES = 256000; // output of MediaEncodeVideo
constexpr int MEDIA_AUDIO_PACKET_BYTES = 4096;   // output of MediaEncodeAudio
// Output of MediaDecodeAudio: the longest block a camera sends (5 s) at 48 kHz in stereo.
constexpr int MEDIA_PCM_BUFFER_BYTES = 5 * 48000 * 2 * 2;
constexpr int MEDIA_VIDEO_CONFIG_BYTES = 1024;   // destination of MakeVideoCodecConfig
constexpr int MEDIA_AUDIO_CONFIG_BYTES = 64;     // destination of MakeAudioCodecConfig
constexpr int MEDIA_PICTURE_SPARE_BYTES = 1024;  // absorbs codec over-reads past a picture
constexpr int MEDIA_CONFIG_SPARE_BYTES = 64;     // zeroed tail of every configuration copy
// Sizes from outside (stream headers, SDP, frame words) are clamped to this before a decoder
// session allocates its picture.
constexpr int MEDIA_MAX_PICTURE_SIDE = 4096;
// The largest block the codec library may allocate at once: twice an RGB32 picture of that side.
// A length in a stream's header (an ASF object's, say) allocates no more than this.
constexpr size_t MEDIA_MAX_BLOCK_BYTES = size_t(MEDIA_MAX_PICTURE_SIDE) * MEDIA_MAX_PICTURE_SIDE * 4 * 2;

// Live-encoder settings of a local-device channel.
struct TENCODER_SETTINGS
{
    BYTE videoCodec;  // program video codec type
    BYTE audioCodec;  // program audio codec type, 0: no audio
    WORD videoKbps;
    WORD audioKbps;
    WORD width;
    WORD height;
    WORD sampleRate;  // of the PCM the channel hands in
    WORD channels;
    BYTE container;   // used by the channel, not by the media layer
};

// Decoder settings of a network channel.
struct TDECODER_SETTINGS
{
    BYTE videoCodec;
    BYTE audioCodec;
    WORD audioKbps;   // used for G.726, and for WMA that brings its own block align
    WORD width;
    WORD height;
    WORD sampleRate;  // of the PCM the channel expects back
    WORD channels;
    BYTE container;   // used by the channel
    const BYTE* videoConfig;  // the source's codec configuration bytes, or null
    WORD videoConfigLength;
    // The source's own audio parameters when the stream carries them (ASF headers do): WMA and
    // IMA ADPCM decode only with the block align, configuration (and for WMA bit rate) of the
    // stream itself. Null/0 means "not known": the decoder then assumes the station's own
    // encoder settings (WMA at 32 kbit/s).
    const BYTE* audioConfig;
    WORD audioConfigLength;
    WORD audioBlockAlign;
};

// Result record of MediaDecodeVideo. The planes point into the session's picture memory and
// stay valid until the next decode call on the session.
struct TDECODED_PICTURE
{
    int32_t width;
    int32_t height;
    int32_t yStride;
    int32_t uStride;
    int32_t vStride;
    BYTE* yPlane;
    BYTE* uPlane;
    BYTE* vPlane;
    int32_t keyFrame;
    BYTE pixelFormat; // FFmpeg's planar format number; 0 is YUV 4:2:0
    BYTE fresh;       // 1 when the packet just decoded gave this picture
    int64_t shownAt;  // the time handed in with the packet that carried this picture
};

// One codec session. A slot is in use while its video codec context exists; a session handle is
// the address of its slot.
struct TMEDIA_SESSION
{
    int32_t index;   // slot number within its table, set by MediaInit
    int32_t width;   // picture size the session was opened for
    int32_t height;
    AVCodecContext* videoContext;    // encoder (encoder session) or decoder (decoder session)
    AVCodecContext* audioContext;
    AVCodecContext* videoTranscoder; // encoders inside a decoder session
    AVCodecContext* audioTranscoder;
    AVFrame* picture;                // encoder input, or the decoder's last output
    AVFrame* transcoderPicture;      // input of the video transcoder
    TRECORD_FILE* recordFile;        // the open recording file (MediaOpenRecordFile)
    AVBufferRef* pictureBuffer;      // w*h*3/2 + 1024 bytes: Y, then U, then V
    AVBufferRef* transcoderPictureBuffer;
    BYTE* videoConfig;               // configuration bytes allocated for the decoders
    BYTE* audioConfig;
    BYTE encoder;                    // 1 in encoder slots, 0 in decoder slots; set by MediaInit

    // What FFmpeg 5 needs beside the records above.
    BYTE videoType;                  // program types the codecs were opened for: libxvid reports
    BYTE audioType;                  // the MPEG-4 id, so type 11 is only known from here
    BYTE videoTranscoderType;
    BYTE audioTranscoderType;
    int32_t pcmSampleRate;           // PCM format the decoders hand back (the settings')
    int32_t pcmChannels;
    int32_t pictureBufferBytes;
    int32_t transcoderPictureBufferBytes;
    // Bit rates as the contexts had them when opened: decoders rewrite theirs while decoding,
    // and the queries come from other threads.
    int64_t videoBitRate;
    int64_t audioBitRate;
    int64_t videoTranscoderBitRate;
    int64_t audioTranscoderBitRate;
    TDECODED_PICTURE decoded;        // the picture as MediaDecodeVideo last described it
    AVFrame* decoderOutput;          // scratch for avcodec_receive_frame
    TPICTURE_TARGET* pictureTarget;  // a caller's buffer for the next picture (PictureTarget.h)
    AVPacket* packet;                // padded input and encoder output, reused
    AVBufferRef* packetBuffer;       // grows to the largest packet seen
    SwsContext* scaler;              // decoder formats other than planar 4:2:0 and 4:2:2
    TPCM_ENCODER_INPUT* audioInput;  // channel PCM into the audio encoder's frames
    TPCM_ENCODER_INPUT* transcoderAudioInput;
    TPCM_DECODER_OUTPUT* audioOutput; // decoder output back into channel PCM
    TMP3_DECODER_CONTEXT* mp3Decoder; // the MP3 decoder entry of an MP3 decoder session
    int64_t videoPts;
    int64_t transcoderPts;
};

// Guards the slot tables and the sessions' codec contexts (opens, closes, slot searches, the
// queries), never I/O: no read or write callback, file write or header probe runs under it, so
// one slow camera or client cannot hold up another channel. Recursive: the configuration makers
// take it again inside MediaOpenDecoder.
extern CMutex g_MediaLock;
// Around every call into LAME's decoder, whose state is not reentrant. Taken only inside
// g_MediaLock (at open and close) or alone (decoding).
extern CCriticalSection g_Mp3DecoderLock;

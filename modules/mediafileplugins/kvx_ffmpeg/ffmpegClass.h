// CMFFFMpeg: any file FFmpeg demultiplexes and decodes, read through
// libavformat and libavcodec. The first video stream is handed out as
// '2vuy' (8-bit YCbCr), '012v' (deeper YCbCr) or 32-bit BGRA pictures,
// frame n being the n-th picture from the stream's start; the first audio
// stream (or the first two, when both are mono) as 16-bit stereo samples,
// sample-exact also after jumps.
#pragma once

#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mediafile.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;
struct SwrContext;
struct AVAudioFifo;
struct AVStream;
namespace codecinfo {
class PictureConverter;
}

class CMFFFMpeg : public CAMediaFile {
public:
  explicit CMFFFMpeg(uint32_t openArg);
  ~CMFFFMpeg() override;

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                KV_OVERLAPPED* ov) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;
  uint32_t Length() override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  // Codec lists and options of the file types (what the host offers for writing).
  uint32_t GetCodecs(uint32_t fileType, uint32_t index, char* name, char* description, uint32_t* flags,
                     uint32_t* last) override;
  uint32_t GetCodecOptions(uint32_t, uint32_t, uint32_t option, uint32_t* type, uint32_t* minimum, uint32_t* maximum,
                           char* name, char* unit, uint32_t* supported) override;
  uint32_t SetCodecOption(uint32_t, uint32_t, uint32_t option, uint32_t value, CODEC_DESCRIPTION* desc) override;
  uint32_t GetItem(uint32_t item) override;
  uint32_t GetAudItem(uint32_t item, uint32_t channel) override;
  uint32_t SetItem(uint32_t item, uint32_t value) override;
  uint32_t SetGraphicItem(uint32_t item, uint32_t a, uint32_t b) override;
  uint32_t SetAudioItem(uint32_t item, uint32_t channel, uint32_t a, uint32_t b) override;

private:
  // One encoded sound stream: a stereo pair (or all channels for PCM).
  struct SoundOut {
    AVCodecContext* ctx = nullptr;  // null: PCM stored as it is
    AVStream* stream = nullptr;
    SwrContext* swr = nullptr;      // interleaved 32-bit to the encoder's samples
    AVAudioFifo* fifo = nullptr;
    AVFrame* frame = nullptr;
    uint32_t pair = 0;
    int64_t pts = 0;
  };
  // A file being written.
  struct Writer {
    bool open = false, started = false, failed = false, headerWritten = false, eightBit = false, fullRange = false,
         enable32 = false;
    AVFormatContext* oc = nullptr;
    AVCodecContext* vctx = nullptr;
    AVFrame* frame = nullptr;       // the encoder's picture
    AVFrame* source = nullptr;      // 10-bit 4:2:2 planes, when the encoder wants another format
    SwsContext* sws = nullptr;
    AVStream* vstream = nullptr;
    AVStream* astream = nullptr;    // the PCM stream (all channels)
    std::vector<SoundOut> sound;    // encoded streams, one per pair
    uint32_t channels = 0, bits = 16;
    uint32_t audioCodec = 0;        // FFmpeg codec id of the sound
    std::string startTimecode;      // of the first picture, for MPEG GOP headers
    std::vector<std::vector<int32_t>> pcm;  // per pair: interleaved 32-bit values not yet written
    int64_t framesOut = 0, samplesOut = 0;
  };
  uint32_t videoCodecId() const;
  uint32_t soundCodecId() const;
  uint32_t startSound();
  uint32_t encodeSound(SoundOut& o, bool end);
  uint32_t openWriter();
  uint32_t startWriter();
  uint32_t drainVideo(bool end);
  uint32_t flushSound(bool end);
  uint32_t closeWriter();
  Writer m_w;
  uint32_t m_codecCode = 0;          // video encoder: FFmpeg codec id in the low 24 bits
  uint32_t m_dataRate = 3200;        // kbit/s (500..112000) or bit/s (500000..80000000)
  uint32_t m_keyFrameInterval = 12;
  enum class Out { None, Yuv2, V210, Bgra, Scaled };
  struct Decoder {
    AVFormatContext* fmt = nullptr;
    AVCodecContext* ctx = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int stream = -1;
    bool draining = false;   // the end was reached; a seek starts it again
  };

  uint32_t openVideo();
  uint32_t openAudio();
  // 0, or the error of a source that could not be read again from its start.
  uint32_t indexFile();
  // 0, or the error of a source that could not be read again after its first picture.
  uint32_t takeHdr();
  bool receive(Decoder& d);
  bool rewind(Decoder& d);
  void restartDecoder(Decoder& d);
  bool seekVideo(int64_t ts, int backoff);
  uint32_t readVideo(uint32_t frame, DFRAME* rec);
  uint32_t readLiveVideo(uint32_t frame, DFRAME* rec);
  uint32_t deliverPicture(uint32_t frame, uint32_t positionFlags, DFRAME* rec);
  uint32_t readAudio(uint32_t position, uint32_t count, uint32_t pair, bool all, DFRAME* rec);
  uint32_t reference(uint32_t frame, uint32_t length, uint32_t flags, DFRAME* rec);
  bool decodeAudioFrame();
  void jumpAudio(int64_t pos);
  void placeSoundPacket(AVPacket* p);
  uint32_t convertPicture(const AVFrame* f, uint8_t* out, uint32_t capacity);
  int64_t videoTs(uint32_t frame) const;
  void closeDecoder(Decoder& d);

  std::recursive_mutex m_ioLock;
  Decoder m_v, m_a, m_a2;
  bool m_dualMono = false;
  Out m_out = Out::None;
  int m_pixFmt = -1;
  bool m_interlaced = false;
  SwsContext* m_sws = nullptr;
  // 8-bit YCbCr pictures to 2vuy: the codec layer's conversion, the one the
  // other plug-ins' decoders use.
  std::unique_ptr<codecinfo::PictureConverter> m_conv;
  uint32_t m_frames = 0;          // pictures
  std::vector<int64_t> m_pts;     // presentation time of every picture, in order
  std::vector<int64_t> m_keyPts, m_keyDts; // key pictures, by presentation time
  int64_t m_videoOrigin = 0;      // time of picture 0
  int64_t m_nextFrame = -1;       // picture the decoder delivers next
  // A live network source (no duration, no seeking): its length is
  // unknown (all ones) and each read takes the next picture that arrives.
  bool m_live = false;
  int64_t m_liveShown = -1;       // number the last live picture went out under
  // Sound.
  uint32_t m_sampleRate = 0;
  uint64_t m_audioLength = 0;
  int64_t m_audioOrigin = 0;      // time of sample 0, in the stream's units
  int64_t m_gridStep = 0;         // samples of a frame, and where the grid of frames starts
  int64_t m_gridPhase = 0;
  std::vector<int16_t> m_pcm;     // decoded samples from m_pcmStart, m_pcmChannels interleaved
  size_t m_pcmChannels = 2;
  int64_t m_pcmStart = -1;
  bool m_audioEnd = false;
  int64_t m_dropAudio = 0;        // samples still to drop after a jump
  // Vorbis: where each packet's decoded samples start. Its frames are as
  // long as the block sizes make them, which the containers' times (rounded
  // to milliseconds, or counted from a page's end) do not follow; the
  // packets read are found here by place and content and decoded with
  // these sample numbers as their times. Empty: frames are placed by their
  // own times.
  struct SoundPacket {
    int64_t pos;     // in the file, as the demuxer reports it
    int64_t start;   // first decoded sample, from the stream's first
    uint32_t size;
    uint32_t hash;
  };
  std::vector<SoundPacket> m_soundPackets;
  int64_t m_nextSoundPacket = -1;  // the entry the next packet read should be
  int64_t m_exactOrigin = 0;       // sample number of the first decoded sample
};

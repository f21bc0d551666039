// CMFTsw: writes the frames the host hands it as one program of an MPEG-2
// transport stream into a .ts file: the video on PID 2001 (also the PCR),
// each stereo pair on PID 3001 + pair as AAC (encoded from PCM), as the
// compressed audio it came as, or as SMPTE 302M; a timecode stream (LTC) on
// PID 7001 and an identity metadata stream on PID 6001. PAT and PMT (PID
// 5001) lead the file and repeat every 13 frames.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "kv_audio_encode.h"
#include "realtimeindex.h"
#include "mediafile.h"
#include "tstools.h"
#include "xjqutil.h"
#include "tswpace.h"
#include "tswpool.h"
#include "tswrist.h"
#include "tswsrt.h"

class CMFTsw : public CAMediaFile {
public:
  explicit CMFTsw(uint32_t fileType);
  ~CMFTsw() override;

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;
  uint32_t Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                KV_OVERLAPPED* ov) override;
  uint32_t GetOverlappedResult(KV_OVERLAPPED* ov, uint32_t* bytes, int wait) override;
  uint32_t SetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t SetMode(MEDIACMD* cmd) override;
  // A negative index lists the sound codecs, any other the picture codecs;
  // `kind` picks the entry. The code, 0 for uncompressed sound, 0xFFFFFFFF
  // past the end.
  uint32_t GetCodecs(uint32_t index, uint32_t kind, char* name, char* description, uint32_t* flags,
                     uint32_t* extra) override;
  uint32_t SetCodecOption(uint32_t codec, uint32_t word, uint32_t option, uint32_t value,
                          CODEC_DESCRIPTION* desc) override;
  uint32_t Length() override;

  // Results of the writer.
  static constexpr uint32_t kOutputFailed = 0xE8023011u;   // the output refused bytes
  static constexpr uint32_t kNoVideoStream = 0xE802300Fu;  // a picture before any video set-up
  static constexpr uint32_t kBadPicture = 0xE8023012u;    // a picture that cannot be packed as it came
  static constexpr uint32_t kUnsupported = 0xFFFFFFFFu;    // a codec the stream cannot carry

  // Rate/scale a frame rate is written with: the broadcast rate at or below
  // it (23.976, 24, 25, 29.97, 30, 50, 59.94, 60); rates between get the
  // next lower one, below 23 frames a second 29.97.
  static void SnapRate(double fps, uint32_t* rate, uint32_t* scale);
  // A value under "Brantor\\PlugIns\\TSW"; a missing one is stored with
  // its default.
  static uint32_t Setting(const char* name, uint32_t value);
  // Stream type of a video code: 0x1B H.264, 0x24 HEVC, 0x02 MPEG-2, 0x21
  // JPEG 2000, 0x32 JPEG XS, 0xEA packed 4:2:2, 0xB0-0xB6 ProRes, 0 none.
  static uint8_t VideoStreamType(uint32_t code);
  static bool IsJpegXs(uint32_t code);
  // Stream type of compressed sound passed through: 0x81 AC-3 and E-AC-3,
  // 0x04 MPEG audio, 0x0F AAC (ADTS), 0 any other code.
  static uint8_t PassStreamType(uint32_t code);
  // The fields a JPEG XS (or packed 4:2:2) stream declares in its
  // descriptor and in each frame's jxes header.
  struct JxsFields {
    uint32_t brat, frat;
    uint16_t schar;
    uint8_t colour[4];  // primaries, transfer, matrix, full range
  };
  static JxsFields JpegXsFields(const XJQVIDEO& vid, uint32_t code, uint32_t dataRate);
  // The JPEG XS video descriptor of a JPEG XS or packed 4:2:2 picture
  // stream (31 bytes).
  static std::vector<uint8_t> PackedDescriptor(const XJQVIDEO& vid, uint32_t code, uint32_t dataRate);
  // The J2K video descriptor (26 bytes; none when the scale is 0).
  static std::vector<uint8_t> J2kDescriptor(const XJQVIDEO& vid, uint32_t dataRate);
  // The 30-byte jxes header in front of a JPEG XS frame.
  static void JxesHeader(const JxsFields& f, uint32_t hhmmssffBcd, uint8_t out[30]);
  // One SMPTE ST 2038 ANC packet carrying `count` (at most 255) bytes as
  // a CEA-708 caption packet; its bytes, 0 when it does not fit.
  static size_t PackSt2038(const uint8_t* udw, uint32_t count, uint8_t* out, size_t capacity);

private:
  struct Stream {
    uint16_t pid = 0;
    uint8_t type = 0;
    std::vector<uint8_t> descriptors;
  };
  struct AudioFrame {
    std::vector<uint8_t> data;
    uint32_t samples = 0;
  };
  struct Unit {
    const uint8_t* p;
    uint32_t n;
  };
  struct Audio {
    uint32_t pair = 0;          // stereo pair of the host's channels
    uint32_t code = 0;          // what the stream carries
    bool pcm = false;           // 302M from PCM
    bool encode = false;        // AAC encoded from PCM
    bool pass = false;          // the host's compressed frames, as they come
    uint32_t source = 0;        // the code the audio record named
    uint32_t frameSamples = 0;  // passed through: samples of one frame
    uint32_t bits = 16;         // bits of the samples handed in
    uint32_t rate = 48000;
    std::deque<AudioFrame> queue;
    uint64_t samplesWritten = 0;  // samples whose packets are out
    uint64_t samplesEncoded = 0;  // AAC: samples of the access units out
    std::unique_ptr<KV_Audio_Encode> encoder;
    std::vector<uint8_t> encoded;  // one access unit
    // AAC: the frames due now, and what their encoding gave (made on a
    // worker, written in order by the writing thread).
    std::deque<AudioFrame> due;
    std::vector<std::vector<uint8_t>> units;
    size_t unitCount = 0;
    std::vector<uint8_t> pcm16;
    uint32_t encodeStatus = 0;
  };
  // Encodes the due frames of several pairs at once.
  std::unique_ptr<TswEncodePool> m_encodePool;
  void encodeDue(Audio& a);
  // Makes the stream carry the host's compressed frames unchanged.
  static void passThrough(Audio& a, Stream& s);

  static int32_t sinkPacket(void* context, const uint8_t* packet);
  void note(uint32_t status);
  uint32_t openFile(const char* name);
  uint32_t setVideo(const XJQVIDEO* vid);
  uint32_t setAudio(uint32_t channel, const XJQAUDIO* aud);
  uint32_t writeTables();
  uint32_t writeVideo(uint32_t frame, DFRAME* rec);
  uint32_t queueAudio(uint32_t channelMask, uint32_t count, DFRAME* rec);
  // Writes the queued audio of every stream timed before `until` (90 kHz,
  // compared modulo 2^33); all of it when `all`.
  void writeDueAudio(uint64_t until, bool all);
  uint32_t writeAudioFrame(uint32_t index, AudioFrame& f);
  uint32_t writeAccessUnit(uint32_t index, const uint8_t* data, uint32_t length);
  void writeExtraStreams(uint32_t frameIndex, const DFRAME* rec, uint64_t dts, uint64_t pts);
  // The picture in start-code form, with delimiter and parameter sets.
  const std::vector<uint8_t>& packPicture(const DFRAME* rec);
  // The record's time code (its LTC counter) in BCD, 0 when it has none.
  uint32_t pictureTimecodeBcd(const DFRAME* rec) const;
  // A two-field record: each field packed as a picture of its own; the
  // first field's bytes (the second's are m_picture).
  DFRAME m_fieldRec;
  std::vector<uint8_t> m_firstField;
  void packFields(const DFRAME* rec, uint32_t first);
  // The first field's bytes of a two-field record, else 0.
  static uint32_t FirstFieldBytes(const DFRAME* rec);
  // The record's captions into the packed picture (A/53 SEI or user data).
  void addCaptions(const DFRAME* rec, int kind);
  uint64_t audioTime(const Audio& a, uint64_t samples) const;

  // Output: a file, or a UDP socket sending 7 packets a datagram.
  FILE* m_file = nullptr;
  int m_socket = -1;
  uint8_t m_datagram[7 * 188] = {};
  uint32_t m_datagramFill = 0;
  bool m_rtp = false;           // rtp://: each datagram behind an RTP header (PT 33)
  uint16_t m_rtpSequence = 1;
  uint32_t m_rtpSsrc = 0;
  uint64_t m_lastPcr = 0;       // 90 kHz, the RTP time stamp
  uint32_t openUdp(const char* name);
  // rtp:// (and udp:// with "ForceBuffering"): datagrams at the stream's
  // rate from a thread of their own.
  std::unique_ptr<PacedOutput> m_paced;
  // srt://: the staged datagrams go through an SRT connection.
  std::unique_ptr<SrtOutput> m_srt;
  uint32_t openSrt(const char* name);
  // The multicast interface of an output: the name's "interface=", else
  // the "interfaceaddress" setting (stored as "0.0.0.0" when missing).
  static std::string interfaceFor(const char* name);
  // A datagram socket to a multicast group: time-to-live 16, the interface
  // unless it is "0.0.0.0", address reuse; false (logged) on a failure.
  static bool joinMulticast(int s, const std::string& itf);
  // rist://: the staged datagrams go to a RIST sender.
  std::unique_ptr<RistOutput> m_rist;
  int32_t sendDatagram();
  bool outputOpen() const { return m_file || m_socket >= 0 || m_srt || m_rist; }
  std::vector<char> m_fileBuffer;
  tstools::PacketWriter m_packets;
  uint32_t m_outputStatus = 0;  // first failure of the output, 0 while it takes bytes
  std::string m_outputName;

  // Program.
  std::vector<Stream> m_program;  // PMT entries in the order added
  int32_t m_videoStream = -1;
  uint8_t m_tableVersion = 1;
  size_t m_tableStreamCount = 0;
  bool m_tablesWritten = false;
  bool m_extraStreams = false;
  bool m_ancStream = false;  // PID 4001 carries the pictures' caption packets
  uint8_t m_anc[400] = {};
  // The caption area of a record holding a caption distribution packet
  // (0x96 0x69 behind the 7-byte head): its bytes after the head, else 0.
  static uint32_t CaptionPacketBytes(const DFRAME* rec);

  // Video.
  bool m_haveVideo = false;
  uint32_t m_videoCode = 0;
  double m_ticksPerFrame = 90000.0 * 1001 / 30000;
  double m_fps = 30000.0 / 1001;
  uint64_t m_videoBase = 90000;
  uint64_t m_firstPts = 0;
  bool m_videoWritten = false;
  int64_t m_nextFrame = 0;
  int64_t m_gopStart = -1;
  bool m_sourcePtsKnown = false;
  uint64_t m_sourcePts0 = 0;  // the first picture's source time (90 kHz)  // decode place of the MPEG-2 group's first picture
  uint32_t m_nalLengthSize = 4;
  std::vector<uint8_t> m_parameterSets;  // start-code form, from the decoder configuration
  std::vector<uint8_t> m_picture;
  std::vector<Unit> m_units;
  std::vector<uint8_t> m_tail;  // bytes after the last whole unit
  uint32_t m_frameCounter = 0;

  // Audio: one stream per stereo pair, set up in order.
  std::vector<std::unique_ptr<Audio>> m_audio;
  uint32_t m_audioPairsMask = 0;
  std::vector<uint8_t> m_audioOut;

  // Codec options of the host.
  uint32_t m_dataRate = 0;
  uint32_t m_keyFrameInterval = 1;
  uint32_t m_audioBitRate = 0;  // AAC bit/s a pair, option 35 (0: the store's "AACBitRate")
  bool m_audioInputCompressed = false;  // the host hands compressed sound

  // Settings.
  uint32_t m_forceAacH264 = 1, m_forceAacHevc = 1, m_forceAacMpeg = 1;
  uint32_t m_disableExtraStreams = 0;
  uint32_t m_disableTcOutput = 0;  // no time code SEI in HEVC pictures
  // "ForceCBR": a file padded with null packets to the data rate (codec
  // option 7, kilobits a second), counted over the pictures written.
  uint32_t m_forceCbr = 0;
  uint64_t m_cbrFrames = 0;
  int64_t m_cbrStart = 0;  // bytes of earlier loop files
  uint32_t m_showFilePlugin = 1;

  std::string m_identity;  // GUID text of the identity stream
  XJQ_HDR m_hdr{};         // HDR values the key pictures carry as SEI (none: present 0)

  // HLS on demand ("hlsvod://"): segments "<base>_<n>.ts" beside the
  // playlist, cut at key pictures past the segment length.
  struct HlsSegment {
    std::string name;
    std::string uri;    // as listed: the name, or "memory://" and the name
    std::string final;  // where it is kept: beside the playlist, or in memory
    std::string write;  // where the writer writes it (the final place, or aside)
    double seconds = 0;
    std::string iv;  // 32 hexadecimal digits when encrypted
    uint32_t sequence = 0;
  };
  bool m_hlsLive = false;       // hls://, hlslive://: a window of segments
  uint32_t m_hlsWindow = 0;     // segments listed, 0 all
  bool m_hlsCleanUp = false;    // close deletes what this output wrote
  bool m_hlsEndList = true;
  uint32_t m_hlsStorage = 2;    // 0 in memory, 1 deleted when leaving the window, 2 kept
  std::string m_hlsSegmentDir;  // where segments written aside go
  uint32_t m_hlsNextSequence = 0;
  bool m_hlsKeyWritten = false;
  void trimWindow();
  void cleanUpHls();
  bool m_hlsEncrypt = false;
  uint8_t m_hlsKey[16] = {};
  std::string m_hlsKeyUri, m_hlsKeyFile, m_hlsIvHex;
  uint32_t prepareKey(const std::string& keyHex);
  // Moves a segment written aside to its place, encrypted when asked.
  uint32_t sealSegment(const std::string& from, const std::string& to, const std::string& ivHex);
  bool m_hls = false;
  bool m_segmentOpen = false;
  std::string m_playlist, m_hlsDir, m_hlsBase;
  uint32_t m_hlsSeconds = 6;
  std::vector<HlsSegment> m_hlsSegments;
  int64_t m_segmentStart = 0;
  bool m_pictureKey = false;  // the latest packed picture holds a key picture
  // The byte-range playlist beside a single .ts file ("WriteM3U8").
  uint32_t m_writeM3u8 = 1;
  uint32_t m_secondsPerSegment = 6;
  FILE* m_rangeList = nullptr;
  int64_t m_rangeFrame = 0;     // first picture of the open range
  uint64_t m_rangeStart = 0;    // its first byte
  std::string m_rangeListPath;  // beside the name given, also when looping
  // Loop recording ("LoopSegmentLength" seconds a file): "<base>_<n><ext>",
  // the newest "LoopSegmentsToSave" of them kept (0 all), each with its
  // own index.
  uint32_t m_loopSeconds = 0, m_loopWindow = 0, m_loopCounter = 0;
  int64_t m_loopStart = 0;
  std::string m_loopBase, m_loopExt;
  struct RangeEntry {
    std::string text;
    uint32_t file;
  };
  std::deque<RangeEntry> m_rangeEntries;  // the listed ranges, when files leave the window
  uint32_t m_rangesDropped = 0;
  std::string loopName(uint32_t counter) const { return m_loopBase + "_" + std::to_string(counter) + m_loopExt; }
  uint32_t rollLoopFile(int64_t frame);
  // The playlist replaced whole by the ranges still listed.
  void rewriteRangeList();
  void startRangeList(const DFRAME* rec);
  void addRange(int64_t frame, uint64_t position);
  void endRangeList();
  uint32_t openHls(const char* target, bool live);
  uint32_t startSegment();
  uint32_t finishSegment(double seconds);
  uint32_t writePlaylist(bool final);
  uint32_t closeOutput();

  // Real-time index beside a file: one entry per picture.
  uint32_t m_writeIndex = 0;
  RuZuvorFile* m_ruZuvor = nullptr;
  int32_t m_ruZuvorTrack = -1;
  std::string m_ruZuvorPath;
  void openIndex(const XJQINFO* info);
  void indexPicture(const DFRAME* rec, uint64_t offset, uint32_t size, uint64_t pts, int64_t reorder);
};

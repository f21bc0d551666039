// CMFiStream: MPEG program, system, transport and elementary streams, AVCHD
// clips and UDP multicast input, read through the stream pipeline
// (transcoder.h): pictures decoded on the codec's threads straight into the
// caller's record as packed 4:2:2 ('yuv2', bytes U Y V Y), sound decoded to
// 16-bit stereo pairs. Picture n is the n-th picture in presentation order;
// a jump repositions the splitter at the key picture before it (by its byte
// offset, in a stream walked at the open) and decodes forward.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mediafile.h"
#include "transcoder.h"
#include "umc_writer.h"

struct ClipInfoFile;
struct RuZuvorFile;

class CMFiStream : public CAMediaFile {
public:
  explicit CMFiStream(uint32_t openArg);
  ~CMFiStream() override;

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                KV_OVERLAPPED* ov) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;
  uint32_t Length() override { return m_vidInfo.length; }
  uint32_t SetMode(MEDIACMD* cmd) override;
  uint32_t SetActive(int active, long value) override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t GetCodecs(uint32_t index, uint32_t number, char* name, char* description, uint32_t* flags,
                     uint32_t* extra) override;
  uint32_t GetCodecOptions(uint32_t, uint32_t, uint32_t option, uint32_t* type, uint32_t* minimum, uint32_t* maximum,
                           char* name, char* unit, uint32_t* supported) override;
  uint32_t SetCodecOption(uint32_t, uint32_t codec, uint32_t option, uint32_t value, CODEC_DESCRIPTION* desc) override;
  uint32_t GetItem(uint32_t item) override;
  uint32_t GetAudItem(uint32_t item, uint32_t) override { return GetItem(item); }
  uint32_t SetItem(uint32_t item, uint32_t value) override { return SetCodecOption(0xFFFFFFFFu, 0xFFFFFFFFu, item, value, nullptr); }
  uint32_t SetGraphicItem(uint32_t, uint32_t, uint32_t) override { return 0xFFFFFFFFu; }
  uint32_t SetAudioItem(uint32_t, uint32_t, uint32_t, uint32_t) override { return 0xFFFFFFFFu; }

  // The file test of the plug-in's entries: whether the pipeline opens the
  // name and finds a picture or sound track it decodes.
  static uint32_t Probe(const char* path, uint32_t flags);

private:
  uint32_t openRead(const char* name);
  uint32_t failOpen(uint32_t result);
  bool openPipelines(const char* name);
  // One pass over the stream's samples: picture count and times, the
  // picture packets' index, sound extent. Nothing for a source that cannot
  // be walked (network, larger than the walk's limit).
  void indexStream(bool stable = false);
  void setupVideo();
  // A program or transport stream with pictures missing (a gap in their
  // times): frame n
  // at the first picture's time + n frames shows the latest picture due by
  // then, so that the pictures stay with the sound. Empty without gaps.
  void mapFrames();
  uint32_t frameCount() const { return m_framePicture.empty() ? m_pictures : uint32_t(m_framePicture.size()); }
  // A file still being written: the stream is walked again when it has
  // grown, so that reads go on to its new end. False when it has not.
  bool followGrowth();
  // The source grows no more: waits for it end, held pictures count.
  void stopWaiting();
  uint32_t setupAudio();
  void startTimecode();
  void openIndex();
  // The index entry's timecodes of a picture into the record; false when it has none.
  bool indexTimecodes(uint32_t frame, DFRAME* rec);

  // Video.
  uint32_t readVideo(uint32_t frame, DFRAME* rec);
  // A picture packet without a presentation time gets the one the index gave it.
  void fillTime(UMC::MediaData& d) const;
  // The next picture in presentation order into `dst`; its number.
  bool nextPicture(uint8_t* dst, int64_t* number);
  bool reposition(uint32_t frame, int attempt);
  // The index entry of the key picture a decode of picture `pic` starts
  // from, `back` key pictures earlier; -1 when the index has none.
  int64_t keyEntryFor(uint32_t pic, int back) const;
  // The index entry of a picture packet the splitter gave (-1 not known).
  int64_t entryOf(const UMC::MediaData& d);
  int64_t pictureNumber(double time, int64_t entry);
  // The delivered picture's captions into the record: CEA-608 pairs and a
  // caption distribution packet of its CEA-708 data.
  void putCaptions(DFRAME* rec);
  // Sound.
  uint32_t readAudio(uint32_t start, uint32_t count, uint32_t pair, DFRAME* rec);
  bool decodeAudioPacket();
  int64_t placeLpcm(UMC::MediaData* packet);
  static bool cameraTimecode(const char* path, uint8_t tc[4]);
  void jumpAudio(int64_t sample);
  uint32_t reference(uint32_t frame, uint32_t length, uint32_t flags, DFRAME* rec);
  // The name of side file `mask` - 1 (clip information, real-time index).
  uint32_t secondaryReference(uint32_t frame, uint32_t mask, uint32_t type, DFRAME* rec);
  void addSecondary(const std::string& path);
  // The compressed sound packet holding sample `start` (the next one when
  // reading on): its bytes, first sample and sample count.
  uint32_t readAudioPacket(uint32_t start, DFRAME* rec);
  // The compressed picture of frame `frame` in decoding order (the next one
  // when reading on), with its presentation time.
  uint32_t readVideoPacket(uint32_t frame, DFRAME* rec);
  // Whether the pictures and the sound come from one splitter (moving it
  // for one moves it for the other).
  bool sharedSplitter() const;
  // Writing.
  uint32_t startWriter(const DFRAME* first);
  uint32_t writeVideo(uint32_t frame, uint32_t count, bool packet, DFRAME* rec);
  uint32_t writeAudio(uint32_t frame, uint32_t count, uint32_t pair, bool packet, DFRAME* rec);
  uint32_t writeFailed(const char* what);
  uint32_t finishWriter();
  // The codec profile at position n (from 1) of the process's list into the
  // video record and the writer's settings; false when there is none.
  bool loadProfile(uint32_t n, XJQVIDEO* vid);

  std::recursive_mutex m_ioLock;
  uint32_t m_fileTypeCode;
  std::unique_ptr<Transcoder> m_videoPipeline, m_audioPipeline;
  bool m_network = false;
  uint32_t m_ac3DownMix = 1, m_ntscVobForce2398 = 0, m_defaultTcType = 2;
  uint32_t m_useCaptionPTS = 1;  // 0: captions in the order their pictures were coded
  // Pictures.
  int m_width = 0, m_height = 0;
  double m_fps = 0;
  double m_firstVideoTime = 0;
  std::vector<double> m_pictureTimes;  // presentation times in order (empty: counted from the start)
  std::map<int64_t, double> m_filledTimes;  // packets without a time: decoding time (us) -> presentation time
  // Every picture packet of a walked stream in decoding order, so that a
  // jump starts at the key picture before the frame by its byte offset
  // and each decoded picture is known by the packet it came from.
  struct PicturePacket {
    int64_t pos;      // where the demuxer found it
    uint32_t size;
    uint64_t tail;    // its last bytes: the packet found again after a jump
    int32_t shown;    // its number in presentation order; -1 counted from the key picture before it
    bool key;         // a decode can start here
  };
  std::vector<PicturePacket> m_packets;
  std::vector<uint32_t> m_keyPackets;  // entries of m_packets that are key pictures with a number
  int64_t m_packetAt = -1;             // entry of the packet the splitter gives next; -1 not known
  int64_t m_packetSought = -1;         // after a jump: the entry looked for
  int64_t m_packetFirst = -1;          // after a jump: the key picture's entry, the first one decoded
  int32_t m_shownFrom = -1;            // after a jump: the key picture's number; pictures before it are not decoded
  int m_seekPasses = 0;                // packets passed while looking for it
  bool m_counting = true;              // pictures without a number are counted on from the last one
  uint32_t m_pictures = 0;
  std::vector<uint32_t> m_framePicture;  // frame -> picture, for a stream with gaps
  // The last picture shown, kept while the next frame shows it again.
  std::vector<uint8_t> m_held;
  int64_t m_heldPicture = -1;
  int64_t m_indexedSize = 0;           // file size the walk saw
  bool m_tailHeld = false;             // the walk left out the last pictures of a growing file
  int64_t m_indexedAtMs = 0;           // when a walk first saw the file at m_indexedSize
  // Cleared when the host says the source grows no more (command 19,
  // SetActive(0)): the held pictures are then counted. This object's own.
  bool m_keepWaiting = true;
  int64_t m_nextPicture = -1;          // number of the picture the decoder gives next; -1 unknown
  int64_t m_lastNumber = -1;           // of the last picture decoded
  bool m_videoEnd = false;
  int m_decodeFailures = 0;
  std::vector<uint8_t> m_liveCopy;     // a live source's last picture, for the same number asked again
  int64_t m_liveShown = -1;
  // A live source's sound comes in order whatever the sample number asked:
  // the next samples received, the last ones again for the same request.
  int64_t m_liveNext = 0, m_liveLast = 0;
  uint32_t m_liveStart = 0xFFFFFFFFu, m_liveCount = 0;
  // Sound.
  uint32_t m_sampleRate = 0, m_channels = 0;
  uint32_t m_bits = 16;                // 20 and 24-bit PCM travel in 32-bit words
  uint32_t pairBytes() const { return m_bits > 16 ? 8 : 4; }
  uint64_t m_audioLength = 0;
  double m_audioStartTime = 0;
  uint32_t m_leadSkip = 0;             // samples the decoder leaves out at the stream's start
  std::vector<int32_t> m_pcm;          // decoded samples (left-justified) from m_pcmStart, m_channels interleaved
  int64_t m_pcmStart = -1;
  bool m_audioEnd = false;
  int m_runIn = 0;                     // decoded packets still to pass over after a jump
  // DVD LPCM: its packets split sample groups and their times are those of
  // the first whole frame, so samples are placed by the data bytes before
  // each packet (from the index walk), and a decoder starting afresh is
  // handed whole groups only.
  std::vector<std::pair<double, uint64_t>> m_lpcmBytes;  // packet time, data bytes before it
  uint32_t m_lpcmGroupBytes = 0, m_lpcmGroupSamples = 0;
  bool m_lpcmFresh = false;
  // The last stereo result of the first pair, answered again without the
  // decoder when the same samples are asked for right after a picture jump.
  std::vector<uint8_t> m_stereoCache;
  uint32_t m_stereoStart = 0, m_stereoCount = 0;
  bool m_audioResync = false;          // a picture jump since the last video read
  int64_t m_packetNext = -1;           // first sample of the packet a packet read gives next
  int64_t m_videoPacketNext = -1;      // frame of the picture packet a packet read gives next
  int64_t m_packetMs0 = -1;            // presentation time of the first picture packet written
  uint16_t m_ccSequence = 0;
  int m_afd = -1;
  // Writing.
  UMC::WriterParams m_out;               // the encoders' and the muxer's settings
  // The writing pipeline's muxer (with its encoders); null before the first Write.
  UMC::StreamWriter* writer() const { return m_videoPipeline ? m_videoPipeline->m_lpMuxer.get() : nullptr; }
  bool m_writerStarted = false, m_writerFailed = false, m_videoOnly = false;
  uint32_t m_codec = 0;                  // codec code of the stream written
  uint32_t m_videoBitRate = 0xFFFFFFFFu;  // unset
  uint32_t m_audioBitRate = 256000;
  uint32_t m_audioType = 0x220;
  int m_alignment = 8;
  int32_t m_interlace = 2;
  int32_t m_profileChroma = 0;           // a profile's chroma format (5, 6, 7), 0 none
  bool m_profileLoaded = false;
  std::vector<uint8_t> m_planes;         // one picture as the encoder takes it
  uint32_t m_framesWritten = 0;
  ClipInfoFile* m_clipInfo = nullptr;
  RuZuvorFile* m_ruZuvor = nullptr;  // the real-time index beside the source
  int32_t m_ruZuvorTrack = 0;
};

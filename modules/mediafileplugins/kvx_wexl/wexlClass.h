// CMFWexl: live network sources (SRT, RIST, UDP, RTP) read as a media file. A
// WexlTransportReader receives and queues on its own thread; Read hands out
// the oldest queued picture (the stream's own coded bytes) and the sound of
// one frame period as 16-bit stereo PCM, pair by pair: the channel mask's
// lowest pair (3 the first, 0xC the second, ...), the pairs numbered
// stream 0's first, then stream 1's, in channel order. While nothing is queued a read
// answers 0 with no data (the host reads again). Get item 918 answers the
// source's status text, or value 1 once after the stream's format became
// other than the one the open reported (the engine then reads the records
// again); get item 20000 the queue levels.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "codecinfo.h"
#include "mediafile.h"
#include "wexlsession.h"

class CMFWexl : public CAMediaFile {
public:
  static constexpr uint32_t kFileType = 205;

  explicit CMFWexl(uint32_t fileType);
  ~CMFWexl() override;

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t Channels(uint32_t* video, uint32_t* audio, uint32_t* info) override;
  uint32_t GetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  // Pictures are delivered decoded ('yuv2', 16 bits) unless no decoder
  // takes the stream's video.
  uint32_t GetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t SetMode(MEDIACMD* cmd) override;
  uint32_t Write(uint32_t, uint32_t, uint32_t, uint32_t, DFRAME*, KV_OVERLAPPED*) override { return 0; }
  uint32_t Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                KV_OVERLAPPED* ov) override;
  // Decoded pictures as 8-bit 4:2:2 ('2vuy'): queued frames go through the
  // decoder until a picture comes out; none yet answers 0 with no data.
  uint32_t ReadUnc(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                   KV_OVERLAPPED* ov, uint32_t flags) override;
  uint32_t Length() override { return 0xFFFFFFFFu; }

  // The status text of a state (get item 918).
  static std::string StatusText(int32_t state, int32_t detail, const std::string& name, size_t videoQueued,
                                size_t audioQueued, bool haveAudio);
  static const char* SrtRejectText(int32_t reason);

private:
  // FramesToBuffer, MinFramesToBuffer and the last stream's format
  // (Last*) under the network sources' key.
  void loadSettings();
  void refreshRecords();
  // The records (m_sysInfo, m_vidInfo, m_audInfo) and the status are
  // rewritten by the engine's reads and read by the window's polls (item
  // 918, GetInfo) on other threads. The host holds the object's lock over
  // each of its calls; m_recordsLock keeps the records whole also for a call
  // that comes another way. Recursive: the base class's SetMode and
  // GetSysInfo reach the records again through the virtual calls.
  XJQVIDEO videoRecord();
  void setStatus(int32_t state, int32_t detail);
  // The reader's state now.
  void refreshStatus();
  // Sound sample frames of pair `pair`'s next read.
  uint32_t samplesPerFrame(uint32_t pair = 0) const;
  // The audio record and the holders of every pair the stream has shown
  // (under m_recordsLock).
  void describePairs(XJQAUDIO* a);

  std::unique_ptr<wexl::WexlTransportReader> m_reader;
  struct DecoderClose {
    void operator()(KVDECODER* d) const;
  };
  std::unique_ptr<KVDECODER, DecoderClose> m_decoder;
  bool m_decoderFailed = false;
  int32_t m_decoderWidth = 0, m_decoderHeight = 0;
  // The format the engine was told of, at the open and at each refresh.
  struct Format {
    int32_t width = 0, height = 0;
    uint32_t rate = 0, scale = 0, pictureFlags = 0, audioChannels = 0;
    bool operator==(const Format& o) const
    {
      return width == o.width && height == o.height && rate == o.rate && scale == o.scale &&
             pictureFlags == o.pictureFlags && audioChannels == o.audioChannels;
    }
  };
  Format currentFormat() const;
  // The format is stored as the last one (Last* settings) when it changes.
  void saveLastFormat(const Format& now);
  Format m_saved;
  uint32_t m_savedCompression = 0;
  bool m_savedInterlaced = false;
  // The first frame read after the open or a format change is logged.
  std::atomic<bool> m_toldFrame{false};
  mutable std::recursive_mutex m_recordsLock;
  std::mutex m_toldLock;
  Format m_told;
  bool m_toldSet = false;
  std::atomic<bool> m_refresh{false};
  // The last picture decoded: a read that comes before the next picture has
  // arrived shows it again (a live source paces the reads, not the reader),
  // instead of an empty frame the display would fill with its blue.
  std::vector<uint8_t> m_lastPicture;
  int32_t m_lastNumber = -1;
  uint32_t m_lastTimecode = wexl::kNoTimecode;
  // Timecode and user bits of the frames fed to the decoder, by number.
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> m_timecodes;
  // The first frame of a new picture size, met by a read that began before
  // the records changed: the next read feeds it to a decoder of its size
  // (it is often the key picture the following ones need).
  wexl::QueuedFrame m_carried;
  bool m_haveCarried = false;
  // The engine reads from more than one thread; the decoder and the last
  // picture are one reader's.
  std::mutex m_readLock;
  std::string m_masked;
  int32_t m_status = int32_t(wexl::WexlSourceState::NoConnection);
  int32_t m_errorCode = 0;
  uint32_t m_framesToBuffer = 2, m_minFramesToBuffer = 4;
  uint64_t m_audioSamples = 0;
  static constexpr uint32_t kMaxPairs = 16;
  // Frames of sound handed out, a pair each (sample-exact rounding).
  std::atomic<uint32_t> m_audioClock[kMaxPairs] = {};
};

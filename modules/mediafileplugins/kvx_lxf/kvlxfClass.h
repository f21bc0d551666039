// CMFLxf: LXF files of Leitch/Harris servers, read only. One walk at open
// indexes every video packet (one stored frame each) and every audio
// packet (a block of samples per track); reads then go straight to the
// item. Pictures are handed out as stored, sound as stereo pairs.
#pragma once

#include <vector>

#include "kvpacketfile.h"

namespace lxf {
struct Packet;
}

class CMFLxf : public CPacketFileReader {
public:
  explicit CMFLxf(uint32_t openArg);
  ~CMFLxf() override;

  static uint32_t CheckFile(const char* path, uint32_t flags);

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;
  uint32_t Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                KV_OVERLAPPED* ov) override;
  using CAMediaFile::GetOverlappedResult;
  uint32_t GetOverlappedResult(KV_OVERLAPPED* ov, uint32_t* bytes, int wait) override;
  uint32_t Length() override;
  uint32_t FindKeyFrame(uint32_t channelMask, uint32_t streamType, uint32_t frame, uint32_t mode) override;

  static constexpr uint32_t kFileType = 200;

private:
  struct VideoItem {
    int64_t offset = 0;
    uint32_t size = 0;
    uint32_t flags = 0; // 0x10000000 I, 0x80000000 P, 0x20000000 B
    int64_t anc = 0;    // ancillary data before the frame, 0 = none
    uint32_t ancSize = 0;
  };
  struct AudioItem {
    int64_t offset = 0;  // this track's samples in the packet
    uint32_t bytes = 0;
    uint64_t start = 0;  // sample position of the group's first sample
    uint32_t samples = 0;
    uint32_t flags = 0;  // 0x10000000 the packet's first group, else 0x80000000
  };
  uint32_t walk();
  // Each indexes its packet and answers where the next starts, -1 when the
  // packet reaches past the file.
  int64_t videoPacket(const lxf::Packet& p);
  int64_t audioPacket(const lxf::Packet& p);
  int64_t headerPacket(const lxf::Packet& p);
  uint32_t finish();
  void putCaptions(const VideoItem& it, DFRAME* rec);
  void applyFormatMask(const lxf::Packet& p);
  uint32_t readVideo(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec);
  uint32_t readAudio(uint32_t position, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec);
  // Samples of one track from `position` into every other slot of `out`.
  uint32_t trackSamples(uint32_t track, uint64_t position, uint32_t count, uint8_t* out, uint32_t step);
  // The frame clock: the first sample of frame n, and the frame a sample
  // lies in, by the picture rate.
  uint64_t clockSample(uint64_t n) const { return m_clockDen ? n * m_clockNum / m_clockDen : 0; }
  uint64_t clockFrame(uint64_t s) const { return m_clockNum ? ((s + 1) * m_clockDen - 1) / m_clockNum : 0; }
  // Frames with pictures past the last sound group sound silent: where
  // frame e's silence begins (e at or past the groups).
  uint64_t silentStart(uint64_t e, uint64_t groups) const
  {
    return m_audioTotal + clockSample(e) - clockSample(groups);
  }

  std::vector<VideoItem> m_video;
  std::vector<AudioItem> m_audio[16];
  uint32_t m_channels = 0;
  uint32_t m_audioBits = 16;   // as stored: 16, 20, 24 or 32
  uint32_t m_audioBytes = 2;
  uint64_t m_audioTotal = 0;
  uint32_t m_nextGroup[8] = {}; // of each pair, for reads that continue
  uint64_t m_clockNum = 0;      // samples per frame as a fraction
  uint64_t m_clockDen = 0;
  bool m_unevenSaid = false;
  int32_t m_rateCode = 29;
  bool m_hd = false;
  bool m_sizeSet = false;
  bool m_maskSet = false;  // the header's format mask fixed size and rate
  uint32_t m_ccdpPos = 0;  // where the caption packet was found in the ancillary data
  uint32_t m_codec = 0xFFFFFFFFu;
  std::vector<uint8_t> m_track;
};

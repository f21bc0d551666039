// CMFDvs: the clip files of DVS video servers ("DVSFILE": a 4096-byte
// little-endian header, then frames each holding a frame-header block, the
// picture block and one sound block per channel) and the raw "Boxx8"
// variant (read only). Sound is 16-bit PCM, the interleaved samples of a
// frame in channel 0's block.
#pragma once

#include "rawframe.h"

class CMFDvs : public CMFRawFrame {
public:
  explicit CMFDvs(uint32_t openArg);
  ~CMFDvs() override;

  static uint32_t CheckFile(const char* path, uint32_t flags);
  static bool MatchFile(const char* path, KVHANDLE file);

  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                KV_OVERLAPPED* ov) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;
  uint32_t GetCodecs(uint32_t index, uint32_t kind, char* name, char* description, uint32_t* flags,
                     uint32_t* reserved) override;

  static constexpr uint32_t kHeaderBlock = 4096;
  static constexpr uint32_t kFieldBytes = 512;

protected:
  uint32_t ReadHeader() override;
  int64_t FrameOffset(uint32_t frame) override;
  uint32_t ReadVideoData(uint32_t frame, DFRAME* rec, KV_OVERLAPPED* ov) override;
  uint32_t WriteHeader() override;
  uint32_t FinishWrite() override;
  uint32_t WriteVideoData(uint32_t frame, DFRAME* rec, KV_OVERLAPPED* ov) override;

private:
  uint32_t readDvsHeader();
  uint32_t readBoxxHeader();
  uint32_t audioTransfer(bool write, uint64_t sample, uint32_t samples, uint8_t* data);
  uint32_t writeFieldBlock();

  bool m_boxx = false;
  uint32_t m_frames = 0;        // frames of the file (a writer: one past the highest written)
  uint32_t m_frameSize = 0;     // distance between frames
  uint32_t m_videoOffset = 0;   // picture block inside a frame
  uint32_t m_videoBlock = 0;
  uint32_t m_audioOffset0 = 0;  // channel 0's sound block inside a frame
  uint32_t m_audioBlock = 0;
  uint32_t m_channelSize = 0;   // sound bytes of one frame
  uint32_t m_channels = 0;
  uint32_t m_sampleRate = 0;
  uint32_t m_fps = 0;
  uint32_t m_mode = 0;
  uint32_t m_bits = 8;
  bool m_bottomUpCaller = false;
  std::vector<uint8_t> m_fields;  // the 512 header bytes that carry fields
  std::vector<uint8_t> m_work;
};

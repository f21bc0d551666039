// CMFBraw: camera RAW clips (.braw) played back through the camera maker's
// decoding kit, loaded at run time: pictures as 16-bit RGB ('RG48', each
// pixel blue, green, red) and the first two sound channels as PCM. The kit
// decodes on its own threads; its callbacks only ever fill this object's
// own buffer, which a read copies into the caller's frame.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "brawapi.h"
#include "rawframe.h"

class CMFBraw : public CMFRawFrame {
public:
  explicit CMFBraw(uint32_t openArg);
  ~CMFBraw() override;

  static uint32_t CheckFile(const char* path, uint32_t flags);

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                KV_OVERLAPPED* ov) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;
  uint32_t Length() override { return 0xFFFFFFFFu; }

  // Callback side (the kit's threads).
  void readComplete(braw::IBlackmagicRawJob* job, braw::HRESULT result, braw::IBlackmagicRawFrame* frame);
  void processComplete(braw::IBlackmagicRawJob* job, braw::HRESULT result, braw::IBlackmagicRawProcessedImage* image);

  static constexpr uint32_t kFccRG48 = 0x52473438u;
  static constexpr uint32_t kFailJob = 0xFFFFFFFBu;     // -5: no read job
  static constexpr uint32_t kFailPicture = 0xFFFFFFFAu; // -6: job not submitted, or no picture

private:
  uint32_t readVideo(uint32_t frame, uint32_t count, DFRAME* rec);
  uint32_t readAudio(uint32_t frame, uint32_t count, DFRAME* rec);
  void takeMetadata();
  void releaseKit();

  braw::IBlackmagicRawFactory* m_factory = nullptr;
  braw::IBlackmagicRaw* m_codec = nullptr;
  braw::IBlackmagicRawClip* m_clip = nullptr;
  braw::IBlackmagicRawClipEx* m_clipEx = nullptr;
  braw::IBlackmagicRawClipAudio* m_audio = nullptr;
  braw::IBlackmagicRawCallback* m_callback = nullptr;
  uint64_t m_frameCount = 0;
  uint32_t m_width = 0, m_height = 0;
  uint32_t m_audioChannels = 0, m_audioBits = 24;
  uint64_t m_audioSamples = 0;
  bool m_sidecarLooked = false;

  // One decode in flight: its serial, and the picture once it arrived.
  std::mutex m_lock;
  std::condition_variable m_arrived;
  uint64_t m_serial = 0;       // serial of the decode a read waits for
  uint64_t m_readySerial = 0;  // serial of the picture in m_picture
  bool m_failed = false;       // the kit reported the waited-for decode failed
  std::vector<uint8_t> m_picture;
};

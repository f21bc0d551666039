// CMFNdi: NDI through the host. Opened for reading, an ndi:// name finds the
// source on the network and a worker thread "NDI::Worker" captures its
// pictures and sound into short queues that the host's reads take from (the
// sound as one stereo pair of 16-bit samples, kept in step with the
// pictures). Opened for writing, it creates an NDI sender of that name and
// sends every frame the host writes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mediafile.h"
#include "ndi.h"

// Sample conversions between NDI's float planes and 16-bit samples.
int16_t ndiFloatToS16(float v);

class CMFNdi : public CAMediaFile {
public:
  static constexpr uint32_t kFileType = 206;

  explicit CMFNdi(uint32_t fileType);
  ~CMFNdi() override;

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t SetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t SetMode(MEDIACMD* cmd) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;
  uint32_t Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                KV_OVERLAPPED* ov) override;
  uint32_t GetOverlappedResult(KV_OVERLAPPED*, uint32_t*, int) override { return 1; }
  using CAMediaFile::GetOverlappedResult;
  uint32_t Length() override { return m_vidInfo.length; }
  uint32_t GetCodecs(uint32_t index, uint32_t flag, char* name, char* description, uint32_t* flags,
                     uint32_t* code) override;
  uint32_t SetCodecOption(uint32_t, uint32_t, uint32_t, uint32_t value, CODEC_DESCRIPTION*) override { return value; }

private:
  struct VideoRecord {
    uint32_t stamp;
    NDIlib_video_frame_v2_t frame;
  };
  struct AudioRecord {
    uint32_t stamp;
    NDIlib_audio_frame_v2_t frame;
  };

  void setDefaults();
  void deriveSystem();
  uint32_t openWriter(const char* source);
  uint32_t openReader(const char* source);
  void takeFormat(const NDIlib_video_frame_v2_t& v);
  void queueVideo(const NDIlib_video_frame_v2_t& v);
  void queueAudio(const NDIlib_audio_frame_v2_t& a);
  void worker();
  void freeVideo(VideoRecord& r) { NDIlib_recv_free_video_v2(m_recv, &r.frame); }
  void freeAudio(AudioRecord& r) { NDIlib_recv_free_audio_v2(m_recv, &r.frame); }
  uint32_t readVideo(uint32_t frame, uint32_t count, DFRAME* rec);
  uint32_t readAudio(uint32_t frame, uint32_t count, uint32_t channelMask, DFRAME* rec);
  uint32_t readReference(uint32_t frame, uint32_t channelMask, uint32_t type, DFRAME* rec);
  uint32_t writeVideo(uint32_t frame, uint32_t count, DFRAME* rec);
  uint32_t writeAudio(uint32_t count, uint32_t channelMask, DFRAME* rec);

  NDIlib_recv_instance_t m_recv = nullptr;
  NDIlib_send_instance_t m_send = nullptr;
  bool m_sendMetadata = false;
  bool m_opened = false;
  std::atomic<bool> m_runWorker{false};
  std::thread m_worker;
  std::mutex m_lock;                 // the queues
  std::condition_variable m_changed; // a frame queued
  std::deque<VideoRecord> m_videoQueue;  // oldest at the front
  std::deque<AudioRecord> m_audioQueue;  // pair 0
  bool m_haveQueues = false;
  uint32_t m_fourcc = 0;             // the runtime's code of the pictures served
  std::vector<uint8_t> m_audioRest;  // converted samples a read did not need
  uint32_t m_lastVideoStamp = 0;
  std::atomic<uint32_t> m_lastVideoMs{0}, m_lastAudioMs{0};
  uint32_t m_frameCounter = 0;
  std::vector<float> m_planes;       // writer's sound
};

// The network sender: one output (URL through the media plug-ins, TR-01,
// ST 2110) fed from locked video and audio queues by its own threads.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clipcore.h"
#include "kvutil.h"

#include "kvnetio.h"
#include "netiosendtr01.h"
#include "netiovcam.h"

class Rvm2110Sender;
struct KVCODEC;

class CNetIOSend {
public:
  CNetIOSend(const IpFlowConfig* video, const IpFlowConfig* audio, const IpFlowConfig* anc, uint32_t protocol,
             const XJQVIDEO* vid, const XJQAUDIO* aud, const XJQINFO* info);
  ~CNetIOSend();
  CNetIOSend(const CNetIOSend&) = delete;
  CNetIOSend& operator=(const CNetIOSend&) = delete;

  // Re-reads the output description (a settings change) and starts again.
  int32_t Init(const IpFlowConfig* video, const IpFlowConfig* audio, const IpFlowConfig* anc, uint32_t protocol,
               const XJQVIDEO* vid, const XJQAUDIO* aud, const XJQINFO* info);
  int32_t Start();
  int32_t Stop();
  bool IsActive() const { return m_running.load(); }

  // Frames: with flag bit 0 the frame is ours (freed here, also on failure);
  // else a copy is queued.
  int32_t AddVideo(DFRAME* frame, uint32_t flags);
  int32_t AddAudio(DFRAME* frame, uint32_t pair, uint32_t flags);
  int32_t AddAudioFlow(const IpFlowConfig* audio);
  int32_t SetUncompressedType(uint32_t fourcc, uint32_t bits);
  int32_t SetWatermark(const char* path, int32_t x, int32_t y);
  int32_t SetTCBurnIn(int32_t on, int32_t x, int32_t y);
  int32_t SetCCBurnIn(int32_t type);

  // Queue lengths; queues above the limit lose their oldest frames.
  void QueueLevels(uint32_t* video, uint32_t* audio, uint32_t limit);
  uint32_t LastFrameMs() const { return m_lastFrameMs.load(); }
  // Non-zero result of the last write and the ms time it failed (-1: none).
  int32_t LastWriteResult() const { return m_lastWriteResult.load(); }
  uint32_t FailTimeMs() const { return m_failTimeMs.load(); }
  void NoteFailure()
  {
    if (!m_lastWriteResult) m_lastWriteResult = -1;
    m_failTimeMs = kvOSGetMs();
  }

  // The ST 2110 output, while protocol 1 runs.
  const Rvm2110Sender* St2110() const { return m_st2110.get(); }

  NetIOSenderHandle* m_handle = nullptr;
  uint32_t m_index = 0;
  uint32_t m_settingsNumber = 0;

private:
  // URL outputs (through the media plug-ins).
  int32_t setupUrl();
  void urlSystemInfo();
  void urlLoop();
  bool isUrlProtocol() const;
  void closeUrl();
  DFRAME* takeOldest(uint32_t queue);  // 0 video, 1 + pair audio
  DFRAME* silence(uint32_t number);
  uint32_t queued(uint32_t queue);
  uint32_t usedPairs() const;

  // TR-01 output.
  int32_t setupTr01();
  void tr01Loop();
  bool openTr01Coder(bool h264);
  void closeTr01Coder();
  uint64_t targetBitsPerSecond() const;

  struct Queue {
    std::mutex lock;
    std::deque<DFRAME*> frames;
  };
  int32_t queueFrame(Queue& q, DFRAME* frame, uint32_t flags);
  static void trim(Queue& q, uint32_t limit);
  static void drain(Queue& q);

  IpFlowConfig m_video{};
  IpFlowConfig m_audio{};
  IpFlowConfig m_anc{};
  uint32_t m_protocol = 0;
  XJQVIDEO m_vid{};
  XJQAUDIO m_aud{};
  bool m_noSound = false;  // the output carries silence: no sound comes with the pictures
  // The layout of the pictures the caller hands in: v210 until named
  // (kvnetioCreateSender names its record's handler, a codec's as yuv2).
  uint32_t m_uncompressed = XJQ_FCC('v', '2', '1', '0');
  std::atomic<uint32_t> m_audioBits{16};
  std::string m_watermark;
  int32_t m_watermarkX = 0, m_watermarkY = 0;
  int32_t m_tcBurnIn = 0, m_tcX = 0, m_tcY = 0, m_ccType = 0;
  Queue m_videoQueue;
  Queue m_audioQueue[NETIO_AUDIO_PAIRS];
  std::atomic<bool> m_running{false};
  std::atomic<uint32_t> m_lastFrameMs{0};
  std::atomic<int32_t> m_lastWriteResult{0};
  std::atomic<uint32_t> m_failTimeMs{0xFFFFFFFFu};

  MFHANDLE m_mf = nullptr;
  MFTWHANDLE m_writer = nullptr;
  std::thread m_thread;
  std::mutex m_wakeLock;
  std::condition_variable m_wake;
  uint32_t m_outputFrames = 0;
  VirtualCamera m_camera;
  uint32_t writerQueued() const { return m_writer ? mftwQueuedFrames(m_writer) : 0; }
  std::unique_ptr<Tr01Output> m_tr01;
  std::unique_ptr<Rvm2110Sender> m_st2110;
  std::vector<Tr01Output::Stream> m_tr01Streams;
  uint64_t m_tr01Bits = 0;
  // Codes the caller's pictures ('yuv2' or v210) where the record names
  // H.264 or MPEG-2: TR-01 carries only coded pictures. Null: the frames
  // are codestreams already.
  KVCODEC* m_tr01Coder = nullptr;
};

// Frees a frame of the frame library; false when that fails.
bool netioFreeFrame(DFRAME* frame);
// Logs "WARNING(kvnetio): <text>" and the like.
void netioLog(uint32_t severity, const char* tag, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

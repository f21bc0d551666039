// CMFSdi: the live input of a capture board as an endless media file. Open
// writes the wanted capture format into the board settings, opens board 0
// for video channel 1 and audio pair 1 and starts recording; the worker
// "Sdi::Worker" moves recorded frames from the board's record queues into
// the object's own, and a read hands out the oldest. It never writes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "devio.h"
#include "mediafile.h"

// The source string after "sdi://": "%dx%d%c@%f-%c".
struct SdiSource {
  int width = 1280;
  int height = 720;
  char scan = 'i';
  float rate = 29.97f;
  char trailing = '1';
  int fieldsRead = 0;  // 5 when the string was whole
};
SdiSource sdiParseSource(const char* name);
// Rate and scale for a whole frame rate: the rates just below a whole
// number (23, 29, 59 ...) are n+1 over 1.001.
void sdiRateScale(uint32_t whole, uint32_t* rate, uint32_t* scale);
// Timecode type of a video rate (in its lowest terms).

class CMFSdi : public CAMediaFile {
public:
  static constexpr uint32_t kFileType = 109;
  static constexpr int kPairs = 8;

  explicit CMFSdi(uint32_t fileType);
  ~CMFSdi() override;

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t SetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t Write(uint32_t, uint32_t, uint32_t, uint32_t, DFRAME*, KV_OVERLAPPED*) override { return 0xFFFFFFFFu; }
  uint32_t Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                KV_OVERLAPPED* ov) override;
  uint32_t GetOverlappedResult(KV_OVERLAPPED*, uint32_t*, int) override { return 1; }
  using CAMediaFile::GetOverlappedResult;
  uint32_t Length() override { return m_vidInfo.length; }
  uint32_t GetCodecs(uint32_t, uint32_t, char*, char*, uint32_t*, uint32_t*) override { return 0xFFFFFFFFu; }
  uint32_t SetCodecOption(uint32_t, uint32_t, uint32_t, uint32_t value, CODEC_DESCRIPTION*) override { return value; }

  // What the worker and the host's calls share. A worker still caught in a
  // board call when Close gives up on it keeps its board and queues alive:
  // they are set aside and closed on a host thread (the board layer opens
  // and closes boards from one thread at a time) once the worker has ended.
  struct Shared {
    ~Shared();
    AvHandle* board = nullptr;
    std::mutex lock;                  // the queues
    std::condition_variable changed;  // a frame queued, or the worker told to stop
    std::deque<DFRAME*> video;        // oldest at the front
    std::deque<DFRAME*> audio[kPairs];
    bool audioQueue[kPairs] = {};     // the pair's queue exists
    std::atomic<bool> running{true};
    std::mutex endLock;
    std::condition_variable ended;
    bool workerEnded = false;
  };

  // Joins the set-aside workers that have ended (each given `grace` to end)
  // and closes their boards.
  static void reapSetAside(std::chrono::milliseconds grace);

private:
  void setDefaults();
  void deriveSystem();
  void setLengths(uint32_t length);
  static void workerLoop(Shared* s);
  uint32_t readVideo(uint32_t frame, uint32_t count, DFRAME* rec);
  uint32_t readAudio(uint32_t frame, uint32_t count, uint32_t channelMask, DFRAME* rec);
  uint32_t readReference(uint32_t frame, uint32_t channelMask, uint32_t type, DFRAME* rec);

  std::shared_ptr<Shared> m_shared;
  std::thread m_worker;
  uint32_t m_frameCounter = 0;
  bool m_opened = false;
};

// CMFStereo: a stereo redirector (.kv3d) opened as one video stream whose
// every frame holds the first eye's picture followed by the second eye's,
// both eyes being ordinary media files opened through the host, plus the
// sound of an optional sound file. Reads only.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clipcore.h"
#include "mediafile.h"

class CMFStereo : public CAMediaFile {
public:
  explicit CMFStereo(uint32_t openArg);
  ~CMFStereo() override;

  static uint32_t CheckFile(const char* path, uint32_t flags);

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t GetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t GetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t SetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  uint32_t SetMode(MEDIACMD* cmd) override;
  uint32_t SetActive(int active, long value) override;
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;
  uint32_t Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                KV_OVERLAPPED* ov) override;
  using CAMediaFile::GetOverlappedResult;
  uint32_t GetOverlappedResult(KV_OVERLAPPED* ov, uint32_t* bytes, int wait) override;
  uint32_t Length() override;

  static constexpr uint32_t kFileType = 176;
  static constexpr uint32_t kOffsetsItem = 64268;

private:
  struct Eye {
    MFHANDLE file = nullptr;
    std::string path;
    int32_t offset = 0;
    bool convert = false;      // read through the host's conversion to the eye format
    uint32_t length = 0;       // frames of the eye file
    // For an eye whose plug-in asks for more room than its half: read here,
    // then its picture is copied into the half.
    std::vector<uint8_t> scratch;
    std::thread worker;
    // The job handed to the worker, under m_jobLock.
    DFRAME* job = nullptr;
    uint32_t jobFrame = 0;
    bool pending = false;
    uint32_t result = 0;
  };

  void setDefaults();
  uint32_t openEyes(const std::string& path);
  uint32_t chooseFormat();
  uint32_t readVideo(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec);
  uint32_t readReference(uint32_t frame, DFRAME* rec);
  uint32_t readEye(Eye& eye, uint32_t frame, DFRAME* rec);
  void startWorker(int index);
  void workerLoop(int index);
  void stopWorkers();
  void setInfoText(int slot, const std::string& text);

  Eye m_eye[2];
  MFHANDLE m_audioFile = nullptr;
  uint32_t m_maxFrameBytes = 8294400;
  uint32_t m_eyeBytes = 0;     // bytes of one eye's half of a composite frame
  bool m_threadedRead = true;
  bool m_allEyesOpen = false;
  XJQVIDEO m_eyeFormat{};      // the form both eyes are read in

  std::mutex m_jobLock;
  std::condition_variable m_jobReady;
  std::condition_variable m_jobDone;
  bool m_stopWorkers = false;
};

// CAVShMem: the picture and sound another program writes into a named
// shared-memory section ("/" + the identifier + the client tag under
// /dev/shm), shown as a live input. The section has one picture slot and
// one sound block, each marked complete by a changed stamp; the board maps
// it read-only, checks every header value against the section before it
// copies, and drops a picture the writer rewrote while it was being copied.
#pragma once

#include <stdint.h>

#include <atomic>
#include <functional>
#include <string>

#include "capturecommon.h"

// Layout of the section.
#define SHMEM_SECTION_BYTES 70916224u
#define SHMEM_VIDEO_HEADER 2048u
#define SHMEM_AUDIO_HEADER 8192u
#define SHMEM_PAYLOAD 9216u
#define SHMEM_PAYLOAD_BYTES (SHMEM_SECTION_BYTES - SHMEM_PAYLOAD)
#define SHMEM_MAX_CHANNELS 16u
#define SHMEM_CAPTION_BYTES 4096u

// Section name ("{F931...}" + tag) and board name of an open type (0 to 5);
// null for other types.
const char* ShMemSectionTag(uint32_t type);
const char* ShMemBoardName(uint32_t type);

class CAVShMem : public CCaptureBoard {
public:
  explicit CAVShMem(uint32_t openFlags);
  ~CAVShMem() override;

  int32_t SyncGetLocal(uint32_t* msOut, uint32_t fields, uint32_t x) override;
  int32_t Open(uint32_t channelMask, uint32_t value, uint32_t flags, void* name) override;
  int32_t Close() override;
  uint32_t OpenVideo(uint32_t mask) override;
  uint32_t OpenAudio(uint32_t mask) override;
  int32_t SetMode(MEDIACMD* cmd) override;

  // Tests: every pair frame the board hands to the audio monitors.
  std::function<void(uint32_t pair, const DFRAME* frame)> m_pairTap;
  // Tests: called between a picture's copy and the check of its stamp.
  std::function<void()> m_afterCopy;

  uint32_t m_type = 0;
  std::atomic<int32_t> m_mapStatus{-1}; // -1 not opened, 0 mapped, 110 view failed, 120 no section
  std::atomic<int32_t> m_detectedFormat{-1};
  std::atomic<uint32_t> m_lastVideoStamp{0};
  std::atomic<uint32_t> m_pictures{0};
  std::atomic<uint32_t> m_torn{0};
  std::atomic<uint32_t> m_refused{0};
  uint32_t m_captionCounter = 0;
  std::string m_sectionName;
  // Colour of the picture as the header gives it (the video record has no
  // room for it).
  uint32_t m_fullRange = 0, m_primaries = 0, m_transfer = 0, m_matrix = 0;

protected:
  const char* BoardName() const override;
  uint32_t OfferedSignalFormats() const override { return 13395; }
  void WorkerLoop() override;

private:
  void Map();
  void Unmap();
  bool VideoStep(uint32_t stamp);
  void AudioStep();
  void Refuse(const char* what, uint32_t value);
  const uint8_t* m_view = nullptr;
  int m_fd = -1;
  uint32_t m_audioAt = 0; // payload offset of the audio block
  bool m_havePicture = false; // sound is read only behind a picture
  uint32_t m_lastAudioStamp = 0;
  uint32_t m_lastInterval = 0;
  uint32_t m_lastFrameMs = 0;
};

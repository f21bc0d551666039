// CAjaSlave: the shared-board client. It watches an AJA channel that
// another program owns and drives, without claiming the device: once per
// vertical interval its capture thread reads which frame buffer the
// owner's channel uses, copies that frame by DMA, puts its pixels in the
// record's order, attaches the RP-188 timecode and captions, and hands it to
// the board's monitor paths (scope engine, display monitor, network out).
// It carries no audio and no data, and takes no frames for playout. Only
// the scope programs of the "AjaSharedPrograms" setting may open it.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "avframequeue.h"
#include "deviobase.h"

class CNTV2Card;
class AjaCC608Decode;
class AjaCC708Decode;
class AjaCCOP47Decode;

// The setting (under "XJQ\\Advanced\\DevIO") that lists the programs allowed
// to watch a shared board: names separated by ';' or ','.
extern const char* const kAjaSharedProgramsSetting;
extern const char* const kAjaSharedProgramsDefault;

// True when the file name of modulePath contains, without regard to case,
// one of the names of list. Only the file name counts: a folder named
// after a program admits nothing.
bool AjaSharedProgramAllowed(const char* list, const char* modulePath);

class CAjaSlave : public CDevio, public CAVFrameQueue {
public:
  explicit CAjaSlave(uint32_t openFlags);
  ~CAjaSlave() override;

  int32_t Open(uint32_t videoMask, uint32_t audioMask, uint32_t flags, void* name) override;
  int32_t Close() override;
  uint32_t OpenVideo(uint32_t mask) override;
  uint32_t OpenAudio(uint32_t mask) override;
  uint32_t OpenData(uint32_t mask) override;
  int32_t SetAudioInfo(const XJQAUDIO* aud) override;
  int32_t SetInfo(const XJQVIDEO* vid) override;
  int32_t SetMode(MEDIACMD* cmd) override;
  int32_t Frame(AvFrameStatus* statusOut, uint32_t* msOut, uint32_t flags) override;
  uint32_t GetFourCC() override { return m_vid.bmi.compression; }

  // The capture thread's parts (konaslavethread.cpp).
  uint32_t CaptureThread();
  // One round: false when it ended before a frame was handed on.
  bool CaptureRound();
  int32_t SetupFormat(uint32_t geometry, uint32_t frameBufferFormat, uint32_t rateCode, bool progressive);
  int32_t DecodeCaptions(DFRAME* frame);

  // The card (null before Open or after Close) and the channel watched.
  CNTV2Card* Card() const { return m_card.get(); }
  uint32_t Channel() const { return m_channel; }
  uint32_t FramesHanded() const { return m_framesHanded.load(); }

  // Format state of the last set-up.
  uint32_t m_geometry = 20, m_fbf = 32, m_rateCode = 0, m_videoFormat = 2;
  int32_t m_channelMode = -1;
  uint32_t m_blankLines = 0;
  uint32_t m_tallBlank = 0;
  uint32_t m_family50 = 0;
  double m_frameMs = 30.0;
  XJQVIDEO m_monitorVid{};
  DevioBitmapInfo m_displayHeader{};
  // Captions: the decoders, the switch ("EnableCaptions" of the board), the
  // line found (-1 none), the kind last reported and its time.
  uint32_t m_captionsOn = 1;
  int32_t m_captionLine = -1;
  uint32_t m_captionKind = 0, m_reportedKind = 0, m_captionMs = 0;
  // The time the last frame arrived (timing clock, ms).
  std::atomic<uint32_t> m_lastFrameMs{0};

private:
  void stopThread();
  void releaseCard();
  int32_t monitorItem(MEDIACMD* cmd, bool get);
  int32_t boardName(MEDIACMD* cmd);
  int32_t toMonitor(MEDIACMD* cmd);
  void sendMonitorStop();
  void caution(const char* text) const;

  std::unique_ptr<CNTV2Card> m_card;
  std::unique_ptr<AjaCC608Decode> m_cc608;
  std::unique_ptr<AjaCC708Decode> m_cc708;
  std::unique_ptr<AjaCCOP47Decode> m_ccOp47;
  uint32_t m_channel = 0;
  std::atomic<int32_t> m_running{0};
  KVHANDLE m_thread = nullptr;
  uint32_t m_threadId = 0;
  int32_t m_threadState = 0;
  // Capture thread state.
  uint32_t m_round = 0;
  int64_t m_lastRegister = -1;
  int32_t m_frameCounter = 0;
  std::atomic<uint32_t> m_framesHanded{0};
  // The frame status the thread writes and Frame reads on the caller's thread.
  mutable std::mutex m_statusLock;
};

// The Deltacast SDI board back-end: one receive and one transmit stream of
// the board serve one channel; the worker thread "Devio::DeltaCast" moves
// received frames with their timecode and first stereo pair to the record
// queues, and queued play frames with their own timecode to the output.
// Transport commands and items are the board family's; record starts the
// receive stream and stops the transmit one, play the reverse.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "boardfamily.h"
#include "videomaster.h"

// Signal-format code of a VHD standard and clock divisor, and back.
uint32_t DeltaCastSignalOf(uint32_t standard, uint32_t divisor);
void DeltaCastStandardOf(uint32_t signalFormat, uint32_t* standard, uint32_t* divisor);

// The caption area of a frame record from its ancillary packets: the last
// CEA-708 packet as the caption (none: a 4-byte area), then an ST 436-1
// element a packet, each holding the line its packet came on. Answers the
// caption length (0 without packets) and the record's caption flags.
size_t DeltaCastCaptionArea(const videomaster::VHD_ANCPACKET* packets, size_t count, uint8_t* area, size_t cap,
                            uint32_t* flags);

class CAVDeltaCast : public CBoardFamily {
public:
  explicit CAVDeltaCast(uint32_t openFlags);
  ~CAVDeltaCast() override;

  int32_t Open(uint32_t mask, uint32_t value, uint32_t flags, void* name) override;
  int32_t Close() override;
  uint32_t OpenVideo(uint32_t mask) override;
  uint32_t OpenAudio(uint32_t mask) override;
  uint32_t OpenData(uint32_t) override { return 0xFFFFFFFFu; }
  // A record set from outside goes to the scope engine only: the board
  // keeps its own formats and goes on moving frames.
  int32_t SetAudioInfo(const XJQAUDIO* aud) override;
  int32_t SetInfo(const XJQVIDEO* vid) override;
  int32_t SetMode(MEDIACMD* cmd) override;
  int32_t Frame(AvFrameStatus* statusOut, uint32_t* msOut, uint32_t x) override;
  int32_t SetModeItem(MEDIACMD* cmd) override;
  // A frame put at speed 0 while paused is a still: what the paused output
  // shows, never a frame of the next play.
  int32_t PutPlayFrame(DFRAME** frame, uint32_t kind, uint64_t value, uint32_t audioMask) override;

  std::atomic<uint32_t> m_framesReceived{0};
  std::atomic<uint32_t> m_framesPlayed{0};
  std::atomic<uint32_t> m_stillsSent{0};
  // The number of the play picture held for its sound (-1: none).
  std::atomic<int32_t> m_heldForSound{-1};
  // Stills put while paused and not yet taken; frames on the picture queue
  // and on the first pair's.
  void QueuedNow(size_t* stills, uint32_t* pictures, uint32_t* sounds);
  uint32_t m_lastFrameMs = 0;
  uint32_t m_boardType = 0;

private:
  void Worker();
  void ReceiveOne();
  void PlayOne();
  bool StillOne();
  void EmbedOwnTimecode(videomaster::HANDLE_SLOT slot, const DFRAME* f) const;
  DFRAME* SoundFor(const DFRAME* picture);
  uint32_t OutputTicks() const;
  DFRAME* TakeQueuedStill();
  void DropQueuedStills();
  // The slots' packing by the "Compression" setting: 8192 v210, else 8-bit.
  uint32_t BufferPacking() const;
  int32_t SetModeLocked(MEDIACMD* cmd);
  bool StartReceive();
  bool StartTransmit();
  void StopStreams();
  uint32_t Logged(uint32_t code, const char* what) const;

  videomaster::HANDLE_BOARD m_board = nullptr;
  videomaster::HANDLE_STREAM m_rx = nullptr;
  videomaster::HANDLE_STREAM m_tx = nullptr;
  bool m_rxStarted = false;
  bool m_txStarted = false;
  uint32_t m_standard = 1, m_divisor = 1;
  uint32_t m_rxChannels = 0, m_txChannels = 0;
  int32_t m_frameCounter = 0;
  bool m_sizeLogged = false;
  // Sound records of 16-bit samples (AudioBits up to 16), else 32-bit.
  std::atomic<bool> m_sixteenBitSound{false};   // a received slot of another size, logged once
  std::atomic<bool> m_run{false};
  // The CineForm row: the record holds CineForm frames while the card
  // moves 4:2:2 pictures of m_pictureBytes, which the board's translator
  // encodes and decodes.
  std::atomic<bool> m_translate{false};
  uint32_t m_pictureBytes = 0;
  std::thread m_thread;
  // The worker starts with the first mode command, once avOpen is done:
  // avOpen runs OpenVideo and OpenAudio under its own lock, and the monitor
  // item opens the display monitor (avOpen) under m_frameLock, so those two
  // take m_frameLock only once a worker shares the records.
  std::once_flag m_workerOnce;
  std::atomic<bool> m_workerStarted{false};
  void StartWorker();
  // SetMode and the worker's frames: one at a time.
  std::recursive_mutex m_frameLock;
  // Addresses of the stills put while paused (under m_frameLock); only what
  // the queues hold now is ever taken off them.
  std::vector<DFRAME*> m_queuedStills;
  // Numbers of the last frames handed to the transmit stream, oldest first,
  // and the one a paused output stands on (-1: none since stop).
  std::deque<int32_t> m_sentNumbers;
  // A play picture leaves with its own sound: while sound comes (any was
  // put since the last picture that went without), the oldest picture
  // waits for it, at most until the output's next frame time. A sound that
  // comes after its picture went without it (the first timecode of one of
  // the last pictures sent without sound) is dropped, not sent with the
  // next picture. Under m_frameLock.
  std::condition_variable_any m_soundCame;
  bool m_expectSound = true;
  std::deque<uint32_t> m_silentTcs;
  int32_t m_standing = -1;
  void NoteSent(int32_t number);
  int32_t ShownNumber();
};

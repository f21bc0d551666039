// The DekTec SDI board back-end: finds the first DekTec device, configures
// its port from the detected IO standard and receives every frame through
// the kit's matrix process. It captures only: play commands move the board
// state and its queues and send nothing. Transport commands and items are
// the board family's.
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>

#include "boardfamily.h"
#include "dtapi.h"

// Signal-format code of a detected IO-standard sub-value (0 when none) and
// back (false for a code without one).
uint32_t DekTecSignalOfSubValue(int subValue);
bool DekTecSubValueOfSignal(uint32_t signalFormat, int* subValue);
// The caption area of a frame record from the frame's ancillary packets:
// the first CEA-708 or OP-47 packet as the caption, then every packet that
// fits as an ST 436-1 element. Answers the caption length (0: no area) and
// the record's caption flags.
size_t DekTecCaptionArea(const dtapi::DtMxAncPacket* packets, size_t count, int32_t frameHeight, uint8_t* area,
                         size_t cap, uint32_t* flags, const dtapi::DtMxAncPacket** chosen);
// Kit result text of the result logger ("DecTecError: ..."), for the log.
const char* DekTecResultName(uint32_t result);
// Kit frame-status text of the skip line ("???" for an unknown status).
const char* DekTecFrameStatusName(int status);

class CDekTec : public CBoardFamily {
public:
  explicit CDekTec(uint32_t openFlags);
  ~CDekTec() override;

  int32_t Open(uint32_t mask, uint32_t value, uint32_t flags, void* name) override;
  int32_t Close() override;
  uint32_t OpenVideo(uint32_t mask) override;
  uint32_t OpenAudio(uint32_t mask) override;
  uint32_t OpenData(uint32_t) override { return 0xFFFFFFFFu; }
  int32_t SetAudioInfo(const XJQAUDIO*) override { return -1; }
  int32_t SetMode(MEDIACMD* cmd) override;
  int32_t SetModeItem(MEDIACMD* cmd) override;
  int32_t Frame(AvFrameStatus* statusOut, uint32_t* msOut, uint32_t x) override;
  int32_t SyncGetLocal(uint32_t* msOut, uint32_t fields, uint32_t x) override;

  bool m_noInput = false;
  bool m_noOutput = false;
  uint32_t m_audioFound = 0;
  uint32_t m_vancLineCC = 1;
  std::atomic<uint32_t> m_framesReceived{0}; // read by the board's status items off the frame thread
  uint32_t m_lastFrameMs = 0;

private:
  // Item 417: the input's standard as it reports it now.
  int32_t DetectItem(MEDIACMD* cmd);
  static void OnFrame(void* context, const dtapi::DtMxFrame* frame);
  void Receive(const dtapi::DtMxFrame* frame);
  uint32_t Logged(uint32_t result, int location) const;

  dtapi::DtDevice m_device;
  dtapi::DtInpChannel m_input;
  dtapi::DtOutpChannel m_output;
  dtapi::DtMxProcess m_matrix;
  int m_port = 1;
  bool m_open = false;
  // SetMode and the matrix thread's frames: one at a time.
  std::recursive_mutex m_frameLock;
};

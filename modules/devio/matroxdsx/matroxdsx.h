// The Matrox DSX / Xmio board back-end. The card carries media only along a
// topology of nodes and streams: "CorvaneQel-Passthrough" (input to host,
// while stopped and recording) or "CorvaneQel-Playback" (host to output,
// while paused and playing); the transport commands switch between them.
// The kit calls the board's node-notification callback for every buffer of
// the host node (a frame, or a field of the interlaced formats): captured
// buffers become frame records on the record lists, buffers to fill take
// the oldest play frame with its four pairs. A worker thread feeds the
// input to the meters while stopped and keeps unread lists short.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "boardfamily.h"
#include "capturecommon.h"
#include "deviopairmeasure.h"
#include "dsx.h"

// The picture, rate and resolution record of a signal-format code.
struct MatroxFormat {
  uint32_t width, height, rate, scale;
  dsx::SMvResolutionInfo res;
  bool known;   // false: the 720 x 486 fallback
};
MatroxFormat MatroxFormatOf(uint32_t signalFormat);
// Units of a node (fields for scan modes 1 and 2, else frames) and 100 ns
// ticks; 0 for formats the card's table does not hold.
uint64_t MatroxUnitsToTime(uint64_t units, const dsx::SMvResolutionInfo& res);
uint64_t MatroxTimeToUnits(uint64_t ticks, const dsx::SMvResolutionInfo& res);

// The first CEA-708 caption packet (DID 0x61, SDID 1) of a buffer's VANC
// lines (16-bit words, low bytes read) into the frame's caption record:
// four 0x80 bytes, 0x61, 0x01, then the packet from its count word on,
// n + 7 bytes for n data words. False when no line holds one.
bool MatroxReadCaptions(const uint16_t* vanc, uint32_t lines, uint32_t lineBytes, DFRAME* frame);
// The other way, for a buffer to send: blanks the VANC lines and, when
// `frame` carries a caption record of that form, writes its packet on the
// first line as ten-bit words (flags 0x000 0x3FF 0x3FF, SDID, DID, count,
// data, checksum; bit 8 the even parity, bit 9 its inverse). False when
// no packet was written (no record, one of another form, no room).
bool MatroxWriteCaptions(const DFRAME* frame, uint16_t* vanc, uint32_t lines, uint32_t lineBytes);

// The type a captured timecode counts in: the board's type for the rate,
// turned to its drop-frame form (4, 32) when the source's flag says so and
// to its non-drop form (2, 64) when not; 24, 25 and 50 keep theirs.
uint32_t MatroxTimecodeType(uint32_t type, bool dropFrame);
// A card timecode word (frames 0-5, seconds 6-12, minutes 13-19, hours
// 20-25, drop-frame flag 26) as a frame count of that type; false when its
// digits are no timecode of the rate.
bool MatroxTimecodeFrames(uint32_t word, uint32_t type, uint32_t* frames, uint32_t* usedType);

// A frame count as the card's timecode word in the digits of a type, with
// the drop-frame flag for the drop-frame types.
uint32_t MatroxTimecodeWord(uint32_t frames, uint32_t type);

// The IGMP version an ST 2110 receiver joins with, from its flow's flags
// (bits 20-22: 1 none, 4 version 3, any other version 2): 0, 3 or 2.
int MatroxIgmpMode(uint32_t flowFlags);

// The video record a "Compression" setting gives the board. codec: 1 the
// board's translator converts the frames, 0 it does not, -1 the previous
// choice stays. setting is what the board keeps (any value the table does
// not know becomes 0x1000000).
struct MatroxCompression {
  uint32_t setting;
  uint32_t code, handler;
  uint32_t bits;        // the "Bits" value after the row
  uint32_t depth;       // the board's bit depth word
  uint32_t pixelBits;   // the record header's bit count
  uint32_t lineBytes;
  int codec;
  bool masks;           // colour masks below are set
  uint32_t mask[4];
  bool hdDvSize;        // the HD DV coder takes the picture size
};
// in: the setting, Bits, the bit depth word, the record's code and bytes a
// line before the row, the compression-flags word, AvCodecCompression.
MatroxCompression MatroxCompressionOf(uint32_t compression, uint32_t bits, uint32_t depth, uint32_t previousCode,
                                      uint32_t previousLineBytes, uint32_t width, uint32_t height, uint32_t flagsWord,
                                      uint32_t codecCode);
extern const char* const kMatroxPassthrough;
extern const char* const kMatroxCapture;
extern const char* const kMatroxPlayback;

class CKVMatrox : public CBoardFamily, public dsx::CMvUnknown, public dsx::IMvNodeNotificationCallback {
public:
  explicit CKVMatrox(uint32_t openFlags);
  ~CKVMatrox() override;

  int32_t Open(uint32_t mask, uint32_t value, uint32_t flags, void* name) override;
  int32_t Close() override;
  uint32_t OpenVideo(uint32_t mask) override;
  uint32_t OpenAudio(uint32_t mask) override;
  uint32_t OpenData(uint32_t) override { return 0xFFFFFFFFu; }
  int32_t SetMode(MEDIACMD* cmd) override;
  int32_t Frame(AvFrameStatus* statusOut, uint32_t* msOut, uint32_t flags) override;
  // A frame put at speed 0 while paused is a still: what the paused output
  // shows, never a frame of the next play.
  int32_t PutPlayFrame(DFRAME** frame, uint32_t kind, uint64_t value, uint32_t audioMask) override;
  std::atomic<uint32_t> m_stillsShown{0};

  // The kit's interface: the board's lifetime is avOpen's, never the
  // reference count's.
  dsx::HRESULT QueryInterface(const dsx::MvGuid&, void** out) override
  {
    if (out) *out = nullptr;
    return dsx::MV_E_NOT_SUPPORTED;
  }
  uint32_t AddRef() override { return NonDelegatingAddRef(); }
  uint32_t Release() override { return NonDelegatingRelease(); }
  dsx::HRESULT OnNodeNotification(dsx::SMvNodeNotificationCallbackParameters& buffer) override;

  // Topologies (all on the caller's thread). The kit may still call the
  // buffer callback of a topology until it is destroyed.
  virtual void DestroyTopology(const char* name);
  void SelectSystemClock();
  dsx::HRESULT CreateTopology(const char* name);
  dsx::HRESULT BuildTopologyPassthrough(const char* name);
  dsx::HRESULT BuildTopologyPlayback(const char* name);

  uint32_t m_isDsx = 0;
  uint32_t m_useTimeOfDayTimecode = 0;   // read back at Close
  dsx::SMvResolutionInfo m_res;
  uint64_t m_baseDepth = 2, m_depth = 4;
  std::atomic<uint32_t> m_framesCaptured{0};
  std::atomic<uint32_t> m_framesPlayed{0};
  std::atomic<uint32_t> m_lastCallbackMs{0};
  std::atomic<int32_t> m_lastPlayedNumber{-1};
  // Captured frames the worker has handed to the preview (outside record).
  std::atomic<uint32_t> m_framesPreviewed{0};
  // Worker passes ended by an exception (logged; the loop goes on).
  std::atomic<uint32_t> m_workerFaults{0};

private:
  void InputBuffer(dsx::SMvNodeNotificationCallbackParameters& p, uint32_t parity);
  void OutputBuffer(dsx::SMvNodeNotificationCallbackParameters& p, uint32_t parity);
  void FillAudio(dsx::SMvNodeNotificationCallbackParameters& p, DFRAME* const pairs[4], uint32_t from, bool keepRest);
  void QueueCaptured();
  void ReadTimecodes(const dsx::SMvNodeNotificationCallbackParameters& p);
  void FreeCurrent();
  DFRAME* TakeQueuedStill();
  void DropQueuedStills();
  void Worker();
  void WorkerPass();
  // Close's write-back of the board's settings (and the store's save).
  void StoreSettings();
  // The monitors, scope, level tables and loudness meters of a frame the
  // card moved (its pairs may be null).
  void FeedMonitors(DFRAME* video, DFRAME* const pairs[4]);
  void NodeSettings(bool card, bool output, dsx::SMvNodeSettings* node, dsx::SMvNodeSettingsVideo* video,
                    bool* audio, bool* vanc);
  void Logged(dsx::HRESULT hr, const char* format) const;
  // An ST 2110 connector set from an IP flow: each port and address its
  // flag bits name; igmp -1 for a sender, audioChannels 0 but for an audio
  // sender. The log lines name the connector.
  dsx::HRESULT SetIpConnector(dsx::IMvIpConnector* c, const IpFlowConfig& flow, int igmp, uint32_t audioChannels,
                              const char* title, const char* getFailed, const char* setFailed);
  bool m_ipInput = false;   // the input topology reads an ST 2110 input

  dsx::TMvSmartPtr<dsx::IMvSystemConfiguration> m_sysCfg;
  dsx::TMvSmartPtr<dsx::IMvCardConfiguration> m_card;
  dsx::TMvSmartPtr<dsx::IMvFlexEngine> m_flex;
  dsx::TMvSmartPtr<dsx::IMvSystemTopology> m_topology;
  dsx::TMvSmartPtr<dsx::IMvSystemClock> m_clock;
  dsx::TMvSmartPtr<dsx::IMvInputStream> m_input;
  dsx::TMvSmartPtr<dsx::IMvNode> m_cardNode;
  dsx::TMvSmartPtr<dsx::IMvOutputStream> m_output;
  dsx::TMvSmartPtr<dsx::IMvTransferStream> m_transfer;
  dsx::TMvSmartPtr<dsx::IMvHostNode> m_hostNode;
  bool m_opened = false;
  bool m_nodeRefTaken = false;
  uint32_t m_cardIndex = 0;

  // The callback's own state (the kit's thread only, under m_mediaLock).
  std::recursive_mutex m_mediaLock;
  std::atomic<int32_t> m_cbState{19};
  DFRAME* m_curVideo = nullptr;
  DFRAME* m_curAudio[4] = {};
  uint32_t m_audioCapacity = 0;
  int32_t m_carry[16 * 8] = {};
  uint32_t m_carryCount = 0;
  uint32_t m_taken = 0;
  bool m_fieldStarted = false;
  // A still went into a card buffer during this pause: the card may not
  // have sent it yet, and the next play restarts the output without it.
  bool m_stillOnCard = false;
  uint32_t m_badTimecode = 0;   // sources whose unreadable word was logged
  // The loudness groups read across the four pairs of each frame.
  DevioPairMeasure m_meter;
  // The board's VITC and LTC types (OpenVideo's, by the rate) as the
  // buffer callback reads them: the information record's copies are
  // rewritten by the base's GetBoardInfo on the translator's thread.
  std::atomic<uint32_t> m_vitcType{0}, m_ltcType{0};
  // Stills put while paused and not yet shown (under m_mediaLock).
  std::vector<DFRAME*> m_queuedStills;
  // A codec row's pictures reach the play list as the translator's own
  // frames, which carry the frame information of the ones put: a still is
  // known there by its mark (every picture put is marked, stills or not).
  std::vector<DFRAME*> TakeMarkedStills();
  DFRAME* m_still = nullptr;   // the one being shown field by field

  std::atomic<int64_t> m_halfPeriodUs{16683};
  std::atomic<bool> m_run{false};
  // A codec row: the record holds the codec's frames while the card moves
  // the board's own 4:2:2 pictures (v210 at 10 bits, else 8-bit), which the
  // translator turns into them and back.
  std::atomic<bool> m_translate{false};
  uint32_t m_cardBits = 10;
  uint32_t m_cardLineBytes = 0;
  // DVCPRO HD (Compression 2048): the translator codes a narrower raster
  // than the card's (1280 or 1440 for 1080 lines, 960 for 720), so its
  // pictures are resampled across each line on the way in and out; 0 for
  // every other row. Each scaler and buffer belongs to one callback.
  uint32_t m_dvHdWidth = 0;
  CaptureDvHdLines m_dvHdIn;    // capture
  CaptureDvHdLines m_dvHdOut;   // output
  // A recorded picture narrowed for the coder, a decoded one widened for
  // the card, in place; false (logged) when it cannot be.
  bool NarrowForDvHd(DFRAME* v);
  bool WidenForDvHd(DFRAME* f);
  std::mutex m_workerLock;
  std::condition_variable m_workerWake;
  std::thread m_worker;
};

// The kit's error reports of a topology: logged, nothing else.
class CMvErrorCallbackHandler : public dsx::CMvUnknown, public dsx::IMvSystemTopologyErrorCallback {
public:
  CMvErrorCallbackHandler() : dsx::CMvUnknown(L"CMvErrorCallbackHandler") {}
  dsx::HRESULT QueryInterface(const dsx::MvGuid&, void** out) override
  {
    if (out) *out = nullptr;
    return dsx::MV_E_NOT_SUPPORTED;
  }
  uint32_t AddRef() override { return NonDelegatingAddRef(); }
  uint32_t Release() override { return NonDelegatingRelease(); }
  dsx::HRESULT OnError(const dsx::SMvErrorInformation& info) override;
  // The line logged for a report (tests).
  static std::string Describe(const dsx::SMvErrorInformation& info);
};

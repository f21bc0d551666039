// The IP video board back-end: a board channel whose video and audio come
// from and go to ST 2110 flows through the network media library. The
// driver thread "Devio::IPVideoThread" receives frames into the record
// queues while stopped or recording and sends the play queues while
// playing; the sync thread follows the last frame time of the flow in use.
// Transport commands and items are the board family's.
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "boardfamily.h"
#include "deviopairmeasure.h"

struct NetIOSenderHandle;
struct NetIORecvFrame;
struct KVCODEC;

// Picture and rate of a signal format this board carries; false for codes
// it does not know. The rate comes from the code's rate byte.
bool IpVideoRasterOf(uint32_t signalFormat, BoardRaster* r);
// IP video types whose sender codes the pictures (TR-01, RTP, UDP, SRT).
inline bool IsCompressedIpType(uint32_t type) { return type == 8 || type == 32 || type == 64 || type == 256; }
// The signal format of a received picture (0xFFFFFFFF when this board
// carries none like it): the inverse of IpVideoRasterOf.
uint32_t IpVideoSignalOf(int32_t width, int32_t height, uint32_t rate, uint32_t scale, bool interlaced);
// Bytes of one frame's sound in a pair's 32-bit stereo records at a video
// rate (the longest frame of the cadence), computed without overflow.
uint64_t IpVideoAudioFrameBytes(uint32_t rate, uint32_t scale);

// The picture format a Compression value gives the board's video record.
struct IpVideoFormat {
  uint32_t compression;    // the row taken: values outside the table become 0x1000000
  uint32_t code, handler;  // the record's bitmap code and stream handler
  uint16_t bitCount;
  uint32_t depth;          // the board's bit depth (8 or 10, 0: left as it was)
  uint32_t bytesPerLine;
  uint32_t sizeImage;      // the whole picture
  uint32_t transferFourCC; // what the play transfer hands on (0: RGB)
  bool codec;              // the board's translator makes the pictures
  bool carried;            // the send path carries the row
  // RGB and 16-bit 4:2:2 rows: the uncompressed flows carry their pictures
  // as v210, converted as they leave and as they arrive.
  bool converted;
};
// bits: the board's Bits setting; codecCode its AvCodecCompression.
IpVideoFormat IpVideoFormatOf(uint32_t compression, uint32_t bits, uint32_t codecCode, uint32_t width,
                              uint32_t height);

// Working buffers of the RGB and 16-bit 4:2:2 conversions to and from the
// flows' v210: 16-bit planes and a picture of rows.
struct IpVideoRgbScratch {
  std::vector<uint16_t> planes;
  std::vector<uint8_t> rows;
};

class CKVIPVideo : public CBoardFamily {
public:
  explicit CKVIPVideo(uint32_t openFlags);
  ~CKVIPVideo() override;

  int32_t Open(uint32_t mask, uint32_t value, uint32_t flags, void* name) override;
  int32_t Close() override;
  uint32_t OpenVideo(uint32_t mask) override;
  uint32_t OpenAudio(uint32_t mask) override;
  uint32_t OpenData(uint32_t) override { return 0xFFFFFFFFu; }
  int32_t Frame(AvFrameStatus* statusOut, uint32_t* msOut, uint32_t x) override;
  // A video frame is refused (4) while more than 30 wait to be sent: the
  // caller is held to the network's pace rather than filling memory.
  int32_t GetPlayFrame(DFRAME** out, uint32_t bytes, uint32_t kind) override;
  // The family's transport under the board's lock, which the driver
  // thread holds while it reads the state and the counters.
  int32_t SetMode(MEDIACMD* cmd) override;

  // Makes sure the sender (send) or the receiver exists, closing the other.
  int32_t OpenNetIO(bool send);
  // The sender now in use, or null (its SDP tells a reader the flows).
  NetIOSenderHandle* Sender();
  // The receiver now in use, or null (a kvnetio receiver handle).
  void* Receiver();

  std::atomic<uint32_t> m_framesReceived{0};
  // Recorded pictures freed unread because the record queue held more
  // than its five (the reader fell behind the input).
  std::atomic<uint32_t> m_recordsOverrun{0};
  std::atomic<uint32_t> m_framesSent{0};
  // The record's frames are the codec translator's: the caller hands and
  // takes the row's coded frames, the flows carry the 4:2:2 pictures.
  std::atomic<bool> m_translate{false};
  // Received pictures the monitors and the preview were given, and the
  // packet-timing frames handed to the scope engine.
  std::atomic<uint32_t> m_framesMonitored{0};
  std::atomic<uint32_t> m_packetFrames{0};
  std::atomic<uint32_t> m_lastFrameMs{0};
  uint32_t m_transferFourCC = 0;

private:
  void DriverLoop();
  void SyncLoop();
  // Each answers the milliseconds to wait before the next pass.
  uint32_t TransferEEFrame();
  uint32_t TransferPlayFrame();
  // The received block (24-bit widened to 32) measured by the loudness
  // meters, routed by the input channel map into the pair meters, then
  // one 32-bit stereo frame a pair into pairs (those the block carries;
  // none when nobody takes them).
  void SplitSound(NetIORecvFrame* rec, int32_t number, uint32_t ms, bool wanted, DFRAME* pairs[DEVIO_AUDIO_PAIRS]);
  // The packet records the receiver copied for the picture, to the scope.
  void QueuePacketInfo(const NetIORecvFrame& rec);
  // Each sent frame to the monitors and the preview, its sound to the
  // pair meters, the loudness meters and the scope.
  void MonitorSent(DFRAME* video, DFRAME* const* pairs, uint32_t count);
  // The coding types' sent pictures reach the monitors and the preview on
  // the monitor thread "Devio::IPVideoMonitorVideoThread", one at a time:
  // a picture sent while the thread still shows the one before is not
  // shown (the sender is never held up by the monitors).
  void OfferToMonitor(const DFRAME* sent);
  void MonitorLoop();
  // The picture the monitors are shown for a sent frame: the frame itself
  // when they read its layout (the board's record), a v210 decode of it
  // when it is coded (JPEG 2000 for TR-01), else none.
  DFRAME* DecodeMonitorFrame(DFRAME* sent);
  // The received ancillary data into the frame's caption area, and the
  // timecodes its ATC packets carry into the frame's LTC and VITC.
  void TakeAncillary(DFRAME* v, const NetIORecvFrame& rec);
  uint32_t PeriodMs() const;
  int32_t State();
  void CloseNetIO();

  std::atomic<bool> m_running{false};
  std::atomic<bool> m_opened{false};   // from Open to the Close that writes the settings back
  std::thread m_driver;
  std::thread m_sync;
  std::thread m_monitor;  // started by the first coded play transfer
  // The sent picture waiting for the monitor thread: put in by the driver
  // thread only when empty, emptied by the monitor thread once shown.
  std::atomic<DFRAME*> m_monitorFrame{nullptr};
  // The monitor thread's decoder of coded sent pictures: opened by that
  // thread on the first one, closed by Close once the thread ended.
  KVCODEC* m_monitorCodec = nullptr;
  bool m_monitorCodecFailed = false;
  // The receiver and sender handles: one at a time, made and closed by the
  // driver thread (and Close once the threads ended).
  std::mutex m_netLock;
  void* m_receiver = nullptr;
  NetIOSenderHandle* m_sender = nullptr;
  std::atomic<bool> m_videoOpen{false};
  std::atomic<uint32_t> m_periodMs{33};
  int32_t m_frameCounter = 0;
  uint64_t m_lastStamp = 0;
  // The received pictures' 90 kHz media time, carried over the 33-bit
  // stamp's wrap (-1 before the first picture).
  int64_t m_mediaTicks = -1;
  uint32_t m_stampCount = 0;
  uint64_t m_stampSum = 0;
  // The millisecond slot of the last frame sent (the whole 32-bit range of
  // the clock, which runs past 2^31 after 24.8 days), -1 while unset.
  int64_t m_lastSendSlot = -1;
  uint8_t* m_audioBuffer = nullptr;
  uint32_t m_audioCapacity = 0;
  std::vector<uint8_t> m_ancBuffer;  // the receiver's ancillary data of a picture
  std::vector<int32_t> m_soundBlock; // a received block as 32-bit samples
  // The receiver's packet records of a picture, while a scope engine
  // takes them (the engine copies what it keeps).
  DFRAME* m_packetFrame = nullptr;
  DevioPairMeasure m_playMeter;
  // The driver thread's, for pictures of RGB and 16-bit records.
  IpVideoRgbScratch m_rgbScratch;
  // The board's lock for what the driver thread and the av* callers share.
  std::recursive_mutex m_frameLock;
};

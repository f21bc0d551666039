// CAVCodec: the per-board codec translator. A board moves frames in its own
// picture format; the caller may hand over or ask for frames in a file
// compression or a picture layout the board does not carry. While the
// translator's thread runs, the board's play path puts the caller's frames
// on the translator's play lists and its record path puts captured frames
// on the record lists; the translator converts them (slow compressed ones on
// short-lived job threads, one codec instance per worker) and puts the
// results on the board's own queues in the order the frames arrived.
//
// Ownership: a frame belongs to the list it is on, the step or job that took
// it, or the board queue it was given to; whoever takes a frame off a list
// frees it unless it hands it on. Frames flagged 0x1000 belong elsewhere and
// are only unlinked.
//
// Lifetime: a translator is made by its board (new CAVCodec(board, channel))
// and ended with CAVCodec::Delete (or the board's codecDelete service),
// never with delete: job threads that outlive a stop keep the object alive,
// and the last of them frees it. The board pointer is let go of first, so a
// late job never touches a board that has gone.
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "capturecommon.h"
#include "codecinfo.h"
#include "deviobase.h"

#define AVCODEC_MAX_WORKERS 32

// Frame flags and position flags the translator reads.
#define AVCODEC_F_PASSTHROUGH 0x8u        // data needs no conversion
#define AVCODEC_F_SKIP 0x40000000u        // skip marker
#define AVCODEC_F_OFFSET_APPLIED 0x1u
#define AVCODEC_POS_FLUSH 0x40000000u     // empty the target down to the two newest first
#define AVCODEC_POS_NO_SPLIT 0x40u

class CAVCodec;

// One per-frame job; allocated by SendCodecCoreFrame, freed by its thread.
struct CodecJob {
  d_ListLink links;
  CAVCodec* translator;
  DFRAME* source;
  DFRAME* destination;
  KVCODEC_HANDLE codec;
  int32_t direction; // 1 record, 2 play
  d_List* target;
};

class CAVCodec {
public:
  CAVCodec(CDevio* board, uint32_t channel);
  CAVCodec(const CAVCodec&) = delete;
  CAVCodec& operator=(const CAVCodec&) = delete;

  // Stops the thread and ends the translator; null does nothing.
  static void Delete(CAVCodec* codec);

  void StartThread();
  void StopThread();
  bool IsRunning() const;
  void SetQuality(uint32_t quality);
  uint32_t GetQuality() const;
  int32_t SetPrivateData(const void* record);
  void SetNewGuid();
  void SetMetaData(const XJQINFO* info);
  uint32_t SetOption(uint32_t value);
  void m_setSoftwareLUTS();
  uint32_t CountRecFrames();
  uint32_t CountPlayFrames();
  d_List* NextPlayList();
  // Bytes waiting on the record side: the head frame of the first non-empty
  // list of 2 to 5 (else list 1) times that list's count.
  uint32_t RecQueuedBytes();
  d_List* GetCompRecList() { return m_compRecQ; }
  d_List* GetTiffRecList() { return m_tiffRecQ; }
  d_List* GetDpxRecList() { return m_dpxRecQ; }
  d_List* Get420RecList() { return m_420RecQ; }
  d_List* GetCompPlayList() { return m_compPlayQ; }
  d_List* GetDpxPlayList() { return m_dpxPlayQ; }
  d_List* GetTiffPlayList() { return m_tiffPlayQ; }
  d_List* Get420PlayList() { return m_420PlayQ; }
  d_List* Get4224PlayList() { return m_4224PlayQ; }
  d_List* Get4224RecList() { return m_4224RecQ; }
  void m_clearQ(d_List* list);
  void m_flushQ(d_List* list, uint32_t keep);
  void FlushPlayQ();
  void ClearPlayQ();
  void ClearRecQ();
  uint32_t GetThreadCount(uint32_t compression, uint32_t channels);

  // The thread and its jobs (deviocodecthread.cpp).
  struct XlatStart {
    CAVCodec* codec;
    uint32_t generation;
  };
  static uint32_t VideoTranslateThread(void* start);   // takes an XlatStart made by StartThread
  uint32_t OpenCodecs();
  int32_t SendCodecCoreFrame(DFRAME* source, DFRAME* destination, KVCODEC_HANDLE codec, int32_t direction,
                             d_List* target);
  static uint32_t CodecCoreFrame(void* job);
  int32_t AddToList(d_List* list, DFRAME* frame);
  // A picture the translator hands the board's monitors: DVCPRO HD's coded
  // raster (narrower than the board's) is widened back to the board's, as
  // the boards' record and play paths do, so the monitors never show the
  // squeezed picture; every other frame goes to the board as it is.
  int32_t ShowPicture(CDevio* board, DFRAME* frame);

  // Frames the translator could not convert or deliver and freed instead,
  // and conversions that failed (for tests and diagnostics).
  std::atomic<uint32_t> m_dropped{0};
  std::atomic<uint32_t> m_failed{0};
  // Set when a direction's instances need every frame in order (long-GOP):
  // those frames are converted on the translate thread, in order, and the
  // codec's own threads give the speed.
  bool m_playSequential{};
  bool m_recSequential{};
  // Set when the board cleared the play lists: the decoder's held pictures
  // belong to the old stream and are dropped before the next frame.
  std::atomic<bool> m_playRestart{false};
  // Milliseconds a job waits for its turn at most (3 ms polls).
  uint32_t m_turnPolls = 20000;

  // --- Members, as the board and the thread use them --------------------------
  CDevio* m_board;
  uint32_t m_channel;
  d_List* m_jobs;
  KVCODEC_HANDLE m_recCodec[AVCODEC_MAX_WORKERS];
  KVCODEC_HANDLE m_playCodec[AVCODEC_MAX_WORKERS];
  XJQVIDEO m_vid;
  XJQINFO m_info;
  std::atomic<uint32_t> m_opening;
  std::atomic<uint32_t> m_running;
  d_List* m_dpxRecQ;
  d_List* m_dpxPlayQ;
  d_List* m_compRecQ;
  d_List* m_compPlayQ;
  d_List* m_tiffRecQ;
  d_List* m_tiffPlayQ;
  d_List* m_420RecQ;
  d_List* m_420PlayQ;
  d_List* m_4224RecQ;
  d_List* m_4224PlayQ;
  uint32_t m_instances;
  KVHANDLE m_thread;
  uint32_t m_threadId;
  // Each start's number: a thread let go by a stop that did not see it end
  // leaves its loop once a later start has come, and closes nothing.
  std::atomic<uint32_t> m_threadGeneration{0};
  std::atomic<int32_t> m_liveThreads{0};
  // Instances a let-go thread left in the slots when a later start opened
  // its own: that thread's jobs may still hold them, so they close with the
  // others (closeInstances), never in use. Under m_instanceLock.
  std::vector<KVCODEC_HANDLE> m_retired;
  std::atomic<uint32_t> m_priority;   // set again by a start while the translator reads it for its jobs
  uint32_t m_cpuCount;
  uint32_t m_cursor;
  std::atomic<uint32_t> m_threadCount;
  uint32_t m_playBase;
  uint32_t m_recBase;
  std::atomic<uint32_t> m_option;   // set by the board while the translator may be reading it
  // DVCPRO HD's coded samples a line and its lines when narrower than the
  // board's raster (0: pictures are coded at the board's), set by
  // OpenCodecs; the widener of the monitors' copies.
  std::atomic<uint32_t> m_dvHdCoded{0};
  std::atomic<uint32_t> m_dvHdLines{0};
  std::atomic<uint32_t> m_dvHdWide{0};   // the board's samples a line
  CaptureDvHdLines m_dvHdMonitor;
  uint32_t m_multiOutCount;
  uint32_t m_multiOutStep;
  // The identifier of the last SetNewGuid (all zero before it): instances
  // opened after it take it too.
  uint8_t m_guid[16]{};
  // Set once SetMetaData handed a record over: instances opened later take
  // that record, not the board's own fields.
  bool m_metaGiven = false;

  // Held shared by the thread and the jobs while they use m_board; taken
  // exclusively to let go of the board.
  std::shared_mutex m_boardLock;
  // Guards the instance slots (opened and closed by the thread) and the
  // settings in m_vid and m_info against the caller's settings calls.
  mutable std::mutex m_instanceLock;

  // References: the owner, the running thread and each job.
  void AddRef() { m_refs.fetch_add(1); }
  void Release();

private:
  ~CAVCodec();
  void closeInstances();
  std::atomic<int32_t> m_refs{1};
  uint32_t m_remembered420Length{};
  friend struct CAVCodecThreadState;
};

// Whether the codec library has an encoder for a picture code (a board
// whose translator would open none records nothing).
bool DevioCodecCanEncode(uint32_t code);

// The picture layout the translator opens a DNx, ProRes, AVC-Intra, MPEG-2
// or DV coder for at a board's bit depth: '2vuy' or 'v210' (as 32-bit
// codes), 0 where the coder takes the board's 32-bit RGB picture or is none
// of these.
uint32_t DevioCodecPictureLayout(uint32_t code, uint32_t depth);

// Process-wide count of worker indexes whose instances are open.
int32_t DevioCodecWorkerCount();

// Registers the translator's operations in the board's service table (done
// when devio loads; callable again).
void DevioCodecRegister();

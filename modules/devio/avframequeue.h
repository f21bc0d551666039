// CAVFrameQueue: a small self-locking ring of frame-status snapshots.
//
// A board derives from it beside CDevio. Its capture or output thread
// appends one snapshot per frame it has shown or captured, keyed by the
// frame number; the query paths (Frame, Status, look-up by number) read
// snapshots back from other threads. The producer never waits for readers:
// a full ring overwrites its oldest snapshot. Readers copy descriptors out
// rather than hold pointers into the ring, so a slot can be overwritten at
// any time without invalidating what a reader holds.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "dframe.h"
#include "kvos.h"

// The frame information block of a DFRAME, from its frame number (+36) to
// +8412: what a board keeps as its current frame status and what the ring
// stores per frame. It is a byte image of that part of the record, so the
// offsets below are those of DFRAME minus 36.
#pragma pack(push, 4)
typedef struct AvFrameStatus {
  int32_t frameNumber;        // +0    (DFRAME +36) the current frame number
  uint32_t tc1;               // +4    LTC as a frame count
  uint32_t ub1;               // +8
  uint32_t tc2;               // +12   VITC as a frame count
  uint32_t ub2;               // +16
  uint32_t ms;                // +20   presentation time in ms
  // +24 the picture's colour description (ISO/IEC 23091-2 code points),
  // 0 while no board has said it
  uint32_t colourPrimaries;   // +24
  uint32_t colourTransfer;    // +28
  uint32_t colourMatrix;      // +32
  uint32_t captionFlags;      // +36
  uint32_t captionLength;     // +40
  uint8_t caption[DFRAME_CAPTION_BYTES]; // +44
  uint8_t* ancillary;         // +8236 (DFRAME aux): the frame's ancillary (or status text) bytes
  uint32_t ancillaryLength;   // +8244 (DFRAME auxSize)
  uint8_t reserved8248[128];  // +8248, up to the record's position word
} AvFrameStatus;

#define AV_FRAME_STATUS_OFFSET 36u   // where the block starts in a DFRAME
#define AV_FRAME_STATUS_BYTES 8376u
#define AV_FRAME_ANC_MAX 1023u       // most ancillary bytes a descriptor carries
#define AV_FRAME_ANC_BYTES 1028u     // room for them in a descriptor
#define AV_FRAME_ADD_ANC 0x8000u     // m_frameAdd flag: copy the frame's ancillary bytes

// One ring entry, copied whole in and out. The status's ancillary pointer
// is the producer's and may be stale by the time a reader looks; the bytes
// that belong to the snapshot are the descriptor's own `ancillary`.
typedef struct AvFrameDescriptor {
  AvFrameStatus status;       // +0
  uint32_t ancillaryLength;   // +8376: valid bytes in `ancillary`, 0 to 1023
  uint8_t ancillary[AV_FRAME_ANC_BYTES]; // +8380
} AvFrameDescriptor;
#pragma pack(pop)

static_assert(sizeof(AvFrameStatus) == AV_FRAME_STATUS_BYTES, "frame status block size");
static_assert(offsetof(DFRAME, frameNumber) == AV_FRAME_STATUS_OFFSET, "status block starts at the frame number");
static_assert(AV_FRAME_STATUS_OFFSET + AV_FRAME_STATUS_BYTES <= offsetof(DFRAME, position),
              "status block ends before the record's position word");
static_assert(offsetof(AvFrameStatus, tc1) == offsetof(DFRAME, tc1) - AV_FRAME_STATUS_OFFSET, "tc1");
static_assert(offsetof(AvFrameStatus, ms) == offsetof(DFRAME, ms) - AV_FRAME_STATUS_OFFSET, "ms");
static_assert(offsetof(AvFrameStatus, captionFlags) == offsetof(DFRAME, captionFlags) - AV_FRAME_STATUS_OFFSET,
              "caption flags");
static_assert(offsetof(AvFrameStatus, captionLength) == offsetof(DFRAME, captionLength) - AV_FRAME_STATUS_OFFSET,
              "caption length");
static_assert(offsetof(AvFrameStatus, caption) == offsetof(DFRAME, caption) - AV_FRAME_STATUS_OFFSET, "caption");
static_assert(offsetof(AvFrameStatus, ancillary) == 8236, "status text / ancillary pointer");
static_assert(offsetof(AvFrameStatus, ancillary) == offsetof(DFRAME, aux) - AV_FRAME_STATUS_OFFSET,
              "ancillary pointer is the record's aux pointer");
static_assert(offsetof(AvFrameStatus, ancillaryLength) == offsetof(DFRAME, auxSize) - AV_FRAME_STATUS_OFFSET,
              "ancillary length is the record's aux size");
static_assert(sizeof(AvFrameDescriptor) == 9408, "descriptor size");
static_assert(offsetof(AvFrameDescriptor, ancillaryLength) == AV_FRAME_STATUS_BYTES, "descriptor ancillary length");

// The status block inside a frame record, as bytes. Copy it with memcpy
// (AV_FRAME_STATUS_BYTES) rather than reading DFRAME members through an
// AvFrameStatus pointer.
inline const AvFrameStatus* avFrameStatusOf(const DFRAME* frame)
{
  return frame ? reinterpret_cast<const AvFrameStatus*>(reinterpret_cast<const uint8_t*>(frame) + AV_FRAME_STATUS_OFFSET)
               : nullptr;
}
inline AvFrameStatus* avFrameStatusOf(DFRAME* frame)
{
  return frame ? reinterpret_cast<AvFrameStatus*>(reinterpret_cast<uint8_t*>(frame) + AV_FRAME_STATUS_OFFSET) : nullptr;
}

class CAVFrameQueue {
public:
  // A ring of n slots holds at most n - 1 snapshots. Both arrays start
  // zeroed. A ring whose arrays could not be allocated (or of size 0) logs
  // once and then stays empty: appends are dropped, readers get zeroes.
  explicit CAVFrameQueue(uint32_t n);
  virtual ~CAVFrameQueue();

  CAVFrameQueue(const CAVFrameQueue&) = delete;
  CAVFrameQueue& operator=(const CAVFrameQueue&) = delete;

  // Appends one snapshot of `status` under `key`. With AV_FRAME_ADD_ANC in
  // flags the frame's ancillary bytes (status->ancillary, status->
  // ancillaryLength) come along when the length is 1 to 1023; otherwise
  // the descriptor carries none. Appending to a full ring drops the oldest.
  void m_frameAdd(const AvFrameStatus* status, uint32_t key, uint32_t flags);

  // Snapshots queued.
  uint32_t Count();

  // Drops every snapshot, under the lock; the one at the read position
  // stays readable (PeekAtOrAfter, SkipAndPeek) until the next append.
  void Empty();

  // Drops snapshots whose key is below `key` (unsigned), always keeping
  // the newest, and copies the oldest remaining one to out without
  // consuming it. Answers out.
  AvFrameDescriptor* PeekAtOrAfter(AvFrameDescriptor* out, uint32_t key);

  // Consumes up to `count` snapshots, always leaving the newest, and copies
  // the last one consumed to out; with one snapshot (or nothing consumed)
  // it copies the oldest without consuming it. Answers out.
  AvFrameDescriptor* SkipAndPeek(AvFrameDescriptor* out, int32_t count);

  // The inline ancillary bytes of the snapshot at the read position: set
  // to `n` bytes (at most AV_FRAME_ANC_MAX are kept; 0 clears them), or
  // copied out (at most `capacity`, the count answered) with its key.
  void SetReadAncillary(const void* bytes, uint32_t n);
  uint32_t ReadAncillary(void* out, uint32_t capacity, uint32_t* key);

private:
  // Under the lock.
  uint32_t countLocked() const;
  bool usable() const { return m_descriptors && m_keys && m_ringSize != 0; }
  void copyOut(AvFrameDescriptor* out, uint32_t index) const;

  AvFrameDescriptor* m_descriptors = nullptr; // n + 2, one block
  uint32_t* m_keys = nullptr;                 // n + 2
  uint32_t m_write = 0;                       // the slot the next append fills
  uint32_t m_read = 0;                        // the oldest snapshot still queued
  uint32_t m_ringSize = 0;                    // n
  KV_CRITICAL_SECTION m_ringLock;
};

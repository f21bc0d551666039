// The decoder behind an idec handle: its pictures, parameter sets, the
// stream layer's state and the workers that parse and reconstruct.
#pragma once

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "hugepages.h"
#include "mfxpath.h"
#include "intradec.h"
#include "jobs.h"
#include "mblayer.h"
#include "mbrecord.h"
#include "nal.h"
#include "paramsets.h"
#include "sei.h"
#include "slicehdr.h"
#include "timedlock.h"

namespace intradec {

constexpr uint32_t kMaxWorkers = 28;

enum PictureState : uint8_t {
  kPicFree = 0,
  kPicBuilding,   // slices are arriving
  kPicQueued,     // complete, waiting for a worker
  kPicDecoding,   // a worker reconstructs it
  kPicDecoded,    // waiting for output
};

// What tells the slices of one picture from the next (7.4.1.2.4).
struct FirstSlice {
  uint32_t frameNum, ppsId, pocLsb, idrPicId;
  int32_t deltaBottom, delta0, delta1;
  uint8_t field, bottom, refZero, idr;
};

// How a picture marks the references once it is complete (8.2.5): taken
// from its first slice, applied when the next picture starts, so that every
// slice of it builds its lists from the same references.
struct PendingMarking {
  bool pending = false;
  uint8_t refIdc = 0, idr = 0, adaptive = 0, field = 0;
  uint32_t frameNum = 0, currPicNum = 0, count = 0;
  Mmco ops[kMaxMmcoOps];
};

struct Picture;

// A macroblock row's count of decoded macroblocks, alone in its cache line:
// side-by-side slices count neighbouring rows at every macroblock.
struct alignas(64) RowCount {
  std::atomic<uint32_t> n{0};
};

// One entry of a slice's reference list: a frame (parity 0) or one field.
struct RefEntry {
  Picture* pic = nullptr;  // null: no reference picture
  uint8_t parity = 0;      // 0 frame, 1 top field, 2 bottom field
  uint8_t longTerm = 0;
  int32_t picNum = 0;      // PicNum, or LongTermPicNum for a long-term entry
  int64_t poc = 0;
};

// The final lists of one P or B slice.
struct SliceRefLists {
  uint32_t decodeIndex = 0;
  uint32_t firstMb = 0;
  int32_t sliceType = 0;
  uint32_t frameNum = 0;
  uint8_t parity = 0;  // of the current picture
  int64_t poc = 0;
  uint32_t count[2] = {0, 0};
  RefEntry entry[2][kMaxRefIdx];
};

using SliceListObserver = void (*)(void* ctx, const SliceRefLists& lists);

struct Picture {
  PictureState state = kPicFree;
  uint32_t decodeIndex = 0;
  uint32_t period = 0;          // IDR or MMCO 5 starts a new one; output is ordered within it
  int64_t poc = 0;
  uint64_t tag = 0;
  uint32_t error = 0;           // the picture's own error: it is reported, not delivered
  bool isReference = false;
  bool outputDone = false;
  bool idr = false;
  uint8_t fields = 0;           // bit 0 top, bit 1 bottom
  bool codedAsFields = false;   // field pictures (a pair, or a field without its other)
  uint8_t fieldsOut = 0;        // fields already delivered on their own (open flag 0x4)
  uint32_t frameNum = 0;
  int32_t frameNumWrap = 0;
  int64_t pocMsb = 0, pocLsb = 0, topPoc = 0, bottomPoc = 0, frameNumOffset = 0;
  bool mmco5 = false;
  bool timingFromSei = false;   // a picture timing message gave presentTime
  int64_t presentTime = 0;      // in clock ticks: decode time plus dpb_output_delay
  bool skipped = false;         // a B picture passed over (open flag 0x40000000): never delivered
  uint8_t fieldsShown = 2;      // field periods still to show: 4 for frame doubling, 6 for tripling
  bool longTerm = false;
  uint32_t longTermFrameIdx = 0;
  int64_t codedTop = 0, codedBottom = 0;  // the order counts its own slices see (before an MMCO 5 reset)
  PendingMarking mark;
  uint32_t expectedMb = 0;      // first macroblock of the next slice
  uint8_t metadata[kMetadataSize] = {};
  uint8_t sourceInfo[3] = {};   // the camera's source pack: scan type for the packed layouts
  const SpsRecord* sps = nullptr;
  std::vector<uint16_t, HugePageAllocator<uint16_t>> samples;  // Y, Cb, Cr planes of 16-bit samples, coded size
  // Instead of samples, the planes as bytes (8-bit streams delivered in
  // layout 0: half the memory traffic of reconstruction and prediction).
  std::vector<uint8_t, HugePageAllocator<uint8_t>> bytes;
  std::vector<MbRecord, HugePageAllocator<MbRecord>> mbs;
  // The slices the worker decodes: their data copied out of the NAL
  // buffer (with zero padding after each), and what of their headers
  // decoding needs. A slice without a decoder here leaves the picture grey.
  std::vector<uint32_t> sliceWords;
  std::vector<SliceData> slices;
  bool needsGrey = false;
  // Slices in order, decoded side by side by several jobs of the picture:
  // the next one a job takes, those finished, and whether one failed.
  bool sideBySide = false;
  bool ordered = false;         // slices in order: each ends where the next begins
  uint32_t nextSlice = 0, slicesDone = 0;
  bool sliceFailed = false;
  bool prepared = false;        // its records made ready by its first job, helpers then queued
  uint32_t helpersWanted = 0;
  // Delivered pictures keep their samples until the record is taken again:
  // a backward seek shows them once more. Held ones are not taken.
  uint32_t holds = 0;
  uint64_t shownAt = 0;         // the delivery count when it was last shown (0: never)
  // Inter prediction: the pictures its slices predict from, which it waits
  // for before its reconstruction starts; each of them is pinned (its
  // record not taken again) from then until this picture is reconstructed.
  std::vector<Picture*> refsNeeded;
  bool refsPinned = false;
  bool selfReference = false;   // a second field predicted from its first
  uint32_t refPins = 0;
  // Rows final so far, for the pictures predicting from this one: they may
  // start once it is being decoded. Restarted when it is queued; every
  // reconstruction ends by making it complete, failed ones too.
  RowProgress progress;
  // Frames of ordered frame slices are deblocked as they decode, by
  // whichever slice completes a row (side-by-side slices share this): the
  // macroblocks decoded in each row, and under rowLock the rows complete
  // from the top and those deblocked.
  bool rowPass = false, rowDeblock = false;
  // With several workers, a predicted picture (its references wait on its
  // rows) keeps each row's bottom lines as decoded for intra prediction of
  // the row below, and deblocks a row as soon as it is complete.
  bool keepTopLines = false;
  std::unique_ptr<uint16_t[]> topLines;  // of bytes in byte pictures; null: never kept
  PictureGeometry rowGeometry;
  std::unique_ptr<RowCount[]> rowMbs;  // a count per macroblock row (sized at open)
  std::mutex rowLock;
  uint32_t rowsComplete = 0, rowsDeblocked = 0;
};

// One delivery, as a backward seek repeats it: valid while the record still
// holds the picture of that decode index.
struct ShownPicture {
  Picture* pic = nullptr;
  uint32_t decodeIndex = 0;
  uint64_t tag = 0;
  uint8_t field = 0;
};

// Deliveries remembered for backward seeks (more than the pool can hold).
constexpr size_t kShownKept = 64;

// Sees each picture once a worker has reconstructed it.
using PictureObserver = void (*)(void* ctx, const Picture& pic, uint32_t widthMbs, uint32_t bitDepth);

struct DecoderContext;

// An output converter: writes `source` (a frame, or field 1 top / 2 bottom
// at half height) into the caller's `target` in the layout chosen at open;
// `intermediate` is the upscaled copy some layouts convert from (null for
// the planar layouts). Returns 0.
using Converter = uint32_t (*)(const DecoderContext& d, const Picture& source, uint8_t field, const void* intermediate,
                               uint8_t* target);
// Layout 0: the cropped Y, Cb and Cr planes one after another, rows back
// to back; 8-bit samples saturated to a byte, deeper ones as 16-bit words.
uint32_t ConvertPlanar8(const DecoderContext& d, const Picture& source, uint8_t field, const void* intermediate,
                        uint8_t* target);
uint32_t ConvertPlanar16(const DecoderContext& d, const Picture& source, uint8_t field, const void* intermediate,
                         uint8_t* target);
// Layout 0 in bands: band `band` of `bands` of every plane's rows, so that
// several workers share one delivery.
using BandConverter = void (*)(const DecoderContext& d, const Picture& source, uint8_t field, uint8_t* target,
                               uint32_t band, uint32_t bands);
void ConvertPlanarBand8(const DecoderContext& d, const Picture& source, uint8_t field, uint8_t* target, uint32_t band,
                        uint32_t bands);
void ConvertPlanarBand16(const DecoderContext& d, const Picture& source, uint8_t field, uint8_t* target, uint32_t band,
                         uint32_t bands);
// Layouts reconstructed straight into the caller's frame: nothing to do.
uint32_t ConvertNone(const DecoderContext& d, const Picture& source, uint8_t field, const void* intermediate,
                     uint8_t* target);

// The other layouts (by the open record's code): packed 4:2:2 of 10 bits
// ("v210"), 8-bit planar Y, Cr, Cb ("yv12"), packed 8-bit 4:2:2 of 10-bit
// 4:2:2 or 8-bit 4:2:0 ("uyvy"), packed A, R, G, B big-endian ("b64a"),
// packed alpha, Y, Cb, Cr ("y416"), planar R, G, B of 12-bit values (1),
// and 16-bit planar 4:2:2 ("p422").
uint32_t ConvertV210(const DecoderContext& d, const Picture& source, uint8_t field, const void* intermediate,
                     uint8_t* target);
uint32_t ConvertYv12(const DecoderContext& d, const Picture& source, uint8_t field, const void* intermediate,
                     uint8_t* target);
uint32_t ConvertUyvy422(const DecoderContext& d, const Picture& source, uint8_t field, const void* intermediate,
                        uint8_t* target);
uint32_t ConvertUyvy420(const DecoderContext& d, const Picture& source, uint8_t field, const void* intermediate,
                        uint8_t* target);
uint32_t ConvertB64a(const DecoderContext& d, const Picture& source, uint8_t field, const void* intermediate,
                     uint8_t* target);
uint32_t ConvertY416(const DecoderContext& d, const Picture& source, uint8_t field, const void* intermediate,
                     uint8_t* target);
uint32_t ConvertRgbPlanar(const DecoderContext& d, const Picture& source, uint8_t field, const void* intermediate,
                          uint8_t* target);
uint32_t ConvertP422(const DecoderContext& d, const Picture& source, uint8_t field, const void* intermediate,
                     uint8_t* target);
// Whether a picture asks for the 3:4 upscaling step (its source pack).
bool wantsUpscaling(const Picture& p);
// Bytes of one v210 row of `width` pixels.
uint32_t v210Pitch(uint32_t width);
// The caller's frame size for a layout, 0 for an unknown code.
uint32_t layoutFrameBytes(uint32_t layout, uint32_t chromaFormat, uint32_t bitDepth, uint32_t width, uint32_t height);
// The converter of a layout for the stream, null when they do not fit.
Converter converterFor(uint32_t layout, uint32_t chromaFormat, uint32_t bitDepth);

struct DecoderContext {
  // settings
  IdecStreamInfo open{};
  // Decoding through the Media SDK: then nothing else of the context is used.
  std::unique_ptr<MfxDecoder> mfx;
  uint32_t workersWanted = 1;
  uint32_t openFlags = 0;
  std::chrono::milliseconds timeout{0};  // 0: none
  uint32_t codedWidth = 0, codedHeight = 0, chromaWidth = 0, chromaHeight = 0;
  uint32_t bitDepth = 8, chromaFormat = 1;
  bool bytePictures = false;  // pictures keep their samples as bytes (Picture::bytes)
  uint32_t cropLeft = 0, cropTop = 0, outWidth = 0, outHeight = 0, outChromaWidth = 0, outChromaHeight = 0;
  // Columns taken from a picture: the output width, or for a 4:2:0 stream
  // opened as "v210" four thirds as wide, the cropped width that the
  // upscaling step widens (upscale set).
  uint32_t sourceWidth = 0;
  bool upscale = false;
  uint32_t outputDelay = 0;
  Converter converter = nullptr;       // chosen at open by layout and bit depth
  BandConverter bandConverter = nullptr;  // layout 0: deliveries shared by the idle workers
  uint32_t copyBands = 1;
  bool intraOnly = false;

  // the lock and the hand-off
  // Both events are manual-reset: a worker wakes the caller by setting done,
  // the caller or a worker with new work sets wake; each is reset under the
  // lock before its waiter looks at what it waits for.
  TimedLock lock;
  KVHANDLE wake = nullptr;   // workers
  KVHANDLE done = nullptr;   // the waiting caller
  KVHANDLE allIdle = nullptr; // set by the worker that makes them all idle
  std::vector<KVHANDLE> workers;
  uint32_t idle = 0;
  bool stop = false;
  bool pause = false;                // workers take no job (reset, seek, close)
  bool parsing = false;
  bool delivering = false;           // a worker copies a picture out, the lock released
  // The delivery being copied in bands: the next band a worker takes and
  // those finished; the delivering worker waits on copyDone for the last.
  struct BandCopy {
    const Picture* pic = nullptr;
    uint8_t field = 0;
    uint8_t* target = nullptr;
    uint32_t bands = 0, next = 0, done = 0;
  } copy;
  KVHANDLE copyDone = nullptr;
  bool callerCopying = false;        // the caller delivers: it parses between its bands
  uint32_t decodingNow = 0;          // jobs a worker holds outside the queues
  uint64_t affinityMask = 0;

  // input
  NalExtractor extractor;
  std::unique_ptr<uint32_t, void (*)(void*)> payload{nullptr, nullptr};
  NalUnit nal;
  bool inputPending = false;
  uint64_t inputTag = 0;
  uint64_t unitTag = 0;               // of the data the current unit began in
  bool drain = false;
  bool completeUnit = false;
  bool endOfStream = false;

  // stream layer
  SpsRecord* spsStore = nullptr;
  PpsRecord* ppsStore = nullptr;
  std::unique_ptr<SliceHeader> slice{new SliceHeader()};
  std::unique_ptr<SeiMessages> sei{new SeiMessages()};
  bool seiPending = false;
  std::vector<uint32_t> deferredSei;  // SEI units that came before any sequence set
  uint8_t pendingFieldsShown = 2;    // from the picture timing message before the next picture
  bool pendingTiming = false;        // the next picture's presentTime came from a picture timing message
  int64_t pendingPresentTime = 0;
  int64_t timeBase = 0;              // decode time of the last picture with a buffering period
  bool bufferingPeriodPending = true;
  uint32_t nextDecodeIndex = 0;
  int lastNalType = 0;
  Picture* building = nullptr;
  FirstSlice firstSlice{};            // of the picture under construction
  Picture* previous = nullptr;       // the previous picture in decoding order
  bool previousWasReference = false;
  int64_t prevRefPocMsb = 0, prevRefPocLsb = 0;
  uint32_t prevFrameNum = 0;
  int64_t prevFrameNumOffset = 0;
  bool prevMmco5 = false;
  uint32_t period = 0;
  uint32_t streamError = 0;          // an error of the stream, not of one picture
  uint64_t streamErrorTag = 0;       // the tag it is reported with (0: none)
  bool streamErrorEndsSequence = false;  // it is told once the pictures before it are out
  bool lostPicture = false;          // the last slice belonged to a picture without its parameter sets
  const SpsRecord* openedSps = nullptr;
  // Reference pictures lost from the stream: frame_num jumped past the
  // previous reference picture's (no gaps allowed). Inter slices are an
  // error from then until the next IDR picture.
  bool refFrameNumKnown = false;
  uint32_t prevRefFrameNum = 0;
  bool refsLost = false;
  SliceRefLists lists;                // of the slice parsed last
  bool listsValid = false;            // lists were made for it
  SliceListObserver listObserver = nullptr;
  void* listObserverCtx = nullptr;
  PictureObserver pictureObserver = nullptr;
  void* pictureObserverCtx = nullptr;

  // pictures
  std::vector<std::unique_ptr<Picture>> pictures;
  JobScheduler scheduler;

  // the caller's side
  uint32_t status = 0;
  uint32_t errorCode = 0;
  bool callerWaiting = false;
  bool answered = false;             // this call has its picture (or error): no further output
  uint8_t* frame = nullptr;
  uint8_t* metadata = nullptr;
  uint64_t deliveredTag = 0;
  uint32_t skipFrames = 0;           // a forward seek drops this many pictures from output
  // The last deliveries, delivery n at n % kShownKept; those from
  // `replayAt` on are queued again by a backward seek and go out before any
  // new picture.
  ShownPicture shown[kShownKept];
  uint64_t replayAt = 0;
  uint64_t shownTotal = 0;           // deliveries since open or reset

  ~DecoderContext();
};

// Tools and tests see each P and B slice's final reference lists; the
// observer runs on a worker with the decoder's lock held.
void setSliceListObserver(IdecHandle h, SliceListObserver fn, void* ctx);

// ... and each picture once a worker has reconstructed it (its macroblock
// records), also with the lock held.
void setPictureObserver(IdecHandle h, PictureObserver fn, void* ctx);

} // namespace intradec

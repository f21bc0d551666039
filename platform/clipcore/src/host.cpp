// The C interface over media files: handles, open through the chosen
// plug-in, the per-handle calls, and the conversion of uncompressed frames
// into the form the caller asked for.
//
// Threads: calls on different handles run in parallel. Every call on a
// handle holds the object's lock (forbid/permit) while it runs in the
// plug-in, so a SetMode from one thread never overlaps a Read from another.
// A handle in use is counted; mfClose waits until no other call uses it, so
// a close never pulls an object away under a running call.
//
// Conversion hook (mfReadFrameUnc): after mfSetSysInfo the host asks the
// object's GetSysInfo what its ReadUnc delivers. When the caller asked for
// another picture layout (a compression code: 'yuv2', 'v210', planar codes,
// or 0 / 'BGRA' with 32 bits), pictures are read into a scratch buffer of
// the handle and converted with the pixel conversion layer; when it asked
// for another PCM width (16, 24 or 32 bits), samples are widened or
// narrowed. When the object hands out stored frames of a codec (MPEG-2,
// DV ...), the host decodes them itself (storeddecode.cpp), so every plug-in
// that only stores frames gives pictures the same way, in display order.
// A form the host cannot make is refused by mfSetSysInfo with
// 0xE8023028 and a log line, and frames then pass unconverted. With a frame
// record, every failure of mfReadFrameUnc is -1, the one failure its callers
// test for; mfReadFrame hands on the plug-in's own code.
//
// Second handles (openSecondHandle): a reader of an uncompressed file may
// open the same file again to read frames beside the first handle. The calls
// that change what a handle's frames hold (mfSetSysInfo, mfSetMode's set
// commands, mfSetActive) are kept in order and played on the new handle, and
// each bumps the handle's state count, so a frame read before the change
// can be told from one read after it.
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <map>
#include <new>
#include <mutex>
#include <vector>

#include "codecinfo.h"
#include "internal.h"
#include "kvscale.h"
#include "kvutil.h"

using namespace clipcore;

// One call that changed what a reading handle delivers, as it was made.
struct StateCall {
  enum Kind { SysInfo, Mode, Active } kind = SysInfo;
  uint32_t channel = 0;
  bool hasSys = false, hasVid = false, hasAud = false;
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  XJQAUDIO aud{};
  std::vector<uint8_t> cmd; // the command block, `size` bytes
  int active = 0;
  long value = 0;
  uint32_t result = 0;      // what the call answered
};

struct MFFILE {
  uint64_t serial = 0;          // open order (mfCloseAll closes the newest first)
  const Plugin* plugin = nullptr;
  CAMediaFile* object = nullptr;
  uint32_t typeCode = 0;
  std::string name;
  std::string shownName;        // the name as log lines show it
  int users = 0;                // calls running on the handle
  int holders = 1;              // mfOpen's and every mfAddRef's; the last mfClose frees
  // Caller's form from mfSetSysInfo.
  bool convertVideo = false;
  PCFRAMEDESC videoFrom{};
  PCFRAMEDESC videoTo{};
  uint32_t videoToCompression = 0;
  uint32_t videoToBitCount = 0;
  // Stored compressed pictures decoded by the host (then converted from
  // videoFrom when convertVideo is set too).
  bool decodeVideo = false;
  std::unique_ptr<StoredDecoder> decoder;
  uint32_t decodedLength = 0;
  std::vector<uint8_t> decoded;
  bool convertAudio = false;
  uint32_t audioFromBits = 0;
  uint32_t audioToBits = 0;
  std::vector<uint8_t> scratch;
  // Opening the file again: the open's own arguments and the calls that
  // changed the handle's state since, in order.
  MFXCmdV1 openArgs{};
  std::vector<StateCall> stateCalls;
  bool stateReplayable = true;
  std::atomic<uint64_t> stateCount{0};
  // Writing: the caller's form from mfSetSysInfo, and the plan made of it.
  bool writes = false;
  bool writeVideoAsked = false;
  uint32_t writeCompression = 0;
  uint32_t writeBitCount = 0;
  bool writeTopDown = false;
  int32_t writeWidth = 0, writeHeight = 0; // the caller's picture raster (0: not said)
  bool writeAudioAsked = false;
  uint32_t writeAudioBits = 0;
  bool writePlanned = false;    // the plan below follows the latest calls
  bool writeVideoOk = true;     // false: the caller's pictures cannot be made into the object's
  bool writeConvertVideo = false;
  PCFRAMEDESC writeFrom{};
  PCFRAMEDESC writeTo{};
  // 32-bit pictures of another raster than the file's are scaled to it
  // first (writeFrom then describes the scaled picture).
  bool writeScale = false;
  std::vector<uint8_t> writeScaled;
  bool writeConvertAudio = false;
  uint32_t writeAudioFromBits = 0;
  uint32_t writeAudioToBits = 0;
  std::vector<uint8_t> writeScratch;
  // Pictures into a file whose compression is a codec: encoded on the way
  // (after a conversion into the encoder's colour space when one is
  // needed), one instance a handle, drained at the close.
  KVCODEC_HANDLE writeEncoder = nullptr;
  uint32_t writeEncoderCode = 0;
  uint32_t writeEncodeBytes = 0;   // the encoder's input picture
  std::vector<uint8_t> writeEncoded;
  DFRAME writeLastPicture{};       // the frame information drained frames go out with
  bool writeEncodedAny = false;
  // An AVC encoder's configuration box goes into this record (the file's
  // picture record) before the first frame.
  bool writeConfigPending = false;
  XJQVIDEO writeConfigRecord{};
  // Codec options given for a live publisher's encoder (0: the encoder's
  // own choice).
  uint32_t liveKbits = 0, liveKeyInterval = 0, liveProfile = 0, liveBPictures = 0;
  // The encoder held a picture back (B pictures): its units come in
  // decoding order, each at the object's next frame.
  bool writeEncoderHeld = false;
};

extern "C" {
volatile uint32_t gdwAbortClipcoreLoad = 0;
volatile uint32_t gdwInstrumentClipcore = 0;
}

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kPending = 997;  // an overlapped request still running
// A frame the host cannot hand on to a writer (the code writers report).
constexpr uint32_t kWriteRefused = KVERR_MF_FORMAT;
// State calls kept for a second handle; a handle changed more often than
// this is not opened again.
constexpr size_t kMaxStateCalls = 64;
constexpr uint32_t kMaxKeptCommand = 64u << 10;

std::mutex g_handleLock;
// Never destroyed: the engine's threads of a program that never closed it
// still end their calls while exit runs.
std::condition_variable& g_handleIdle = *new std::condition_variable;
// Never destroyed, as the plug-in registry: handles may be closed while the
// process ends.
std::map<MFFILE*, uint64_t>& handles()
{
  static auto* h = new std::map<MFFILE*, uint64_t>;
  return *h;
}
uint64_t g_serial = 0;

// A call's hold on a handle and its object.
class Use {
public:
  Use(MFHANDLE* h, const char* call) : call_(call)
  {
    std::lock_guard<std::mutex> l(g_handleLock);
    if (h && *h && handles().count(*h)) {
      f_ = *h;
      ++f_->users;
    }
    if (!f_) logError("%s: not an open media handle", call);
  }
  ~Use()
  {
    if (!f_) return;
    std::lock_guard<std::mutex> l(g_handleLock);
    if (--f_->users == 0) g_handleIdle.notify_all();
  }
  MFFILE* file() const { return f_; }
  CAMediaFile* object() const { return f_ ? f_->object : nullptr; }
  const char* call() const { return call_; }

private:
  MFFILE* f_ = nullptr;
  const char* call_;
};

// Holds the object's own lock while a call runs in the plug-in.
class ObjectLock {
public:
  explicit ObjectLock(CAMediaFile* o) : o_(o) { o_->forbid(); }
  ~ObjectLock() { o_->permit(); }

private:
  CAMediaFile* o_;
};

template <typename F>
uint32_t guarded(const char* call, uint32_t failure, F&& body)
{
  try {
    return body();
  } catch (const std::exception& e) {
    logError("%s: %s", call, e.what());
  } catch (...) {
    logError("%s: unknown exception", call);
  }
  return failure;
}

// A call into the handle's object, under the object's lock and with
// exceptions caught; failure when the handle is not open.
template <class F>
uint32_t objectCall(MFHANDLE* h, const char* name, F&& body)
{
  Use u(h, name);
  if (!u.object()) return kFail;
  return guarded(name, kFail, [&] {
    ObjectLock l(u.object());
    return body(u.object());
  });
}

bool isSizeAnswer(uint32_t r) { return r != 0 && r < 0x80000000u; }

// Keeps a state call for a later second handle and counts the change. Under
// the object's lock, after the call.
void keepStateCall(MFFILE* f, StateCall&& c)
{
  if (f->stateReplayable && !f->writes) {
    if (f->stateCalls.size() < kMaxStateCalls) {
      try {
        f->stateCalls.push_back(std::move(c));
      } catch (const std::bad_alloc&) {
        f->stateReplayable = false;
      }
    } else {
      f->stateReplayable = false;
    }
  }
  f->stateCount.fetch_add(1, std::memory_order_release);
}

// Marks a change a second handle cannot be brought to.
void loseState(MFFILE* f)
{
  f->stateReplayable = false;
  f->stateCount.fetch_add(1, std::memory_order_release);
}

// The close's own result: a writer's close that could not finish its file
// answers non-zero.
uint32_t drainEncoder(MFFILE* f);

uint32_t closeAndDelete(MFFILE* f)
{
  uint32_t result = f->writeEncoder ? drainEncoder(f) : 0;
  try {
    uint64_t zero = 0;
    const uint32_t closed = uint32_t(f->plugin->media(f->object, MFX_CLOSE, &zero));
    if (!result) result = closed;
  } catch (const std::exception& e) {
    logError("closing %s: %s", f->shownName.c_str(), e.what());
  } catch (...) {
    logError("closing %s: unknown exception", f->shownName.c_str());
  }
  try {
    f->plugin->media(f->object, MFX_DELETE, nullptr);
  } catch (...) {
    logError("deleting the object of %s: exception", f->shownName.c_str());
  }
  delete f;
  return result;
}

// The width a sample takes in the frames, which is what the conversion
// steps by: the block align's share of a channel where it gives one (24-bit
// sound often travels left-justified in 32-bit words), else the sample size.
uint32_t pcmBits(const XJQAUDIO& a)
{
  const uint32_t ch = a.wfx.channels, align = a.wfx.blockAlign;
  if (ch && align && align % ch == 0 && pcmWidthSupported(align / ch * 8u)) return align / ch * 8u;
  if (a.wfx.bitsPerSample) return a.wfx.bitsPerSample;
  return ch ? align * 8u / ch : 0;
}

uint32_t readConvertedVideo(MFFILE* f, uint32_t frame, uint32_t count, uint32_t mask, uint32_t type, DFRAME* rec,
                            KV_OVERLAPPED* ov, uint32_t flags)
{
  CAMediaFile* o = f->object;
  const uint32_t dstBytes = pcFrameBytes(&f->videoTo);
  if (!rec) return dstBytes;
  uint32_t srcBytes = pcFrameBytes(&f->videoFrom);
  uint32_t asked = o->ReadUnc(frame, count, mask, type, nullptr, ov, flags);
  if (isSizeAnswer(asked) && asked > srcBytes) srcBytes = asked;
  if (rec->capacity < dstBytes || !rec->data) {
    logError("mfReadFrameUnc: frame buffer of %u bytes is too small for %u bytes", rec->capacity, dstBytes);
    return KVERR_MF_READ_FAILED;
  }
  if (f->scratch.size() < srcBytes) f->scratch.resize(srcBytes);
  uint8_t* data = rec->data;
  const uint32_t capacity = rec->capacity;
  rec->data = f->scratch.data();
  rec->capacity = (uint32_t)f->scratch.size();
  rec->length = 0;
  uint32_t r = o->ReadUnc(frame, count, mask, type, rec, ov, flags);
  const uint8_t* src = rec->data;
  uint32_t got = rec->length ? rec->length : srcBytes;
  rec->data = data;
  rec->capacity = capacity;
  if (r != 0) {
    rec->length = 0;
    return r;
  }
  if (!src || got < pcFrameBytes(&f->videoFrom)) {
    logError("mfReadFrameUnc: plug-in delivered %u bytes, a picture needs %u", got, pcFrameBytes(&f->videoFrom));
    rec->length = 0;
    return KVERR_MF_READ_FAILED;
  }
  uint32_t c = pcConvertFrame(&f->videoFrom, src, &f->videoTo, rec->data);
  if (c != PC_OK) {
    logError("mfReadFrameUnc: picture conversion failed: %s", pcResultText(c));
    rec->length = 0;
    return KVERR_MF_UNSUPPORTED_FORMAT;
  }
  rec->length = dstBytes;
  return 0;
}

// The object hands out stored frames of a codec and the caller asked for
// pictures: the host decodes them, into the asked layout or one the pixel
// layer converts from. False when no decoder or conversion serves.
bool planDecode(MFFILE* f, const XJQVIDEO& dv, uint32_t mask, uint32_t toC, uint32_t toB, bool topDown)
{
  const int32_t w = dv.bmi.width, h = dv.bmi.height < 0 ? -dv.bmi.height : dv.bmi.height;
  PCFRAMEDESC to{}, from{};
  if (w <= 0 || h <= 0 || !describeVideo(toC, toB, w, topDown ? -h : h, 0, &to)) return false;
  uint32_t space = KVCODEC_CS_2VUY;
  bool known;
  if (to.fourcc == PC_FMT_V210) {
    space = KVCODEC_CS_V210;
    known = describeVideo(PC_FMT_V210, 20, w, h, 0, &from);
  } else if (to.fourcc == PC_FMT_BGRA) {
    space = KVCODEC_CS_RGB32;
    known = describeVideo(0, 32, w, -h, 0, &from);
  } else {
    known = describeVideo(PC_FMT_2VUY, 16, w, h, 0, &from);
  }
  if (!known) return false;
  std::unique_ptr<StoredDecoder> d(new (std::nothrow) StoredDecoder);
  if (!d || !d->open(dv, space, f->shownName.c_str()) || d->pictureBytes() != pcFrameBytes(&from)) return false;
  const bool same = from.fourcc == to.fourcc && (from.fourcc != PC_FMT_BGRA || (from.height < 0) == (to.height < 0));
  to.flags = from.flags;
  if (!same && !videoConversionWorks(from, to)) return false;
  // Frames that do not decode are refused now rather than at every read;
  // the first picture stays for the read that follows.
  f->decoded.resize(d->pictureBytes());
  if (d->read(f->object, 0, mask, dv.length, f->decoded.data(), nullptr) != 0) return false;
  f->decoder = std::move(d);
  f->decodeVideo = true;
  f->decodedLength = dv.length;
  f->convertVideo = !same;
  f->videoFrom = from;
  f->videoTo = to;
  f->videoToCompression = toC;
  f->videoToBitCount = toB ? toB : (to.fourcc == PC_FMT_BGRA ? 32u : to.fourcc == PC_FMT_V210 ? 20u : 16u);
  return true;
}

uint32_t readDecodedVideo(MFFILE* f, uint32_t frame, uint32_t mask, DFRAME* rec)
{
  const uint32_t dstBytes = pcFrameBytes(&f->videoTo);
  if (!rec) return dstBytes;
  if (rec->capacity < dstBytes || !rec->data) {
    logError("mfReadFrameUnc: frame buffer of %u bytes is too small for %u bytes", rec->capacity, dstBytes);
    return KVERR_MF_READ_FAILED;
  }
  if (frame == MF_FRAME_CONTINUE) frame = f->object->GetCurFrame();
  if (f->decodedLength && frame >= f->decodedLength) {
    logError("mfReadFrameUnc %s: frame %u is past the last, %u", f->shownName.c_str(), frame, f->decodedLength - 1);
    rec->length = 0;
    return KVERR_MF_READ_FAILED;
  }
  uint8_t* out = rec->data;
  if (f->convertVideo) {
    if (f->decoded.size() < f->decoder->pictureBytes()) f->decoded.resize(f->decoder->pictureBytes());
    out = f->decoded.data();
  }
  uint32_t r = f->decoder->read(f->object, frame, mask, f->decodedLength, out, rec);
  if (r == 0 && f->convertVideo) {
    const uint32_t c = pcConvertFrame(&f->videoFrom, out, &f->videoTo, rec->data);
    if (c != PC_OK) {
      logError("mfReadFrameUnc: picture conversion failed: %s", pcResultText(c));
      r = KVERR_MF_UNSUPPORTED_FORMAT;
    }
  }
  rec->length = r == 0 ? dstBytes : 0;
  return r;
}

uint32_t readConvertedAudio(MFFILE* f, uint32_t frame, uint32_t count, uint32_t mask, uint32_t type, DFRAME* rec,
                            KV_OVERLAPPED* ov, uint32_t flags)
{
  CAMediaFile* o = f->object;
  const uint32_t sb = f->audioFromBits / 8, db = f->audioToBits / 8;
  if (!rec) {
    uint32_t r = o->ReadUnc(frame, count, mask, type, nullptr, ov, flags);
    return isSizeAnswer(r) ? (uint32_t)((uint64_t)r / sb * db) : r;
  }
  if (!rec->data) return KVERR_MF_READ_FAILED;
  const uint32_t srcCapacity = (uint32_t)((uint64_t)rec->capacity / db * sb);
  if (f->scratch.size() < srcCapacity) f->scratch.resize(srcCapacity);
  uint8_t* data = rec->data;
  const uint32_t capacity = rec->capacity;
  rec->data = f->scratch.data();
  rec->capacity = srcCapacity;
  rec->length = 0;
  uint32_t r = o->ReadUnc(frame, count, mask, type, rec, ov, flags);
  const uint8_t* src = rec->data;
  uint32_t got = rec->length;
  rec->data = data;
  rec->capacity = capacity;
  if (r != 0) {
    rec->length = 0;
    return r;
  }
  uint32_t n = got ? convertPcm(src, got, f->audioFromBits, data, capacity, f->audioToBits) : 0;
  if (got && !n) {
    logError("mfReadFrameUnc: %u bytes of %u-bit audio do not fit %u bytes as %u-bit", got, f->audioFromBits,
             capacity, f->audioToBits);
    rec->length = 0;
    return KVERR_MF_READ_FAILED;
  }
  rec->length = n;
  return 0;
}

void closeEncoder(MFFILE* f)
{
  if (f->writeEncoder) kvcodecClose(f->writeEncoder);
  f->writeEncoder = nullptr;
  f->writeEncoderCode = 0;
  f->writeEncoderHeld = false;
  f->writeConfigPending = false;
}

// AVC codes the writers take with the configuration out of band ('avc1',
// 'xavs', either byte order): the only long-GOP encodes made here.
bool avcOutOfBand(uint32_t code)
{
  return code == 0x61766331u || code == 0x31637661u || code == 0x78617673u || code == 0x73766178u;
}

// Publishers (types that write but cannot be read: live outputs) take
// H.264 as the encoder makes it; files keep refusing long-GOP pictures,
// which they would have to index.
bool isLivePublisher(const MFFILE* f)
{
  if (!f->plugin) return false;
  for (const PluginType& t : f->plugin->types)
    if (t.record.fileType == f->typeCode) return (t.record.flags1 & FTI_READ) == 0;
  return false;
}

bool isLiveH264(const MFFILE* f, uint32_t code)
{
  // 'a264' is the boards' 10-bit H.264.
  static const uint32_t kCodes[] = {0x34363258u /* X264 */, 0x34363268u /* h264 */, 0x31637661u /* avc1 */,
                                    0x63747277u /* wrtc */, 0x61637661u /* avca */, 0x34363261u /* a264 */};
  bool h264 = false;
  for (uint32_t k : kCodes)
    if (code == k || __builtin_bswap32(code) == k) h264 = true;
  return h264 && isLivePublisher(f);
}

// The encoder a live publisher's code asks for: the WebRTC output names
// its H.264 'wrtc', 'avca' or 'hvca' (first character in the top byte),
// which the H.264 encoder makes as it makes "X264". Other codes are their
// own encoder's: 'hvca' in memory order is the boards' 10-bit HEVC, which a
// transport stream carries as HEVC.
uint32_t encoderCodeOf(const MFFILE* f, uint32_t code)
{
  const bool own = code == 0x77727463u || code == 0x61766361u || code == 0x68766361u || code == 0x63747277u;
  return own && isLivePublisher(f) ? 0x34363258u /* X264 */ : code;
}

// A live publisher's encoder: zero latency, High profile 4:2:0 unless an
// option asked for another, with the data rate and key-frame interval the
// options gave (the encoder opens again at its next picture). 'a264', the
// boards' 10-bit 4:2:2 H.264, is High 4:2:2: its pictures keep their depth
// and sampling.
void applyLiveOptions(const MFFILE* f, KVCODEC_HANDLE c, uint32_t code)
{
  const uint32_t byCode = code == 0x61323634u || code == 0x34363261u ? 122 : 100;
  codecSetItem(c, KVCODEC_ITEM_PROFILE_LEVEL, intptr_t(f->liveProfile ? f->liveProfile : byCode) << 16);
  if (f->liveKbits) codecSetItem(c, KVCODEC_ITEM_BITRATE, f->liveKbits);
  if (f->liveKeyInterval) codecSetItem(c, KVCODEC_ITEM_KEY_INTERVAL, f->liveKeyInterval);
  codecSetItem(c, KVCODEC_ITEM_B_PICTURES, f->liveBPictures);
}

// The object stores frames of a compression (ProRes, DV, DNxHD ...) and the
// caller hands pictures: they are encoded into it, or the writes refused
// (stored as they come they would be pictures under a codec's name).
void planEncoder(MFFILE* f, const XJQVIDEO& dv)
{
  const uint32_t code = encoderCodeOf(f, dv.bmi.compression);
  const uint32_t fc = f->writeCompression, fb = f->writeBitCount;
  const int32_t width = dv.bmi.width, height = dv.bmi.height < 0 ? -dv.bmi.height : dv.bmi.height;
  PCFRAMEDESC from{};
  if (!code || code == fc || width <= 0 || height <= 0 ||
      !describeVideo(fc, fb, width, f->writeTopDown ? -height : height, 0, &from)) {
    closeEncoder(f);
    return;
  }
  // The encoder takes 2vuy, v210 or top-down BGRA; other pictures become
  // 2vuy first.
  uint32_t space = KVCODEC_CS_2VUY;
  if (from.fourcc == PC_FMT_2VUY || from.fourcc == PC_FMT_V210) space = from.fourcc == PC_FMT_V210 ? KVCODEC_CS_V210 : space;
  else if (from.fourcc == PC_FMT_BGRA && from.height < 0) space = KVCODEC_CS_RGB32;
  else {
    PCFRAMEDESC to{};
    if (!describeVideo(PC_FMT_2VUY, 16, width, height, 0, &to) || !videoConversionWorks(from, to)) {
      f->writeVideoOk = false;
      logError("mfWriteFrameUnc %s: pictures of 0x%08X/%u cannot be encoded", f->shownName.c_str(), fc, fb);
      return;
    }
    to.flags = from.flags;
    f->writeConvertVideo = true;
    f->writeFrom = from;
    f->writeTo = to;
  }
  closeEncoder(f);
  KVCODEC_HANDLE c = kvcodecOpen(KVCODEC_MODE_COMPRESS, code, 0x1000, 0);
  intptr_t sequential = 0;
  if (c) codecGetItem(c, KVCODEC_ITEM_SEQUENTIAL, &sequential);
  // Live publishers take H.264 as the encoder makes it (zero latency: one
  // unit out for each picture in, no reordering), key pictures found in
  // the units themselves; High profile 4:2:0, which every player takes
  // ('a264' High 4:2:2). Files of length-prefixed units take the configuration out of band.
  const bool liveH264 = sequential && isLiveH264(f, code);
  // HEVC and MPEG-2 units carry their parameter sets and sequence headers
  // in the stream, as a live publisher's transport stream sends them.
  const bool liveInBand = sequential && !liveH264 && isLivePublisher(f) && (fccIsHEVC(code) || fccIsMpeg(code));
  const bool avc = sequential && !liveH264 && !liveInBand && avcOutOfBand(code);
  if (liveH264) applyLiveOptions(f, c, code);
  if (liveInBand && f->liveKbits) codecSetItem(c, KVCODEC_ITEM_BITRATE, f->liveKbits);
  if (liveInBand && f->liveKeyInterval) codecSetItem(c, KVCODEC_ITEM_KEY_INTERVAL, f->liveKeyInterval);
  if (avc) codecSetItem(c, KVCODEC_ITEM_GLOBAL_HEADER, 1);
  if (!c || (sequential && !liveH264 && !liveInBand && !avc) || codecSetColorSpace(c, space) != KVCODEC_OK ||
      codecSetItem(c, KVCODEC_ITEM_WIDTH, width) != KVCODEC_OK || codecSetItem(c, KVCODEC_ITEM_HEIGHT, height) != KVCODEC_OK) {
    // Other long-GOP encoders need stream headers in the frames or
    // configurations the writers do not take: not made here.
    if (c) kvcodecClose(c);
    f->writeVideoOk = false;
    f->writeConvertVideo = false;
    logError("mfWriteFrameUnc %s: pictures cannot be encoded into the file's 0x%08X", f->shownName.c_str(), code);
    return;
  }
  if (dv.rate && dv.scale) {
    codecSetItem(c, KVCODEC_ITEM_RATE, (intptr_t)dv.rate);
    codecSetItem(c, KVCODEC_ITEM_SCALE, (intptr_t)dv.scale);
  }
  if (dv.pictureFlags & XJQVID_FRAMETYPE_FIELDS) codecSetItem(c, KVCODEC_ITEM_FIELD_ORDER, 1);
  PCFRAMEDESC in{};
  describeVideo(space == KVCODEC_CS_RGB32 ? 0u : space, space == KVCODEC_CS_RGB32 ? 32u : space == KVCODEC_CS_V210 ? 20u : 16u,
                width, space == KVCODEC_CS_RGB32 ? -height : height, 0, &in);
  f->writeEncoder = c;
  f->writeEncoderCode = code;
  f->writeConfigPending = avc;
  f->writeConfigRecord = dv;
  f->writeEncodeBytes = pcFrameBytes(&in);
  // A compressed frame is never larger than twice its picture and a header.
  f->writeEncoded.resize((size_t)f->writeEncodeBytes * 2 + 65536);
}

// The caller's 32-bit pictures of another raster than the one converted
// (the file's) are scaled to it on the way. Other forms keep the raster.
void planScale(MFFILE* f)
{
  f->writeScale = false;
  const int32_t w = f->writeFrom.width, h = f->writeFrom.height < 0 ? -f->writeFrom.height : f->writeFrom.height;
  if (!f->writeConvertVideo || !f->writeWidth || !f->writeHeight || (f->writeWidth == w && f->writeHeight == h)) return;
  if (f->writeFrom.fourcc != PC_FMT_BGRA || f->writeWidth > KVSCALE_MAX_DIM || f->writeHeight > KVSCALE_MAX_DIM) {
    logError("mfWriteFrameUnc %s: pictures of %dx%d cannot be made the file's %dx%d", f->shownName.c_str(),
             f->writeWidth, f->writeHeight, w, h);
    f->writeVideoOk = false;
    return;
  }
  f->writeScale = true;
}

// The object's WriteUnc of `count` frames in the bytes `data`, lent to the
// caller's record for the call (its frame information travels with them)
// and given back however the call ends.
uint32_t writeLent(MFFILE* f, uint32_t frame, uint32_t count, uint32_t mask, uint32_t type, DFRAME* rec, uint8_t* data,
                   uint32_t capacity, uint32_t length, KV_OVERLAPPED* ov, uint32_t flags)
{
  struct GiveBack {
    DFRAME* rec;
    uint8_t* data;
    uint32_t capacity, length;
    ~GiveBack()
    {
      rec->data = data;
      rec->capacity = capacity;
      rec->length = length;
    }
  } back{rec, rec->data, rec->capacity, rec->length};
  rec->data = data;
  rec->capacity = capacity;
  rec->length = length;
  return f->object->WriteUnc(frame, count, mask, type, rec, ov, flags);
}

// The encoded frame `out` handed to the object with the caller's frame
// information.
uint32_t writeEncodedFrame(MFFILE* f, uint32_t frame, uint32_t mask, uint32_t type, DFRAME* rec, const DFRAME& out,
                           KV_OVERLAPPED* ov, uint32_t flags)
{
  // The encoder's picture type travels with the frame; the caller's flags
  // come back.
  // So does its composition offset (frames from decoding to showing).
  struct KeepFlags {
    DFRAME* rec;
    uint32_t flags;
    uint8_t offset[8];
    ~KeepFlags()
    {
      rec->flags = flags;
      memcpy(rec->reserved8444, offset, sizeof offset);
    }
  } keep{rec, rec->flags, {}};
  memcpy(keep.offset, rec->reserved8444, sizeof keep.offset);
  rec->flags = (keep.flags & ~0xB0000000u) | (out.flags & 0xB0000000u);
  memcpy(rec->reserved8444, out.reserved8444, sizeof rec->reserved8444);
  return writeLent(f, frame, 1, mask, type, rec, out.data, out.capacity, out.length, ov, flags);
}

// The encoder's configuration box (known once it opened, at its first
// frame) into the file's picture record, as the writers take it.
uint32_t handOnConfiguration(MFFILE* f)
{
  f->writeConfigPending = false;
  XJQVIDEO v = f->writeConfigRecord;
  uint32_t size = 0;
  if (codecGetPrivateData(f->writeEncoder, nullptr, &size) != KVCODEC_OK || size < 8 || size > sizeof v.palette ||
      codecGetPrivateData(f->writeEncoder, v.palette, &size) != KVCODEC_OK) {
    logError("mfWriteFrameUnc %s: the encoder of 0x%08X gave no configuration", f->shownName.c_str(), f->writeEncoderCode);
    return KVERR_MF_UNSUPPORTED_FORMAT;
  }
  v.bmi.size = 40 + size;
  const uint32_t r = f->object->SetFileInfo(1, nullptr, &v, nullptr, nullptr);
  if (r) logError("mfWriteFrameUnc %s: the file did not take the encoder's configuration", f->shownName.c_str());
  return r;
}

uint32_t encodeAndWrite(MFFILE* f, uint32_t frame, uint32_t mask, uint32_t type, DFRAME* rec, const uint8_t* picture,
                        uint32_t bytes, KV_OVERLAPPED* ov, uint32_t flags)
{
  DFRAME src = *rec, out = *rec;
  src.data = const_cast<uint8_t*>(picture);
  src.length = src.capacity = bytes;
  out.data = f->writeEncoded.data();
  out.capacity = (uint32_t)f->writeEncoded.size();
  out.length = 0;
  memset(out.reserved8444, 0, sizeof out.reserved8444);
  const int32_t c = codecConvert(f->writeEncoder, &src, &out);
  if (c == KVCODEC_PENDING) {
    f->writeEncoderHeld = true;
    return 0;
  }
  if (c != KVCODEC_OK) {
    logError("mfWriteFrameUnc %s: encoding a picture into 0x%08X failed: %s", f->shownName.c_str(), f->writeEncoderCode,
             kvcodecResultText(c));
    return KVERR_MF_UNSUPPORTED_FORMAT;
  }
  if (f->writeConfigPending) {
    if (uint32_t r = handOnConfiguration(f)) return r;
  }
  f->writeLastPicture = *rec;
  f->writeLastPicture.data = nullptr;
  f->writeEncodedAny = true;
  // A unit of a picture handed earlier goes to the object's next frame.
  return writeEncodedFrame(f, f->writeEncoderHeld ? 0xFFFFFFFFu : frame, mask, type, rec, out, ov, flags);
}

// Frames the encoder still holds go to the object before it closes.
uint32_t drainEncoder(MFFILE* f)
{
  uint32_t result = 0;
  for (;;) {
    DFRAME rec = f->writeLastPicture, out = f->writeLastPicture;
    out.data = f->writeEncoded.data();
    out.capacity = (uint32_t)f->writeEncoded.size();
    out.length = 0;
    memset(out.reserved8444, 0, sizeof out.reserved8444);
    if (!f->writeEncodedAny || codecDrain(f->writeEncoder, &out) != KVCODEC_OK) break;
    try {
      const uint32_t r = writeEncodedFrame(f, 0xFFFFFFFFu, 1, MF_READ_VIDEO, &rec, out, nullptr, 0);
      if (r && !result) result = r;
    } catch (...) {
      if (!result) result = kFail;
      break;
    }
  }
  closeEncoder(f);
  return result;
}

// What the object takes in WriteUnc against what the caller hands it:
// decides the write conversion. Runs under the object's lock.
void planWrite(MFFILE* f)
{
  CAMediaFile* o = f->object;
  f->writePlanned = true;
  f->writeVideoOk = true;
  f->writeConvertVideo = false;
  f->writeConvertAudio = false;
  f->writeScale = false;
  XJQVIDEO dv;
  XJQAUDIO da;
  memset(&dv, 0, sizeof dv);
  memset(&da, 0, sizeof da);
  o->GetSysInfo(1, nullptr, &dv, &da, nullptr);
  if (f->writeVideoAsked) {
    PCFRAMEDESC to{}, from{};
    if (describeVideo(dv, &to)) {
      const int32_t h = to.height < 0 ? -to.height : to.height;
      const uint32_t fc = f->writeCompression, fb = f->writeBitCount;
      const bool sameCode = dv.bmi.compression == fc && (fc != 0 || dv.bmi.bitCount == fb);
      if (!describeVideo(fc, fb, to.width, f->writeTopDown ? -h : h, 0, &from)) {
        f->writeVideoOk = sameCode;
      } else if (!sameCode && (from.fourcc != to.fourcc ||
                               (from.fourcc == PC_FMT_BGRA && (from.height < 0) != (to.height < 0)))) {
        from.flags = to.flags;
        to.bytesPerLine = dv.bytesPerLine;
        if (to.bytesPerLine && pcFrameBytes(&to) == 0) to.bytesPerLine = 0;
        if (videoConversionWorks(from, to)) {
          f->writeConvertVideo = true;
          f->writeFrom = from;
          f->writeTo = to;
        } else {
          f->writeVideoOk = false;
        }
      }
      if (!f->writeVideoOk)
        logError("mfWriteFrameUnc %s: cannot make pictures of 0x%08X/%u into the file's 0x%08X/%u", f->shownName.c_str(),
                 fc, fb, dv.bmi.compression, dv.bmi.bitCount);
    } else {
      planEncoder(f, dv);
    }
    planScale(f);
    // An object without a picture form of its own takes what it is given.
  }
  if (f->writeAudioAsked) {
    const uint32_t toBits = pcmBits(da), fromBits = f->writeAudioBits;
    if (toBits && fromBits && toBits != fromBits && pcmWidthSupported(fromBits) && pcmWidthSupported(toBits) &&
        da.wfx.formatTag != 3) {
      f->writeConvertAudio = true;
      f->writeAudioFromBits = fromBits;
      f->writeAudioToBits = toBits;
    }
  }
}

// One frame handed on in the object's form. `rec` is the caller's record;
// its data pointer, capacity and length are lent to the converted frame for
// the call and given back.
uint32_t writeConverted(MFFILE* f, uint32_t frame, uint32_t count, uint32_t mask, uint32_t type, DFRAME* rec,
                        KV_OVERLAPPED* ov, uint32_t flags)
{
  CAMediaFile* o = f->object;
  const bool video = (type & MF_READ_TYPE_MASK) == MF_READ_VIDEO;
  const uint32_t callerBytes =
      f->writeScale ? uint32_t(f->writeWidth) * 4u * uint32_t(f->writeHeight) : pcFrameBytes(&f->writeFrom);
  if (!rec) {
    if (video) return callerBytes;
    uint32_t r = o->WriteUnc(frame, count, mask, type, nullptr, ov, flags);
    const uint32_t sb = f->writeAudioFromBits / 8, db = f->writeAudioToBits / 8;
    return isSizeAnswer(r) ? (uint32_t)((uint64_t)r / db * sb) : r;
  }
  if (!rec->data) {
    logError("mfWriteFrameUnc %s: frame record without data", f->shownName.c_str());
    return kWriteRefused;
  }
  const uint32_t have = rec->length ? rec->length : rec->capacity;
  uint32_t outBytes;
  if (video) {
    const uint32_t need = callerBytes;
    if (have < need || rec->capacity < need) {
      logError("mfWriteFrameUnc %s: frame of %u bytes, a picture needs %u", f->shownName.c_str(), have, need);
      return kWriteRefused;
    }
    const uint8_t* picture = rec->data;
    if (f->writeScale) {
      // Rows scaled in the order they are stored (the row order is kept).
      const int32_t w = f->writeFrom.width, h = f->writeFrom.height < 0 ? -f->writeFrom.height : f->writeFrom.height;
      f->writeScaled.resize((size_t)w * 4 * (size_t)h);
      if (kvscale_rgb(rec->data, f->writeWidth, f->writeHeight, f->writeWidth * 4, f->writeScaled.data(), w, h, w * 4,
                      1) != KVSCALE_OK) {
        logError("mfWriteFrameUnc %s: scaling the picture failed", f->shownName.c_str());
        return KVERR_MF_UNSUPPORTED_FORMAT;
      }
      picture = f->writeScaled.data();
    }
    outBytes = pcFrameBytes(&f->writeTo);
    if (f->writeScratch.size() < outBytes) f->writeScratch.resize(outBytes);
    const uint32_t c = pcConvertFrame(&f->writeFrom, picture, &f->writeTo, f->writeScratch.data());
    if (c != PC_OK) {
      logError("mfWriteFrameUnc %s: picture conversion failed: %s", f->shownName.c_str(), pcResultText(c));
      return KVERR_MF_UNSUPPORTED_FORMAT;
    }
  } else {
    const uint32_t sb = f->writeAudioFromBits / 8, db = f->writeAudioToBits / 8;
    const uint32_t capacity = (uint32_t)std::min<uint64_t>((uint64_t)have / sb * db, 0xFFFFFFF0u);
    if (f->writeScratch.size() < capacity) f->writeScratch.resize(capacity);
    outBytes = convertPcm(rec->data, have, f->writeAudioFromBits, f->writeScratch.data(), capacity,
                          f->writeAudioToBits);
    if (have && !outBytes) {
      logError("mfWriteFrameUnc %s: %u bytes of %u-bit audio cannot be made %u-bit", f->shownName.c_str(), have,
               f->writeAudioFromBits, f->writeAudioToBits);
      return kWriteRefused;
    }
  }
  if (video && f->writeEncoder)
    return encodeAndWrite(f, frame, mask, type, rec, f->writeScratch.data(), outBytes, ov, flags);
  return writeLent(f, frame, count, mask, type, rec, f->writeScratch.data(), (uint32_t)f->writeScratch.size(), outBytes,
                   ov, flags);
}

} // namespace

extern "C" {

MFHANDLE mfOpen(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType)
{
  const char* n = name ? name : "";
  std::string shownName;
  try {
    shownName = logName(n);
    const char* shown = shownName.c_str();
    if (!ensureLoaded()) {
      logError("cannot open %s: no media plug-ins are loaded", shown);
      return nullptr;
    }
    const bool creates = creation == KV_CREATE_NEW || creation == KV_CREATE_ALWAYS || (access & MF_ACCESS_WRITE);
    // A name with a wildcard in its last part is a sequence of frame files.
    const auto sequence = [&]() -> MFHANDLE {
      CAMediaFile* o = openSequence(n, access, shareMode, creation, flagsAndAttributes);
      if (!o) return nullptr;
      auto* f = new (std::nothrow) MFFILE;
      if (!f) {
        o->Close();
        delete o;
        return nullptr;
      }
      f->plugin = sequencePlugin();
      f->object = o;
      f->writes = creates;
      try {
        f->name = n;
        std::lock_guard<std::mutex> l(g_handleLock);
        f->serial = ++g_serial;
        handles()[f] = f->serial;
      } catch (...) {
        logError("no memory for the handle of %s", n);
        closeAndDelete(f);
        return nullptr;
      }
      return f;
    };
    if (isSequenceName(n)) return sequence();
    std::vector<Candidate> candidates = chooseCandidates(n, fileType, creates);
    if (candidates.empty()) {
      logError("no plug-in serves %s (file type 0x%X)", shown, fileType);
      return nullptr;
    }
    const bool byCode = (fileType & 0xFFFFu) != 0 && (fileType & MF_TYPE_HOST_PICKS) == 0;
    const bool web = strncasecmp(n, "http://", 7) == 0 || strncasecmp(n, "https://", 8) == 0;
    const uint32_t probeFlags = access | (creates ? MF_CHECK_CREATE : 0) | (byCode && web ? MF_CHECK_BY_CODE : 0);
    for (const Candidate& c : candidates) {
      const Plugin* p = c.plugin;
      if (!openPlugin(p)) continue;
      uint32_t answer;
      try {
        answer = p->check(n, probeFlags, nullptr);
      } catch (...) {
        logError("plug-in %s failed in its probe of %s", p->name.c_str(), shown);
        continue;
      }
      if (answer != MF_CHECK_TAKE) continue;

      MFXCmdV1 cmd;
      memset(&cmd, 0, sizeof cmd);
      // The host's own choice is handed on as the code, with the caller's
      // open options above it.
      cmd.fileType = byCode ? fileType : (c.typeCode | (fileType & 0x7FFF0000u));
      cmd.access = access;
      cmd.shareMode = shareMode;
      cmd.creation = creation;
      cmd.flagsAndAttributes = flagsAndAttributes;
      cmd.security = security;
      cmd.name = n;
      setLastOpenResult(kFail);
      intptr_t obj = 0;
      try {
        obj = p->media(nullptr, MFX_OPEN, &cmd);
      } catch (const std::exception& e) {
        logError("plug-in %s failed to open %s: %s", p->name.c_str(), shown, e.what());
        continue;
      } catch (...) {
        logError("plug-in %s failed to open %s", p->name.c_str(), shown);
        continue;
      }
      if (!obj) {
        const uint32_t refused = lastOpenResult();
        logWarning("plug-in %s could not open %s (0x%08X)", p->name.c_str(), shown, refused);
        // The plug-in knows the file and refuses it by a setting: another
        // plug-in opening it would bypass that refusal.
        if (refused == KVERR_MF_OPEN_REFUSED) {
          logError("cannot open %s: %s refuses it, and no other plug-in opens it", shown, p->name.c_str());
          return nullptr;
        }
        // Loads were stopped: no other plug-in starts one of its own.
        if (clipcoreLoadAborted()) {
          logWarning("opening %s stopped", shown);
          return nullptr;
        }
        continue;
      }
      auto* f = new (std::nothrow) MFFILE;
      if (!f) {
        logError("no memory for the handle of %s", shown);
        uint64_t zero = 0;
        p->media(reinterpret_cast<CAMediaFile*>(obj), MFX_CLOSE, &zero);
        p->media(reinterpret_cast<CAMediaFile*>(obj), MFX_DELETE, nullptr);
        return nullptr;
      }
      f->plugin = p;
      f->object = reinterpret_cast<CAMediaFile*>(obj);
      f->typeCode = c.typeCode;
      f->writes = creates;
      f->openArgs = cmd;
      f->openArgs.security = nullptr;
      f->openArgs.name = nullptr;
      try {
        f->name = n;
        f->shownName = shownName;
        std::lock_guard<std::mutex> l(g_handleLock);
        f->serial = ++g_serial;
        handles()[f] = f->serial;
      } catch (...) {
        logError("no memory for the handle of %s", shown);
        closeAndDelete(f);
        return nullptr;
      }
      return f;
    }
    // A numbered name no plug-in reads (a run whose first number FFmpeg's
    // reader does not look for): the files it stands for.
    if (!creates && isNumberedName(n) && !kvOSFileExists(n)) {
      if (MFHANDLE f = sequence()) return f;
    }
    logError("no plug-in could open %s (file type 0x%X)", shown, fileType);
  } catch (const std::exception& e) {
    logError("mfOpen %s: %s", shownName.c_str(), e.what());
  } catch (...) {
    logError("mfOpen %s: unknown exception", shownName.c_str());
  }
  return nullptr;
}

uint32_t mfAddRef(MFHANDLE* h)
{
  std::lock_guard<std::mutex> l(g_handleLock);
  if (!h || !*h || !handles().count(*h)) {
    logError("mfAddRef: not an open media handle");
    return kFail;
  }
  ++(*h)->holders;
  return 0;
}

uint32_t mfOpenHandles(void)
{
  std::lock_guard<std::mutex> l(g_handleLock);
  return (uint32_t)handles().size();
}

uint32_t mfClose(MFHANDLE* h)
{
  if (!h || !*h) return 0;
  MFFILE* f = *h;
  {
    std::unique_lock<std::mutex> l(g_handleLock);
    if (!handles().count(f)) {
      logError("mfClose: not an open media handle");
      return kFail;
    }
    *h = nullptr;
    // Another holder keeps the media open; this one only lets go.
    if (f->holders > 1) {
      --f->holders;
      return 0;
    }
    handles().erase(f);
    // New calls fail from now on; wait for those still running.
    g_handleIdle.wait(l, [f] { return f->users == 0; });
  }
  // A file being written that could not be finished is reported.
  const bool writes = f->writes;
  const uint32_t r = closeAndDelete(f);
  if (writes && r != 0) {
    logError("closing a written file failed (0x%08X)", r);
    return r;
  }
  return 0;
}

void mfCloseAll(void)
{
  for (;;) {
    MFFILE* newest = nullptr;
    {
      std::lock_guard<std::mutex> l(g_handleLock);
      uint64_t best = 0;
      for (const auto& e : handles())
        if (e.second >= best) {
          best = e.second;
          newest = e.first;
        }
    }
    if (!newest) return;
    // The newest first: a parent opened its children inside its own open and
    // closes them itself.
    MFHANDLE h = newest;
    mfClose(&h);
  }
}

uint32_t mfChannels(MFHANDLE* h, uint32_t* video, uint32_t* audio, uint32_t* info)
{
  return objectCall(h, "mfChannels", [&](CAMediaFile* o) { return o->Channels(video, audio, info); });
}

uint32_t mfGetFileInfo(MFHANDLE* h, uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  return objectCall(h, "mfGetFileInfo", [&](CAMediaFile* o) { return o->GetFileInfo(channel, sys, vid, aud, info); });
}

uint32_t mfSetFileInfo(MFHANDLE* h, uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  Use u(h, "mfSetFileInfo");
  if (!u.object()) return kFail;
  MFFILE* f = u.file();
  return guarded(u.call(), kFail, [&] {
    ObjectLock l(f->object);
    // The file's form may change: the write plan follows it.
    f->writePlanned = false;
    const uint32_t r = f->object->SetFileInfo(channel, sys, vid, aud, info);
    loseState(f);
    return r;
  });
}

uint32_t mfGetSysInfo(MFHANDLE* h, uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  Use u(h, "mfGetSysInfo");
  if (!u.object()) return kFail;
  MFFILE* f = u.file();
  return guarded(u.call(), kFail, [&] {
    ObjectLock l(f->object);
    uint32_t r = f->object->GetSysInfo(channel, sys, vid, aud, info);
    // The form frames reach the caller in is the converted one.
    if (vid && (f->convertVideo || f->decodeVideo)) {
      vid->bmi.compression = f->videoToCompression;
      vid->bmi.bitCount = (uint16_t)f->videoToBitCount;
      vid->bmi.height = f->videoTo.height;
      vid->bmi.sizeImage = pcFrameBytes(&f->videoTo);
      vid->bytesPerLine = videoLumaPitch(f->videoToCompression, f->videoToBitCount, f->videoTo.width);
      vid->suggestedBufferSize = vid->bmi.sizeImage;
    }
    if (aud && f->convertAudio) {
      aud->wfx.bitsPerSample = (uint16_t)f->audioToBits;
      aud->wfx.blockAlign = (uint16_t)(aud->wfx.channels * (f->audioToBits / 8));
      aud->wfx.avgBytesPerSec = aud->wfx.samplesPerSec * aud->wfx.blockAlign;
    }
    return r;
  });
}

uint32_t mfSetSysInfo(MFHANDLE* h, uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  Use u(h, "mfSetSysInfo");
  if (!u.object()) return kFail;
  MFFILE* f = u.file();
  return guarded(u.call(), kFail, [&] {
    CAMediaFile* o = f->object;
    ObjectLock l(o);
    // The request as made, for a second handle (the object may answer into it).
    StateCall c;
    c.kind = StateCall::SysInfo;
    c.channel = channel;
    if ((c.hasSys = sys != nullptr)) c.sys = *sys;
    if ((c.hasVid = vid != nullptr)) c.vid = *vid;
    if ((c.hasAud = aud != nullptr)) c.aud = *aud;
    uint32_t r = o->SetSysInfo(channel, sys, vid, aud, info);
    // What the object delivers now, perhaps converting itself.
    XJQVIDEO dv;
    XJQAUDIO da;
    memset(&dv, 0, sizeof dv);
    memset(&da, 0, sizeof da);
    o->GetSysInfo(channel, nullptr, &dv, &da, nullptr);
    uint32_t videoMask = 0, audioMask = 0;
    o->Channels(&videoMask, &audioMask, nullptr);
    uint32_t result = r;

    if (f->writes) {
      // The form the caller will write in; checked now when the object
      // already has one, else at the first write.
      if (vid && (vid->bmi.compression || vid->bmi.bitCount)) {
        f->writeVideoAsked = true;
        f->writeCompression = vid->bmi.compression;
        f->writeBitCount = vid->bmi.bitCount;
        f->writeTopDown = vid->bmi.height < 0;
        f->writeWidth = vid->bmi.width;
        f->writeHeight = vid->bmi.height < 0 ? -vid->bmi.height : vid->bmi.height;
      }
      if (aud && pcmBits(*aud)) {
        f->writeAudioAsked = true;
        f->writeAudioBits = pcmBits(*aud);
      }
      planWrite(f);
      if (!f->writeVideoOk) result = KVERR_MF_UNSUPPORTED_FORMAT;
      return result;
    }

    if (vid && videoMask && (vid->bmi.compression || vid->bmi.bitCount)) {
      f->convertVideo = false;
      f->decodeVideo = false;
      f->decoder.reset();
      const uint32_t toC = vid->bmi.compression, toB = vid->bmi.bitCount;
      PCFRAMEDESC from{}, to{};
      const bool fromKnown = describeVideo(dv, &from);
      // The picture keeps its size; a top-down BGRA picture is asked for with
      // a negative height.
      const int32_t toHeight = vid->bmi.height < 0 ? -(from.height < 0 ? -from.height : from.height)
                                                   : (from.height < 0 ? -from.height : from.height);
      const bool toKnown = fromKnown && describeVideo(toC, toB, from.width, toHeight, 0, &to);
      const bool same = fromKnown && toKnown && from.fourcc == to.fourcc &&
                        (from.fourcc != PC_FMT_BGRA || (from.height < 0) == (to.height < 0));
      // Uncompressed RGB of the other row order is not the same form: its
      // rows are turned over on the way.
      const bool sameCode = dv.bmi.compression == toC &&
                            (toC != 0 || (dv.bmi.bitCount == toB && (dv.bmi.height < 0) == (vid->bmi.height < 0)));
      if (same || sameCode) {
        // Delivered as asked.
      } else if (fromKnown && toKnown && videoConversionWorks(from, to)) {
        if (vid->bmi.width && vid->bmi.width != from.width)
          logWarning("mfSetSysInfo %s: pictures keep their size %dx%d", f->shownName.c_str(), from.width,
                     from.height < 0 ? -from.height : from.height);
        to.flags = from.flags;
        f->convertVideo = true;
        f->videoFrom = from;
        f->videoTo = to;
        f->videoToCompression = toC;
        f->videoToBitCount = toB ? toB : (to.fourcc == PC_FMT_BGRA ? 32u : dv.bmi.bitCount);
        result = 0;
      } else if (!fromKnown && dv.bmi.compression && planDecode(f, dv, videoMask & (0u - videoMask), toC, toB, vid->bmi.height < 0)) {
        result = 0;
      } else {
        logError("mfSetSysInfo %s: cannot deliver pictures of 0x%08X/%u as 0x%08X/%u", f->shownName.c_str(),
                 dv.bmi.compression, dv.bmi.bitCount, toC, toB);
        result = KVERR_MF_UNSUPPORTED_FORMAT;
      }
    }

    if (aud && audioMask) {
      f->convertAudio = false;
      const uint32_t fromBits = pcmBits(da), toBits = pcmBits(*aud);
      if (toBits == 0 || toBits == fromBits) {
        // Delivered as asked.
      } else if (pcmWidthSupported(fromBits) && pcmWidthSupported(toBits) && da.wfx.formatTag != 3 &&
                 aud->wfx.formatTag != 3) {
        f->convertAudio = true;
        f->audioFromBits = fromBits;
        f->audioToBits = toBits;
        if (result == r) result = 0;
      } else {
        logError("mfSetSysInfo %s: cannot deliver %u-bit audio as %u-bit", f->shownName.c_str(), fromBits, toBits);
        result = KVERR_MF_UNSUPPORTED_FORMAT;
      }
    }
    if (info) {
      loseState(f); // its texts are the caller's
    } else {
      c.result = result;
      keepStateCall(f, std::move(c));
    }
    return result;
  });
}

namespace {

// Host-wide items, asked with a null handle.
uint32_t hostSetMode(MEDIACMD* cmd)
{
  if (!mcmdIsValid(cmd)) {
    logError("mfSetMode: not a command block");
    return kFail;
  }
  if (cmd->item != MF_ITEM_ABORT_LOADS) return kFail;
  if (cmd->command == MCMD_GET_ITEM || cmd->command == MCMD_GET_ITEM2) {
    cmd->value = (int32_t)clipcoreLoadAborted();
    return 0;
  }
  if (cmd->command == MCMD_SET_ITEM) {
    __atomic_store_n(&gdwAbortClipcoreLoad, cmd->value != 0 ? 1u : 0u, __ATOMIC_RELAXED);
    return 0;
  }
  return kFail;
}

} // namespace

uint32_t mfSetMode(MFHANDLE* h, MEDIACMD* cmd)
{
  if (h && !*h) return hostSetMode(cmd);
  Use u(h, "mfSetMode");
  if (!u.object()) return kFail;
  if (!mcmdIsValid(cmd)) {
    logError("mfSetMode %s: not a command block", u.file()->shownName.c_str());
    return kFail;
  }
  return guarded(u.call(), kFail, [&] {
    MFFILE* f = u.file();
    ObjectLock l(f->object);
    const int32_t command = cmd->command;
    if (command == MCMD_GET_ITEM || command == MCMD_GET_ITEM2 || command == MCMD_STATUS)
      return f->object->SetMode(cmd);
    // A setting: kept as it was given (the call may answer into the block).
    StateCall c;
    c.kind = StateCall::Mode;
    const bool keep = (command == MCMD_SET_ITEM || command == MCMD_CHANNEL_SELECT) && cmd->size <= kMaxKeptCommand &&
                      f->stateReplayable && !f->writes;
    if (keep) {
      const auto* b = reinterpret_cast<const uint8_t*>(cmd);
      c.cmd.assign(b, b + std::max<uint32_t>(cmd->size, MEDIACMD_HEADER_SIZE));
    }
    const uint32_t r = f->object->SetMode(cmd);
    c.result = r;
    if (keep)
      keepStateCall(f, std::move(c));
    else
      loseState(f);
    return r;
  });
}

uint32_t mfSetCodecOption(MFHANDLE* h, uint32_t selector, uint32_t codec, uint32_t option, uint32_t value,
                          CODEC_DESCRIPTION* desc)
{
  Use u(h, "mfSetCodecOption");
  if (!u.object()) return kFail;
  return guarded(u.call(), kFail, [&] {
    MFFILE* f = u.file();
    ObjectLock l(f->object);
    // Other writers' options of these numbers are their own.
    bool encoder = false;
    if (isLivePublisher(f)) {
      encoder = option == 7 || option == 8 || option == 21 || option == 34;
      if (option == 7) f->liveKbits = value;
      if (option == 21) f->liveBPictures = value;
      if (option == 8) f->liveKeyInterval = value;
      if (option == 34) {
        // Baseline, Main, High, High 10, High 4:2:2: the profiles the encoder
        // makes from the pictures it is handed.
        if (value && value != 66 && value != 77 && value != 100 && value != 110 && value != 122) {
          logError("mfSetCodecOption %s: H.264 profile %u is none of 66, 77, 100, 110, 122", f->shownName.c_str(),
                   value);
          return kFail;
        }
        f->liveProfile = value;
      }
    }
    if (encoder && f->writeEncoder && isLiveH264(f, f->writeEncoderCode)) applyLiveOptions(f, f->writeEncoder, f->writeEncoderCode);
    return f->object->SetCodecOption(selector, codec, option, value, desc);
  });
}

uint32_t mfSetActive(MFHANDLE* h, int active, long value)
{
  Use u(h, "mfSetActive");
  if (!u.object()) return kFail;
  MFFILE* f = u.file();
  return guarded(u.call(), kFail, [&] {
    ObjectLock l(f->object);
    StateCall c;
    c.kind = StateCall::Active;
    c.active = active;
    c.value = value;
    c.result = f->object->SetActive(active, value);
    const uint32_t r = c.result;
    keepStateCall(f, std::move(c));
    return r;
  });
}

uint32_t mfReadFrame(MFHANDLE* h, uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                     KV_OVERLAPPED* ov)
{
  return objectCall(h, "mfReadFrame", [&](CAMediaFile* o) { return o->Read(frame, count, channelMask, type, rec, ov); });
}

uint32_t mfReadFrameUnc(MFHANDLE* h, uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                        KV_OVERLAPPED* ov, uint32_t flags)
{
  Use u(h, "mfReadFrameUnc");
  if (!u.object()) return kFail;
  MFFILE* f = u.file();
  return guarded(u.call(), kFail, [&] {
    ObjectLock l(f->object);
    const uint32_t kind = type & MF_READ_TYPE_MASK;
    uint32_t r;
    if (!(type & MF_READ_REFERENCE) && kind == MF_READ_VIDEO && f->decodeVideo)
      r = readDecodedVideo(f, frame, channelMask, rec);
    else if (!(type & MF_READ_REFERENCE) && kind == MF_READ_VIDEO && f->convertVideo)
      r = readConvertedVideo(f, frame, count, channelMask, type, rec, ov, flags);
    else if (!(type & MF_READ_REFERENCE) && kind == MF_READ_AUDIO && f->convertAudio)
      r = readConvertedAudio(f, frame, count, channelMask, type, rec, ov, flags);
    else
      r = f->object->ReadUnc(frame, count, channelMask, type, rec, ov, flags);
    // Callers of this read test for -1 alone: every failure becomes -1
    // (a pending request stays 997).
    if (rec && r != 0 && r != kPending) r = kFail;
    return r;
  });
}

uint32_t mfWriteFrame(MFHANDLE* h, uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                      KV_OVERLAPPED* ov)
{
  return objectCall(h, "mfWriteFrame", [&](CAMediaFile* o) { return o->Write(frame, count, channelMask, type, rec, ov); });
}

uint32_t mfWriteCC(MFHANDLE* h, uint32_t frame, DFRAME* rec)
{
  if (!rec) return kFail;
  rec->frameNumber = int32_t(frame);
  return objectCall(h, "mfWriteCC", [&](CAMediaFile* o) { return o->ccWriteFile(rec); });
}

uint32_t mfWriteFrameUnc(MFHANDLE* h, uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                         KV_OVERLAPPED* ov, uint32_t flags)
{
  Use u(h, "mfWriteFrameUnc");
  if (!u.object()) return kFail;
  MFFILE* f = u.file();
  return guarded(u.call(), kFail, [&] {
    ObjectLock l(f->object);
    const uint32_t kind = type & MF_READ_TYPE_MASK;
    if ((f->writeVideoAsked || f->writeAudioAsked) && !f->writePlanned) planWrite(f);
    if (kind == MF_READ_VIDEO && f->writeVideoAsked && !f->writeVideoOk) return (uint32_t)KVERR_MF_UNSUPPORTED_FORMAT;
    if ((kind == MF_READ_VIDEO && f->writeConvertVideo) || (kind == MF_READ_AUDIO && f->writeConvertAudio))
      return writeConverted(f, frame, count, channelMask, type, rec, ov, flags);
    if (kind == MF_READ_VIDEO && f->writeEncoder) {
      if (!rec) return f->writeEncodeBytes;
      const uint32_t have = rec->length ? rec->length : rec->capacity;
      if (!rec->data || have < f->writeEncodeBytes) {
        logError("mfWriteFrameUnc %s: frame of %u bytes, a picture needs %u", f->shownName.c_str(), have,
                 f->writeEncodeBytes);
        return kWriteRefused;
      }
      return encodeAndWrite(f, frame, channelMask, type, rec, rec->data, f->writeEncodeBytes, ov, flags);
    }
    return f->object->WriteUnc(frame, count, channelMask, type, rec, ov, flags);
  });
}

uint32_t mfFindKeyFrame(MFHANDLE* h, uint32_t channelMask, uint32_t streamType, uint32_t frame, uint32_t mode)
{
  return objectCall(h, "mfFindKeyFrame", [&](CAMediaFile* o) { return o->FindKeyFrame(channelMask, streamType, frame, mode); });
}

uint32_t mfRename(MFHANDLE* h, const char* name, uint32_t flags)
{
  return objectCall(h, "mfRename", [&](CAMediaFile* o) { return o->Rename(name, flags); });
}

uint32_t mfMove(MFHANDLE* h, const char* destination, uint32_t flags)
{
  return objectCall(h, "mfMove", [&](CAMediaFile* o) { return o->Move(destination, flags); });
}

uint32_t mfCopy(MFHANDLE* h, const char* destination, uint32_t flags)
{
  return objectCall(h, "mfCopy", [&](CAMediaFile* o) { return o->Copy(destination, flags); });
}

uint32_t mfAlias(MFHANDLE* h, const char* destination, uint32_t flags)
{
  return objectCall(h, "mfAlias", [&](CAMediaFile* o) { return o->Alias(destination, flags); });
}

uint32_t mfDelete(MFHANDLE* h, uint32_t flags)
{
  return objectCall(h, "mfDelete", [&](CAMediaFile* o) { return o->Delete(flags); });
}

uint32_t mfSetMediaInfo(const char* name, CAMediaFile* object)
{
  // The host keeps no catalogue of opened media beyond its handles; the call
  // only checks what it is given.
  if (!object) {
    logWarning("mfSetMediaInfo %s: no object", name ? name : "");
    return kFail;
  }
  return 0;
}

CAMediaFile* mfGetObject(MFHANDLE* h)
{
  std::lock_guard<std::mutex> l(g_handleLock);
  if (!h || !*h || !handles().count(*h)) return nullptr;
  return (*h)->object;
}

} // extern "C"

namespace clipcore {

uint64_t handleStateCount(MFHANDLE h)
{
  MFHANDLE hh = h;
  Use u(&hh, "mfReadFrameUnc");
  return u.file() ? u.file()->stateCount.load(std::memory_order_acquire) : ~uint64_t(0);
}

MFHANDLE openSecondHandle(MFHANDLE h, uint64_t* stateCount)
{
  MFHANDLE hh = h;
  Use u(&hh, "mftrOpen");
  if (!u.object()) return nullptr;
  MFFILE* f = u.file();
  std::vector<StateCall> calls;
  uint64_t count = 0;
  XJQVIDEO mainVid{};
  const uint32_t ok = guarded("mftrOpen", 0, [&]() -> uint32_t {
    ObjectLock l(f->object);
    if (f->writes || !f->stateReplayable) return 0;
    // Frames of a stored uncompressed picture read on their own; a decoder
    // would have to start again at every handle's own key frame.
    XJQVIDEO stored{};
    PCFRAMEDESC d;
    if (f->object->GetFileInfo(1, nullptr, &stored, nullptr, nullptr) != 0 || !describeVideo(stored, &d)) return 0;
    if (f->object->GetSysInfo(1, nullptr, &mainVid, nullptr, nullptr) != 0) return 0;
    calls = f->stateCalls;
    count = f->stateCount.load(std::memory_order_acquire);
    return 1;
  });
  if (!ok) return nullptr;
  // Only a file on disk is opened twice (a stream or device would connect again).
  struct stat st;
  if (::stat(f->shownName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;

  const Plugin* p = f->plugin;
  MFXCmdV1 cmd = f->openArgs;
  cmd.name = f->name.c_str();
  cmd.creation = KV_OPEN_EXISTING;
  intptr_t obj = 0;
  try {
    if (!openPlugin(p) || p->check(cmd.name, cmd.access, nullptr) != MF_CHECK_TAKE) return nullptr;
    obj = p->media(nullptr, MFX_OPEN, &cmd);
  } catch (...) {
    logWarning("plug-in %s failed to open %s a second time", p->name.c_str(), f->shownName.c_str());
    return nullptr;
  }
  if (!obj) return nullptr;
  auto* t = new (std::nothrow) MFFILE;
  if (!t) {
    uint64_t zero = 0;
    p->media(reinterpret_cast<CAMediaFile*>(obj), MFX_CLOSE, &zero);
    p->media(reinterpret_cast<CAMediaFile*>(obj), MFX_DELETE, nullptr);
    return nullptr;
  }
  t->plugin = p;
  t->object = reinterpret_cast<CAMediaFile*>(obj);
  t->typeCode = f->typeCode;
  t->openArgs = f->openArgs;
  try {
    t->name = f->name;
    t->shownName = f->shownName;
    std::lock_guard<std::mutex> l(g_handleLock);
    t->serial = ++g_serial;
    handles()[t] = t->serial;
  } catch (...) {
    closeAndDelete(t);
    return nullptr;
  }
  MFHANDLE th = t;
  // The first handle's calls again, each to answer as it did there.
  bool same = true;
  for (StateCall& c : calls) {
    uint32_t r = 0;
    switch (c.kind) {
    case StateCall::SysInfo:
      r = mfSetSysInfo(&th, c.channel, c.hasSys ? &c.sys : nullptr, c.hasVid ? &c.vid : nullptr,
                       c.hasAud ? &c.aud : nullptr, nullptr);
      break;
    case StateCall::Mode:
      r = mfSetMode(&th, reinterpret_cast<MEDIACMD*>(c.cmd.data()));
      break;
    case StateCall::Active: r = mfSetActive(&th, c.active, c.value); break;
    }
    if (r != c.result) same = false;
    if (!same) break;
  }
  XJQVIDEO twinVid{};
  if (same) same = mfGetSysInfo(&th, 1, nullptr, &twinVid, nullptr, nullptr) == 0;
  if (same) {
    // What mfGetSysInfo reports is the form frames come in.
    mfGetSysInfo(&hh, 1, nullptr, &mainVid, nullptr, nullptr);
    same = twinVid.bmi.width == mainVid.bmi.width && twinVid.bmi.height == mainVid.bmi.height &&
           twinVid.bmi.compression == mainVid.bmi.compression && twinVid.bmi.bitCount == mainVid.bmi.bitCount &&
           twinVid.bmi.sizeImage == mainVid.bmi.sizeImage && twinVid.bytesPerLine == mainVid.bytesPerLine;
  }
  if (!same) {
    mfClose(&th);
    return nullptr;
  }
  *stateCount = count;
  return th;
}

} // namespace clipcore

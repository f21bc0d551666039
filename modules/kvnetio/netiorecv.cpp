// The network receiver, its module receive path (vMI) and its Rivermax
// frame access.
#include "netiorecv.h"
#include "netiorecvav.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

#include "kvcfg.h"
#include "kvlog.h"
#include "kvtypes.h"
#include "rvlink.h"
#include "vmi.h"
#include "netiothread.h"

namespace {

constexpr uint32_t kProtocols[] = {1,      2,      8,      16,      32,       64,       128,
                                   256,    512,    1024,   2048,    4096,     8192,     0x8000,
                                   0x10000, 0x20000, 0x40000, 0x100000, 0x200000, 0x400000};

bool hasPortAndAddress(const IpFlowConfig& f)
{
  return (f.flags & IPFLOW_F_DESTINATION_PORT) && (f.flags & IPFLOW_F_DESTINATION_ADDRESS);
}

bool isMulticast(const char* ip)
{
  in_addr a{};
  return inet_pton(AF_INET, ip, &a) == 1 && kvnetioIsMulticastAddress(a.s_addr);
}

uint32_t nowMs()
{
  return (uint32_t)(kvnetioGetTimeNano() / 1000000ull);
}

// Frame-rate codes (ST 2022-6 FRATE) and frame-format codes (FRAME).
struct RateEntry {
  int32_t code;
  uint32_t rate, scale;
};
constexpr RateEntry kRates[] = {{16, 60, 1},  {17, 60000, 1001}, {18, 50, 1},  {20, 24, 1},          {26, 24, 1},
                                {21, 24000, 1001}, {27, 24000, 1001}, {22, 30, 1}, {23, 30000, 1001}, {24, 25, 1}};

// Clock-frequency codes 1-5 as ticks per 90 kHz tick.
constexpr double kClockDivisors[] = {300.0, 1650.0, 1648.3516483516485, 3300.0, 3296.703296703297};

}  // namespace

bool NetIORateOfFrameRateCode(int32_t code, uint32_t* rate, uint32_t* scale)
{
  for (const RateEntry& e : kRates)
    if (e.code == code) {
      *rate = e.rate;
      *scale = e.scale;
      return true;
    }
  return false;
}

uint64_t NetIOModuleFrameStamp(uint64_t timestamp, uint32_t clockCode)
{
  constexpr uint64_t kWrap = 1ull << 33;
  if (clockCode < 1 || clockCode > 5) return timestamp % kWrap;
  return (uint64_t)((double)timestamp / kClockDivisors[clockCode - 1]) % kWrap;
}

namespace {

uint32_t v210Stride(uint32_t width) { return (width + 47) / 48 * 128; }

// Picture rates told by the RTP time (90 kHz) between pictures.
constexpr RateEntry kRtpRates[] = {{0, 60, 1},  {0, 60000, 1001}, {0, 50, 1}, {0, 48, 1},         {0, 30, 1},
                                   {0, 30000, 1001}, {0, 25, 1}, {0, 24, 1}, {0, 24000, 1001}};

bool rateFromRtp(uint32_t delta, uint32_t* rate, uint32_t* scale)
{
  for (const RateEntry& e : kRtpRates) {
    const double expected = 90000.0 * e.scale / e.rate;
    if (delta && std::fabs((double)delta - expected) < 0.8) {
      *rate = e.rate;
      *scale = e.scale;
      return true;
    }
  }
  return false;
}

bool growBuffer(uint8_t*& buf, uint32_t& capacity, uint32_t needed, bool callerOwns)
{
  if (callerOwns) return buf && capacity >= needed;
  if (!buf || capacity < needed) {
    free(buf);
    buf = static_cast<uint8_t*>(malloc(needed ? needed : 1));
    capacity = buf ? needed : 0;
  }
  return buf != nullptr;
}

#if defined(__x86_64__)
// One 6-pixel group, 15 payload bytes, into its 16 v210 bytes. Sample j
// starts at bit 10j, most significant first: its two bytes as a big-endian
// 16-bit lane, shifted left by 10j mod 8 (a multiply: SSSE3 has no shift a
// lane) and right by 6. Samples 3w and 3w+1 sit as a lane pair that one
// multiply-add joins into word w; sample 3w+2 goes on top with a shift.
__attribute__((target("ssse3"))) inline __m128i packedGroupToV210Ssse3(__m128i b)
{
  const __m128i pairs = _mm_setr_epi8(1, 0, 2, 1, 4, 3, 6, 5, 8, 7, 9, 8, 12, 11, 13, 12);
  const __m128i thirds = _mm_setr_epi8(3, 2, (char)0x80, (char)0x80, 7, 6, (char)0x80, (char)0x80, 11, 10, (char)0x80,
                                       (char)0x80, 14, 13, (char)0x80, (char)0x80);
  const __m128i pairShift = _mm_setr_epi16(1, 4, 64, 1, 16, 64, 4, 16);
  const __m128i thirdShift = _mm_setr_epi16(16, 0, 4, 0, 1, 0, 64, 0);
  const __m128i a = _mm_srli_epi16(_mm_mullo_epi16(_mm_shuffle_epi8(b, pairs), pairShift), 6);
  const __m128i c = _mm_srli_epi16(_mm_mullo_epi16(_mm_shuffle_epi8(b, thirds), thirdShift), 6);
  return _mm_or_si128(_mm_madd_epi16(a, _mm_setr_epi16(1, 1024, 1, 1024, 1, 1024, 1, 1024)), _mm_slli_epi32(c, 20));
}

// The whole groups of a line but the last (a 16-byte load reads one byte
// past its group); returns how many it did.
__attribute__((target("ssse3"))) uint32_t packedLineToV210Ssse3(uint8_t* d, const uint8_t* s, uint32_t groups)
{
  uint32_t g = 0;
  for (; g + 1 < groups; ++g, s += 15, d += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                     packedGroupToV210Ssse3(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))));
  return g;
}

bool haveSsse3()
{
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}
#endif

}  // namespace

void NetIOPacked10ToV210(uint8_t* dst, uint32_t dstStride, const uint8_t* src, uint32_t width, uint32_t height,
                         bool twoFields)
{
  const size_t srcStride = (size_t)width * 5 / 2;
  const uint32_t fieldLines = (height + 1) / 2;
  const uint32_t groups = width / 6;  // 6 pixels: 15 bytes in, 16 bytes out
  for (uint32_t y = 0; y < height; y++) {
    size_t srcLine = twoFields ? (y % 2 ? fieldLines + y / 2 : y / 2) : y;
    const uint8_t* s = src + srcLine * srcStride;
    uint8_t* d = dst + (size_t)y * dstStride;
    uint32_t g = 0;
#if defined(__x86_64__)
    if (haveSsse3()) {
      g = packedLineToV210Ssse3(d, s, groups);
      s += (size_t)g * 15;
      d += (size_t)g * 16;
    }
#endif
    for (; g < groups; g++, s += 15, d += 16) {
      // Components Cb Y Cr Y ..., 10 bits each, most significant bit first.
      uint32_t c[12];
      for (int k = 0; k < 3; k++) {
        const uint8_t* b = s + 5 * k;
        c[4 * k] = ((uint32_t)b[0] << 2) | (b[1] >> 6);
        c[4 * k + 1] = ((uint32_t)(b[1] & 0x3F) << 4) | (b[2] >> 4);
        c[4 * k + 2] = ((uint32_t)(b[2] & 0x0F) << 6) | (b[3] >> 2);
        c[4 * k + 3] = ((uint32_t)(b[3] & 0x03) << 8) | b[4];
      }
      for (int w = 0; w < 4; w++) {
        uint32_t v = c[3 * w] | (c[3 * w + 1] << 10) | (c[3 * w + 2] << 20);
        memcpy(d + 4 * w, &v, 4);
      }
    }
    // The pixels past the last whole group, then zeros to the line's end.
    uint8_t* end = dst + (size_t)y * dstStride + dstStride;
    const uint32_t comps = (width - groups * 6) * 2;
    uint32_t words[4] = {0, 0, 0, 0};
    size_t bit = 0;
    for (uint32_t k = 0; k < comps; k++, bit += 10) {
      size_t byte = bit >> 3;
      uint32_t two = ((uint32_t)s[byte] << 8) | s[byte + 1];
      words[k / 3] |= ((two >> (6 - (bit & 7))) & 0x3FF) << (10 * (k % 3));
    }
    if (comps) {
      memcpy(d, words, 16);
      d += 16;
    }
    if (d < end) memset(d, 0, (size_t)(end - d));
  }
}

// Quiet ms at a sound flow before its picture gets silence instead.
constexpr int kSoundAttempts = 40;
// However long a flow keeps bringing sound, a picture waits no longer.
constexpr auto kSoundMaxWait = std::chrono::milliseconds(1000);

template <class Take, class Wait>
bool CNetIORecv::WaitForSound(bool& silent, Take take, int quietMs, Wait wait)
{
  // A flow known silent gets one try and no wait; sound that comes gives
  // the flow its whole quiet time again (it is still arriving).
  int limit = silent ? 0 : quietMs;
  bool waited = false;
  const auto until = std::chrono::steady_clock::now() + kSoundMaxWait;
  for (int quiet = 0;;) {
    const SoundTake got = take();
    if (got != SoundTake::None) {
      silent = false;
      limit = quietMs;
    }
    if (got == SoundTake::Enough) return true;
    if (got == SoundTake::More) {
      quiet = 0;
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (quiet >= limit || left.count() <= 0) break;
    quiet += wait(std::min(limit - quiet, (int)left.count()));
    waited = true;
  }
  if (waited) silentSoundWaits_++;
  silent = true;
  return false;
}

CNetIORecv::CNetIORecv(const IpFlowConfig* video, const IpFlowConfig* audio, const IpFlowConfig* anc, uint32_t type)
{
  if (video) {
    video_ = *video;
    hasVideo_ = true;
  }
  if (audio) {
    audio_[0] = *audio;
    hasAudio_ = true;
  }
  if (anc) {
    anc_ = *anc;
    hasAnc_ = true;
  }
  type_ = 1;
  for (uint32_t p : kProtocols)
    if (type == p) type_ = type;

  uint32_t ignore = 0;
  if (kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Config", "IgnoreRiverMax", &ignore, 0) != 0)
    kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Config", "IgnoreRiverMax", &ignore, 1);
  rivermaxAvailable_ = ignore == 0 && kvnetioRVLink() == 0;
  if (kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Config", "AllowDynamicHeaders", &allowDynamicHeaders_, 0) != 0) {
    allowDynamicHeaders_ = 1;
    kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Config", "AllowDynamicHeaders", &allowDynamicHeaders_, 1);
    kvCFGSave(KV_CFG_SHARED, nullptr, 0);
  }
  if (hasAudio_) totalChannels_ = audio_[0].channels;
  if (hasVideo_) streamIndex_ = video_.channel;

  if (type_ == NETIO_S2110 || type_ == NETIO_S2022) {
    Rivermax_receiver_init();
    if (!rivermaxInUse_) BuildModuleInitStrings();
  } else if (IsCompressedType(type_) && hasVideo_) {
    av_.reset(new (std::nothrow) NetIOAvInput(video_, type_));
  }
  thread_ = std::thread(&CNetIORecv::ReceiveThread, this);
}

CNetIORecv::~CNetIORecv() { Stop(); }

int32_t CNetIORecv::Rivermax_receiver_init()
{
  totalChannels_ = hasAudio_ ? audio_[0].channels : 0;
  sampleRate_ = 48000;
  lastVideoTs_ = lastVideoRtp_ = lastAudioTs_ = prevAudioTs_ = lastFrameStamp_ = 0;
  videoHeadersRead_ = audioHeadersRead_ = false;
  firstVideoSeen_ = false;
  for (SoundTimeline& tl : sound_) tl.Clear();
  havePicture_ = pictureNew_ = false;
  soundRanOutMs_ = arrivalPaceMs_ = 0;
  // The sound cadence follows the rate of the first fetch after each start.
  cadenceSet_ = false;
  if (!rivermaxAvailable_) return -1;
  ErrOut("\nReceiver Using RiverMax version:  %s ", g_rmax.rmax_get_version_string());
  const IpFlowConfig& a = audio_[0];
  const char* audioIp = (a.flags & IPFLOW_F_DESTINATION_ADDRESS) ? a.destinationIp : "";
  const uint32_t audioPort = (a.flags & IPFLOW_F_DESTINATION_PORT) ? a.destinationPort : 0;
  const char* ancIp = (anc_.flags & IPFLOW_F_DESTINATION_ADDRESS) ? anc_.destinationIp : "";
  const uint32_t ancPort = (anc_.flags & IPFLOW_F_DESTINATION_PORT) ? anc_.destinationPort : 0;
  rvm_.reset(new RvmReceiver);
  if (hasAudio_) rvm_->SetFirstAudioFlow(a);
  rvm_->Assembly().SetAncWords10((anc_.flags & IPFLOW_F_ANC_WORDS10) != 0);
  const int32_t r = rvm_->StartGenericReceiver(video_.interfaceIp, video_.destinationIp, video_.destinationPort,
                                               audioIp, audioPort, ancIp, ancPort, video_.clockType, video_.channel,
                                               a.channels);
  if (r != 0) {
    rvm_->ReleaseReceiveBuffers(0);
    rvm_.reset();
    rivermaxInUse_ = false;
    ErrOut("\nRivermax_receiver_init(FAILED=%d) ", r);
    return r;
  }
  rivermaxInUse_ = true;
  return 0;
}

int32_t CNetIORecv::BuildModuleInitStrings()
{
  pendingVideo_ = -1;
  pendingAnc_ = -1;
  sampleRate_ = 48000;
  clockCode_ = 0;
  lastVideoTs_ = lastVideoRtp_ = lastAudioTs_ = prevAudioTs_ = 0;
  audioChannels_ = 2;
  moduleId_ = -1;
  moduleSoundSilent_ = false;
  moduleCadenceRate_ = moduleCadenceScale_ = 0;
  videoHeadersRead_ = audioHeadersRead_ = false;
  firstVideoSeen_ = false;
  videoPart_.clear();
  audioPart_.clear();
  initString_.clear();
  if (!(hasVideo_ && hasPortAndAddress(video_)) && !(hasAudio_ && hasPortAndAddress(audio_[0]))) return -1;
  char buf[760];
  if (hasVideo_ && video_.destinationIp[0]) {
    // ST 2022-6 for type 2; ST 2110 / TR-03 for the others.
    const char* in = type_ == NETIO_S2022 ? "smpte" : "tr03";
    const bool mc = isMulticast(video_.destinationIp);
    if (video_.interfaceIp[0] && mc)
      snprintf(buf, sizeof(buf), "in_type=%s,port=%lu,mcastgroup=%s,interface=%s", in,
               (unsigned long)video_.destinationPort, video_.destinationIp, video_.interfaceIp);
    else
      snprintf(buf, sizeof(buf), mc ? "in_type=%s,port=%lu,mcastgroup=%s" : "in_type=%s,port=%lu,ip=%s", in,
               (unsigned long)video_.destinationPort, video_.destinationIp);
    videoPart_.assign(buf, strnlen(buf, 250));
  }
  if (hasAudio_ && audio_[0].flags && audio_[0].destinationIp[0]) {
    const IpFlowConfig& a = audio_[0];
    const bool mc = isMulticast(a.destinationIp);
    if (a.interfaceIp[0])
      snprintf(buf, sizeof(buf),
               mc ? "in_type=aes67,port=%lu,mcastgroup=%s,interface=%s" : "in_type=aes67,port=%lu,ip=%s,interface=%s",
               (unsigned long)a.destinationPort, a.destinationIp, a.interfaceIp);
    else
      snprintf(buf, sizeof(buf), mc ? "in_type=aes67,port=%lu,mcastgroup=%s" : "in_type=aes67,port=%lu,ip=%s",
               (unsigned long)a.destinationPort, a.destinationIp);
    audioPart_.assign(buf, strnlen(buf, 250));
  }
  if (!videoPart_.empty() && !audioPart_.empty())
    snprintf(buf, sizeof(buf), "id=0,name=corvane,loglevel=%d,%s,%s", 2, videoPart_.c_str(), audioPart_.c_str());
  else if (!videoPart_.empty() || !audioPart_.empty())
    snprintf(buf, sizeof(buf), "id=0,name=corvane,loglevel=%d,%s", 2,
             videoPart_.empty() ? audioPart_.c_str() : videoPart_.c_str());
  else
    buf[0] = 0;
  initString_.assign(buf, strnlen(buf, 750));
  return 0;
}

void CNetIORecv::ReceiveThread()
{
  pthread_setname_np(pthread_self(), "kvnetioRecv");
  NetIONormalThreadPolicy();
  running_ = !stopRequested_.load();
  if ((type_ == NETIO_S2110 || type_ == NETIO_S2022) && running_.load()) {
    if (rivermaxInUse_)
      RunRivermaxReceive();
    else
      RunModule();
  } else if (av_ && running_.load()) {
    av_->Run();
  }
  running_ = false;
}

void CNetIORecv::RunRivermaxReceive()
{
  rvm_->RunReceiveLoop(running_);
  while (running_.load() && !stopRequested_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void CNetIORecv::RunModule()
{
  if (initString_.empty()) {
    ErrOut("invalid video Module id. Abort!");
    return;
  }
  moduleId_ = libVMI_create_module_ext(&CNetIORecv::OnModuleEvent, initString_.c_str(), this);
  if (moduleId_ == -1) {
    ErrOut("invalid video Module id. Abort!");
    return;
  }
  if (libVMI_start_module(moduleId_) != 0) {
    ErrOut("CNetIORecv: the receive module could not open its sockets");
  } else {
    while (running_.load() && !stopRequested_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  libVMI_stop_module(moduleId_);
  {
    const St2110Counters last = ModuleCounters();
    std::lock_guard<std::mutex> g(moduleCountersLock_);
    closedModuleCounters_ = last;
  }
  libVMI_close(moduleId_);
  moduleId_ = -1;
}

St2110Counters CNetIORecv::ModuleCounters() const
{
  libVMI_sequence_counters c{};
  if (libVMI_get_sequence_counters(moduleId_.load(), &c) != 0) {
    std::lock_guard<std::mutex> g(moduleCountersLock_);
    return closedModuleCounters_;
  }
  St2110Counters k;
  k.lost = c.lost;
  k.reordered = c.reordered;
  k.duplicates = c.duplicates;
  k.damaged = c.damaged;
  k.audioPackets = c.audioPackets;
  return k;
}

void CNetIORecv::OnModuleEvent(void* context, int32_t event, int32_t, int32_t, int32_t frame)
{
  auto* self = static_cast<CNetIORecv*>(context);
  if (event == VMI_EVENT_END) {
    self->running_ = false;
    return;
  }
  if (event != VMI_EVENT_FRAME) return;
  int32_t kind = -1;
  libVMI_get_frame_headers(frame, VMI_HDR_KIND, &kind);
  int32_t lost = 0;
  if (libVMI_get_frame_headers(frame, VMI_HDR_LOST, &lost) == 0) self->lost_ = lost;
  std::atomic<int32_t>* slot = nullptr;
  if (kind == 1) {
    // The first picture after a start may be incomplete: always dropped.
    if (!self->firstVideoSeen_.exchange(true)) {
      slot = nullptr;
    } else if (self->pendingVideo_.load() == -1) {
      slot = &self->pendingVideo_;
    } else {
      // The caller keeps the older picture; the count tells it fell behind.
      const int32_t n = ++self->missedPictures_;
      if (n == 1 || n % 250 == 0)
        ErrOut("CNetIORecv: %d picture(s) dropped: each came before the one before it was read", n);
    }
  } else if (kind == 2) {
    self->lastFrameMs_.store(nowMs(), std::memory_order_relaxed);
    self->queueModuleAudio(frame);
    return;  // the queue took the callback's reference
  } else if (kind == 3 && self->pendingAnc_.load() == -1) {
    slot = &self->pendingAnc_;
  }
  if (slot) {
    uint32_t ms = nowMs();
    self->lastFrameMs_.store(ms, std::memory_order_relaxed);
    if (libvmi_frame_addref(frame, ms) != -1) {
      int32_t old = slot->exchange(frame);
      if (old != -1) libvmi_frame_release(old);  // only with one caller racing; never kept twice
    }
  }
  libvmi_frame_release(frame);
}

// A backlog of sound frames (about half a second of pictures); past it the
// oldest goes.
constexpr size_t kModuleAudioFrames = 32;

void CNetIORecv::queueModuleAudio(int32_t id)
{
  int32_t old = -1;
  {
    std::lock_guard<std::mutex> g(moduleAudioLock_);
    moduleAudio_.push_back(id);
    if (moduleAudio_.size() > kModuleAudioFrames) {
      old = moduleAudio_.front();
      moduleAudio_.pop_front();
    }
  }
  if (old != -1) libvmi_frame_release(old);
}

int32_t CNetIORecv::popModuleAudio()
{
  std::lock_guard<std::mutex> g(moduleAudioLock_);
  if (moduleAudio_.empty()) return -1;
  const int32_t id = moduleAudio_.front();
  moduleAudio_.pop_front();
  return id;
}

// The frame the module signalled for one kind, with its payload size, and
// the caller's record, made on first use; -1 when none is pending.
int32_t CNetIORecv::TakePending(std::atomic<int32_t>& pending, NetIORecvFrame** frame, int32_t* payload)
{
  if (pending.load() == -1) return -1;
  return prepareTaken(pending.exchange(-1), frame, payload);
}

int32_t CNetIORecv::prepareTaken(int32_t id, NetIORecvFrame** frame, int32_t* payload)
{
  if (id == -1) return -1;
  libVMI_get_frame_headers(id, VMI_HDR_PAYLOAD, payload);
  if (*payload < 0) *payload = 0;
  if (!*frame) *frame = static_cast<NetIORecvFrame*>(calloc(1, sizeof(NetIORecvFrame)));
  if (!*frame) {
    libvmi_frame_release(id);
    return -1;
  }
  return id;
}

int32_t CNetIORecv::GetVideoFrameModule(NetIORecvFrame** frame)
{
  int32_t payload = 0;
  const int32_t id = TakePending(pendingVideo_, frame, &payload);
  if (id == -1) return -1;
  NetIORecvFrame* r = *frame;
  // Each picture's own: a sender that changes its format changes them
  // from that picture on.
  {
    int32_t w = 0, h = 0, frate = 0, fformat = 0, cf = 0;
    libVMI_get_frame_headers(id, VMI_HDR_WIDTH, &w);
    libVMI_get_frame_headers(id, VMI_HDR_HEIGHT, &h);
    libVMI_get_frame_headers(id, VMI_HDR_FRATE, &frate);
    libVMI_get_frame_headers(id, VMI_HDR_FRAME, &fformat);
    libVMI_get_frame_headers(id, VMI_HDR_CF, &cf);
    lastWidth_ = (uint32_t)w;
    lastHeight_ = (uint32_t)h;
    clockCode_ = (uint32_t)cf;
    const bool told = NetIORateOfFrameRateCode(frate, &lastRate_, &lastScale_);
    r->flags = told ? r->flags & ~NETIO_RF_RATE_GUESSED : r->flags | NETIO_RF_RATE_GUESSED;
    if (fformat == 16 || fformat == 17 || fformat == 32) lastInterlaced_ = 1;
    if ((fformat >= 33 && fformat <= 36) || fformat == 48) lastInterlaced_ = 0;
    videoHeadersRead_ = true;
  }
  r->width = lastWidth_;
  r->height = lastHeight_;
  r->rate = lastRate_;
  r->scale = lastScale_;
  r->interlaced = lastInterlaced_;
  const bool owns = (r->flags & NETIO_RF_CALLER_OWNS) != 0;
  // A payload that is not the whole picture of the size read is not converted.
  const uint64_t picture = (uint64_t)r->width * r->height * 5 / 2;
  r->videoBytes = 0;
  if (r->videoCode == NETIO_FCC_PACKED10) {
    if (growBuffer(r->video, r->videoCapacity, (uint32_t)payload, owns)) {
      uint8_t* src = libVMI_get_frame_buffer(id);
      if (src) {
        memcpy(r->video, src, (size_t)payload);
        r->videoBytes = (uint32_t)payload;
      }
    }
  } else if (r->videoCode == NETIO_FCC_V210) {
    const uint32_t stride = v210Stride(r->width);
    const uint64_t needed = (uint64_t)stride * r->height;
    uint8_t* src = libVMI_get_frame_buffer(id);
    if (needed && needed < 0xFFFFFFFFull && picture == (uint64_t)payload && src &&
        growBuffer(r->video, r->videoCapacity, (uint32_t)needed, owns)) {
      NetIOPacked10ToV210(r->video, stride, src, r->width, r->height, r->interlaced != 0);
      r->videoBytes = (uint32_t)needed;
    }
  } else {
    ErrOut("Video Frame unknown fcc");
  }
  if (r->flags & NETIO_RF_VIDEO_INFO) {
    // Kept only whole: a packet-info buffer too small keeps its old count.
    const int32_t info = libVMI_rtp_info_getsize(id);
    const uint8_t* src = info > 0 ? libVMI_get_rtp_info_buffer(id) : nullptr;
    if (src && r->packetInfo && (uint32_t)info <= r->packetInfoCapacity) {
      memcpy(r->packetInfo, src, (size_t)info);
      r->videoInfoBytes = (uint32_t)info;
    }
  }
  uint64_t ts = 0;
  libVMI_get_frame_headers(id, VMI_HDR_TIMESTAMP, &ts);
  lastVideoRtp_ = lastVideoTs_;
  lastVideoTs_ = ts;
  // The running count of the pictures' time, which the sound is taken by.
  if (havePicture_) pictureTicks_ += (int32_t)((uint32_t)ts - pictureFirstRtp_);
  pictureFirstRtp_ = (uint32_t)ts;
  havePicture_ = pictureNew_ = true;
  r->rtpTimestamp = ts;
  libvmi_frame_release(id);
  r->frameStamp = NetIOModuleFrameStamp(ts, clockCode_);
  lastFrameStamp_ = r->frameStamp;
  return 0;
}

void CNetIORecv::readAudioHeaders(int32_t id)
{
  if (audioHeadersRead_ && id % 100 != 0) return;
  int32_t ch = 0, code = 1;
  libVMI_get_frame_headers(id, VMI_HDR_CHANNELS, &ch);
  libVMI_get_frame_headers(id, VMI_HDR_RATE_CODE, &code);
  if (ch > 0 && ch <= 64) audioChannels_ = (uint32_t)ch;
  sampleRate_ = code == 1 ? 44100 : code == 3 ? 96000 : 48000;
  audioHeadersRead_ = true;
}

namespace {

// Big-endian 24-bit samples as 32-bit ones (the low byte 0).
void l24To32(uint8_t* dst, const uint8_t* src, uint32_t samples)
{
  for (uint32_t i = 0; i < samples; i++, src += 3) {
    const uint32_t v = ((uint32_t)src[0] << 24) | ((uint32_t)src[1] << 16) | ((uint32_t)src[2] << 8);
    memcpy(dst + 4 * i, &v, 4);
  }
}

}  // namespace

int32_t CNetIORecv::GetAudioFrameModule(NetIORecvFrame** frame)
{
  int32_t payload = 0;
  const int32_t id = prepareTaken(popModuleAudio(), frame, &payload);
  if (id == -1) return -1;
  NetIORecvFrame* r = *frame;
  readAudioHeaders(id);
  // Every channel of every sample frame, 32 bits each.
  const uint32_t frames = (uint32_t)payload / (audioChannels_ * 3);
  const uint32_t delivered = frames * audioChannels_ * 4;
  const bool owns = (r->flags & NETIO_RF_CALLER_OWNS) != 0;
  r->audioBytes = 0;
  uint8_t* src = libVMI_get_frame_buffer(id);
  if (src && growBuffer(r->audio, r->audioCapacity, delivered, owns)) {
    l24To32(r->audio, src, frames * audioChannels_);
    r->audioBytes = delivered;
  }
  prevAudioTs_ = lastAudioTs_;
  libVMI_get_frame_headers(id, VMI_HDR_TIMESTAMP, &lastAudioTs_);
  libvmi_frame_release(id);
  r->audioChannels = audioChannels_;
  r->sampleRate = sampleRate_;
  moduleSoundSilent_ = false;
  return 0;
}

static_assert(sizeof(St2110Frame::RtpMark) == sizeof(libVMI_audio_mark) &&
                  offsetof(St2110Frame::RtpMark, rtp) == offsetof(libVMI_audio_mark, rtp),
              "the module's sound marks are read in place");

void CNetIORecv::moduleSoundForPicture(NetIORecvFrame* r)
{
  r->audioBytes = 0;
  if (r->rate != moduleCadenceRate_ || r->scale != moduleCadenceScale_) {
    moduleCadence_.SetFromRate(r->rate, r->scale, sampleRate_);
    moduleCadenceRate_ = r->rate;
    moduleCadenceScale_ = r->scale;
  }
  const uint32_t n = (uint32_t)moduleCadence_.Next();
  if (!n) return;
  const bool aligned = pictureNew_;
  pictureNew_ = false;
  SoundTimeline& tl = sound_[0];
  // Until the flow told its channels, the configured count.
  uint32_t channels = audioHeadersRead_ || !totalChannels_ ? audioChannels_ : totalChannels_;
  size_t need = (size_t)channels * 3 * n;
  tl.SetFrameBytes((size_t)channels * 3);
  tl.Reserve(need * 15);
  fillShare(tl, moduleSoundSilent_, aligned, n, need, sampleRate_, [&] {
    const int32_t id = popModuleAudio();
    if (id == -1) return SoundTake::None;
    readAudioHeaders(id);
    if (audioChannels_ != channels) {
      // Another layout: what was kept is of the old one.
      channels = audioChannels_;
      tl.Clear();
      tl.SetFrameBytes((size_t)channels * 3);
      need = (size_t)channels * 3 * n;
    }
    int32_t payload = 0;
    libVMI_get_frame_headers(id, VMI_HDR_PAYLOAD, &payload);
    const uint8_t* src = libVMI_get_frame_buffer(id);
    const int32_t marks = libVMI_get_audio_marks(id, nullptr, 0);
    moduleMarks_.resize(marks > 0 ? (size_t)marks : 0);
    if (marks > 0) libVMI_get_audio_marks(id, reinterpret_cast<libVMI_audio_mark*>(moduleMarks_.data()), marks);
    // The picture whose arrival cut the sound, by the running count.
    int32_t cutRtp = 0;
    const bool cut = libVMI_get_frame_headers(id, VMI_HDR_CUT_PICTURE, &cutRtp) == 0;
    const int64_t cutTicks = pictureTicks_ + (int32_t)((uint32_t)cutRtp - pictureFirstRtp_);
    if (src && payload > 0)
      tl.Place(src, (uint32_t)payload / (channels * 3) * channels * 3, moduleMarks_.data(), moduleMarks_.size(),
               pictureTicks_, sampleRate_, cut ? &cutTicks : nullptr);
    libvmi_frame_release(id);
    return tl.Fill() >= need ? SoundTake::Enough : SoundTake::More;
  }, kSoundAttempts, [](int) {
    // The modules hand their frames on without a signal: looked at each ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 1;
  });
  const uint64_t bytes = (uint64_t)n * channels * 4;
  const bool owns = (r->flags & NETIO_RF_CALLER_OWNS) != 0;
  if (bytes > 0xFFFFFFFFull || tl.Fill() < need || !growBuffer(r->audio, r->audioCapacity, (uint32_t)bytes, owns)) {
    tl.Take(need);
    return;
  }
  l24To32(r->audio, tl.Data(), n * channels);
  r->audioBytes = (uint32_t)bytes;
  r->audioChannels = channels;
  r->sampleRate = sampleRate_;
  r->audioPadFrames = std::min(tl.Take(need), n);
  notePad(r->audioPadFrames);
  notePast();
}

template <class Take, class Wait>
void CNetIORecv::fillShare(SoundTimeline& tl, bool& silent, bool aligned, uint32_t n, const size_t& need,
                           uint32_t rate, Take take, int quietMs, Wait wait)
{
  // The sound of the picture's own time (a picture the reader never got
  // takes its sound with it).
  if (aligned) tl.AlignTo(pictureTicks_, n, rate);
  // The flow is late or silent: silence stands in for the rest of the
  // picture's share (what came stays in front of it), and the pictures go
  // on. The sound it stands for is dropped when it comes, so the next
  // picture has its own again; the record says how much is stand-in.
  if (tl.Fill() < need && !WaitForSound(silent, take, quietMs, wait) && tl.Fill() < need)
    tl.Pad(need - tl.Fill());
}

void CNetIORecv::notePast()
{
  // Sound that came after its time (its stand-in played, or its picture
  // never taken): said like the stand-in.
  const uint32_t followed = SoundFollowedItsSender();
  if (followed != followedSaid_) {
    followedSaid_ = followed;
    ErrOut("IP receiver: the sound fell more than half a picture behind its pictures; they follow the "
           "sender's sound time from here (%u time(s) so far)", followed);
  }
  const uint32_t ahead = SoundFollowedAheadOfIt();
  if (ahead != followedAheadSaid_) {
    followedAheadSaid_ = ahead;
    uint64_t dropped = 0;
    for (const SoundTimeline& tl : sound_) dropped += tl.DroppedAhead();
    ErrOut("IP receiver: the sound ran more than half a picture further ahead of its pictures; they follow the "
           "sender's sound time from here, the sound between dropped (%u time(s), %llu sample frame(s) so far)",
           ahead, (unsigned long long)dropped);
  }
  const uint64_t past = SoundDroppedAsPast();
  if (past != pastSaid_ && onceASecond(pastLogged_, pastLoggedAt_)) {
    pastSaid_ = past;
    ErrOut("IP receiver: %llu sample frame(s) of sound came after their time and were dropped so far",
           (unsigned long long)past);
  }
}

bool CNetIORecv::onceASecond(bool& said, std::chrono::steady_clock::time_point& at)
{
  const auto now = std::chrono::steady_clock::now();
  if (said && now - at < std::chrono::seconds(1)) return false;
  said = true;
  at = now;
  return true;
}

void CNetIORecv::notePad(uint32_t frames)
{
  if (!frames) return;
  // Said for the first stand-in and then once a second at most, with the
  // count so far.
  const uint64_t total = paddedSoundFrames_.fetch_add(frames) + frames;
  if (!onceASecond(padLogged_, padLoggedAt_)) return;
  ErrOut("IP receiver: sound late or missing, %llu sample frame(s) of silence stand in for it so far",
         (unsigned long long)total);
}

int32_t CNetIORecv::GetFrameModule(NetIORecvFrame** frame)
{
  if (!frame || !*frame) return -1;
  NetIORecvFrame* r = *frame;
  r->videoBytes = 0;
  if (r->flags & NETIO_RF_VIDEO) GetVideoFrameModule(frame);
  if (r->flags & NETIO_RF_AUDIO) {
    // With pictures, each takes the sound of its own time (a sound flow
    // that brings none is waited for once, as on the Rivermax path, and
    // its pictures then get their share of silence at once); sound that
    // came before its picture waits for it, never going with no picture.
    // Asked for alone, the sound goes as the module cut it.
    if (!(r->flags & NETIO_RF_VIDEO))
      GetAudioFrameModule(frame);
    else if (r->videoBytes && !audioPart_.empty())
      moduleSoundForPicture(r);
    else
      r->audioBytes = 0;
  }
  if ((r->flags & NETIO_RF_ANC) && pendingAnc_.load() != -1) {
    int32_t id = pendingAnc_.exchange(-1);
    if (id != -1) {
      int32_t size = 0;
      libVMI_get_frame_headers(id, VMI_HDR_PAYLOAD, &size);
      uint8_t* src = libVMI_get_frame_buffer(id);
      if (src && r->anc && size >= 0 && (uint32_t)size <= r->ancCapacity) {
        memcpy(r->anc, src, (size_t)size);
        r->ancBytes = (uint32_t)size;
      }
      libvmi_frame_release(id);
    }
  }
  return r->videoBytes ? 0 : 1;
}

int32_t CNetIORecv::GetFrame(NetIORecvFrame** frame)
{
  if (frame && *frame) (*frame)->audioPadFrames = 0;
  if (av_) {
    if (!frame || !*frame) return -1;
    const int32_t r = av_->GetFrame(*frame);
    if (r == 0) lastFrameMs_.store(av_->LastFrameMs(), std::memory_order_relaxed);
    return r;
  }
  if (type_ != NETIO_S2110 && type_ != NETIO_S2022) return -1;
  return rivermaxInUse_ ? GetFrameRivermax(frame) : GetFrameModule(frame);
}

int32_t CNetIORecv::GetVideoFrame(NetIORecvFrame** frame)
{
  if (av_) return frame && *frame ? av_->GetFrame(*frame) : -1;
  if ((type_ != NETIO_S2110 && type_ != NETIO_S2022) || !frame) return -1;
  return rivermaxInUse_ ? GetVideoFrameRivermax(frame) : GetVideoFrameModule(frame);
}

int32_t CNetIORecv::GetAudioFrame(NetIORecvFrame** frame)
{
  if ((type_ != NETIO_S2110 && type_ != NETIO_S2022) || !frame) return -1;
  return rivermaxInUse_ ? GetAudioRivermax(frame) : GetAudioFrameModule(frame);
}

int32_t CNetIORecv::ReleaseFrame(NetIORecvFrame** frame)
{
  if (!frame || !*frame || ((*frame)->flags & NETIO_RF_CALLER_OWNS)) return 0;
  NetIORecvFrame* r = *frame;
  free(r->video);
  free(r->audio);
  free(r->anc);
  free(r->packetInfo);
  free(r);
  *frame = nullptr;
  return 0;
}

int32_t CNetIORecv::AddFlow(const IpFlowConfig* audio)
{
  if (!audio || (type_ != NETIO_S2110 && type_ != NETIO_S2022) || !rivermaxInUse_) return -1;
  const int32_t r = rvm_->AddAudioFlow(*audio);
  totalChannels_ += audio->channels;
  return r;
}

int32_t CNetIORecv::Stop()
{
  stopRequested_ = true;
  running_ = false;
  if (av_) av_->Stop();
  if (thread_.joinable()) thread_.join();
  for (std::atomic<int32_t>* p : {&pendingVideo_, &pendingAnc_}) {
    int32_t id = p->exchange(-1);
    if (id != -1) libvmi_frame_release(id);
  }
  for (int32_t id = popModuleAudio(); id != -1; id = popModuleAudio()) libvmi_frame_release(id);
  if (rivermaxInUse_ && rvm_) FreeRivermaxAudio();
  return 0;
}

// --- Rivermax frame access ---

void SampleCadence::Set(int64_t num, int64_t div)
{
  if (num % 100 == 0 && div % 100 == 0) {
    num /= 100;
    div /= 100;
  } else if (num % 10 == 0 && div % 10 == 0) {
    num /= 10;
    div /= 10;
  }
  numerator = num;
  divisor = div;
  total = remainder = 0;
}

void SampleCadence::SetFromRate(uint32_t rate, uint32_t scale, uint32_t sampleRate)
{
  if (!rate || !scale) {
    Set(0, 0);
    return;
  }
  const uint32_t fps = rate / scale;
  if (fps == 28 || fps == 29)
    Set((int64_t)sampleRate * 1001 / 10, 3000);
  else if (fps == 23)
    Set((int64_t)sampleRate * 1001 / 10, 2400);
  else if (rate > 100)
    Set((int64_t)(sampleRate / 100) * scale, rate / 100);
  else
    Set(sampleRate / rate, scale);
}

int64_t SampleCadence::Next()
{
  if (divisor == 0) return 0;
  const int64_t step = remainder + numerator % divisor;
  const int64_t count = numerator / divisor + step / divisor;
  remainder = step % divisor;
  total += count;
  last = count;
  return count;
}

int32_t CNetIORecv::GetVideoFrameRivermax(NetIORecvFrame** frame)
{
  std::unique_ptr<St2110Frame> f = rvm_->Assembly().TakeVideoFrame();
  if (!f) return -1;
  if (!*frame) *frame = static_cast<NetIORecvFrame*>(calloc(1, sizeof(NetIORecvFrame)));
  if (!*frame) return -1;
  NetIORecvFrame* r = *frame;
  if (!f->length) ErrOut("CNetIORecv::GetVideoFrameRivermax 0 byte Video Frame");
  lastVideoRtp_ = f->rtpTimestamp;
  lastVideoSpan_ = f->rtpSpan();
  // A running count of the pictures' time, which the sound is taken by.
  if (havePicture_) pictureTicks_ += (int32_t)(f->rtpFirst - pictureFirstRtp_);
  pictureFirstRtp_ = f->rtpFirst;
  havePicture_ = pictureNew_ = true;
  const uint32_t w = f->width, h = f->height;
  width_ = w;
  height_ = h;
  r->width = w;
  r->height = h;
  r->interlaced = f->interlaced ? 1 : 0;
  // The rate from the RTP time between pictures; until it is known the
  // record keeps what the caller put there.
  const bool told = rateFromRtp(f->rtpDelta, &rvmRate_, &rvmScale_);
  if (told || rvmRate_) {
    r->rate = rvmRate_;
    r->scale = rvmScale_;
  }
  r->flags = told ? r->flags & ~NETIO_RF_RATE_GUESSED : r->flags | NETIO_RF_RATE_GUESSED;
  const bool owns = (r->flags & NETIO_RF_CALLER_OWNS) != 0;
  // The frame holds the whole picture at its places (rows that never came
  // are black), so the source lines follow the picture, not the bytes that came.
  const uint64_t picture = (uint64_t)w * h * 5 / 2;
  r->videoBytes = 0;
  if (f->length && picture <= f->data.size()) {
    if (r->videoCode == NETIO_FCC_PACKED10) {
      if (growBuffer(r->video, r->videoCapacity, (uint32_t)picture, owns)) {
        memcpy(r->video, f->data.data(), (size_t)picture);
        r->videoBytes = (uint32_t)picture;
      } else if (owns && r->video && r->videoCapacity) {
        memcpy(r->video, f->data.data(), r->videoCapacity);
        r->videoBytes = r->videoCapacity;
      }
    } else if (r->videoCode == NETIO_FCC_V210) {
      const uint32_t stride = v210Stride(w);
      const uint64_t needed = (uint64_t)stride * h;
      if (needed && needed < 0xFFFFFFFFull && growBuffer(r->video, r->videoCapacity, (uint32_t)needed, owns)) {
        NetIOPacked10ToV210(r->video, stride, f->data.data(), w, h, f->interlaced);
        r->videoBytes = (uint32_t)needed;
      }
    } else {
      ErrOut("Video Frame unknown fcc");
    }
  }
  // The packet capture of the last completed picture, kept only whole: a
  // packet-info buffer too small keeps its old count. When a later picture
  // completed already the records are not this one's: none are handed.
  if (r->flags & NETIO_RF_VIDEO_INFO) {
    uint32_t size = 0, of = 0;
    if (rvm_->Assembly().CopyCapture(0, r->packetInfo, r->packetInfoCapacity, &size, &of)) {
      r->videoInfoBytes = of == f->rtpTimestamp ? size : 0;
      if (of != f->rtpTimestamp) r->audioInfoBytes = r->ancInfoBytes = 0;
    }
  }
  r->rtpTimestamp = f->length ? f->rtpTimestamp : 0;
  // Video RTP time runs at 90 kHz already: the stamp is that time, on 33 bits.
  r->frameStamp = (uint64_t)f->rtpTimestamp % (1ull << 33);
  lastFrameStamp_ = r->frameStamp;
  return 0;
}

// Appends a flow's packet capture at `offset` of the packet-info buffer
// when it fits there; *bytes keeps its old count otherwise, and is 0 when
// the capture is of another picture than the one last taken (a later one
// completed while this one's sound was waited for).
void CNetIORecv::copyCaptureAfter(NetIORecvFrame* r, uint32_t buffer, uint64_t offset, uint32_t* bytes)
{
  if (!r->packetInfo || offset > r->packetInfoCapacity || buffer >= St2110Assembly::kCaptureBuffers) return;
  uint32_t size = 0, of = 0;
  if (rvm_->Assembly().CopyCapture(buffer, r->packetInfo + offset, r->packetInfoCapacity - (uint32_t)offset, &size, &of))
    *bytes = of == (uint32_t)lastVideoRtp_ ? size : 0;
}

int32_t CNetIORecv::GetAudioRivermax(NetIORecvFrame** frame)
{
  NetIORecvFrame* r = frame ? *frame : nullptr;
  if (!r) return -1;
  const uint32_t C = totalChannels_ ? totalChannels_ : 8;
  const uint32_t sampleRate = r->sampleRate ? r->sampleRate : sampleRate_;
  if (!cadenceSet_) {
    if (!r->rate || !r->scale) return -1;  // no picture rate yet
    cadence_.SetFromRate(r->rate, r->scale, sampleRate);
    cadenceSet_ = true;
  }
  const uint32_t n = (uint32_t)cadence_.Next();
  if (!n) return -1;
  St2110Assembly& assembly = rvm_->Assembly();
  // A picture's own sound comes while the next picture does, and the wait
  // for it ends as it comes. Sound that never comes is given half as long
  // again as the pictures' own spacing (their RTP times), or as their
  // arrival when that is longer (a sender slower than its clock, or a
  // receiver behind the stream, brings the sound later), less the last
  // picture's wait that ran out: a sender that paces its pictures by the
  // reader holds that wait in their arrival, which would stretch every
  // wait after. Pictures read in a bunch (closer than their own spacing,
  // as a sender's last ones may come) tell nothing of the pace: the pace
  // before stands.
  const uint32_t own = assembly.PictureSpacingMs(), arrival = assembly.PictureArrivalMs();
  if (arrival >= own) arrivalPaceMs_ = arrival > soundRanOutMs_ ? arrival - soundRanOutMs_ : 0u;
  const uint32_t spacing = std::max(own, arrivalPaceMs_);
  const int quietMs = std::min(1000, std::max(kSoundAttempts, (int)spacing * 3 / 2));
  const uint32_t ranOutBefore = silentSoundWaits_.load();
  const auto waitFrom = std::chrono::steady_clock::now();
  IpFlowConfig flows[8];
  uint32_t count = 0, pad = 0;
  while (count < 8 && rvm_->AudioFlow(count, &flows[count])) count++;
  const bool aligned = pictureNew_;
  pictureNew_ = false;
  for (uint32_t i = 0; i < count; i++) {
    const size_t L = (size_t)flows[i].channels * 3, need = L * n;
    if (!L) break;
    SoundTimeline& tl = sound_[i];
    tl.SetFrameBytes(L);
    // Fifteen pictures of room to begin with; grown to take a whole frame
    // (sound that ran ahead of the pictures is all kept, never cut here).
    tl.Reserve((size_t)n * flows[i].channels * 45);
    fillShare(tl, audioSilent_[i], aligned, n, need, sampleRate, [&] {
          std::unique_ptr<St2110Frame> a = assembly.TakeAudioFrame(i);
          if (!a) return SoundTake::None;
          tl.Place(*a, pictureTicks_, pictureFirstRtp_, sampleRate);
          return tl.Fill() >= need ? SoundTake::Enough : SoundTake::More;
        }, quietMs, [&](int ms) {
          // Woken as the flow's sound is queued. Only the ms in which the
          // receiver read on count as quiet: a receiver held up may hold
          // the sound unread.
          const uint64_t passes = rvm_->ReceivePasses();
          using namespace std::chrono;
          const auto from = steady_clock::now();
          assembly.WaitAudioFor(i, milliseconds(ms));
          const auto spent = duration_cast<milliseconds>(steady_clock::now() - from).count();
          return (int)std::min<uint64_t>((uint64_t)spent, rvm_->ReceivePasses() - passes);
        });
  }
  soundRanOutMs_ = silentSoundWaits_.load() == ranOutBefore
                       ? 0
                       : (uint32_t)std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - waitFrom).count();
  const bool owns = (r->flags & NETIO_RF_CALLER_OWNS) != 0;
  const uint32_t wanted = n * C * 3;
  if (!growBuffer(r->audio, r->audioCapacity, wanted, owns) && !owns) return -1;
  r->audioBytes = 0;
  r->audioChannels = 0;
  size_t offset = 0;
  int32_t result = 0;
  for (uint32_t i = 0; i < count; i++) {
    const IpFlowConfig& fl = flows[i];
    const uint32_t programme = fl.totalChannels ? fl.totalChannels : 8;
    if (!fl.channels || r->audioChannels >= programme) break;
    const size_t L = (size_t)fl.channels * 3, need = L * n;
    SoundTimeline& tl = sound_[i];
    if (tl.Fill() < need) {
      result = -1;
      continue;
    }
    const uint8_t* src = tl.Data();
    if (fl.channels == C) {
      if (r->audio) memcpy(r->audio, src, std::min<size_t>(need, r->audioCapacity));
    } else {
      for (uint32_t k = 0; k < n; k++) {
        const size_t at = offset + (size_t)3 * C * k;
        if (!r->audio || at + L > r->audioCapacity) break;
        memcpy(r->audio + at, src + L * k, L);
      }
    }
    r->flags |= NETIO_RF_AUDIO24;
    offset += L;
    r->audioBytes += (uint32_t)need;
    r->audioChannels += fl.channels;
    pad = std::max(pad, tl.Take(need));
    result = 0;
  }
  if (r->audioBytes > r->audioCapacity) r->audioBytes = r->audioCapacity;
  if (!r->sampleRate) r->sampleRate = sampleRate;
  if (r->audioBytes) {
    r->audioPadFrames = std::min(pad, n);
    notePad(r->audioPadFrames);
  }
  notePast();
  if (r->flags & NETIO_RF_AUDIO_INFO) copyCaptureAfter(r, 1 + streamIndex_, r->videoInfoBytes, &r->audioInfoBytes);
  return result;
}

// How long a picture waits for ancillary data that follows its last
// video packet: more than a frame at 24p, bounded so a lost marker costs
// one picture's time.
constexpr uint32_t kAncWaitMs = 60;
static_assert(ST2110_ANC_WORDS10 == NETIO_ANC_WORDS10, "the frame's and the record's 10-bit flag");

int32_t CNetIORecv::GetAncRivermax(NetIORecvFrame* r)
{
  uint32_t flags = 0;
  St2110Assembly& assembly = rvm_->Assembly();
  const bool forPicture = (r->flags & NETIO_RF_VIDEO) && r->videoBytes;
  // A picture's data may come just after its last video packet: wait for
  // it a little (or for the flow's marker that closes it). A flow that let
  // a wait run out without a packet is not waited for again until it
  // brings one.
  if (forPicture && assembly.HasAncFlow()) {
    const uint64_t seen = assembly.AncPacketsSeen();
    if (!ancSilent_ || seen != ancSeenAtSilence_) {
      ancSilent_ = !assembly.WaitAncFor((uint32_t)lastVideoRtp_, lastVideoSpan_, std::chrono::milliseconds(kAncWaitMs)) &&
                   assembly.AncPacketsSeen() == seen;
      ancSeenAtSilence_ = seen;
    }
  }
  // The data of the picture just taken, matched by RTP time: the flows
  // arrive on sockets of their own, so the two queues need not keep step.
  std::unique_ptr<St2110Frame> f = forPicture
                                       ? assembly.TakeAncFrameFor((uint32_t)lastVideoRtp_, lastVideoSpan_, &flags)
                                       : assembly.TakeAncFrame(&flags);
  r->ancBytes = 0;
  if (f && f->length && r->anc && r->ancCapacity && (flags & ST2110_ANC_WORDS10)) {
    // The words as they came, as much as the buffer holds.
    r->ancBytes = std::min(f->length, r->ancCapacity);
    memcpy(r->anc, f->data.data(), r->ancBytes);
    r->ancFlags = flags;
    if (r->ancBytes < f->length && !ancCutLogged_) {
      ancCutLogged_ = true;
      ErrOut("WARNING(kvnetio): %s\n", "10-bit ancillary data longer than the caller's buffer, cut");
    }
  } else if (f && f->length && r->anc && r->ancCapacity) {
    size_t length = f->length;
    // A big-endian extra length stored after the packets.
    if ((flags & 0x20000) && !(flags & 0x1000) && (size_t)f->length + 2 <= f->data.size())
      length += (size_t)((f->data[f->length] << 8) | f->data[f->length + 1]);
    length = std::min<size_t>({length, f->data.size(), r->ancCapacity});
    memcpy(r->anc, f->data.data(), length);
    r->ancBytes = std::min<uint32_t>(f->length, (uint32_t)length);
    r->ancFlags = flags;
    if ((flags & 0x1000) && r->ancBytes > 6) r->ancBytes = std::min<uint32_t>(r->anc[6] + 7u, (uint32_t)length);
  }
  if (r->flags & NETIO_RF_ANC_INFO)
    copyCaptureAfter(r, 9, (uint64_t)r->videoInfoBytes + r->audioInfoBytes, &r->ancInfoBytes);
  return 0;
}

int32_t CNetIORecv::GetFrameRivermax(NetIORecvFrame** frame)
{
  if (!frame || !*frame) return -1;
  NetIORecvFrame* r = *frame;
  r->videoBytes = 0;
  if (r->flags & NETIO_RF_VIDEO) {
    if (GetVideoFrameRivermax(frame) != 0) return -1;
    if (!r->videoBytes) ErrOut("No Video Buffer Size");
  }
  if (r->flags & NETIO_RF_AUDIO) GetAudioRivermax(frame);
  if (r->flags & NETIO_RF_ANC) GetAncRivermax(r);
  St2110Assembly& a = rvm_->Assembly();
  const size_t v = a.VideoQueued(), au = a.AudioQueued(0);
  if (rvm_->AudioFlow(0, nullptr) && (v > au ? v - au : au - v) > 2)
    ErrOut("CNetIORecv Queued Frames v=%d a=%d cc=%d", (int)v, (int)au, (int)a.AncQueued());
  return r->videoBytes ? 0 : -1;
}

void CNetIORecv::FreeRivermaxAudio()
{
  for (SoundTimeline& tl : sound_) tl.Clear();
  havePicture_ = pictureNew_ = false;
  rvm_->ReleaseReceiveBuffers(streamIndex_);
}

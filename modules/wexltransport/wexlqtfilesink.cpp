#include "wexlqtfilesink.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>

#include "h264ps.h"
#include "kvlog.h"
#include "realtimeindex.h"
#include "sdp.h"
#include "tcconv.h"
#include "wexlpump.h"
#include "wexlsession.h"

namespace wexl {

namespace {

// Every state of the process takes the next track number.
std::atomic<uint32_t> gNextTrackID{1};

constexpr uint32_t FourCC(const char (&s)[5])
{
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

void FourCCText(uint32_t v, char out[5])
{
  for (int i = 0; i < 4; ++i) out[i] = char(v >> (24 - 8 * i));
  out[4] = 0;
}

double Seconds(const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; }
int64_t Micros(const timeval& t) { return int64_t(t.tv_sec) * 1000000 + t.tv_usec; }

// Seconds to units of a time scale, rounded.
uint64_t ToUnits(double seconds, unsigned scale)
{
  if (seconds <= 0) return 0;
  return uint64_t((2 * seconds * scale + 1) / 2);
}

// The sampling frequency of an AudioSpecificConfig given in hex; 0 when
// unknown.
unsigned AacSamplingFrequency(const char* configHex)
{
  static const unsigned kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350};
  if (!configHex || strlen(configHex) < 4) return 0;
  char pair[5] = {configHex[0], configHex[1], configHex[2], configHex[3], 0};
  char* end = nullptr;
  const unsigned long v = strtoul(pair, &end, 16);
  if (*end) return 0;
  const unsigned index = unsigned(v >> 7) & 0xF;  // after the 5-bit object type
  return index < 13 ? kRates[index] : 0;
}

// The bytes of a hex text (the fmtp "config"); empty when it is none.
std::vector<uint8_t> HexBytes(const char* hex)
{
  std::vector<uint8_t> out;
  const size_t n = hex ? strlen(hex) : 0;
  if (n % 2) return {};
  for (size_t i = 0; i < n; i += 2) {
    char pair[3] = {hex[i], hex[i + 1], 0};
    char* end = nullptr;
    const unsigned long v = strtoul(pair, &end, 16);
    if (*end) return {};
    out.push_back(uint8_t(v));
  }
  return out;
}

// ue(v) of a slice header's first bytes; false when the bytes end first.
bool ReadUe(const uint8_t* p, size_t n, size_t& bit, unsigned& v)
{
  int zeros = 0;
  while (true) {
    if (bit >= n * 8 || zeros > 31) return false;
    const bool one = (p[bit / 8] >> (7 - bit % 8)) & 1;
    ++bit;
    if (one) break;
    ++zeros;
  }
  uint32_t rest = 0;
  for (int i = 0; i < zeros; ++i, ++bit) {
    if (bit >= n * 8) return false;
    rest = rest << 1 | ((p[bit / 8] >> (7 - bit % 8)) & 1);
  }
  v = (1u << zeros) - 1 + rest;
  return true;
}

// The picture class of a slice NAL unit.
uint32_t SliceClass(const uint8_t* nal, size_t n)
{
  if ((nal[0] & 0x1F) == 5) return kQtFrameKey;
  size_t bit = 0;
  unsigned firstMb = 0, sliceType = 0;
  if (n > 1 && ReadUe(nal + 1, n - 1, bit, firstMb) && ReadUe(nal + 1, n - 1, bit, sliceType) && sliceType % 5 == 1)
    return kQtFrameB;
  return kQtFrameOther;
}

// NAL units of an Annex B unit (a unit without start codes is one NAL
// unit), each without its trailing zero bytes.
template <typename F>
void ForEachNal(const uint8_t* p, size_t n, F&& f)
{
  auto startCode = [&](size_t i) { return i + 3 <= n && p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1; };
  size_t i = 0;
  while (i < n && p[i] == 0 && !startCode(i)) ++i;
  if (!startCode(i)) {
    if (n) f(p, n);
    return;
  }
  size_t begin = i + 3;
  for (size_t j = begin; j <= n; ++j) {
    if (j < n && !startCode(j)) continue;
    size_t end = j;
    while (end > begin && p[end - 1] == 0) --end;
    if (end > begin) f(p + begin, end - begin);
    if (j == n) break;
    begin = j + 3;
    j = begin - 1;
  }
}

bool IsParameterOrSideUnit(uint8_t type) { return type == 6 || type == 7 || type == 8 || type == 9 || type == 12; }

}  // namespace

// ---- Helpers with their own tests ----

uint32_t QtStartTimecode(unsigned movieFPS, unsigned hour, unsigned minute, unsigned second, unsigned millisecond,
                         uint32_t* rateCode)
{
  struct Rate {
    unsigned fps, code, counts;
  };
  static constexpr Rate kRates[] = {{23, TCCONV_TYPE_23976, 24}, {24, TCCONV_TYPE_24, 24}, {25, TCCONV_TYPE_25, 25},
                                    {29, TCCONV_TYPE_2997DF, 30}, {30, TCCONV_TYPE_30, 30}, {50, TCCONV_TYPE_50, 50},
                                    {59, TCCONV_TYPE_5994DF, 60}, {60, TCCONV_TYPE_60, 60}};
  // A rate off the table counts as the next non-drop type above it.
  const unsigned fps = movieFPS ? movieFPS : 30;
  const Rate* r = fps <= 24 ? &kRates[1] : fps <= 25 ? &kRates[2] : fps <= 30 ? &kRates[4] : fps <= 50 ? &kRates[5] : &kRates[7];
  for (const Rate& k : kRates)
    if (k.fps == fps) r = &k;
  if (rateCode) *rateCode = r->code;
  const unsigned frame = millisecond * r->counts / 1000;
  const char hmsf[4] = {char(hour), char(minute), char(second), char(frame)};
  uint32_t frames = 0;
  if (tcconvTextToFrames(hmsf, TCCONV_FMT_HMSF | r->code, &frames) == TCCONV_ERROR) return 0;
  return frames;
}

std::vector<uint8_t> QtAvcCFromSprop(const char* sprop)
{
  std::vector<uint8_t> sps, pps;
  const std::string all = sprop ? sprop : "";
  for (size_t at = 0; at <= all.size();) {
    const size_t comma = std::min(all.find(',', at), all.size());
    const std::string one = all.substr(at, comma - at);
    uint8_t buf[1024];
    size_t size = sizeof buf;
    if (!one.empty() && sdp_base64_decode(one.c_str(), one.size(), buf, &size) == 0 && size > 0 && size <= 0xFFFF) {
      const uint8_t type = buf[0] & 0x1F;
      if (type == 7 && sps.empty() && size >= 4) sps.assign(buf, buf + size);
      if (type == 8 && pps.empty()) pps.assign(buf, buf + size);
    }
    at = comma + 1;
  }
  if (sps.empty() && pps.empty()) return {};
  std::vector<uint8_t> r{1};
  if (!sps.empty())
    r.insert(r.end(), sps.begin() + 1, sps.begin() + 4);
  else
    r.insert(r.end(), {0, 0, 0});
  r.push_back(0xFF);
  r.push_back(uint8_t(0xE0 | (sps.empty() ? 0 : 1)));
  if (!sps.empty()) {
    r.push_back(uint8_t(sps.size() >> 8));
    r.push_back(uint8_t(sps.size()));
    r.insert(r.end(), sps.begin(), sps.end());
  }
  r.push_back(pps.empty() ? 0 : 1);
  if (!pps.empty()) {
    r.push_back(uint8_t(pps.size() >> 8));
    r.push_back(uint8_t(pps.size()));
    r.insert(r.end(), pps.begin(), pps.end());
  }
  return r;
}

uint32_t QtSingleSampleSize(bool allEqual, unsigned firstBytesPerSample, unsigned timeUnitsPerSample)
{
  if (firstBytesPerSample < 1) return timeUnitsPerSample;
  return allEqual ? firstBytesPerSample : 0;
}

bool QtPascalString(const char* text, std::vector<uint8_t>* out)
{
  const size_t n = text ? strlen(text) : 0;
  out->assign(1, 0);
  if (n >= 256) return false;
  (*out)[0] = uint8_t(n);
  out->insert(out->end(), text, text + n);
  return true;
}

unsigned QtIndexClock::entriesFor(int64_t presentationUs, uint32_t frameClass)
{
  const int64_t m = periodUs;
  int64_t d = m;
  if (!haveFirst) {
    haveFirst = true;
    firstUs = presentationUs;
  } else {
    d = int64_t(entries) * m - (lastUs - firstUs);
  }
  lastUs = presentationUs;
  unsigned n = 1;
  if (m > 0 && d < 0 && -d * 100 > 151 * m) {
    // Late: the extra entries of a key frame close the gap (the clock of
    // the frames is left as it is, or the next frame would find it again).
    if (frameClass == kQtFrameKey)
      for (int64_t gap = llabs(d - m);;) {
        gap -= m;
        ++n;
        if (gap <= m / 2) break;
      }
  } else if (m > 0 && d * 100 > 151 * m && frameClass == kQtFrameOther) {
    n = 0;
  }
  entries += n;
  return n;
}

// ---- Atoms ----

void KVQuickTimeFileSink::Atoms::u16(uint16_t v)
{
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void KVQuickTimeFileSink::Atoms::u32(uint32_t v)
{
  u16(uint16_t(v >> 16));
  u16(uint16_t(v));
}
void KVQuickTimeFileSink::Atoms::u64(uint64_t v)
{
  u32(uint32_t(v >> 32));
  u32(uint32_t(v));
}
void KVQuickTimeFileSink::Atoms::bytes(const void* p, size_t n)
{
  const uint8_t* c = static_cast<const uint8_t*>(p);
  b.insert(b.end(), c, c + n);
}
void KVQuickTimeFileSink::Atoms::set32(size_t at, uint32_t v)
{
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}
size_t KVQuickTimeFileSink::Atoms::begin(const char* type)
{
  const size_t at = b.size();
  u32(0);
  fourcc(type);
  return at;
}

// ---- Subsession state ----

KVSubsessionIOState::KVSubsessionIOState(KVQuickTimeFileSink& sink, MediaSubsession& subsession)
    : fTrackID(gNextTrackID.fetch_add(1)), fSink(sink), fSubsession(subsession), fBuffer(sink.fBufferSize)
{
}

bool KVSubsessionIOState::setQTstate()
{
  const std::string medium = fSubsession.mediumName(), codec = fSubsession.codecName();
  fTimeScale = fSubsession.rtpTimestampFrequency();
  fTimeUnitsPerSample = 1;
  fSamplesPerFrame = 1;
  fBytesPerFrame = 0;
  // A description without a clock rate: the RTP default of its medium.
  if (!fTimeScale) fTimeScale = medium == "audio" ? 8000 : 90000;
  if (medium == "video") {
    fSubtype = kVide;
    fComponentName = "Apple Video Media Handler";
    const unsigned fps = fSink.fMovieFPS ? fSink.fMovieFPS : 30;
    if (codec == "H264") {
      fDataType = FourCC("avc1");
      switch (fps) {
        case 25:
        case 30:
        case 50:
        case 60:
          fTimeScale = fps;
          fTimeUnitsPerSample = 1;
          break;
        case 29:
          fTimeScale = 30000;
          fTimeUnitsPerSample = 1001;
          break;
        case 59:
          fTimeScale = 60000;
          fTimeUnitsPerSample = 1001;
          break;
        default:
          fTimeScale = 600;
          fTimeUnitsPerSample = 600 / fps ? 600 / fps : 1;
      }
    } else if (codec == "H263-1998" || codec == "H263-2000" || codec == "MP4V-ES") {
      fDataType = codec == "MP4V-ES" ? FourCC("mp4v") : FourCC("h263");
      fTimeScale = 600;
      fTimeUnitsPerSample = 600 / fps ? 600 / fps : 1;
    } else {
      // Our RTP sources carry no QuickTime sample description of their own
      // (X-QT): those tracks are dummies as every other unknown video.
      fDataType = FourCC("????");
      fEnabled = false;
    }
    return true;
  }
  if (medium == "audio") {
    fSubtype = kSoun;
    fComponentName = "Apple Sound Media Handler";
    if (codec == "PCMU" || codec == "PCMA") {
      fDataType = codec == "PCMU" ? FourCC("ulaw") : FourCC("alaw");
      fBytesPerFrame = 1;
    } else if (codec == "GSM") {
      fDataType = FourCC("agsm");
      fBytesPerFrame = 33;
      fSamplesPerFrame = 160;
    } else if (codec == "QCELP") {
      fDataType = FourCC("Qclp");
      fSamplesPerFrame = 160;
      fSoundVersion = 1;
    } else if (codec == "MPEG4-GENERIC" || codec == "MP4A-LATM") {
      fDataType = FourCC("mp4a");
      fTimeUnitsPerSample = 1024;
      const unsigned rate = AacSamplingFrequency(fSubsession.fmtp_config());
      if (rate) fTimeScale = rate;
      fSoundVersion = fSink.fGenerateMP4Format ? 0 : 1;
    } else {
      fDataType = FourCC("????");
      fEnabled = false;
      Live555Log("Warning: We don't implement a QuickTime Audio Media Data Type for the \"%s\" track, so we'll insert a "
                 "dummy \"????\" Media Data Atom instead.  A separate, codec-specific editing pass will be needed "
                 "before this track can be played.",
                 codec.c_str());
    }
    return true;
  }
  Live555Log("Warning: We don't implement a QuickTime Media Handler for media type \"%s\", so a track for the "
             "\"%s/%s\" subsession will not be included in the output QuickTime file",
             medium.c_str(), medium.c_str(), codec.c_str());
  return false;
}

void KVSubsessionIOState::afterGettingFrame(unsigned size, unsigned truncated, timeval presentationTime)
{
  KVQuickTimeFileSink& sink = fSink;
  if (sink.fOutputCompleted) return;
  if (truncated) {
    // A cut frame would be a broken sample: left out.
    Live555Log("KVQuickTimeFileSink: a %s/%s frame of %u bytes did not fit the %u-byte buffer and was dropped",
               fSubsession.mediumName(), fSubsession.codecName(), size + truncated, unsigned(fBuffer.data.size()));
    sink.continuePlaying();
    return;
  }
  if (sink.fSyncStreams && sink.fNumSyncedSubsessions < sink.fNumSubsessions) {
    RTPSource* rtp = fSubsession.rtpSource();
    if (!fSynced && rtp && rtp->hasBeenSynchronizedUsingRTCP()) {
      bool wait = false;
      if (fDataType == FourCC("avc1")) {
        bool idr = false;
        ForEachNal(fBuffer.data.data() + fBuffer.bytesInUse, size, [&](const uint8_t* nal, size_t) {
          if ((nal[0] & 0x1F) == 5) idr = true;
        });
        wait = (sink.fNumSubsessions == 2 && sink.fNumSyncedSubsessions == 0) || !idr;
      }
      if (!wait) {
        fSynced = true;
        fSyncTime = presentationTime;
        ++sink.fNumSyncedSubsessions;
        if (timercmp(&fSyncTime, &sink.fNewestSyncTime, >)) sink.fNewestSyncTime = fSyncTime;
      }
    }
  }
  if (sink.fSyncStreams &&
      (sink.fNumSyncedSubsessions < sink.fNumSubsessions || timercmp(&presentationTime, &sink.fNewestSyncTime, <))) {
    sink.continuePlaying();
    return;
  }
  if (fBuffer.bytesInUse == 0) fBuffer.presentationTime = presentationTime;
  fBuffer.bytesInUse += size;
  useFrame();
  fBuffer.bytesInUse = 0;
  sink.continuePlaying();
}

unsigned KVSubsessionIOState::writeAvcUnit(const uint8_t* data, unsigned size, uint32_t& flags)
{
  FILE* out = fSink.fOut;
  unsigned written = 0;
  bool classified = false;
  flags = kQtFrameOther;
  ForEachNal(data, size, [&](const uint8_t* nal, size_t n) {
    const uint8_t type = nal[0] & 0x1F;
    if (IsParameterOrSideUnit(type)) return;
    if (!classified && type >= 1 && type <= 5) {
      flags = SliceClass(nal, n);
      classified = true;
    }
    const uint8_t len[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    fwrite(len, 1, 4, out);
    fwrite(nal, 1, n, out);
    written += unsigned(4 + n);
  });
  return written;
}

void KVSubsessionIOState::useFrame()
{
  const uint8_t* data = fBuffer.data.data();
  unsigned size = fBuffer.bytesInUse;
  const timeval pt = fBuffer.presentationTime;
  const uint64_t offset = uint64_t(ftello(fSink.fOut));
  uint32_t flags = kQtFrameKey;
  if (fDataType == FourCC("avc1")) {
    if (!fKeyGate.pass(dynamic_cast<const H264VideoRTPSource*>(fSubsession.rtpSource()))) return;
    size = writeAvcUnit(data, size, flags);
    if (!size) return;  // parameter sets and SEI only: nothing is stored
  } else {
    fwrite(data, 1, size, fSink.fOut);
  }
  const unsigned duration = fTimeUnitsPerSample * fSamplesPerFrame;
  if (!fSink.fSyncStreams || isVideo()) {
    accountFrame(size, pt, duration, offset, flags);
    return;
  }
  // Synchronised sound: a frame lasts until the next one begins.
  if (fHavePrevious) {
    const double gap = Seconds(pt) - Seconds(fPrevTime);
    accountFrame(fPrevSize, fPrevTime, unsigned(ToUnits(gap, fTimeScale)), fPrevOffset, kQtFrameKey);
  }
  fHavePrevious = true;
  fPrevSize = size;
  fPrevOffset = offset;
  fPrevTime = pt;
}

void KVSubsessionIOState::accountFrame(unsigned dataSize, timeval presentationTime, unsigned frameDuration,
                                       uint64_t offset, uint32_t flags)
{
  unsigned frameSize = fBytesPerFrame ? fBytesPerFrame : dataSize;
  if (isVideo() && dataSize > fBytesPerFrame) frameSize = dataSize;
  const unsigned numFrames = frameSize ? dataSize / frameSize : 0;
  fTotalSamples += uint64_t(numFrames) * fSamplesPerFrame;
  KVChunkDescriptor* tail = fChunks.empty() ? nullptr : &fChunks.back();
  // A key picture begins a chunk of its own, or the sync-sample table
  // would not see it.
  if (tail && offset == tail->offset + uint64_t(tail->numFrames) * tail->frameSize && frameSize == tail->frameSize &&
      frameDuration == tail->frameDuration && !(isVideo() && flags == kQtFrameKey)) {
    tail->numFrames += numFrames;
  } else {
    KVChunkDescriptor c;
    c.offset = offset;
    c.numFrames = numFrames;
    c.frameSize = frameSize;
    c.frameDuration = frameDuration;
    c.flags = flags;
    c.presentationTime = presentationTime;
    fChunks.push_back(c);
  }
  if (!fSink.fHaveStartTimecode) fSink.computeStartTimecode();
  if (fSink.fIndex && fSink.fIndexState == this) addIndexEntries(offset, dataSize, flags, presentationTime);
}

void KVSubsessionIOState::addIndexEntries(uint64_t offset, unsigned size, uint32_t flags, timeval presentationTime)
{
  if (fIndexClock.entries == 0) {
    timeval now;
    gettimeofday(&now, nullptr);
    ErrOut("RecordCamera-now %d Start %d\n", int(Micros(now) / 1000 % 1000000000), 0);
  }
  const unsigned n = fIndexClock.entriesFor(Micros(presentationTime), flags);
  const uint32_t indexFlags = flags | fSink.fTimecodeRateCode | 0x1000;
  // A follower reads the frame once the index names it: its bytes must be
  // in the file by then.
  if (n) fflush(fSink.fOut);
  for (unsigned i = 0; i < n; ++i)
    ruZuvorAddFrame(fSink.fIndex, 0, 0xFFFFFFFFu, offset, size, fSink.fStartTimecode, 0, indexFlags, 0xFFFFFFFFu,
                    0xFFFFFFFFu, 0, 0, 0, 0);
}

void KVSubsessionIOState::onSourceClosure()
{
  if (!fActive) return;
  fActive = false;
  fSink.noteSourceClosed();
}

// ---- Sink ----

KVQuickTimeFileSink* KVQuickTimeFileSink::createNew(UsageEnvironment& env, MediaSession& inputSession,
                                                    const char* description, const char* outputFileName,
                                                    unsigned bufferSize, uint16_t movieWidth, uint16_t movieHeight,
                                                    unsigned movieFPS, bool packetLossCompensate, bool syncStreams,
                                                    bool generateHintTracks, bool generateMP4Format)
{
  FILE* out = outputFileName ? fopen(outputFileName, "wb") : nullptr;
  if (!out) {
    env.setResultErrMsg("unable to open the output file: ");
    return nullptr;
  }
  return new KVQuickTimeFileSink(env, inputSession, out, description, outputFileName, bufferSize, movieWidth,
                                 movieHeight, movieFPS, packetLossCompensate, syncStreams, generateHintTracks,
                                 generateMP4Format);
}

KVQuickTimeFileSink::KVQuickTimeFileSink(UsageEnvironment& env, MediaSession& session, FILE* out,
                                         const char* description, const char* outputFileName, unsigned bufferSize,
                                         uint16_t width, uint16_t height, unsigned fps, bool packetLossCompensate,
                                         bool syncStreams, bool hintTracks, bool mp4)
    : Medium(env), fInputSession(session), fOut(out), fDescription(std::string(description ? description : "").substr(0, 4095)),
      fOutputName(std::string(outputFileName).substr(0, 4095)), fBufferSize(bufferSize ? bufferSize : 20000),
      fMovieWidth(width), fMovieHeight(height), fMovieFPS(fps), fPacketLossCompensate(packetLossCompensate),
      fSyncStreams(syncStreams), fGenerateHintTracks(hintTracks), fGenerateMP4Format(mp4)
{
  fFirstDataTime.tv_sec = std::numeric_limits<time_t>::max();
  fFirstDataTime.tv_usec = 999999;
  if (fPacketLossCompensate || fGenerateHintTracks)
    Live555Log("KVQuickTimeFileSink: packet-loss compensation and hint tracks are not done; recording without them");
  // Players find an MP4 by its first atom.
  if (fGenerateMP4Format) addFtyp();
  MediaSubsessionIterator iter(session);
  for (MediaSubsession* sub; (sub = iter.next()) != nullptr;) {
    if (!sub->readSource()) continue;
    if (sub->videoWidth()) fMovieWidth = uint16_t(sub->videoWidth());
    if (sub->videoHeight()) fMovieHeight = uint16_t(sub->videoHeight());
    if (sub->videoFPS()) fMovieFPS = sub->videoFPS();
    KVSubsessionIOState* state = new KVSubsessionIOState(*this, *sub);
    if (!state->setQTstate()) {
      delete state;
      continue;
    }
    fStates.push_back(state);
    sub->miscPtr = state;
    if (sub->rtcpInstance()) sub->rtcpInstance()->setByeHandler(onRTCPBye, state, true);
    if (state->isVideo() && !fIndex && !fIndexState) setUpIndex(*state);
    if (sub->rtpTimestampFrequency() > fMovieTimeScale) fMovieTimeScale = sub->rtpTimestampFrequency();
    ++fNumSubsessions;
  }
  if (!fMovieTimeScale) fMovieTimeScale = 600;
  gettimeofday(&fStartTime, nullptr);
  fAppleCreationTime = QtSecondsOfUnix(fStartTime.tv_sec);
  fMDATposition = uint64_t(ftello(fOut));
  const uint8_t mdat[16] = {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0, 0, 0, 0, 0};
  fwrite(mdat, 1, sizeof mdat, fOut);
  fMDATsizePosition = fMDATposition + 8;
}

KVQuickTimeFileSink::~KVQuickTimeFileSink()
{
  completeOutputFile();
  for (KVSubsessionIOState* s : fStates) {
    if (FramedSource* src = s->fSubsession.readSource()) src->stopGettingFrames();
    if (RTCPInstance* rtcp = s->fSubsession.rtcpInstance()) rtcp->setByeHandler(nullptr, nullptr);
    s->fSubsession.miscPtr = nullptr;
    delete s;
  }
  if (fIndex) ruZuvorClose(fIndex);
  if (fOut) fclose(fOut);
}

void KVQuickTimeFileSink::setUpIndex(KVSubsessionIOState& video)
{
  fIndexState = &video;
  fIndexName = fOutputName.size() >= 3 ? fOutputName.substr(0, fOutputName.size() - 3) + "rtin" : fOutputName + "rtin";
  unlink(fIndexName.c_str());
  fIndex = ruZuvorOpen(fIndexName.c_str(), RUZUVOR_WRITE, nullptr);
  if (!fIndex) {
    Live555Log("Warning: Unable to make rtin (ruZuvor) file %s", fIndexName.c_str());
    return;
  }
  XJQBITMAPHEADER bh{};
  bh.size = 40;
  bh.width = fMovieWidth;
  bh.height = fMovieHeight;
  bh.planes = 1;
  bh.bitCount = 24;
  bh.compression = uint32_t('a') | uint32_t('v') << 8 | uint32_t('c') << 16 | uint32_t('1') << 24;
  bh.sizeImage = uint32_t(fMovieWidth) * fMovieHeight * 3;
  const size_t slash = fOutputName.rfind('/');
  const std::string base = slash == std::string::npos ? fOutputName : fOutputName.substr(slash + 1);
  ruZuvorAddVideoTrack(fIndex, &bh, video.fTimeUnitsPerSample, video.fTimeScale, base.c_str(), 2);
  video.fIndexClock.periodUs = int64_t(double(video.fTimeUnitsPerSample) / video.fTimeScale * 1000000);
  if (video.fDataType != FourCC("avc1")) return;
  const std::vector<uint8_t> record = QtAvcCFromSprop(video.fSubsession.fmtp_spropparametersets());
  if (record.empty()) return;
  if (record.size() + 8 > 256) {
    Live555Log("KVQuickTimeFileSink: the parameter sets (%zu bytes) do not fit the index", record.size());
    return;
  }
  fIndexAvcC = {0, 0, 0, uint8_t(record.size() + 8), 'a', 'v', 'c', 'C'};
  fIndexAvcC.insert(fIndexAvcC.end(), record.begin(), record.end());
  ruZuvorSetPrivateData(fIndex, 0, fIndexAvcC.data(), uint32_t(fIndexAvcC.size()));
}

void KVQuickTimeFileSink::computeStartTimecode()
{
  timeval now;
  gettimeofday(&now, nullptr);
  tm local;
  const time_t secs = now.tv_sec;
  localtime_r(&secs, &local);
  fStartTimecode = QtStartTimecode(fMovieFPS, unsigned(local.tm_hour), unsigned(local.tm_min),
                                   unsigned(local.tm_sec), unsigned(now.tv_usec / 1000), &fTimecodeRateCode);
  fHaveStartTimecode = true;
}

bool KVQuickTimeFileSink::startPlaying(afterPlayingFunc* afterFunc, void* afterClientData)
{
  if (fAreCurrentlyBeingPlayed) {
    envir().setResultMsg("This sink has already been played");
    return false;
  }
  fAreCurrentlyBeingPlayed = true;
  fAfterFunc = afterFunc;
  fAfterClientData = afterClientData;
  return continuePlaying();
}

bool KVQuickTimeFileSink::continuePlaying()
{
  bool asked = false;
  for (KVSubsessionIOState* s : fStates) {
    FramedSource* src = s->fSubsession.readSource();
    if (!src || !s->fActive) continue;
    if (src->isCurrentlyAwaitingData()) {
      asked = true;
      continue;
    }
    SubsessionBuffer& b = s->fBuffer;
    src->getNextFrame(b.data.data() + b.bytesInUse, unsigned(b.data.size() - b.bytesInUse), afterGettingFrame, s,
                      onSourceClosure, s);
    asked = true;
  }
  if (!asked && !fOutputCompleted) {
    envir().setResultMsg("No subsessions are currently active");
    return false;
  }
  return true;
}

void KVQuickTimeFileSink::afterGettingFrame(void* clientData, unsigned frameSize, unsigned numTruncatedBytes,
                                            timeval presentationTime, unsigned)
{
  static_cast<KVSubsessionIOState*>(clientData)->afterGettingFrame(frameSize, numTruncatedBytes, presentationTime);
}

void KVQuickTimeFileSink::onSourceClosure(void* clientData)
{
  static_cast<KVSubsessionIOState*>(clientData)->onSourceClosure();
}

void KVQuickTimeFileSink::onRTCPBye(void* clientData)
{
  KVSubsessionIOState* s = static_cast<KVSubsessionIOState*>(clientData);
  KVQuickTimeFileSink& sink = s->fSink;
  ErrOut("WARNING(wexlcodeKVQTSink): %s\n", "Warning: OnBYE called.  Sender sent a 'BYE' command, closing capture");
  timeval now;
  gettimeofday(&now, nullptr);
  Live555Log("Received RTCP \"BYE\" on \"%s/%s\" subsession (after %ld seconds)", s->fSubsession.mediumName(),
             s->fSubsession.codecName(), long(now.tv_sec - sink.fStartTime.tv_sec));
  if (FramedSource* src = s->fSubsession.readSource()) src->stopGettingFrames();
  s->onSourceClosure();
}

void KVQuickTimeFileSink::noteSourceClosed()
{
  for (KVSubsessionIOState* s : fStates)
    if (s->fActive) return;
  completeOutputFile();
  if (fAfterFunc) fAfterFunc(fAfterClientData);
}

void KVQuickTimeFileSink::setWord64(uint64_t position, uint64_t value)
{
  const off_t back = ftello(fOut);
  if (fseeko(fOut, off_t(position), SEEK_SET) != 0) {
    Live555Log("KVQuickTimeFileSink::setWord(): fseek failed (err %d)", errno);
    return;
  }
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = uint8_t(value >> (56 - 8 * i));
  fwrite(b, 1, 8, fOut);
  fseeko(fOut, back, SEEK_SET);
}

void KVQuickTimeFileSink::completeOutputFile()
{
  if (fOutputCompleted || !fOut) return;
  fOutputCompleted = true;
  // Synchronised sound still holds its last frame: it lasts one frame.
  for (KVSubsessionIOState* s : fStates)
    if (s->fHavePrevious) {
      s->accountFrame(s->fPrevSize, s->fPrevTime, s->fTimeUnitsPerSample * s->fSamplesPerFrame, s->fPrevOffset,
                      kQtFrameKey);
      s->fHavePrevious = false;
    }
  fseeko(fOut, 0, SEEK_END);
  const uint64_t end = uint64_t(ftello(fOut));
  setWord64(fMDATsizePosition, end - fMDATposition);
  for (KVSubsessionIOState* s : fStates)
    if (!s->fChunks.empty() && timercmp(&s->fChunks.front().presentationTime, &fFirstDataTime, <))
      fFirstDataTime = s->fChunks.front().presentationTime;
  for (KVSubsessionIOState* s : fStates) {
    s->fMediaDuration = 0;
    for (const KVChunkDescriptor& c : s->fChunks) s->fMediaDuration += uint64_t(c.numFrames) * c.frameDuration;
    s->fMovieDuration = s->fTimeScale ? s->fMediaDuration * fMovieTimeScale / s->fTimeScale : 0;
    if (s->fMovieDuration > fMaxTrackDurationM) fMaxTrackDurationM = s->fMovieDuration;
  }
  Atoms a;
  addMoov(a);
  fwrite(a.b.data(), 1, a.b.size(), fOut);
  fflush(fOut);
  if (fIndex) {
    ruZuvorClose(fIndex);
    fIndex = nullptr;
  }
}

void KVQuickTimeFileSink::addFtyp()
{
  static const uint8_t ftyp[24] = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'm', 'p', '4', '2', 0, 0, 0, 0,
                                   'm', 'p', '4', '2', 'i', 's', 'o', 'm'};
  fwrite(ftyp, 1, sizeof ftyp, fOut);
}

void KVQuickTimeFileSink::addArbitraryString(Atoms& a, const char* s)
{
  std::vector<uint8_t> p;
  if (!QtPascalString(s, &p))
    Live555Log("KVQuickTimeFileSink::addArbitraryString(\"%.32s...\") saw string longer than we know how to handle (%zu)",
               s, strlen(s));
  a.bytes(p.data(), p.size());
}

void KVQuickTimeFileSink::putMatrix(Atoms& a)
{
  static const uint32_t kMatrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
  for (uint32_t v : kMatrix) a.u32(v);
}

void KVQuickTimeFileSink::addMoov(Atoms& a)
{
  const size_t moov = a.begin("moov");
  const size_t mvhd = a.begin("mvhd");
  a.u32(0);
  a.u32(fAppleCreationTime);
  a.u32(fAppleCreationTime);
  a.u32(fMovieTimeScale);
  fMVHDdurationAt = a.b.size();
  a.u32(uint32_t(fMaxTrackDurationM));
  a.u32(0x00010000);
  a.u16(0x0100);
  a.zeros(10);
  putMatrix(a);
  a.zeros(24);
  uint32_t lastTrackID = 0;
  for (const KVSubsessionIOState* s : fStates) lastTrackID = std::max(lastTrackID, s->fTrackID);
  a.u32(lastTrackID + 1);
  a.end(mvhd);
  if (fGenerateMP4Format) {
    const size_t iods = a.begin("iods");
    for (uint32_t v : {0u, 0x10808080u, 0x07004FFFu, 0xFF0FFFFFu}) a.u32(v);
    a.end(iods);
  }
  for (KVSubsessionIOState* s : fStates)
    if (s->fSubtype == KVSubsessionIOState::kSoun) addTrak(a, *s);
  for (KVSubsessionIOState* s : fStates)
    if (s->fSubtype != KVSubsessionIOState::kSoun) addTrak(a, *s);
  a.end(moov);
}

void KVQuickTimeFileSink::addTrak(Atoms& a, KVSubsessionIOState& s)
{
  const size_t trak = a.begin("trak");
  const size_t tkhd = a.begin("tkhd");
  a.u32(s.fEnabled ? 0x0000000F : 0);
  a.u32(fAppleCreationTime);
  a.u32(fAppleCreationTime);
  a.u32(s.fTrackID);
  a.u32(0);
  const size_t tkhdDuration = a.b.size();
  a.u32(uint32_t(s.fMovieDuration));
  a.zeros(12);
  a.u32(0x01000000);
  putMatrix(a);
  if (s.isVideo()) {
    // Anamorphic HD is shown at its full width.
    uint32_t w = fMovieWidth;
    if ((w == 1440 || w == 1280) && fMovieHeight >= 1080) w = 1920;
    if (w == 960 && fMovieHeight >= 720) w = 1280;
    a.u32(w << 16);
    a.u32(uint32_t(fMovieHeight) << 16);
  } else {
    a.u32(0);
    a.u32(0);
  }
  a.end(tkhd);
  if (!s.fChunks.empty() && fSyncStreams) addEdts(a, s, tkhdDuration);
  const size_t mdia = a.begin("mdia");
  const size_t mdhd = a.begin("mdhd");
  a.u32(0);
  a.u32(fAppleCreationTime);
  a.u32(fAppleCreationTime);
  a.u32(s.fTimeScale);
  a.u32(uint32_t(s.fMediaDuration));
  a.u16(0);
  a.u16(0);
  a.end(mdhd);
  const size_t hdlr = a.begin("hdlr");
  a.u32(0);
  a.fourcc("mhlr");
  char subtype[5];
  FourCCText(s.fSubtype, subtype);
  a.fourcc(subtype);
  a.fourcc("appl");
  a.u32(0);
  a.u32(0);
  addArbitraryString(a, s.fComponentName);
  a.end(hdlr);
  const size_t minf = a.begin("minf");
  if (s.isVideo()) {
    const size_t vmhd = a.begin("vmhd");
    a.u32(0x00000001);
    a.u16(0x0040);
    for (int i = 0; i < 3; ++i) a.u16(0x8000);
    a.end(vmhd);
  } else {
    const size_t smhd = a.begin("smhd");
    a.u32(0);
    a.u16(0);
    a.u16(0);
    a.end(smhd);
  }
  const size_t dhlr = a.begin("hdlr");
  a.u32(0);
  a.fourcc("dhlr");
  a.fourcc("alis");
  a.fourcc("appl");
  a.u32(0);
  a.u32(0);
  addArbitraryString(a, "Apple Alias Data Handler");
  a.end(dhlr);
  const size_t dinf = a.begin("dinf");
  const size_t dref = a.begin("dref");
  a.u32(0);
  a.u32(1);
  const size_t alis = a.begin("alis");
  a.u32(1);
  a.end(alis);
  a.end(dref);
  a.end(dinf);
  addStbl(a, s);
  a.end(minf);
  a.end(mdia);
  a.end(trak);
}

void KVQuickTimeFileSink::addEdts(Atoms& a, KVSubsessionIOState& s, size_t tkhdDurationAt)
{
  struct Edit {
    uint64_t duration;
    uint32_t mediaTime;
  };
  std::vector<Edit> edits;
  double editStart = Seconds(fFirstDataTime);
  uint64_t editTrackPosition = 0, trackPosition = 0;
  for (const KVChunkDescriptor& c : s.fChunks) {
    const double movie = Seconds(c.presentationTime) - editStart;
    const double track = double(trackPosition - editTrackPosition) / s.fTimeScale;
    if (movie - track > 0.1) {
      if (track > 0) edits.push_back({ToUnits(track, fMovieTimeScale), uint32_t(editTrackPosition)});
      edits.push_back({ToUnits(movie - track, fMovieTimeScale), 0xFFFFFFFFu});
      editStart = Seconds(c.presentationTime);
      editTrackPosition = trackPosition;
    } else if (movie - track < -0.1) {
      if (movie > 0) edits.push_back({ToUnits(movie, fMovieTimeScale), uint32_t(editTrackPosition)});
      editStart = Seconds(c.presentationTime);
      editTrackPosition = trackPosition;
    }
    trackPosition += uint64_t(c.numFrames) * c.frameDuration;
  }
  const double rest = double(trackPosition - editTrackPosition) / s.fTimeScale;
  if (rest > 0) edits.push_back({ToUnits(rest, fMovieTimeScale), uint32_t(editTrackPosition)});
  uint64_t total = 0;
  for (const Edit& e : edits) total += e.duration;
  if (total > s.fMovieDuration) {
    s.fMovieDuration = total;
    a.set32(tkhdDurationAt, uint32_t(total));
    if (total > fMaxTrackDurationM) {
      fMaxTrackDurationM = total;
      a.set32(fMVHDdurationAt, uint32_t(total));
    }
    s.fMediaDuration = total * s.fTimeScale / fMovieTimeScale;
  }
  const size_t edts = a.begin("edts");
  const size_t elst = a.begin("elst");
  a.u32(0);
  a.u32(uint32_t(edits.size()));
  for (const Edit& e : edits) {
    a.u32(uint32_t(e.duration));
    a.u32(e.mediaTime);
    a.u32(0x00010000);
  }
  a.end(elst);
  a.end(edts);
}

void KVQuickTimeFileSink::addSoundDescription(Atoms& a, KVSubsessionIOState& s)
{
  const bool mp4a = s.fDataType == FourCC("mp4a");
  const unsigned version = mp4a && fGenerateMP4Format ? 0 : s.fSoundVersion;
  a.zeros(6);
  a.u16(1);
  a.u16(uint16_t(version));
  a.u16(0);
  a.u32(0);
  a.u16(uint16_t(s.fSubsession.numChannels()));
  a.u16(16);
  a.u16(0xFFFE);
  a.u16(0);
  a.u32(s.fTimeScale << 16);
  if (mp4a && fGenerateMP4Format) {
    addEsds(a, s, true);
    return;
  }
  if (version != 1) return;
  const bool qclp = s.fDataType == FourCC("Qclp");
  if (qclp) {
    a.u32(160);
    a.u32(0);
    a.u32(0);
    a.u32(2);
  } else {
    a.u32(s.fTimeUnitsPerSample);
    a.u32(1);
    a.u32(1);
    a.u32(2);
  }
  const size_t wave = a.begin("wave");
  const size_t frma = a.begin("frma");
  char type[5];
  FourCCText(s.fDataType, type);
  a.fourcc(type);
  a.end(frma);
  if (qclp) {
    a.u32(0x00000014);
    a.fourcc("Qclp");
    a.zeros(12);
    const size_t fclp = a.begin(s.fBytesPerFrame == 35 ? "Fclp" : "Hclp");
    a.u32(0);
    a.end(fclp);
    for (uint32_t v : {8u, 0u, 0u, 8u}) a.u32(v);
  } else {
    a.u32(0x0000000C);
    a.fourcc("mp4a");
    a.u32(0);
    addEsds(a, s, true);
    a.u32(8);
    a.u32(0);
  }
  a.end(wave);
}

void KVQuickTimeFileSink::addEsds(Atoms& a, KVSubsessionIOState& s, bool audio)
{
  // The descriptors up to the configuration's length byte, where the ES
  // and decoder-configuration lengths go, and the SL descriptor after it.
  struct Form {
    std::vector<uint8_t> head;
    size_t esAt, decoderAt;
    std::vector<uint8_t> sl;
  };
  static const Form kAudio = {{0x03, 0x80, 0x80, 0x80, 0, 0,    0,    0,    0x04, 0x80, 0x80, 0x80, 0,
                               0x40, 0x15, 0x00, 0x18, 0, 0,    0,    0x6D, 0x60, 0,    0,    0x6D, 0x60,
                               0x05, 0x80, 0x80, 0x80},
                              4, 12, {0x06, 0x80, 0x80, 0x80, 0x01, 0x02}};
  static const Form kVideo = {{0x03, 0, 0, 0, 0x1F, 0x04, 0, 0x20, 0x11, 0x04, 0xFD, 0x46, 0x00, 0x0D, 0x4E, 0x10,
                               0x00, 0x0D, 0x4E, 0x10, 0x05},
                              1, 6, {0x06, 0x01, 0x02}};
  const Form& f = audio ? kAudio : kVideo;
  const std::vector<uint8_t> config = HexBytes(s.fSubsession.fmtp_config());
  const size_t n = std::min<size_t>(config.size(), 127);
  const size_t esds = a.begin("esds");
  a.u32(0);
  const size_t body = a.b.size();
  a.bytes(f.head.data(), f.head.size());
  a.u8(uint8_t(n));
  a.bytes(config.data(), n);
  // Lengths from what follows them (fixed ones would describe one
  // configuration size only).
  a.b[body + f.decoderAt] = uint8_t(a.b.size() - (body + f.decoderAt + 1));
  a.bytes(f.sl.data(), f.sl.size());
  a.b[body + f.esAt] = uint8_t(a.b.size() - (body + f.esAt + 1));
  a.end(esds);
}

void KVQuickTimeFileSink::addSampleDescription(Atoms& a, KVSubsessionIOState& s)
{
  char type[5];
  FourCCText(s.fDataType, type);
  const size_t entry = a.begin(type);
  if (s.fSubtype == KVSubsessionIOState::kSoun && s.fDataType != FourCC("????")) {
    addSoundDescription(a, s);
  } else if (s.fDataType == FourCC("avc1") || s.fDataType == FourCC("mp4v") || s.fDataType == FourCC("h263")) {
    const bool avc = s.fDataType == FourCC("avc1"), mp4v = s.fDataType == FourCC("mp4v");
    a.zeros(6);
    a.u16(1);
    a.u16(avc ? 0 : 2);
    a.u16(avc ? 0 : 1);
    a.fourcc("appl");
    a.u32(avc ? 0 : mp4v ? 0x200 : 0);
    a.u32(avc ? 0 : mp4v ? 0x400 : 0x2FC);
    a.u16(fMovieWidth);
    a.u16(fMovieHeight);
    a.u32(0x00480000);
    a.u32(0x00480000);
    a.u32(0);
    a.u16(1);
    const size_t name = a.b.size();
    addArbitraryString(a, avc ? "H.264" : mp4v ? "MPEG-4 Video" : "H.263");
    a.zeros(32 - (a.b.size() - name));
    a.u16(0x0018);
    a.u16(0xFFFF);
    if (avc) {
      const std::vector<uint8_t> record = QtAvcCFromSprop(s.fSubsession.fmtp_spropparametersets());
      if (!record.empty()) {
        const size_t avcC = a.begin("avcC");
        a.bytes(record.data(), record.size());
        a.end(avcC);
      }
    } else if (mp4v) {
      addEsds(a, s, false);
      a.u32(0);
    }
  }
  a.end(entry);
}

void KVQuickTimeFileSink::addStbl(Atoms& a, KVSubsessionIOState& s)
{
  const size_t stbl = a.begin("stbl");
  const size_t stsd = a.begin("stsd");
  a.u32(0);
  a.u32(1);
  addSampleDescription(a, s);
  a.end(stsd);

  const unsigned spf = s.fSamplesPerFrame ? s.fSamplesPerFrame : 1;
  const size_t stts = a.begin("stts");
  a.u32(0);
  const size_t sttsCount = a.b.size();
  a.u32(0);
  uint32_t runs = 0;
  for (size_t i = 0; i < s.fChunks.size();) {
    const unsigned duration = s.fChunks[i].frameDuration / spf;
    uint64_t samples = 0;
    for (; i < s.fChunks.size() && s.fChunks[i].frameDuration / spf == duration; ++i)
      samples += uint64_t(s.fChunks[i].numFrames) * spf;
    a.u32(uint32_t(samples));
    a.u32(duration);
    ++runs;
  }
  a.set32(sttsCount, runs);
  a.end(stts);

  if (s.isVideo()) {
    const size_t stss = a.begin("stss");
    a.u32(0);
    const size_t count = a.b.size();
    a.u32(0);
    uint32_t keys = 0;
    uint64_t sample = 1;
    for (const KVChunkDescriptor& c : s.fChunks) {
      if (c.flags & kQtFrameKey) {
        a.u32(uint32_t(sample));
        ++keys;
      }
      sample += uint64_t(c.numFrames) * spf;
    }
    a.set32(count, keys);
    a.end(stss);
  }

  const size_t stsc = a.begin("stsc");
  a.u32(0);
  const size_t stscCount = a.b.size();
  a.u32(0);
  uint32_t entries = 0;
  uint64_t previous = ~uint64_t(0);
  for (size_t i = 0; i < s.fChunks.size(); ++i) {
    const uint64_t perChunk = uint64_t(s.fChunks[i].numFrames) * spf;
    if (perChunk == previous) continue;
    a.u32(uint32_t(i + 1));
    a.u32(uint32_t(perChunk));
    a.u32(1);
    previous = perChunk;
    ++entries;
  }
  a.set32(stscCount, entries);
  a.end(stsc);

  const size_t stsz = a.begin("stsz");
  a.u32(0);
  bool allEqual = true;
  const unsigned first = s.fChunks.empty() ? 0 : s.fChunks.front().frameSize / spf;
  for (const KVChunkDescriptor& c : s.fChunks) allEqual = allEqual && c.frameSize / spf == first;
  const uint32_t single = s.fChunks.empty() ? 0 : QtSingleSampleSize(allEqual, first, s.fTimeUnitsPerSample);
  a.u32(single);
  a.u32(uint32_t(s.fTotalSamples));
  if (!single)
    for (const KVChunkDescriptor& c : s.fChunks)
      for (uint64_t k = 0; k < uint64_t(c.numFrames) * spf; ++k) a.u32(c.frameSize / spf);
  a.end(stsz);

  const size_t co64 = a.begin("co64");
  a.u32(0);
  a.u32(uint32_t(s.fChunks.size()));
  for (const KVChunkDescriptor& c : s.fChunks) a.u64(c.offset);
  a.end(co64);
  a.end(stbl);
}

// ---- RTSP road ----

namespace {

// Size and whole frames per second of the first SPS of sprop-parameter-sets.
bool SpsPicture(const char* sprop, unsigned* width, unsigned* height, unsigned* fps)
{
  const std::string all = sprop ? sprop : "";
  for (size_t at = 0; at < all.size();) {
    const size_t comma = std::min(all.find(',', at), all.size());
    uint8_t buf[1024];
    size_t size = sizeof buf;
    if (sdp_base64_decode(all.c_str() + at, comma - at, buf, &size) == 0 && size && (buf[0] & 0x1F) == 7) {
      h264ps::Sps sps;
      if (h264ps::ParseSps(buf, size, &sps) != h264ps::kOk) return false;
      *width = sps.width;
      *height = sps.height;
      const double rate = sps.FrameRate();
      // 29.97 and 59.94 by the rate codes of the sink's frame rate table.
      if (rate > 0) *fps = std::fabs(rate - 29.97) < 0.01 ? 29 : std::fabs(rate - 59.94) < 0.01 ? 59 : unsigned(rate + 0.5);
      return true;
    }
    at = comma + 1;
  }
  return false;
}

}  // namespace

RtspMovieRecorder::RtspMovieRecorder() = default;
RtspMovieRecorder::~RtspMovieRecorder() { release(); }

int RtspMovieRecorder::transact(const std::function<unsigned(RTSPClient::responseHandler*)>& send, std::string* text)
{
  return RtspRequest(*fScheduler, send, text);
}

void RtspMovieRecorder::release()
{
  Medium::close(fSink);
  fSink = nullptr;
  Medium::close(fSession);
  fSession = nullptr;
  Medium::close(fClient);
  fClient = nullptr;
  if (fEnv) fEnv->reclaim();
  fEnv = nullptr;
  delete fScheduler;
  fScheduler = nullptr;
}

bool RtspMovieRecorder::setUp(const std::string& url, const std::string& path, bool mp4)
{
  release();
  const std::string masked = MaskURLCredentials(url);
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  unsigned buffer = 20000;
  fWidth = url.find("axis-media") != std::string::npos ? 1440 : 1920;
  fHeight = 1080;
  fFPS = 30;
  if (name.rfind("SD", 0) == 0) {
    fWidth = 640;
    fHeight = 480;
    buffer = 10000;
  } else if (name.rfind("CC", 0) == 0) {
    fWidth = 720;
    fHeight = 480;
    buffer = 10000;
  }
  fScheduler = BasicTaskScheduler::createNew(10000);
  fEnv = BasicUsageEnvironment::createNew(*fScheduler);
  fClient = RTSPClient::createNew(*fEnv, url.c_str(), 1, "WexlCode", 0);
  if (!fClient) {
    ErrOut("ERROR(wexlcodeBase): %s: %s\n", masked.c_str(), fEnv->getResultMsg());
    release();
    return false;
  }
  fClient->setTimeout(WexlTransportBaseClass::rtspAnswerLimitMs());
  std::string sdp;
  const int described = transact([&](RTSPClient::responseHandler* h) { return fClient->sendDescribeCommand(h); }, &sdp);
  if (described != 0 || sdp.empty()) {
    ErrOut("Failed to get a SDP description: %s\n", described ? sdp.c_str() : "the answer holds none");
    release();
    return false;
  }
  fSession = MediaSession::createNew(*fEnv, sdp.c_str());
  if (!fSession) {
    ErrOut("ERROR(wexlcodeBase): %s: %s\n", masked.c_str(), fEnv->getResultMsg());
    release();
    return false;
  }
  fSession->setReceivingInterface(fClient->localAddress());
  unsigned bufferSize = buffer * 100;
  bool any = false;
  MediaSubsessionIterator iter(*fSession);
  for (MediaSubsession* sub; (sub = iter.next()) != nullptr;) {
    const std::string medium = sub->mediumName();
    if (medium != "audio" && medium != "video") continue;
    if (medium == "video") {
      bufferSize = std::max(bufferSize, 6400000u);
      SpsPicture(sub->fmtp_spropparametersets(), &fWidth, &fHeight, &fFPS);
    }
    std::string why;
    if (!sub->initiate() ||
        transact([&](RTSPClient::responseHandler* h) { return fClient->sendSetupCommand(*sub, h, false, false); }, &why) != 0) {
      ErrOut("Failed to setup RTSP Subsession %s/%s: %s\n", sub->mediumName(), sub->codecName(),
             why.empty() ? fEnv->getResultMsg() : why.c_str());
      release();
      return false;
    }
    const unsigned got = increaseReceiveBufferTo(*fEnv, sub->rtpSocket()->socketNum(), bufferSize);
    if (got < bufferSize) ErrOut("receiveBufferSize = %d\n", int(got));
    any = true;
  }
  if (!any) {
    ErrOut("ERROR(wexlcodeBase): %s: %s\n", masked.c_str(), "the session has no audio or video");
    release();
    return false;
  }
  fSink = KVQuickTimeFileSink::createNew(*fEnv, *fSession, "streamDesc", path.c_str(), bufferSize, uint16_t(fWidth),
                                         uint16_t(fHeight), fFPS, false, false, false, mp4);
  if (!fSink) {
    ErrOut("ERROR(wexlcodeBase): %s: %s\n", path.c_str(), fEnv->getResultMsg());
    release();
    return false;
  }
  std::string why;
  if (transact([&](RTSPClient::responseHandler* h) { return fClient->sendPlayCommand(*fSession, h); }, &why) != 0) {
    ErrOut("ERROR(wexlcodeBase): %s: PLAY failed: %s\n", masked.c_str(), why.c_str());
    release();
    return false;
  }
  ErrOut("STATUS(wexlcodeBase): recording %s into %s (%ux%u, %u fps)\n", masked.c_str(), path.c_str(), fWidth, fHeight,
         fFPS);
  return true;
}

void RtspMovieRecorder::run(const std::atomic<bool>& stop)
{
  if (!fSink) return;
  EventLoopWatchVariable done{0};
  if (fSink->startPlaying([](void* d) { *static_cast<EventLoopWatchVariable*>(d) = 1; }, &done)) {
    RepeatingTask watch(*fScheduler, 10000, [&] {
      if (stop) done = 1;
    });
    fScheduler->doEventLoop(&done);
  }
  fPackets = 0;
  MediaSubsessionIterator iter(*fSession);
  for (MediaSubsession* sub; (sub = iter.next()) != nullptr;)
    if (sub->rtpSource()) fPackets += sub->rtpSource()->receptionStats().received;
  // The file is completed before the server is told; a server gone
  // already costs the client's time-out only.
  Medium::close(fSink);
  fSink = nullptr;
  transact([&](RTSPClient::responseHandler* h) { return fClient->sendTeardownCommand(*fSession, h); }, nullptr);
  release();
}

}  // namespace wexl

// KVQuickTimeFileSink: every audio and video subsession of an RTSP/RTP
// session recorded into one QuickTime (or MP4) file while the session
// plays, with a real-time index (".rtin") beside it so that the growing
// file can be followed. Media data goes into one `mdat` as frames come;
// chunk descriptors are kept per track; the `moov` is appended when the
// recording ends (the last source closes, or each sender said "BYE"), or
// when the sink is closed.
//
// H.264 access units (Annex B, as the depacketizer hands them) are stored
// as length-prefixed NAL units without their parameter sets, SEI, access
// unit delimiters and filler; the `avcC` comes from the description's
// sprop-parameter-sets. All of a sink runs on its environment's event loop.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <sys/time.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "rtsp.h"

struct RuZuvorFile;

namespace wexl {

class KVQuickTimeFileSink;

// Picture classes of a frame (the system's frame flags).
constexpr uint32_t kQtFrameKey = 0x10000000u;
constexpr uint32_t kQtFrameB = 0x20000000u;
constexpr uint32_t kQtFrameOther = 0x80000000u;

struct SubsessionBuffer {
  explicit SubsessionBuffer(unsigned capacity) : data(capacity) {}
  virtual ~SubsessionBuffer() = default;
  std::vector<uint8_t> data;
  unsigned bytesInUse = 0;
  timeval presentationTime{};
};

struct KVChunkDescriptor {
  virtual ~KVChunkDescriptor() = default;
  uint64_t offset = 0;
  unsigned numFrames = 0, frameSize = 0, frameDuration = 0;
  uint32_t flags = 0;
  timeval presentationTime{};
};

// How many real-time index entries a video frame gets so that the index
// keeps step with the frames' clock: one a frame; none for a frame of
// class kQtFrameOther while the stream runs early by more than 1.51
// periods; while it runs late by more than that, a key frame is entered
// again until the index is within half a period of the clock.
struct QtIndexClock {
  int64_t periodUs = 0;  // one frame (time units per sample / time scale)
  uint32_t entries = 0;  // written so far
  bool haveFirst = false;
  int64_t firstUs = 0, lastUs = 0;
  unsigned entriesFor(int64_t presentationUs, uint32_t frameClass);
};

class KVSubsessionIOState {
public:
  KVSubsessionIOState(KVQuickTimeFileSink& sink, MediaSubsession& subsession);
  virtual ~KVSubsessionIOState() = default;

  // QuickTime parameters for the subsession's medium and codec; false when
  // no handler exists (the subsession is left out of the file).
  bool setQTstate();
  // One frame of `size` bytes arrived in the current buffer.
  void afterGettingFrame(unsigned size, unsigned truncated, timeval presentationTime);
  void onSourceClosure();
  bool isVideo() const { return fSubtype == kVide; }
  // One stored frame into the chunk list (and the index).
  void accountFrame(unsigned dataSize, timeval presentationTime, unsigned frameDuration, uint64_t offset,
                    uint32_t flags);

  enum Subtype : uint32_t { kVide = 0x76696465u, kSoun = 0x736F756Eu };

  uint32_t fTrackID;
  KVQuickTimeFileSink& fSink;
  MediaSubsession& fSubsession;
  SubsessionBuffer fBuffer;
  bool fActive = true, fSynced = false;
  timeval fSyncTime{};

  // QuickTime parameters.
  bool fEnabled = true;
  uint32_t fSubtype = 0;
  const char* fComponentName = "";
  uint32_t fDataType = 0;  // sample description type ("avc1", "mp4a", "????")
  H264KeyGate fKeyGate;    // after a lost picture, from the next key picture on
  unsigned fTimeScale = 0, fTimeUnitsPerSample = 1, fBytesPerFrame = 0, fSamplesPerFrame = 1;
  // Sound description version (1: with its `wave`).
  unsigned fSoundVersion = 0;

  // Derived at completion.
  uint64_t fTotalSamples = 0, fMediaDuration = 0, fMovieDuration = 0;
  std::vector<KVChunkDescriptor> fChunks;

  // Synchronised non-video tracks are accounted one frame late.
  bool fHavePrevious = false;
  unsigned fPrevSize = 0;
  uint64_t fPrevOffset = 0;
  timeval fPrevTime{};

  QtIndexClock fIndexClock;

private:
  void useFrame();
  // Stores an Annex B unit as length-prefixed NAL units; the bytes
  // written (0: nothing to store) and the unit's class.
  unsigned writeAvcUnit(const uint8_t* data, unsigned size, uint32_t& flags);
  void addIndexEntries(uint64_t offset, unsigned size, uint32_t flags, timeval presentationTime);
};

class KVQuickTimeFileSink : public Medium {
public:
  // Null when the output file cannot be opened.
  static KVQuickTimeFileSink* createNew(UsageEnvironment& env, MediaSession& inputSession, const char* description,
                                        const char* outputFileName, unsigned bufferSize, uint16_t movieWidth,
                                        uint16_t movieHeight, unsigned movieFPS, bool packetLossCompensate = false,
                                        bool syncStreams = false, bool generateHintTracks = false,
                                        bool generateMP4Format = false);
  using afterPlayingFunc = void(void* clientData);
  bool startPlaying(afterPlayingFunc* afterFunc, void* afterClientData);

  // What the recording holds, for callers and tests.
  unsigned numTracks() const { return unsigned(fStates.size()); }
  unsigned movieTimeScale() const { return fMovieTimeScale; }
  uint32_t startTimecode() const { return fStartTimecode; }
  uint32_t timecodeRateCode() const { return fTimecodeRateCode; }
  bool completed() const { return fOutputCompleted; }
  const std::string& indexFileName() const { return fIndexName; }

  ~KVQuickTimeFileSink() override;

private:
  friend class KVSubsessionIOState;
  KVQuickTimeFileSink(UsageEnvironment& env, MediaSession& session, FILE* out, const char* description,
                      const char* outputFileName, unsigned bufferSize, uint16_t width, uint16_t height, unsigned fps,
                      bool packetLossCompensate, bool syncStreams, bool hintTracks, bool mp4);
  bool continuePlaying();
  void setUpIndex(KVSubsessionIOState& video);
  void noteSourceClosed();
  void completeOutputFile();
  void computeStartTimecode();
  static void afterGettingFrame(void* clientData, unsigned frameSize, unsigned numTruncatedBytes,
                                timeval presentationTime, unsigned durationInMicroseconds);
  static void onSourceClosure(void* clientData);
  static void onRTCPBye(void* clientData);

  // The movie atoms, built in memory and appended at once.
  struct Atoms {
    std::vector<uint8_t> b;
    void u8(uint8_t v) { b.push_back(v); }
    void u16(uint16_t v);
    void u32(uint32_t v);
    void u64(uint64_t v);
    void fourcc(const char* s) { b.insert(b.end(), s, s + 4); }
    void bytes(const void* p, size_t n);
    void zeros(size_t n) { b.insert(b.end(), n, 0); }
    void set32(size_t at, uint32_t v);
    size_t begin(const char* type);
    void end(size_t start) { set32(start, uint32_t(b.size() - start)); }
  };
  // A length byte and the characters; a string of 256 characters or more
  // is refused (an empty one is written in its place).
  void addArbitraryString(Atoms& a, const char* s);
  void setWord64(uint64_t position, uint64_t value);
  void addFtyp();
  void addMoov(Atoms& a);
  void addTrak(Atoms& a, KVSubsessionIOState& s);
  void addSampleDescription(Atoms& a, KVSubsessionIOState& s);
  void addEsds(Atoms& a, KVSubsessionIOState& s, bool audio);
  void addSoundDescription(Atoms& a, KVSubsessionIOState& s);
  void addStbl(Atoms& a, KVSubsessionIOState& s);
  // The edit list; raises the track's durations when its edits are longer.
  void addEdts(Atoms& a, KVSubsessionIOState& s, size_t tkhdDurationAt);
  void putMatrix(Atoms& a);

  MediaSession& fInputSession;
  FILE* fOut;
  std::string fDescription, fOutputName, fIndexName;
  RuZuvorFile* fIndex = nullptr;
  unsigned fBufferSize;
  uint16_t fMovieWidth, fMovieHeight;
  unsigned fMovieFPS;
  bool fPacketLossCompensate, fSyncStreams, fGenerateHintTracks, fGenerateMP4Format;
  timeval fNewestSyncTime{}, fFirstDataTime{};
  bool fAreCurrentlyBeingPlayed = false, fOutputCompleted = false;
  afterPlayingFunc* fAfterFunc = nullptr;
  void* fAfterClientData = nullptr;
  unsigned fMovieTimeScale = 0;
  unsigned fNumSubsessions = 0, fNumSyncedSubsessions = 0;
  timeval fStartTime{};
  uint32_t fAppleCreationTime = 0;
  uint64_t fMDATposition = 0, fMDATsizePosition = 0;
  size_t fMVHDdurationAt = 0;
  uint64_t fMaxTrackDurationM = 0;
  bool fHaveStartTimecode = false;
  uint32_t fStartTimecode = 0, fTimecodeRateCode = 4;
  std::vector<uint8_t> fIndexAvcC;
  std::vector<KVSubsessionIOState*> fStates;
  KVSubsessionIOState* fIndexState = nullptr;
};

// The RTSP road of a capture: DESCRIBE, SETUP of every audio and video
// subsession, a KVQuickTimeFileSink over the session, PLAY; then the
// recording until it is stopped or every sender has ended, TEARDOWN, and
// the file completed. Everything runs on the calling thread.
class RtspMovieRecorder {
public:
  RtspMovieRecorder();
  ~RtspMovieRecorder();
  RtspMovieRecorder(const RtspMovieRecorder&) = delete;
  RtspMovieRecorder& operator=(const RtspMovieRecorder&) = delete;
  // `url`: rtsp://[user:password@]host[:port]/path; `path`: the movie
  // (MP4 when `mp4`). False, logged (without credentials) and everything
  // released, when the session cannot be set up.
  bool setUp(const std::string& url, const std::string& path, bool mp4);
  // Records until `stop` is set or the session ends; the file is complete
  // when it returns.
  void run(const std::atomic<bool>& stop);
  // The movie's picture size and frame rate, from the description's
  // sequence parameter set where it has one.
  unsigned width() const { return fWidth; }
  unsigned height() const { return fHeight; }
  unsigned fps() const { return fFPS; }
  // RTP packets the last run received, over all subsessions.
  uint64_t packetsReceived() const { return fPackets; }

private:
  // Sends with `send` and runs the loop until the answer; its code, and
  // its text in *text.
  int transact(const std::function<unsigned(RTSPClient::responseHandler*)>& send, std::string* text);
  void release();

  TaskScheduler* fScheduler = nullptr;
  UsageEnvironment* fEnv = nullptr;
  RTSPClient* fClient = nullptr;
  MediaSession* fSession = nullptr;
  KVQuickTimeFileSink* fSink = nullptr;
  unsigned fWidth = 1920, fHeight = 1080, fFPS = 30;
  uint64_t fPackets = 0;
};

// Seconds from 1904 (QuickTime's epoch) of a Unix time.
constexpr uint32_t QtSecondsOfUnix(int64_t unixSeconds) { return uint32_t(unixSeconds + 2082844800LL); }

// The start timecode of a time of day for a movie frame rate: the
// timecode type counting at that rate (24 -> 1, 25 -> 8, 29 -> 4, 30 -> 2,
// 50 -> 16, 59 -> 32, 60 -> 64) in `rateCode`, and the frame count of the
// time of day counted at the type's own frame duration.
uint32_t QtStartTimecode(unsigned movieFPS, unsigned hour, unsigned minute, unsigned second, unsigned millisecond,
                         uint32_t* rateCode);

// The `avcC` record of the first SPS and PPS of a sprop-parameter-sets
// value (Base64, comma separated); empty when it holds neither.
std::vector<uint8_t> QtAvcCFromSprop(const char* spropParameterSets);

// stsz's single sample size for a track whose samples all have `bytesPerSample`
// (0 when they differ): that size, or `timeUnitsPerSample` for a first
// chunk below one byte a sample.
uint32_t QtSingleSampleSize(bool allEqual, unsigned firstBytesPerSample, unsigned timeUnitsPerSample);

// A Pascal string (length byte, then the text) in *out. A text of 256
// bytes or more does not fit its length byte: false, and *out is the empty
// string (one zero byte) rather than a wrapped length.
bool QtPascalString(const char* text, std::vector<uint8_t>* out);

}  // namespace wexl

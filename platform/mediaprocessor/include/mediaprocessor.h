// MediaProcessor: our media toolkit. A job takes a media asset
// description (XML), gives a sink per described track, and its chain,
// run on the caller's writer thread, writes what the sinks receive: an
// OP-Atom MXF file per track with a KLV AAF clip file (asset kind 1), or
// one OP1a MXF file (kind 2). Frames arrive coded; sound arrives as one
// channel of 24-bit samples (3 bytes each) a sink.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace MediaProcessor {

void initialize(void*);
void uninitialize();

struct Rational {
  int64_t numerator = 0, denominator = 1;
  Rational() = default;
  Rational(int64_t n, int64_t d) : numerator(n), denominator(d) {}
};

// The toolkit's failures: a wide message, with where it was raised.
class BaseException : public std::exception {
public:
  BaseException(std::wstring message, const char* file, int line);
  const wchar_t* wwhat() const { return m_message.c_str(); }
  const char* what() const noexcept override { return m_narrow.c_str(); }
  const char* file() const { return m_file; }
  int line() const { return m_line; }

private:
  std::wstring m_message;
  std::string m_narrow;
  const char* m_file;
  int m_line;
};
struct InvalidState : BaseException { using BaseException::BaseException; };
struct InvalidValue : BaseException { using BaseException::BaseException; };
struct InvalidFormat : BaseException { using BaseException::BaseException; };
struct IOError : BaseException { using BaseException::BaseException; };

// A buffer handed to a sink: its bytes move with it, never copied.
class MPBufferHolder {
public:
  MPBufferHolder() = default;
  MPBufferHolder(size_t size, size_t /*alignment*/) : m_data(std::make_shared<std::vector<uint8_t>>(size)) {}
  uint8_t* ptr() { return m_data ? m_data->data() : nullptr; }
  const uint8_t* ptr() const { return m_data ? m_data->data() : nullptr; }
  size_t size() const { return m_data ? m_data->size() : 0; }
  void shrink(size_t size)
  {
    if (m_data && size < m_data->size()) m_data->resize(size);
  }
  // Ancillary data (ST 436 element value) riding with a picture.
  std::vector<uint8_t> anc;

private:
  std::shared_ptr<std::vector<uint8_t>> m_data;
};

// What the description says of one track, in document order.
struct TrackDescription {
  enum class Kind { Picture, Sound, Data };
  Kind kind = Kind::Picture;
  std::string encoding;   // pictures: "VC-3 1242", "XDCAM-HD 50", "AVC-Intra 100", "DNxUncompressed Standard Format"...
  uint32_t width = 0, height = 0;
  bool interlaced = false;
  // Pictures: the described levels (8-bit code values; 0 when not given)
  // and transfer characteristic label (empty when not given).
  uint32_t blackRefLevel = 0, whiteRefLevel = 0, colorRange = 0;
  uint32_t componentDepth = 0;  // pictures: the described bits a component (0: not given)
  std::string transferCharacteristic;
  Rational displayAspect{16, 9};  // pictures: the described display aspect
  uint32_t bitsPerSample = 24;  // sound
  uint32_t sampleRate = 48000;  // sound
};

struct AssetDescription {
  Rational editRate{25, 1};
  int64_t durationSeconds = 28800;
  std::vector<TrackDescription> tracks;
  int64_t startTimecode = 0;  // frames
  bool dropFrame = false;
  std::string materialName;
  std::vector<std::pair<std::string, std::string>> taggedValues;  // name, value (UTF-8)
};

// Parses a media asset description; throws InvalidFormat for what cannot
// be written (the message says which element).
AssetDescription parseDescription(const char* text, size_t size);

class IMPSink {
public:
  virtual ~IMPSink() = default;
  // False when the chain stopped taking buffers.
  virtual bool write(MPBufferHolder buffer) = 0;
  virtual void endOfData() = 0;
};

// Wakes the writer when any sink of the job receives something.
struct Activity {
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t count = 0;
  void note()
  {
    std::lock_guard<std::mutex> lock(mutex);
    ++count;
    changed.notify_all();
  }
  // Waits until something happened after `seen`.
  void waitPast(uint64_t seen)
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return count != seen; });
  }
  uint64_t now()
  {
    std::lock_guard<std::mutex> lock(mutex);
    return count;
  }
};

// The buffers of one track between the host's thread and the writer.
class TrackSink : public IMPSink {
public:
  explicit TrackSink(Activity* activity) : m_activity(activity) {}
  // Waits while the writer is kMaxQueued buffers behind.
  bool write(MPBufferHolder buffer) override;
  void endOfData() override;
  // Writer side, never waiting: a buffer, or false (then `ended` says
  // whether more can come).
  bool tryPop(MPBufferHolder* out, bool* ended);
  void stop();  // the chain ends: writers are refused and let go
  size_t queued() const;
  static constexpr size_t kMaxQueued = 64;

private:
  Activity* m_activity;
  mutable std::mutex m_mutex;
  std::condition_variable m_room;
  std::deque<MPBufferHolder> m_queue;
  bool m_ended = false, m_stopped = false;
};

class PushInput {
public:
  explicit PushInput(const AssetDescription& d);
  size_t trackCount() const { return m_sinks.size(); }
  // The sink of a track by its index in the description; null past the end.
  TrackSink* sink(size_t index) const { return index < m_sinks.size() ? m_sinks[index].get() : nullptr; }
  Activity& activity() { return m_activity; }

private:
  Activity m_activity;
  std::vector<std::unique_ptr<TrackSink>> m_sinks;
};

struct MediaParameters {
  std::wstring masterMobID, physicalSourceMobID, tapeName;  // UMIDs as text (64 hex digits)
  int physicalSourceMobDescriptorType = 0;                   // TAPE 0, IMPORT 1
  int64_t physicalSourceMobTimecodeTrackStartPosition = 0;
  uint64_t headFrameOffset = 0;
};

// How the files are written. Read while write: every flush period (in
// pictures; 0, a second's worth) what is written reaches the disk and the
// clip-wrapped sound counts it, so that an editor reads the growing clip.
class FileWritingPolicy {
public:
  void setOptimizeForReadWhileWrite(bool on) { m_readWhileWrite = on; }
  void setEncodeExpectedDuration(bool on) { m_expectedDuration = on; }
  void setMaximumDuration(const Rational& seconds) { m_maximumDuration = seconds; }
  void setFlushPeriod(uint64_t pictures) { m_flushPeriod = pictures; }
  bool optimizeForReadWhileWrite() const { return m_readWhileWrite; }
  bool encodeExpectedDuration() const { return m_expectedDuration; }
  const Rational& maximumDuration() const { return m_maximumDuration; }
  uint64_t flushPeriod() const { return m_flushPeriod; }

private:
  bool m_readWhileWrite = false, m_expectedDuration = false;
  Rational m_maximumDuration{0, 1};
  uint64_t m_flushPeriod = 0;
};

// The toolkit's switches by name, for the whole process
// ("OPATOM_SERIALIZE_EWC_KNOWN_DURATION": an OP-Atom clip read while it is
// written gives its expected duration).
class FeatureRegistry {
public:
  void enable(const std::string& name);
  bool enabled(const std::string& name) const;

private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_on;
};
FeatureRegistry& featureRegistry();

// "N/D" as a rational (a denominator of 0 read as -1); InvalidValue
// unless the text has exactly one slash.
Rational parseRational(const std::wstring& text);
std::shared_ptr<FileWritingPolicy> createFileWritingPolicy(bool optimizeForReadWhileWrite, bool encodeExpectedDuration,
                                                           const std::wstring& maximumDuration, uint64_t flushPeriod);

struct FileBasedAsset {
  int assetKind = 1;  // 1 OP-Atom clip, 2 OP1a file
  std::wstring metaFilePath;              // the AAF's folder
  std::vector<std::wstring> mediaFilePaths;  // the media folder (first)
  std::wstring fileStem;                  // the media files' base name
  std::wstring metaFileStem;              // the AAF's name without ".aaf"
  std::shared_ptr<FileWritingPolicy> writingPolicy;  // none: written for the finished clip only
  void pushBackMediaFilePath(const std::wstring& p) { mediaFilePaths.push_back(p); }
  void setFileWritingPolicy(std::shared_ptr<FileWritingPolicy> p) { writingPolicy = std::move(p); }
};

class IEventNotifier {
public:
  virtual ~IEventNotifier() = default;
  virtual void progress(uint64_t frames) = 0;
  virtual void warning(const std::wstring& text) = 0;
  virtual void finalState(bool ok, const std::wstring& text) = 0;
  virtual void location(const std::wstring& path) = 0;  // each file written
};

class JobDefinition {
public:
  // Takes the description; throws InvalidFormat when refused.
  PushInput& setupSampleBasedPushInput(const char* text, size_t size);
  FileBasedAsset& setupFileBasedTarget() { return m_asset; }
  MediaParameters& mediaParameters() { return m_params; }
  const AssetDescription& description() const { return m_description; }
  PushInput* pushInput() const { return m_input.get(); }
  const FileBasedAsset& asset() const { return m_asset; }

private:
  AssetDescription m_description;
  std::unique_ptr<PushInput> m_input;
  FileBasedAsset m_asset;
  MediaParameters m_params;
};

enum class ChainResult { NotRun, Running, Done, Failed, Cancelled };

// Runs the job: on the calling (writer) thread, until every sink ended
// or the chain was cancelled.
class ChainManager {
public:
  explicit ChainManager(JobDefinition& job);
  ~ChainManager();
  void setup(IEventNotifier* notifier, uint32_t hangMs);
  void run();  // throws BaseException on failure
  void cancel();
  ChainResult result() const { return m_result.load(); }
  // The files the chain wrote, in track order (OP-Atom) or the one file.
  const std::vector<std::string>& files() const { return m_files; }
  std::string aafPath() const;
  // The clip's material package (OP-Atom), once its files exist.
  const uint8_t* materialPackage() const { return m_material; }

private:
  void runOpAtom();
  void runOp1a();
  JobDefinition& m_job;
  IEventNotifier* m_notifier = nullptr;
  std::atomic<ChainResult> m_result{ChainResult::NotRun};
  std::atomic<bool> m_cancelled{false};
  std::vector<std::string> m_files;
  uint8_t m_material[32] = {};
};

// Narrow (UTF-8) and wide text, either way.
std::string toNarrow(const std::wstring& w);
std::wstring toWide(const std::string& s);

}  // namespace MediaProcessor

// A stand-in for the camera maker's RAW decoding kit, built as
// libBlackmagicRawAPI.so for the plug-in's tests. It "decodes" clips of a
// small test layout (fakebraw.h): 16-bit RGB pictures and PCM stored as
// they are. Jobs run on the codec's own worker thread and report through
// the callback like the kit does. A metadata entry "fail_frame" names a
// frame whose decode reports a failure.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "brawapi.h"
#include "fakebraw.h"

using namespace braw;

namespace {

template <class Base> class Counted : public Base {
public:
  HRESULT QueryInterface(const REFIID&, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return ++m_refs; }
  uint32_t Release() override
  {
    uint32_t r = --m_refs;
    if (r == 0) delete this;
    return r;
  }
  virtual ~Counted() = default;

private:
  std::atomic<uint32_t> m_refs{1};
};

struct ClipData {
  fakebraw::Header header{};
  std::vector<std::pair<std::string, std::string>> meta;
  std::string path;
  int64_t picturesAt = 0, soundAt = 0;
  int64_t failFrame = -1;
};

class Codec;

class Job : public Counted<IBlackmagicRawJob> {
public:
  Job(Codec* codec, const ClipData* clip, uint64_t frame, bool decode)
    : m_codec(codec), m_clip(clip), m_frame(frame), m_decode(decode) {}
  HRESULT Submit() override;
  HRESULT Abort() override { return S_OK; }
  HRESULT SetUserData(void* d) override
  {
    m_user = d;
    return S_OK;
  }
  HRESULT GetUserData(void** d) override
  {
    *d = m_user;
    return S_OK;
  }
  void run(IBlackmagicRawCallback* cb);

private:
  Codec* m_codec;
  const ClipData* m_clip;
  uint64_t m_frame;
  bool m_decode;
  void* m_user = nullptr;
};

class Frame : public Counted<IBlackmagicRawFrame> {
public:
  Frame(Codec* codec, const ClipData* clip, uint64_t frame) : m_codec(codec), m_clip(clip), m_frame(frame) {}
  HRESULT SetResourceFormat(uint32_t f) override { return f == kResourceFormatRGB16Interleaved ? S_OK : E_FAIL; }
  HRESULT CreateJobDecodeAndProcessFrame(void*, void*, IBlackmagicRawJob** job) override
  {
    *job = new Job(m_codec, m_clip, m_frame, true);
    return S_OK;
  }

private:
  Codec* m_codec;
  const ClipData* m_clip;
  uint64_t m_frame;
};

class Image : public Counted<IBlackmagicRawProcessedImage> {
public:
  Image(uint32_t w, uint32_t h, std::vector<uint8_t> px) : m_w(w), m_h(h), m_px(std::move(px)) {}
  HRESULT GetWidth(uint32_t* w) override { return *w = m_w, S_OK; }
  HRESULT GetHeight(uint32_t* h) override { return *h = m_h, S_OK; }
  HRESULT GetResource(void** r) override { return *r = m_px.data(), S_OK; }
  HRESULT GetResourceSizeBytes(uint32_t* b) override { return *b = uint32_t(m_px.size()), S_OK; }

private:
  uint32_t m_w, m_h;
  std::vector<uint8_t> m_px;
};

class Codec : public Counted<IBlackmagicRaw> {
public:
  Codec() : m_worker([this] { work(); }) {}
  ~Codec() override
  {
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_stop = true;
    }
    m_wake.notify_all();
    m_worker.join();
  }
  HRESULT OpenClip(const char* path, IBlackmagicRawClip** clip) override;
  HRESULT SetCallback(IBlackmagicRawCallback* cb) override
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_callback = cb;
    return S_OK;
  }
  HRESULT FlushJobs() override
  {
    std::unique_lock<std::mutex> g(m_lock);
    m_idle.wait(g, [&] { return m_jobs.empty() && !m_busy; });
    return S_OK;
  }
  void submit(Job* job)
  {
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_jobs.push_back(job);
    }
    m_wake.notify_all();
  }

private:
  void work()
  {
    std::unique_lock<std::mutex> g(m_lock);
    for (;;) {
      m_wake.wait(g, [&] { return m_stop || !m_jobs.empty(); });
      if (m_jobs.empty()) return;  // stopping
      Job* job = m_jobs.front();
      m_jobs.pop_front();
      m_busy = true;
      IBlackmagicRawCallback* cb = m_callback;
      g.unlock();
      job->run(cb);
      g.lock();
      m_busy = false;
      if (m_jobs.empty()) m_idle.notify_all();
    }
  }

  std::mutex m_lock;
  std::condition_variable m_wake, m_idle;
  std::deque<Job*> m_jobs;
  bool m_busy = false, m_stop = false;
  IBlackmagicRawCallback* m_callback = nullptr;
  std::thread m_worker;
};

HRESULT Job::Submit()
{
  m_codec->submit(this);
  return S_OK;
}

bool readAt(const std::string& path, int64_t at, void* buf, size_t n)
{
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  bool ok = fseek(f, long(at), SEEK_SET) == 0 && fread(buf, 1, n, f) == n;
  fclose(f);
  return ok;
}

void Job::run(IBlackmagicRawCallback* cb)
{
  // The callback owns the job's reference from here (it releases it).
  if (!cb) {
    Release();
    return;
  }
  const fakebraw::Header& h = m_clip->header;
  if (!m_decode) {
    Frame* frame = new Frame(m_codec, m_clip, m_frame);
    cb->ReadComplete(this, m_frame < h.frames ? S_OK : E_FAIL, frame);
    frame->Release();
    return;
  }
  const size_t bytes = size_t(h.width) * h.height * 6;
  std::vector<uint8_t> px(bytes);
  bool ok = int64_t(m_frame) != m_clip->failFrame &&
            readAt(m_clip->path, m_clip->picturesAt + int64_t(bytes * m_frame), px.data(), bytes);
  Image* image = new Image(h.width, h.height, std::move(px));
  cb->ProcessComplete(this, ok ? S_OK : E_FAIL, image);
  image->Release();
}

class MetaIterator : public Counted<IBlackmagicRawMetadataIterator> {
public:
  explicit MetaIterator(const ClipData* c) : m_c(c) {}
  HRESULT Next() override { return ++m_i < m_c->meta.size() ? S_OK : E_FAIL; }
  HRESULT GetKey(const char** k) override
  {
    if (m_i >= m_c->meta.size()) return E_FAIL;
    *k = m_c->meta[m_i].first.c_str();
    return S_OK;
  }
  HRESULT GetData(Variant* v) override
  {
    if (m_i >= m_c->meta.size()) return E_FAIL;
    v->vt = VariantString;
    v->text = m_c->meta[m_i].second.c_str();
    return S_OK;
  }

private:
  const ClipData* m_c;
  size_t m_i = 0;
};

class Clip : public Counted<IBlackmagicRawClip> {
public:
  Clip(Codec* codec, ClipData data) : m_codec(codec), m_data(std::move(data)) { m_codec->AddRef(); }
  ~Clip() override { m_codec->Release(); }
  HRESULT QueryInterface(const REFIID& iid, void** out) override;
  HRESULT GetWidth(uint32_t* w) override { return *w = m_data.header.width, S_OK; }
  HRESULT GetHeight(uint32_t* h) override { return *h = m_data.header.height, S_OK; }
  HRESULT GetFrameRate(float* f) override { return *f = m_data.header.fps, S_OK; }
  HRESULT GetFrameCount(uint64_t* n) override { return *n = m_data.header.frames, S_OK; }
  HRESULT GetTimecodeForFrame(uint64_t, const char** tc) override { return *tc = m_data.header.timecode, S_OK; }
  HRESULT GetMetadataIterator(IBlackmagicRawMetadataIterator** it) override
  {
    if (m_data.meta.empty()) return E_FAIL;
    *it = new MetaIterator(&m_data);
    return S_OK;
  }
  HRESULT CreateJobReadFrame(uint64_t frame, IBlackmagicRawJob** job) override
  {
    if (frame >= m_data.header.frames) return E_FAIL;
    *job = new Job(m_codec, &m_data, frame, false);
    return S_OK;
  }
  const ClipData& data() const { return m_data; }

private:
  Codec* m_codec;
  ClipData m_data;
};

class ClipEx : public Counted<IBlackmagicRawClipEx> {
public:
  explicit ClipEx(Clip* c) : m_c(c) { m_c->AddRef(); }
  ~ClipEx() override { m_c->Release(); }
  HRESULT QueryTimecodeInfo(uint32_t* base, bool* drop) override
  {
    *base = 0;
    *drop = m_c->data().header.dropFrame != 0;
    return S_OK;
  }

private:
  Clip* m_c;
};

class ClipAudio : public Counted<IBlackmagicRawClipAudio> {
public:
  explicit ClipAudio(Clip* c) : m_c(c) { m_c->AddRef(); }
  ~ClipAudio() override { m_c->Release(); }
  HRESULT GetAudioChannelCount(uint32_t* n) override { return *n = m_c->data().header.channels, S_OK; }
  HRESULT GetAudioSampleCount(uint64_t* n) override { return *n = m_c->data().header.samples, S_OK; }
  HRESULT GetAudioBitDepth(uint32_t* b) override { return *b = m_c->data().header.bits, S_OK; }
  HRESULT GetAudioSampleRate(uint32_t* r) override { return *r = m_c->data().header.rate, S_OK; }
  HRESULT GetAudioSamples(int64_t first, void* buffer, uint32_t bufferBytes, uint32_t maxSamples, uint32_t* read,
                          uint32_t* bytes) override
  {
    const fakebraw::Header& h = m_c->data().header;
    const uint32_t frame = h.channels * h.bits / 8;
    if (first < 0 || uint64_t(first) >= h.samples || frame == 0) return E_FAIL;
    uint32_t n = uint32_t(std::min<uint64_t>({uint64_t(maxSamples), h.samples - uint64_t(first), bufferBytes / frame}));
    if (!readAt(m_c->data().path, m_c->data().soundAt + first * frame, buffer, size_t(n) * frame)) return E_FAIL;
    *read = n;
    if (bytes) *bytes = n * frame;
    return S_OK;
  }

private:
  Clip* m_c;
};

HRESULT Clip::QueryInterface(const REFIID& iid, void** out)
{
  if (sameIid(iid, IID_ClipEx)) *out = static_cast<IBlackmagicRawClipEx*>(new ClipEx(this));
  else if (sameIid(iid, IID_ClipAudio) && m_data.header.channels) *out = static_cast<IBlackmagicRawClipAudio*>(new ClipAudio(this));
  else return E_NOINTERFACE;
  return S_OK;
}

HRESULT Codec::OpenClip(const char* path, IBlackmagicRawClip** clip)
{
  ClipData d;
  d.path = path;
  FILE* f = fopen(path, "rb");
  if (!f) return E_FAIL;
  bool ok = fread(&d.header, sizeof d.header, 1, f) == 1 && memcmp(d.header.magic, "FAKEBRAW", 8) == 0;
  for (uint32_t i = 0; ok && i < d.header.metaCount; ++i) {
    uint16_t n[2];
    char buf[2][256];
    ok = fread(&n[0], 2, 1, f) == 1 && n[0] < 256 && fread(buf[0], 1, n[0], f) == n[0] && fread(&n[1], 2, 1, f) == 1 &&
         n[1] < 256 && fread(buf[1], 1, n[1], f) == n[1];
    if (ok) d.meta.emplace_back(std::string(buf[0], n[0]), std::string(buf[1], n[1]));
  }
  if (ok) d.picturesAt = ftell(f);
  fclose(f);
  if (!ok) return E_FAIL;
  d.soundAt = d.picturesAt + int64_t(d.header.width) * d.header.height * 6 * d.header.frames;
  for (const auto& m : d.meta)
    if (m.first == "fail_frame") d.failFrame = atoll(m.second.c_str());
  *clip = new Clip(this, std::move(d));
  return S_OK;
}

class Factory : public Counted<IBlackmagicRawFactory> {
public:
  HRESULT CreateCodec(IBlackmagicRaw** codec) override
  {
    *codec = new Codec;
    return S_OK;
  }
};

} // namespace

extern "C" __attribute__((visibility("default"))) IBlackmagicRawFactory* CreateBlackmagicRawFactoryInstance()
{
  return new Factory;
}

/*
 * Opens a Blackmagic RAW clip through a decoding kit loaded at run time and hands out its
 * pictures, its first sound pair and its metadata. Open builds the chain of factory, codec and
 * clip, then fills in the formats that later reads rely on. A picture read takes two jobs: the
 * callback of the read job submits a decode job, whose callback copies the picture into m_picture
 * and wakes the waiting reader. A serial carried as job user data ties these steps together, and
 * m_lock guards the serials, the failure flag and the picture. Sound is fetched directly, without
 * jobs.
 */
#include "BrawClass.h"

#include <dlfcn.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "clipcore.h"
#include "kvconfigkeys.h"
#include "tcconv.h"
#include "xjqimageinfo.h"

using namespace rawframe;
using namespace braw;

namespace {

const Traits kTraits = {
  "kvx_braw",                           // tag
  "BRaw BM Camera",                     // type name
  216,                                  // type code
  CodecList::One,
  CodecVariant::Y,
  PositionFlags::Assigning,
  OverlappedVariant::None,
  nullptr,
  "kvx_braw",
  "kvx_braw",
  "Unable to create braw file",
  "Unable to close braw file",
  true,                                 // timecode words
  true,                                 // references name the whole file
  true,
};

// Keeps the picture size within 32 bits: 16384 x 16384 x 6 bytes is 1,610,612,736, which also fits
// a signed 32-bit field. Raising the limit needs wider arithmetic in Open.
constexpr uint32_t kMaxSide = 16384;
// A decode the kit has not answered within this time is a failure; generous,
// so a loaded machine is never mistaken for a broken kit.
constexpr auto kPictureWait = std::chrono::seconds(20);

// The kit is loaded once a process, from "BlackmagicRawAPI/" beside the
// program, then from the program's folder.
CreateFactoryFn kitEntry()
{
  static std::mutex lock;
  static bool tried = false;
  static CreateFactoryFn entry = nullptr;
  std::lock_guard<std::mutex> g(lock);
  if (tried) return entry;
  // Set before the search, so a failed load is remembered too: later calls return null without
  // touching the disk again.
  tried = true;
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string dir = n > 0 ? std::string(exe, size_t(n)) : std::string(".");
  // Cuts the program's name off, leaving its folder. With the fallback "." there is no slash,
  // rfind gives npos and the string stays whole.
  dir = dir.substr(0, dir.rfind('/'));
  for (const std::string& path : {dir + "/" + kLibraryFolder + "/" + kLibraryName, dir + "/" + kLibraryName}) {
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) continue;
    entry = reinterpret_cast<CreateFactoryFn>(dlsym(lib, kFactoryEntry));
    // A library that has the entry stays loaded for the life of the process, since the returned
    // function lives in it. One without the entry is closed and the next path is tried.
    if (entry) break;
    dlclose(lib);
  }
  return entry;
}

// Forwards the two completions a picture read depends on to the owning CMFBraw and ignores the
// other notifications. AddRef and Release do not count: the object's life is ended by the delete
// in releaseKit, so it must outlive every job that can still call it.
class Callback : public IBlackmagicRawCallback {
public:
  explicit Callback(CMFBraw* owner) : m_owner(owner) {}
  virtual ~Callback() = default;
  HRESULT QueryInterface(const REFIID&, void**) override { return E_NOTIMPL; }
  uint32_t AddRef() override { return 0; }
  uint32_t Release() override { return 0; }
  void ReadComplete(IBlackmagicRawJob* job, HRESULT result, IBlackmagicRawFrame* frame) override
  {
    m_owner->readComplete(job, result, frame);
  }
  void DecodeComplete(IBlackmagicRawJob*, HRESULT) override {}
  void ProcessComplete(IBlackmagicRawJob* job, HRESULT result, IBlackmagicRawProcessedImage* image) override
  {
    m_owner->processComplete(job, result, image);
  }
  void TrimProgress(IBlackmagicRawJob*, float) override {}
  void TrimComplete(IBlackmagicRawJob*, HRESULT) override {}
  void SidecarMetadataParseWarning(IBlackmagicRawClip*, const char*, uint32_t, const char*) override {}
  void SidecarMetadataParseError(IBlackmagicRawClip*, const char*, uint32_t, const char*) override {}
  void PreparePipelineComplete(void*, HRESULT) override {}

private:
  CMFBraw* m_owner;
};

bool hasBrawExtension(const char* path)
{
  return strstr(path, ".braw") || strstr(path, ".Braw") || strstr(path, ".BRaw") || strstr(path, ".BRAW");
}

// Drops one kit reference and nulls the pointer, so running releaseKit again, as Close does after
// a failed Open, releases nothing twice.
template <class T> void release(T*& p)
{
  if (p) p->Release();
  p = nullptr;
}

} // namespace

CMFBraw::CMFBraw(uint32_t openArg) : CMFRawFrame(openArg, kTraits) {}

CMFBraw::~CMFBraw() { Close(); }

// Decides from the flags and the name alone; the file is not opened. An empty or null path is
// taken, creation is refused, and so is a name without one of the extension spellings above.
uint32_t CMFBraw::CheckFile(const char* path, uint32_t flags)
{
  if (!path || !*path) return MF_CHECK_TAKE;
  if (flags & MF_CHECK_CREATE) return MF_CHECK_REFUSE;
  if (!hasBrawExtension(path)) return MF_CHECK_REFUSE;
  // The two settings are only touched here; their values play no part in the answer.
  for (const char* name : {"UseOpenCL", "UseCuda"}) {
    uint32_t v = 1;
    if (kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Config", name, &v, 0) != 0) {
      v = 1;
      kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Config", name, &v, 1);
    }
  }
  return MF_CHECK_TAKE;
}

uint32_t CMFBraw::SetFileInfo(uint32_t, XJQSYSTEM*, XJQVIDEO*, XJQAUDIO*, XJQINFO*) { return kFail; }

uint32_t CMFBraw::Write(uint32_t, uint32_t, uint32_t, uint32_t, DFRAME*, KV_OVERLAPPED*) { return kFail; }

// Returns 0 on success. Each failure after the factory exists goes through releaseKit, so no
// half-built kit chain is left behind. The order matters: formats and timecode need the clip, and
// the callback must be registered before a read can submit a job.
uint32_t CMFBraw::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                       uint32_t flagsAndAttributes, uint32_t fileType)
{
  uint32_t r = m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType);
  if (r) return r;
  if (m_fCreateFile()) {
    error("Camera RAW clips are read only");
    return kFail;
  }
  const char* path = m_fileName;
  CreateFactoryFn entry = kitEntry();
  m_factory = entry ? entry() : nullptr;
  if (!m_factory) {
    error("Unable to make braw factory");
    return kFail;
  }
  HRESULT hr = m_factory->CreateCodec(&m_codec);
  if (hr != S_OK || !m_codec) {
    error("Failed to create IBlackmagicRaw!");
    releaseKit();
    // The call can report success and still give no object. Its result is then 0, which callers
    // would take for success, so kFail is returned instead.
    return hr ? uint32_t(hr) : kFail;
  }
  hr = m_codec->OpenClip(path, &m_clip);
  if (hr != S_OK || !m_clip) {
    error("Failed to open IBlackmagicRawClip!");
    releaseKit();
    return hr ? uint32_t(hr) : kFail;
  }
  void* ex = nullptr;
  // Optional: without this interface m_clipEx stays null and the timecode type is the one derived
  // from the frame rate.
  if (m_clip->QueryInterface(IID_ClipEx, &ex) == S_OK) m_clipEx = static_cast<IBlackmagicRawClipEx*>(ex);

  uint32_t w = 0, h = 0;
  m_clip->GetWidth(&w);
  m_clip->GetHeight(&h);
  m_clip->GetFrameCount(&m_frameCount);
  // The upper bound on the frame count lets it be stored in the 32-bit v.length below without
  // loss.
  if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide || m_frameCount == 0 || m_frameCount > 0xFFFFFFF0ull) {
    errorf("%s: the kit gives %llu frames of %ux%u", path, (unsigned long long)m_frameCount, w, h);
    releaseKit();
    return kFail;
  }
  m_width = w;
  m_height = h;
  XJQVIDEO& v = m_vidInfo;
  v.bmi.width = int32_t(w);
  v.bmi.height = int32_t(h);
  // Three 16-bit samples make 6 bytes a pixel. A 6144 x 3456 clip has lines of 36,864 bytes and
  // pictures of 127,401,984 bytes; m_frameBytes is the size the callback and readVideo both work
  // with.
  v.bmi.bitCount = 48;
  v.bmi.compression = v.fccHandler = kFccRG48;
  v.bytesPerLine = w * 6;
  v.bmi.sizeImage = w * h * 6;
  v.suggestedBufferSize = v.bmi.sizeImage;
  v.frame = {0, 0, int32_t(w), int32_t(h)};
  m_frameBytes = v.bmi.sizeImage;

  float f = 29.97f;
  // Written as !(f > 0) so that a NaN also falls back to 29.97.
  if (m_clip->GetFrameRate(&f) != S_OK || !(f > 0) || f > 1000) f = 29.97f;
  // Whole rates are kept exact: 25.0 becomes 25/1.
  if (f == floorf(f)) {
    v.rate = uint32_t(f);
    v.scale = 1;
  } else {
    // Rounding to hundredths recognises the 1001-based rates despite float error: 23.976 gives
    // 2398 and becomes 24000/1001, 59.94 gives 5994 and becomes 60000/1001. Any other rate stays
    // in hundredths, so 47.95 becomes 4795/100.
    long hundredths = lround(double(f) * 100.0);
    if (hundredths == 2398 || hundredths == 2397) v.rate = 24000, v.scale = 1001;
    else if (hundredths == 2997) v.rate = 30000, v.scale = 1001;
    else if (hundredths == 5994) v.rate = 60000, v.scale = 1001;
    else v.rate = uint32_t(hundredths), v.scale = 100;
  }
  uint32_t type = vidGetTCType(double(v.rate) / v.scale);
  uint32_t base = 0;
  bool drop = false;
  // The frame rate alone cannot tell drop from non-drop counting, so the clip's own flag corrects
  // the type within its pair: 2 with 4, and 64 with 32. Other types are left as they are.
  if (m_clipEx && m_clipEx->QueryTimecodeInfo(&base, &drop) == S_OK) {
    if (drop && type == 2) type = 4;
    else if (drop && type == 64) type = 32;
    else if (!drop && type == 4) type = 2;
    else if (!drop && type == 32) type = 64;
  }
  m_tcType = m_ltcTcType = m_vitcTcType = int32_t(type);
  v.length = uint32_t(m_frameCount);

  const char* tc = nullptr;
  m_startTC = m_startTC2 = 0;
  if (m_clip->GetTimecodeForFrame(0, &tc) == S_OK && tc) {
    // Room for "HH:MM:SS:FF", 11 characters. The zeroed twelfth byte keeps the text terminated
    // even when strncpy fills all 11.
    char text[12] = {0};
    strncpy(text, tc, 11);
    uint32_t frames = 0;
    if (tcconvTextToFrames(text, 0x10100u | type, &frames) != TCCONV_ERROR) {
      // A clip above 31 frames a second whose timecode type counts at
      // most 30 a second holds two frames per timecode frame; the types of
      // the high rates already count every frame.
      bool lowType = type == 1 || type == 2 || type == 4 || type == 8 || type == 128 || type == 132;
      // A converted start of 90000 becomes 180000, so that it counts the clip's own frames.
      if (f > 31 && lowType) frames *= 2;
      m_startTC = m_startTC2 = int32_t(frames);
    }
  }
  takeMetadata();

  m_callback = new Callback(this);
  m_codec->SetCallback(m_callback);
  r = allocVideoHolder();
  if (r) {
    releaseKit();
    return r;
  }
  videoHolder()->format.video = v;
  videoHolder()->kind = MFSTREAM_VIDEO;

  void* au = nullptr;
  // A clip without sound still opens: the failure is logged, m_audio stays null and audio reads
  // return kFail.
  if (m_clip->QueryInterface(IID_ClipAudio, &au) != S_OK || !au) {
    error("Failed to get IBlackmagicRawClipAudio!");
  } else {
    m_audio = static_cast<IBlackmagicRawClipAudio*>(au);
    uint32_t channels = 0, bits = 0, rate = 0;
    m_audio->GetAudioChannelCount(&channels);
    m_audio->GetAudioBitDepth(&bits);
    m_audio->GetAudioSampleRate(&rate);
    m_audio->GetAudioSampleCount(&m_audioSamples);
    // Only depths that readAudio can convert pass. Sound outside these limits is reported, but the
    // pictures stay usable.
    if (channels > 0 && channels <= 64 && (bits == 16 || bits == 24 || bits == 32) && rate > 0 && rate <= 384000) {
      m_audioChannels = channels;
      m_audioBits = bits;
      // Always described as a pair, even for a mono or many-channel clip, and 24-bit sound is
      // described as 32-bit. This must match the layout readAudio writes.
      xjqAudioInitPcm(&m_audInfo, rate, 2, bits == 16 ? 16 : 32);
      // Clamped, because the sample count is 64-bit and the length field is not. readAudio checks
      // against the full count.
      m_audInfo.length = uint32_t(std::min<uint64_t>(m_audioSamples, 0xFFFFFFFFu));
      tagMFSTREAMHOLDER* a = allocHolder(audioSlot(3), MFSTREAM_AUDIO);
      if (!a) {
        ErrOut("Open(0x%lX)", (unsigned long)kNoHolder);
        releaseKit();
        return kNoHolder;
      }
      a->format.audio = m_audInfo;
      // Only the first pair is handed out, so only it is announced.
      m_audioMask = 3;
    } else if (channels > 0) {
      warnf("%s: sound of %u channels, %u bits at %u Hz is not read", path, channels, bits, rate);
    }
  }
  DeriveSystemInfo(v.length);
  m_videoMask = 1;
  mfSetMediaInfo(path, this);
  logOpen(path);
  return 0;
}

// Walks the clip's metadata once and copies what it knows into m_info. Known text keys become
// strings of their own, numeric picture settings are gathered into one image block. Missing
// metadata is logged and does not fail Open.
void CMFBraw::takeMetadata()
{
  IBlackmagicRawMetadataIterator* it = nullptr;
  if (m_clip->GetMetadataIterator(&it) != S_OK || !it) {
    ErrOut("Failed to get clip IBlackmagicRawMetadataIterator!");
    return;
  }
  static const struct {
    const char* key;
    int id;
  } kTexts[] = {{"manufacturer", 59},    {"camera_id", 82},   {"camera_type", 62},         {"firmware_version", 58},
                {"braw_compression_ratio", 49}, {"clip_number", 70}, {"reel_name", 65}, {"scene", 71},
                {"take", 67},            {"good_take", 50},   {"date_recorded", 28}};
  XJQIMAGEINFO image;
  xjqImageInfoInit(&image);
  bool anyImage = false;
  do {
    const char* key = nullptr;
    Variant data{};
    // In a do-while loop, continue jumps to the condition, so the iterator still advances past an
    // entry that is skipped here.
    if (it->GetKey(&key) != S_OK || !key || it->GetData(&data) != S_OK || data.vt != VariantString || !data.text)
      continue;
    for (const auto& t : kTexts) {
      // The test against XJQINFO_TEXT_COUNT keeps a table id from indexing past m_info.text.
      if (strcmp(key, t.key) != 0 || t.id >= XJQINFO_TEXT_COUNT) continue;
      // At most 1023 bytes are kept, plus the terminator added below.
      size_t n = strnlen(data.text, 1023);
      char* copy = static_cast<char*>(KVAlloc(n + 1));
      if (!copy) continue;
      memcpy(copy, data.text, n);
      copy[n] = 0;
      // The slot owns its string, so the previous one is freed before it is replaced.
      KVFree(m_info.text[t.id]);
      m_info.text[t.id] = copy;
    }
    // The camera's picture settings go to the image-information block.
    char* end = nullptr;
    double number = strtod(data.text, &end);
    // True when strtod consumed at least one character: "5600K" counts as 5600, "auto" is skipped.
    bool numeric = end && end != data.text;
    if (!numeric) continue;
    // Entries may appear in any order. Both shutter keys fill the same field, so the one met last
    // wins.
    if (!strcmp(key, "white_balance_kelvin")) image.whiteBalance = int32_t(lround(number)), anyImage = true;
    else if (!strcmp(key, "exposure")) image.exposure = int32_t(lround(number)), anyImage = true;
    else if (!strcmp(key, "shutter_value") || !strcmp(key, "shutter_angle"))
      image.shuttleAngle = uint32_t(lround(number)), anyImage = true;
    else if (!strcmp(key, "tone_curve_contrast")) image.contrast = {1, float(number)}, anyImage = true;
    else if (!strcmp(key, "tone_curve_saturation")) image.chroma = {1, float(number)}, anyImage = true;
    else if (!strcmp(key, "tone_curve_black_level")) image.blackLevel = int32_t(lround(number)), anyImage = true;
    else if (!strcmp(key, "tone_curve_white_level")) image.whiteLevel = int32_t(lround(number)), anyImage = true;
  } while (it->Next() == S_OK);
  it->Release();
  // The block is stored only if some setting was found. It is the raw XJQIMAGEINFO placed in a
  // text slot, not a string, so it must not be read or copied as text.
  if (anyImage) {
    void* block = KVAlloc(sizeof image);
    if (block) {
      memcpy(block, &image, sizeof image);
      KVFree(m_info.text[XJQID_IMAGE_INFO]);
      m_info.text[XJQID_IMAGE_INFO] = static_cast<char*>(block);
    }
  }
}

// ---------------------------------------------------------------------------
// Callbacks: only this object's own buffer is written, and only for the
// decode a read is waiting for.

void CMFBraw::readComplete(IBlackmagicRawJob* job, HRESULT result, IBlackmagicRawFrame* frame)
{
  // The serial that readVideo put on the read job is passed on to the decode job, so
  // processComplete can tell which read the picture belongs to.
  void* serial = nullptr;
  if (job) job->GetUserData(&serial);
  IBlackmagicRawJob* decode = nullptr;
  bool submitted = false;
  // The resource format has to be set on the frame before the decode job is made from it. It gives
  // the interleaved 16-bit RGB that readVideo reorders.
  if (result == S_OK && frame && frame->SetResourceFormat(kResourceFormatRGB16Interleaved) == S_OK &&
      frame->CreateJobDecodeAndProcessFrame(nullptr, nullptr, &decode) == S_OK && decode) {
    decode->SetUserData(serial);
    submitted = decode->Submit() == S_OK;
    // A submitted decode job is released at the end of processComplete; one that was not submitted
    // never gets there, so it is released here.
    if (!submitted) decode->Release();
  }
  // Without this the reader would wait out the whole of kPictureWait, as no processComplete
  // follows. A failure of an older read leaves m_failed alone.
  if (!submitted) {
    std::lock_guard<std::mutex> g(m_lock);
    if (uint64_t(uintptr_t(serial)) == m_serial) m_failed = true;
    m_arrived.notify_all();
  }
  if (job) job->Release();
}

// Runs on a kit thread. It copies the picture within the callback, under m_lock, so that the
// reader sees m_picture and m_readySerial change together.
void CMFBraw::processComplete(IBlackmagicRawJob* job, HRESULT result, IBlackmagicRawProcessedImage* image)
{
  void* serial = nullptr;
  if (job) job->GetUserData(&serial);
  uint32_t w = 0, h = 0, bytes = 0;
  void* resource = nullptr;
  bool ok = result == S_OK && image && image->GetWidth(&w) == S_OK && image->GetHeight(&h) == S_OK &&
            image->GetResourceSizeBytes(&bytes) == S_OK && image->GetResource(&resource) == S_OK && resource;
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (uint64_t(uintptr_t(serial)) == m_serial) {
      // The sizes must match what Open announced, and the resource must hold at least
      // m_frameBytes, or the copy would run past its end. Anything else fails the read.
      if (ok && w == m_width && h == m_height && bytes >= m_frameBytes) {
        m_picture.assign(static_cast<const uint8_t*>(resource), static_cast<const uint8_t*>(resource) + m_frameBytes);
        m_readySerial = m_serial;
      } else {
        m_failed = true;
      }
    }
    m_arrived.notify_all();
  }
  if (job) job->Release();
}

// ---------------------------------------------------------------------------
// Reading

uint32_t CMFBraw::Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                       KV_OVERLAPPED* ov)
{
  // The kind of read selects the branch. A null rec asks for a buffer size instead of data, and a
  // kind not handled here returns 0.
  uint32_t kind = type & MF_READ_TYPE_MASK;
  if (kind == MF_READ_VIDEO) {
    tagMFSTREAMHOLDER* holder = videoHolder();
    if (!rec) return holder ? m_frameBytes : 0;
    if (!holder) return kFail;
    frame = resolveFrame(holder, frame);
    rec->frameNumber = int32_t(frame);
    // References are answered before the range check and without decoding anything.
    if (type & MF_READ_REFERENCE) return videoReference(frame, rec);
    rec->flags &= ~DFRAME_F_BLACK_PREFIX;
    if (frame >= m_frameCount) return kFail;
    setPositionFlags(rec, frame, uint32_t(m_frameCount));
    return readVideo(frame, count, rec);
  }
  if (kind == MF_READ_AUDIO) {
    if (!rec) return 19200;
    if (!m_audio || !m_audioMask) return kFail;
    if (type & MF_READ_REFERENCE) return audioReference(frame, channelMask, rec);
    if (!(channelMask & m_audioMask)) return kFail;
    return readAudio(frame, count, rec);
  }
  if (kind == MF_READ_SECONDARY_NAME) {
    if (!(type & MF_READ_REFERENCE)) return kFail;
    // The disk is searched only on the first request. The extension is replaced, so "/a/clip.braw"
    // looks for "/a/clip.sidecar"; a dot in a folder name is not taken for one, so "/a.b/clip"
    // looks for "/a.b/clip.sidecar".
    if (!m_sidecarLooked) {
      m_sidecarLooked = true;
      std::string side = m_fileName;
      size_t dot = side.rfind('.');
      size_t slash = side.rfind('/');
      if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) side.erase(dot);
      side += ".sidecar";
      struct stat st;
      if (::stat(side.c_str(), &st) == 0 && S_ISREG(st.st_mode)) m_addSecondaryFile(side.c_str());
    }
    return secondaryReference(frame, channelMask, rec);
  }
  (void)ov;
  return 0;
}

// Turns the kit's asynchronous decode into a blocking call: takes a new serial, submits the read
// job, waits for the picture and converts it into rec. One picture is delivered per call; count
// only moves nextFrame.
uint32_t CMFBraw::readVideo(uint32_t frame, uint32_t count, DFRAME* rec)
{
  if (!holdsPicture(rec)) return kFail;
  uint64_t serial;
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Taken before the job exists, so no callback can arrive ahead of it. Read 5 leaves m_serial
    // at 6 when it ends and the next read takes 7, so a late callback carrying 5 matches nothing.
    serial = ++m_serial;
    m_failed = false;
  }
  IBlackmagicRawJob* job = nullptr;
  if (m_clip->CreateJobReadFrame(frame, &job) != S_OK || !job) {
    error("Failed to create IBlackmagicRawJob!");
    rec->length = 0;
    return kFailJob;
  }
  job->SetUserData(reinterpret_cast<void*>(uintptr_t(serial)));
  if (job->Submit() != S_OK) {
    job->Release();
    error("Failed to submit IBlackmagicRawJob!");
    rec->length = 0;
    return kFailPicture;
  }
  m_codec->FlushJobs();
  bool ready;
  {
    std::unique_lock<std::mutex> g(m_lock);
    // The predicate is tested before sleeping, so a picture that came before the wait is not
    // missed, and it filters out wake-ups meant for other serials. The second comparison separates
    // a picture from a failure, which ends the wait as well.
    ready = m_arrived.wait_for(g, kPictureWait, [&] { return m_readySerial == serial || m_failed; }) &&
            m_readySerial == serial;
    if (ready) {
      // Blue, green, red from the kit's red, green, blue.
      const uint16_t* s = reinterpret_cast<const uint16_t*>(m_picture.data());
      uint8_t* d = rec->data;
      for (size_t i = 0, n = size_t(m_width) * m_height; i < n; ++i, s += 3, d += 6) {
        // A kit pixel of 1, 2, 3 is stored as 3, 2, 1. The lock is still held here, so no callback
        // can replace m_picture during the conversion; memcpy asks no 16-bit alignment of the
        // caller's buffer.
        uint16_t px[3] = {s[2], s[1], s[0]};
        memcpy(d, px, 6);
      }
    }
    // A picture arriving later for this read finds another serial.
    m_serial = serial + 1;
  }
  if (!ready) {
    errorf("The kit gave no picture for frame %u", frame);
    rec->length = 0;
    return kFailPicture;
  }
  tagMFSTREAMHOLDER* holder = videoHolder();
  rec->length = m_frameBytes;
  setTimecodeWords(rec, frame);
  // Set only once the data, length and timecode are in place; the failure paths leave with length
  // 0 instead.
  rec->flags |= DFRAME_F_VALID;
  holder->lastFrame = frame;
  holder->lastSize = m_frameBytes;
  holder->nextFrame = int64_t(frame) + count;
  return 0;
}

// Here frame is the number of the first sample and count a number of samples. The kit returns all
// channels interleaved; a pair is picked out of them.
uint32_t CMFBraw::readAudio(uint32_t frame, uint32_t count, DFRAME* rec)
{
  const uint32_t inBytes = m_audioBits / 8, outBytes = m_audioBits == 16 ? 2 : 4;
  rec->frameNumber = int32_t(frame);
  if (uint64_t(frame) >= m_audioSamples || count == 0) return kFail;
  // A read across the end is shortened: with 48000 samples, 2000 asked for at 47000 become 1000.
  count = uint32_t(std::min<uint64_t>(count, m_audioSamples - frame));
  // Computed in 64 bits so that a large count cannot wrap. Checking before the allocation below
  // also limits count by the caller's buffer.
  if (!rec->data || uint64_t(count) * 2 * outBytes > rec->capacity) {
    warnf("Frame buffer of %u bytes cannot hold %u samples", rec->capacity, count);
    return kFail;
  }
  std::vector<uint8_t> in(size_t(count) * m_audioChannels * inBytes);
  uint32_t samples = 0, bytes = 0;
  if (m_audio->GetAudioSamples(int64_t(frame), in.data(), uint32_t(in.size()), count, &samples, &bytes) != S_OK ||
      samples > count) {
    warn("Unable to read audio ");
    return kFail;
  }
  // The first two channels: 16-bit as they are, 24-bit in the top of 32.
  const uint8_t* s = in.data();
  uint8_t* d = rec->data;
  for (uint32_t i = 0; i < samples; ++i, s += size_t(m_audioChannels) * inBytes) {
    for (uint32_t c = 0; c < 2; ++c, d += outBytes) {
      // Mono sound fills both sides of the pair, since the channel index is held at the last one
      // present.
      const uint8_t* p = s + size_t(std::min(c, m_audioChannels - 1)) * inBytes;
      if (inBytes == 3) {
        // The zero goes first because the samples are little-endian: 0x123456 becomes 0x12345600,
        // which keeps the sign and the relative level.
        uint8_t v[4] = {0, p[0], p[1], p[2]};
        memcpy(d, v, 4);
      } else {
        memcpy(d, p, outBytes);
      }
    }
  }
  // Follows the samples the kit really gave, which may be fewer than count.
  rec->length = samples * 2 * outBytes;
  // Sound carries the timecode of the last picture recorded in the first stream, or of frame 0
  // while lastFrame is negative.
  if (m_streams[0]) setTimecodeWords(rec, uint32_t(std::max<int64_t>(m_streams[0]->lastFrame, 0)));
  return 0;
}

// ---------------------------------------------------------------------------

void CMFBraw::releaseKit()
{
  // No callback may run once the callback object is gone.
  if (m_codec) m_codec->FlushJobs();
  // The interfaces obtained from the clip go before the clip, then the codec, then the factory.
  // The callback is deleted last, when the codec that was given it has been released.
  release(m_audio);
  release(m_clipEx);
  release(m_clip);
  release(m_codec);
  release(m_factory);
  delete static_cast<Callback*>(m_callback);
  m_callback = nullptr;
}

// The base class closes first, then the kit goes. The destructor calls this too, so it has to work
// on an object that is already closed or was never opened.
uint32_t CMFBraw::Close()
{
  m_setClose();
  releaseKit();
  return 0;
}

// The DeckLink interfaces answered by simulated cards of the device farm.
#include "decklinkapi.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "boardsim.h"

namespace decklink {

// Compares the ids byte by byte, so REFIID_T must hold no padding bytes for two equal ids to
// match.
bool operator==(REFIID a, REFIID b) { return memcmp(&a, &b, sizeof(REFIID_T)) == 0; }

namespace {

// Count of live interface objects: the Object constructor adds one and its destructor takes one
// off, so SimLiveObjects shows a reference that was not released. Card and Picture do not derive
// from Object and are not counted.
std::atomic<int> g_live{0};

// Running totals of the pictures Card::Deliver has finished with, keyed by device id. Tests sleep
// on cv until a total is reached.
struct Delivered {
  std::mutex lock;
  std::condition_variable cv;
  std::map<int, uint64_t> count;
};
Delivered& delivered()
{
  // A function static is built at its first use, and C++ makes that first use safe from several
  // threads at once.
  static Delivered d;
  return d;
}

// Reference counting shared by every object of the layer.
template <class... I> class Object : public I... {
public:
  // m_refs starts at 1, so whoever creates an object already owns one reference. That is why the
  // getters hand out a new object without AddRef, while returning `this` from QueryInterface needs
  // one.
  Object() { ++g_live; }
  uint32_t AddRef() override { return ++m_refs; }
  uint32_t Release() override
  {
    // The count is kept in a local because `this` is gone after the delete and m_refs can no
    // longer be read.
    const uint32_t n = --m_refs;
    if (n == 0) delete this;
    return n;
  }

protected:
  ~Object() override { --g_live; }
  std::atomic<uint32_t> m_refs{1};
};

// The copy comes from strdup, so the caller owns it and gives it back with free.
char* dupText(const std::string& s) { return strdup(s.c_str()); }

struct ModeDesc {
  BMDDisplayMode code;
  const char* name;
  int width, height;
  // Length of one frame as duration/scale seconds: 1001/30000 is 29.97 frames a second. Interlaced
  // modes count frames, not fields, so 1080i59.94 also has 1001/30000.
  int64_t duration, scale;
  uint32_t dominance;   // 'lowr', 'uppr', 'prog', 'psf '
  int family;           // 0 SD/HD, 1 film 2K, 2 UHD
};
constexpr uint32_t kLower = FourCC("lowr"), kUpper = FourCC("uppr"), kProg = FourCC("prog"), kPsf = FourCC("psf ");
constexpr ModeDesc kModes[] = {
    {FourCC("ntsc"), "NTSC", 720, 486, 1001, 30000, kLower, 0},
    {FourCC("ntsp"), "NTSC p", 720, 486, 1001, 30000, kProg, 0},
    {FourCC("pal "), "PAL", 720, 576, 1000, 25000, kUpper, 0},
    {FourCC("palp"), "PAL p", 720, 576, 1000, 25000, kProg, 0},
    {FourCC("hp50"), "720p50", 1280, 720, 1000, 50000, kProg, 0},
    {FourCC("hp59"), "720p59.94", 1280, 720, 1001, 60000, kProg, 0},
    {FourCC("hp60"), "720p60", 1280, 720, 1000, 60000, kProg, 0},
    {FourCC("23ps"), "1080p23.98", 1920, 1080, 1001, 24000, kProg, 0},
    {FourCC("24ps"), "1080p24", 1920, 1080, 1000, 24000, kProg, 0},
    {FourCC("Hp25"), "1080p25", 1920, 1080, 1000, 25000, kProg, 0},
    {FourCC("Hp29"), "1080p29.97", 1920, 1080, 1001, 30000, kProg, 0},
    {FourCC("Hp30"), "1080p30", 1920, 1080, 1000, 30000, kProg, 0},
    {FourCC("Hp50"), "1080p50", 1920, 1080, 1000, 50000, kProg, 0},
    {FourCC("Hp59"), "1080p59.94", 1920, 1080, 1001, 60000, kProg, 0},
    {FourCC("Hp60"), "1080p60", 1920, 1080, 1000, 60000, kProg, 0},
    {FourCC("Hi50"), "1080i50", 1920, 1080, 1000, 25000, kUpper, 0},
    {FourCC("Hi59"), "1080i59.94", 1920, 1080, 1001, 30000, kUpper, 0},
    {FourCC("Hi60"), "1080i60", 1920, 1080, 1000, 30000, kUpper, 0},
    {FourCC("2k23"), "2K 23.98", 2048, 1556, 1001, 24000, kPsf, 1},
    {FourCC("2k24"), "2K 24", 2048, 1556, 1000, 24000, kPsf, 1},
    {FourCC("2k25"), "2K 25", 2048, 1556, 1000, 25000, kPsf, 1},
    {FourCC("4k29"), "2160p29.97", 3840, 2160, 1001, 30000, kProg, 2},
    {FourCC("4k59"), "2160p59.94", 3840, 2160, 1001, 60000, kProg, 2},
    {FourCC("4d24"), "4K DCI 24", 4096, 2160, 1000, 24000, kProg, 2},
};

// Row bytes of a picture of width w in a pixel format; 0 when unknown.
long rowBytesOf(BMDPixelFormat pf, long w)
{
  // Worked rows: 1920 pixels take 3840 bytes in 8-bit YUV, 7680 in the four-byte formats and 8640
  // in 12-bit RGB (1920 * 36 / 8). 10-bit YUV packs 48 pixels into 128 bytes and rounds up to
  // whole groups, so 720 pixels give 15 groups and 1920 bytes. Callers also use the 0 of an
  // unknown format as their test for one.
  switch (pf) {
  case bmdFormat8BitYUV: return w * 2;
  case bmdFormat10BitYUV: return (w + 47) / 48 * 128;
  case bmdFormat8BitARGB:
  case bmdFormat8BitBGRA:
  case bmdFormat10BitRGB:
  case bmdFormat10BitRGBX:
  case bmdFormat10BitRGBXLE: return w * 4;
  case bmdFormat12BitRGB:
  case bmdFormat12BitRGBLE: return (w * 36 + 7) / 8;
  default: return 0;
  }
}

class Card;

class DisplayMode : public Object<IDeckLinkDisplayMode> {
public:
  DisplayMode(const ModeDesc& d, int height) : m_d(d), m_height(height) {}
  HRESULT QueryInterface(REFIID, void** out) override
  {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT GetName(char** name) override
  {
    if (!name) return E_POINTER;
    *name = dupText(m_d.name);
    return S_OK;
  }
  BMDDisplayMode GetDisplayMode() override { return m_d.code; }
  long GetWidth() override { return m_d.width; }
  long GetHeight() override { return m_height; }
  HRESULT GetFrameRate(BMDTimeValue* duration, BMDTimeScale* scale) override
  {
    if (duration) *duration = m_d.duration;
    if (scale) *scale = m_d.scale;
    return S_OK;
  }
  uint32_t GetFieldDominance() override { return m_d.dominance; }
  uint32_t GetFlags() override { return 0; }

private:
  const ModeDesc m_d;
  // Kept apart from m_d because the NTSC modes report the card's own line count, which may differ
  // from the table's 486.
  const int m_height;
};

class ModeIterator : public Object<IDeckLinkDisplayModeIterator> {
public:
  // Takes the list the card offers at the moment of the query; a later change of the card's
  // features does not alter an iterator already handed out.
  ModeIterator(std::vector<const ModeDesc*> modes, int ntscHeight) : m_modes(std::move(modes)), m_ntsc(ntscHeight) {}
  HRESULT QueryInterface(REFIID, void** out) override
  {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT Next(IDeckLinkDisplayMode** mode) override
  {
    if (!mode) return E_POINTER;
    *mode = nullptr;
    // At the end the caller gets S_FALSE and a null mode, and further calls repeat that answer.
    // S_FALSE is a success code in COM, so a loop has to test for S_OK or for the null.
    if (m_next >= m_modes.size()) return S_FALSE;
    const ModeDesc* d = m_modes[m_next++];
    *mode = new DisplayMode(*d, d->height == 486 ? m_ntsc : d->height);
    return S_OK;
  }

private:
  std::vector<const ModeDesc*> m_modes;
  int m_ntsc;
  size_t m_next = 0;
};

class Timecode : public Object<IDeckLinkTimecode> {
public:
  Timecode(uint32_t bcd, uint32_t flags, uint32_t userBits) : m_bcd(bcd), m_flags(flags), m_ub(userBits) {}
  HRESULT QueryInterface(REFIID, void** out) override
  {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t GetBCD() override { return m_bcd; }
  uint32_t GetFlags() override { return m_flags; }
  HRESULT GetTimecodeUserBits(uint32_t* ub) override
  {
    if (!ub) return E_POINTER;
    *ub = m_ub;
    return S_OK;
  }

private:
  uint32_t m_bcd, m_flags, m_ub;
};

// The bytes of a captured picture, shared by the frame, its buffer and its
// ancillary data.
struct Picture {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> line9;   // one 'v210' row; empty: none
};

class VideoBuffer : public Object<IDeckLinkVideoBuffer> {
public:
  // Holds its own share of the picture, so the bytes stay valid after the frame they came from has
  // been released.
  explicit VideoBuffer(std::shared_ptr<Picture> p) : m_p(std::move(p)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override
  {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IDeckLinkVideoBuffer) {
      AddRef();
      *out = static_cast<IDeckLinkVideoBuffer*>(this);
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  HRESULT StartAccess(uint32_t) override
  {
    // Accesses nest: each StartAccess needs its own EndAccess, and GetBytes answers E_ACCESSDENIED
    // while the count is zero. The count belongs to this object, so an access begun on one buffer
    // interface does not open another one over the same picture.
    ++m_access;
    return S_OK;
  }
  HRESULT GetBytes(void** buffer) override
  {
    if (!buffer) return E_POINTER;
    if (m_access <= 0) return E_ACCESSDENIED;
    *buffer = m_p->bytes.data();
    return S_OK;
  }
  HRESULT EndAccess(uint32_t) override
  {
    if (m_access <= 0) return E_FAIL;
    --m_access;
    return S_OK;
  }

private:
  std::shared_ptr<Picture> m_p;
  int m_access = 0;
};

class Ancillary : public Object<IDeckLinkVideoFrameAncillary> {
public:
  Ancillary(std::shared_ptr<Picture> p, BMDDisplayMode mode) : m_p(std::move(p)), m_mode(mode) {}
  HRESULT QueryInterface(REFIID, void** out) override
  {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  BMDPixelFormat GetPixelFormat() override { return bmdFormat10BitYUV; }
  BMDDisplayMode GetDisplayMode() override { return m_mode; }
  HRESULT GetBufferForVerticalBlankingLine(uint32_t line, void** buffer) override
  {
    if (!buffer) return E_POINTER;
    *buffer = nullptr;
    if (line != 9 || m_p->line9.empty()) return E_INVALIDARG;
    *buffer = m_p->line9.data();
    return S_OK;
  }

private:
  std::shared_ptr<Picture> m_p;
  BMDDisplayMode m_mode;
};

// What a captured frame and a frame made for the output share: the
// picture, its shape and flags, and the buffer interface over it.
template <class I> class FramePicture : public Object<I> {
public:
  FramePicture(std::shared_ptr<Picture> p, long w, long h, long row, BMDPixelFormat pf, uint32_t flags)
      : m_p(std::move(p)), m_w(w), m_h(h), m_row(row), m_pf(pf), m_flags(flags)
  {
  }
  HRESULT QueryInterface(REFIID iid, void** out) override
  {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Each query makes a new VideoBuffer over the same bytes. The caller owns it separately from
    // the frame and must release both.
    if (iid == IID_IDeckLinkVideoBuffer) {
      *out = static_cast<IDeckLinkVideoBuffer*>(new VideoBuffer(m_p));
      return S_OK;
    }
    if (iid == IID_IUnknown) {
      // AddRef is a member of a base that depends on the template parameter, so it is found only
      // through `this->`.
      this->AddRef();
      *out = static_cast<I*>(this);
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  long GetWidth() override { return m_w; }
  long GetHeight() override { return m_h; }
  long GetRowBytes() override { return m_row; }
  BMDPixelFormat GetPixelFormat() override { return m_pf; }
  uint32_t GetFlags() override { return m_flags; }

protected:
  ~FramePicture() override = default;
  std::shared_ptr<Picture> m_p;
  long m_w, m_h, m_row;
  BMDPixelFormat m_pf;
  uint32_t m_flags;
};

class InputFrame : public FramePicture<IDeckLinkVideoInputFrame> {
public:
  InputFrame(std::shared_ptr<Picture> p, long w, long h, long row, BMDPixelFormat pf, BMDDisplayMode mode, uint32_t flags,
             const boardsim::SimFrame* source)
      : FramePicture(std::move(p), w, h, row, pf, flags), m_mode(mode)
  {
    // Without a source the m_atc slots keep their 0xFFFFFFFF marks, so GetTimecode answers S_FALSE
    // for every format.
    if (source) {
      for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j) m_atc[k][j] = source->atc[k][j];
      // The drop-frame bit is taken from the first rp188 word alone and then reported with
      // whichever of the three timecodes is asked for.
      m_drop = (source->rp188[0] & 1u) != 0;
    }
  }
  HRESULT GetTimecode(BMDTimecodeFormat format, IDeckLinkTimecode** tc) override
  {
    if (!tc) return E_POINTER;
    *tc = nullptr;
    // RP188 any: the first of LTC, VITC1, VITC2 the frame carries.
    static constexpr struct {
      BMDTimecodeFormat format;
      int index;
    } kMap[] = {{bmdTimecodeRP188LTC, 0}, {bmdTimecodeRP188VITC1, 1}, {bmdTimecodeRP188VITC2, 2},
                {bmdTimecodeVITC, 1},      {bmdTimecodeVITCField2, 2}};
    // Stays negative when the format is not in kMap or its slot is marked 0xFFFFFFFF; both end in
    // S_FALSE with a null timecode. The VITC formats share slots 1 and 2 with the RP188 VITC ones.
    int index = -1;
    if (format == bmdTimecodeRP188Any) {
      for (int k = 0; k < 3 && index < 0; ++k)
        if (m_atc[k][0] != 0xFFFFFFFFu) index = k;
    } else {
      for (const auto& m : kMap)
        if (m.format == format && m_atc[m.index][0] != 0xFFFFFFFFu) index = m.index;
    }
    if (index < 0) return S_FALSE;
    *tc = new Timecode(m_atc[index][1], m_drop ? bmdTimecodeIsDropFrame : 0, m_atc[index][2]);
    return S_OK;
  }
  HRESULT GetAncillaryData(IDeckLinkVideoFrameAncillary** anc) override
  {
    if (!anc) return E_POINTER;
    *anc = nullptr;
    // A picture without the extra row answers S_FALSE with a null pointer, not an error, so the
    // caller has to look at the pointer before using it.
    if (m_p->line9.empty()) return S_FALSE;
    *anc = new Ancillary(m_p, m_mode);
    return S_OK;
  }
  HRESULT GetStreamTime(BMDTimeValue* t, BMDTimeValue* d, BMDTimeScale) override
  {
    if (t) *t = 0;
    if (d) *d = 0;
    return S_OK;
  }

private:
  BMDDisplayMode m_mode;
  uint32_t m_atc[3][3] = {{0xFFFFFFFFu, 0, 0}, {0xFFFFFFFFu, 0, 0}, {0xFFFFFFFFu, 0, 0}};
  bool m_drop = false;
};

class AudioPacket : public Object<IDeckLinkAudioInputPacket> {
public:
  AudioPacket(std::vector<uint8_t> bytes, long frames, int64_t time) : m_bytes(std::move(bytes)), m_frames(frames), m_time(time) {}
  HRESULT QueryInterface(REFIID, void** out) override
  {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  long GetSampleFrameCount() override { return m_frames; }
  HRESULT GetBytes(void** buffer) override
  {
    if (!buffer) return E_POINTER;
    *buffer = m_bytes.data();
    return S_OK;
  }
  HRESULT GetPacketTime(BMDTimeValue* t, BMDTimeScale scale) override
  {
    // The packet time is counted in samples at 48 kHz and converted to the caller's scale,
    // rounding down: sample 8008 at scale 30000 gives 5005, which is five frames of 1001.
    if (!t) return E_POINTER;
    *t = scale > 0 ? m_time * scale / 48000 : 0;
    return S_OK;
  }

private:
  std::vector<uint8_t> m_bytes;
  long m_frames;
  int64_t m_time;   // samples since the streams started
};


// Video black over `lines` rows of `row` bytes: 16/128 in '2vuy', 64/512
// in 'v210', zero in the RGB formats.
void fillBlack(uint8_t* p, size_t row, size_t lines, BMDPixelFormat pf)
{
  // Works on the whole area as one run of bytes, so the row padding is filled with the same
  // pattern. Zero lines give n = 0 and write nothing.
  const size_t n = row * lines;
  if (pf == bmdFormat8BitYUV) {
    // The byte order is chroma then luma, hence 0x80 before 0x10. The bound i + 1 < n leaves a
    // last odd byte alone.
    for (size_t i = 0; i + 1 < n; i += 2) {
      p[i] = 0x80;
      p[i + 1] = 0x10;
    }
  } else if (pf == bmdFormat10BitYUV) {
    // Cb Y Cr | Y Cb Y | Cr Y Cb | Y Cr Y, little-endian words.
    constexpr uint32_t kChromaFirst = 512u | 64u << 10 | 512u << 20, kLumaFirst = 64u | 512u << 10 | 64u << 20;
    for (size_t i = 0; i + 4 <= n; i += 4) {
      // The four words of a six-pixel group alternate between two values, because chroma and luma
      // swap places from one word to the next. Row lengths in steps of 128 bytes hold an even
      // number of words, so each such row begins with the chroma-first word.
      const uint32_t w = (i / 4) % 2 ? kLumaFirst : kChromaFirst;
      p[i] = (uint8_t)w;
      p[i + 1] = (uint8_t)(w >> 8);
      p[i + 2] = (uint8_t)(w >> 16);
      p[i + 3] = (uint8_t)(w >> 24);
    }
  } else {
    memset(p, 0, n);
  }
}

// The metadata of a frame made for the output: what SetInt set.
class FrameMetadata : public Object<IDeckLinkVideoFrameMutableMetadataExtensions> {
public:
  // Shares the metadata with the frame, so a value set through this object shows in the frame at
  // once and outlives the release of this object.
  explicit FrameMetadata(std::shared_ptr<SimFrameMetadata> m) : m_m(std::move(m)) {}
  HRESULT QueryInterface(REFIID, void** out) override
  {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT SetInt(uint32_t id, int64_t value) override
  {
    if (id == bmdDeckLinkFrameMetadataHDRElectroOpticalTransferFunc) m_m->eotf = value;
    else if (id == bmdDeckLinkFrameMetadataColorspace) m_m->colourSpace = value;
    else return E_INVALIDARG;
    return S_OK;
  }
  HRESULT GetInt(uint32_t id, int64_t* value) override
  {
    if (!value) return E_POINTER;
    const int64_t v = id == bmdDeckLinkFrameMetadataHDRElectroOpticalTransferFunc ? m_m->eotf
                      : id == bmdDeckLinkFrameMetadataColorspace                  ? m_m->colourSpace
                                                                                  : -1;
    // A negative stored value is read as not set and gets the same E_INVALIDARG as an unknown id.
    // Setting a negative number is therefore the same as clearing the value.
    if (v < 0) return E_INVALIDARG;
    *value = v;
    return S_OK;
  }

private:
  std::shared_ptr<SimFrameMetadata> m_m;
};

// The picture area of an output mode.
struct Raster {
  long width = 0, lines = 0;
};

// A frame the host fills for the output.
class MutableFrame : public FramePicture<IDeckLinkMutableVideoFrame> {
public:
  MutableFrame(long w, long h, long row, BMDPixelFormat pf) : FramePicture(std::make_shared<Picture>(), w, h, row, pf, 0)
  {
    // The buffer is row * h bytes of zero and keeps that size for the life of the frame; Sent
    // relies on it when it copies the whole buffer in one piece.
    m_p->bytes.assign((size_t)(row * h), 0);
  }
  HRESULT QueryInterface(REFIID iid, void** out) override
  {
    // Only the metadata interface is answered here. A null `out` falls through to the base, which
    // returns E_POINTER for it.
    if (out && iid == IID_IDeckLinkVideoFrameMutableMetadataExtensions) {
      *out = static_cast<IDeckLinkVideoFrameMutableMetadataExtensions*>(new FrameMetadata(m_meta));
      return S_OK;
    }
    return FramePicture::QueryInterface(iid, out);
  }
  HRESULT SetFlags(uint32_t flags) override
  {
    m_flags = flags;
    return S_OK;
  }
  SimFrameMetadata Metadata() const
  {
    // Gives a copy, so what is stored with a shown frame does not change when the host sets new
    // values on the same frame object later.
    SimFrameMetadata m = *m_meta;
    m.flags = m_flags;
    return m;
  }
  HRESULT GetTimecode(BMDTimecodeFormat, IDeckLinkTimecode** tc) override
  {
    if (!tc) return E_POINTER;
    *tc = nullptr;
    if (!m_hasTc) return S_FALSE;
    *tc = new Timecode(m_bcd, m_tcFlags, m_ub);
    return S_OK;
  }
  HRESULT GetAncillaryData(IDeckLinkVideoFrameAncillary** anc) override
  {
    if (anc) *anc = nullptr;
    return S_FALSE;
  }
  HRESULT SetTimecodeFromComponents(BMDTimecodeFormat, uint8_t h, uint8_t m, uint8_t s, uint8_t f, uint32_t flags) override
  {
    // Two decimal digits go into one byte, tens in the high half: 59 becomes 0x59. The time
    // 10:59:58:12 is then stored as 0x10595812.
    auto bcd = [](uint8_t v) { return (uint32_t)((v / 10) << 4 | (v % 10)); };
    m_bcd = bcd(h) << 24 | bcd(m) << 16 | bcd(s) << 8 | bcd(f);
    m_tcFlags = flags;
    // The format argument is not looked at: a frame holds one timecode, and a second call replaces
    // the first. User bits set without a timecode are kept but not sent, because Sent copies them
    // only when this flag is set.
    m_hasTc = true;
    return S_OK;
  }
  HRESULT SetTimecodeUserBits(BMDTimecodeFormat, uint32_t ub) override
  {
    m_ub = ub;
    return S_OK;
  }
  // What the output sends of it in the mode's raster (width 0: none set).
  // A frame of the raster's width with fewer lines sits in the middle of
  // it, black above and below: a 480-line NTSC frame takes lines 3 to 482
  // of the 486, where the capture's crop looks for it.
  boardsim::SimFrame Sent(Raster raster) const
  {
    boardsim::SimFrame f;
    const size_t row = (size_t)m_row;
    const long lines = raster.lines;
    // Padding is done only for a frame of the raster's width with too few lines and rows long
    // enough for its format. Everything else, also a frame shown before a mode was set, goes out
    // with its own bytes unchanged.
    if (raster.width == m_w && lines > m_h && row >= (size_t)rowBytesOf(m_pf, m_w)) {
      // For 480 lines in 486 this is (486 - 480) / 2 = 3 black rows above, and `below` comes to
      // 486 - 3 - 480 = 3. With an odd difference the extra row goes below.
      const size_t above = (size_t)(lines - m_h) / 2;
      f.video.resize(row * (size_t)lines);
      uint8_t* out = f.video.writable();
      fillBlack(out, row, above, m_pf);
      memcpy(out + above * row, m_p->bytes.data(), m_p->bytes.size());
      const size_t below = (size_t)lines - above - (size_t)m_h;
      fillBlack(out + (above + (size_t)m_h) * row, row, below, m_pf);
    } else {
      f.video = m_p->bytes;
    }
    f.audioChannels = 0;
    if (m_hasTc) {
      // Any first word other than 0xFFFFFFFF marks the slot as present, which is the test
      // InputFrame::GetTimecode makes when the frame reaches another card's input over a cable.
      f.atc[0][0] = 0;
      f.atc[0][1] = m_bcd;
      f.atc[0][2] = m_ub;
      f.rp188[0] = m_tcFlags & bmdTimecodeIsDropFrame;
    }
    return f;
  }

private:
  uint32_t m_bcd = 0, m_tcFlags = 0, m_ub = 0;
  bool m_hasTc = false;
  std::shared_ptr<SimFrameMetadata> m_meta = std::make_shared<SimFrameMetadata>();
};

// What the outputs have put out, keyed by device id and not by Card, so it outlives the interface
// objects. `lock` guards all the maps, and cv is notified after each change a test can wait for.
// Even the readers use operator[], which adds a missing entry, so they need the lock too.
struct Shown {
  std::mutex lock;
  std::condition_variable cv;
  std::map<int, std::vector<boardsim::SimFrame>> frames;
  std::map<int, std::vector<SimFrameMetadata>> metadata;   // one a frame
  std::map<int, bool> playing;
  // Completion results asked for the next frames due (1 late, 2 dropped).
  std::map<int, std::deque<uint32_t>> results;
  // Ticks of running playback with no frame to show.
  std::map<int, std::vector<int64_t>> underruns;
  // Ticks the output has finished (its completions called back).
  std::map<int, uint64_t> ticksDone;
};
Shown& shown()
{
  static Shown s;
  return s;
}

// The state of one card that every interface bound to it shares.
class Card {
public:
  explicit Card(std::shared_ptr<boardsim::Device> dev) : m_dev(std::move(dev)) {}
  ~Card()
  {
    // The threads use a bare `this`, so all three must have ended before the members go. Frames
    // still scheduled then lose the reference Schedule took, with no completion call.
    StopThread();
    StopOutputThread();
    StopAudioThread();
    for (auto& [t, sc] : m_sched) sc.frame->Release();
  }

  boardsim::Device& dev() { return *m_dev; }
  int Id() const { return m_dev->Id(); }
  int64_t Feature(const char* name, int64_t fallback) const { return m_dev->Feature(name, fallback); }
  // Logs the call; false (the call fails) when the card is gone or the
  // call is set to fail.
  bool Call(const char* name)
  {
    // The call is logged before the checks, so a call that fails still appears in the log. To fail
    // StartStreams, for example, a test sets the feature "fail.StartStreams" to a non-zero value.
    m_dev->Log(std::string("decklink.") + name);
    return m_dev->Present() && m_dev->Feature(std::string("fail.") + name, 0) == 0;
  }
  int MaxChannels() const { return (int)Feature("audio.channels", 16); }
  int NtscHeight() const { return (int)Feature("ntsc.height", 486); }
  std::vector<const ModeDesc*> Modes() const
  {
    std::vector<const ModeDesc*> out;
    // Film and UHD modes are left out unless the card has their feature. Mode and Supports go
    // through this list, so a mode that is not offered cannot be enabled either. The pointers lead
    // into the constant table and stay valid.
    for (const ModeDesc& d : kModes)
      if (d.family == 0 || (d.family == 1 && Feature("film2k", 0)) || (d.family == 2 && Feature("uhd", 0))) out.push_back(&d);
    return out;
  }
  const ModeDesc* Mode(BMDDisplayMode code) const
  {
    for (const ModeDesc* d : Modes())
      if (d->code == code) return d;
    return nullptr;
  }
  bool Supports(BMDDisplayMode mode, BMDPixelFormat pf) const
  {
    // The width 1920 is just a probe: rowBytesOf gives zero for an unknown format at any width,
    // and non-zero for a known one.
    if (!Mode(mode) || !rowBytesOf(pf, 1920)) return false;
    if ((pf == bmdFormat12BitRGB || pf == bmdFormat12BitRGBLE) && !Feature("rgb12", 0)) return false;
    return true;
  }

  // Configuration values.
  std::mutex cfgLock;
  // These values belong to the card, so each Configuration object made for it reads and writes the
  // same ones, under cfgLock. The two connections start at 1 so that GetInt has an answer before
  // any SetInt.
  std::map<uint32_t, int64_t> ints{{bmdDeckLinkConfigVideoInputConnection, 1}, {bmdDeckLinkConfigAudioInputConnection, 1}};
  std::map<uint32_t, bool> flags;

  // Input state, under m_lock.
  HRESULT EnableVideo(BMDDisplayMode mode, BMDPixelFormat pf, uint32_t inFlags)
  {
    if (!Call("EnableVideoInput")) return E_FAIL;
    if ((inFlags & bmdVideoInputEnableFormatDetection) && !Feature("infd", 1)) return E_INVALIDARG;
    if (!Supports(mode, pf)) return E_INVALIDARG;
    // State is changed only after all checks have passed, so a refused call leaves the earlier
    // mode in force. Deliver copies mode and format for each picture, and a change made while
    // streams run applies from the next one.
    std::lock_guard<std::mutex> g(m_lock);
    m_mode = mode;
    m_pf = pf;
    m_videoOn = true;
    return S_OK;
  }
  HRESULT DisableVideo()
  {
    if (!Call("DisableVideoInput")) return E_FAIL;
    std::lock_guard<std::mutex> g(m_lock);
    m_videoOn = false;
    return S_OK;
  }
  HRESULT EnableAudio(const char* call, uint32_t rate, uint32_t type, uint32_t channels)
  {
    if (!Call(call)) return E_FAIL;
    if (rate != 48000 || (type != 16 && type != 32) || (channels != 2 && channels != 8 && channels != 16) ||
        (int)channels > MaxChannels())
      return E_INVALIDARG;
    std::lock_guard<std::mutex> g(m_lock);
    // The output's enable shares the checks above but must not touch the input's settings; the
    // call name tells the two apart.
    if (strcmp(call, "EnableAudioInput") == 0) {
      m_audioType = type;
      m_audioChannels = channels;
    }
    return S_OK;
  }
  HRESULT DisableAudio()
  {
    if (!Call("DisableAudioInput")) return E_FAIL;
    std::lock_guard<std::mutex> g(m_lock);
    // With zero channels Deliver makes no audio packet, and the callback gets a null one.
    m_audioChannels = 0;
    return S_OK;
  }
  HRESULT SetCallback(IDeckLinkInputCallback* cb)
  {
    if (!Call("SetCallback")) return E_FAIL;
    // The new callback is referenced before the old one is released, so setting the same pointer
    // again never lets its count touch zero.
    if (cb) cb->AddRef();
    IDeckLinkInputCallback* old;
    {
      std::lock_guard<std::mutex> g(m_lock);
      old = m_callback;
      m_callback = cb;
    }
    // Released outside m_lock because Release can run the host's own code, which may call back
    // into the card.
    if (old) old->Release();
    return S_OK;
  }
  HRESULT Start()
  {
    if (!Call("StartStreams")) return E_FAIL;
    std::lock_guard<std::mutex> starting(m_threadLock);
    {
      std::lock_guard<std::mutex> g(m_lock);
      // A second start is refused while streams run. m_running is cleared only by StopThread,
      // which also joins the thread under m_threadLock, so the assignment of m_thread below never
      // meets a thread that is still joinable.
      if (!m_videoOn || m_running) return E_ACCESSDENIED;
      m_running = true;
      m_samples = 0;
    }
    m_dev->CircInit(0, true, 0, 7);
    m_dev->CircStart(0);
    // Must be cleared before the thread is made, or Run could see the old stop request and end at
    // once.
    m_stop = false;
    // The ticks from here on are the thread's, even those that pass before
    // it first runs; the clock waits for it to finish each.
    const int64_t seen = boardsim::BoardSimNow();
    auto follow = std::make_unique<boardsim::TickFollower>(seen);
    m_thread = std::thread([this, seen, follow = std::move(follow)] { Run(*follow, seen); });
    return S_OK;
  }
  HRESULT Stop()
  {
    if (!Call("StopStreams")) return E_FAIL;
    // When Call fails, as it does once the card is gone, the thread is not stopped here. The
    // destructors of Input and Card call StopThread directly, without Call, and so end it in that
    // case too.
    StopThread();
    return S_OK;
  }
  HRESULT Flush()
  {
    if (!Call("FlushStreams")) return E_FAIL;
    m_dev->CircFlush(0, false);
    return S_OK;
  }
  void StopThread()
  {
    // The board's worker and its close may stop the streams at once: one
    // joins the thread, the other finds it gone. A start waits for both.
    std::lock_guard<std::mutex> stopping(m_threadLock);
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_running = false;
    }
    m_stop = true;
    // Waits for a Deliver in progress, host callback included, so it has to be called from a
    // thread other than the input's. The ring is stopped and the callback released after the join,
    // when the thread no longer uses either.
    if (m_thread.joinable()) m_thread.join();
    m_dev->CircStop(0);
    IDeckLinkInputCallback* old;
    {
      std::lock_guard<std::mutex> g(m_lock);
      old = m_releaseCallback ? m_callback : nullptr;
      if (m_releaseCallback) m_callback = nullptr;
    }
    if (old) old->Release();
  }
  void ReleaseCallbackAtStop() { m_releaseCallback = true; }
  uint32_t Available()
  {
    boardsim::CircStatus s;
    return m_dev->CircStatusOf(0, &s) ? s.bufferLevel : 0;
  }

  // The output's scheduler: frames by display time, shown one a farm tick
  // from the start time on; each ends with a completion call.
  struct Scheduled {
    // One reference is held from Schedule until the completion call has returned, so the host may
    // release its own right after scheduling.
    MutableFrame* frame;
    int64_t duration;
    bool shown;
    bool late = false;
  };
  HRESULT Schedule(IDeckLinkVideoFrame* frame, BMDTimeValue time, BMDTimeValue duration, BMDTimeScale scale)
  {
    if (!Call("ScheduleVideoFrame")) return E_FAIL;
    // Only frames made by CreateVideoFrame are accepted, since showing one needs
    // MutableFrame::Sent; a null or foreign frame gives E_INVALIDARG.
    MutableFrame* f = dynamic_cast<MutableFrame*>(frame);
    if (!f || duration <= 0 || scale <= 0) return E_INVALIDARG;
    std::lock_guard<std::mutex> g(m_outLock);
    // The display time is the key, and a second frame for the same time is refused and not
    // referenced. OutputTick compares the key directly with the stream time, so frames have to be
    // scheduled in the scale later given to StartPlayback.
    if (m_sched.count(time)) return E_ACCESSDENIED;
    f->AddRef();
    m_sched[time] = {f, duration, false};
    return S_OK;
  }
  HRESULT StartPlayback(BMDTimeValue start, BMDTimeScale scale)
  {
    if (!Call("StartScheduledPlayback")) return E_FAIL;
    if (scale <= 0) return E_INVALIDARG;
    // Starts and stops from several host threads: one at a time, so the
    // output thread is never joined twice at once.
    std::lock_guard<std::mutex> control(m_playControl);
    {
      std::lock_guard<std::mutex> g(m_outLock);
      if (m_playing) return E_ACCESSDENIED;
      const ModeDesc* d = Mode(m_outMode);
      if (!d) return E_ACCESSDENIED;
      m_playing = true;
      m_ticked = false;
      m_streamTime = start;
      m_outScale = scale;
      // One frame in the caller's scale, rounded down: 1001 * 30000 / 30000 = 1001 for NTSC, and
      // 1000 * 50000 / 25000 = 2000 for PAL at scale 50000. The scale should divide evenly,
      // because the rounding is repeated at every tick and adds up.
      m_frameTime = d->duration * scale / d->scale;
    }
    // Joins a thread left by a stop that was made from the output thread itself. Assigning to a
    // std::thread that is still joinable would end the program.
    StopOutputThread();
    m_outStop = false;
    const int64_t seen = boardsim::BoardSimNow();
    auto follow = std::make_unique<boardsim::TickFollower>(seen);
    m_outThread = std::thread([this, seen, follow = std::move(follow)] { RunOutput(*follow, seen); });
    SetPlaying(true);
    return S_OK;
  }
  HRESULT StopPlayback()
  {
    if (!Call("StopScheduledPlayback")) return E_FAIL;
    std::lock_guard<std::mutex> control(m_playControl);
    // The thread goes first, so that no tick takes frames out while the schedule is emptied. From
    // inside a completion callback the join is skipped, as a thread cannot wait for itself.
    StopOutputThread();
    SetPlaying(false);
    std::map<int64_t, Scheduled> left;
    IDeckLinkVideoOutputCallback* cb;
    {
      std::lock_guard<std::mutex> g(m_outLock);
      m_playing = false;
      // The schedule is moved out under the lock and the completions are called without it, so the
      // host may use the output from its callback. Result 3 tells it that the frame was flushed.
      left.swap(m_sched);
      cb = m_outCallback;
    }
    for (auto& [t, s] : left) {
      if (cb) cb->ScheduledFrameCompleted(s.frame, 3);
      s.frame->Release();
    }
    return S_OK;
  }
  // The output's audio: samples scheduled in order, taken by the shown
  // frames in the mode's cadence; a thread calls the host's audio callback
  // when preroll begins and after every shown frame.
  void SetAudioOut(uint32_t type, uint32_t channels)
  {
    std::lock_guard<std::mutex> g(m_outLock);
    m_outType = type;
    m_outChannels = channels;
    // Queued bytes are in the old sample size and channel count and would be misread in the new
    // one. Type and channels of 0, as DisableAudioOutput passes, make Preroll(true) and QueueAudio
    // refuse.
    m_audioBuf.clear();
  }
  bool Preroll(bool on)
  {
    {
      std::lock_guard<std::mutex> g(m_outLock);
      // Preroll needs audio enabled and playback not yet running; ending it succeeds in any state.
      if (on && (!m_outChannels || m_playing)) return false;
      m_preroll = on;
      if (on) m_kick = true;
    }
    m_audioCv.notify_all();
    return true;
  }
  HRESULT QueueAudio(const void* buffer, uint32_t frames, uint32_t* written)
  {
    std::lock_guard<std::mutex> g(m_outLock);
    if (!m_outChannels || !buffer) return E_ACCESSDENIED;
    const size_t frameBytes = (size_t)m_outChannels * (m_outType == 32 ? 4 : 2);
    // Two seconds at most wait on the card.
    const size_t room = 96000 * frameBytes > m_audioBuf.size() ? (96000 * frameBytes - m_audioBuf.size()) / frameBytes : 0;
    const uint32_t n = (uint32_t)std::min<size_t>(frames, room);
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    m_audioBuf.insert(m_audioBuf.end(), p, p + n * frameBytes);
    if (written) *written = n;
    return S_OK;
  }
  uint32_t AudioBuffered()
  {
    std::lock_guard<std::mutex> g(m_outLock);
    const size_t frameBytes = (size_t)m_outChannels * (m_outType == 32 ? 4 : 2);
    // With audio off the frame size is zero, and the test avoids a division by it.
    return frameBytes ? (uint32_t)(m_audioBuf.size() / frameBytes) : 0;
  }
  void FlushAudio()
  {
    std::lock_guard<std::mutex> g(m_outLock);
    m_audioBuf.clear();
  }
  void SetAudioCallback(IDeckLinkAudioOutputCallback* cb)
  {
    // The old thread has ended before the pointer changes, so after this call from a host thread
    // the former callback is no longer used. A null callback leaves the card without an audio
    // thread.
    StopAudioThread();
    {
      std::lock_guard<std::mutex> g(m_outLock);
      m_audioCallback = cb;
    }
    if (!cb) return;
    m_audioStop = false;
    m_audioThread = std::thread([this] { RunAudio(); });
  }
  void StopAudioThread()
  {
    {
      std::lock_guard<std::mutex> g(m_outLock);
      // Set under the lock RunAudio waits with; otherwise the notify could fall between its check
      // and its sleep and be lost.
      m_audioStop = true;
    }
    m_audioCv.notify_all();
    if (m_audioThread.joinable() && m_audioThread.get_id() != std::this_thread::get_id()) m_audioThread.join();
  }
  void RunAudio()
  {
    std::unique_lock<std::mutex> g(m_outLock);
    while (!m_audioStop) {
      m_audioCv.wait(g, [&] { return m_audioStop || m_kick; });
      if (m_audioStop) break;
      // Cleared before the callback runs, so a tick that passes during the call leads to another
      // round. Several ticks in that time merge into one round.
      m_kick = false;
      IDeckLinkAudioOutputCallback* cb = m_audioCallback;
      const bool preroll = m_preroll;
      // The lock is dropped for the call because the host normally answers with
      // ScheduleAudioSamples, which takes the same lock in QueueAudio.
      g.unlock();
      if (cb && m_dev->Present()) cb->RenderAudioSamples(preroll);
      g.lock();
    }
  }
  // A frame shown at once (the sync output of a still).
  void ShowNow(boardsim::SimFrame f, const SimFrameMetadata& meta)
  {
    f.tick = boardsim::BoardSimNow();
    Publish(std::move(f), meta);
  }
  // A frame on the SDI output: onto the cables it feeds, else into the
  // list the tests read (a program on a real clock cabled to another card
  // keeps no copies).
  void Publish(boardsim::SimFrame f, const SimFrameMetadata& meta)
  {
    const bool cabled = boardsim::BoardSimSendOnCables(m_dev->Id(), 1, f) > 0;
    Shown& sh = shown();
    {
      std::lock_guard<std::mutex> g(sh.lock);
      if (!cabled) {
        // Frame and metadata are added under one lock, which keeps the two lists at equal length
        // with matching indexes.
        sh.frames[m_dev->Id()].push_back(std::move(f));
        sh.metadata[m_dev->Id()].push_back(meta);
      }
    }
    sh.cv.notify_all();
  }
  void SetPlaying(bool on)
  {
    Shown& sh = shown();
    {
      std::lock_guard<std::mutex> g(sh.lock);
      sh.playing[m_dev->Id()] = on;
    }
    sh.cv.notify_all();
  }
  void StopOutputThread()
  {
    m_outStop = true;
    if (m_outThread.joinable() && m_outThread.get_id() != std::this_thread::get_id()) m_outThread.join();
  }
  bool Playing()
  {
    std::lock_guard<std::mutex> g(m_outLock);
    return m_playing;
  }
  // The stream time of the frame on the output now (the start time before
  // the first tick).
  BMDTimeValue StreamTime(BMDTimeScale scale)
  {
    std::lock_guard<std::mutex> g(m_outLock);
    // m_streamTime already points at the next tick's frame once a tick has passed, so one frame
    // time is taken off. After a start at 0 with 1001 a frame, the first tick leaves it at 1001
    // and this still gives 0.
    const int64_t t = m_ticked ? m_streamTime - m_frameTime : m_streamTime;
    return m_outScale > 0 && scale > 0 ? t * scale / m_outScale : 0;
  }
  uint32_t Buffered()
  {
    std::lock_guard<std::mutex> g(m_outLock);
    return (uint32_t)m_sched.size();
  }
  // The output mode's picture area; empty before a mode is set.
  Raster OutRaster()
  {
    std::lock_guard<std::mutex> g(m_outLock);
    return OutRasterLocked();
  }
  // For callers that already hold m_outLock, as OutputTick does; the mutex is not recursive and
  // taking it again would hang.
  Raster OutRasterLocked() const
  {
    const ModeDesc* d = Mode(m_outMode);
    if (!d) return {};
    return {d->width, d->height == 486 ? NtscHeight() : d->height};
  }
  void SetOutMode(BMDDisplayMode mode)
  {
    std::lock_guard<std::mutex> g(m_outLock);
    m_outMode = mode;
  }
  void SetOutCallback(IDeckLinkVideoOutputCallback* cb)
  {
    std::lock_guard<std::mutex> g(m_outLock);
    m_outCallback = cb;
  }

private:
  // The result the test asked for the frame due now; 0 when none.
  uint32_t TakeAskedResult()
  {
    // Called with m_outLock held, so the lock order is m_outLock and then Shown::lock. Code that
    // holds Shown::lock must not call into a card's output.
    Shown& sh = shown();
    std::lock_guard<std::mutex> g(sh.lock);
    std::deque<uint32_t>& q = sh.results[m_dev->Id()];
    if (q.empty()) return 0;
    const uint32_t r = q.front();
    q.pop_front();
    return r;
  }
  // The output's thread: one frame time a farm tick. The clock waits for
  // each tick's frame to be out, so a slow machine never skips one.
  void RunOutput(boardsim::TickFollower& follow, int64_t seen)
  {
    while (!m_outStop) {
      // A wait that ends without a new tick goes back to test m_outStop, so a stop is noticed even
      // while the clock stands still.
      if (!follow.Wait(seen, 20)) continue;
      seen = boardsim::BoardSimNow();
      if (!m_dev->Present()) continue;
      OutputTick(seen);
    }
  }
  // The output's work at farm tick `tick`.
  void OutputTick(int64_t tick)
  {
    // Frames that end in this tick, with their results. They are collected under the lock and
    // their completions called after it is dropped, each frame keeping its schedule reference
    // until then.
    std::vector<std::pair<MutableFrame*, uint32_t>> done;
    IDeckLinkVideoOutputCallback* cb;
    bool sent = false;
    boardsim::SimFrame out;
    SimFrameMetadata outMeta;
    {
      std::lock_guard<std::mutex> g(m_outLock);
      if (!m_playing) {
        m_lastOutTick = -1;
        return;
      }
      // Ticks the thread came too late for (a follower that lapsed): the
      // output held its picture there, as in an under-run.
      if (m_lastOutTick >= 0 && tick > m_lastOutTick + 1) {
        // With the last pass at tick 7 and this one at 10, ticks 8 and 9 are recorded as
        // under-runs.
        Shown& sh = shown();
        std::lock_guard<std::mutex> u(sh.lock);
        for (int64_t t = m_lastOutTick + 1; t < tick; ++t) sh.underruns[m_dev->Id()].push_back(t);
      }
      m_lastOutTick = tick;
      cb = m_outCallback;
      const int64_t now = m_streamTime;
      bool due = false;
      // The map is ordered by display time, so the walk begins with the oldest frame and ends at
      // the first one still in the future.
      for (auto it = m_sched.begin(); it != m_sched.end() && it->first <= now;) {
        Scheduled& sc = it->second;
        const bool current = now < it->first + sc.duration;
        // One frame at most takes the output per tick. `due` is also set by a frame the test had
        // dropped or flushed, so no other frame takes its place and the tick is not recorded as an
        // under-run.
        if (current && !sent && !due) {
          due = true;
          const uint32_t asked = TakeAskedResult();
          if (asked == 2 || asked == 3) {
            // Dropped by the card (passed over now, never shown), or
            // flushed (taken off unshown, as a stop does to what it holds).
            done.push_back({sc.frame, asked});
            it = m_sched.erase(it);
            continue;
          }
          out = sc.frame->Sent(OutRasterLocked());
          outMeta = sc.frame->Metadata();
          sent = true;
          sc.shown = true;
          sc.late = asked == 1;
        }
        // Shown to its end, or passed over without being shown.
        if (!current || now + m_frameTime >= it->first + sc.duration) {
          done.push_back({sc.frame, sc.shown ? (sc.late ? 1u : 0u) : 2u});
          it = m_sched.erase(it);
        } else {
          ++it;
        }
      }
      if (!due) {
        Shown& sh = shown();
        std::lock_guard<std::mutex> u(sh.lock);
        sh.underruns[m_dev->Id()].push_back(tick);
      }
      if (sent && m_outChannels && m_outScale > 0) {
        // This frame's samples in the cadence of the stream time.
        const int64_t a = now * 48000 / m_outScale, b = (now + m_frameTime) * 48000 / m_outScale;
        const size_t width = m_outType == 32 ? 4 : 2;
        const size_t n = (size_t)(b - a), frameBytes = m_outChannels * width;
        out.audioChannels = (int)m_outChannels;
        // Starts as silence, so when the host has queued too little, the rest of the frame stays
        // zero.
        out.audio.assign(n * m_outChannels, 0);
        const size_t have = std::min(n * frameBytes, m_audioBuf.size());
        for (size_t i = 0; i < have / width; ++i) {
          if (width == 4) memcpy(&out.audio[i], m_audioBuf.data() + i * 4, 4);
          else {
            int16_t v;
            memcpy(&v, m_audioBuf.data() + i * 2, 2);
            // 16-bit samples go into the upper half of the 32-bit ones; Deliver shifts right by 16
            // to get them back.
            out.audio[i] = (int32_t)v * 65536;
          }
        }
        m_audioBuf.erase(m_audioBuf.begin(), m_audioBuf.begin() + (long)have);
      }
      m_kick = true;
      // The stream time advances whether or not a frame was shown, so frames that come late are
      // passed over and the schedule does not slip.
      m_streamTime += m_frameTime;
      m_ticked = true;
    }
    m_audioCv.notify_all();
    if (sent) {
      out.tick = tick;
      // Published before the completions are called and outside m_outLock, so the picture is
      // already out when the host hears that it is finished.
      Publish(std::move(out), outMeta);
    }
    for (auto& [f, result] : done) {
      if (cb) cb->ScheduledFrameCompleted(f, result);
      f->Release();
    }
    Shown& sh = shown();
    {
      std::lock_guard<std::mutex> g(sh.lock);
      // Counted last: once SimWaitOutputTicks sees the tick, its picture has been published and
      // its completion callbacks have returned.
      ++sh.ticksDone[m_dev->Id()];
    }
    sh.cv.notify_all();
  }

  // The input's thread: after each farm tick the frames the card captured
  // go to the callback; a tick without one gives a frame without source.
  void Run(boardsim::TickFollower& follow, int64_t seen)
  {
    int64_t lastFrameTick = seen;
    while (!m_stop) {
      if (!follow.Wait(seen, 20)) continue;
      seen = boardsim::BoardSimNow();
      if (!m_dev->Present()) continue;
      boardsim::SimFrame f;
      // Empties the ring at each wake, so several captured frames can be delivered in one round.
      // m_stop is tested between them to keep a stop from waiting for all.
      while (!m_stop && m_dev->CircTake(0, &f)) {
        lastFrameTick = f.tick;
        Deliver(&f);
      }
      // A tick whose frame has not come (taken early, in the round of the
      // tick before, counts as come) had no source.
      if (lastFrameTick < seen && !m_stop) {
        lastFrameTick = seen;
        // One frame without source is delivered per wake, even when the clock has moved more than
        // one tick since the last.
        Deliver(nullptr);
      }
    }
  }
  void Deliver(const boardsim::SimFrame* f)
  {
    IDeckLinkInputCallback* cb;
    BMDDisplayMode mode;
    BMDPixelFormat pf;
    uint32_t type, channels;
    {
      std::lock_guard<std::mutex> g(m_lock);
      cb = m_callback;
      // The extra reference keeps the callback alive through the call below, should SetCallback
      // replace it in the meantime.
      if (cb) cb->AddRef();
      mode = m_mode;
      pf = m_pf;
      type = m_audioType;
      channels = m_audioChannels;
    }
    const ModeDesc* d = Mode(mode);
    if (cb && d) {
      const long h = d->height == 486 ? NtscHeight() : d->height;
      const long row = rowBytesOf(pf, d->width);
      auto pic = std::make_shared<Picture>();
      pic->bytes.assign((size_t)(row * h), 0);
      uint32_t flags = 0;
      if (f) {
        const size_t n = pic->bytes.size();
        // Copies the smaller of the two sizes. A source that is shorter than the enabled mode
        // leaves the rest of the picture at zero.
        memcpy(pic->bytes.data(), f->video.data(), std::min(n, f->video.size()));
        const long row9 = rowBytesOf(bmdFormat10BitYUV, d->width);
        // A 'v210' row may follow the picture in the captured bytes. For 1920 by 1080 in 8-bit YUV
        // the picture is 4147200 bytes and the row 5120, so it is taken from 4152320 bytes up.
        // Shorter captures have no ancillary data.
        if (f->video.size() >= n + (size_t)row9) pic->line9.assign(f->video.begin() + (long)n, f->video.begin() + (long)n + row9);
      } else {
        flags = bmdFrameHasNoInputSource;
      }
      InputFrame* frame = new InputFrame(pic, d->width, h, row, pf, mode, flags, f);
      AudioPacket* packet = nullptr;
      if (f && channels && f->audioChannels > 0 && !f->audio.empty()) {
        const long frames = (long)(f->audio.size() / (size_t)f->audioChannels);
        const size_t width = type == 16 ? 2 : 4;
        std::vector<uint8_t> bytes((size_t)frames * channels * width, 0);
        for (long i = 0; i < frames; ++i)
          for (uint32_t c = 0; c < channels && (int)c < f->audioChannels; ++c) {
            const int32_t s = f->audio[(size_t)i * (size_t)f->audioChannels + c];
            uint8_t* out = bytes.data() + ((size_t)i * channels + c) * width;
            if (width == 2) {
              const int16_t v = (int16_t)(s >> 16);
              memcpy(out, &v, 2);
            } else {
              memcpy(out, &s, 4);
            }
          }
        packet = new AudioPacket(std::move(bytes), frames, m_samples);
        // Moves on by the samples delivered, so packet times follow each other without gaps.
        // Frames without audio do not advance it.
        m_samples += frames;
      }
      cb->VideoInputFrameArrived(frame, packet);
      // The card drops its own references here; a host that wants to keep the frame or the packet
      // has to AddRef it inside the callback.
      frame->Release();
      if (packet) packet->Release();
    }
    if (cb) cb->Release();
    Delivered& dl = delivered();
    {
      std::lock_guard<std::mutex> g(dl.lock);
      // Counted after the callback has returned, and also when no callback is set, so a test
      // waiting on the total knows the host has finished with that picture.
      ++dl.count[m_dev->Id()];
    }
    dl.cv.notify_all();
  }

  std::shared_ptr<boardsim::Device> m_dev;
  // Guards the input's mode, format, audio settings, callback and m_running. Where m_threadLock is
  // needed too, that one is taken first.
  std::mutex m_lock;
  IDeckLinkInputCallback* m_callback = nullptr;
  BMDDisplayMode m_mode = FourCC("ntsc");
  BMDPixelFormat m_pf = bmdFormat8BitYUV;
  bool m_videoOn = false, m_running = false;
  bool m_releaseCallback = false;
  uint32_t m_audioType = 16, m_audioChannels = 0;
  int64_t m_samples = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::mutex m_threadLock;  // orders the starts and stops of m_thread
  std::mutex m_playControl;   // StartPlayback and StopPlayback
  // Guards the schedule, the stream clock, the audio queue and the state of the audio thread.
  // m_playControl, where used, is taken before it, and it is not held while host callbacks run.
  std::mutex m_outLock;
  std::map<int64_t, Scheduled> m_sched;
  IDeckLinkVideoOutputCallback* m_outCallback = nullptr;
  BMDDisplayMode m_outMode = 0;
  bool m_playing = false, m_ticked = false;
  int64_t m_lastOutTick = -1;   // the tick of the output's last pass while playing
  // All three are in the scale given to StartPlayback. m_streamTime is the time the next tick will
  // show.
  int64_t m_streamTime = 0, m_outScale = 0, m_frameTime = 0;
  std::atomic<bool> m_outStop{false};
  std::thread m_outThread;
  uint32_t m_outType = 0, m_outChannels = 0;
  std::vector<uint8_t> m_audioBuf;
  // m_kick asks the audio thread for one more callback; Preroll and each output tick set it.
  // m_preroll is the value that callback is given.
  bool m_preroll = false, m_kick = false, m_audioStop = false;
  IDeckLinkAudioOutputCallback* m_audioCallback = nullptr;
  std::condition_variable m_audioCv;
  std::thread m_audioThread;
};

// The mode questions an input and an output answer alike; the card's call
// log names the output's with "Output." before them.
template <class I> class ModeQueries : public Object<I> {
public:
  ModeQueries(std::shared_ptr<Card> c, const char* prefix) : m_c(std::move(c)), m_prefix(prefix) {}
  HRESULT QueryInterface(REFIID, void** out) override
  {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT DoesSupportVideoMode(uint32_t, BMDDisplayMode mode, BMDPixelFormat pf, uint32_t, uint32_t,
                               BMDDisplayMode* actual, bool* supported) override
  {
    // The prefix is part of the name Call sees, so the feature "fail.Output.DoesSupportVideoMode"
    // fails the output's query and leaves the input's alone.
    if (!m_c->Call((m_prefix + "DoesSupportVideoMode").c_str())) return E_FAIL;
    const bool ok = m_c->Supports(mode, pf);
    // An unsupported mode is not an error: the call returns S_OK with `supported` false and
    // `actual` 0.
    if (supported) *supported = ok;
    if (actual) *actual = ok ? mode : 0;
    return S_OK;
  }
  HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator** it) override
  {
    if (!it) return E_POINTER;
    *it = nullptr;
    if (!m_c->Call((m_prefix + "GetDisplayModeIterator").c_str())) return E_FAIL;
    *it = new ModeIterator(m_c->Modes(), m_c->NtscHeight());
    return S_OK;
  }

protected:
  ~ModeQueries() override = default;
  std::shared_ptr<Card> m_c;

private:
  std::string m_prefix;
};

class Input : public ModeQueries<IDeckLinkInput> {
public:
  explicit Input(std::shared_ptr<Card> c) : ModeQueries(std::move(c), "") {}
  HRESULT SetCallback(IDeckLinkInputCallback* cb) override { return m_c->SetCallback(cb); }
  HRESULT EnableVideoInput(BMDDisplayMode mode, BMDPixelFormat pf, uint32_t flags) override
  {
    return m_c->EnableVideo(mode, pf, flags);
  }
  HRESULT DisableVideoInput() override { return m_c->DisableVideo(); }
  HRESULT GetAvailableVideoFrameCount(uint32_t* count) override
  {
    if (!count) return E_POINTER;
    if (!m_c->Call("GetAvailableVideoFrameCount")) return E_FAIL;
    *count = m_c->Available();
    return S_OK;
  }
  HRESULT EnableAudioInput(uint32_t rate, uint32_t type, uint32_t channels) override
  {
    return m_c->EnableAudio("EnableAudioInput", rate, type, channels);
  }
  HRESULT DisableAudioInput() override { return m_c->DisableAudio(); }
  HRESULT StartStreams() override { return m_c->Start(); }
  HRESULT StopStreams() override { return m_c->Stop(); }
  HRESULT FlushStreams() override { return m_c->Flush(); }

protected:
  ~Input() override
  {
    // The last reference of the input ends its streams and lets go of the
    // callback, as the kit does.
    m_c->ReleaseCallbackAtStop();
    m_c->StopThread();
  }
};

class Output : public ModeQueries<IDeckLinkOutput> {
public:
  explicit Output(std::shared_ptr<Card> c) : ModeQueries(std::move(c), "Output.") {}
  HRESULT EnableVideoOutput(BMDDisplayMode mode, uint32_t) override
  {
    if (!m_c->Call("EnableVideoOutput")) return E_FAIL;
    if (!m_c->Mode(mode)) return E_INVALIDARG;
    m_c->SetOutMode(mode);
    return S_OK;
  }
  HRESULT DisableVideoOutput() override { return m_c->Call("DisableVideoOutput") ? S_OK : E_FAIL; }
  HRESULT CreateVideoFrame(int32_t w, int32_t h, int32_t row, BMDPixelFormat pf, uint32_t, IDeckLinkMutableVideoFrame** f) override
  {
    if (!f) return E_POINTER;
    *f = nullptr;
    if (!m_c->Call("CreateVideoFrame")) return E_FAIL;
    // A row may be longer than the format needs, but not shorter. The limits keep row * h at 65536
    // * 4320 bytes or less, about 283 million, which fits even a 32-bit long.
    if (w <= 0 || h <= 0 || row < rowBytesOf(pf, w) || h > 4320 || row > 65536) return E_INVALIDARG;
    *f = new MutableFrame(w, h, row, pf);
    return S_OK;
  }
  HRESULT DisplayVideoFrameSync(IDeckLinkVideoFrame* frame) override
  {
    if (!m_c->Call("DisplayVideoFrameSync")) return E_FAIL;
    MutableFrame* f = dynamic_cast<MutableFrame*>(frame);
    if (!f) return E_INVALIDARG;
    // Goes straight out in the caller's thread, past the schedule, so it has no completion call
    // and the picture is published before this returns.
    m_c->ShowNow(f->Sent(m_c->OutRaster()), f->Metadata());
    return S_OK;
  }
  HRESULT ScheduleVideoFrame(IDeckLinkVideoFrame* f, BMDTimeValue t, BMDTimeValue d, BMDTimeScale s) override
  {
    return m_c->Schedule(f, t, d, s);
  }
  HRESULT SetScheduledFrameCompletionCallback(IDeckLinkVideoOutputCallback* cb) override
  {
    if (!m_c->Call("SetScheduledFrameCompletionCallback")) return E_FAIL;
    m_c->SetOutCallback(cb);
    return S_OK;
  }
  HRESULT GetBufferedVideoFrameCount(uint32_t* count) override
  {
    if (!count) return E_POINTER;
    *count = 0;
    if (!m_c->Call("GetBufferedVideoFrameCount")) return E_FAIL;
    *count = m_c->Buffered();
    return S_OK;
  }
  HRESULT EnableAudioOutput(uint32_t rate, uint32_t type, uint32_t channels, uint32_t) override
  {
    const HRESULT r = m_c->EnableAudio("EnableAudioOutput", rate, type, channels);
    // The output's settings change only when the checks passed; a refused format keeps the earlier
    // one and its queued samples.
    if (!Failed(r)) m_c->SetAudioOut(type, channels);
    return r;
  }
  HRESULT DisableAudioOutput() override
  {
    if (!m_c->Call("DisableAudioOutput")) return E_FAIL;
    m_c->SetAudioOut(0, 0);
    return S_OK;
  }
  HRESULT WriteAudioSamplesSync(void*, uint32_t frames, uint32_t* written) override
  {
    if (written) *written = 0;
    if (!m_c->Call("WriteAudioSamplesSync")) return E_FAIL;
    // The sound of a still goes out at once; it is not kept.
    if (written) *written = frames;
    return S_OK;
  }
  HRESULT BeginAudioPreroll() override
  {
    if (!m_c->Call("BeginAudioPreroll")) return E_FAIL;
    return m_c->Preroll(true) ? S_OK : E_ACCESSDENIED;
  }
  HRESULT EndAudioPreroll() override
  {
    if (!m_c->Call("EndAudioPreroll")) return E_FAIL;
    m_c->Preroll(false);
    return S_OK;
  }
  HRESULT ScheduleAudioSamples(void* buffer, uint32_t frames, BMDTimeValue, BMDTimeScale, uint32_t* written) override
  {
    if (written) *written = 0;
    if (!m_c->Call("ScheduleAudioSamples")) return E_FAIL;
    return m_c->QueueAudio(buffer, frames, written);
  }
  HRESULT GetBufferedAudioSampleFrameCount(uint32_t* count) override
  {
    if (!count) return E_POINTER;
    *count = 0;
    if (!m_c->Call("GetBufferedAudioSampleFrameCount")) return E_FAIL;
    *count = m_c->AudioBuffered();
    return S_OK;
  }
  HRESULT FlushBufferedAudioSamples() override
  {
    if (!m_c->Call("FlushBufferedAudioSamples")) return E_FAIL;
    m_c->FlushAudio();
    return S_OK;
  }
  HRESULT SetAudioCallback(IDeckLinkAudioOutputCallback* cb) override
  {
    if (!m_c->Call("SetAudioCallback")) return E_FAIL;
    m_c->SetAudioCallback(cb);
    return S_OK;
  }
  HRESULT StartScheduledPlayback(BMDTimeValue start, BMDTimeScale scale, double) override { return m_c->StartPlayback(start, scale); }
  HRESULT StopScheduledPlayback(BMDTimeValue, BMDTimeValue* actual, BMDTimeScale scale) override
  {
    // Read before the stop, in the caller's scale. The requested stop time is not used: playback
    // ends at once and the frames left are flushed.
    if (actual) *actual = m_c->StreamTime(scale);
    return m_c->StopPlayback();
  }
  HRESULT IsScheduledPlaybackRunning(bool* active) override
  {
    if (!active) return E_POINTER;
    *active = m_c->Playing();
    return S_OK;
  }
  HRESULT GetScheduledStreamTime(BMDTimeScale scale, BMDTimeValue* t, double* speed) override
  {
    const bool playing = m_c->Playing();
    if (t) *t = m_c->StreamTime(scale);
    if (speed) *speed = playing ? 1.0 : 0.0;
    return S_OK;
  }
  HRESULT GetReferenceStatus(bool* locked) override
  {
    if (!locked) return E_POINTER;
    *locked = false;
    // A card without a reference input answers E_NOTIMPL, which a caller can tell from an input
    // that has no signal: S_OK with `locked` false.
    if (!m_c->dev().Desc().referenceInput) return E_NOTIMPL;
    *locked = m_c->dev().ReferenceSignal() != 0;
    return S_OK;
  }
};

class Configuration : public Object<IDeckLinkConfiguration> {
public:
  explicit Configuration(std::shared_ptr<Card> c) : m_c(std::move(c)) {}
  HRESULT QueryInterface(REFIID, void** out) override
  {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT SetFlag(uint32_t id, bool v) override
  {
    if (!m_c->Call("SetFlag")) return E_FAIL;
    std::lock_guard<std::mutex> g(m_c->cfgLock);
    m_c->flags[id] = v;
    return S_OK;
  }
  HRESULT GetFlag(uint32_t id, bool* v) override
  {
    if (!v) return E_POINTER;
    if (!m_c->Call("GetFlag")) return E_FAIL;
    std::lock_guard<std::mutex> g(m_c->cfgLock);
    auto it = m_c->flags.find(id);
    *v = it != m_c->flags.end() && it->second;
    return S_OK;
  }
  HRESULT SetInt(uint32_t id, int64_t v) override
  {
    if (!m_c->Call("SetInt")) return E_FAIL;
    // The value must share a bit with the card's connection mask. With the default mask 3, the
    // values 1 and 2 pass and 4 fails, since 4 & 3 is 0. Other ids are stored unchecked.
    if (id == bmdDeckLinkConfigVideoInputConnection && !(v & m_c->Feature("connections", 3))) return E_INVALIDARG;
    std::lock_guard<std::mutex> g(m_c->cfgLock);
    m_c->ints[id] = v;
    return S_OK;
  }
  HRESULT GetInt(uint32_t id, int64_t* v) override
  {
    if (!v) return E_POINTER;
    if (!m_c->Call("GetInt")) return E_FAIL;
    std::lock_guard<std::mutex> g(m_c->cfgLock);
    auto it = m_c->ints.find(id);
    if (it == m_c->ints.end()) return E_INVALIDARG;
    *v = it->second;
    return S_OK;
  }
  HRESULT WriteConfigurationToPreferences() override { return m_c->Call("WriteConfigurationToPreferences") ? S_OK : E_FAIL; }

private:
  std::shared_ptr<Card> m_c;
};

class Attributes : public Object<IDeckLinkProfileAttributes> {
public:
  explicit Attributes(std::shared_ptr<Card> c) : m_c(std::move(c)) {}
  HRESULT QueryInterface(REFIID, void** out) override
  {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT GetFlag(uint32_t id, bool* v) override
  {
    if (!v) return E_POINTER;
    if (!m_c->Call("Attributes.GetFlag")) return E_FAIL;
    // Answers from the same feature that EnableVideo checks, so a card that denies format
    // detection here also refuses to be enabled with it.
    if (id != BMDDeckLinkSupportsInputFormatDetection) return E_INVALIDARG;
    *v = m_c->Feature("infd", 1) != 0;
    return S_OK;
  }
  HRESULT GetInt(uint32_t id, int64_t* v) override
  {
    if (!v) return E_POINTER;
    if (!m_c->Call("Attributes.GetInt")) return E_FAIL;
    if (id == BMDDeckLinkMaximumAudioChannels) *v = m_c->MaxChannels();
    else if (id == BMDDeckLinkVideoInputConnections) *v = m_c->dev().Desc().sdiInputs > 0 ? m_c->Feature("connections", 3) : 0;
    else if (id == BMDDeckLinkVideoOutputConnections) *v = m_c->dev().Desc().sdiOutputs > 0 ? m_c->Feature("connections", 3) : 0;
    else return E_INVALIDARG;
    return S_OK;
  }

private:
  std::shared_ptr<Card> m_c;
};

class Status : public Object<IDeckLinkStatus> {
public:
  explicit Status(std::shared_ptr<Card> c) : m_c(std::move(c)) {}
  HRESULT QueryInterface(REFIID, void** out) override
  {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT GetInt(uint32_t id, int64_t* v) override
  {
    if (!v) return E_POINTER;
    if (!m_c->Call("Status.GetInt")) return E_FAIL;
    if (id != bmdDeckLinkStatusDetectedVideoInputMode) return E_INVALIDARG;
    const uint32_t mode = m_c->dev().InputSignal(1);
    // A zero from the device means no mode was detected. The caller gets E_FAIL and its value is
    // left as it was.
    if (!mode) return E_FAIL;
    *v = mode;
    return S_OK;
  }

private:
  std::shared_ptr<Card> m_c;
};

class ApiInformation : public Object<IDeckLinkAPIInformation> {
public:
  // This object holds no card, so its answers do not go into a call log and do not depend on the
  // card being present.
  HRESULT QueryInterface(REFIID, void** out) override
  {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT GetInt(uint32_t id, int64_t* v) override
  {
    if (!v) return E_POINTER;
    if (id != BMDDeckLinkAPIVersion) return E_INVALIDARG;
    *v = 0x0E020000;   // 14.2.0
    return S_OK;
  }
};

class Device : public Object<IDeckLink> {
public:
  // Each Device builds a Card of its own. Two Device objects for the same simulated card therefore
  // have separate streams and schedules, while the shown and delivered records, keyed by device
  // id, are common to both.
  explicit Device(std::shared_ptr<boardsim::Device> d) : m_c(std::make_shared<Card>(std::move(d))) {}
  HRESULT QueryInterface(REFIID iid, void** out) override
  {
    if (!out) return E_POINTER;
    *out = nullptr;
    const bool in = m_c->dev().Desc().sdiInputs > 0, outp = m_c->dev().Desc().sdiOutputs > 0;
    if (!m_c->Call("QueryInterface")) return E_FAIL;
    if (iid == IID_IUnknown) {
      // Just this branch returns the object itself and so adds a reference; the others return new
      // objects, which start with one. Those hold the Card and go on working after the Device is
      // released.
      AddRef();
      *out = static_cast<IDeckLink*>(this);
    } else if (iid == IID_IDeckLinkInput && in) {
      *out = static_cast<IDeckLinkInput*>(new Input(m_c));
    } else if (iid == IID_IDeckLinkOutput && outp) {
      *out = static_cast<IDeckLinkOutput*>(new Output(m_c));
    } else if (iid == IID_IDeckLinkConfiguration && m_c->Feature("noconfig", 0) == 0) {
      *out = static_cast<IDeckLinkConfiguration*>(new Configuration(m_c));
    } else if (iid == IID_IDeckLinkProfileAttributes && m_c->Feature("noattributes", 0) == 0) {
      *out = static_cast<IDeckLinkProfileAttributes*>(new Attributes(m_c));
    } else if (iid == IID_IDeckLinkStatus) {
      *out = static_cast<IDeckLinkStatus*>(new Status(m_c));
    } else if (iid == IID_IDeckLinkAPIInformation) {
      *out = static_cast<IDeckLinkAPIInformation*>(new ApiInformation());
    } else {
      return E_NOINTERFACE;
    }
    return S_OK;
  }
  HRESULT GetModelName(char** name) override
  {
    if (!name) return E_POINTER;
    *name = dupText("DeckLink Sim " + std::to_string(m_c->dev().Desc().modelId));
    return S_OK;
  }
  HRESULT GetDisplayName(char** name) override
  {
    if (!name) return E_POINTER;
    *name = dupText("DeckLink Sim (" + std::to_string(m_c->Id()) + ")");
    return S_OK;
  }

private:
  std::shared_ptr<Card> m_c;
};

class Iterator : public Object<IDeckLinkIterator> {
public:
  // The list of cards is taken once, here. Next passes over a card that is gone by the time it is
  // reached, but a card added later needs a new iterator.
  Iterator() : m_devices(boardsim::BoardSimDevices(boardsim::Kit::DeckLink)) {}
  HRESULT QueryInterface(REFIID, void** out) override
  {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT Next(IDeckLink** device) override
  {
    if (!device) return E_POINTER;
    *device = nullptr;
    while (m_next < m_devices.size() && !m_devices[m_next]->Present()) ++m_next;
    if (m_next >= m_devices.size()) return S_FALSE;
    *device = new Device(m_devices[m_next++]);
    return S_OK;
  }

private:
  std::vector<std::shared_ptr<boardsim::Device>> m_devices;
  size_t m_next = 0;
};

} // namespace

HRESULT CoCreateInstance(REFIID clsid, void*, uint32_t, REFIID iid, void** out)
{
  if (!out) return E_POINTER;
  *out = nullptr;
  // The iterator is the one class that can be made, and only under its own interface id; all else
  // gives E_NOINTERFACE and a null pointer.
  if (!(clsid == CLSID_CDeckLinkIterator) || !(iid == IID_IDeckLinkIterator)) return E_NOINTERFACE;
  *out = static_cast<IDeckLinkIterator*>(new Iterator());
  return S_OK;
}

int SimLiveObjects() { return g_live.load(); }

std::vector<boardsim::SimFrame> SimShown(int deviceId)
{
  Shown& s = shown();
  std::lock_guard<std::mutex> g(s.lock);
  // Returns a copy made under the lock, so the output thread may add frames while the test looks
  // at the result. Frames that went out on a cable are not in it.
  return s.frames[deviceId];
}

std::vector<SimFrameMetadata> SimShownMetadata(int deviceId)
{
  Shown& s = shown();
  std::lock_guard<std::mutex> g(s.lock);
  // Entry i belongs to entry i of SimShown, as long as no frame is shown or cleared between the
  // two calls.
  return s.metadata[deviceId];
}

void SimClearShown(int deviceId)
{
  Shown& s = shown();
  std::lock_guard<std::mutex> g(s.lock);
  s.frames[deviceId].clear();
  s.metadata[deviceId].clear();
  s.results[deviceId].clear();
  // The tick count and the playing state are left alone, so a test that clears between steps must
  // wait for a tick count relative to SimOutputTicks.
  s.underruns[deviceId].clear();
}

void SimCompleteNextAs(int deviceId, uint32_t result, int count)
{
  Shown& s = shown();
  std::lock_guard<std::mutex> g(s.lock);
  // Results are used up in order, one each time a frame comes due, and 0 means shown as normal.
  // Two entries of 0 followed by one of 2 let two frames through and drop the third.
  for (int i = 0; i < count; ++i) s.results[deviceId].push_back(result);
}

uint64_t SimOutputTicks(int deviceId)
{
  Shown& s = shown();
  std::lock_guard<std::mutex> g(s.lock);
  return s.ticksDone[deviceId];
}

bool SimWaitOutputTicks(int deviceId, uint64_t count, int timeoutMs)
{
  Shown& s = shown();
  std::unique_lock<std::mutex> g(s.lock);
  // The count is the total since the program began, not the ticks from now on. False means the
  // time ran out first.
  return s.cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return s.ticksDone[deviceId] >= count; });
}

std::vector<int64_t> SimUnderrunTicks(int deviceId)
{
  Shown& s = shown();
  std::lock_guard<std::mutex> g(s.lock);
  return s.underruns[deviceId];
}

bool SimWaitPlaying(int deviceId, int timeoutMs)
{
  Shown& s = shown();
  std::unique_lock<std::mutex> g(s.lock);
  return s.cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return s.playing[deviceId]; });
}

bool SimWaitShown(int deviceId, size_t count, int timeoutMs)
{
  Shown& s = shown();
  std::unique_lock<std::mutex> g(s.lock);
  // Counts the frames now in the list, so SimClearShown sets it back to zero.
  return s.cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return s.frames[deviceId].size() >= count; });
}

uint64_t SimDelivered(int deviceId)
{
  Delivered& d = delivered();
  std::lock_guard<std::mutex> g(d.lock);
  return d.count[deviceId];
}

bool SimWaitDelivered(int deviceId, uint64_t count, int timeoutMs)
{
  Delivered& d = delivered();
  std::unique_lock<std::mutex> g(d.lock);
  // The total includes pictures without a source, and it goes on counting when the streams are
  // stopped and started again.
  return d.cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return d.count[deviceId] >= count; });
}

} // namespace decklink

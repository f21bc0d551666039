#include "y4mClass.h"

#include <string.h>

#include <stdlib.h>

#include <algorithm>
#include <numeric>

#include "kvpool.h"
#include "pixconv.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace rawframe;

namespace {

const Traits kTraits = {
  "kvx_y4m",                            // tag
  "Y4M Raw YUV File",                   // type name
  184,                                  // type code
  CodecList::One,
  CodecVariant::Y,
  PositionFlags::Assigning,
  OverlappedVariant::None,
  nullptr,                              // no report of a missing stream in Read
  "kvx_HdtYuv::Write",
  "kvx_y4m::Write",
  "Problem opening YUV file for write",
  "Error writing y4m file",
  false,                                // no timecode
  false,                                // references name the frame
  false,
};

constexpr char kMarker[] = "FRAME\n";
constexpr uint32_t kMarkerBytes = 6;
// A write this far past the end of the file is refused rather than leaving
// a hole that Close would have to fill with black.
constexpr uint32_t kMaxWriteGap = 100000;

} // namespace

CMFy4m::CMFy4m(uint32_t openArg) : CMFRawFrame(openArg, kTraits) {}

CMFy4m::~CMFy4m() { Close(); }

void CMFy4m::FreeBuffers()
{
  CMFRawFrame::FreeBuffers();
  m_frameBuf = std::vector<uint8_t>();
  m_chromaBuf = std::vector<uint8_t>();
  m_bandBufs = std::vector<std::vector<uint8_t>>();
  m_index = std::vector<int64_t>();
  m_written = std::vector<bool>();
}

// ---------------------------------------------------------------------------
// Reading

y4m::Marker CMFy4m::readMarker(int64_t offset, uint32_t* length)
{
  if (offset >= m_fileSize) return y4m::Marker::End;
  uint8_t buf[y4m::kMaxLine];
  uint32_t want = uint32_t(std::min<int64_t>(sizeof(buf), m_fileSize - offset));
  KV_OVERLAPPED ov{};
  ov.Offset = uint32_t(uint64_t(offset));
  ov.OffsetHigh = uint32_t(uint64_t(offset) >> 32);
  uint32_t got = 0;
  if (!kvOSReadFile(m_hFile, buf, want, &got, &ov)) return y4m::Marker::Garbled;
  return y4m::parseMarker(buf, got, offset + got >= m_fileSize, length);
}

uint32_t CMFy4m::buildIndex()
{
  m_indexed = true;
  m_index.clear();
  int64_t pos = m_dataOffset;
  y4m::Marker mk = y4m::Marker::Ok;
  while (pos < m_fileSize && m_index.size() < 0xFFFFFFFEu) {
    uint32_t len = 0;
    mk = readMarker(pos, &len);
    if (mk != y4m::Marker::Ok) break;
    int64_t data = pos + len;
    if (data + m_frameBytes > m_fileSize) {
      mk = y4m::Marker::End;
      break;
    }
    m_index.push_back(data);
    pos = data + m_frameBytes;
  }
  if (mk == y4m::Marker::Garbled)
    warnf("No FRAME marker at byte %lld: the %zu frames before it are read", (long long)pos, m_index.size());
  else if (pos < m_fileSize)
    markCut(uint32_t(m_index.size()));
  return uint32_t(m_index.size());
}

// The file ends inside a frame: the whole frames are read, and the
// information record says the file was cut there.
void CMFy4m::markCut(uint32_t frames)
{
  warnf("File ends in a partial frame after %u whole frames", frames);
  char text[160];
  snprintf(text, sizeof text, XJQINFO_CUT_PREFIX "the file ends inside frame %u, after %u whole frames", frames, frames);
  KVFree(m_info.text[XJQID_WARNING]);
  m_info.text[XJQID_WARNING] = static_cast<char*>(KVAlloc(strlen(text) + 1));
  if (m_info.text[XJQID_WARNING]) memcpy(m_info.text[XJQID_WARNING], text, strlen(text) + 1);
}

void CMFy4m::setLength(uint32_t frames)
{
  m_vidInfo.length = frames;
  m_sysInfo.totalFrames = m_sysInfo.length = frames;
  if (videoHolder()) videoHolder()->format.video.length = frames;
}

uint32_t CMFy4m::ReadHeader()
{
  m_header.assign(y4m::kMaxLine, 0);
  uint32_t got = 0;
  KV_OVERLAPPED ov{};
  if (!kvOSReadFile(m_hFile, m_header.data(), y4m::kMaxLine, &got, &ov)) {
    warn("Unable to read file header ");
    got = 0;
  }
  y4m::StreamHeader sh;
  std::string why;
  switch (y4m::parseStreamHeader(m_header.data(), got, &sh, &why)) {
  case y4m::Parse::NotY4m:
    warnf("%s has no YUV4MPEG2 signature", m_fileName);
    return kFail;
  case y4m::Parse::Bad:
    warnf("%s: %s", m_fileName, why.c_str());
    return kFail;
  case y4m::Parse::Ok:
    break;
  }
  m_chroma = sh.chroma;
  m_layout = y4m::layoutOf(sh.chroma, sh.width, sh.height);
  m_frameBytes = m_layout.frame;
  m_dataOffset = sh.length;
  m_indexed = false;
  m_index.clear();
  m_markerLength = kMarkerBytes;

  uint32_t frames = 0;
  if (m_fileSize > m_dataOffset) {
    uint32_t len = 0;
    y4m::Marker mk = readMarker(m_dataOffset, &len);
    if (mk == y4m::Marker::Garbled) {
      warnf("%s: no FRAME marker after the stream header", m_fileName);
      return kFail;
    }
    if (mk == y4m::Marker::Ok) {
      // Offsets are computed while every marker has the first one's length;
      // the last frame's marker is checked here, each one when it is read.
      m_markerLength = len;
      uint64_t stride = uint64_t(len) + m_frameBytes;
      uint64_t count = uint64_t(m_fileSize - m_dataOffset) / stride;
      frames = uint32_t(std::min<uint64_t>(count, 0xFFFFFFFEu));
      uint32_t lastLen = 0;
      if (frames > 1 && (readMarker(m_dataOffset + int64_t(frames - 1) * int64_t(stride), &lastLen) !=
                           y4m::Marker::Ok ||
                         lastLen != len)) {
        frames = buildIndex();
      } else if (uint64_t(m_fileSize - m_dataOffset) > uint64_t(frames) * stride) {
        markCut(frames);
      }
    }
  }
  if (frames == 0) warnf("%s holds no whole frame", m_fileName);

  XJQVIDEO& v = m_vidInfo;
  v.bmi.width = int32_t(sh.width);
  v.bmi.height = int32_t(sh.height);
  v.bmi.bitCount = 16;
  v.bmi.compression = kFcc2vuy;
  v.fccHandler = kFcc2vuy;
  v.bmi.sizeImage = sh.width * sh.height * 2;
  v.frame = {0, 0, int32_t(sh.width), int32_t(sh.height)};
  v.suggestedBufferSize = roundUp(v.bmi.sizeImage, 4096);
  v.scale = sh.scale;
  v.rate = sh.rate;
  // The rows of the picture handed out, which hosts use as its pitch.
  v.bytesPerLine = sh.width * 2;
  v.pictureFlags = sh.interlace == 't'   ? XJQVID_FRAMETYPE_FIELDS | XJQVID_UPPER_FIELD_FIRST
                   : sh.interlace == 'b' ? XJQVID_FRAMETYPE_FIELDS
                                         : 0u;
  // The header says no primaries, transfer or matrix: those stay not known.
  XJQCOLOUR colour = xjqVideoColour(&v);
  colour.range = sh.fullRange ? 1u : 0u;
  xjqSetVideoColour(&v, colour);
  m_alignedFrameBytes = roundUp(v.bmi.sizeImage, m_align);
  setLength(frames);
  return 0;
}

int64_t CMFy4m::FrameOffset(uint32_t frame)
{
  if (m_indexed) return frame < m_index.size() ? m_index[frame] : -1;
  return m_dataOffset + m_markerLength + int64_t(frame) * (int64_t(m_markerLength) + m_frameBytes);
}

uint32_t CMFy4m::toPacked(const uint8_t* planes, uint8_t* out)
{
  const int32_t w = m_vidInfo.bmi.width;
  const int32_t h = m_vidInfo.bmi.height;
  const uint8_t* y = planes;
  const uint8_t* cb = planes + m_layout.luma;
  const uint8_t* cr = cb + m_layout.chroma;
  int32_t kind = 1;
  const uint32_t cw = uint32_t(w) / 2; // 4:2:2 chroma width
  switch (m_chroma) {
  case y4m::Chroma::C420: kind = 0; break;
  case y4m::Chroma::C422: kind = 1; break;
  case y4m::Chroma::C444:
  case y4m::Chroma::C444Alpha: kind = 2; break;
  case y4m::Chroma::C411: {
    // A 4:1:1 sample sits on every fourth pixel: the even 4:2:2 samples
    // are the 4:1:1 ones, the odd ones lie halfway to the next.
    m_chromaBuf.resize(size_t(cw) * h * 2);
    uint8_t* dcb = m_chromaBuf.data();
    uint8_t* dcr = dcb + size_t(cw) * h;
    const uint32_t last = m_layout.chromaW - 1;
    for (int32_t row = 0; row < h; ++row) {
      const uint8_t* scb = cb + size_t(row) * m_layout.chromaW;
      const uint8_t* scr = cr + size_t(row) * m_layout.chromaW;
      uint8_t* ocb = dcb + size_t(row) * cw;
      uint8_t* ocr = dcr + size_t(row) * cw;
      for (uint32_t x = 0; x < cw; ++x) {
        uint32_t k = x / 2, n = std::min(k + 1, last);
        ocb[x] = (x & 1) ? uint8_t((scb[k] + scb[n] + 1) / 2) : scb[k];
        ocr[x] = (x & 1) ? uint8_t((scr[k] + scr[n] + 1) / 2) : scr[k];
      }
    }
    cb = dcb;
    cr = dcr;
    break;
  }
  case y4m::Chroma::Mono:
    if (m_chromaBuf.size() != size_t(cw) * h * 2) m_chromaBuf.assign(size_t(cw) * h * 2, 128);
    cb = m_chromaBuf.data();
    cr = cb + size_t(cw) * h;
    break;
  }
  uint32_t r = cycbcr_fromplanar(y, cb, cr, out + 1, out, out + 2, w, h, 2 * w, w, kind);
  if (r != PC_OK) {
    errorf("Picture conversion failed: %s", pcResultText(r));
    return kFail;
  }
  return 0;
}

namespace {

// Rows of 8-bit 4:2:2 planes of an even width into UYVY rows (U Y V Y).
// The record a picture goes to is seldom in a cache (the threaded reader
// hands buffers round), so aligned rows are written around the caches: no
// read of each line before its write. Fenced before the band counts done.
void packUyvyRows(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, uint32_t w, uint32_t rows)
{
  const uint32_t cw = w / 2;
  for (uint32_t r = 0; r < rows; ++r) {
    const uint8_t* Y = y + size_t(r) * w;
    const uint8_t* U = u + size_t(r) * cw;
    const uint8_t* V = v + size_t(r) * cw;
    uint8_t* o = out + size_t(r) * w * 2;
    uint32_t x = 0; // chroma sites done
#if defined(__SSE2__)
    if ((reinterpret_cast<uintptr_t>(o) & 15) == 0)
      for (; x + 16 <= cw; x += 16) {
        const __m128i cu = _mm_loadu_si128(reinterpret_cast<const __m128i*>(U + x));
        const __m128i cv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(V + x));
        const __m128i y0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Y + 2 * x));
        const __m128i y1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Y + 2 * x + 16));
        const __m128i uvl = _mm_unpacklo_epi8(cu, cv), uvh = _mm_unpackhi_epi8(cu, cv);
        __m128i* d = reinterpret_cast<__m128i*>(o + 4 * x);
        _mm_stream_si128(d, _mm_unpacklo_epi8(uvl, y0));
        _mm_stream_si128(d + 1, _mm_unpackhi_epi8(uvl, y0));
        _mm_stream_si128(d + 2, _mm_unpacklo_epi8(uvh, y1));
        _mm_stream_si128(d + 3, _mm_unpackhi_epi8(uvh, y1));
      }
#endif
    for (; x < cw; ++x) {
      o[4 * x] = U[x];
      o[4 * x + 1] = Y[2 * x];
      o[4 * x + 2] = V[x];
      o[4 * x + 3] = Y[2 * x + 1];
    }
  }
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

// A band's planes stay in a core's cache between the read and the pack;
// half a core's L2 here, and few reads (three a band) per picture.
constexpr uint32_t kBandBytes = 512 * 1024;
// Reading and packing is bound by memory: more threads than this gain
// little on a quiet machine and lose on a loaded one, where every thread a
// run wakes may be preempted with its band half done.
constexpr int kMaxBandThreads = 4;

struct BandJob {
  CMFy4m* self;
  int64_t at;       // the picture's first byte in the file
  uint8_t* out;     // packed 4:2:2 picture
  uint32_t rows;    // rows of each band but the last
  std::atomic<uint32_t> code{0};
};

} // namespace

// Each band's rows of the three planes come from the file into the
// participant's own buffer and are packed from there: the bytes pass once
// from the page cache to the caller's record, as a copy would take them.
void CMFy4m::bandTask(void* context, int band, int participant)
{
  BandJob& j = *static_cast<BandJob*>(context);
  CMFy4m& f = *j.self;
  if (j.code.load(std::memory_order_relaxed)) return;
  const uint32_t w = uint32_t(f.m_vidInfo.bmi.width);
  const uint32_t h = uint32_t(std::abs(f.m_vidInfo.bmi.height));
  const uint32_t r0 = uint32_t(band) * j.rows;
  const uint32_t n = std::min(j.rows, h - r0);
  const uint32_t cw = f.m_layout.chromaW;
  uint8_t* y = f.m_bandBufs[size_t(participant)].data();
  uint8_t* cb = y + size_t(j.rows) * w;
  uint8_t* cr = cb + size_t(j.rows) * cw;
  uint32_t code = 0;
  if (!f.readAt(f.m_hFile, j.at + int64_t(r0) * w, y, n * w, &code) ||
      !f.readAt(f.m_hFile, j.at + f.m_layout.luma + int64_t(r0) * cw, cb, n * cw, &code) ||
      !f.readAt(f.m_hFile, j.at + f.m_layout.luma + f.m_layout.chroma + int64_t(r0) * cw, cr, n * cw, &code)) {
    uint32_t none = 0;
    j.code.compare_exchange_strong(none, code ? code : kFail);
    return;
  }
  uint8_t* o = j.out + size_t(r0) * w * 2;
  const int32_t kind = f.m_chroma == y4m::Chroma::C422 ? 1 : 2;
  if (kind == 1 && w % 2 == 0) {
    packUyvyRows(y, cb, cr, o, w, n);
    return;
  }
  if (cycbcr_fromplanar(y, cb, cr, o + 1, o, o + 2, int32_t(w), int32_t(n), int32_t(2 * w), int32_t(w), kind) !=
      PC_OK) {
    uint32_t none = 0;
    j.code.compare_exchange_strong(none, kFail);
  }
}

uint32_t CMFy4m::readPackedBands(int64_t at, uint8_t* out)
{
  const uint32_t w = uint32_t(m_vidInfo.bmi.width);
  const uint32_t h = uint32_t(std::abs(m_vidInfo.bmi.height));
  const uint32_t rowBytes = w + 2 * m_layout.chromaW;
  BandJob j;
  j.self = this;
  j.at = at;
  j.out = out;
  j.rows = std::max<uint32_t>(8, kBandBytes / std::max<uint32_t>(rowBytes, 1));
  const int bands = int((h + j.rows - 1) / j.rows);
  const int parts = std::min(kvPoolParticipants(), kMaxBandThreads);
  if (m_bandBufs.size() < size_t(parts)) m_bandBufs.resize(size_t(parts));
  for (auto& b : m_bandBufs)
    if (b.size() < size_t(j.rows) * rowBytes) b.resize(size_t(j.rows) * rowBytes);
  // A busy pool (another picture in flight) leaves the work to this thread.
  if (!kvPoolTryRun(bands, bandTask, &j, parts))
    for (int b = 0; b < bands; ++b) bandTask(&j, b, 0);
  return j.code.load();
}

uint32_t CMFy4m::ReadVideoData(uint32_t frame, DFRAME* rec, KV_OVERLAPPED* ov)
{
  if (frame >= m_vidInfo.length) {
    warnf("Frame %u is beyond the end of %s (%u frames)", frame, m_fileName, m_vidInfo.length);
    return kFail;
  }
  const uint32_t image = m_vidInfo.bmi.sizeImage;
  if (!rec->data || rec->capacity < image) {
    warnf("Frame buffer of %u bytes cannot hold a picture of %u", rec->data ? rec->capacity : 0, image);
    return kFail;
  }
  // 4:2:2 and 4:4:4 pictures are read in bands straight into the record;
  // the others in one read with their marker, then converted.
  const bool bands = m_chroma == y4m::Chroma::C422 || m_chroma == y4m::Chroma::C444;
  const uint32_t len = m_indexed ? 0 : m_markerLength; // a marker to check before the picture
  const int64_t at = m_indexed ? m_index[frame] : FrameOffset(frame) - len;
  const uint32_t first = len + (bands ? 0 : m_frameBytes);
  uint32_t code = 0;
  if (first) {
    m_frameBuf.resize(first);
    if (!readAt(m_hFile, at, m_frameBuf.data(), first, &code)) {
      warn("Unable to read video frame");
      return code;
    }
  }
  const uint8_t* buf = m_frameBuf.data();
  if (len && (memcmp(buf, "FRAME", 5) != 0 || memchr(buf, '\n', len) != buf + len - 1 || (len > 6 && buf[5] != ' '))) {
    warnf("Frame %u has no marker where markers of %u bytes put it; indexing the file", frame, len);
    setLength(buildIndex());
    if (frame >= m_vidInfo.length) {
      warnf("Frame %u is beyond the end of %s (%u frames)", frame, m_fileName, m_vidInfo.length);
      return kFail;
    }
    return ReadVideoData(frame, rec, ov);
  }
  if (bands) {
    if (uint32_t r = readPackedBands(at + len, rec->data)) {
      warn("Unable to read video frame");
      return r;
    }
  } else if (uint32_t r = toPacked(buf + len, rec->data)) {
    return r;
  }
  rec->flags |= DFRAME_F_VALID;
  rec->length = image;
  return 0;
}

// ---------------------------------------------------------------------------
// Writing

uint32_t CMFy4m::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (!isWriter()) {
    // A file opened for reading keeps its own format; only metadata is taken.
    if (info) CAMediaFile::SetFileInfo(0xFFFFFFFFu, nullptr, nullptr, nullptr, info);
    return 0;
  }
  if (vid) {
    uint32_t w = vid->bmi.width < 0 ? 0u : uint32_t(vid->bmi.width);
    uint32_t h = vid->bmi.height < 0 ? uint32_t(-int64_t(vid->bmi.height)) : uint32_t(vid->bmi.height);
    if (w == 0 || h == 0 || w > y4m::kMaxDimension || h > y4m::kMaxDimension || (w % 2)) {
      warnf("Cannot write a %dx%d picture (even widths and sizes up to %u are written)", vid->bmi.width,
            vid->bmi.height, y4m::kMaxDimension);
      return KVERR_MF_UNSUPPORTED_FORMAT;
    }
    if (!vid->rate || !vid->scale) {
      warnf("Cannot write a frame rate of %u/%u", vid->rate, vid->scale);
      return KVERR_MF_UNSUPPORTED_FORMAT;
    }
    if (m_headerWritten && (uint32_t(m_vidInfo.bmi.width) != w || uint32_t(m_vidInfo.bmi.height) != h ||
                            m_vidInfo.rate != vid->rate || m_vidInfo.scale != vid->scale)) {
      warn("The picture format cannot change once frames are written");
      return KVERR_MF_UNSUPPORTED_FORMAT;
    }
  }
  CAMediaFile::SetFileInfo(channel, sys, nullptr, aud, nullptr);
  if (info) {
    CAMediaFile::SetFileInfo(0xFFFFFFFFu, nullptr, nullptr, nullptr, info);
    if (m_tcType == -1) m_tcType = m_ltcTcType;
    if (m_tcType == -1) m_tcType = m_vitcTcType;
  }
  if (sys) m_maxFrames = std::max(m_maxFrames, sys->totalFrames);
  if (!vid) return sys ? 0 : kFail;

  // The colour space asked for: planar codes name it and are what Write
  // then takes; every other form is written as 4:2:2 from packed 4:2:2,
  // the form Read hands out. Other forms reach Write through the host's
  // conversion.
  uint32_t planarCode = 0;
  y4m::Chroma chroma = y4m::Chroma::C422;
  switch (vid->bmi.compression) {
  case PC_FMT_I420:
  case PC_FMT_YV12:
  case XJQ_FCC('I', 'Y', 'U', 'V'): planarCode = PC_FMT_I420; chroma = y4m::Chroma::C420; break;
  case PC_FMT_I422:
  case PC_FMT_YV16: planarCode = PC_FMT_I422; break;
  case PC_FMT_I444: planarCode = PC_FMT_I444; chroma = y4m::Chroma::C444; break;
  default: break;
  }
  if (m_headerWritten && (chroma != m_chroma || m_planarInput != (planarCode != 0))) {
    warn("The colour space cannot change once frames are written");
    return KVERR_MF_UNSUPPORTED_FORMAT;
  }
  m_chroma = chroma;
  m_planarInput = planarCode != 0;
  XJQVIDEO v = *vid;
  const uint32_t w = uint32_t(v.bmi.width);
  const uint32_t h = v.bmi.height < 0 ? uint32_t(-int64_t(v.bmi.height)) : uint32_t(v.bmi.height);
  if (v.bmi.size < 40) v.bmi.size = 40;
  v.bmi.width = int32_t(w);
  v.bmi.height = int32_t(h);
  v.bmi.planes = 1;
  m_layout = y4m::layoutOf(m_chroma, w, h);
  if (m_planarInput) {
    v.bmi.bitCount = m_chroma == y4m::Chroma::C420 ? 12 : m_chroma == y4m::Chroma::C444 ? 24 : 16;
    v.bmi.compression = planarCode;
    v.fccHandler = planarCode;
    v.bmi.sizeImage = m_layout.frame;
    v.bytesPerLine = w;
  } else {
    v.bmi.bitCount = 16;
    v.bmi.compression = kFcc2vuy;
    v.fccHandler = kFcc2vuy;
    v.bmi.sizeImage = w * h * 2;
    v.bytesPerLine = w * 2;
  }
  v.fccType = kFccVids;
  v.frame = {0, 0, int32_t(w), int32_t(h)};
  v.suggestedBufferSize = roundUp(v.bmi.sizeImage, 4096);
  v.fileType = m_traits.typeCode;
  m_interlace = (v.pictureFlags & XJQVID_FRAMETYPE_FIELDS) ? ((v.pictureFlags & XJQVID_UPPER_FIELD_FIRST) ? 't' : 'b')
                                                            : 'p';
  m_frameBytes = m_layout.frame;
  m_alignedFrameBytes = m_frameBytes + kMarkerBytes;
  if (vid->length && (!sys || sys->totalFrames == 0)) m_maxFrames = vid->length;
  m_vidInfo = v;

  if (!allocHolder(0, MFSTREAM_VIDEO)) {
    ErrOut("Open(0x%lX)", (unsigned long)kNoHolder);
    return kNoHolder;
  }
  tagMFSTREAMHOLDER* holder = videoHolder();
  holder->format.video = m_vidInfo;
  holder->format.video.length = 0;
  holder->nextFrame = 0;
  holder->editUnit = 0;
  m_videoMask = 1;
  return 0;
}

uint32_t CMFy4m::WriteHeader()
{
  if (m_headerWritten) return 0;
  if (!videoHolder()) return kFail;
  const uint32_t w = uint32_t(m_vidInfo.bmi.width);
  const uint32_t h = uint32_t(std::abs(m_vidInfo.bmi.height));
  // Pixel aspect from the picture aspect the host set, else from the size.
  uint32_t dar = (m_aspectCode && m_aspectCode != 0xFFFFFFFFu) ? m_aspectCode : aspectCode(m_vidInfo);
  uint64_t sarNum = uint64_t(dar >> 16) * h;
  uint64_t sarDen = uint64_t(dar & 0xFFFF) * w;
  if (sarNum && sarDen) {
    uint64_t g = std::gcd(sarNum, sarDen);
    sarNum /= g;
    sarDen /= g;
  }
  if (sarNum > 0xFFFF || sarDen > 0xFFFF) sarNum = sarDen = 0;
  std::string text = y4m::streamHeaderText(w, h, m_vidInfo.rate, m_vidInfo.scale, m_interlace, uint32_t(sarNum),
                                           uint32_t(sarDen), m_chroma);
  uint32_t code = 0;
  if (!writeAt(m_hFile, 0, text.data(), uint32_t(text.size()), &code)) {
    warnf("Cannot write the stream header of %s (system error %u)", m_fileName, code);
    ErrMsgOut(kWriteFailed, m_traits.writeFailLabel, 0, 0, 0, 0);
    return code;
  }
  m_header.assign(text.begin(), text.end());
  m_dataOffset = int64_t(text.size());
  m_markerLength = kMarkerBytes;
  return 0;
}

uint32_t CMFy4m::writeFrameAt(uint32_t frame, const uint8_t* data)
{
  int64_t at = m_dataOffset + int64_t(frame) * (int64_t(kMarkerBytes) + m_frameBytes);
  uint32_t code = 0;
  if (!writeAt(m_hFile, at, data, kMarkerBytes + m_frameBytes, &code)) {
    warnf("Cannot write frame %u of %s (system error %u)", frame, m_fileName, code);
    ErrMsgOut(kWriteFailed, m_traits.writeFailLabel, 0, 0, 0, 0);
    return code;
  }
  if (m_written.size() <= frame) m_written.resize(size_t(frame) + 1, false);
  m_written[frame] = true;
  return 0;
}

uint32_t CMFy4m::WriteVideoData(uint32_t frame, DFRAME* rec, KV_OVERLAPPED*)
{
  const uint32_t w = uint32_t(m_vidInfo.bmi.width);
  const uint32_t h = uint32_t(std::abs(m_vidInfo.bmi.height));
  const uint32_t image = m_vidInfo.bmi.sizeImage;
  uint32_t have = rec->data ? std::max(rec->capacity, rec->length) : 0;
  if (have < image) {
    warnf("Frame record holds %u bytes, a picture needs %u", have, image);
    return ErrMsgOut(kWriteFailed, m_traits.writeFailLabel, 0, 0, 0, 0);
  }
  if (frame > m_written.size() + kMaxWriteGap) {
    warnf("Frame %u lies too far beyond the %zu frames written", frame, m_written.size());
    return ErrMsgOut(kWriteFailed, m_traits.writeFailLabel, 0, 0, 0, 0);
  }
  m_frameBuf.resize(kMarkerBytes + m_frameBytes);
  uint8_t* buf = m_frameBuf.data();
  memcpy(buf, kMarker, kMarkerBytes);
  uint8_t* y = buf + kMarkerBytes;
  if (m_planarInput) {
    // The planes in the file's order already.
    memcpy(y, rec->data, m_layout.frame);
    return writeFrameAt(frame, buf);
  }
  uint8_t* cb = y + m_layout.luma;
  uint8_t* cr = cb + m_layout.chroma;
  const uint8_t* src = rec->data;
  uint32_t r = cycbcr_toplanar(src + 1, src, src + 2, y, cb, cr, int32_t(w), int32_t(h), int32_t(w), int32_t(2 * w), 1);
  if (r != PC_OK) {
    errorf("Picture conversion failed: %s", pcResultText(r));
    return ErrMsgOut(kWriteFailed, m_traits.writeFailLabel, 0, 0, 0, 0);
  }
  return writeFrameAt(frame, buf);
}

uint32_t CMFy4m::FinishWrite()
{
  if (!videoHolder()) return 0; // nothing was described, nothing is written
  if (!m_headerWritten) {
    uint32_t r = WriteHeader();
    if (r) return r;
    m_headerWritten = true;
  }
  bool gaps = std::find(m_written.begin(), m_written.end(), false) != m_written.end();
  if (!gaps && m_framesOwed == 0) return 0;
  // Frames skipped or announced but never written become black, so every
  // frame of the file has its marker.
  m_frameBuf.resize(kMarkerBytes + m_frameBytes);
  uint8_t* buf = m_frameBuf.data();
  memcpy(buf, kMarker, kMarkerBytes);
  memset(buf + kMarkerBytes, 16, m_layout.luma);
  memset(buf + kMarkerBytes + m_layout.luma, 128, size_t(m_layout.chroma) * 2);
  for (size_t i = 0; i < m_written.size(); ++i) {
    if (m_written[i]) continue;
    uint32_t r = writeFrameAt(uint32_t(i), buf);
    if (r) return r;
  }
  for (; m_framesOwed; --m_framesOwed) {
    uint32_t r = writeFrameAt(uint32_t(m_written.size()), buf);
    if (r) return r;
  }
  return 0;
}

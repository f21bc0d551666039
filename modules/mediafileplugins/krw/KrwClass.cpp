/*
 * Recognises, opens and decodes clips of raw frames behind a little-endian TIFF header, handing
 * out each frame as one 16-bit mosaic. CheckFile and Open share parseIfd, which finds the base
 * offset, and loadFrameTable, which lists the frame headers relative to that base. Open keeps both
 * in members with the picture size of the first frame, and Read depends on them, so a successful
 * Open must come first. For each picture Read fetches the frame's header, and decodeFrame follows
 * its four plane records, overwriting the scratch in m_coded and m_planes.
 */
#include "KrwClass.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "clipcore.h"
#include "krwdecode.h"
#include "tcconv.h"
#include "xjqimageinfo.h"
#ifdef KRW_DEVICE_METADATA
#include "devicemetadata.h"
#endif

using namespace rawframe;

namespace {

const Traits kTraits = {
  "kvx_krw",                            // tag
  "Krw",                                // type name
  141,                                  // type code
  CodecList::One,
  CodecVariant::Y,
  PositionFlags::None,
  OverlappedVariant::None,
  nullptr,
  "kvx_krw",
  "kvx_krw",
  "KRW clips are read only",
  "Unable to close krw file",
  true,                                 // timecode words
  true,                                 // references name the whole file
  true,
};

// The largest picture, 16384 x 16384 at two bytes a sample, takes 536870912 bytes, so sizeImage
// fits in 32 bits. The frame limit likewise keeps a table read to 80000000 bytes.
constexpr uint32_t kMaxSide = 16384;
constexpr uint32_t kMaxFrames = 10000000;

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

// The position travels in the overlapped record, split in halves: 0x100000010 becomes Offset 0x10
// and OffsetHigh 1. A short read counts as a failure.
bool readExact(KVHANDLE f, int64_t at, void* buf, uint32_t n)
{
  KV_OVERLAPPED ov{};
  ov.Offset = uint32_t(uint64_t(at));
  ov.OffsetHigh = uint32_t(uint64_t(at) >> 32);
  uint32_t done = 0;
  return kvOSReadFile(f, buf, n, &done, &ov) && done == n;
}

void krwLog(uint32_t level, const char* tagFmt, const char* text) { ErrFmtOut(level, 0, 0, tagFmt, text); }
void krwWarn(const char* text) { krwLog(KV_SEV_WARNING, "WARNING(kvx_krw): %s\n", text); }
void krwError(const char* text) { krwLog(KV_SEV_ERROR, "ERROR(kvx_krw): %s\n", text); }

} // namespace

CMFKrw::CMFKrw(uint32_t openArg) : CMFRawFrame(openArg, kTraits)
{
  m_audInfo.wfx.channels = 0;
  m_audInfo.wfx.avgBytesPerSec = 0;
  m_audInfo.wfx.blockAlign = 0;
  m_audInfo.suggestedBufferSize = 0;
  m_audInfo.sampleSize = 0;
}

CMFKrw::~CMFKrw() { Close(); }

// Takes the directory to start at byte 8, with its entry count there and 12-byte entries from byte
// 10. Each value is read as 32 bits, whatever type the entry gives. Absent tags leave the defaults
// of ifd, so callers can test base for 0 and the levels for -1.
bool CMFKrw::parseIfd(const uint8_t* h, size_t n, Ifd* ifd)
{
  if (n < 10 || h[0] != 'I' || h[1] != 'I') return false;
  // A count of 0x8000 or more turns negative, so the loop is skipped and the answer is false. Only
  // whole entries are read: 1952 header bytes hold 161, ending at 1942.
  int32_t entries = int16_t(le16(h + 8));
  for (int32_t i = 0; i < entries && 10 + size_t(i + 1) * 12 <= n; ++i) {
    const uint8_t* e = h + 10 + size_t(i) * 12;
    uint16_t tag = le16(e);
    uint32_t value = le32(e + 8);
    switch (tag) {
    case 258: ifd->bits = value; break;
    case 259:
      ifd->compression = int32_t(value);
      if (value != 1 && value != 9 && value != 10) ifd->compressionOk = false;
      break;
    case 50714: ifd->black = value; break;
    case 50717: ifd->white = value; break;
    case 50740: ifd->base = int32_t(value); break;
    default: break;
    }
  }
  return entries > 0;
}

// Walks the chain of frame headers when the file has no trailer: each must carry DCMH at byte 20,
// and the distance at byte 1466 leads to the next. The first header that fails ends the walk,
// keeping the frames before it, but fewer than two frames count as failure.
bool CMFKrw::rebuildFrameTable(KVHANDLE file, int64_t base, std::vector<int64_t>* table)
{
  printf("rebuild frame table.\n");
  table->clear();
  int64_t size = kvOSGetFileSizeEx(file, nullptr);
  int64_t r = 0;
  uint8_t fh[kFrameHeaderBytes];
  while (base + r + int64_t(kFrameHeaderBytes) <= size && table->size() < kMaxFrames) {
    if (!readExact(file, base + r, fh, kFrameHeaderBytes) || memcmp(fh + 20, "DCMH", 4) != 0) break;
    // A frame counts only when its planes lie whole in the file (a clip
    // cut by a crash ends at its last whole frame).
    bool whole = true;
    for (int i = 0; i < 4 && whole; ++i) {
      const uint8_t* d = fh + 1060 + 76 * i;
      // The end of a plane is counted from r without base, the same sum decodeFrame uses to read
      // it.
      whole = r + int64_t(le32(d)) + int64_t(le32(d + 4)) <= size;
    }
    if (!whole) break;
    table->push_back(r);
    uint32_t next = le32(fh + 1466);
    // A zero distance ends the chain after its frame is counted; without this stop the loop would
    // add the same frame again.
    if (next == 0) break;
    r += next;
  }
  if (table->size() > 1) return true;
  table->clear();
  return false;
}

bool CMFKrw::loadFrameTable(KVHANDLE file, int64_t base, std::vector<int64_t>* table)
{
  table->clear();
  int64_t size = kvOSGetFileSizeEx(file, nullptr);
  if (size <= 0) return false;
  // The trailer is looked for at the start of the last 4096-byte block. Taking size - 1 keeps an
  // exact multiple inside the file: 10000 gives 8192, and 8192 gives 4096. If that block holds
  // fewer than 256 bytes, the frames are walked instead.
  int64_t last = (size - 1) / 4096 * 4096;
  if (size - last >= 256) {
    uint8_t t[256];
    if (!readExact(file, last, t, sizeof t)) return false;
    if (memcmp(t, "KRWT", 4) == 0) {
      // The count is held in 64 bits so that count * 8 cannot wrap, and the table offset is
      // compared with the size before it is subtracted from it. A trailer that fails here refuses
      // the file, with no fall-back to the walk.
      uint64_t count = le32(t + 4), at = le64(t + 8);
      // The table must lie inside the file and name frames inside it.
      if (count == 0 || count > kMaxFrames || at > uint64_t(size) || count * 8 > uint64_t(size) - at) return false;
      std::vector<uint8_t> raw(size_t(count) * 8);
      if (!readExact(file, int64_t(at), raw.data(), uint32_t(raw.size()))) return false;
      for (size_t i = 0; i < count; ++i) {
        int64_t e = int64_t(le64(&raw[i * 8]));
        if (e < 0 || base + e + int64_t(kFrameHeaderBytes) > size) break;  // a table entry past the end
        table->push_back(e);
      }
      return !table->empty();
    }
  }
  return rebuildFrameTable(file, base, table);
}

// Answers 0 for a file this class takes, and also for a null or empty path. The tests form one
// else-if chain so that each outcome after the open reaches the single kvOSCloseFile below.
uint32_t CMFKrw::CheckFile(const char* path, uint32_t)
{
  if (!path || !*path) return 0;
  KVHANDLE f = kvOSCreateFile(path, KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr,
                              KV_OPEN_EXISTING, KV_FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == KV_INVALID_HANDLE_VALUE) return kFail;
  uint8_t h[kHeaderBytes];
  uint32_t r = 0;
  Ifd ifd;
  std::vector<int64_t> table;
  if (!readExact(f, 0, h, kHeaderBytes)) {
    krwWarn("Error: read DNG header\n");
    r = 0xFFFFFFFEu;
  } else if (h[0] != 'I' || h[1] != 'I') {
    krwWarn("Endian mismatch!\n");
    r = 0xFFFFFFFEu;
  } else if (!parseIfd(h, kHeaderBytes, &ifd) || !ifd.compressionOk) {
    if (!ifd.compressionOk) {
      krwError("Unexpected compression.\n");
      r = 0xFFFFFFFCu;
    } else {
      krwError("No DANRAW_HEADER!\n");
      r = 0xFFFFFFFDu;
    }
  } else if (ifd.base <= 0) {
    krwError("No DANRAW_HEADER!\n");
    r = 0xFFFFFFFDu;
  } else if (!loadFrameTable(f, ifd.base, &table) || table.size() <= 1) {
    r = kFail;
  }
  kvOSCloseFile(f);
  return r;
}

uint32_t CMFKrw::SetFileInfo(uint32_t, XJQSYSTEM*, XJQVIDEO*, XJQAUDIO*, XJQINFO*)
{
  error("KRW clips are read only");
  return kFail;
}

void CMFKrw::takeTexts(const uint8_t* fh)
{
  auto put = [&](int id, const char* text, size_t max) {
    if (id >= XJQINFO_TEXT_COUNT) return;
    size_t n = strnlen(text, max);
    // Allocated before the old text is freed, so a failed allocation keeps the old one. The
    // strnlen bound covers fields that fill their width without a terminator.
    char* copy = static_cast<char*>(KVAlloc(n + 1));
    if (!copy) return;
    memcpy(copy, text, n);
    copy[n] = 0;
    KVFree(m_info.text[id]);
    m_info.text[id] = copy;
  };
  static const struct {
    uint32_t at, max;
    int id;
  } kTexts[] = {{0, 20, 59},   {304, 32, 63},  {336, 32, 64},  {368, 32, 22},   {400, 64, 38},  {744, 27, 19},
                {772, 27, 23}, {828, 27, 30},  {856, 27, 16},  {884, 27, 17},   {1380, 32, 50}, {1416, 32, 51}};
  for (const auto& t : kTexts) put(t.id, reinterpret_cast<const char*>(fh + t.at), t.max);
  static const struct {
    uint32_t at;
    int id;
  } kNumbers[] = {{804, 73}, {812, 71}, {820, 67}};
  for (const auto& n : kNumbers) {
    char text[16];
    // Number 73 keeps its last four digits, 12345 becoming 2345. The other divisor changes only
    // 0xFFFFFFFF, which becomes 0.
    snprintf(text, sizeof text, "%u", le32(fh + n.at) % (n.id == 73 ? 10000u : 0xFFFFFFFFu));
    put(n.id, text, sizeof text);
  }
  // Info 68: the non-empty texts at 1024, 924 and 912, joined.
  std::string joined;
  for (const auto& part : {std::make_pair(1024u, 36u), std::make_pair(924u, 100u), std::make_pair(912u, 12u)})
    joined.append(reinterpret_cast<const char*>(fh + part.first), strnlen(reinterpret_cast<const char*>(fh + part.first), part.second));
  if (joined.size() > 83) joined.resize(83);
  if (!joined.empty()) put(68, joined.c_str(), joined.size());
}

uint32_t CMFKrw::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                      uint32_t flagsAndAttributes, uint32_t fileType)
{
  uint32_t r = m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType);
  if (r) return r;
  if (m_fCreateFile()) {
    m_videoMask = 1;
    m_audioMask = 0;
    error("KRW clips are read only");
    return kFail;
  }
  const char* path = m_fileName;
  m_hFile = kvOSCreateFile(path, KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr, KV_OPEN_EXISTING,
                           KV_FILE_ATTRIBUTE_NORMAL, nullptr);
  if (m_hFile == KV_INVALID_HANDLE_VALUE) return kFail;
  m_fileSize = kvOSGetFileSizeEx(m_hFile, nullptr);
  std::vector<uint8_t> h(kHeaderBytes);
  if (!readExact(m_hFile, 0, h.data(), kHeaderBytes)) {
    krwError("Error: read DNG header size\n");
    return 0xFFFFFFFEu;
  }
  if (h[0] != 'I' || h[1] != 'I') {
    krwError("Endian mismatch!\n");
    return 0xFFFFFFFEu;
  }
  Ifd ifd;
  // The answer is not needed here: a directory without entries leaves base at 0 and is refused
  // below.
  parseIfd(h.data(), kHeaderBytes, &ifd);
  if (!ifd.compressionOk) {
    krwError("Unexpected compression.\n");
    return 0xFFFFFFFCu;
  }
  if (ifd.base <= 0) {
    krwError("No DANRAW_HEADER!\n");
    return 0xFFFFFFFDu;
  }
  m_base = ifd.base;
  if (!loadFrameTable(m_hFile, m_base, &m_table)) {
    warnf("%s has no frame table and fewer than two whole frame headers", path);
    return kFail;
  }
  uint8_t fh[kFrameHeaderBytes];
  if (!readExact(m_hFile, m_base + m_table[0], fh, kFrameHeaderBytes)) {
    krwError("Error: read DANRAW\n");
    return 0xFFFFFFFCu;
  }
  if (memcmp(fh + 20, "DCMH", 4) != 0) {
    krwError("Error: signature.\n");
    return kBadSignature;
  }
  int32_t w = int32_t(le32(fh + 36)), hh = int32_t(le32(fh + 40));
  // Each 2 x 2 block takes one sample from each of the four planes, so both sides must be even.
  if (w <= 0 || hh <= 0 || w > int32_t(kMaxSide) || hh > int32_t(kMaxSide) || w % 2 || hh % 2) {
    errorf("%s: frames of %dx%d samples", path, w, hh);
    return kFail;
  }
  m_width = uint32_t(w);
  m_height = uint32_t(hh);
  XJQVIDEO& v = m_vidInfo;
  v.bmi.width = w;
  v.bmi.height = hh;
  v.bmi.compression = v.fccHandler = kFccGrbg;
  v.bmi.bitCount = 16;
  v.bmi.sizeImage = v.suggestedBufferSize = m_width * m_height * 2;
  v.bytesPerLine = m_width * 2;
  v.frame = {0, 0, w, hh};
  float f;
  memcpy(&f, fh + 212, 4);
  uint32_t tcType;
  // The negated test also catches NaN. The ladder below goes by upper bounds, so its order
  // matters: 23.976 takes 24000/1001, 24.0 fails the first test and takes 24/1, and 29.97 takes
  // 30000/1001.
  if (!(f >= 0)) f = 0;
  if (f < 24) v.rate = 24000, v.scale = 1001, tcType = 128;
  else if (f < 25) v.rate = 24, v.scale = 1, tcType = 1;
  else if (f < 29) v.rate = 25, v.scale = 1, tcType = 8;
  else if (f < 30) v.rate = 30000, v.scale = 1001, tcType = 4;
  else if (f < 50) v.rate = 30, v.scale = 1, tcType = 2;
  else if (f < 59) v.rate = 60000, v.scale = 1001, tcType = 16;
  else if (f < 60) v.rate = 60000, v.scale = 1001, tcType = 32;
  else if (f < 61) v.rate = 60, v.scale = 1, tcType = 64;
  else v.rate = 100, v.scale = 1, tcType = 68;
  v.length = uint32_t(m_table.size());
  m_frameBytes = v.bmi.sizeImage;
  takeTexts(fh);
  uint32_t start = 0;
  char tc[4];
  memcpy(tc, fh + 268, 4);
  if (tcconvTextToFrames(tc, tcType | 0x1200u, &start) == TCCONV_ERROR) start = 0;
  m_startTC = m_startTC2 = int32_t(start);
  // The development record: the picture's levels and neutral settings.
  XJQIMAGEINFO dev;
  xjqImageInfoInit(&dev);
  dev.blackLevel = ifd.black >= 0 ? int32_t(ifd.black) : 0;
  // Without a white level tag the sample depth supplies it, 12 bits giving 4095. From 32 bits up
  // the shift would be undefined, so -1 is stored.
  dev.whiteLevel = ifd.white >= 0 ? int32_t(ifd.white) : ifd.bits < 32 ? int32_t((1u << ifd.bits) - 1) : -1;
  if (void* block = KVAlloc(sizeof dev)) {
    memcpy(block, &dev, sizeof dev);
    // This slot holds a binary record, not a terminated string, though it is allocated and freed
    // like the texts.
    KVFree(m_info.text[XJQID_IMAGE_INFO]);
    m_info.text[XJQID_IMAGE_INFO] = static_cast<char*>(block);
  }
  r = allocVideoHolder();
  if (r) return r;
  videoHolder()->format.video = v;
  videoHolder()->kind = MFSTREAM_VIDEO;
  m_videoMask = 1;
  m_audioMask = 0;
  // The timecode type of the rate, in the fall-backs too.
  uint32_t type = v.rate == 24 ? 1 : (v.rate == 24000 || v.rate == 2398) ? 128 : (v.rate == 25 || v.rate == 50) ? 8
                  : (v.rate == 30 || v.rate == 60) ? 2 : (v.rate == 30000 || v.rate == 60000 || v.rate == 2997) ? 4 : 1;
  m_tcType = m_ltcTcType = m_vitcTcType = int32_t(type);
  DeriveSystemInfo(v.length);
  m_aspectCode = aspectCode(v);
#ifdef KRW_DEVICE_METADATA
  // The camera's side-car metadata beside the clip.
  LoadDeviceMetadata(path, &m_info);
#endif
  mfSetMediaInfo(path, this);
  logOpen(path);
  return 0;
}

uint32_t CMFKrw::readFrameHeader(uint32_t frame, uint8_t* fh)
{
  if (!readExact(m_hFile, m_base + m_table[frame], fh, kFrameHeaderBytes)) {
    krwError("Unable to read frame header");
    return kFail;
  }
  // Loading a trailer's table checks its entries only for range, so the signature is tested at
  // each read.
  if (memcmp(fh + 20, "DCMH", 4) != 0) {
    krwError("KRW frame signature bad");
    return kBadSignature;
  }
  return 0;
}

uint32_t CMFKrw::decodeFrame(uint32_t frame, const uint8_t* fh, DFRAME* rec)
{
  // The planes and the picture size told to the host come from the first frame, so a frame of
  // another size is refused.
  if (le32(fh + 36) != m_width || le32(fh + 40) != m_height) {
    errorf("A frame of %ux%u samples in a clip of %ux%u", le32(fh + 36), le32(fh + 40), m_width, m_height);
    return kFail;
  }
  // Here quarter is the samples in one plane, and maxCoded allows 16 bits for each plus 16 bytes:
  // 4096 x 2160 gives 2211840 and 4423696.
  const size_t quarter = size_t(m_width) * m_height / 4, maxCoded = size_t(m_width) * m_height / 2 + 16;
  for (int i = 0; i < 4; ++i) {
    const uint8_t* d = fh + 1060 + 76 * i;
    uint32_t size = le32(d + 4), shift = le32(d + 8);
    // The plane lies at the frame's table entry plus its offset.
    const int64_t offset = m_table[frame] + int64_t(le32(d));
    if (size > maxCoded || shift > 15) {
      krwError("error read plan data\n");
      return kBadPlane;
    }
    m_coded.resize(size);
    if (!readExact(m_hFile, offset, m_coded.data(), size)) {
      krwError("error read plan data\n");
      return kBadPlane;
    }
    // A plane record is 76 bytes: offset, size and shift, then 16 code lengths from byte 12 and 16
    // codes from byte 44.
    uint16_t lengths[16], codes[16];
    for (int k = 0; k < 16; ++k) {
      lengths[k] = le16(d + 12 + 2 * k);
      codes[k] = le16(d + 44 + 2 * k);
    }
    m_planes[i].assign(quarter, 0);
    size_t got = krw::decodePlane(lengths, codes, m_coded.data(), size, m_planes[i].data(), quarter, shift,
                                  m_width / 2);
    if (got < quarter) {
      ErrOut("codec error: %X!\n", unsigned(quarter - got));
      return kBadPlane;
    }
  }
  uint16_t* out = reinterpret_cast<uint16_t*>(rec->data);
  const size_t half = m_width / 2;
  for (uint32_t y = 0; y < m_height; y += 2) {
    uint16_t* r0 = out + size_t(y) * m_width;
    uint16_t* r1 = r0 + m_width;
    const size_t row = size_t(y / 2) * half;
    for (size_t k = 0; k < half; ++k) {
      r0[2 * k] = m_planes[0][row + k];
      r0[2 * k + 1] = m_planes[1][row + k];
      r1[2 * k] = m_planes[2][row + k];
      r1[2 * k + 1] = m_planes[3][row + k];
    }
  }
  return 0;
}

uint32_t CMFKrw::Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                      KV_OVERLAPPED* ov)
{
  uint32_t kind = type & MF_READ_TYPE_MASK;
  if (kind != MF_READ_VIDEO) return CMFRawFrame::Read(frame, count, channelMask, type, rec, ov);
  tagMFSTREAMHOLDER* holder = videoHolder();
  // Without a record the answer is the byte count of a picture, or 0 if there is none at this
  // frame; with a record it is an error code, 0 meaning success.
  if (!rec) return holder && frame < m_vidInfo.length ? m_frameBytes : 0;
  if (!holder || frame >= m_vidInfo.length) return kFail;
  if (type & MF_READ_REFERENCE) return videoReference(frame, rec);
  if (!holdsPicture(rec)) return kFail;
  uint8_t fh[kFrameHeaderBytes];
  uint32_t r = readFrameHeader(frame, fh);
  if (r) return r;
  rec->flags = (rec->flags & ~0x40008000u) | 0x10020000u;
  rec->positionFlags = 0;
  // Set before decoding, so a failed decode leaves the stream at this frame; success moves it on
  // by count.
  holder->nextFrame = frame;
  r = decodeFrame(frame, fh, rec);
  if (r) return r;
  setTimecodeWords(rec, frame);
  rec->length = m_frameBytes;
  rec->frameNumber = int32_t(frame);
  holder->nextFrame = int64_t(frame) + count;
  holder->lastFrame = frame;
  holder->lastSize = m_frameBytes;
  return 0;
}

/*
 * Reads and writes Jaleo stream files: a header with a signature, then uncompressed pictures at a
 * fixed stride of whole blocks. On reading, the header sets the geometry, an AIFF file of the same
 * base name supplies sound through m_companion, and an nclp text file gives the start timecode. On
 * writing, SetFileInfo settles the geometry and puts out a first header, WriteVideoData raises
 * m_framesWritten, and FinishWrite stores the final count and writes the nclp file. Block size and
 * revision for new files come from shared settings read in the constructor.
 */
#include "JaleoClass.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include "kvconfigkeys.h"
#include "tcconv.h"

using namespace rawframe;

namespace {

const Traits kTraits = {
  "kvx_Jaleo",                          // tag
  "SGO Jaleo",                          // type name
  69,                                   // type code
  CodecList::Two,
  CodecVariant::N,
  PositionFlags::Marking,
  OverlappedVariant::TwoHandle,
  "Jaleo",
  "kvjaleo",
  "Jaleo",
  "Unable to create Jaleo file",
  "Unable to write rev 3 file header.",
  true,                                 // timecode words
  false,                                // references name the frame
  true,                                 // a size query beyond the count answers 0
};

constexpr uint8_t kSignature[4] = {0x00, 0x06, 0x09, 0xCE};
constexpr uint32_t kMatchBytes = 428;
constexpr uint32_t kMaxSide = 16384;
constexpr uint32_t kMaxBlock = 1u << 26;
constexpr uint32_t kMaxWriteGap = 100000;
// Rate fields: the upper word of the rate as an IEEE double, stored low byte
// first, save 29.97, which Jaleo stores high byte first.
constexpr uint32_t kRate24 = 0x40380000u, kRate25 = 0x40390000u, kRate30 = 0x403E0000u, kRate48 = 0x40480000u;
constexpr uint32_t kRate24Old = 0x40240000u;  // what earlier writers stored for 24
constexpr uint8_t kRate2997Bytes[4] = {0x40, 0x3D, 0xF8, 0x51};

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void putBe(uint8_t* p, uint32_t v)
{
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}
void putLe(uint8_t* p, uint32_t v)
{
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Bytes of one picture without padding. At 720x486, 0xF0 gives 699840, 0xE8 gives 1049760 and 0xA4
// gives 699840 + 87480 = 787320. ReadHeader turns unknown codes into 0xE0 first, which takes the
// default of four bytes a pixel.
uint64_t imageSize(uint8_t format, uint64_t w, uint64_t h)
{
  switch (format) {
  case 0xA4: return 2 * w * h + 2 * w * h / 8;
  case 0xF0: return 2 * w * h;
  case 0xE8: return 3 * w * h;
  default: return 4 * w * h;
  }
}

// The smallest multiple of the block greater than the image.
uint64_t strideOf(uint64_t image, uint32_t block) { return image + block - image % block; }

bool exists(const std::string& path)
{
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

CMFJaleo::CMFJaleo(uint32_t openArg) : CMFRawFrame(openArg, kTraits)
{
  XJQVIDEO& v = m_vidInfo;
  v.fccHandler = v.bmi.compression;
  v.bmi.compression = kFcc2vuy;
  presetPicture(486, 16, 1440, 874080);
  m_audInfo.wfx.formatTag = 0;
  // Must come before the next two lines, which use the block size it loads.
  readSettings();
  m_sysInfo.ioAlignment = m_blockSize;
  m_dataOffset = m_blockSize;
}

CMFJaleo::~CMFJaleo() { Close(); }

// A last argument of 0 reads a value and 1 stores it. A value that cannot be read is replaced by
// its default and stored, and the configuration is saved once at the end if anything changed.
// ReadHeader later overrides the block size with the file's own.
void CMFJaleo::readSettings()
{
  const std::string key = kvcfgPluginKey("KVJaleo");
  bool changed = false;
  uint32_t v = kDefaultRevision;
  if (kvCFGValueDword(KV_CFG_SHARED, key.c_str(), "FileRevision", &v, 0) != 0) {
    v = kDefaultRevision;
    kvCFGValueDword(KV_CFG_SHARED, key.c_str(), "FileRevision", &v, 1);
    changed = true;
  }
  m_revision = v;
  v = kDefaultBlock;
  // A block must be a non-zero multiple of 1024 within the limit: 1500 falls back to the default,
  // 4096 is kept. Zero would also break the remainder in strideOf.
  if (kvCFGValueDword(KV_CFG_SHARED, key.c_str(), "BlockSize", &v, 0) != 0 || v == 0 || v % 1024 || v > kMaxBlock) {
    v = kDefaultBlock;
    kvCFGValueDword(KV_CFG_SHARED, key.c_str(), "BlockSize", &v, 1);
    changed = true;
  }
  m_blockSize = v;
  char text[4097] = {0};
  uint32_t len = sizeof text;
  if (kvCFGValueString(KV_CFG_SHARED, key.c_str(), "ProjectName", text, &len, 0) != 0) {
    text[0] = 0;
    uint32_t zero = 0;
    kvCFGValueString(KV_CFG_SHARED, key.c_str(), "ProjectName", text, &zero, 1);
    changed = true;
  }
  m_project = text;
  if (changed) kvCFGSave(KV_CFG_SHARED, nullptr, 0);
}

// Swaps the extension of the picture file's path. A dot counts only after the last slash, so
// /v1.2/shot with "nclp" gives /v1.2/shot.nclp instead of /v1.nclp.
std::string CMFJaleo::sibling(const char* extension) const
{
  std::string p = m_fileName;
  size_t slash = p.rfind('/');
  size_t dot = p.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) p.erase(dot);
  return p + "." + extension;
}

// Works from the rate in m_vidInfo, so ReadHeader or SetFileInfo must have set it. A scale of 0
// falls back to 30000/1001 instead of dividing by zero.
uint32_t CMFJaleo::tcType() const
{
  const XJQVIDEO& v = m_vidInfo;
  return vidGetTCType(v.scale ? double(v.rate) / v.scale : 30000.0 / 1001);
}

bool CMFJaleo::MatchFile(const char* path, KVHANDLE file)
{
  uint8_t b[kMatchBytes];
  return readMatchBytes(path, file, b, kMatchBytes) && memcmp(b, kSignature, 4) == 0;
}

uint32_t CMFJaleo::CheckFile(const char* path, uint32_t flags) { return checkFileSignature(path, flags, MatchFile); }

// ---------------------------------------------------------------------------
// Opening and reading

uint32_t CMFJaleo::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                        uint32_t flagsAndAttributes, uint32_t fileType)
{
  uint32_t r = CMFRawFrame::Open(name, access, shareMode, security, creation, flagsAndAttributes, fileType);
  if (r) return r;
  // Both steps return nothing, so a missing or faulty side file leaves the clip open. They follow
  // the base open because the timecode conversion needs the clip's rate.
  if (!isWriter()) {
    openCompanion();
    readStartTimecode();
  }
  return 0;
}

// Attaches the sound file beside the pictures, trying .aif before .aiff. Finding none is a normal
// case and stays silent, while one that cannot be used gives a warning; either way the clip goes
// on as pictures only.
void CMFJaleo::openCompanion()
{
  std::string aif = sibling("aif");
  if (!exists(aif)) aif = sibling("aiff");
  if (!exists(aif)) return;
  m_companion = mfOpen(aif.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr,
                       KV_OPEN_EXISTING, KV_FILE_ATTRIBUTE_NORMAL, 0);
  if (!m_companion) {
    warnf("The sound file %s beside the pictures cannot be opened; the clip opens as pictures only", aif.c_str());
    return;
  }
  uint32_t mask = 0;
  mfChannels(&m_companion, nullptr, &mask, nullptr);
  XJQAUDIO a{};
  if (!mask || mfGetFileInfo(&m_companion, mask, nullptr, nullptr, &a, nullptr) != 0) {
    warnf("%s holds no sound the host can read", aif.c_str());
    mfClose(&m_companion);
    m_companion = nullptr;
    return;
  }
  m_audInfo = a;
  tagMFSTREAMHOLDER* h = allocHolder(audioSlot(mask), MFSTREAM_AUDIO);
  if (h) h->format.audio = a;
  // Taking over the companion's own channel mask lets Read pass the caller's mask to it unchanged.
  m_audioMask = mask;
}

// Takes the first line with "T(" and copies the text from after the next spaces up to the closing
// bracket: "T(000 01:00:00:00)" gives "01:00:00:00", the form writeClipFile writes. Without the
// file, such a line or a valid timecode the start stays 0.
void CMFJaleo::readStartTimecode()
{
  m_startTC = 0;
  FILE* f = fopen(sibling("nclp").c_str(), "r");
  if (!f) return;
  char line[4097];
  while (fgets(line, sizeof line, f)) {
    const char* t = strstr(line, "T(");
    if (!t) continue;
    const char* s = strchr(t, ' ');
    if (!s) break;
    while (*s == ' ') ++s;
    char text[32] = {0};
    size_t n = 0;
    while (s[n] && s[n] != ')' && s[n] != '\n' && n + 1 < sizeof text) {
      text[n] = s[n];
      ++n;
    }
    uint32_t frames = 0;
    if (tcconvTextToFrames(text, TCCONV_FMT_TEXT | tcType(), &frames) != TCCONV_ERROR) m_startTC = int32_t(frames);
    else warnf("Start timecode \"%s\" of the clip description is not a timecode", text);
    break;
  }
  fclose(f);
}

uint32_t CMFJaleo::ReadHeader()
{
  m_header.assign(kHeaderBytes, 0);
  uint32_t code = 0;
  if (m_fileSize < int64_t(kHeaderBytes) || !readAt(m_hFile, 0, m_header.data(), kHeaderBytes, &code)) {
    warnf("%s is too short for a Jaleo header", m_fileName);
    return kFail;
  }
  const uint8_t* h = m_header.data();
  if (memcmp(h, kSignature, 4) != 0) {
    warnf("%s has no Jaleo signature", m_fileName);
    return kFail;
  }
  uint32_t revision = be32(h + 4);
  uint64_t count = be32(h + 8);
  uint32_t block = be32(h + 12);
  uint32_t width = be32(h + 20), height = be32(h + 24);
  uint8_t format = h[31];
  if (format != 0xA4 && format != 0xF0 && format != 0xE8) format = 0xE0;
  // These checks come before the size sums: strideOf divides by block, and 0xF0 pictures share
  // chroma between two neighbouring pixels, which needs an even width.
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide || block == 0 || block > kMaxBlock ||
      (format == 0xF0 && width % 2)) {
    warnf("%s: header gives %ux%u pictures in blocks of %u bytes", m_fileName, width, height, block);
    return kFail;
  }
  uint64_t image = imageSize(format, width, height);
  // An image that fills its blocks exactly still gets one more: 8192 bytes in blocks of 4096 step
  // by 12288. SetFileInfo uses the same rule.
  uint64_t stride = strideOf(image, block);
  if (stride > 0xFFFF0000ull) {
    warnf("%s: frames of %llu bytes are too large", m_fileName, (unsigned long long)image);
    return kFail;
  }
  // Revisions 1 and 2 start the pictures after one block, others after one stride. For 1920x1080
  // in 0xF0 with blocks of 4096, frame 0 lies at 4096 or at 4149248.
  uint64_t first = (revision == 1 || revision == 2) ? block : stride;
  if (!clampHeaderCount(&count, framesHeld(uint64_t(m_fileSize), first, image, stride))) return kFail;
  XJQVIDEO& v = m_vidInfo;
  bool yuv = format == 0xA4 || format == 0xF0;
  v.bmi.width = int32_t(width);
  // RGB gets a negative height, which marks rows as top first; YUV bitmaps are top first whatever
  // the sign.
  v.bmi.height = yuv ? int32_t(height) : -int32_t(height);
  v.bmi.bitCount = uint16_t(yuv ? 16 : format == 0xE8 ? 24 : 32);
  v.bmi.compression = v.fccHandler = yuv ? kFcc2vuy : 0;
  v.bytesPerLine = 2 * width;
  if (!yuv) v.bytesPerLine = width * (v.bmi.bitCount / 8u);
  v.frame = {0, 0, int32_t(width), int32_t(height)};
  v.bmi.sizeImage = uint32_t(image);
  v.suggestedBufferSize = uint32_t(stride);
  // Unlike the fields above, the rate is read low byte first. The bytes 40 3D F8 51 of a 29.97
  // file therefore read as 0x51F83D40, match no constant and reach the 30000/1001 default.
  uint32_t rate = le32(h + 32);
  if (rate == kRate24 || rate == kRate24Old) v.rate = 24, v.scale = 1;
  else if (rate == kRate25) v.rate = 25, v.scale = 1;
  else if (rate == kRate30) v.rate = 30, v.scale = 1;
  else if (rate == kRate48) v.rate = 48, v.scale = 1;
  else v.rate = 30000, v.scale = 1001;
  v.length = uint32_t(count);
  m_format = format;
  m_blockSize = block;
  m_dataOffset = int64_t(first);
  m_frameBytes = uint32_t(image);
  m_alignedFrameBytes = uint32_t(stride);
  return 0;
}

uint32_t CMFJaleo::ReadVideoData(uint32_t frame, DFRAME* rec, KV_OVERLAPPED*)
{
  return readPicture(frame, rec) ? kFail : 0;
}

// Sound comes from the companion file; without one the request goes to the base class, as picture
// requests do.
uint32_t CMFJaleo::Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                        KV_OVERLAPPED* ov)
{
  if ((type & MF_READ_TYPE_MASK) != MF_READ_AUDIO || !m_companion)
    return CMFRawFrame::Read(frame, count, channelMask, type, rec, ov);
  uint32_t r = mfReadFrame(&m_companion, frame, count, channelMask, type, rec, ov);
  if (rec && r == 0) rec->frameNumber = int32_t(frame);
  return r;
}

// ---------------------------------------------------------------------------
// Writing

uint32_t CMFJaleo::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (aud) {
    // The companion AIFF is written by the host's sound plug-ins; none is
    // installed for AIFF, so a clip with sound is refused rather than
    // written silently without it.
    error("Jaleo sound goes to a companion AIFF, which no installed plug-in writes");
    return kFail;
  }
  if (!vid) return CMFRawFrame::SetFileInfo(channel, sys, vid, aud, info);
  if (pictureFixed()) return kFail;
  uint32_t width, height;
  pictureSize(*vid, &width, &height);
  bool yuv = vid->bmi.compression == kFcc2vuy;
  bool rgb = vid->bmi.compression == 0 && (vid->bmi.bitCount == 24 || vid->bmi.bitCount == 32);
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide || (!yuv && !rgb) || (yuv && width % 2)) {
    errorf("A Jaleo file cannot hold %dx%d pictures of %u bits, code 0x%08X", vid->bmi.width, vid->bmi.height,
           vid->bmi.bitCount, vid->bmi.compression);
    return kFail;
  }
  // Apart from 30000/1001, only exact ratios pass: 50/2 counts as 25, while 24000/1001 leaves a
  // remainder and is refused.
  uint32_t whole = vid->scale ? vid->rate / vid->scale : 0;
  bool exact = vid->scale && vid->rate % vid->scale == 0;
  // 0 is a marker here, not a rate: WriteHeader sees it and copies kRate2997Bytes, whose byte
  // order differs from the others.
  if (vid->rate == 30000 && vid->scale == 1001) m_rateBytes = 0;  // written as its own bytes
  else if (exact && whole == 24) m_rateBytes = kRate24;
  else if (exact && whole == 25) m_rateBytes = kRate25;
  else if (exact && whole == 30) m_rateBytes = kRate30;
  else if (exact && whole == 48) m_rateBytes = kRate48;
  else {
    errorf("A Jaleo file cannot keep a frame rate of %u/%u", vid->rate, vid->scale);
    return kFail;
  }
  CAMediaFile::SetFileInfo(channel, sys, nullptr, nullptr, nullptr);
  if (info) {
    CAMediaFile::SetFileInfo(0xFFFFFFFFu, nullptr, nullptr, nullptr, info);
    if (m_tcType == -1) m_tcType = m_ltcTcType;
    if (m_tcType == -1) m_tcType = m_vitcTcType;
  }
  XJQVIDEO v = *vid;
  m_format = yuv ? 0xF0 : vid->bmi.bitCount == 32 ? 0xE0 : 0xE8;
  m_bottomUpCaller = rgb && vid->bmi.height > 0;
  v.bmi.height = yuv ? int32_t(height) : -int32_t(height);
  v.bmi.bitCount = uint16_t(yuv ? 16 : vid->bmi.bitCount);
  v.fccHandler = v.bmi.compression;
  v.bytesPerLine = width * (v.bmi.bitCount / 8u);
  v.frame = {0, 0, int32_t(width), int32_t(height)};
  m_frameBytes = v.bmi.sizeImage = uint32_t(imageSize(m_format, width, height));
  m_alignedFrameBytes = v.suggestedBufferSize = uint32_t(strideOf(m_frameBytes, m_blockSize));
  m_dataOffset = m_revision >= 3 ? m_alignedFrameBytes : m_blockSize;
  v.length = 0;
  m_vidInfo = v;
  if (!allocHolder(0, MFSTREAM_VIDEO)) {
    ErrOut("Open(0x%lX)", (unsigned long)kNoHolder);
    return kNoHolder;
  }
  videoHolder()->format.video = v;
  videoHolder()->nextFrame = 0;
  m_videoMask = 1;
  // Cleared before WriteHeader, which stores it: the header on disk says 0 frames until
  // FinishWrite writes it again.
  m_framesWritten = 0;
  return WriteHeader() ? kFail : 0;
}

// Writes the region before frame 0 in one piece. Without a video holder no picture has been set
// up, so it writes nothing and reports success.
uint32_t CMFJaleo::WriteHeader()
{
  if (!videoHolder()) return 0;
  const XJQVIDEO& v = m_vidInfo;
  // The header region reaches frame 0; the bytes after the 4096 of the
  // header are zero.
  std::vector<uint8_t> hb(size_t(m_dataOffset), 0);
  uint8_t* h = hb.data();
  memcpy(h, kSignature, 4);
  putBe(h + 4, m_revision);
  putBe(h + 8, m_framesWritten);
  putBe(h + 12, m_blockSize);
  putBe(h + 16, 1);
  putBe(h + 20, uint32_t(v.bmi.width));
  // The frame rectangle holds the height as a positive number, whereas bmi.height is negative for
  // RGB.
  putBe(h + 24, uint32_t(v.frame.bottom));
  h[30] = 3;
  h[31] = m_format;
  if (m_rateBytes) putLe(h + 32, m_rateBytes);
  else memcpy(h + 32, kRate2997Bytes, 4);
  putLe(h + 36, 224);
  uint32_t code = 0;
  if (!writeAt(m_hFile, 0, h, uint32_t(hb.size()), &code)) {
    warn(m_revision >= 3 ? "Unable to write rev 3 file header." : "Unable to write rev 1,2 file header.");
    return code;
  }
  return 0;
}

uint32_t CMFJaleo::Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                         KV_OVERLAPPED* ov)
{
  if ((type & MF_READ_TYPE_MASK) == MF_READ_AUDIO) {
    if (!rec) return 0;
    ErrMsgOut(kNoStream, "Jaleo", 0, 0, 0, 0);
    return kFail;
  }
  m_headerWritten = true;  // SetFileInfo wrote it
  return CMFRawFrame::Write(frame, count, channelMask, type, rec, ov);
}

uint32_t CMFJaleo::WriteVideoData(uint32_t frame, DFRAME* rec, KV_OVERLAPPED* ov)
{
  if (frame > m_framesWritten + kMaxWriteGap) {
    errorf("Frame %u lies more than %u frames past the last written", frame, kMaxWriteGap);
    return ErrMsgOut(kWriteFailed, m_traits.writeFailLabel, 0, 0, 0, 0);
  }
  uint32_t r;
  if (m_bottomUpCaller && rec->data && std::max(rec->capacity, rec->length) >= m_frameBytes) {
    const uint32_t rows = uint32_t(m_vidInfo.frame.bottom), pitch = m_frameBytes / rows;
    std::vector<uint8_t> top(m_frameBytes);
    for (uint32_t y = 0; y < rows; ++y)
      memcpy(&top[size_t(y) * pitch], rec->data + size_t(rows - 1 - y) * pitch, pitch);
    DFRAME copy = *rec;
    copy.data = top.data();
    copy.capacity = copy.length = m_frameBytes;
    // Null replaces ov because top is freed when this block ends, which an overlapped write could
    // outlast.
    r = CMFRawFrame::WriteVideoData(frame, &copy, nullptr);
  } else {
    r = CMFRawFrame::WriteVideoData(frame, rec, ov);
  }
  // Frames may come out of order: after 5 and then 2 the count stays 6. A pending write counts as
  // written.
  if (r == 0 || r == kIoPending) m_framesWritten = std::max(m_framesWritten, frame + 1);
  else ErrOut("Jaleo(0x%lX)", (unsigned long)kWriteFailed);
  return (r == 0 || r == kIoPending) ? r : kWriteFailed;
}

// The count is final only now, so the header is written a second time. The clip file follows even
// if that fails, and trouble with it gives a warning, not an error code.
uint32_t CMFJaleo::FinishWrite()
{
  if (!videoHolder()) return 0;
  uint32_t r = WriteHeader();
  writeClipFile();
  return r;
}

void CMFJaleo::writeClipFile()
{
  std::string path = sibling("nclp");
  std::string base = m_fileName;
  size_t slash = base.rfind('/');
  if (slash != std::string::npos) base.erase(0, slash + 1);
  size_t dot = base.rfind('.');
  if (dot != std::string::npos) base.erase(dot);
  kvOSDeleteFile(path.c_str());
  char tc[32] = {0};
  uint32_t start = m_startTC > 0 ? uint32_t(m_startTC) : 0u;
  tcconvFramesToText(start, 0xB0100u | tcType(), tc);
  FILE* f = fopen(path.c_str(), "w");
  if (!f) {
    warnf("Unable to write the clip description %s", path.c_str());
    return;
  }
  // One past the highest frame written: 100 gives l(100) and the inclusive range s(0) e(99).
  const int L = int(m_framesWritten);
  std::string project = m_project.empty() ? std::string() : "p(" + m_project + ") ";
  fprintf(f, "C(\n");
  fprintf(f, "f(%d) l(%d)\n", 0, L);
  fprintf(f, "p( W(%d) n(%s)\n", L, base.c_str());
  fprintf(f, ")\n");
  fprintf(f, "d(\n");
  fprintf(f, " I(\n");
  fprintf(f, "  s(%d) e(%d) i(%d)\n", 0, L - 1, 1);
  fprintf(f, "  L( d(Xfs.dev) %sn(L_%s.js%%05d) f(YUV422))\n", project.c_str(), base.c_str());
  fprintf(f, "  H( d(Xfs.dev) %sn(%s.js%%05d) f(YUV422))\n", project.c_str(), base.c_str());
  fprintf(f, " )\n");
  // readStartTimecode finds this line by "T(" and skips to the first space, so both must keep this
  // form.
  fprintf(f, "T(000 %s)\n", tc);
  fprintf(f, ")\n");
  fprintf(f, ")\n");
  // Buffered text may reach the disk only here, so a failed write can first show up in fclose.
  if (fclose(f) != 0) warnf("Unable to write the clip description %s", path.c_str());
}

// Closes the picture file first, then the companion, whose failure replaces the earlier result.
// Clearing m_companion keeps a second Close, such as the destructor's, from closing it again.
uint32_t CMFJaleo::Close()
{
  uint32_t r = CMFRawFrame::Close();
  if (m_companion) {
    uint32_t c = mfClose(&m_companion);
    if (c) {
      ErrFmtOut(KV_SEV_CAUTION, 0, 0, "CAUTION(kvx_Jaleo): %s\n", "Error closing Jaleo audio file");
      r = c;
    }
    m_companion = nullptr;
  }
  return r;
}

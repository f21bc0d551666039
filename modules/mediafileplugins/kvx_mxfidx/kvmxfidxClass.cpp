/*
 * Opens an index of an MXF file and answers picture and sound reads from the media file that the
 * index describes. Open identifies the form of the index: the KLV forms are turned into
 * m_frameTable, while a frame table stays in m_indexTable and is looked up on each read. Read
 * hands over to readVideo or readAudio, which either report where the bytes lie or fetch them
 * through mediaForData, elementThere and readMedia. Positions count from the start of the complete
 * file, and m_restoreOffset says where the media file on disk begins in it. Decoded pictures come
 * from a second reader, m_decoding, opened when first needed.
 */
#include "kvmxfidxClass.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include "kvaudio.h"
#include "kvcc.h"
#include "kvresult.h"
#include "kvcfg.h"
#include "kvlog.h"
#include "kvos.h"
#include "mfcodecoptions.h"
#include "tcconv.h"
#include "xjqutil.h"

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;
// The file is an index of this reader's, and refused: no other reader opens it.
constexpr uint32_t kRefused = KVERR_MF_OPEN_REFUSED;
constexpr uint32_t kWhole = 0x40000000u;   // reference asked for the whole stream
constexpr uint32_t kRefFlags = 0x10000001u;
constexpr uint32_t kMpegCodec = 0x3130374Du;  // "M701"
constexpr uint32_t kMpgv = 0x7667706Du;       // "mpgv"
constexpr size_t kMediaHeaderBytes = 16376;

void error(const char* fmt, const char* what, const std::string& path)
{
  ErrFmtOut(0xC0000000u, 0, 0, fmt, what, path.c_str());
}

// realpath resolves links and ".." parts, so the folder test in inTree judges where a file really
// lies. A path that does not exist gives an empty string.
std::string absolute(const std::string& path)
{
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// Reads from byte `from` to the end of the file. More than 0x7FFFFFFF bytes are refused because
// the read call takes a 32-bit count; a file that ends exactly at `from` succeeds with an empty
// vector.
bool readWhole(KVHANDLE h, std::vector<uint8_t>& out, int64_t from)
{
  int64_t size = 0;
  if (kvOSGetFileSizeEx(h, &size) < 0 || size < from || size - from > 0x7FFFFFFF) return false;
  out.resize(size_t(size - from));
  uint32_t done = 0;
  return kvOSSeek(h, from) == from && (out.empty() || (kvOSReadFile(h, out.data(), uint32_t(out.size()), &done, nullptr) &&
                                                       done == out.size()));
}

// Compares a 16-byte coding label. Apart from the D-10 labels and the one spelled out in `other`,
// the first 13 bytes must equal `head`, bytes 13 and 14 must be one of the listed pairs, and byte
// 15 must be zero: an ending of 4, 2, 0 is taken, while 4, 1, 0 is not.
bool isMpeg2(const uint8_t* l)
{
  static const uint8_t head[13] = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x03, 0x04, 0x01, 0x02, 0x02, 0x01};
  static const uint8_t pairs[6][2] = {{4, 2}, {2, 3}, {4, 3}, {3, 3}, {4, 0}, {2, 2}};
  static const uint8_t other[16] = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01,
                                    0x04, 0x01, 0x02, 0x02, 0x01, 0x02, 0x00, 0x00};
  if (memcmp(l, other, 16) == 0) return true;
  if (mxfidx::isD10Coding(l)) return true;
  if (memcmp(l, head, 13) != 0 || l[15] != 0) return false;
  for (const auto& p : pairs)
    if (l[13] == p[0] && l[14] == p[1]) return true;
  return false;
}

} // namespace

// Fills in a 720x480, 24-bit, 30000/1001 picture and 16-bit stereo sound at 48 kHz, which stand
// wherever an index gives no value of its own. The numbers belong together: 720 * 3 = 2160 bytes a
// line, times 480 lines is 1036800; 48000 samples of 4 bytes make 192000 bytes a second, and the
// sound buffer holds half of that.
CMFMxfIdx::CMFMxfIdx(uint32_t openArg) : CAMediaFile(openArg)
{
  XJQVIDEO& v = m_vidInfo;
  v.bmi.size = std::max<uint32_t>(v.bmi.size, 40);
  v.bmi.planes = 1;
  v.bmi.bitCount = 24;
  v.bmi.width = 720;
  v.bmi.height = 480;
  v.bmi.compression = 0;
  v.bmi.sizeImage = 1036800;
  v.fccType = XJQ_FCC('v', 'i', 'd', 's');
  v.rate = 30000;
  v.scale = 1001;
  v.quality = -1;
  v.suggestedBufferSize = 1296000;
  v.bytesPerLine = 2160;
  v.frame = XJQRECT{0, 0, 720, 480};
  XJQAUDIO& a = m_audInfo;
  a.wfx.formatTag = 1;
  a.wfx.channels = 2;
  a.wfx.samplesPerSec = 48000;
  a.wfx.avgBytesPerSec = 192000;
  a.wfx.blockAlign = 4;
  a.wfx.bitsPerSample = 16;
  a.fccType = XJQ_FCC('a', 'u', 'd', 's');
  a.fccHandler = XJQ_FCC('t', 'w', 'o', 's');
  a.scale = 4;
  a.rate = 192000;
  a.suggestedBufferSize = 96000;
  a.sampleSize = 4;
  XJQSYSTEM& s = m_sysInfo;
  s.framePeriodUs = 33366;
  s.dataRate = 226594;
  s.ioAlignment = 2048;
  s.largestFrame = 1392000;
  s.width = 720;
  s.height = 480;
  s.scale = 1001;
  s.rate = 30000;
}

CMFMxfIdx::~CMFMxfIdx() { Close(); }

uint32_t CMFMxfIdx::CheckFile(const char* path, uint32_t flags)
{
  // A missing or empty path is answered with "take", as there is no content to judge; a request to
  // create a file is refused, since this class cannot write.
  if (!path || !*path) return MF_CHECK_TAKE;
  if (flags & MF_CHECK_CREATE) return MF_CHECK_REFUSE;
  KVHANDLE h = kvOSCreateFile(path, KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr,
                              KV_OPEN_EXISTING, KV_FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == KV_INVALID_HANDLE_VALUE) return MF_CHECK_REFUSE;
  uint8_t head[512];
  uint32_t done = 0;
  // A short index (a frame table of a few frames) is read as it is.
  const bool read = kvOSReadFile(h, head, sizeof head, &done, nullptr) && done >= 16;
  kvOSCloseFile(h);
  return read && mxfidx::identify(head, done) != mxfidx::Form::Unknown ? MF_CHECK_TAKE : MF_CHECK_REFUSE;
}

// A regular file inside the index's folder tree, made absolute; "" for
// anything else.
std::string CMFMxfIdx::inTree(const std::string& path) const
{
  const std::string c = absolute(path);
  struct stat st;
  if (c.empty() || stat(c.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
  // The prefix has to end at a folder boundary. With the index in /a/idx, the file /a/idx2/x.mxf
  // shares the first six characters but has '2' where '/' must follow, so it is refused. The root
  // folder is exempt because its name already ends in the slash.
  if (c.compare(0, m_indexDir.size(), m_indexDir) != 0 || (m_indexDir != "/" && c[m_indexDir.size()] != '/'))
    return std::string();
  return c;
}

uint32_t CMFMxfIdx::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                         uint32_t flagsAndAttributes, uint32_t fileType)
{
  // The base's own open step comes first, and a non-zero result from it is passed on before the
  // index is touched.
  if (uint32_t r = m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType)) return r;
  if (m_fCreateFile()) return kFail;
  KVHANDLE h = kvOSCreateFile(name, KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr,
                              KV_OPEN_EXISTING, KV_FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == KV_INVALID_HANDLE_VALUE) return kFail;
  uint8_t head[512];
  uint32_t done = 0;
  if (!kvOSReadFile(h, head, sizeof head, &done, nullptr) || done < 16) {
    kvOSCloseFile(h);
    return kFail;
  }
  const std::string index = absolute(name);
  const size_t slash = index.rfind('/');
  // An index directly in the root has its slash at position 0, where substr would give an empty
  // folder name; "/" is stored instead, the value inTree tests for.
  m_indexDir = slash == std::string::npos || slash == 0 ? std::string("/") : index.substr(0, slash);
  char drive[8] = {}, folder[KV_MAX_PATH] = {}, base[KV_MAX_PATH] = {}, ext[KV_MAX_PATH] = {}, media[KV_MAX_PATH] = {};
  kvOSSplitPath(index.c_str(), drive, folder, base, ext);
  // The media file is assumed to lie beside the index under the same base name: /a/clip.idx leads
  // to /a/clip.mxf. Whether it exists is not checked here, so an index opens without its media
  // file, and SetMode can name another one later.
  kvOSMakePath(media, drive, folder, base, ".mxf");
  m_mxfPath = media;

  const mxfidx::Form form = mxfidx::identify(head, done);
  std::vector<uint8_t> body;
  std::string why;
  uint32_t r = kFail;
  switch (form) {
  case mxfidx::Form::Unknown:
    kvOSCloseFile(h);
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_mxfidx): %s\n", "\nVXQ Index File Incompatible - this version is not supported ");
    return kFail;
  case mxfidx::Form::GzipKlv: {
    std::vector<uint8_t> packed;
    const bool ok = readWhole(h, packed, 0);
    // The handle is closed as soon as the bytes are in memory, ahead of the error checks, so none
    // of the exits below has to close it.
    kvOSCloseFile(h);
    if (!ok) return kFail;
    const int code = mxfidx::inflateIndex(packed.data(), packed.size(), body, why);
    if (code) {
      if (code < -16) ErrOut("WARNING: Uncompress size error %d, file may be truncated or corrupt ", code);
      ErrOut("\nERROR: Unable to open mxfidx file: %d ", code);
      error("ERROR(kvx_mxfidx): %s: '%s'\n", why.c_str(), index);
      // Running out of memory says nothing about the index, so it returns kFail directly and
      // bypasses the change to kRefused further down. Other inflate errors mean a damaged index
      // and are refused here.
      return code == KV_COMPRESS_ERR_NOMEM ? kFail : kRefused;
    }
    // Has to run before openKlv: it works on the header bytes that openKlv parses, and its result
    // selects the layout used to locate the frames.
    m_generalLayout = mxfidx::repairHeader(body);
    r = openKlv(body.data(), body.size());
    break;
  }
  case mxfidx::Form::PlainKlv:
  case mxfidx::Form::FrameTable: {
    const bool table = form == mxfidx::Form::FrameTable;
    // A frame table is read from byte 0 into the member m_indexTable, because later reads look
    // their frames up in it. A plain KLV index skips its first 16 bytes and goes into the local
    // body, which is not needed once openKlv has built m_frameTable.
    const bool ok = readWhole(h, table ? m_indexTable : body, table ? 0 : 16);
    kvOSCloseFile(h);
    if (!ok) {
      ErrOut("\nError getting idx size %d 0x%08X ", kvOSGetLastError(), kvOSGetLastError());
      return kFail;
    }
    r = table ? openFrameTable() : openKlv(body.data(), body.size());
    break;
  }
  }
  // An index this reader cannot take is damaged: no other reader makes
  // pictures of its bytes.
  if (r == kFail) r = kRefused;
  uint32_t show = 1;
  // When the setting cannot be read, show goes back to 1 and is handed to the configuration as the
  // value to keep.
  if (kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "ShowFilePlugin", &show, 0) != 0) {
    show = 1;
    kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "ShowFilePlugin", &show, 1);
  }
  if (show && r == 0) ErrOut("\nkvx_mxfidx(%s)  ", index.c_str());
  return r;
}

// Copies what the header gives over the values already held; a zero rate, size or channel count
// leaves the old ones in place. It must run before setTimecodes, which uses the picture rate, and
// before holder, which copies the formats into the streams.
void CMFMxfIdx::applyHeader(const mxfidx::HeaderInfo& info)
{
  XJQVIDEO& v = m_vidInfo;
  if (info.rate && info.scale) {
    v.rate = m_sysInfo.rate = info.rate;
    v.scale = m_sysInfo.scale = info.scale;
    // Microseconds a frame: rate 25 and scale 1 give 40000. The product is taken in 64 bits
    // because a scale above 4294 would overflow 32.
    m_sysInfo.framePeriodUs = uint32_t(1000000ull * info.scale / info.rate);
  }
  if (info.width > 0 && info.height > 0) {
    v.bmi.width = m_sysInfo.width = info.width;
    v.bmi.height = m_sysInfo.height = info.height;
    v.frame = XJQRECT{0, 0, info.width, info.height};
    v.suggestedBufferSize = info.suggestedBuffer;
    if (info.bitsPerPixel) v.bmi.bitCount = uint16_t(info.bitsPerPixel);
    if (info.bytesPerLine) v.bytesPerLine = info.bytesPerLine;
    // Field-based pictures set 0x100 and clear 0x200; otherwise both bits are cleared, so the
    // default or an earlier header cannot leave one of them set.
    v.pictureFlags = info.fieldBased ? (v.pictureFlags & ~0x200u) | 0x100u : v.pictureFlags & ~0x300u;
  }
  // The fallback works the ratio out from m_vidInfo, so it has to follow the size update above.
  m_aspectCode = info.aspect ? info.aspect : vidGetAspectRatio(&v);
  if (info.channels) {
    XJQAUDIO& a = m_audInfo;
    a.wfx.channels = uint16_t(info.channels);
    a.wfx.bitsPerSample = uint16_t(info.bitsPerSample);
    if (info.blockAlign) a.wfx.blockAlign = uint16_t(info.blockAlign);
    if (info.soundRate && info.soundScale) {
      a.rate = info.soundRate;
      a.scale = info.soundScale;
    }
    a.fccHandler = info.soundHandler;
  }
}

// Derives timecode types and start values from m_info. It runs after applyHeader, since a
// drop-frame type is chosen from the picture rate.
void CMFMxfIdx::setTimecodes()
{
  mxfidx::Timecode& t1 = m_info.timecode1;
  // t1 is a reference, so this changes m_info too. With a first start of 0 and a second of 90000,
  // both m_startTC and m_startTC2 become 90000.
  if (t1.start == 0) t1 = m_info.timecode2;
  auto type = [this](const mxfidx::Timecode& t) {
    // Drop-frame timecode takes the true picture rate, such as 30000/1001 = 29.97. Otherwise the
    // rounded base counts, such as 30, with 25 standing in for a base of zero.
    const double fps = t.dropFrame ? double(m_vidInfo.rate) / double(m_vidInfo.scale ? m_vidInfo.scale : 1)
                                   : double(t.roundedBase ? t.roundedBase : 25);
    return int32_t(vidGetTCType(fps));
  };
  m_tcType = m_ltcTcType = type(t1);
  m_vitcTcType = type(m_info.timecode2);
  m_startTC = int32_t(t1.start);
  m_startTC2 = int32_t(m_info.timecode2.start);
}

// Returns the stream of a slot, allocating it on first use, and copies the current m_vidInfo or
// m_audInfo into it. Later changes to those members do not reach the stream, so callers set them
// first or update the stream's copy themselves. A slot out of range or a failed allocation gives
// null.
tagMFSTREAMHOLDER* CMFMxfIdx::holder(uint32_t slot, bool video)
{
  if (slot >= MF_STREAM_SLOTS) return nullptr;
  if (!m_streams[slot]) m_streams[slot] = m_AllocAStream();
  tagMFSTREAMHOLDER* h = m_streams[slot];
  if (!h) {
    ErrOut("Open(0x%lX)", (unsigned long)kNoHolder);
    return nullptr;
  }
  if (video) {
    h->format.video = m_vidInfo;
    h->kind = MFSTREAM_VIDEO;
  } else {
    h->format.audio = m_audInfo;
    h->kind = MFSTREAM_AUDIO;
  }
  return h;
}

// Takes the formats from the frame table's own header, then lets the media file's header refine
// them. m_frameTableForm is set first because readVideo and readAudio use it to choose between
// m_indexTable and m_frameTable.
uint32_t CMFMxfIdx::openFrameTable()
{
  m_frameTableForm = true;
  std::string why;
  if (!mxfidx::parseFrameTable(m_indexTable.data(), m_indexTable.size(), m_table, why)) {
    error("ERROR(kvx_mxfidx): %s: '%s'\n", why.c_str(), fileName());
    return kFail;
  }
  m_videoMask = 1;
  strcpy(m_sysInfo.typeName, "MXF OP1a");
  m_sysInfo.fileType = m_vidInfo.fileType = m_audInfo.fileType = m_fileType = kReportedType;
  XJQVIDEO& v = m_vidInfo;
  v.bmi.compression = v.fccHandler = kMpgv;
  v.bmi.width = m_sysInfo.width = int32_t(m_table.width);
  v.bmi.height = m_sysInfo.height = int32_t(m_table.height);
  v.frame = XJQRECT{0, 0, int32_t(m_table.width), int32_t(m_table.height)};
  v.rate = m_sysInfo.rate = m_table.rate;
  v.scale = m_sysInfo.scale = m_table.scale;
  m_sysInfo.dataRate = m_table.bitRate / 1000;
  v.bmi.sizeImage = v.suggestedBufferSize = m_table.imageSize;
  m_sysInfo.totalFrames = m_sysInfo.length = v.length = m_table.frames;
  if (!holder(0, true)) return kNoHolder;
  if (m_table.pairs) {
    XJQAUDIO& a = m_audInfo;
    a.wfx.samplesPerSec = m_table.sampleRate;
    a.wfx.bitsPerSample = uint16_t(m_table.bits);
    a.wfx.channels = 2;
    a.wfx.blockAlign = uint16_t(m_table.bytesPerSample * 2);
    if (a.wfx.formatTag == 1) {
      // Whole bytes for each sample, times two channels: 16 bits give 4, while 20 and 24 bits both
      // give 6. The byte rate, scale and buffer size follow from it; at 48 kHz an alignment of 4
      // gives 192000 bytes a second and a buffer of 96000.
      a.wfx.blockAlign = uint16_t((m_table.bits + 7) / 8 * 2);
      a.wfx.avgBytesPerSec = a.wfx.samplesPerSec * a.wfx.blockAlign;
      a.sampleSize = a.scale = a.wfx.blockAlign;
      a.rate = a.wfx.avgBytesPerSec;
      a.suggestedBufferSize = a.wfx.avgBytesPerSec / 2;
    }
    m_audioMask = m_table.pairMask;
    // Layout A keeps the two channels set above; the other layout counts its channels from the
    // pair mask.
    if (!m_table.layoutA) a.wfx.channels = uint16_t(totalChannels(m_audioMask));
    for (uint32_t p = 0; p < m_table.pairs; ++p)
      if (!holder(MF_AUDIO_STREAM_BASE + p, false)) return kNoHolder;
  }
  // Comes last so that the media file's header overrides the index's formats. Its outcome does not
  // matter to the open, which has succeeded by now.
  readMediaHeader();
  return 0;
}

// The media file's own header (its first bytes) for the formats and the
// timecode a frame table does not carry. Nothing here fails the open.
void CMFMxfIdx::readMediaHeader()
{
  KVHANDLE h = kvOSCreateFile(m_mxfPath.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING,
                              KV_FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == KV_INVALID_HANDLE_VALUE) return;
  // Zero bytes follow the part that is read, and the parser is told just the count that arrived.
  std::vector<uint8_t> block(kMediaHeaderBytes + 1024, 0);
  uint32_t done = 0;
  const bool ok = kvOSReadFile(h, block.data(), uint32_t(kMediaHeaderBytes), &done, nullptr);
  kvOSCloseFile(h);
  if (!ok) return;
  // Header and info are built as locals and moved into the members once both steps have succeeded,
  // so a media header that cannot be parsed leaves the index's formats untouched.
  auto header = std::make_unique<mxfidx::Header>();
  size_t end = 0;
  mxfidx::HeaderInfo info;
  if (!header->read(block.data(), done, &end) || !header->walk(info)) return;
  m_info = info;
  applyHeader(info);
  setTimecodes();
  // Stream 0 was given its copy of m_vidInfo before this header was read, so it is refreshed here.
  if (m_streams[0]) m_streams[0]->format.video = m_vidInfo;
  m_header = std::move(header);
}

// Parses the header partition, checks the picture coding, builds m_frameTable and then sets up the
// streams. The body belongs to the caller and is gone afterwards, so whatever reads need later
// must be in the members by the end.
uint32_t CMFMxfIdx::openKlv(const uint8_t* body, size_t size)
{
  m_header = std::make_unique<mxfidx::Header>();
  size_t headerEnd = 0;
  if (!m_header->read(body, size, &headerEnd)) {
    error("ERROR(kvx_mxfidx): %s: '%s'\n", "the index's header partition is damaged", fileName());
    return kFail;
  }
  if (!m_header->walk(m_info)) return kFail;
  applyHeader(m_info);
  if (!isMpeg2(m_info.pictureCoding)) {
    error("ERROR(kvx_mxfidx): %s: '%s'\n", "the indexed pictures are not MPEG-2", fileName());
    return kFail;
  }
  m_vidInfo.bmi.compression = m_vidInfo.fccHandler = kMpegCodec;
  int64_t expected = m_info.pictureDuration;
  // A negative duration means the header gives no frame count, so one is estimated from the
  // index's size: 9000000 bytes give 1000 * 300 = 300000 frames. The division comes first, so a
  // body under 9000 bytes gives 0.
  if (expected < 0) expected = int64_t(size / 9000) * 300;
  mxfidx::KlvScan scan;
  if (!mxfidx::locateFirst(body, size, headerEnd, m_generalLayout, scan) ||
      !mxfidx::buildFrameTable(body, size, m_generalLayout, expected, scan)) {
    error("ERROR(kvx_mxfidx): %s: '%s'\n", scan.error.c_str(), fileName());
    return kFail;
  }
  m_frameTable.swap(scan.frames);
  // An index that ends before the frames its header counts (a cut or
  // unfinished copy) opens with the frames it lists, but says so.
  if (m_info.pictureDuration > int64_t(m_frameTable.size()))
    ErrOut("WARNING(kvx_mxfidx): '%s' lists frames 0 to %lld only, of the %lld its header gives; the index is cut "
           "short\n",
           fileName(), (long long)m_frameTable.size() - 1, (long long)m_info.pictureDuration);
  // From here on the number of frames actually listed is the length, so the range checks in the
  // read methods agree with the table.
  m_info.pictureDuration = int64_t(m_frameTable.size());
  m_sysInfo.totalFrames = m_sysInfo.length = m_vidInfo.length = uint32_t(m_frameTable.size());
  // This pointer refers into m_frameTable, so the vector must not grow or be replaced while it is
  // set; Close clears both together.
  m_currentEntry = &m_frameTable[0];
  m_currentFrame = 0;
  setTimecodes();
  if (m_info.video) {
    m_videoMask = 1;
    if (!holder(0, true)) return kNoHolder;
  }
  const uint32_t channels = std::min<uint32_t>(m_info.channels, 32);
  // One bit a channel: two channels give 3. Shifting a 32-bit one by 32 is undefined, so the full
  // mask is written out.
  m_audioMask = channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1;
  if (m_audioMask) {
    const double fps = double(m_vidInfo.rate) / double(m_vidInfo.scale ? m_vidInfo.scale : 1);
    // A sound duration equal to the picture count is taken as being in frames and converted to
    // samples: 250 frames at 25 a second and 48 kHz become 480000. Other durations are taken as
    // sample counts.
    m_audInfo.length = m_info.soundDuration == expected || m_info.soundDuration == m_info.pictureDuration
                           ? uint32_t(double(m_vidInfo.length) / fps * m_audInfo.wfx.samplesPerSec)
                           : uint32_t(m_info.soundDuration);
  } else if (!m_info.video) {
    // An index with neither pictures nor sound has nothing to serve.
    return kFail;
  }
  for (uint32_t i = 0; i < channels; ++i) {
    tagMFSTREAMHOLDER* h = holder(MF_AUDIO_STREAM_BASE + i, false);
    if (!h) return kNoHolder;
    // Sound is handed out in pairs whatever the file's layout, so a stream describes two channels:
    // 4 bytes for both at 16 bits, and 8 for the wider samples, which readAudio delivers in 32-bit
    // places.
    h->format.audio.wfx.channels = 2;
    h->format.audio.wfx.blockAlign = m_audInfo.wfx.bitsPerSample == 16 ? 4 : 8;
  }
  strcpy(m_sysInfo.typeName, "MXF OP1a");
  m_sysInfo.fileType = m_vidInfo.fileType = m_audInfo.fileType = m_fileType = kReportedType;
  // holder copied m_vidInfo before the file type was known, so the stream's copy is set
  // separately.
  if (m_streams[0]) m_streams[0]->format.video.fileType = kReportedType;
  return 0;
}

// Releases the decoding reader, the media file and the frame table. Handles and pointers are reset
// as they are released, so the destructor can call this again after an explicit Close.
uint32_t CMFMxfIdx::Close()
{
  m_setClose();
  if (m_decoding) mfClose(&m_decoding);
  m_decoding = nullptr;
  closeMedia();
  m_frameTable.clear();
  // It pointed into the table just cleared; left set, findEntry would return it for the same frame
  // number.
  m_currentEntry = nullptr;
  return 0;
}

uint32_t CMFMxfIdx::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  // The base's answer is passed on (a failure stays a failure).
  uint32_t r = CAMediaFile::SetFileInfo(channel, sys, vid, aud, nullptr);
  if (!info) return kFail;
  // The info record goes to the base in a call of its own, without the channel records. If both
  // calls fail, the first one's code is returned.
  const uint32_t ri = CAMediaFile::SetFileInfo(uint32_t(-1), nullptr, nullptr, nullptr, info);
  // A type of -1 counts as not set and is filled from m_ltcTcType, or from m_vitcTcType when that
  // is -1 as well.
  if (m_tcType == -1) m_tcType = m_ltcTcType != -1 ? m_ltcTcType : m_vitcTcType;
  return r ? r : ri;
}

// The MXF reader of the media file for decoded pictures: only the whole
// file (a partial copy lacks the header a decoder starts from), only a
// regular file in the index's folder tree; tried once.
MFHANDLE CMFMxfIdx::decodingReader()
{
  if (m_decodingTried || m_restoreOffset != 0) return m_decoding;
  // Set before the attempt, so a media file that cannot be opened costs one try and one warning
  // instead of one for each request. SetMode clears it when it installs another media file.
  m_decodingTried = true;
  const std::string path = inTree(m_mxfPath);
  if (!path.empty())
    m_decoding = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr,
                        KV_OPEN_EXISTING, 0, 0);
  if (!m_decoding)
    ErrOut("WARNING(kvx_mxfidx): no decoded pictures: the media file '%s' cannot be opened whole\n", m_mxfPath.c_str());
  return m_decoding;
}

uint32_t CMFMxfIdx::GetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  const uint32_t r = CAMediaFile::GetSysInfo(channel, sys, vid, aud, info);
  // The decoded form of the pictures is the media file's reader's.
  XJQVIDEO dv{};
  // Asking for the picture format can therefore open the media file's reader. Without that reader
  // the caller gets the index's own description.
  MFHANDLE h = vid && r == 0 && m_videoMask ? decodingReader() : nullptr;
  if (h && mfGetSysInfo(&h, channel, nullptr, &dv, nullptr, nullptr) == 0) {
    // These five values describe the decoded pictures. Size, rate and length stay those of the
    // index, which decides the frames that can be read.
    vid->bmi.compression = dv.bmi.compression;
    vid->bmi.bitCount = dv.bmi.bitCount;
    vid->bmi.sizeImage = dv.bmi.sizeImage;
    vid->bytesPerLine = dv.bytesPerLine;
    vid->fccHandler = dv.fccHandler;
  }
  return r;
}

uint32_t CMFMxfIdx::SetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  const uint32_t r = CAMediaFile::SetSysInfo(channel, sys, vid, aud, info);
  MFHANDLE h = vid && m_videoMask ? decodingReader() : nullptr;
  if (h) {
    // The reader is given a copy, so the caller's record keeps what the base left in it. The
    // result returned is the base's.
    XJQVIDEO asked = *vid;
    mfSetSysInfo(&h, channel, nullptr, &asked, nullptr, nullptr);
  }
  return r;
}

uint32_t CMFMxfIdx::ReadUnc(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                            KV_OVERLAPPED* ov, uint32_t flags)
{
  // Picture reads that want decoded data go to the media file's reader. Reference reads and sound
  // stay with the base, as they do not need a decoder.
  MFHANDLE h = (type & MF_READ_TYPE_MASK) == MF_READ_VIDEO && !(type & MF_READ_REFERENCE) ? decodingReader() : nullptr;
  if (!h) return CAMediaFile::ReadUnc(frame, count, channelMask, type, rec, ov, flags);
  return mfReadFrameUnc(&h, frame, count, channelMask, type, rec, ov, flags);
}

uint32_t CMFMxfIdx::Write(uint32_t, uint32_t, uint32_t, uint32_t, DFRAME*, KV_OVERLAPPED*) { return kFail; }

// Read completes its work before it returns and ignores its overlapped argument, so there is
// nothing to wait for.
uint32_t CMFMxfIdx::GetOverlappedResult(KV_OVERLAPPED*, uint32_t*, int) { return 0; }

uint32_t CMFMxfIdx::Length() { return m_vidInfo.length; }

uint32_t CMFMxfIdx::m_GetCodecPrivateData(XJQVIDEO** data, uint32_t* size)
{
  return mfAnswerVideoRecord(m_vidInfo, data, size);
}

// Answers the two start timecodes and item 233, the media file's name and restore offset, and
// passes other commands to the base. A return of 1 means the command was dealt with.
uint32_t CMFMxfIdx::SetMode(MEDIACMD* cmd)
{
  if (!cmd) return kFail;
  if (cmd->command == MCMD_GET_ITEM && cmd->item == MCMD_ITEM_METADATA && (cmd->value == 4097 || cmd->value == 4099)) {
    // Value 4097 asks for the first start timecode and 4099 for the second; when the first was 0
    // in the file, setTimecodes has made them equal.
    cmd->start = cmd->value == 4097 ? m_startTC : m_startTC2;
    cmd->flags |= 0x140;
    cmd->value = 1;
    return 1;
  }
  if (cmd->item != 233 || (cmd->command != MCMD_GET_ITEM && cmd->command != MCMD_SET_ITEM)) return CAMediaFile::SetMode(cmd);
  if (cmd->command == MCMD_GET_ITEM) {
    snprintf(reinterpret_cast<char*>(cmd->data), sizeof cmd->data, "%s", m_mxfPath.c_str());
    // The 64-bit offset is split over two 32-bit fields, high half in start and low half in end:
    // 0x123456789 gives 1 and 0x23456789. The setting branch below joins them the same way.
    cmd->start = int32_t(uint32_t(uint64_t(m_restoreOffset) >> 32));
    cmd->end = int32_t(uint32_t(uint64_t(m_restoreOffset)));
    return 1;
  }
  // The name may fill the whole data field without a terminator, so it is copied into a buffer one
  // byte longer and ended there.
  char given[sizeof cmd->data + 1];
  memcpy(given, cmd->data, sizeof cmd->data);
  given[sizeof cmd->data] = 0;
  struct stat st;
  if (stat(given, &st) != 0) return 1;
  const std::string path = inTree(given[0] == '/' ? std::string(given) : m_indexDir + "/" + given);
  if (path.empty()) {
    ErrOut("WARNING(kvx_mxfidx): media file '%s' is not a file in the index's folder '%s'; refused\n", given,
           m_indexDir.c_str());
    return kFail;
  }
  m_mxfPath = path;
  // This reader belongs to the former media file. Closing it and clearing the tried flag lets
  // decodingReader open the new one on the next request.
  if (m_decoding) mfClose(&m_decoding);
  m_decoding = nullptr;
  m_decodingTried = false;
  // The offset counts when both flag bits are set; otherwise the file is taken as complete. The
  // casts to uint32_t keep a negative low half from spreading its sign into the high half: start 1
  // and end -1 join to 0x1FFFFFFFF.
  m_restoreOffset = (cmd->flags & 0x100) && (cmd->flags & 0x400)
                        ? int64_t((uint64_t(uint32_t(cmd->start)) << 32) | uint32_t(cmd->end))
                        : 0;
  // The old handle has to be closed first, because openMedia keeps a handle that is already open.
  closeMedia();
  openMedia();
  // The open was tried just now, so mediaForData need not try again on the first read; the
  // misplaced-element message may appear once more for the new file.
  m_openOnFirstRead = false;
  m_misplacedLogged = false;
  return 1;
}

bool CMFMxfIdx::openMedia()
{
  // An open handle is kept, so this can be called after a failed read without knowing whether that
  // read closed the file.
  if (m_mxfHandle != KV_INVALID_HANDLE_VALUE) return true;
  m_mxfHandle = kvOSCreateFile(m_mxfPath.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr,
                               KV_OPEN_EXISTING, KV_FILE_ATTRIBUTE_NORMAL, nullptr);
  return m_mxfHandle != KV_INVALID_HANDLE_VALUE;
}

void CMFMxfIdx::closeMedia()
{
  if (m_mxfHandle != KV_INVALID_HANDLE_VALUE) kvOSCloseFile(m_mxfHandle);
  m_mxfHandle = KV_INVALID_HANDLE_VALUE;
}

// Bytes at `position` of the complete file from the media file, which
// begins at the restore offset. A position before it is not in the file.
bool CMFMxfIdx::readMedia(int64_t position, uint8_t* dst, uint32_t bytes, uint32_t* done)
{
  *done = 0;
  // With a restore offset of 1000, position 1500 of the complete file is byte 500 of the media
  // file, and position 900 is refused.
  const int64_t at = position - m_restoreOffset;
  if (at < 0 || m_mxfHandle == KV_INVALID_HANDLE_VALUE) return false;
  if (!bytes) return true;
  // A failed seek or a short read closes the handle. A caller that wants to go on after such a
  // failure has to call openMedia, as elementThere and readAudio do.
  if (kvOSSeek(m_mxfHandle, at) != at || !kvOSReadFile(m_mxfHandle, dst, bytes, done, nullptr) || *done != bytes) {
    closeMedia();
    return false;
  }
  return true;
}

// Whether the media file holds an element of `size` bytes whose value
// starts at `valueAt` (of the complete file): its key and length field end
// there. A partial copy named without its restore offset (or another file
// under the media file's name) has other bytes at the index's places,
// which must not be handed out as the frame's. Logged once per open.
bool CMFMxfIdx::elementThere(int64_t valueAt, int64_t size, bool picture, const char* what, uint32_t n)
{
  // A 16-byte KLV key and a length field of up to 9 bytes take 25 bytes at most; the shortest form
  // is 17, the least room accepted below.
  uint8_t head[25];
  const int64_t room = valueAt - m_restoreOffset;
  // Takes as many of the bytes before the value as the file holds, up to 25: room for 5000 gives
  // 25, room for 18 gives 18, and a negative room gives 0.
  const uint32_t want = uint32_t(std::max<int64_t>(0, std::min<int64_t>(room, int64_t(sizeof head))));
  uint32_t got = 0;
  bool ok = room >= 17 && readMedia(valueAt - want, head, want, &got) && mxfidx::elementEndsAt(head, got, size, picture);
  if (!ok && m_mxfHandle == KV_INVALID_HANDLE_VALUE) openMedia();  // a short read closed it
  // A key the restored part's start may cut cannot be looked at whole; the
  // restore offset the caller gave vouches for the value.
  if (!ok && m_restoreOffset > 0 && room >= 0 && room < int64_t(sizeof head)) return true;
  if (!ok && !m_misplacedLogged) {
    m_misplacedLogged = true;
    ErrOut("ERROR(kvx_mxfidx): %s %u: the media file '%s' holds no element at byte %lld where the index places it "
           "(a partial copy needs its restore offset); such reads are refused\n",
           what, n, m_mxfPath.c_str(), (long long)(valueAt - m_restoreOffset));
  }
  return ok;
}

// The media file for a data read: opened on the first one (only a regular
// file in the index's folder tree). Without one a read is an error, never
// an empty success.
bool CMFMxfIdx::mediaForData(const char* what, uint32_t where)
{
  // The open is tried on the first data read and the flag is cleared whatever happens, so a
  // missing file is not searched for again on each read. SetMode can still supply one.
  if (m_openOnFirstRead && m_mxfHandle == KV_INVALID_HANDLE_VALUE) {
    m_openOnFirstRead = false;
    const std::string path = inTree(m_mxfPath);
    if (!path.empty()) {
      m_mxfPath = path;
      openMedia();
    }
  }
  if (m_mxfHandle != KV_INVALID_HANDLE_VALUE) return true;
  ErrOut("ERROR(kvx_mxfidx): %s %u: no media file '%s' to read from\n", what, where, m_mxfPath.c_str());
  return false;
}

const mxfidx::FrameEntry* CMFMxfIdx::findEntry(uint32_t n)
{
  // The last entry is remembered, so the picture and sound reads of one frame share a single
  // lookup. A number past the table gives null and leaves the remembered entry alone.
  if (m_currentEntry && m_currentFrame == n) return m_currentEntry;
  if (n >= m_frameTable.size()) return nullptr;
  m_currentEntry = &m_frameTable[n];
  m_currentFrame = n;
  return m_currentEntry;
}

uint32_t CMFMxfIdx::Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                         KV_OVERLAPPED*)
{
  // An empty channel mask means channel 0. For pictures a count of 0 is treated as 1; for sound it
  // is passed on unchanged.
  const uint32_t c = channelMask ? findChannel(channelMask, nullptr, 0) : 0;
  switch (type & MF_READ_TYPE_MASK) {
  case MF_READ_VIDEO: return readVideo(frame, count ? count : 1, c, type, rec);
  case MF_READ_AUDIO: return readAudio(frame, count, c, type, rec);
  default: return 0;
  }
}

// Without a record this returns the buffer size to provide instead of a status. With one it finds
// the frame's offset and size, then either describes them (reference) or reads the bytes into the
// record.
uint32_t CMFMxfIdx::readVideo(uint32_t frame, uint32_t count, uint32_t c, uint32_t type, DFRAME* rec)
{
  tagMFSTREAMHOLDER* h = c < MF_AUDIO_STREAM_BASE ? m_streams[c] : nullptr;
  if (!rec) return h ? h->format.video.suggestedBufferSize : 0;
  if (!h) return kNoVideo;
  // Continues after the last data read, or at frame 0 if there was none. Reference reads of
  // pictures return before nextFrame is changed, so they do not move this place.
  if (frame == MF_FRAME_CONTINUE) frame = h->nextFrame >= 0 ? uint32_t(h->nextFrame) : 0;
  if (frame >= m_vidInfo.length) return kFail;
  const bool reference = (type & MF_READ_REFERENCE) != 0;
  // Frames in a day, so the timecodes wrap at midnight: at 25 a second a day has 2160000 frames,
  // and a start of 2159990 plus frame 20 gives 10. Type 2 is used when no type is known.
  const uint32_t day = tcconvDayLastFrame(uint32_t(m_tcType > 0 ? m_tcType : 2)) + 1;
  rec->frameNumber = int32_t(frame);
  rec->tc1 = uint32_t((int64_t(frame) + m_startTC) % day);
  rec->tc2 = uint32_t((int64_t(frame) + m_startTC2) % day);
  int64_t offset = 0, size = 0;
  const mxfidx::FrameEntry* e = nullptr;
  if (m_frameTableForm) {
    mxfidx::FrameTableEntry fe;
    if (!mxfidx::frameTableEntry(m_indexTable.data(), m_indexTable.size(), m_table, frame, fe)) return kFail;
    offset = fe.video;
    size = fe.videoSize;
  } else {
    e = findEntry(frame);
    // A frame can be listed without a picture. The record's reference fields are zeroed then, so
    // values from an earlier answer do not remain in it.
    if (!e || !e->hasPicture) {
      rec->position = 0;
      rec->refSize = 0;
      return kFail;
    }
    offset = e->pictureOffset;
    size = e->pictureSize;
  }
  if (reference) {
    // The reference fields belong to one version of the record, so another version is turned away
    // before they are written.
    if (rec->version != DFRAME_VERSION) return kBadRecord;
    rec->framesLeft = int32_t(m_vidInfo.length - frame);
    // The caller asked for the stream as a whole: the answer names the media file from byte 0 and
    // gives the image size in place of a frame's place.
    if (rec->flags & kWhole) {
      rec->flags = 0x50000001u;
      rec->position = 0;
      rec->refSize = h->format.video.bmi.sizeImage;
    } else {
      rec->flags = kRefFlags;
      rec->position = offset;
      rec->refSize = uint32_t(size);
      if (e && e->dataSize) {
        rec->captionFlags = e->dataSize <= 8 ? 0x100 : 0x3000;
        rec->captionLength = uint32_t(std::min<int64_t>(e->dataSize, 0xFFFFFFFF));
      }
    }
    // A shortened name could refer to a different file, so a name that does not fit makes the
    // reference fail.
    if (!dframeSetRefName(rec, m_mxfPath.c_str())) {
      ErrOut("WARNING(kvx_mxfidx): file name <%s> does not fit a reference answer (%u bytes)\n", m_mxfPath.c_str(),
             unsigned(DFRAME_REF_NAME_BYTES - 1));
      return kFail;
    }
    return 0;
  }
  rec->flags &= ~0x8000u;
  if (!mediaForData("frame", frame)) return kFail;
  // readMedia would refuse this position as well; testing it here gives a message that tells the
  // caller which part of the file is present.
  if (offset < m_restoreOffset) {
    ErrOut("ERROR(kvx_mxfidx): frame %u lies at byte %lld, before the restored part (from byte %lld)\n", frame,
           (long long)offset, (long long)m_restoreOffset);
    return kFail;
  }
  // Checked before the read, since the bytes go straight into the caller's buffer. The sign is
  // tested first because a negative size would turn into a huge unsigned one.
  if (size < 0 || uint64_t(size) > rec->capacity || !rec->data) {
    ErrOut("ERROR(kvx_mxfidx): frame %u of %lld bytes does not fit the record (%u bytes)\n", frame, (long long)size,
           rec->capacity);
    return kFail;
  }
  // Confirms that an element of this size really starts here before its bytes are passed off as
  // the frame.
  if (!elementThere(offset, size, true, "frame", frame)) return kFail;
  uint32_t done = 0;
  if (!readMedia(offset, rec->data, uint32_t(size), &done)) return kFail;
  rec->length = done;
  // The frame's data element is an addition to the picture already read, so failing to read it
  // still returns 0. Blocks over 0x100000 bytes or before the restored part are left out.
  if (e && e->hasData && e->dataSize > 0 && e->dataSize <= 0x100000 && e->dataOffset >= m_restoreOffset) {
    std::vector<uint8_t>& block = m_work[0];
    block.resize(size_t(e->dataSize));
    uint32_t got = 0;
    if (!readMedia(e->dataOffset, block.data(), uint32_t(block.size()), &got)) return 0;
    rec->captionFlags = 0x1000;
    ExtractSMPTE436(block.data(), got, rec);
  }
  h->lastFrame = frame;
  h->lastSize = rec->length;
  // Reading frame 10 with a count of 1 makes the next MF_FRAME_CONTINUE read frame 11.
  h->nextFrame = int64_t(frame) + count;
  return 0;
}

// The element of channel c in frame n (KLV form).
bool CMFMxfIdx::soundElement(uint32_t n, uint32_t c, int64_t* offset, int64_t* size)
{
  const mxfidx::FrameEntry* e = findEntry(n);
  // Picks the element that carries the channel: one element holds every channel of AES3 or
  // multichannel sound, a stereo element holds two, a mono element one. Channel 5 is in element 2
  // of a stereo file and in element 5 of a mono one. An entry has room for eight elements.
  const uint32_t k = (e && e->soundAes3) || m_info.multichannel ? 0 : m_info.stereo ? c / 2 : c;
  if (!e || k >= 8) {
    *offset = *size = 0;
    return false;
  }
  *offset = e->soundOffset[k];
  *size = e->soundSize[k];
  return true;
}

// Here s and count are sample positions, not frames. The method finds the frame that holds s,
// delivers the sound of that whole frame as an interleaved pair, and advances nextFrame by the
// samples delivered.
uint32_t CMFMxfIdx::readAudio(uint32_t s, uint32_t count, uint32_t c, uint32_t type, DFRAME* rec)
{
  const uint32_t p = c / 2;
  tagMFSTREAMHOLDER* h = MF_AUDIO_STREAM_BASE + p < MF_STREAM_SLOTS ? m_streams[MF_AUDIO_STREAM_BASE + p] : nullptr;
  if (!h) return rec ? kFail : 0u;
  const XJQAUDIO& a = h->format.audio;
  // Without a record the answer is a buffer size for a twentieth of a second: 48000 * 4 / 20 =
  // 9600 bytes.
  if (!rec) return a.wfx.samplesPerSec * a.wfx.blockAlign / 20;
  if (!m_frameTableForm && h->nextFrame < 0 && s == MF_FRAME_CONTINUE) s = 0;
  if (s == MF_FRAME_CONTINUE) s = h->nextFrame >= 0 ? uint32_t(h->nextFrame) : 0;
  const double fps = double(m_vidInfo.rate) / double(m_vidInfo.scale ? m_vidInfo.scale : 1);
  const uint32_t perFrame = uint32_t(double(m_audInfo.wfx.samplesPerSec) / fps);
  // A frame rate above the sample rate would give 0 here and a division by zero below.
  if (!perFrame) return kFail;
  // Up to eight samples before a frame boundary count as the next frame, which absorbs rounding in
  // the caller's positions. With 1920 samples a frame, s = 1911 is in frame 0 and s = 1912 in
  // frame 1. The sum is taken in 64 bits so that a large s cannot wrap.
  const uint32_t n = uint32_t((uint64_t(s) + 8) / perFrame);
  if (n >= m_vidInfo.length) return kFail;
  const bool reference = (type & MF_READ_REFERENCE) != 0;
  const uint32_t bits = m_audInfo.wfx.bitsPerSample;
  int64_t offset = 0, size = 0;
  if (m_frameTableForm) {
    mxfidx::FrameTableEntry fe;
    if (!mxfidx::frameTableEntry(m_indexTable.data(), m_indexTable.size(), m_table, n, fe)) return kFail;
    const uint32_t pair = p < 4 ? p : 0;
    // A frame table stores the sound places relative to the picture of the same frame, so the
    // picture's offset is added.
    offset = fe.video + fe.pairPosition[pair];
    size = fe.pairSize[pair];
  } else {
    soundElement(n, c, &offset, &size);
  }
  if (reference) {
    if (rec->version != DFRAME_VERSION) return kBadRecord;
    // For sound this counts samples, not frames, and stops at 0 for a start past the end.
    rec->framesLeft = int32_t(m_audInfo.length > s ? m_audInfo.length - s : 0);
    if (rec->flags & kWhole) {
      rec->flags = 0x50000001u;
      rec->position = 0;
      rec->refSize = 1024;
    } else {
      rec->position = offset;
      rec->refSize = uint32_t(size);
      if (!m_frameTableForm) {
        // Bits 8 to 15 carry the channel count of an element, so the old ones are cleared first:
        // mono gives 0x100, stereo 0x200 and eight channels 0x800. The sample size is marked in
        // higher bits, with 16-bit as the fallback.
        rec->flags &= ~0xFF00u;
        rec->flags |= m_info.mono ? 0x100u : m_info.stereo ? 0x200u : (uint32_t(m_audInfo.wfx.channels) << 8) & 0xFF00u;
        rec->flags |= bits == 20 ? 0x200000u : bits == 24 ? 0x400000u : bits == 32 ? 0x1000000u : 0x100000u;
      }
    }
    if (!dframeSetRefName(rec, m_mxfPath.c_str())) return kFail;
    // Unlike a picture reference, a sound reference moves the place where MF_FRAME_CONTINUE
    // resumes.
    h->nextFrame = int64_t(s) + count;
    return 0;
  }
  rec->flags &= ~0x8000u;
  if (!mediaForData("sound at", s)) return kFail;
  const mxfidx::FrameEntry* e = m_frameTableForm ? nullptr : findEntry(n);
  // An AES3 element interleaves eight channels as 32-bit words, which the code below cannot
  // unpack.
  if (e && e->soundAes3) return readAes3(n, offset, size, c, s, rec, h);
  // The elements of both channels of the pair (one element each when the
  // file carries one channel per element).
  int64_t offset2 = offset, size2 = 0;
  const bool twoElements = m_info.mono;
  if (twoElements && !m_frameTableForm) soundElement(n, c + 1, &offset2, &size2);
  // A frame table places a pair by its first channel's element: the
  // second channel's follows it in the media file.
  if (twoElements && m_frameTableForm && offset >= m_restoreOffset) {
    uint8_t klv[20];
    uint32_t got = 0;
    int64_t valueAt = 0;
    // Looks at the bytes right behind the first element for the key of the next one. With the
    // first value at 1000, 5760 bytes long, and valueAt 20, the second channel's value starts at
    // 6780.
    if (readMedia(offset + size, klv, sizeof klv, &got) && mxfidx::soundElementAt(klv, got, &valueAt, &size2))
      offset2 = offset + size + valueAt;
    else {
      size2 = 0;
      openMedia();  // a short read closed it
    }
  }
  // With one element for both channels offset2 equals offset, so the second test changes nothing.
  for (int64_t o : {offset, offset2})
    if (o < m_restoreOffset) {
      ErrOut("ERROR(kvx_mxfidx): sound of frame %u lies before the restored part (from byte %lld)\n", n,
             (long long)m_restoreOffset);
      return kFail;
    }
  // Caps an element at 16 MiB before the sizes are used to allocate buffers or are narrowed to 32
  // bits.
  if (size < 0 || size > 0x1000000 || size2 < 0 || size2 > 0x1000000) return kFail;
  if (!elementThere(offset, size, false, "sound of frame", n)) return kFail;
  const uint32_t bytesPer = bits == 16 ? 2 : 3;
  // Sample pairs to deliver. A mono element of 5760 bytes at 3 bytes a sample holds 1920, and so
  // does a stereo element of 11520. With 8 output bytes a pair the record needs 15360.
  const uint64_t samples = twoElements ? uint64_t(size) / bytesPer : uint64_t(size) / (2 * bytesPer);
  const uint32_t outPer = bits == 16 ? 4 : 8;
  if (!rec->data || samples * outPer > rec->capacity) {
    ErrOut("ERROR(kvx_mxfidx): sound of frame %u does not fit the record (%u bytes)\n", n, rec->capacity);
    return kFail;
  }
  // These buffers are kept between reads to save allocations, and readVideo and readAes3 use the
  // first one too, so two reads of one object must not run at the same time.
  std::vector<uint8_t>& left = m_work[0];
  std::vector<uint8_t>& right = m_work[1];
  left.resize(size_t(size));
  uint32_t done = 0;
  if (!readMedia(offset, left.data(), uint32_t(size), &done)) return kFail;
  if (!twoElements) {
    if (bits == 16) {
      memcpy(rec->data, left.data(), done);
      rec->length = done;
    } else {
      // Packed 24-bit pairs of 6 bytes widen to 8: 11520 bytes read become 15360 delivered.
      KVAudioConvertAES324Stereoto32(rec->data, left.data(), done / 6);
      rec->length = done / 6 * 8;
    }
  } else {
    right.resize(size_t(size2));
    uint32_t done2 = 0;
    if (size2 && !readMedia(offset2, right.data(), uint32_t(size2), &done2)) return kFail;
    // A missing right element repeats the left.
    const std::vector<uint8_t>& r = size2 == size ? right : left;
    if (bits == 16) {
      KVAudioReinterleaveAES3_16monoto16stereo(left.data(), rec->data, 0, done / 2);
      KVAudioReinterleaveAES3_16monoto16stereo(r.data(), rec->data, 1, done / 2);
      rec->length = done * 2;
    } else {
      // The two calls fill alternate places of the same output, channel 0 and then channel 1; both
      // are needed for a complete pair.
      KVAudioReinterleaveAES3_24monoto32stereo(rec->data, left.data(), 0, done / 3);
      KVAudioReinterleaveAES3_24monoto32stereo(rec->data, r.data(), 1, done / 3);
      rec->length = done / 3 * 8;
    }
  }
  h->lastFrame = s;
  h->lastSize = rec->length;
  rec->flags |= 0x10000u;
  rec->frameNumber = int32_t(s);
  // Moves on by what was delivered, not by count: 15360 bytes at 8 a pair advance the place by
  // 1920 samples.
  h->nextFrame = int64_t(s) + rec->length / outPer;
  return 0;
}

// The pair of channel c out of frame n's D-10 AES3 element: a 4-byte
// header (its sample count at bytes 1-2), then a 32-byte group of eight
// AES3 words a sample.
uint32_t CMFMxfIdx::readAes3(uint32_t n, int64_t offset, int64_t size, uint32_t c, uint32_t s, DFRAME* rec,
                             tagMFSTREAMHOLDER* h)
{
  if (offset < m_restoreOffset) {
    ErrOut("ERROR(kvx_mxfidx): sound of frame %u lies before the restored part (from byte %lld)\n", n,
           (long long)m_restoreOffset);
    return kFail;
  }
  // The header alone takes 4 bytes, and a smaller size would make the subtraction of 4 below wrap
  // around. A group has eight words, so channel 7 is the last.
  if (size < 4 || size > 0x1000000 || c >= 8) return kFail;
  if (!elementThere(offset, size, false, "sound of frame", n)) return kFail;
  std::vector<uint8_t>& element = m_work[0];
  element.resize(size_t(size));
  uint32_t done = 0;
  if (!readMedia(offset, element.data(), uint32_t(size), &done)) return kFail;
  // The count in the header is low byte first, 0x80 0x07 meaning 1920, and is limited to the
  // groups that arrived: 61444 bytes hold (61444 - 4) / 32 = 1920. A wrong header therefore cannot
  // lead the conversion past the buffer.
  const uint32_t samples = std::min<uint32_t>(uint32_t(element[1]) | uint32_t(element[2]) << 8, (done - 4) / 32);
  const bool wide = m_audInfo.wfx.bitsPerSample > 16;
  const uint32_t outPer = wide ? 8 : 4;
  if (!rec->data || uint64_t(samples) * outPer > rec->capacity) {
    ErrOut("ERROR(kvx_mxfidx): sound of frame %u does not fit the record (%u bytes)\n", n, rec->capacity);
    return kFail;
  }
  if (wide) {
    // Clearing the lowest bit gives the first channel of the pair, so channels 4 and 5 both yield
    // the pair starting at 4.
    KVAudioDeinterleaveAES324to32(rec->data, element.data() + 4, c & ~1u, samples);
  } else {
    // The 16-bit routine has one output for each of the four pairs; the wanted one alone gets a
    // destination, so channel 5 fills out[2].
    uint8_t* out[4] = {};
    out[c / 2] = rec->data;
    KVAudioDeinterleaveAES316to16(element.data() + 4, out[0], out[1], out[2], out[3], samples);
  }
  rec->length = samples * outPer;
  h->lastFrame = s;
  h->lastSize = rec->length;
  rec->flags |= 0x10000u;
  rec->frameNumber = int32_t(s);
  h->nextFrame = int64_t(s) + samples;
  return 0;
}

uint32_t CMFMxfIdx::FindKeyFrame(uint32_t, uint32_t flags, uint32_t frame, uint32_t direction)
{
  // Without flag bit 0 no search is wanted: the frame itself is the answer, with values that are
  // negative as a signed number turned into 0.
  if (!(flags & 1)) return int32_t(frame) < 0 ? 0 : frame;
  const uint32_t length = m_vidInfo.length;
  DFRAME probe;
  memset(&probe, 0, sizeof probe);
  // Tests a frame with a reference read, which touches no media bytes and leaves the stream's
  // reading place alone. A frame qualifies when the read succeeds with a size other than 0. The
  // flags are reset for each probe because readVideo both tests and overwrites them.
  auto isKey = [&](uint32_t f) {
    probe.version = DFRAME_VERSION;
    probe.flags = 0;
    return Read(f, 1, 1, MF_READ_VIDEO | MF_READ_REFERENCE, &probe, nullptr) == 0 && probe.refSize != 0;
  };
  // Searches backwards when asked to, or when the start lies past the end: frame 150 of 100 begins
  // at 99. After 120 steps, or at frame 0, the place reached is returned without further checking.
  // An empty file gives f = -1 and the answer 0.
  if (direction == 2 || (length && frame >= length)) {
    int64_t f = std::min<int64_t>(frame, int64_t(length) - 1);
    for (int tries = 0; f > 0 && tries < 120 && !isKey(uint32_t(f)); ++tries) --f;
    return f < 0 ? 0 : uint32_t(f);
  }
  uint32_t f = frame;
  // Searches forwards and stops at the last frame at the latest. If nothing qualifies, the frame
  // reached is returned: a start at 10 in a long file ends at 130 after 120 steps.
  for (int tries = 0; tries < 120 && f + 1 < length && f < frame + 128 && !isKey(f); ++tries) ++f;
  return f;
}

/*
 * Reads and writes clips whose pictures are split into one file per plane: red, green, blue and
 * optional alpha, or luma and two colour differences. For reading, ReadHeader finds and opens the
 * sibling files and settles picture size, plane sizes and frame count; ReadVideoData then joins
 * planes from a block that loadBlock fetches for all files at once. For writing, SetFileInfo must
 * fix the format first; the first Write creates the files, writePlanes splits each picture, and
 * Close rewrites the headers with the final count. Both directions share m_files, m_planes, the
 * plane sizes and m_planeOffset, with index 0 for red or luma, 1 for green or Cb, 2 for blue or Cr
 * and 3 for alpha.
 */
#include "SepChannelsClass.h"

#include <string.h>

#include <algorithm>

#include "kvconfigkeys.h"
#include "pixconv.h"

using namespace rawframe;

namespace {

const Traits kTraits = {
  "kvx_sepchannels",                    // tag
  "Separate Channel Files",             // type name
  113,                                  // type code
  CodecList::One,
  CodecVariant::Y,
  PositionFlags::Assigning,
  OverlappedVariant::None,
  nullptr,                              // a missing stream in Read is not reported
  "kvx_HdtYuv::Write",
  "kvx_SepChannels::WriteRedLumaY",
  "Unable to create output file",
  "Error writing header",
  false,                                // no timecode
  true,                                 // references name the whole file
  true,                                 // a size query beyond the total answers 0
};

constexpr uint32_t kFccI420 = PC_FMT_I420;
constexpr uint32_t kFccYV12 = PC_FMT_YV12;
// The limit also keeps 32-bit sizes from overflowing: 16384 x 16384 x 4 is 1073741824.
constexpr uint32_t kMaxSide = 16384;   // larger header geometry is taken as damage

// The bytes are those of a whole packed frame; ReadHeader's search derives the plane size from
// them. Rows are tried from the top and the first fit wins, so their order decides between sizes:
// 2073600 bytes of red is one 1920x1080 plane, though also five of 720x576.
struct KnownSize {
  uint32_t width, height, bytes;
};

// Known 8-bit 4:2:2 frame sizes, searched in this order.
const KnownSize k2vuy[] = {
  {4096, 4096, 33554432}, {4096, 2160, 17694720}, {3840, 2160, 16588800}, {2048, 1556, 6373376},
  {2048, 1536, 6291456},  {2048, 1088, 4456448},  {2048, 1080, 4423680},  {1920, 1114, 4277760},
  {1920, 1112, 4270080},  {1920, 1080, 4147200},  {1920, 1080, 4149248},  {1920, 1035, 3978240},
  {1920, 1035, 3974400},  {1920, 540, 2073600},   {1920, 544, 2088960},   {1024, 1024, 2097152},
  {1280, 740, 1894400},   {1280, 720, 1843200},   {720, 598, 861184},     {720, 598, 861120},
  {720, 576, 829440},     {704, 576, 811008},     {640, 576, 737280},     {720, 508, 731648},
  {720, 508, 731520},     {720, 486, 699840},     {720, 480, 691200},     {704, 486, 684288},
  {704, 480, 675840},     {640, 480, 614400},     {512, 512, 524288},     {360, 288, 207360},
  {352, 288, 202752},     {320, 288, 184320},     {360, 243, 174960},     {360, 240, 172800},
  {352, 240, 168960},     {320, 240, 153600},     {180, 144, 51840},      {172, 144, 49536},
  {160, 144, 46080},      {180, 120, 43200},      {172, 120, 41280},      {160, 120, 38400},
};

// Known 4:2:0 sizes; frame bytes width x height x 3 / 2.
const KnownSize kI420[] = {
  {3840, 2160, 3840 * 2160 * 3 / 2}, {1920, 1088, 1920 * 1088 * 3 / 2}, {1920, 1080, 1920 * 1080 * 3 / 2},
  {1280, 720, 1280 * 720 * 3 / 2},   {720, 598, 720 * 598 * 3 / 2},     {720, 576, 720 * 576 * 3 / 2},
  {704, 576, 704 * 576 * 3 / 2},     {720, 508, 720 * 508 * 3 / 2},     {720, 486, 720 * 486 * 3 / 2},
  {720, 480, 720 * 480 * 3 / 2},     {704, 480, 704 * 480 * 3 / 2},     {352, 480, 352 * 480 * 3 / 2},
  {352, 240, 352 * 240 * 3 / 2},     {176, 120, 176 * 120 * 3 / 2},
};

// Known 32-bit RGB sizes; frame bytes width x height x 4.
const KnownSize kRgb[] = {
  {2048, 1556, 2048 * 1556 * 4}, {2048, 1536, 2048 * 1536 * 4}, {2048, 1088, 2048 * 1088 * 4},
  {1920, 1092, 1920 * 1092 * 4}, {1920, 1088, 1920 * 1088 * 4}, {1920, 1080, 1920 * 1080 * 4},
  {1920, 1036, 1920 * 1036 * 4}, {1920, 1035, 1920 * 1035 * 4}, {1280, 740, 1280 * 740 * 4},
  {1280, 720, 1280 * 720 * 4},   {720, 598, 720 * 598 * 4},     {720, 576, 720 * 576 * 4},
  {704, 576, 704 * 576 * 4},     {720, 508, 720 * 508 * 4},     {720, 486, 720 * 486 * 4},
  {704, 486, 704 * 486 * 4},     {704, 480, 704 * 480 * 4},
};

// Sibling extensions of each file of a set, first existing one taken.
struct SetNames {
  const char* typeName;
  const char* first[3];
  const char* second[2];
  const char* third[2];
  const char* alpha[2];
};

// The second file is Cb and the third Cr, matching indices 1 and 2 of m_files. Changing that order
// would swap the colour differences.
const SetNames kLumNames = {"Lum Rmy Bmy Video", {"lum", "luma", "y"}, {"bmy", "cb"}, {"rmy", "cr"}, {nullptr, nullptr}};
// The file system compares names exactly: both cases are tried.
const SetNames kYyyNames = {"Yyy Bbb Rrr Video", {"yyy", "YYY", nullptr}, {"bbb", "BBB"}, {"rrr", "RRR"},
                            {nullptr, nullptr}};
const SetNames kRedNames = {"Red Grn Blu Video", {"red", nullptr, nullptr}, {"grn", "green"}, {"blu", "blue"},
                            {"alp", "alpha"}};

// The strings are looked for anywhere in the extension, so "luma" counts as Lum through its "lum".
// An extension with none of them gives the Red set.
CMFSepChannels::Set setOf(const char* ext)
{
  for (const char* s : {"lum", "rmy", "bmy", "LUM", "RMY", "BMY"})
    if (strstr(ext, s)) return CMFSepChannels::Set::Lum;
  for (const char* s : {"yyy", "bbb", "rrr", "YYY", "BBB", "RRR"})
    if (strstr(ext, s)) return CMFSepChannels::Set::Yyy;
  return CMFSepChannels::Set::Red;
}

const SetNames& namesOf(CMFSepChannels::Set set)
{
  return set == CMFSepChannels::Set::Lum ? kLumNames : set == CMFSepChannels::Set::Yyy ? kYyyNames : kRedNames;
}

struct PathParts {
  char drive[KV_MAX_DRIVE];
  char folder[KV_MAX_DIR];
  char name[KV_MAX_FNAME];
  char ext[KV_MAX_EXT];
};

bool splitPath(const char* path, PathParts* p) { return kvOSSplitPath(path, p->drive, p->folder, p->name, p->ext) == 0; }

// The first existing sibling among `exts` (count entries, nulls ignored).
std::string findSibling(const PathParts& p, const char* const* exts, size_t count)
{
  for (size_t i = 0; i < count; ++i) {
    if (!exts[i]) continue;
    char out[KV_MAX_PATH];
    if (kvOSMakePath(out, p.drive, p.folder, p.name, exts[i]) != 0) continue;
    if (kvOSFileExists(out)) return out;
  }
  return std::string();
}

// Builds the value byte by byte, so neither the host's byte order nor the alignment of the buffer
// matters.
uint32_t word(const uint8_t* h, uint32_t at, bool big)
{
  const uint8_t* b = h + at;
  return big ? (uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3])
             : (uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0]);
}

} // namespace

CMFSepChannels::CMFSepChannels(uint32_t openArg) : CMFRawFrame(openArg, kTraits)
{
  strncpy(m_sysInfo.typeName, kTraits.typeName, sizeof m_sysInfo.typeName - 1);
  const std::string key = kvcfgPluginKey("KVSepChannels");
  uint32_t frames = kDefaultBlockFrames;
  // When the setting cannot be read, the default is entered under the same key and the
  // configuration saved. A value that is present but out of range is replaced just for this
  // object, further down, and is not written back.
  if (kvCFGValueDword(KV_CFG_SHARED, key.c_str(), "DefaultFrameLoad", &frames, 0) != 0) {
    frames = kDefaultBlockFrames;
    kvCFGValueDword(KV_CFG_SHARED, key.c_str(), "DefaultFrameLoad", &frames, 1);
    kvCFGSave(KV_CFG_SHARED, nullptr, 0);
  }
  // A block of no frames reads nothing; a huge one would hold gigabytes.
  if (frames == 0 || frames > kMaxBlockFrames) {
    warnf("DefaultFrameLoad %u is outside 1..%u; blocks of %u frames are read", frames, kMaxBlockFrames,
          kDefaultBlockFrames);
    frames = kDefaultBlockFrames;
  }
  m_blockFrames = frames;
}

// Follows the transport commands to steer block loading and answers some metadata queries itself;
// everything else, including the pause and play commands seen here, still goes on to the base
// class.
uint32_t CMFSepChannels::SetMode(MEDIACMD* cmd)
{
  if (cmd) {
    // Dropping the block makes the next read fetch from disk again instead of showing planes
    // loaded before the pause.
    if (cmd->command == MCMD_PAUSE) m_blockStart = -1;
    // Play counts as reverse only with a speed given and below zero; loadBlock uses this to choose
    // which side of the wanted frame to load.
    if (cmd->command == MCMD_PLAY) m_forward = !((cmd->flags & MCMDF_SPEED) && cmd->speed < 0);
    if (cmd->command == MCMD_GET_ITEM && cmd->item == MCMD_ITEM_METADATA) {
      const XJQVIDEO& v = m_vidInfo;
      bool known = true;
      int32_t answer = 0;
      switch (uint32_t(cmd->value)) {
      case 0x10000: answer = v.bmi.width; break;
      // The value is passed on with its sign, so an RGB clip, kept top-down, answers a negative
      // height: -1080 for 1920x1080.
      case 0x10001: answer = v.bmi.height; break;
      case 0x10003: answer = v.bmi.bitCount; break;
      case 0x10005: answer = int32_t(v.bmi.sizeImage); break;
      case 0x1000C: answer = int32_t(v.bmi.compression); break;
      case 0x10011: answer = int32_t(v.scale); break;
      case 0x10012: answer = int32_t(v.rate); break;
      case 0x10014: answer = int32_t(v.length); break;
      case 0x1001B: answer = int32_t(v.bytesPerLine); break;
      default: known = false; break;
      }
      if (known) {
        cmd->start = answer;
        cmd->end = 1;
        cmd->flags = 0x540;
        return 0;
      }
    }
  }
  return CMFRawFrame::SetMode(cmd);
}

uint32_t CMFSepChannels::SetActive(int active, long value)
{
  if (!active) m_blockStart = -1;
  return CMFRawFrame::SetActive(active, value);
}

// The call resolves to this class's Close, which has to run while the plane handles and buffers
// still exist; once the base destructor runs, this override is no longer reached.
CMFSepChannels::~CMFSepChannels() { Close(); }

// Accepts a clip by the presence of its three main files, without opening them, and does not ask
// for alpha. An empty path or the 0x40000000 flag gives 0 before any file is looked for.
uint32_t CMFSepChannels::CheckFile(const char* path, uint32_t flags)
{
  if (!path || !*path || (flags & 0x40000000u)) return 0;
  PathParts p;
  if (!splitPath(path, &p)) return kFail;
  const SetNames& n = namesOf(setOf(p.ext));
  if (findSibling(p, n.first, 3).empty() || findSibling(p, n.second, 2).empty() ||
      findSibling(p, n.third, 2).empty())
    return kFail;
  return 0;
}

uint32_t CMFSepChannels::Open(const char* name, uint32_t access, uint32_t shareMode, void* security,
                              uint32_t creation, uint32_t flagsAndAttributes, uint32_t fileType)
{
  uint32_t r = CMFRawFrame::Open(name, access, shareMode, security, creation, flagsAndAttributes, fileType);
  if (r == 0 && isWriter()) {
    // The plane files are named from this name at the first write; the
    // file the frame made under the name itself is not one of them.
    kvOSCloseFile(m_hFile);
    // The handle is closed by now, so the member must not go on naming it.
    m_hFile = KV_INVALID_HANDLE_VALUE;
    kvOSDeleteFile(m_fileName);
    m_filesCreated = false;
    m_framesWritten = 0;
  }
  return r;
}

// The headers are rewritten first, while the plane files are open and the frame counts still
// stand. A second call finds m_filesCreated false and the handles invalid, so this class's part
// has nothing left to do.
uint32_t CMFSepChannels::Close()
{
  // The headers get the final frame count.
  if (isWriter() && m_filesCreated) WriteHeader();
  uint32_t r = CMFRawFrame::Close();
  closePlanes();
  m_filesCreated = false;
  return r;
}

// Resetting each handle makes repeated calls harmless and lets other methods test for a missing
// plane by the handle alone.
void CMFSepChannels::closePlanes()
{
  for (KVHANDLE& f : m_files) {
    if (f != KV_INVALID_HANDLE_VALUE) kvOSCloseFile(f);
    f = KV_INVALID_HANDLE_VALUE;
  }
}

void CMFSepChannels::FreeBuffers()
{
  CMFRawFrame::FreeBuffers();
  // Assigning a fresh vector gives the memory back, where clear() would keep the capacity. The
  // block mark must be dropped as well, since ReadVideoData would otherwise index into empty
  // planes.
  for (auto& b : m_planes) b = std::vector<uint8_t>();
  m_blockStart = -1;
  m_blockCount = 0;
}

// Opens the set around m_fileName and works out its format, first from file sizes alone and, if
// that does not settle it, from the header of the first plane file. A failure part way leaves
// opened handles in m_files; closePlanes releases them at Close or at the start of the next call.
uint32_t CMFSepChannels::ReadHeader()
{
  closePlanes();
  PathParts p;
  if (!splitPath(m_fileName, &p)) {
    warnf("Cannot split the name %s", m_fileName);
    return kFail;
  }
  // The extension of the opened name picks the naming scheme, so a clip can be opened through its
  // .grn file as well as its .red one.
  m_set = setOf(p.ext);
  const SetNames& n = namesOf(m_set);
  strncpy(m_sysInfo.typeName, n.typeName, sizeof m_sysInfo.typeName - 1);
  const std::string names[4] = {findSibling(p, n.first, 3), findSibling(p, n.second, 2), findSibling(p, n.third, 2),
                                findSibling(p, n.alpha, 2)};
  for (int i = 0; i < 4; ++i) {
    if (names[i].empty()) {
      if (i < 3) {
        warnf("%s: the %s plane file of the clip is missing", m_fileName, i == 0 ? "first" : i == 1 ? "second" : "third");
        return kFail;
      }
      continue;
    }
    m_files[i] = kvOSCreateFile(names[i].c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr,
                                KV_OPEN_EXISTING, KV_FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_files[i] == KV_INVALID_HANDLE_VALUE) {
      if (i == 3) continue; // the alpha plane is optional
      warnf("Cannot open %s (system error %u)", names[i].c_str(), kvOSGetLastError());
      return kFail;
    }
    // A negative answer counts as an empty file, so the unsigned arithmetic below does not start
    // from a huge number.
    m_sizes[i] = std::max<int64_t>(0, kvOSGetFileSizeEx(m_files[i], nullptr));
  }

  XJQVIDEO& v = m_vidInfo;
  const bool rgb = m_set == Set::Red;
  uint32_t code = rgb ? 0u : kFcc2vuy;
  uint32_t bits = rgb ? 32u : 16u;
  const uint64_t y = uint64_t(m_sizes[0]);
  const uint64_t c = uint64_t(m_sizes[1]);
  // The first row whose plane divides the file, bare or behind a header.
  const KnownSize* match = nullptr;
  bool header = false;
  uint64_t plane = 0, chroma = 0, count = 0;
  // Tries each row as a bare file and then as one behind a header before going on to the next row.
  // planeOf turns the row's frame bytes into bytes of the first plane, and count becomes the
  // number of such planes in the file.
  auto search = [&](const KnownSize* rows, size_t nrows, uint64_t (*planeOf)(uint32_t)) {
    for (size_t i = 0; i < nrows && !match; ++i) {
      uint64_t pl = planeOf(rows[i].bytes);
      if (!pl) continue;
      // An empty file is excluded because 0 is divisible by every plane size and would match the
      // first row with no frames.
      if (y && y % pl == 0) {
        match = &rows[i];
        header = false;
        plane = pl;
        count = y / pl;
      } else if (y > kHeaderBytes && (y - kHeaderBytes) % pl == 0) {
        match = &rows[i];
        header = true;
        plane = pl;
        count = (y - kHeaderBytes) / pl;
      }
    }
  };
  bool is420 = false;
  if (rgb) {
    search(kRgb, sizeof kRgb / sizeof kRgb[0], [](uint32_t b) { return uint64_t(b / 4); });
    chroma = plane;
  } else if (y == 2 * c || (y > kHeaderBytes && c > kHeaderBytes && y - kHeaderBytes == 2 * (c - kHeaderBytes))) {
    // The first plane is twice the second, so this is 4:2:2. At 720x486 the luma plane is 349920
    // bytes and each chroma plane 174960.
    search(k2vuy, sizeof k2vuy / sizeof k2vuy[0], [](uint32_t b) { return uint64_t(b / 2); });
    chroma = plane / 2;
  } else {
    is420 = true;
    code = kFccYV12;
    // Luma is four sixths of a 4:2:0 frame: 1920x1080 has 3110400 bytes, giving a luma plane of
    // 2073600 and chroma planes of 518400.
    search(kI420, sizeof kI420 / sizeof kI420[0], [](uint32_t b) { return uint64_t(4 * (b / 6)); });
    chroma = plane / 4;
    if (match) {
      code = kFccI420;
      bits = 12;
    }
  }

  v.fccType = kFccVids;
  v.bmi.size = 40;
  v.bmi.planes = 1;
  // For an RGB clip this 32 also holds when the header is used, since parseHeader sets bitCount
  // just for the two YUV layouts.
  v.bmi.bitCount = uint16_t(bits);
  v.bmi.compression = code;
  v.fccHandler = code;
  // The row's picture size is trusted for bare files alone. When the fit needed a header, the row
  // contributes nothing but its frame count, and the header's own width and height are used.
  if (match && !header) {
    m_planeOffset = 0;
    m_lumaPlaneBytes = uint32_t(plane);
    m_chromaPlaneBytes = uint32_t(chroma);
    v.bmi.width = int32_t(match->width);
    // A negative height marks the RGB picture as top-down, the order in which the planes store
    // their lines.
    v.bmi.height = rgb ? -int32_t(match->height) : int32_t(match->height);
    v.bmi.sizeImage = is420 ? match->width * match->height * 3 / 2 : match->bytes;
  } else {
    m_planeOffset = kHeaderBytes;
    uint8_t h[kHeaderBytes];
    uint32_t e = 0;
    if (!readAt(m_files[0], 0, h, kHeaderBytes, &e)) {
      warnf("%s: no known frame size fits the file and it holds no %u-byte header", m_fileName, kHeaderBytes);
      return kFail;
    }
    m_header.assign(h, h + kHeaderBytes);
    // A 4:2:0 set says so by its plane sizes; the header names no sampling.
    const bool planes420 =
        !rgb && y > kHeaderBytes && c > kHeaderBytes && y - kHeaderBytes == 4 * (c - kHeaderBytes);
    uint32_t r = parseHeader(h, count, planes420);
    if (r) return r;
    // The header's count is a first figure; the loop over the files below cuts it to what they
    // really hold.
    count = v.length;
  }
  const uint32_t w = uint32_t(v.bmi.width);
  const uint32_t ah = uint32_t(std::abs(v.bmi.height));
  // Asked again because parseHeader may have chosen another layout than the file sizes suggested.
  is420 = v.bmi.compression == kFccI420;
  if (!rgb && !is420) {
    // Packed 4:2:2 as the picture handed out.
    v.bmi.sizeImage = w * ah * 2;
    v.bytesPerLine = w * 2;
  } else if (rgb) {
    v.bytesPerLine = w * 4;
  } else {
    v.bytesPerLine = w;
  }
  v.frame = {0, 0, int32_t(w), int32_t(ah)};
  v.suggestedBufferSize = roundUp(v.bmi.sizeImage, 4096);

  // Only frames every plane file holds whole are counted.
  uint64_t fits = count;
  for (int i = 0; i < 4; ++i) {
    if (m_files[i] == KV_INVALID_HANDLE_VALUE) continue;
    uint64_t pl = (i == 1 || i == 2) ? m_chromaPlaneBytes : m_lumaPlaneBytes;
    uint64_t sz = uint64_t(m_sizes[i]);
    // The size test comes before the subtraction, which would wrap for a file shorter than its
    // header, and a plane of zero bytes is kept out of the division.
    uint64_t has = sz > m_planeOffset && pl ? (sz - m_planeOffset) / pl : 0;
    // Alpha comes last, so it is measured against the frames the other three files share. A short
    // alpha file is dropped rather than allowed to shorten the clip.
    if (i == 3 && has < fits) {
      warnf("%s: the alpha file holds %llu frames; the clip is read without it", m_fileName, (unsigned long long)has);
      kvOSCloseFile(m_files[3]);
      m_files[3] = KV_INVALID_HANDLE_VALUE;
      continue;
    }
    if (has < fits) {
      warnf("%s: a plane file holds %llu whole frames of %llu", m_fileName, (unsigned long long)has,
            (unsigned long long)fits);
      fits = has;
    }
  }
  if (fits == 0) {
    warnf("%s holds no whole frame", m_fileName);
    return kFail;
  }
  v.length = uint32_t(std::min<uint64_t>(fits, 0xFFFFFFFEu));
  m_sysInfo.totalFrames = m_sysInfo.length = v.length;
  m_frameBytes = v.bmi.sizeImage;
  m_blockStart = -1;
  return 0;
}

// Takes the geometry, layout, rate and length from the first plane file's header into m_vidInfo
// and the plane sizes. detectedCount is used only if the header names no count, and planes420 must
// come from the caller's file sizes.
uint32_t CMFSepChannels::parseHeader(const uint8_t* h, uint64_t detectedCount, bool planes420)
{
  XJQVIDEO& v = m_vidInfo;
  // Byte order is judged from the small number at 164: a 1 stored big-endian reads as 16777216 in
  // little-endian order, well above 2, while a little-endian 1 stays 1.
  m_bigEndianHeader = word(h, 164, false) > 2;
  const bool be = m_bigEndianHeader;
  const uint32_t w = word(h, 0, be);
  const int32_t ht = int32_t(word(h, 4, be));
  const uint32_t ah = ht < 0 ? uint32_t(-int64_t(ht)) : uint32_t(ht);
  const bool rgb = m_set == Set::Red;
  // Odd widths are refused for YUV and odd heights for 4:2:0, because the chroma planes hold half
  // as many samples in those directions.
  if (w == 0 || ah == 0 || w > kMaxSide || ah > kMaxSide || (!rgb && (w % 2)) || (planes420 && (ah % 2))) {
    warnf("%s: the header gives a picture of %u x %d", m_fileName, w, ht);
    return kFail;
  }
  const uint32_t plane = w * ah;
  v.bmi.width = int32_t(w);
  // Planes hold the top line first; an RGB picture says so by its sign.
  v.bmi.height = rgb ? -int32_t(ah) : int32_t(ah);
  if (rgb) {
    v.bmi.compression = v.fccHandler = 0;
    v.bmi.sizeImage = 4 * plane;
    m_lumaPlaneBytes = m_chromaPlaneBytes = plane;
  } else if (planes420) {
    v.bmi.compression = v.fccHandler = kFccI420;
    v.bmi.bitCount = 12;
    v.bmi.sizeImage = plane * 3 / 2;
    m_lumaPlaneBytes = plane;
    m_chromaPlaneBytes = plane / 4;
  } else {
    v.bmi.compression = v.fccHandler = kFcc2vuy;
    v.bmi.bitCount = 16;
    v.bmi.sizeImage = 2 * plane;
    m_lumaPlaneBytes = plane;
    m_chromaPlaneBytes = plane / 2;
  }
  uint32_t r = word(h, 160, be);
  // Rates in thousandths are reduced when they are whole: 25000 becomes 25, while 29970 and 23976
  // stay as they are.
  if (r && r % 1000 == 0) r /= 1000;
  const uint32_t mode = word(h, 168, be);
  // With a mode other than 0 or 1, a rate outside the listed frame rates is halved: 59940 becomes
  // 29970, which the next step turns into 30000/1001.
  if (mode != 0 && mode != 1 && r != 23 && r != 24 && r != 25 && r != 29 && r != 30 &&
      !(r >= 23000 && r <= 23999) && !(r >= 29000 && r <= 29999))
    r /= 2;
  if (r == 29970) {
    v.rate = 30000;
    v.scale = 1001;
  } else if (r) {
    v.rate = r;
    v.scale = r > 1000 ? 1000 : 1;
  }
  uint64_t count = word(h, 128, be);
  // The count is looked for at 128, then at 8, then taken from the file size; 1 is the last
  // resort, so the length is not zero here.
  if (!count) count = word(h, 8, be);
  if (!count) count = detectedCount;
  if (!count) count = 1;
  v.length = uint32_t(std::min<uint64_t>(count, 0xFFFFFFFEu));
  return 0;
}

// Position of a frame in the red or luma file; the other files step by their own plane size. The
// 64-bit product keeps offsets beyond 4 GB right.
int64_t CMFSepChannels::FrameOffset(uint32_t frame) { return m_planeOffset + int64_t(frame) * m_lumaPlaneBytes; }

// Fills m_planes with the same run of frames from each open file, so one index serves all of them.
// The frame must be below the clip length, which ReadVideoData checks; the run chosen then
// contains it.
uint32_t CMFSepChannels::loadBlock(uint32_t frame)
{
  static const char* const kContext[4] = {"kvx_SepChannels::ReadRedLumaY", "kvx_SepChannels::ReadGreenCbBmy",
                                          "kvx_SepChannels::ReadBlueCrRmy", "kvx_SepChannels::ReadAlpha"};
  const uint32_t total = m_vidInfo.length;
  // Forward play reads on from the frame, reverse play up to it.
  uint32_t start = frame;
  // With blocks of 10 in a clip of 100, reverse play at frame 50 loads 41 to 50, and at frame 3 it
  // starts from 0.
  if (!m_forward) start = frame + 1 >= m_blockFrames ? frame + 1 - m_blockFrames : 0;
  // A block that would pass the end is moved back to stay full: forward at frame 95 of 100 loads
  // 90 to 99. A clip shorter than a block is loaded whole.
  if (uint64_t(start) + m_blockFrames > total) start = total > m_blockFrames ? total - m_blockFrames : 0;
  const uint32_t n = std::min(m_blockFrames, total - start);
  // Marked invalid before the first read, because a failure half way leaves some planes with new
  // frames and others with old ones.
  m_blockStart = -1;
  for (int i = 0; i < 4; ++i) {
    if (m_files[i] == KV_INVALID_HANDLE_VALUE) continue;
    const uint64_t pl = (i == 1 || i == 2) ? m_chromaPlaneBytes : m_lumaPlaneBytes;
    m_planes[i].resize(size_t(pl * n));
    uint32_t code = 0;
    if (!readAt(m_files[i], int64_t(m_planeOffset) + int64_t(start) * int64_t(pl), m_planes[i].data(),
                uint32_t(pl * n), &code)) {
      // A block not read leaves no picture: the frame fails.
      warnf("Cannot read frames %u to %u of a plane file of %s (system error %u)", start, start + n - 1, m_fileName,
            code);
      ErrMsgOut(code ? code : kFail, kContext[i], 0, 0, 0, 0);
      return code ? code : kFail;
    }
  }
  m_blockStart = start;
  m_blockCount = n;
  return 0;
}

// Joins the planes of one frame into the caller's buffer, loading a block first when the frame
// lies outside the current one. The valid flag and length are set at the very end, after each step
// that can fail.
uint32_t CMFSepChannels::ReadVideoData(uint32_t frame, DFRAME* rec, KV_OVERLAPPED*)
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
  if (m_blockStart < 0 || frame < m_blockStart || frame >= m_blockStart + m_blockCount) {
    uint32_t r = loadBlock(frame);
    if (r) return r;
  }
  // Place of the frame inside the block: with a block from 90, frame 95 is the sixth plane in each
  // buffer, at 5 times that file's plane size.
  const size_t k = size_t(frame - m_blockStart);
  const uint8_t* p0 = m_planes[0].data() + k * m_lumaPlaneBytes;
  const uint8_t* p1 = m_planes[1].data() + k * m_chromaPlaneBytes;
  const uint8_t* p2 = m_planes[2].data() + k * m_chromaPlaneBytes;
  const uint8_t* pa = m_files[3] != KV_INVALID_HANDLE_VALUE ? m_planes[3].data() + k * m_lumaPlaneBytes : nullptr;
  const uint32_t w = uint32_t(m_vidInfo.bmi.width);
  const uint32_t h = uint32_t(std::abs(m_vidInfo.bmi.height));
  uint8_t* out = rec->data;
  if (m_set == Set::Red) {
    for (uint32_t row = 0; row < h; ++row) {
      uint8_t* o = out + size_t(row) * w * 4;
      const size_t at = size_t(row) * w;
      for (uint32_t x = 0; x < w; ++x) {
        // The packed pixel is blue, green, red, alpha, so the third plane goes first. Without an
        // alpha file each pixel is made opaque with 255.
        o[4 * x] = p2[at + x];
        o[4 * x + 1] = p1[at + x];
        o[4 * x + 2] = p0[at + x];
        o[4 * x + 3] = pa ? pa[at + x] : 255;
      }
    }
  } else if (m_vidInfo.bmi.compression == kFccI420) {
    // I420 is the three planes end to end, Cb before Cr, which is the order of the files, so
    // nothing needs rearranging.
    memcpy(out, p0, m_lumaPlaneBytes);
    memcpy(out + m_lumaPlaneBytes, p1, m_chromaPlaneBytes);
    memcpy(out + m_lumaPlaneBytes + m_chromaPlaneBytes, p2, m_chromaPlaneBytes);
  } else {
    // 2vuy packs Cb, Y, Cr, Y, so luma starts at byte 1, Cb at 0 and Cr at 2. The packed line is
    // 2w bytes and the luma line w.
    uint32_t r = cycbcr_fromplanar(p0, p1, p2, out + 1, out, out + 2, int32_t(w), int32_t(h), int32_t(2 * w),
                                   int32_t(w), 1);
    if (r != PC_OK) {
      errorf("Picture conversion failed: %s", pcResultText(r));
      return kFail;
    }
  }
  rec->flags |= DFRAME_F_VALID;
  rec->length = image;
  return 0;
}

// ---------------------------------------------------------------------------
// Writing

namespace {

// IYUV is another name for the I420 layout; SetFileInfo folds it into I420 so the rest of the code
// has one code to test.
constexpr uint32_t kFccIYUV = XJQ_FCC('I', 'Y', 'U', 'V');
// A write this far past the last frame is refused rather than leaving a hole.
constexpr uint32_t kMaxWriteGap = 100000;

// Headers are written big-endian on every host; parseHeader recognises that from the field at 164.
void putBig(uint8_t* h, uint32_t at, uint32_t v)
{
  h[at] = uint8_t(v >> 24);
  h[at + 1] = uint8_t(v >> 16);
  h[at + 2] = uint8_t(v >> 8);
  h[at + 3] = uint8_t(v);
}

} // namespace

// Fixes the format of a clip to be written: the picture record is checked and completed in a local
// copy, so a refused format leaves m_vidInfo unchanged. Without a picture record the call succeeds
// only if a system record is given.
uint32_t CMFSepChannels::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (!isWriter()) {
    // A clip opened for reading keeps its own format; only metadata is taken.
    if (info) CAMediaFile::SetFileInfo(0xFFFFFFFFu, nullptr, nullptr, nullptr, info);
    return 0;
  }
  XJQVIDEO v{};
  if (vid) {
    v = *vid;
    // A negative width becomes 0, which the size check below refuses; a negative height just means
    // top-down and is taken by its magnitude.
    const uint32_t w = v.bmi.width < 0 ? 0u : uint32_t(v.bmi.width);
    const uint32_t h = v.bmi.height < 0 ? uint32_t(-int64_t(v.bmi.height)) : uint32_t(v.bmi.height);
    uint32_t code = v.bmi.compression;
    if (code == kFccIYUV) code = kFccI420;
    const bool yuv = code == kFcc2vuy || code == kFccI420;
    if (code == PC_FMT_V210 || code == 0x4C313052u) {
      warnf("Cannot write pictures of code 0x%08X: 8-bit 4:2:2, 4:2:0 and RGB are written", code);
      return KVERR_MF_UNSUPPORTED_FORMAT;
    }
    if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide || (yuv && (w % 2)) || (code == kFccI420 && (h % 2))) {
      warnf("Cannot write a %dx%d picture", vid->bmi.width, vid->bmi.height);
      return KVERR_MF_UNSUPPORTED_FORMAT;
    }
    // The plane size sets where each frame lies in the files, so a new size would put later frames
    // at offsets that do not match those already written.
    if (m_filesCreated && (uint32_t(m_vidInfo.bmi.width) != w || uint32_t(std::abs(m_vidInfo.bmi.height)) != h)) {
      warn("The picture format cannot change once frames are written");
      return KVERR_MF_UNSUPPORTED_FORMAT;
    }
    uint32_t bits = v.bmi.bitCount;
    if (code == kFccI420) {
      bits = 12;
    } else if (code == kFcc2vuy) {
      bits = 16;
    } else {
      code = 0;
      // Any code that is not one of the two YUV layouts is treated as uncompressed RGB, with 24
      // bits unless 32 are given.
      if (bits != 24 && bits != 32) bits = 24;
    }
    v.bmi.compression = v.fccHandler = code;
    v.bmi.bitCount = uint16_t(bits);
    if (v.bmi.size < 40) v.bmi.size = 40;
    v.bmi.planes = 1;
    v.bmi.width = int32_t(w);
    // Planes hold the top line first: RGB pictures are top-down.
    v.bmi.height = code == 0 ? -int32_t(h) : int32_t(h);
    v.fccType = kFccVids;
    v.frame = {0, 0, int32_t(w), int32_t(h)};
    v.bmi.sizeImage = code == kFccI420 ? w * h * 3 / 2 : w * h * (bits / 8);
    v.suggestedBufferSize = roundUp(v.bmi.sizeImage, 4096);
    v.bytesPerLine = code == kFccI420 ? w : w * (bits / 8);
    v.fileType = m_traits.typeCode;
    v.length = 0;
    // YUV clips are written under the lum, bmy and rmy names; the Yyy set occurs in reading alone.
    m_set = code == 0 ? Set::Red : Set::Lum;
    m_lumaPlaneBytes = w * h;
    // At 1920x1080 the first plane is 2073600 bytes, and the second and third are 518400 each for
    // 4:2:0, 1036800 for 4:2:2 and 2073600 for RGB.
    m_chromaPlaneBytes = code == kFccI420 ? w * h / 4 : code == kFcc2vuy ? w * h / 2 : w * h;
    m_planeOffset = kHeaderBytes;
    m_frameBytes = v.bmi.sizeImage;
  }
  // The picture record is held back from the base call, because the completed copy is stored below
  // in its place.
  CAMediaFile::SetFileInfo(channel, sys, nullptr, aud, nullptr);
  if (info) CAMediaFile::SetFileInfo(0xFFFFFFFFu, nullptr, nullptr, nullptr, info);
  if (sys && !m_filesCreated) m_sysInfo.totalFrames = m_sysInfo.length = 0;
  if (!vid) return sys ? 0 : kFail;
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

// Creates the plane files beside m_fileName, replacing its extension: clip.red gives clip.red,
// clip.grn and clip.blu. m_set and the bit count must be settled by SetFileInfo beforehand. If one
// file fails, those already open are closed and m_filesCreated stays false, so the next Write
// tries again.
uint32_t CMFSepChannels::createChannelFiles()
{
  PathParts p;
  if (!splitPath(m_fileName, &p)) {
    warn("Unable to create output file");
    return kFail;
  }
  static const char* const kYuv[4] = {"lum", "bmy", "rmy", nullptr};
  // Inside this method the name hides the size table kRgb declared at the top.
  static const char* const kRgb[4] = {"red", "grn", "blu", "alp"};
  const char* const* exts = m_set == Set::Red ? kRgb : kYuv;
  // 32-bit RGB keeps its alpha in a fourth file.
  const int files = (m_set == Set::Red && m_vidInfo.bmi.bitCount == 32) ? 4 : 3;
  for (int i = 0; i < files; ++i) {
    char out[KV_MAX_PATH];
    if (kvOSMakePath(out, p.drive, p.folder, p.name, exts[i]) == 0)
      m_files[i] = kvOSCreateFile(out, KV_GENERIC_READ | KV_GENERIC_WRITE, KV_FILE_SHARE_READ, nullptr,
                                  KV_CREATE_ALWAYS, KV_FILE_ATTRIBUTE_NORMAL, nullptr);
    // Every plane file is needed: a clip missing one could not be read.
    if (m_files[i] == KV_INVALID_HANDLE_VALUE) {
      warn("Unable to create output file");
      warnf("Cannot create %s (system error %u)", out, kvOSGetLastError());
      closePlanes();
      return kFail;
    }
  }
  // Has to be set before the call below, since WriteHeader does nothing while it is false.
  m_filesCreated = true;
  return WriteHeader();
}

// Runs once when the files are created, with whatever count is known then, and again from Close
// with the final one. It writes at offset 0, so frames already stored behind the header are not
// touched.
uint32_t CMFSepChannels::WriteHeader()
{
  if (!m_filesCreated) return 0;
  const XJQVIDEO& v = m_vidInfo;
  const uint32_t w = uint32_t(v.bmi.width);
  const uint32_t h = uint32_t(std::abs(v.bmi.height));
  const bool rgb = v.bmi.compression == 0;
  // Write raises totalFrames and the video length, so the largest of the three counts is taken in
  // case one of them lags behind.
  const uint32_t frames = std::max({m_sysInfo.length, m_sysInfo.totalFrames, v.length});
  // Whole bytes per pixel: 2w for 2vuy, but w for 4:2:0, as 12 / 8 gives 1.
  const uint32_t line = w * (v.bmi.bitCount / 8u);
  const uint32_t clock = (h >= 480 && h <= 576) ? 27000000u : (h >= 577 && h <= 625) ? 13500000u : 74250000u;
  const uint32_t mode = (h >= 480 && h <= 576) ? 33u : (h >= 577 && h <= 625) ? 2u : 1u;
  const double fps = vidFramesPerSecD(0xFFFFFFFFu, v.rate, v.scale);
  // Stored in thousandths, cut down: 30000/1001 gives 29970 and 25 gives 25000. The 4e6 limit
  // keeps the product below what 32 bits can hold.
  const uint32_t rate = fps > 0 && fps < 4e6 ? uint32_t(fps * 1000.0) : 0u;
  uint32_t code = 0;
  for (int i = 0; i < 4; ++i) {
    if (m_files[i] == KV_INVALID_HANDLE_VALUE) continue;
    // The green, blue and alpha planes of RGB are whole planes: their
    // headers say so, like the red one.
    const bool sub = i > 0 && !rgb;
    uint8_t hd[kHeaderBytes] = {};
    putBig(hd, 0, sub ? w / 2 : w);
    putBig(hd, 4, h);
    // The count goes both here and at 128, the two places where parseHeader looks for it.
    putBig(hd, 8, frames);
    putBig(hd, 12, 8);
    putBig(hd, 20, 136);
    putBig(hd, 24, sub ? 2 : 1);
    memcpy(hd + 40, "DDDVS Standard File Format", 26);
    putBig(hd, 120, kHeaderBytes);
    putBig(hd, 124, (i == 1 || i == 2) ? m_chromaPlaneBytes : m_lumaPlaneBytes);
    putBig(hd, 128, frames);
    putBig(hd, 132, 8);
    putBig(hd, 140, h);
    putBig(hd, 144, sub ? line / 4 : line / 2);
    putBig(hd, 148, rgb ? 1 : 2);
    putBig(hd, 152, clock);
    putBig(hd, 156, h);
    putBig(hd, 160, rate);
    // This must not be 0. Read in little-endian order, 1, 2 and 33 all exceed 2, which is how
    // parseHeader tells that the header is big-endian.
    putBig(hd, 164, sub ? 1 : mode);
    putBig(hd, 168, 18);
    uint32_t e = 0;
    if (!writeAt(m_files[i], 0, hd, kHeaderBytes, &e)) {
      warn("Error writing header");
      // The first error is kept and the loop goes on, so the remaining files still get their
      // headers.
      if (!code) code = e ? e : kFail;
    }
  }
  return code;
}

// Splits one packed picture into m_planes, each sized for a single frame, and writes every plane
// at the frame's place in its own file. If a write fails, planes before it are already on disk,
// but Write returns without counting the frame.
uint32_t CMFSepChannels::writePlanes(uint32_t frame, const uint8_t* src)
{
  static const char* const kContext[4] = {"kvx_SepChannels::WriteRedLumaY", "kvx_SepChannels::WriteGreenCbBmy",
                                          "kvx_SepChannels::WriteBlueCrRmy", "kvx_SepChannels::WriteAlpha"};
  const uint32_t w = uint32_t(m_vidInfo.bmi.width);
  const uint32_t h = uint32_t(std::abs(m_vidInfo.bmi.height));
  const bool alpha = m_files[3] != KV_INVALID_HANDLE_VALUE;
  for (int i = 0; i < 4; ++i) m_planes[i].resize((i == 1 || i == 2) ? m_chromaPlaneBytes : m_lumaPlaneBytes);
  uint8_t* p0 = m_planes[0].data();
  uint8_t* p1 = m_planes[1].data();
  uint8_t* p2 = m_planes[2].data();
  uint8_t* p3 = m_planes[3].data();
  const uint32_t code = m_vidInfo.bmi.compression;
  if (code == 0) {
    const uint32_t step = m_vidInfo.bmi.bitCount / 8u;
    // 3 or 4 bytes per pixel, in the order blue, green, red and then alpha, so blue goes to the
    // third plane and red to the first.
    const uint32_t stride = m_vidInfo.bytesPerLine;
    for (uint32_t row = 0; row < h; ++row) {
      const uint8_t* s = src + size_t(row) * stride;
      const size_t at = size_t(row) * w;
      for (uint32_t x = 0; x < w; ++x, s += step) {
        p2[at + x] = s[0];
        p1[at + x] = s[1];
        p0[at + x] = s[2];
        if (alpha) p3[at + x] = s[3];
      }
    }
  } else if (code == kFccI420) {
    memcpy(p0, src, m_lumaPlaneBytes);
    memcpy(p1, src + m_lumaPlaneBytes, m_chromaPlaneBytes);
    memcpy(p2, src + m_lumaPlaneBytes + m_chromaPlaneBytes, m_chromaPlaneBytes);
  } else {
    // The reverse of the conversion in ReadVideoData, with the same byte positions for Y, Cb and
    // Cr; the two must be changed together.
    uint32_t r = cycbcr_toplanar(src + 1, src, src + 2, p0, p1, p2, int32_t(w), int32_t(h), int32_t(w),
                                 int32_t(2 * w), 1);
    if (r != PC_OK) {
      errorf("Picture conversion failed: %s", pcResultText(r));
      return ErrMsgOut(kWriteFailed, kContext[0], 0, 0, 0, 0);
    }
  }
  for (int i = 0; i < (alpha ? 4 : 3); ++i) {
    const uint64_t pl = (i == 1 || i == 2) ? m_chromaPlaneBytes : m_lumaPlaneBytes;
    uint32_t e = 0;
    // Each file steps by its own plane size: frame 10 at 1920x1080 starts 20736000 bytes after the
    // header in the luma file and 10368000 in a 4:2:2 chroma file.
    if (!writeAt(m_files[i], int64_t(m_planeOffset) + int64_t(frame) * int64_t(pl), m_planes[i].data(), uint32_t(pl),
                 &e)) {
      warnf("Cannot write frame %u of %s (system error %u)", frame, m_fileName, e);
      ErrMsgOut(e ? e : kFail, kContext[i], 0, 0, 0, 0);
      return e ? e : kFail;
    }
  }
  return 0;
}

// Stores one picture, creating the files on first use. Without a record the call is a size query
// and answers the suggested buffer size. Sound is refused when a record comes with it, and other
// kinds of data just get their frame number filled in.
uint32_t CMFSepChannels::Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                               KV_OVERLAPPED*)
{
  const uint32_t kind = type & MF_READ_TYPE_MASK;
  if (kind == MF_READ_AUDIO) return rec ? kFail : 0u;
  if (kind != MF_READ_VIDEO) {
    if (rec) rec->frameNumber = int32_t(frame);
    return 0;
  }
  tagMFSTREAMHOLDER* holder = findChannel(channelMask) == 0 ? videoHolder() : nullptr;
  if (!isWriter() || !holder) {
    if (!rec) return 0;
    ErrMsgOut(kNoStream, m_traits.writeLabel, 0, 0, 0, 0);
    return kFail;
  }
  if (!rec) return holder->format.video.suggestedBufferSize;
  // Files are made this late because their names and number depend on the format given to
  // SetFileInfo.
  if (!m_filesCreated) {
    uint32_t r = createChannelFiles();
    if (r) return r;
  }
  frame = resolveFrame(holder, frame);
  // Before anything is written, frame 100000 is the last one accepted and 100001 is refused.
  if (frame == 0xFFFFFFFFu || frame > m_framesWritten + kMaxWriteGap) {
    warnf("Frame %u lies too far beyond the %u frames written", frame, m_framesWritten);
    return ErrMsgOut(kWriteFailed, m_traits.writeFailLabel, 0, 0, 0, 0);
  }
  const uint32_t image = m_vidInfo.bmi.sizeImage;
  // The larger of the two fields is taken as the bytes present, so a record that fills in just one
  // of them is still accepted.
  const uint32_t have = rec->data ? std::max(rec->capacity, rec->length) : 0;
  if (have < image) {
    warnf("Frame record holds %u bytes, a picture needs %u", have, image);
    return ErrMsgOut(kWriteFailed, m_traits.writeFailLabel, 0, 0, 0, 0);
  }
  uint32_t r = writePlanes(frame, rec->data);
  if (r) return r;
  if (count == 0) count = 1;
  const uint32_t end = uint32_t(std::min<uint64_t>(uint64_t(frame) + count, 0xFFFFFFFEu));
  rec->frameNumber = int32_t(frame);
  // Raised but not lowered, so writing an earlier frame again leaves the clip's length as it was.
  // The totals below reach the files when Close rewrites the headers.
  m_framesWritten = std::max(m_framesWritten, frame + 1);
  holder->format.video.length = std::max(holder->format.video.length, end);
  m_vidInfo.length = std::max(m_vidInfo.length, end);
  m_sysInfo.totalFrames = std::max(m_sysInfo.totalFrames, end);
  holder->nextFrame = end;
  return 0;
}

// Frame grabs (the next drawn frame saved as JPEG or raw) and still pictures
// loaded from raw files.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <mutex>
#include <string>
#include <vector>

#include "deviobase.h"
#include "deviomonitor.h"
#include "deviomode.h"
#include "framemem.h"
#include "kvlog.h"
#include "kvos.h"
#include "kvscale.h"
#include "pixconv.h"
#include "pixconv_jpeg.h"

namespace {

// Carries out two jobs for a board: saving a drawn frame to disk and turning a raw file into the
// still that is kept in m_freezeFrame. A grab has two steps: RequestFrameGrab stores path, format
// and value under g_grabLock, and SaveFrameGrab later takes that request, clears it and writes a
// JPEG, a v210 file or the frame's bytes as they are. A non-empty m_grabPath is the sign that a
// request is waiting. LoadStillFile works out the file's layout and size, crops, pads or rescales
// it to the board's picture, then swaps the result in under m_stillLock. Both directions take the
// board's geometry from m_vid and leave pixel conversion to the pc* functions.
constexpr uint32_t kFccYuv2 = 0x32767579u;
constexpr uint32_t kFccV210 = 0x76323130u;
constexpr uint32_t kStillRecordBytes = 8480;
constexpr uint32_t kStillSlack = 4096;
constexpr int64_t kMaxStillBytes = 512ll << 20; // far above any picture of the size table

// The request is written by the command thread and consumed by the drawing
// thread; one lock serves every board.
std::mutex g_grabLock;

void logError(const char* what, const char* name)
{
  ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(DevIOGrab): %s %s\n", what, name ? name : "");
}

// Rows are padded to whole blocks of 48 pixels, 128 bytes each: 1920 pixels give 40 blocks or 5120
// bytes, and 1280 pixels round up to 27 blocks or 3456 bytes.
uint32_t v210Pitch(uint32_t width) { return (width + 47) / 48 * 128; }

struct RawExtension {
  uint32_t fourcc;
  const char* ext;
};
constexpr RawExtension kRawExtensions[] = {
    {0u, ".bgra"},           {0x41523634u, ".bgra64"}, {0x42473438u, ".rgb48"},
    {0x42473634u, ".argb64"}, {0x52473438u, ".bgr48"},  {kFccV210, ".v210"},
};

// The first match wins; a fourcc missing from the table is saved as .yuv.
const char* rawExtension(uint32_t fourcc)
{
  for (const RawExtension& e : kRawExtensions)
    if (e.fourcc == fourcc) return e.ext;
  return ".yuv";
}

// Replaces the extension of the last part of path (or appends one).
std::string changeFileExtension(const std::string& path, const char* ext)
{
  size_t slash = path.find_last_of('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.find_last_of('.');
  // The dot must lie beyond the first character of the name. So "/a.b/c" and "/a/.c" have no
  // extension to replace and get ext appended, while "/a/c.x" loses ".x".
  if (dot != std::string::npos && dot > start) return path.substr(0, dot) + ext;
  return path + ext;
}

// Creates every missing folder of the file's directory.
bool makeFolders(const std::string& file)
{
  char drive[KV_MAX_DRIVE], folder[KV_MAX_DIR], name[KV_MAX_FNAME], ext[KV_MAX_EXT], dir[KV_MAX_PATH];
  if (kvOSSplitPath(file.c_str(), drive, folder, name, ext) != 0) return false;
  if (kvOSMakePath(dir, drive, folder, nullptr, nullptr) != 0) return false;
  std::string d = dir;
  // Each prefix that ends before a slash, and finally the whole string, is tried in turn, so
  // parents exist before their children: "/a/b/" tries "/a", "/a/b", "/a/b/". Starting at 1 avoids
  // an empty prefix for an absolute path.
  for (size_t i = 1; i <= d.size(); ++i) {
    if (i < d.size() && d[i] != '/') continue;
    std::string part = d.substr(0, i);
    if (part.empty() || kvOSFileIsDir(part.c_str())) continue;
    // A failed create still counts as success if the folder exists by now, for instance because
    // another process made it in between.
    if (kvOSMakeDir(part.c_str(), 0x1FF) != 0 && !kvOSFileIsDir(part.c_str())) return false;
  }
  return true;
}

bool writeFile(const std::string& path, const void* data, size_t bytes)
{
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(data, 1, bytes, f) == bytes;
  // Buffered data may reach the disk only at close, so a failing fclose counts as a failed write.
  // It stands first in the expression so that the file is closed even when fwrite fell short.
  ok = (fclose(f) == 0) && ok;
  // A partial file is removed, so a failure leaves no truncated picture behind.
  if (!ok) remove(path.c_str());
  return ok;
}

// The frame's picture as top-down BGRA rows; false when its layout is not
// one the pixel layer converts or the frame holds less than one picture.
bool toBgra(const DFRAME* frame, uint32_t fourcc, int32_t width, int32_t height, uint32_t pitch,
            std::vector<uint8_t>& out)
{
  // Neither field is relied on alone: the smaller of length and capacity bounds what may be read
  // from the frame.
  const uint32_t have = frame->length < frame->capacity ? frame->length : frame->capacity;
  const uint32_t rows = (uint32_t)(height < 0 ? -height : height);
  out.resize((size_t)width * 4 * rows);
  if (fourcc == PC_FMT_BGRA) {
    const uint32_t p = pitch ? pitch : (uint32_t)width * 4;
    // A pitch shorter than one row, or a frame with fewer than rows * p bytes, is refused before
    // the copy. The product is taken in 64 bits so it cannot wrap.
    if (p < (uint32_t)width * 4 || (uint64_t)p * rows > have) return false;
    for (uint32_t y = 0; y < rows; ++y) {
      uint32_t srcRow = height > 0 ? rows - 1 - y : y; // positive height: bottom row first
      memcpy(&out[(size_t)y * width * 4], frame->data + (size_t)srcRow * p, (size_t)width * 4);
    }
    return true;
  }
  PCFRAMEDESC src{fourcc, width, (int32_t)rows, pitch, 0, width > 720 ? PC_FLAG_BT709 : 0u};
  // The negative height asks for top-down output, matching the row order the BGRA branch produces
  // by hand.
  PCFRAMEDESC dst{PC_FMT_BGRA, width, -(int32_t)rows, 0, 0, src.flags};
  const uint32_t need = pcFrameBytes(&src);
  if (need == 0 || need > have) return false;
  return pcConvertFrame(&src, frame->data, &dst, out.data()) == PC_OK;
}

// Picture sizes told by a still file's byte count: 8-bit 4:2:2, 'v210'.
struct StillSize {
  uint32_t bytes8;
  uint32_t bytes10;
  int32_t width;
  int32_t height;
};
constexpr StillSize kStillSizes[] = {
    {691200, 921600, 720, 480},       {699840, 933120, 720, 486},       {829440, 1105920, 720, 576},
    {875520, 1167360, 720, 608},      {1843200, 2488320, 1280, 720},    {1894400, 2557440, 1280, 740},
    {4147200, 5529600, 1920, 1080},   {4270080, 5693440, 1920, 1112},   {4277760, 5703680, 1920, 1114},
    {4423680, 5944320, 2048, 1080},   {4554752, 6120448, 2048, 1112},   {4562944, 6131456, 2048, 1114},
    {6373376, 8564224, 2048, 1556},   {17020800, 22947840, 3940, 2160}, {16588800, 22118400, 3840, 2160},
    {17694720, 23777280, 4096, 2160},
};

// Needs an exact byte count. With v210 set, 5529600 gives 1920 x 1080; without a match, width and
// height keep the caller's values, which LoadStillFile uses as its default.
bool stillSizeOf(uint32_t bytes, bool v210, int32_t* width, int32_t* height)
{
  for (const StillSize& s : kStillSizes)
    if ((v210 ? s.bytes10 : s.bytes8) == bytes) {
      *width = s.width;
      *height = s.height;
      return true;
    }
  return false;
}

bool hasExtension(const char* path, const char* ext)
{
  size_t n = strlen(path), e = strlen(ext);
  // The length test comes first so that path + n - e cannot point before the start of a short
  // path.
  return n >= e && strcasecmp(path + n - e, ext) == 0;
}

// The size of a picture one row high is its pitch. LoadStillFile and SaveFrameGrab treat a result
// of 0 as an unusable format or width.
uint32_t pitchOf(uint32_t fourcc, uint32_t width)
{
  PCFRAMEDESC d{fourcc, (int32_t)width, 1, 0, 0, 0};
  return pcFrameBytes(&d);
}

// Black in the board's 4:2:2 layout.
void blankRows(uint8_t* data, uint32_t fourcc, uint32_t pitch, uint32_t rows)
{
  // Ten-bit black is luma 64 and chroma 512. Three samples share a 32-bit word, and chroma and
  // luma alternate, so even words hold chroma, luma, chroma and odd words luma, chroma, luma.
  if (fourcc == kFccV210) {
    for (uint32_t y = 0; y < rows; ++y) {
      uint32_t* w = reinterpret_cast<uint32_t*>(data + (size_t)y * pitch);
      for (uint32_t i = 0; i < pitch / 4; ++i) w[i] = (i & 1) ? (64u | 512u << 10 | 64u << 20) : (512u | 64u << 10 | 512u << 20);
    }
    return;
  }
  // Eight-bit black with chroma first: 0x80 for chroma, 0x10 for luma.
  for (size_t i = 0; i + 1 < (size_t)pitch * rows; i += 2) {
    data[i] = 0x80;
    data[i + 1] = 0x10;
  }
}

// Owns one frame and frees it on scope exit, which covers the many early returns. To hand a frame
// on, copy f and set it to null here, or it would be freed twice.
struct FrameGuard {
  DFRAME* f = nullptr;
  ~FrameGuard()
  {
    if (f) DFrameMem(DFM_FREE, 0, 0, &f);
  }
};

bool allocFrame(FrameGuard& g, uint64_t bytes)
{
  // The request is summed in 64 bits and refused if it would not fit the 32-bit size argument,
  // rather than being cut down to a small allocation.
  if (bytes + kStillSlack > 0xFFFFFFFFull) return false;
  return DFrameMem(DFM_ALLOC, (uint32_t)(bytes + kStillSlack), kStillRecordBytes, &g.f) == 0 && g.f;
}

// Both heights are passed as positive, so source and target have the same row order. The caller
// must have checked that src and dst hold rows times their pitch.
bool convert(uint32_t srcFcc, const uint8_t* src, uint32_t srcPitch, uint32_t dstFcc, uint8_t* dst, uint32_t dstPitch,
             int32_t width, int32_t rows)
{
  PCFRAMEDESC s{srcFcc, width, rows, srcPitch, 0, 0};
  PCFRAMEDESC d{dstFcc, width, rows, dstPitch, 0, 0};
  return pcConvertFrame(&s, src, &d, dst) == PC_OK;
}

} // namespace

// Returns 1 when the request is stored and 0 when it is refused.
int32_t CDevio::RequestFrameGrab(const char* path, const char* format, int32_t value)
{
  if (!DevioCommandPathAllowed(path)) return 0;
  // Refused rather than truncated, since a shortened path would name a different file; the equal
  // case is refused too, because the terminator needs a byte.
  if (strlen(path) >= sizeof(m_grabPath)) {
    logError("Frame grab refused, the file name is too long:", path);
    return 0;
  }
  std::lock_guard<std::mutex> g(g_grabLock);
  // A waiting request is not overwritten; new ones are turned away until SaveFrameGrab has taken
  // it.
  if (m_grabPath[0]) return 0;
  m_grabValue = value;
  snprintf(m_grabFormat, sizeof(m_grabFormat), "%s", format ? format : "");
  snprintf(m_grabPath, sizeof(m_grabPath), "%s", path);
  return 1;
}

// Returns 0 on every path, written or not; failures show up in the log.
int32_t CDevio::SaveFrameGrab(DFRAME* frame, uint32_t fourcc)
{
  std::string path;
  char format[sizeof(m_grabFormat)];
  int32_t value;
  {
    // The request is copied out and cleared under the lock, then the lock is dropped, so slow
    // conversion and disk work do not hold up RequestFrameGrab.
    std::lock_guard<std::mutex> g(g_grabLock);
    if (!m_grabPath[0]) return 0;
    path = m_grabPath;
    m_grabPath[0] = 0; // consumed whatever happens next
    memcpy(format, m_grabFormat, sizeof(format));
    format[sizeof(format) - 1] = 0;
    value = m_grabValue;
  }
  if (!frame || !frame->data) {
    logError("Frame grab without a picture:", path.c_str());
    return 0;
  }
  // All bits set stands for the board's own format.
  if (fourcc == 0xFFFFFFFFu) fourcc = m_vid.bmi.compression;
  if (!makeFolders(path)) {
    logError("Frame grab: unable to create the folder of", path.c_str());
    return 0;
  }
  if (strncasecmp(format, "JPG", 3) == 0) {
    const int32_t width = m_vid.bmi.width;
    const int32_t height = m_vid.bmi.height;
    const int32_t rows = height < 0 ? -height : height;
    if (width <= 0 || rows <= 0 || width > 32768 || rows > 32768) {
      logError("Frame grab: the board has no picture size for", path.c_str());
      return 0;
    }
    // The board's line length applies only to a frame in the board's format; 0 leaves the pitch to
    // be worked out from the width.
    const uint32_t pitch = fourcc == m_vid.bmi.compression ? m_vid.bytesPerLine : 0;
    std::vector<uint8_t> bgra;
    if (!toBgra(frame, fourcc, width, height, pitch, bgra)) {
      logError("Frame grab: the picture cannot be converted for", path.c_str());
      return 0;
    }
    // Values outside 1 to 100 fall back to 90, so 0 and 150 both give 90.
    const int quality = value >= 1 && value <= 100 ? value : 90;
    if (pcWriteJpegFile(path.c_str(), bgra.data(), (uint32_t)width, (uint32_t)rows, 0, PC_JPEG_BGRA, quality) != 0)
      logError("Frame grab: unable to write", path.c_str());
    return 0;
  }
  if (strncasecmp(format, "v210", 4) == 0 && fourcc != kFccV210) {
    // Asked for v210: pictures of another format are converted first.
    const int32_t width = m_vid.bmi.width;
    const int32_t rows = m_vid.bmi.height < 0 ? -m_vid.bmi.height : m_vid.bmi.height;
    if (width <= 0 || rows <= 0 || width > 32768 || rows > 32768) {
      logError("Frame grab: the board has no picture size for", path.c_str());
      return 0;
    }
    const uint32_t srcPitch =
        fourcc == m_vid.bmi.compression && m_vid.bytesPerLine ? m_vid.bytesPerLine : pitchOf(fourcc, (uint32_t)width);
    const uint32_t have = frame->length < frame->capacity ? frame->length : frame->capacity;
    const uint32_t dstPitch = v210Pitch((uint32_t)width);
    std::vector<uint8_t> out((size_t)dstPitch * rows);
    // The frame must hold a whole picture at the source pitch, since convert does no bounds check
    // of its own.
    if (srcPitch == 0 || (uint64_t)srcPitch * rows > have ||
        !convert(fourcc, frame->data, srcPitch, kFccV210, out.data(), dstPitch, width, rows)) {
      logError("Frame grab: the picture cannot be converted to v210 for", path.c_str());
      return 0;
    }
    const std::string v210 = changeFileExtension(path, ".v210");
    if (!writeFile(v210, out.data(), (uint32_t)out.size())) logError("Frame grab: unable to write", v210.c_str());
    return 0;
  }
  // The requested extension gives way to one that fits the data: "shot.bmp" with a v210 frame is
  // written as "shot.v210".
  const std::string raw = changeFileExtension(path, rawExtension(fourcc));
  const uint32_t bytes = frame->length < frame->capacity ? frame->length : frame->capacity;
  if (!writeFile(raw, frame->data, bytes)) logError("Frame grab: unable to write", raw.c_str());
  return 0;
}

// Returns -1 on every path, success included, so the result shows in m_freezeFrame and the log. A
// failure leaves the earlier still in place, because the swap is the last step that can change it.
int32_t CDevio::LoadStillFile(const char* path)
{
  if (!DevioCommandPathAllowed(path)) return -1;
  if (!kvOSFileExists(path) || kvOSFileIsDir(path)) {
    m_value300 = 0;
    return -1;
  }
  const int64_t size = kvOSGetFileSizeName(path);
  if (size < 0 || size > kMaxStillBytes) {
    logError("Still picture with an unusable file size:", path);
    return -1;
  }
  std::vector<uint8_t> bytes((size_t)size);
  {
    FILE* f = fopen(path, "rb");
    if (!f) {
      logError("Still picture cannot be opened:", path);
      m_value300 = 0;
      return -1;
    }
    // Shrinks the buffer to what was really read, so a short read is handled like a short file.
    bytes.resize(fread(bytes.data(), 1, bytes.size(), f));
    fclose(f);
  }

  const uint32_t W = m_vid.bmi.width > 0 ? (uint32_t)m_vid.bmi.width : 0;
  const uint32_t H = (uint32_t)(m_vid.bmi.height < 0 ? -m_vid.bmi.height : m_vid.bmi.height);
  const uint32_t C = m_vid.bmi.compression;
  const uint32_t P = m_vid.bytesPerLine ? m_vid.bytesPerLine : pitchOf(C, W);
  // Used only as a lower bound for the allocation below: 2 bytes per pixel, 16 bytes per 6 pixels,
  // or 4 bytes per pixel.
  uint64_t boardPicture = 0;
  switch (m_vid.bmi.bitCount) {
  case 8: boardPicture = (uint64_t)W * H * 2; break;
  case 10: case 16: boardPicture = (uint64_t)W * H * 16 / 6; break;
  case 24: case 32: boardPicture = (uint64_t)W * H * 4; break;
  default: break;
  }

  // The file's layout: by its name, else the board's.
  uint32_t fcc = C;
  if (hasExtension(path, ".yuv")) fcc = kFccYuv2;
  else if (hasExtension(path, ".v210")) fcc = kFccV210;
  int32_t w = (int32_t)W, h = (int32_t)H;
  // A byte count found in the table overrides the board's size; otherwise the file is assumed to
  // have the board's width and height.
  stillSizeOf((uint32_t)bytes.size(), fcc == kFccV210, &w, &h);
  // The board's own pitch, padding included, holds only when both format and width agree;
  // otherwise the pitch follows from the file's format and width.
  const uint32_t srcPitch = fcc == C ? (w == (int32_t)W ? P : pitchOf(C, (uint32_t)w))
                                     : (fcc == kFccV210 ? v210Pitch((uint32_t)w) : (uint32_t)w * 2);
  if (W == 0 || H == 0 || w <= 0 || h <= 0 || srcPitch == 0) {
    logError("Still picture of unknown size:", path);
    return -1;
  }
  // A short file is taken as the top of the picture; the rest reads black.
  const uint64_t srcBytes = (uint64_t)srcPitch * (uint32_t)h;

  FrameGuard file;
  // The buffer takes the largest of file, nominal board picture, source picture and padded board
  // picture. The file is copied in whole, and a same-format picture may be grown to H rows in
  // place, so no single one of these is enough.
  uint64_t fileAlloc = bytes.size() > boardPicture ? bytes.size() : boardPicture;
  if (srcBytes > fileAlloc) fileAlloc = srcBytes;
  if ((uint64_t)P * H > fileAlloc) fileAlloc = (uint64_t)P * H;
  if (!allocFrame(file, fileAlloc)) {
    logError("Still picture: out of frame memory for", path);
    return -1;
  }
  // Must precede the memcpy, which then overwrites the black rows with whatever the file holds.
  if (bytes.size() < srcBytes) blankRows(file.f->data, fcc, srcPitch, (uint32_t)h);
  memcpy(file.f->data, bytes.data(), bytes.size());
  file.f->length = (uint32_t)bytes.size();

  FrameGuard converted;
  DFRAME* picture = file.f;
  const bool sameFormat = fcc == C;
  const uint32_t diff = (uint32_t)(h > (int32_t)H ? h - (int32_t)H : (int32_t)H - h);
  bool ok = true;
  // With equal widths, a height difference of up to 48 rows is settled by cropping or padding at
  // the top, so the picture keeps its sharpness. Anything else is rescaled.
  if ((uint32_t)w == W && diff <= 48) {
    if ((uint32_t)h > H) {
      // The surplus is cut from the top: a 486-row file on a 480-row board loses its first 6 rows.
      const uint32_t extra = (uint32_t)h - H;
      if (sameFormat) {
        memmove(file.f->data, file.f->data + (size_t)extra * srcPitch, (size_t)srcPitch * H);
      } else if ((ok = allocFrame(converted, (uint64_t)P * H))) {
        ok = convert(fcc, file.f->data + (size_t)extra * srcPitch, srcPitch, C, converted.f->data, P, (int32_t)W,
                     (int32_t)H);
        picture = converted.f;
      }
      picture->length = P * H;
    } else if ((uint32_t)h < H || !sameFormat) {
      // The picture is set at the bottom with black above: 480 rows on a 486-row board start at
      // row 6. With equal heights this is 0 and only the format changes.
      const uint32_t missing = H - (uint32_t)h;
      if (sameFormat) {
        // Source and target overlap, hence memmove. P serves for both because format and width
        // match here, making srcPitch equal to P.
        memmove(file.f->data + (size_t)missing * P, file.f->data, (size_t)P * (uint32_t)h);
      } else {
        const uint64_t big = (uint64_t)(H > (uint32_t)h ? H : (uint32_t)h) * v210Pitch(W);
        if ((ok = allocFrame(converted, big > (uint64_t)P * H ? big : (uint64_t)P * H))) {
          ok = convert(fcc, file.f->data, srcPitch, C, converted.f->data + (size_t)missing * P, P, (int32_t)W, h);
          picture = converted.f;
        }
      }
      // Has to follow the move: before it, these top rows still hold picture data.
      if (ok) blankRows(picture->data, C, P, missing);
      picture->length = P * H;
    }
  } else if (w != (int32_t)W || h != (int32_t)H || !sameFormat) {
    // Rescale in 8-bit 4:2:2: each U Y V Y pair is one 4-byte pixel.
    const uint32_t pairsIn = ((uint32_t)w + 1) / 2, pairsOut = (W + 1) / 2;
    FrameGuard yuv;
    const uint8_t* src8 = file.f->data;
    // A source already in 8-bit 4:2:2 is scaled straight from the file buffer with its own pitch;
    // others are first converted to tightly packed rows.
    if (fcc != kFccYuv2 && fcc != PC_FMT_UYVY) {
      ok = allocFrame(yuv, (uint64_t)pairsIn * 4 * (uint32_t)h) &&
           convert(fcc, file.f->data, srcPitch, kFccYuv2, yuv.f->data, pairsIn * 4, w, h);
      src8 = ok ? yuv.f->data : nullptr;
    }
    const uint32_t pitch8In = fcc == kFccYuv2 || fcc == PC_FMT_UYVY ? srcPitch : pairsIn * 4;
    FrameGuard scaled;
    ok = ok && allocFrame(scaled, (uint64_t)pairsOut * 4 * H) &&
         kvscale_rgb(src8, (int32_t)pairsIn, h, (int32_t)pitch8In, scaled.f->data, (int32_t)pairsOut, (int32_t)H,
                     (int32_t)pairsOut * 4, 1) == KVSCALE_OK;
    if (ok && C == kFccV210) {
      ok = allocFrame(converted, (uint64_t)v210Pitch(W) * H) &&
           convert(kFccYuv2, scaled.f->data, pairsOut * 4, kFccV210, converted.f->data, v210Pitch(W), (int32_t)W,
                   (int32_t)H);
      if (ok) converted.f->length = H * v210Pitch(W);
    } else if (ok) {
      scaled.f->length = pairsOut * 4 * H;
      // The frame changes owner; clearing scaled.f keeps its guard from freeing what converted now
      // holds.
      converted.f = scaled.f;
      scaled.f = nullptr;
    }
    picture = converted.f;
  }
  if (!ok || !picture) {
    logError("Still picture cannot be fitted to the board:", path);
    return -1;
  }

  DFRAME* still = nullptr;
  // The still must outlive this call, while picture belongs to one of the guards and is freed on
  // return, so a frame of its own is obtained first.
  if (DFrameMem(DFM_COPY, 0, reinterpret_cast<uintptr_t>(&picture), &still) != 0 || !still) {
    logError("Still picture: out of frame memory for", path);
    return -1;
  }
  DFRAME* old = nullptr;
  {
    // Only the pointers are exchanged under the lock. The old frame is freed afterwards, once
    // m_freezeFrame no longer refers to it.
    std::lock_guard<std::mutex> lock(m_stillLock);
    old = m_freezeFrame;
    m_freezeFrame = still;
  }
  if (old) DFrameMem(DFM_FREE, 0, 0, &old);
  // The scope engine shows the still too.
  if (m_scope && g_devioMonitorServices.scopeAddVideo) g_devioMonitorServices.scopeAddVideo(m_scope, still);
  return -1;
}

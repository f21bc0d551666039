/*
 * Opens a set of essence, index, sound, timecode and ancillary files as one read-only clip and
 * serves its frames and samples. Open finds the files through an XML description or by fixed names
 * beside the essence, settles the coding, and loads the index into m_index. Frame positions then
 * come from one of two sources: a fixed stride when m_fixedBytes is not 0, otherwise the index
 * entries. Read dispatches to readVideo and readAudio, which use the handles and coding that Open
 * left in the members. Open must therefore succeed before the first Read; Close or the destructor
 * gives the handles back, also after an Open that failed halfway.
 */
#include "GvClass.h"

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>

#include <tinyxml2.h>

#include "clipcore.h"
#include "gvformat.h"
#include "tcconv.h"

using namespace rawframe;

namespace {

// The values go in by position, so their order must follow the fields of Traits.
const Traits kTraits = {
  "kvx_gv",                             // tag
  "Ndi",                                // type name
  129,                                  // type code
  CodecList::One,
  CodecVariant::Y,
  PositionFlags::None,
  OverlappedVariant::None,
  nullptr,
  "kvx_gv",
  "kvx_gv",
  "gv file sets are read only",
  "Unable to close gv file set",
  true,                                 // timecode words
  true,                                 // references name the whole file
  true,
};

using gvfmt::kMaxFrameBytes;
// Keeps the byte counts in readAudio well inside 32 bits: 1048576 samples of 3 bytes are 3145728
// bytes per file.
constexpr uint32_t kMaxSamples = 1u << 20;  // per sound request

// stat follows symbolic links, so a link to a regular file counts, while a folder does not.
bool isFile(const std::string& p)
{
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Write sharing is granted, so a file that another process still holds open for writing can be
// read. A missing file is not created; the callers test for KV_INVALID_HANDLE_VALUE.
KVHANDLE openRead(const std::string& p)
{
  return kvOSCreateFile(p.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr,
                        KV_OPEN_EXISTING, KV_FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Reads at an absolute position given in two 32-bit halves: 0x100002000 becomes OffsetHigh 1 and
// Offset 0x2000. A short read answers false, yet *done still holds the bytes that came, which
// readAudio needs at the end of a file.
bool readExact(KVHANDLE f, int64_t at, void* buf, uint32_t n, uint32_t* done = nullptr)
{
  KV_OVERLAPPED ov{};
  ov.Offset = uint32_t(uint64_t(at));
  ov.OffsetHigh = uint32_t(uint64_t(at) >> 32);
  uint32_t got = 0;
  bool ok = kvOSReadFile(f, buf, n, &got, &ov);
  if (done) *done = got;
  return ok && got == n;
}

} // namespace

// The handle array has no initializer in the class. Without this loop closeFiles would pass random
// values to kvOSCloseFile on an object that was never opened.
CMFGv::CMFGv(uint32_t openArg) : CMFRawFrame(openArg, kTraits)
{
  for (KVHANDLE& h : m_audioFiles) h = KV_INVALID_HANDLE_VALUE;
}

// Inside a destructor the call resolves to this class's own Close, so handles left by a failed
// Open are released here.
CMFGv::~CMFGv() { Close(); }

// Files other than .xml are judged by the access flag alone, without being opened. An .xml is
// parsed and must hold an Asset with a Track, whatever the flags; the media files it names are not
// looked at. A null or empty path answers 0.
uint32_t CMFGv::CheckFile(const char* path, uint32_t flags)
{
  if (!path || !*path) return 0;
  const char* dot = strrchr(path, '.');
  if (!dot || strcasecmp(dot, ".xml") != 0) return (flags & MF_ACCESS_READ) ? 0 : kFail;
  tinyxml2::XMLDocument doc;
  std::vector<gvfmt::Track> tracks;
  return doc.LoadFile(path) == tinyxml2::XML_SUCCESS && gvfmt::parseDescription(doc, &tracks) ? 0 : kFail;
}

// Each handle is reset after closing, so a second call, such as the destructor's after an explicit
// Close, finds nothing left to close.
void CMFGv::closeFiles()
{
  for (KVHANDLE* h : {&m_videoFile, &m_timecodeFile}) {
    if (*h != KV_INVALID_HANDLE_VALUE) kvOSCloseFile(*h);
    *h = KV_INVALID_HANDLE_VALUE;
  }
  for (KVHANDLE& h : m_audioFiles) {
    if (h != KV_INVALID_HANDLE_VALUE) kvOSCloseFile(h);
    h = KV_INVALID_HANDLE_VALUE;
  }
}

uint32_t CMFGv::Close()
{
  m_setClose();
  // The caption file belongs to the host's helper, so it is closed just when openAnc got it open.
  if (m_ancOpen) ccCloseFile();
  m_ancOpen = false;
  closeFiles();
  m_index.clear();
  m_work[0].clear();
  m_work[1].clear();
  return 0;
}

// Picks the coding for a set without a description from the first letter of the essence's
// extension: clip.F0 gives 'F', so 1920x1080 with 480000 bytes a frame. The match is
// case-sensitive; other letters, or 0 for no extension, take the default. m_fixedBytes 0 means
// that sizes and positions come from the index.
void CMFGv::setCodingFromExtension(char letter)
{
  XJQVIDEO& v = m_vidInfo;
  v.bmi.bitCount = 16;
  switch (letter) {
  case 'D': v.bmi.width = 720, v.bmi.height = 480, v.bmi.compression = 0x64766320u, m_fixedBytes = 120000; break;
  case 'F': v.bmi.width = 1920, v.bmi.height = 1080, v.bmi.compression = 0x64687664u, m_fixedBytes = 480000; break;
  case 'I': v.bmi.width = 1280, v.bmi.height = 720, v.bmi.compression = 0x34363268u, m_fixedBytes = 0; break;
  case 'M': v.bmi.width = 720, v.bmi.height = 480, v.bmi.compression = 0x3130374Du, m_fixedBytes = 0; break;
  default: v.bmi.width = 1920, v.bmi.height = 1080, v.bmi.compression = 0x3130374Du, m_fixedBytes = 0; break;
  }
  m_frameStride = m_fixedBytes;
}

// Opens the files the tracks name and takes the coding from the video track. False means the XML
// itself is unusable. A track whose file cannot be opened is skipped, so the caller must check
// m_videoFile to learn whether there is a picture.
bool CMFGv::readDescription(const std::string& path, uint32_t* duration, bool* progressive)
{
  tinyxml2::XMLDocument doc;
  std::vector<gvfmt::Track> tracks;
  if (doc.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS || !gvfmt::parseDescription(doc, &tracks)) {
    warnf("%s is not a clip description (no Asset with a Track)", path.c_str());
    return false;
  }
  XJQVIDEO& v = m_vidInfo;
  bool video = false;
  for (const gvfmt::Track& t : tracks) {
    if (!t.type.set || !t.file.set) continue;
    const std::string& type = t.type.text;
    const std::string& file = t.file.text;
    // Track files lie beside the description: a name with a folder in it
    // would reach elsewhere.
    if (!gvfmt::trackNameAllowed(file)) {
      warnf("Track file \"%s\" of %s is refused: only names in the description's folder", file.c_str(),
            path.c_str());
      continue;
    }
    const std::string full = m_folder + "/" + file;
    // The first video track that opens wins: the flag is set after the open, so a track with a
    // missing file leaves the place to the next one.
    if (type == "VideoTrack" && !video) {
      m_videoFile = openRead(full);
      if (m_videoFile == KV_INVALID_HANDLE_VALUE) continue;
      video = true;
      // From here m_fileName names the essence instead of the XML. Open takes its path back from
      // it to build the index name.
      strncpy(m_fileName, full.c_str(), sizeof m_fileName - 1);
      // Text without digits gives 0, which Open takes as no limit.
      if (t.duration.set) *duration = uint32_t(strtoul(t.duration.text.c_str(), nullptr, 10));
      // Seeded with the current values, so attributes that are absent keep them. Width and height
      // are not seeded: without a known VideoType they end at Coding's 1920x1080.
      gvfmt::Coding k;
      k.compression = v.bmi.compression;
      k.fixedBytes = m_fixedBytes;
      k.stride = m_frameStride;
      k.rate = v.rate;
      k.scale = v.scale;
      k.progressive = *progressive;
      // Compression must come before video type, because the 25 and 50 rates adjust the frame size
      // set here: dvcpro25 gives 120000, which a 25 type then turns into 144000.
      if (t.compression.set) gvfmt::applyCompression(t.compression.text, &k);
      if (t.videoType.set) gvfmt::applyVideoType(t.videoType.text, &k);
      v.bmi.bitCount = 16;
      v.bmi.width = k.width, v.bmi.height = k.height;
      v.bmi.compression = k.compression;
      v.rate = k.rate, v.scale = k.scale;
      m_fixedBytes = k.fixedBytes;
      m_frameStride = k.stride;
      *progressive = k.progressive;
    } else if (type == "AudioTrack" && m_channels < kMaxAudio) {
      KVHANDLE h = openRead(full);
      if (h == KV_INVALID_HANDLE_VALUE) continue;
      // Depth and sample rate are held once for the set, not per file, and readAudio applies them
      // to every channel.
      if (t.audioType.set && !strcasecmp(t.audioType.text.c_str(), "Pcm24")) m_audioBits = 24;
      if (t.sampleRate.set) {
        // Text that is no number gives 0 and is dropped by the range test, leaving the rate as it
        // was.
        const unsigned long sr = strtoul(t.sampleRate.text.c_str(), nullptr, 10);
        if (sr > 0 && sr <= 384000) m_sampleRate = uint32_t(sr);
      }
      m_audioPaths.push_back(full);
      // Channels are numbered in the order files open, so a skipped track moves the later ones
      // down. The path list grows in step and shares the same numbering.
      m_audioFiles[m_channels++] = h;
    } else if (type == "AncDataTrack" && !m_ancOpen) {
      openAnc(full);
    } else if (type == "TimecodeTrack" && m_timecodeFile == KV_INVALID_HANDLE_VALUE) {
      KVHANDLE h = openRead(full);
      // readVideo reads 16 bytes a frame, so 512 bytes cover 32 frames; a smaller file is closed
      // and the clip runs without it.
      if (h != KV_INVALID_HANDLE_VALUE && kvOSGetFileSizeEx(h, nullptr) >= 512) m_timecodeFile = h;
      else if (h != KV_INVALID_HANDLE_VALUE) kvOSCloseFile(h);
    }
  }
  return true;
}

// Order matters here: files first, then the index, which needs the essence's size, then the frame
// count, and last the stream formats copied from the finished m_vidInfo. Failures return at once
// and leave opened handles in the members for Close.
uint32_t CMFGv::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                     uint32_t flagsAndAttributes, uint32_t fileType)
{
  uint32_t r = m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType);
  if (r) return r;
  if (m_fCreateFile()) {
    m_videoMask = 1;
    error("gv file sets are read only");
    return kFail;
  }
  std::string path = m_fileName;
  // Keeps the name the clip was opened by for messages, media info and the log, as path moves on
  // to the essence for described clips.
  const std::string clipPath = path;
  size_t slash = path.rfind('/');
  m_folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  const char* dot = strrchr(path.c_str(), '.');
  bool described = false, progressive = false;
  uint32_t duration = 0;
  // Set before the description is read, since readDescription starts from these values; a set
  // without one keeps them.
  m_vidInfo.rate = 30000, m_vidInfo.scale = 1001;
  if (dot && !strcasecmp(dot, ".xml")) {
    if (!readDescription(path, &duration, &progressive)) return kFail;
    described = m_videoFile != KV_INVALID_HANDLE_VALUE;
    if (described) path = m_fileName;
    else {
      warnf("%s names no video file that can be opened", clipPath.c_str());
      return kFail;
    }
    // The duration is taken as counting fields unless the type is progressive: 600 limits a
    // format1080 clip to 300 frames but a format720 clip to 600.
    if (duration && !progressive) duration /= 2;
  } else {
    m_videoFile = openRead(path);
    if (m_videoFile == KV_INVALID_HANDLE_VALUE) {
      warnf("Cannot open %s", path.c_str());
      return kFail;
    }
    // The test keeps openAnc from warning about a file that simply is not there.
    if (isFile(m_folder + "/data.N0")) openAnc(m_folder + "/data.N0");
    KVHANDLE tc = openRead(m_folder + "/timecode.T0");
    if (tc != KV_INVALID_HANDLE_VALUE && kvOSGetFileSizeEx(tc, nullptr) >= 512) m_timecodeFile = tc;
    else if (tc != KV_INVALID_HANDLE_VALUE) kvOSCloseFile(tc);
    // Stops at the first missing number, so channels have no gaps: with A0, A1 and A3 present, two
    // are used.
    for (uint32_t c = 0; c < kMaxAudio; ++c) {
      const std::string a = m_folder + "/audio.A" + std::to_string(c);
      KVHANDLE h = openRead(a);
      if (h == KV_INVALID_HANDLE_VALUE) break;
      m_audioFiles[c] = h;
      m_audioPaths.push_back(a);
      m_channels = c + 1;
    }
  }
  // The index: the dot before the two-letter extension becomes "_", then
  // ".idx" (clip.F0 -> clip_F0.idx).
  std::string index = path;
  size_t d = index.rfind('.');
  // A dot in a folder name must stay: /clips.v2/take has its last dot before the last slash and
  // becomes /clips.v2/take.idx.
  if (d != std::string::npos && (slash == std::string::npos || d > index.rfind('/'))) index[d] = '_';
  index += ".idx";
  KVHANDLE ih = openRead(index);
  // The index is required for each coding, also for fixed-size ones that compute positions without
  // it.
  if (ih == KV_INVALID_HANDLE_VALUE) {
    ErrOut("Open(0x%lX)", (unsigned long)kNoIndex);
    return kNoIndex;
  }
  int64_t isize = kvOSGetFileSizeEx(ih, nullptr);
  int64_t vsize = kvOSGetFileSizeEx(m_videoFile, nullptr);
  m_measuredSize = isize;
  uint32_t maxEntry = 0;
  if (isize > int64_t(kIndexHeader)) {
    // Counts whole entries: an index of 12992 bytes has (12992 - 8192) / 16 = 300. The limit of
    // 10000000 keeps the byte count at 160000000, which fits the 32-bit length of readExact.
    uint64_t n = uint64_t(isize - kIndexHeader) / 16;
    n = std::min<uint64_t>(n, 10000000);
    std::vector<uint8_t> raw(size_t(n) * 16);
    if (!raw.empty() && !readExact(ih, kIndexHeader, raw.data(), uint32_t(raw.size()))) raw.clear();
    // Entries past the essence's end or beyond any sane frame end it.
    const size_t end = gvfmt::parseIndex(raw.data(), raw.size(), uint64_t(std::max<int64_t>(vsize, 0)), &m_index,
                                         &maxEntry);
    if (end < raw.size() / 16)
      warnf("%s: index entry %zu lies outside the essence; the clip ends before it", index.c_str(), end);
  }
  kvOSCloseFile(ih);
  const char* vdot = strrchr(path.c_str(), '.');
  if (!described) setCodingFromExtension(vdot && vdot[1] ? vdot[1] : 0);
  uint64_t count;
  if (m_fixedBytes) {
    m_measuredSize = vsize;
    // The last frame needs its payload but not the padding up to the stride. With 472064 bytes at
    // a stride of 472576, a file of 944640 holds (944640 - 472064) / 472576 + 1 = 2 frames, where
    // a plain division would give 1.
    count = m_frameStride && vsize >= int64_t(m_fixedBytes) ? (uint64_t(vsize) - m_fixedBytes) / m_frameStride + 1 : 0;
  } else {
    count = m_index.size();
  }
  // A duration can shorten the clip but never stretch it past the frames that exist.
  if (duration && duration < count) count = duration;
  if (count == 0) {
    warnf("%s holds no frame", path.c_str());
    return kFail;
  }
  XJQVIDEO& v = m_vidInfo;
  v.fccHandler = v.bmi.compression;
  v.bmi.sizeImage = m_fixedBytes ? m_fixedBytes : maxEntry;
  // Read answers this size when called without a record, so it must cover the largest frame.
  v.suggestedBufferSize = std::max(v.bmi.sizeImage, maxEntry);
  v.frame = {0, 0, v.bmi.width, v.bmi.height};
  v.length = uint32_t(std::min<uint64_t>(count, 0xFFFFFFF0u));
  r = allocVideoHolder();
  if (r) return r;
  videoHolder()->format.video = v;
  videoHolder()->kind = MFSTREAM_VIDEO;
  m_videoMask = 1;
  // Sound: pairs of mono files.
  if (m_channels) {
    // 24-bit sound is announced as 32-bit, matching the four bytes per sample that readAudio
    // writes.
    xjqAudioInitPcm(&m_audInfo, m_sampleRate, 2, m_audioBits == 24 ? 32 : 16);
    m_audInfo.length = 0;
    // An odd last file gets no stream: five files make two pairs.
    for (uint32_t p = 0; p < m_channels / 2; ++p) {
      tagMFSTREAMHOLDER* a = allocHolder(MF_AUDIO_STREAM_BASE + p, MFSTREAM_AUDIO);
      if (!a) {
        ErrOut("Open(0x%lX)", (unsigned long)kNoHolder);
        return kNoHolder;
      }
      a->format.audio = m_audInfo;
    }
    m_audioMask = m_channels >= 32 ? 0xFFFFFFFFu : (1u << m_channels) - 1;
  }
  m_startTC = m_startTC2 = 0;
  // Chosen by rate without scale, as fractional rates carry large numerators: 24 gives 1 while
  // 24000 gives 128. readVideo passes the result to the timecode conversion.
  uint32_t t = (v.rate == 25 || v.rate == 50) ? 8 : (v.rate == 30 || v.rate == 60) ? 2
               : (v.rate == 2398 || v.rate == 24000) ? 128 : (v.rate == 2997 || v.rate == 30000 || v.rate == 60000) ? 4 : 1;
  m_tcType = m_ltcTcType = m_vitcTcType = int32_t(t);
  m_fileSize = m_measuredSize;
  DeriveSystemInfo(v.length);
  m_aspectCode = aspectCode(v);
  mfSetMediaInfo(clipPath.c_str(), this);
  logOpen(clipPath.c_str());
  return 0;
}

// The ancillary data of the set, read through the host's caption side
// file; a file the host cannot read leaves the clip without it.
void CMFGv::openAnc(const std::string& path)
{
  // A writable copy with its own terminator, because path is const. Failure is a warning only.
  std::vector<char> name(path.begin(), path.end());
  name.push_back(0);
  m_ancOpen = ccOpenFile(name.data(), 3) == 0;
  if (!m_ancOpen) warnf("The ancillary data of %s cannot be read; the clip opens without it", path.c_str());
}

// Searches the index for an entry whose low two flag bits are 1, backwards for direction 2 and
// forwards otherwise. With such entries at 0 and 12, frame 7 gives 0 or 12. Without an index, or
// for other stream types, the frame itself is the answer.
uint32_t CMFGv::FindKeyFrame(uint32_t channelMask, uint32_t type, uint32_t frame, uint32_t direction)
{
  if ((type & MF_READ_TYPE_MASK) != MF_READ_VIDEO || m_index.empty() || !videoHolder() || channelMask == 0)
    return frame;
  // Fixed-size clips can have more frames than index entries, so the shorter of the two bounds the
  // search.
  const uint32_t length = std::min<uint32_t>(m_vidInfo.length, uint32_t(m_index.size()));
  if (direction == 2) {
    // The signed 64-bit counter can pass below 0 and end the loop; an unsigned one would wrap. A
    // frame past the end starts at the last one.
    for (int64_t i = std::min<int64_t>(frame, int64_t(length) - 1); i >= 0; --i)
      if ((m_index[size_t(i)].flags & 3) == 1) return uint32_t(i);
    return kFail;
  }
  for (uint32_t i = frame; i < length; ++i)
    if ((m_index[i].flags & 3) == 1) return i;
  // Nothing found ahead is answered with the length, one past the last frame, whereas the backward
  // search fails.
  return length;
}

uint32_t CMFGv::readVideo(uint32_t frame, DFRAME* rec)
{
  uint32_t bytes;
  int64_t at;
  uint32_t flags;
  if (m_fixedBytes) {
    bytes = m_fixedBytes;
    // Widened before multiplying: frame 10000 at 480000 bytes lies at 4800000000, beyond 32 bits.
    at = int64_t(frame) * m_frameStride;
    flags = 0x10000002u;
  } else {
    if (frame >= m_index.size()) return kFail;
    const Entry& e = m_index[frame];
    if (e.size == 0) {
      error("Zero sized video frame read");
      return kFail;
    }
    bytes = e.size;
    at = int64_t(e.offset);
    flags = (e.flags & 3) == 2 ? 0x80020002u : (e.flags & 3) == 3 ? 0x20020002u : 0x10020002u;
  }
  if (!rec->data || rec->capacity < bytes) {
    warnf("Frame buffer of %u bytes cannot hold %u", rec->capacity, bytes);
    return kFail;
  }
  if (!readExact(m_videoFile, at, rec->data, bytes)) {
    warnf("Unable to read video frame %u", frame);
    return kFail;
  }
  // Drops zero padding from the end of indexed frames, keeping at least one byte. Fixed-size
  // frames keep their full size, as their length is part of the coding.
  if (!m_fixedBytes)
    while (bytes > 1 && rec->data[bytes - 1] == 0) --bytes;
  rec->length = bytes;
  rec->flags = flags;
  // Counted timecode as a fallback; it stays when the timecode file is absent, too short for this
  // frame, or holds digits that do not convert.
  rec->tc1 = rec->tc2 = frame + uint32_t(std::max(m_startTC, 0));
  if (m_timecodeFile != KV_INVALID_HANDLE_VALUE) {
    uint8_t b[8];
    if (readExact(m_timecodeFile, int64_t(frame) * 16, b, 8)) {
      // Each pair of bytes carries one two-digit field, units in the first low nibble and tens in
      // the second. The narrower masks strip flag bits beside the tens. With b[0] = 0x34 and b[1]
      // = 0xA1 the field is 0x14, and the high nibbles give the user bits 0xA3 below.
      const char bcd[4] = {char((b[0] & 0xF) | (b[1] & 0x3) << 4), char((b[2] & 0xF) | (b[3] & 0x7) << 4),
                           char((b[4] & 0xF) | (b[5] & 0x7) << 4), char((b[6] & 0xF) | (b[7] & 0x3) << 4)};
      uint32_t tc = 0;
      if (tcconvTextToFrames(bcd, uint32_t(m_tcType) | 0x1200u, &tc) != TCCONV_ERROR) rec->tc1 = rec->tc2 = tc;
      const char ub[4] = {char((b[1] & 0xF0) | (b[0] >> 4)), char((b[3] & 0xF0) | (b[2] >> 4)),
                          char((b[5] & 0xF0) | (b[4] >> 4)), char((b[7] & 0xF0) | (b[6] >> 4))};
      uint32_t bits = 0;
      if (tcconvTextToUserBits(ub, 0x400u, &bits) != TCCONV_ERROR) rec->ub1 = rec->ub2 = bits;
    }
  }
  // The frame's own ancillary data (not the next frame's).
  if (m_ancOpen) ccReadFile(rec, frame);
  return 0;
}

// Here frame is a sample position, not a picture number. Two mono files are read and interleaved
// into the record.
uint32_t CMFGv::readAudio(uint32_t frame, uint32_t count, uint32_t channelMask, DFRAME* rec)
{
  // Clears the lowest bit to reach the first channel of the pair: index 5 becomes 4. The next
  // check also refuses an odd last file, which has no partner.
  const uint32_t c = findChannel(channelMask) & ~1u;
  if (c + 1 >= m_channels || !(channelMask & m_audioMask)) return kFail;
  const uint32_t in = m_audioBits == 24 ? 3 : 2, out = m_audioBits == 24 ? 4 : 2;
  count = std::min(count, kMaxSamples);
  // Checked after count is clamped, and in 64 bits. 1000 samples at 24 bits need 1000 * 2 * 4 =
  // 8000 bytes.
  if (!rec->data || uint64_t(count) * 2 * out > rec->capacity) {
    warnf("Frame buffer of %u bytes cannot hold %u samples", rec->capacity, count);
    return kFail;
  }
  uint32_t got[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    m_work[k].assign(size_t(count) * in, 0);
    // The result is ignored because a short read is normal at the end of a file; got tells how
    // much is usable.
    readExact(m_audioFiles[c + k], int64_t(frame) * in, m_work[k].data(), count * in, &got[k]);
  }
  // The shorter file decides, and a cut-off sample is dropped: 3000 and 2998 bytes at 3 each give
  // 999 samples.
  const uint32_t samples = std::min(got[0], got[1]) / in;
  if (samples == 0) {
    warnf("No sound at sample %u of channels %u and %u", frame, c + 1, c + 2);
    return kFail;
  }
  uint8_t* d = rec->data;
  for (uint32_t i = 0; i < samples; ++i)
    for (int k = 0; k < 2; ++k, d += out) {
      const uint8_t* s = &m_work[k][size_t(i) * in];
      if (in == 3) {
        // The three bytes go to the top of a little-endian 32-bit sample with a zero below, so 01
        // 02 03 becomes 0x03020100 and full scale is kept.
        const uint8_t v[4] = {0, s[0], s[1], s[2]};
        memcpy(d, v, 4);
      } else {
        memcpy(d, s, 2);
      }
    }
  rec->length = samples * 2 * out;
  rec->frameNumber = int32_t(frame);
  return 0;
}

// Without a record, the video and sound kinds answer the buffer size to allocate, or 0 when the
// stream does not exist. A kind not handled here returns 0 and leaves the record alone.
uint32_t CMFGv::Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                     KV_OVERLAPPED* ov)
{
  const uint32_t kind = type & MF_READ_TYPE_MASK;
  if (kind == MF_READ_VIDEO) {
    tagMFSTREAMHOLDER* holder = videoHolder();
    if (!rec) return holder ? m_vidInfo.suggestedBufferSize : 0;
    if (!holder || frame >= m_vidInfo.length) return kFail;
    if (type & MF_READ_REFERENCE) return videoReference(frame, rec);
    rec->flags &= ~DFRAME_F_BLACK_PREFIX;
    rec->positionFlags = 0;
    rec->frameNumber = int32_t(frame);
    uint32_t r = readVideo(frame, rec);
    if (r) return r;
    // The holder moves on after a successful read only, so a failed frame does not change the
    // stream's position.
    holder->lastFrame = frame;
    holder->lastSize = rec->length;
    holder->nextFrame = int64_t(frame) + 1;
    return 0;
  }
  if (kind == MF_READ_AUDIO) {
    const uint32_t pair = findChannel(channelMask) / 2;
    tagMFSTREAMHOLDER* a = pair < MF_AUDIO_STREAMS ? m_streams[MF_AUDIO_STREAM_BASE + pair] : nullptr;
    if (!rec) return a ? a->format.audio.suggestedBufferSize : 0;
    if (!a) return kFail;
    if (type & MF_READ_REFERENCE) return audioReference(frame, channelMask, rec);
    return readAudio(frame, count, channelMask, rec);
  }
  if (kind == MF_READ_SECONDARY_NAME) {
    if (!m_secondaryListed) {
      // Set before the folder is read, so the list is built at most once, even if the folder
      // cannot be opened.
      m_secondaryListed = true;
      if (DIR* dir = opendir(m_folder.c_str())) {
        std::vector<std::string> names;
        while (dirent* e = readdir(dir)) {
          const std::string n = e->d_name;
          const std::string full = m_folder + "/" + n;
          if (n != "." && n != ".." && full != m_fileName && isFile(full)) names.push_back(full);
        }
        closedir(dir);
        // readdir gives no fixed order; sorting makes the numbering of secondary files repeatable.
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) m_addSecondaryFile(n.c_str());
      }
    }
    return secondaryReference(frame, channelMask, rec);
  }
  (void)ov;
  return 0;
}

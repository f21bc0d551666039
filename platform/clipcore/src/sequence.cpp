// Image sequences: a name "dir/prefix*ext" opens the files of that folder
// whose names start with the prefix and end with the extension, in name
// order, as one clip of one frame a file. Each file is read through the
// plug-in that takes it. A sequence is written one file a frame
// ("prefix0000000ext", ...): raw frames hold the caller's record as it is,
// DPX files a header and then the record's 10-bit RGB words.
#include <ctype.h>
#include <dirent.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "clipcore.h"
#include "internal.h"
#include "kvdpx.h"
#include "kvutil.h"

using namespace clipcore;

namespace {

// Presents the matching pictures of a folder as one clip, and writes a clip out as one file a
// frame. openSequence creates a CSequenceFile, whose Open splits the name and then either checks
// the target folder or gathers and sorts the files and takes the format from the first. Read maps
// a frame number to a file through member, which keeps one file open. For writing, SetFileInfo
// must accept a picture format before Write takes frames. m_writer, set in Open, tells the two
// uses apart, and m_lock guards the file list and the open member in Read and Close.
constexpr uint32_t kFail = 0xFFFFFFFFu;
// Read's answer for a frame at or beyond the file count, separate from kFail so that the end can
// be told from an error.
constexpr uint32_t kPastEnd = 0xE802400Du;
// Digits of the frame number in the names of a written sequence.
constexpr int kDigits = 7;

// Letter case counts here, so "a*.DPX" does not pick up "a1.dpx". The size test comes first
// because the subtraction would wrap for a short s.
bool endsWith(const std::string& s, const std::string& tail)
{
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Extensions whose frames are the caller's records as they are.
bool rawExtension(const std::string& ext)
{
  // ext is everything after the '*', so "shot*_v2.yuv" has the extension "_v2.yuv" and is not
  // taken as raw.
  return !strcasecmp(ext.c_str(), ".yuv") || !strcasecmp(ext.c_str(), ".v210");
}
bool dpxExtension(const std::string& ext) { return !strcasecmp(ext.c_str(), ".dpx"); }

// A numbered name taken apart: its folder, the text around the number and
// the number's width (1 for "%d"); false unless it holds one number field
// and no other lone '%'.
bool numberedForm(const std::string& name, std::string* dir, std::string* before, std::string* after, int* width)
{
  const size_t slash = name.rfind('/');
  // text[0] collects what stands before the number field and text[1] what follows; w > 0 picks
  // between them.
  std::string text[2], folder;
  int w = 0; // 0 until the field is met
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  for (size_t i = 0; i < start; ++i) {
    folder += name[i];
    if (name[i] != '%') continue;
    // In the folder part '%' must be doubled, and both must come before the last slash. The folder
    // keeps one of the pair.
    if (i + 1 >= start - 1 || name[i + 1] != '%') return false;
    ++i;
  }
  for (size_t i = start; i < name.size(); ++i) {
    if (name[i] != '%') {
      text[w > 0] += name[i];
      continue;
    }
    if (i + 1 < name.size() && name[i + 1] == '%') {
      text[w > 0] += '%';
      ++i;
      continue;
    }
    // A second number field makes the name ambiguous, so it is refused.
    if (w > 0) return false;
    size_t j = i + 1;
    int n = 1;
    // "%d" keeps the width 1 and "%07d" gives 7. "%0d" gives 0 and is refused, and so is "%7d",
    // because a width must begin with 0. Stopping at 100 keeps a long digit string from
    // overflowing n.
    if (j < name.size() && name[j] == '0') {
      n = 0;
      for (++j; j < name.size() && isdigit(uint8_t(name[j])) && n < 100; ++j) n = n * 10 + (name[j] - '0');
      if (n < 1 || n > 18) return false;
    }
    if (j >= name.size() || name[j] != 'd') return false;
    w = n;
    i = j;
  }
  // A bare "%d" without text around it is refused as well.
  if (w == 0 || (text[0].empty() && text[1].empty())) return false;
  // Each output may be null, as in isNumberedName, and none is touched on failure.
  // "shots/a%04d.dpx" gives "shots", "a", ".dpx" and 4.
  if (dir) *dir = slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : folder.substr(0, folder.size() - 1));
  if (before) *before = text[0];
  if (after) *after = text[1];
  if (width) *width = w;
  return true;
}

// Whether a file name is one a numbered form stands for: the number at
// least the width, wider only without a leading zero (as "%0Nd" prints).
bool numberedMatch(const std::string& f, const std::string& before, const std::string& after, int width)
{
  if (f.size() < before.size() + after.size() + size_t(width) || f.compare(0, before.size(), before) != 0 ||
      !endsWith(f, after))
    return false;
  // The size test above makes this at least width, so the index in the return line is valid.
  const size_t digits = f.size() - before.size() - after.size();
  for (size_t i = before.size(); i < before.size() + digits; ++i)
    if (!isdigit(uint8_t(f[i]))) return false;
  // For width 4, "0012" and "12345" match and "00123" does not.
  return digits == size_t(width) || f[before.size()] != '0';
}

class CSequenceFile : public CAMediaFile {
public:
  CSequenceFile() : CAMediaFile(0) {}
  // The members are still alive here, so Close can release the open file.
  ~CSequenceFile() override { Close(); }

  // Returns 0 on success. A failed Open may leave members partly set; openSequence deletes the
  // object in that case.
  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override
  {
    if (uint32_t r = m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType)) return r;
    const std::string n = name;
    const size_t slash = n.rfind('/');
    m_dir = slash == std::string::npos ? std::string(".") : n.substr(0, slash);
    const std::string last = slash == std::string::npos ? n : n.substr(slash + 1);
    const size_t star = last.find('*');
    // Number fields are for reading only; a name to be created needs the '*'. On success
    // numberedForm replaces m_dir with the folder whose doubled '%' are resolved.
    m_numbered = star == std::string::npos && !m_fCreateFile() &&
                 numberedForm(n, &m_dir, &m_prefix, &m_ext, &m_width);
    if (m_numbered) {
      // taken apart above
    } else if (star == std::string::npos) {
      logError("%s: a sequence name holds one '*' or one number field, in its last part", name);
      return kFail;
    } else {
      // "shots/a*.dpx" gives the prefix "a" and the extension ".dpx".
      m_prefix = last.substr(0, star);
      m_ext = last.substr(star + 1);
    }
    if (m_ext.find('*') != std::string::npos || m_dir.find('*') != std::string::npos) {
      logError("%s: a sequence name holds one '*', in its last part", name);
      return kFail;
    }
    if (m_fCreateFile()) {
      if (!rawExtension(m_ext) && !dpxExtension(m_ext)) {
        logError("%s: sequences of '%s' files are not written (raw .yuv and .v210 frames and .dpx pictures are)",
                 name, m_ext.c_str());
        return kFail;
      }
      // The folder must exist beforehand; it is not created.
      struct stat st;
      if (::stat(m_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        logError("%s: the folder %s does not exist", name, m_dir.c_str());
        return kFail;
      }
      m_created = true;
      // No file exists yet at this point. Write creates one for each frame.
      m_writer = true;
      return 0;
    }
    DIR* d = opendir(m_dir.c_str());
    if (!d) {
      logError("%s: the folder %s cannot be read", name, m_dir.c_str());
      return kFail;
    }
    while (dirent* e = readdir(d)) {
      const std::string f = e->d_name;
      // The length test keeps prefix and ending from sharing letters: "ab*ba" must not match
      // "aba".
      if (m_numbered ? !numberedMatch(f, m_prefix, m_ext, m_width)
                     : f.size() < m_prefix.size() + m_ext.size() || f.compare(0, m_prefix.size(), m_prefix) != 0 ||
                           !endsWith(f, m_ext))
        continue;
      const std::string path = m_dir + "/" + f;
      struct stat st;
      // Folders with a matching name are left out; links to files are taken.
      if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) m_files.push_back(path);
    }
    closedir(d);
    // Name order; numbered names by their numbers (wider ones later).
    std::sort(m_files.begin(), m_files.end(), [this](const std::string& a, const std::string& b) {
      // The files share folder, prefix and ending, so a longer path means more digits: a9999.dpx
      // comes before a10000.dpx, which plain text order would turn round.
      return m_numbered && a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    if (m_files.empty()) {
      logError("%s: no file matches", name);
      return kFail;
    }
    // The first file speaks for the whole clip; the sizes of the others are not compared with it.
    if (!member(0)) return kFail;
    XJQSYSTEM sys{};
    XJQVIDEO vid{};
    // The result is not tested, because both structures start zeroed and a failure that leaves
    // them so is caught by the size test below.
    mfGetFileInfo(&m_member, 1, &sys, &vid, nullptr, nullptr);
    if (!vid.bmi.width || !vid.bmi.height) {
      logError("%s: %s holds no picture", name, m_files[0].c_str());
      return kFail;
    }
    // The length is the number of files, not the highest number in a name: files 1, 2 and 5 become
    // frames 0, 1 and 2.
    vid.length = uint32_t(m_files.size());
    m_vidInfo = vid;
    m_sysInfo = sys;
    m_sysInfo.totalFrames = m_sysInfo.length = vid.length;
    tagMFSTREAMHOLDER* h = holder();
    if (!h) return kFail;
    h->format.video = m_vidInfo;
    m_videoMask = 1;
    m_audioMask = 0;
    return 0;
  }

  // May be called again, as the destructor does after MFX_CLOSE; the second call finds nothing
  // open. With the list empty, Read then answers kPastEnd.
  uint32_t Close() override
  {
    std::lock_guard<std::mutex> l(m_lock);
    if (m_member) mfClose(&m_member);
    m_member = nullptr;
    m_files.clear();
    return 0;
  }

  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override
  {
    if (!m_writer) return kFail;
    // sys and info go to the base class before the checks below, so they are passed on even when
    // the picture is refused.
    CAMediaFile::SetFileInfo(channel, sys, nullptr, nullptr, info);
    if (aud) {
      logError("%s: sound is not written into an image sequence", m_fileName);
      return kFail;
    }
    // System data alone is accepted; a call with neither sys nor vid fails.
    if (!vid) return sys ? 0 : kFail;
    // The height may be negative, so only zero is refused; the width must be positive.
    if (!vid->bmi.sizeImage || vid->bmi.width <= 0 || !vid->bmi.height) {
      logError("%s: a picture of %dx%d and %u bytes is not written", m_fileName, vid->bmi.width, vid->bmi.height,
               vid->bmi.sizeImage);
      return kFail;
    }
    // DPX needs exactly four bytes a pixel: 1920x1080 must come to 8294400. The product is taken
    // in 64 bits so that a large size cannot wrap and match by chance.
    if (dpxExtension(m_ext) &&
        (kvDpxRgb10Order(vid->bmi.compression) < 0 ||
         uint64_t(vid->bmi.sizeImage) != 4ull * uint32_t(vid->bmi.width) * uint32_t(std::abs(vid->bmi.height)))) {
      const uint32_t c = vid->bmi.compression;
      logError("%s: '%c%c%c%c' pictures are not written as DPX (10-bit RGB \"R01L\" and \"L10R\" are)", m_fileName,
               char(c), char(c >> 8), char(c >> 16), char(c >> 24));
      return kFail;
    }
    m_vidInfo = *vid;
    // The caller's length is dropped, as Write counts the frames that are really written.
    m_vidInfo.length = 0;
    tagMFSTREAMHOLDER* h = holder();
    if (!h) return kFail;
    h->format.video = m_vidInfo;
    // Makes MF_FRAME_CONTINUE begin at frame 0, also when the format is set again.
    h->nextFrame = 0;
    m_videoMask = 1;
    return 0;
  }

  uint32_t Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                KV_OVERLAPPED* ov) override
  {
    (void)count;
    (void)channelMask;
    // Without a record the result stands for a byte count, as in Write, so a refusal is 0 there
    // and not an error code.
    if ((type & MF_READ_TYPE_MASK) != MF_READ_VIDEO || m_writer) return rec ? kFail : 0u;
    std::lock_guard<std::mutex> l(m_lock);
    // Read under the lock, because another Read may be moving m_next.
    if (frame == MF_FRAME_CONTINUE) frame = m_next;
    if (frame >= m_files.size()) return rec ? kPastEnd : 0u;
    if (!member(frame)) return kFail;
    // Each file is opened as a clip of its own, so its picture is frame 0 whatever `frame` is.
    const uint32_t r = mfReadFrame(&m_member, 0, 1, 1, type, rec, ov);
    if (rec && r == 0) {
      // The member's own number is replaced by the place in the sequence. m_next moves only after
      // a successful read with a record, so asking for a size skips nothing.
      rec->frameNumber = int32_t(frame);
      m_next = frame + 1;
    }
    return r;
  }

  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED*) override
  {
    (void)count;
    (void)channelMask;
    // Null until SetFileInfo has accepted a picture format, so a Write before that is refused.
    tagMFSTREAMHOLDER* h = m_streams[0];
    if (!m_writer || !h || (type & MF_READ_TYPE_MASK) != MF_READ_VIDEO) {
      if (!rec) return 0;
      logError("%s: only pictures are written into an image sequence", m_fileName);
      return kFail;
    }
    const uint32_t bytes = m_vidInfo.bmi.sizeImage;
    if (!rec) return bytes;
    // A longer record is accepted; for raw frames only the first `bytes` of it are written.
    if (!rec->data || rec->length < bytes) {
      logError("%s: a frame of %u bytes is not a picture of %u", m_fileName, rec->length, bytes);
      return kFail;
    }
    if (frame == MF_FRAME_CONTINUE) frame = h->nextFrame < 0 ? 0u : uint32_t(h->nextFrame);
    // Frame 12 becomes "0000012". Numbers above 9999999 grow wider, and the largest uint32_t has
    // 10 digits, which still fits.
    char number[16];
    snprintf(number, sizeof number, "%0*u", kDigits, frame);
    const std::string path = m_dir + "/" + m_prefix + number + m_ext;
    KVHANDLE f = kvOSCreateFile(path.c_str(), KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS,
                                KV_FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == KV_INVALID_HANDLE_VALUE) {
      logError("%s: %s cannot be created", m_fileName, path.c_str());
      return kFail;
    }
    uint32_t done = 0;
    // A DPX file gets a rate of 0 when the scale is 0, which avoids the division. A raw file must
    // take all its bytes; a short write counts as a failure.
    const bool ok =
        dpxExtension(m_ext)
            ? kvDpxWriteRgb10Picture(f, m_vidInfo.bmi.compression, uint32_t(m_vidInfo.bmi.width),
                                     uint32_t(std::abs(m_vidInfo.bmi.height)),
                                     m_vidInfo.scale ? float(double(m_vidInfo.rate) / m_vidInfo.scale) : 0.0f,
                                     KV_DPX_TIMECODE_NONE, rec->data) != 0
            : kvOSWriteFile(f, rec->data, bytes, &done, nullptr) && done == bytes;
    // Closed before the result is looked at, so the failing path does not leak the handle.
    kvOSCloseFile(f);
    if (!ok) {
      logError("%s: %s could not be written whole", m_fileName, path.c_str());
      return kFail;
    }
    rec->frameNumber = int32_t(frame);
    h->nextFrame = int64_t(frame) + 1;
    // Frames may come in any order: writing 10 and then 3 leaves the length at 11.
    m_vidInfo.length = std::max(m_vidInfo.length, frame + 1);
    h->format.video.length = m_vidInfo.length;
    m_sysInfo.totalFrames = m_sysInfo.length = m_vidInfo.length;
    return 0;
  }

private:
  // Allocates the stream once and hands the same one back afterwards. Null means the allocation
  // failed.
  tagMFSTREAMHOLDER* holder()
  {
    if (!m_streams[0]) {
      m_streams[0] = m_AllocAStream();
      if (!m_streams[0]) return nullptr;
      m_streams[0]->lastFrame = -1;
      m_streams[0]->nextFrame = -1;
    }
    m_streams[0]->kind = MFSTREAM_VIDEO;
    return m_streams[0];
  }

  // The file of `frame`, opened through the host (the last one stays open).
  bool member(uint32_t frame)
  {
    // Reading the same frame again, or asking its size first, does not reopen the file. The caller
    // must have checked that frame is within m_files.
    if (m_member && m_memberFrame == frame) return true;
    // The old file is closed before the next is opened, so a sequence holds one file open at most.
    // After a failed open m_member is null, and the next call tries again.
    if (m_member) mfClose(&m_member);
    m_member = mfOpen(m_files[frame].c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    if (!m_member) {
      logError("%s: frame %u (%s) does not open", m_fileName, frame, m_files[frame].c_str());
      return false;
    }
    m_memberFrame = frame;
    return true;
  }

  std::string m_dir, m_prefix, m_ext;
  bool m_numbered = false; // a "%0Nd" name of m_width digits, not a '*' one
  int m_width = 1;
  // The index is the frame number. Filled only when reading.
  std::vector<std::string> m_files;
  MFHANDLE m_member = nullptr;
  // Means something only while m_member is not null.
  uint32_t m_memberFrame = 0;
  uint32_t m_next = 0;
  bool m_writer = false;
  std::mutex m_lock;
};

// MFX_CLOSE releases the files but leaves the object alive; MFX_DELETE frees it. Other commands
// answer 0.
intptr_t sequenceMedia(CAMediaFile* object, uint32_t command, void*)
{
  if (!object) return 0;
  if (command == MFX_CLOSE) return intptr_t(object->Close());
  if (command == MFX_DELETE) delete object;
  return 0;
}

} // namespace

namespace clipcore {

// Only the part after the last slash is looked at, so a '*' in a folder name alone does not count.
bool isSequenceName(const char* name)
{
  if (!name) return false;
  const char* last = strrchr(name, '/');
  return strchr(last ? last + 1 : name, '*') != nullptr;
}

bool isNumberedName(const char* name)
{
  return name && numberedForm(name, nullptr, nullptr, nullptr, nullptr);
}

const Plugin* sequencePlugin()
{
  static Plugin p;
  static std::once_flag once;
  // Fills the structure once even if several threads ask first together. Being static, it outlives
  // every file that refers to it.
  std::call_once(once, [] {
    p.name = "image sequence";
    p.media = sequenceMedia;
    p.state = 1;
  });
  return &p;
}

CAMediaFile* openSequence(const char* name, uint32_t access, uint32_t shareMode, uint32_t creation,
                          uint32_t flagsAndAttributes)
{
  // Null stands for both lack of memory and a failed Open. On success the object passes to the
  // caller, and MFX_DELETE is the way to free it.
  CSequenceFile* s = new (std::nothrow) CSequenceFile;
  if (!s) return nullptr;
  if (s->Open(name, access, shareMode, nullptr, creation, flagsAndAttributes, 0) != 0) {
    delete s;
    return nullptr;
  }
  return s;
}

} // namespace clipcore

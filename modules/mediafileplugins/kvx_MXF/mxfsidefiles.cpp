// Separate essence: sound (and ancillary data) kept in files of their own,
// found by the lists of AAF files and AS-02 bundles or by the naming rules
// of the cameras and editing systems that write them, and read through
// child objects that open those files with the ordinary open path.
#include "kvMXFClass.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <sys/stat.h>

#include "kvos.h"
#include "kvresult.h"
#include "mxfanc.h"
#include "mxfclippath.h"
#include "mxfinternal.h"

using namespace mxfplug;

namespace {

constexpr uint32_t kChildBit = 0x1000000u;      // the object is itself a child
constexpr uint32_t kNoSideFilesBit = 0x200000u;
constexpr uint32_t kAudioOnlySearchBit = 0x100000u;
constexpr int kAudioSideFiles = 34;

struct SplitName {
  std::string folder, base, ext;  // folder ends with '/' (or is empty)
};

SplitName Split(const std::string& path)
{
  SplitName s;
  size_t slash = path.find_last_of('/');
  s.folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) {
    s.base = name;
  } else {
    s.base = name.substr(0, dot);
    s.ext = name.substr(dot);
  }
  return s;
}

bool Exists(const std::string& p)
{
  struct stat st {};
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

uint32_t SizeLow32(const std::string& p)
{
  struct stat st {};
  return stat(p.c_str(), &st) == 0 ? static_cast<uint32_t>(static_cast<uint64_t>(st.st_size)) : 0;
}

// Files of `folder` matching `pattern` (a last part with '*' and '?'), in
// name order so that a clip opens alike on every file system.
std::vector<KV_FIND_DATA> Find(const std::string& folder, const std::string& pattern)
{
  std::vector<KV_FIND_DATA> out;
  std::string full = (folder.empty() ? std::string("./") : folder) + pattern;
  KV_FIND_DATA e{};
  KVHANDLE h = kvOSFindFirstFile(full.c_str(), &e);
  if (h == KV_INVALID_HANDLE_VALUE) return out;
  do {
    if (!(e.dwFileAttributes & KV_FILE_ATTRIBUTE_DIRECTORY)) out.push_back(e);
  } while (kvOSFindNextFile(h, &e));
  kvOSFindClose(h);
  std::sort(out.begin(), out.end(),
            [](const KV_FIND_DATA& a, const KV_FIND_DATA& b) { return std::strcmp(a.cFileName, b.cFileName) < 0; });
  return out;
}

// A found name is the own file when it equals the start of the own name.
bool IsOwnFile(const std::string& found, const std::string& ownName)
{
  return ownName.compare(0, found.size(), found) == 0;
}

// Audio record of a child: what its open left for the host, else what its
// parse found.
const XJQAUDIO& ChildAudio(const XJQAUDIO& opened, const XJQAUDIO& parsed)
{
  return opened.wfx.channels ? opened : parsed;
}

}  // namespace

void CMFMXF::HandDownRate(CMFMXF* child) const
{
  child->m_sys.rate = child->m_sysInfo.rate = m_sys.rate ? m_sys.rate : m_video.rate;
  child->m_sys.scale = child->m_sysInfo.scale = m_sys.scale ? m_sys.scale : m_video.scale;
  child->m_video.rate = child->m_vidInfo.rate = m_video.rate;
  child->m_video.scale = child->m_vidInfo.scale = m_video.scale;
}

void CMFMXF::DropSideChild(CMFMXF* child)
{
  if (!child) return;
  child->Close();
  delete child;
}

CMFMXF* CMFMXF::OpenSideChild(const std::string& path, const SideOpenArgs& a, bool rateFirst)
{
  const uint32_t type = (a.fileType & ~0x70000u) | kChildBit;
  CMFMXF* child = new (std::nothrow) CMFMXF(type);
  if (!child) return nullptr;
  if (rateFirst) HandDownRate(child);
  uint32_t r = kOpenFailed;
  try {
    r = child->Open(path.c_str(), a.access, a.shareMode, a.security, a.creation, a.flagsAndAttributes, type);
  } catch (...) {
    r = kOpenFailed;
  }
  // A child whose open failed serves nothing: it is never attached.
  if (r != 0) {
    DropSideChild(child);
    return nullptr;
  }
  if (!rateFirst) HandDownRate(child);
  return child;
}

void CMFMXF::CountSideChannels(const CMFMXF* child)
{
  const XJQAUDIO& a = ChildAudio(child->m_audInfo, child->m_audio);
  uint32_t add = (a.wfx.channels == 1 || child->m_monoTrack) ? 1u : a.wfx.channels;
  m_audio.wfx.channels = static_cast<uint16_t>(std::min<uint32_t>(0xFFFFu, m_audio.wfx.channels + add));
}

void CMFMXF::TakeSideAudioFormat(bool samplesFromRate)
{
  const CMFMXF* c = m_sideFile[0];
  if (!c) return;
  const XJQAUDIO& a = ChildAudio(c->m_audInfo, c->m_audio);
  m_audio.rate = a.rate;
  m_audio.scale = a.scale;
  m_audio.wfx.bitsPerSample = a.wfx.bitsPerSample;
  m_audio.wfx.blockAlign = a.wfx.blockAlign;
  m_audio.sampleSize = a.sampleSize;
  m_audio.length = a.length;
  if (samplesFromRate) {
    if (a.scale) m_audio.wfx.samplesPerSec = a.rate / a.scale;
  } else {
    m_audio.wfx.samplesPerSec = a.wfx.samplesPerSec;
  }
  if (!m_audio.wfx.formatTag) m_audio.wfx.formatTag = a.wfx.formatTag;
  if (!m_audio.fccHandler) m_audio.fccHandler = a.fccHandler;
}

bool CMFMXF::SameSourceMaterial(const CMFMXF* child) const
{
  return std::memcmp(child->m_sourceMaterial, m_sourceMaterial, sizeof m_sourceMaterial) == 0;
}

void CMFMXF::OpenSeparateEssence(uint32_t fileType)
{
  if (fileType & (kChildBit | kNoSideFilesBit)) return;
  const char* name = fileName();
  const std::string opened = name ? name : "";
  // The files of this open are in the chain, so that nothing they name can
  // lead back to them.
  MxfOpenChain self(opened);
  MxfOpenChain track(m_openPath);
  const uint32_t access = m_openAccess, share = m_openShare, creation = m_openCreation;
  const uint32_t attributes = m_openFlagsAndAttributes;
  void* security = m_openSecurity;

  // The essence lists of the pre-scans. An AAF clip file's list counts
  // even without sound: its data track is listed there and nowhere else.
  if (m_aafFile || m_videoTrackFile) {
    // The pre-scan counted the essence it listed; the names are taken
    // here unless side files were named already.
    if (m_sideFilePath[0].empty()) {
      size_t n = std::min<size_t>(m_audioFileNames.size(), kAudioSideFiles);
      for (size_t i = 0; i < n; ++i) m_sideFilePath[i] = m_audioFileNames[i];
      m_sideFilePathCount = static_cast<int32_t>(n);
    }
    if (m_sideFilePath[kAncSideFile].empty()) m_sideFilePath[kAncSideFile] = m_sideDataPath;
    MxfOpenListedEssence(m_openPath.c_str(), access, share, security, creation, attributes, fileType);
    MxfOpenAncFile(m_openPath.c_str(), access, share, security, creation, attributes, fileType);
    return;
  }
  if (m_hasVideo) {
    if (m_opAtom && m_sourceRefCount > 0)
      MxfFindSideFiles(opened.c_str(), access, share, security, creation, attributes, fileType);
    if (m_essenceKind == 11 && m_sourceRefCount == 0)
      MxfFindSideFiles(opened.c_str(), access, share, security, creation, attributes, fileType);
    const uint32_t c = m_video.bmi.compression;
    if ((m_essenceKind == 12 || m_essenceKind == 17) &&
        (c == 0x6D6A7032 || c == 0x43324A4D || c == 0x4B324A4C || c == 0x4B32324A || c == 0x4B34324A ||
         c == 0x32564441 || c == 0x5647324A))
      MxfOpenAssetMapAudio(opened.c_str(), access, share, security, creation, attributes, fileType);
    // The children's channels are the clip's sound.
    if (m_audio.wfx.channels && (m_sideFile[0] || m_ancFile)) {
      m_hasAudio = 1;
      m_audioChannelMask = m_audio.wfx.channels >= 32 ? 0xFFFFFFFFu : (1u << m_audio.wfx.channels) - 1;
    }
    return;
  }
  const uint16_t own = m_audio.wfx.channels;
  MxfFindSideFiles(opened.c_str(), access, share, security, creation, attributes, fileType | kAudioOnlySearchBit);
  if (own > m_audio.wfx.channels) m_audio.wfx.channels = own;
}

bool CMFMXF::MxfOpenListedEssence(const char* path, uint32_t access, uint32_t shareMode, void* security,
                                  uint32_t creation, uint32_t flagsAndAttributes, uint32_t fileType)
{
  if (!path || !*path) return false;
  if (m_sideFileSearch) return true;
  m_sideFileSearch = 1;
  m_audio.wfx.channels = 0;
  const SideOpenArgs args{access, shareMode, security, creation, flagsAndAttributes, fileType};
  int next = 0;
  const int32_t count = std::min<int32_t>(m_sideFilePathCount, kAudioSideFiles);
  for (int32_t i = 0; i < count && next < kAudioSideFiles; ++i) {
    const std::string& listed = m_sideFilePath[i];
    if (listed.empty() || listed.find("vanc") != std::string::npos) continue;
    std::string real;
    if (MxfResolveClipPath(m_folder, listed, &real) != kMxfPathInside) continue;
    if (MxfOpenChain::Refuses(real)) continue;
    CMFMXF* child = OpenSideChild(real, args, false);
    if (!child) continue;
    if (child->m_essenceKind == 0) {
      DropSideChild(child);
      continue;
    }
    m_sideFile[next++] = child;
    CountSideChannels(child);
    const uint16_t ch = ChildAudio(child->m_audInfo, child->m_audio).wfx.channels;
    m_audioFilesMono = ch == 1 ? 1 : 0;
    m_audioFilesStereo = ch == 2 ? 1 : 0;
    m_audioFilesMulti = ch != 1 && ch != 2 ? 1 : 0;
  }
  m_sideFileSearch = 0;
  TakeSideAudioFormat(true);
  return true;
}

bool CMFMXF::MxfOpenAncFile(const char* path, uint32_t access, uint32_t shareMode, void* security,
                            uint32_t creation, uint32_t flagsAndAttributes, uint32_t fileType)
{
  if (!path || !*path) return false;
  if (m_sideFileSearch) return true;
  const std::string& listed = m_sideFilePath[kAncSideFile];
  std::string real;
  if (listed.empty() || m_sideFile[kAncSideFile]) return true;
  if (MxfResolveClipPath(m_folder, listed, &real) != kMxfPathInside || MxfOpenChain::Refuses(real)) return true;
  m_sideFileSearch = 1;
  const SideOpenArgs args{access, shareMode, security, creation, flagsAndAttributes, fileType};
  if (CMFMXF* child = OpenSideChild(real, args, false)) {
    if (child->m_essenceKind != 0) {
      m_sideFile[kAncSideFile] = child;
      m_ancFile = 1;
    } else {
      DropSideChild(child);
    }
  }
  m_sideFileSearch = 0;
  return true;
}

bool CMFMXF::AcceptRuleAB(CMFMXF* c) { return c->m_essenceKind == 8 || c->m_essenceKind == 9; }

bool CMFMXF::AcceptRuleD(CMFMXF* c)
{
  return c->m_essenceKind == 8 || c->m_essenceKind == 9 || c->m_essenceKind == 29;
}

bool CMFMXF::AcceptRuleE(CMFMXF* c)
{
  if (c->m_essenceKind == 8) {
    m_audio.fccHandler = 0x61657333;  // 'aes3'
    return true;
  }
  return (c->m_essenceKind == 9 || c->m_essenceKind == 29) && SameSourceMaterial(c);
}

// Opens every file of `folder` matching pattern + ext (but the own file
// when `ownName` is given) and attaches those that `accept` takes, from
// position *next on. Answers whether one was attached.
bool CMFMXF::SideSearch(const std::string& folder, const std::string& pattern, const std::string& ext,
                        const std::string* ownName, const SideOpenArgs& args, int* next,
                        bool (CMFMXF::*accept)(CMFMXF*))
{
  bool any = false;
  for (const KV_FIND_DATA& e : Find(folder, pattern + ext)) {
    if (ownName && IsOwnFile(e.cFileName, *ownName)) continue;
    const std::string candidate = folder + e.cFileName;
    CMFMXF* child = OpenSideChild(candidate, args, true);
    if (!child) continue;
    // Ancillary data of the same material (the general search of the
    // channel-numbered names): the ancillary child, adding no channels. It
    // takes no sound position: the sound is read from the children there,
    // in pairs, and the clip's sound format is that of the first.
    if (accept == &CMFMXF::AcceptRuleE && child->m_essenceKind == 23 && SameSourceMaterial(child)) {
      if (m_sideFile[kAncSideFile]) {
        DropSideChild(child);
        continue;
      }
      m_ancFile = 1;
      m_sideFile[kAncSideFile] = child;
      any = true;
      continue;
    }
    if (!(this->*accept)(child)) {
      DropSideChild(child);
      continue;
    }
    if (*next >= kAudioSideFiles) {
      std::string text = "More separate sound files than the clip can hold; not attached: " + candidate;
      Warn(text.c_str());
      DropSideChild(child);
      continue;
    }
    AttachSoundChild(child, next);
    any = true;
  }
  return any;
}

// A sound child takes the next slot; its channels decide whether the files
// are one channel or one pair each.
void CMFMXF::AttachSoundChild(CMFMXF* child, int* next)
{
  m_sideFile[(*next)++] = child;
  CountSideChannels(child);
  const bool mono = ChildAudio(child->m_audInfo, child->m_audio).wfx.channels == 1 || child->m_monoTrack;
  m_audioFilesMono = mono ? 1 : 0;
  m_audioFilesStereo = mono ? 0 : 1;
  m_audioFilesMulti = 0;
}

// Channel-numbered names (A01 to A08): the files of one clip, one channel
// (or pair) each, all of the opened file's size.
bool CMFMXF::SideFileRuleE(const std::string& folder, const std::string& base, const std::string& ext,
                           const std::string& ownName, const SideOpenArgs& args, int* next)
{
  size_t at = std::string::npos;
  for (char d = '1'; d <= '8'; ++d) {
    const char upper[4] = {'A', '0', d, 0}, lower[4] = {'a', '0', d, 0};
    size_t p = base.find(upper);
    if (p == std::string::npos) p = base.find(lower);
    if (p != std::string::npos && (at == std::string::npos || p < at)) at = p;
  }
  if (at != std::string::npos) {
    // The letter keeps its case: names are compared case-sensitively here.
    const std::string prefix = base.substr(0, at + 1) + "0";
    const uint32_t ownSize = SizeLow32(folder + ownName);
    if (ownSize == 0) return SideSearch(folder, prefix + "*", ext, nullptr, args, next, &CMFMXF::AcceptRuleE);
    bool any = false;
    for (int j = 0; j < 8 && *next < kAudioSideFiles; ++j) {
      const int digit = m_stereoTrack ? 1 + 2 * j : 1 + j;
      if (digit > 9) break;  // channel numbers of two digits are not written this way
      const auto found = Find(folder, prefix + char('0' + digit) + ext);
      if (found.empty()) break;
      for (const KV_FIND_DATA& e : found) {
        const std::string candidate = folder + e.cFileName;
        if (SizeLow32(candidate) != ownSize) continue;
        CMFMXF* child = OpenSideChild(candidate, args, true);
        if (!child) continue;
        if (!AcceptRuleE(child)) {
          DropSideChild(child);
          continue;
        }
        AttachSoundChild(child, next);
        any = true;
        break;
      }
    }
    return any;
  }
  size_t v0 = base.find("V0");
  if (v0 != std::string::npos) {
    std::string pattern = v0 == 0 ? std::string("A0*") : base.size() >= 9 ? base.substr(0, 9) + "*" : base;
    return SideSearch(folder, pattern, ext, &ownName, args, next, &CMFMXF::AcceptRuleE);
  }
  std::string pattern = (base.size() > 8 ? base.substr(0, 6) : base.substr(0, std::min<size_t>(2, base.size()))) + "*";
  return SideSearch(folder, pattern, ext, nullptr, args, next, &CMFMXF::AcceptRuleE);
}

bool CMFMXF::MxfFindSideFiles(const char* path, uint32_t access, uint32_t shareMode, void* security,
                              uint32_t creation, uint32_t flagsAndAttributes, uint32_t fileType)
{
  if (!path || !*path) return false;
  if (m_sideFileSearch) return true;
  m_sideFileSearch = 1;
  m_audio.wfx.channels = 0;
  const SideOpenArgs args{access, shareMode, security, creation, flagsAndAttributes, fileType};
  std::string full = path;
  for (char& ch : full)
    if (ch == '\\') ch = '/';
  const SplitName n = Split(full);
  const std::string ownName = n.base + n.ext;
  const uint32_t kind = m_essenceKind;
  int next = 0;
  auto starred = [](std::string b) {
    if (b.size() >= 255) return b.substr(0, 254) + "*";
    if (b.size() > 1) b.back() = '*';
    return b;
  };
  const size_t len = n.base.size();
  if (kind == 6 || kind == 10 || (kind == 22 && full.find("VIDEO") != std::string::npos)) {
    std::string folder = n.folder;
    if (folder.size() > 7 && folder.compare(folder.size() - 7, 7, "/VIDEO/") == 0)
      folder.replace(folder.size() - 7, 7, "/AUDIO/");
    std::string pattern = starred(n.base);
    if (kind == 22 && len >= 5 && n.base[4] == 'V') pattern = n.base.substr(0, 4) + "*";
    SideSearch(folder, pattern, n.ext, &ownName, args, &next, &CMFMXF::AcceptRuleAB);
  } else if (kind == 11) {
    SideSearch(n.folder, starred(n.base), n.ext, &ownName, args, &next, &CMFMXF::AcceptRuleAB);
  } else if (len >= 3 && (n.base[len - 2] == '_' || n.base[len - 3] == '_')) {
    std::string b = n.base;
    if (b[len - 3] == '_') b[len - 2] = 'a';
    for (char d = '1'; d <= '7' && next < kAudioSideFiles; ++d) {
      b[len - 1] = d;
      const std::string candidate = n.folder + b + n.ext;
      if (!Exists(candidate)) continue;
      CMFMXF* child = OpenSideChild(candidate, args, true);
      if (!child) continue;
      m_sideFile[next++] = child;
      CountSideChannels(child);
      const bool mono = ChildAudio(child->m_audInfo, child->m_audio).wfx.channels == 1 || child->m_monoTrack;
      m_audioFilesMono = mono ? 1 : 0;
      m_audioFilesStereo = mono ? 0 : 1;
      m_audioFilesMulti = 0;
    }
  } else {
    if (std::strlen(m_sourceRefName[0]) == 8) {
      const int32_t refs = std::min<int32_t>(m_sourceRefCount, 16);
      for (int32_t i = 0; i < refs; ++i) {
        if (i > 0 && std::strcmp(m_sourceRefName[i], m_sourceRefName[i - 1]) == 0) continue;
        if (!m_sourceRefName[i][0]) continue;
        SideSearch(n.folder, std::string("*") + m_sourceRefName[i] + "*", n.ext, &ownName, args, &next,
                   &CMFMXF::AcceptRuleD);
      }
    }
    if (next == 0) SideFileRuleE(n.folder, n.base, n.ext, ownName, args, &next);
  }
  // One mono file is presented as a pair: a second child on the same file.
  if (next == 1 && m_audio.wfx.channels == 1 && m_sideFile[0] && m_sideFile[0] != m_sideFile[kAncSideFile]) {
    if (CMFMXF* second = OpenSideChild(m_sideFile[0]->m_openPath, args, true)) {
      m_sideFile[1] = second;
      m_audio.wfx.channels = 2;
    }
  }
  m_sideFileSearch = 0;
  TakeSideAudioFormat(false);
  return true;
}

void CMFMXF::CloseSideFiles()
{
  CMFMXF* anc = m_sideFile[kAncSideFile];
  for (int i = 0; i < kAudioSideFiles; ++i) {
    CMFMXF* c = m_sideFile[i];
    m_sideFile[i] = nullptr;
    if (!c) continue;
    // A child in more than one slot is closed once.
    for (int j = i + 1; j < kAudioSideFiles; ++j)
      if (m_sideFile[j] == c) m_sideFile[j] = nullptr;
    if (c == anc) {
      anc = nullptr;
      m_sideFile[kAncSideFile] = nullptr;
    }
    try {
      DropSideChild(c);
    } catch (...) {
      ErrOut("CMFMXF::Close() Exception Error closing %s", fileName());
    }
  }
  m_sideFile[kAncSideFile] = nullptr;
  if (anc) {
    try {
      DropSideChild(anc);
    } catch (...) {
      ErrOut("CMFMXF::Close() Exception Error closing %s", fileName());
    }
  }
  m_ancFile = 0;
  m_audioFilesMono = m_audioFilesStereo = m_audioFilesMulti = 0;
  m_ancScratch.reset();
  m_sideSound.reset();
}

void CMFMXF::ReadAncChild(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                          KV_OVERLAPPED* ov)
{
  CMFMXF* anc = m_ancFile ? m_sideFile[kAncSideFile] : nullptr;
  if (!anc || !rec) return;
  if (!m_ancScratch) m_ancScratch.reset(new (std::nothrow) DFRAME);
  if (!m_ancScratch) return;
  // The child reads into a record of its own without a data buffer, so that
  // only its ancillary data reach the frame (never its picture or name). A
  // file of ancillary data only is given the frame's capacity: it refuses a
  // record too small for its element, and draws nothing without a buffer.
  DFRAME& t = *m_ancScratch;
  std::memcpy(&t, rec, sizeof t);
  t.data = nullptr;
  t.capacity = anc->m_dataFrames ? rec->capacity : 0;
  t.length = 0;
  t.captionFlags = 0;
  t.captionLength = 0;
  if (anc->Read(frame, count, channelMask, type, &t, ov) != 0 || t.captionLength == 0) return;
  const uint32_t n = std::min<uint32_t>(t.captionLength, DFRAME_CAPTION_BYTES);
  std::memcpy(rec->caption, t.caption, n);
  rec->captionLength = n;
  rec->captionFlags |= t.captionFlags;
  // A reference answer also names where the child's element lies.
  if (type & kReferenceBit) {
    MxfSetAncPosition(rec, MxfAncPosition(&t));
    MxfSetAncFileName(rec, MxfAncFileName(&t));
  }
}

uint32_t CMFMXF::ReadSecondaryName(uint32_t frame, uint32_t channelMask, uint32_t type, DFRAME* rec)
{
  if (!(type & kReferenceBit)) return 0xFFFFFFFFu;
  if (!(m_flags & 0x1000u)) {
    m_flags |= 0x1000u;
    static const char* const kNames[] = {"ASSETMAP.xml", "ASSETMAP", "VOLINDEX.xml", "VOLINDEX", "CPL_", "cpl.xml",
                                         "OPL_",         "PKL_",     "pkl.xml",      ".xml",     ".aaf"};
    const SplitName n = Split(m_openPath);
    const auto entries = Find(n.folder, "*");
    std::vector<bool> added(entries.size(), false);
    // Names in the order of the tests: the asset map first, then the
    // volume index, the playlists and the packing lists.
    for (const char* want : kNames)
      for (size_t i = 0; i < entries.size(); ++i) {
        if (added[i] || !std::strstr(entries[i].cFileName, want)) continue;
        const std::string full = n.folder + entries[i].cFileName;
        if (!Exists(full)) continue;
        added[i] = true;
        try {
          m_addSecondaryFile(full.c_str());
        } catch (...) {
          ErrOut("Exception vector push_back %s %d", __FILE__, __LINE__);
        }
      }
  }
  if (!rec || channelMask == 0) return 0xFFFFFFFFu;
  const uint32_t index = channelMask - 1;
  if (index >= m_totalSecondaryFiles()) return 0xFFFFFFFFu;
  const char* name = m_getSecondaryFile(index);
  const size_t len = name ? std::strlen(name) + 1 : 0;
  if (!name || !rec->data || len > rec->capacity) return 0xFFFFFFFFu;
  std::memcpy(rec->data, name, len);
  rec->length = static_cast<uint32_t>(len);
  rec->refSize = 24;
  rec->position = 0;
  rec->framesLeft = frame < m_sysInfo.totalFrames ? static_cast<int32_t>(m_sysInfo.totalFrames - frame) : 0;
  return 0;
}

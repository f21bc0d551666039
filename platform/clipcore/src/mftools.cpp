// Picons, scene detection and clip folders (mftools.h).
#include <dirent.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>
#include <memory>
#include <string>
#include <vector>

#include "mftools.h"
#include "pixconv_jpeg.h"
#include "xjqrecords.h"

namespace {

// Makes a scaled JPEG still of one frame, reports scene cuts through a callback, and recognises
// camera card and picture folders and lists their clips. The two picture calls set an output
// layout on an open handle and then read decoded frames in that layout. The folder calls share one
// table of detect and list pairs: dkvCheckDir returns the kind of the first pair that matches, and
// dkvOpenDir takes a kind and builds the path list that the later dkv calls read until dkvCloseDir
// frees it. Folder listings and file kinds pass through a per-thread memo that lasts for the
// outermost folder call.
constexpr uint32_t kFccYuv2 = 0x32767579u;

// The sign of a height tells the row order, not the size. Widening to 64 bits before negating
// keeps the lowest int32_t defined: it gives 2147483648.
uint32_t absHeight(int32_t h) { return h < 0 ? (uint32_t)(-(int64_t)h) : (uint32_t)h; }

// A source opened for the call, or the caller's handle.
struct Source {
  MFHANDLE h = nullptr;
  // Set only for a handle that openSource opened itself, so the destructor leaves a caller's
  // handle open.
  bool owned = false;
  ~Source()
  {
    if (owned) mfClose(&h);
  }
};

// A given handle wins and the path is then not looked at. On failure s->h stays null and owned
// stays false, so the destructor has nothing to close.
bool openSource(MFHANDLE given, const char* path, Source* s)
{
  if (given) {
    s->h = given;
    return true;
  }
  if (!path || !*path) return false;
  s->h = mfOpen(path, 0x80000000u, 3, nullptr, 3, 0, 0);
  s->owned = s->h != nullptr;
  return s->owned;
}

// Reads one frame decoded into `layout`; the handle's own layout is put
// back afterwards.
bool readAs(MFHANDLE* h, uint32_t frame, const XJQVIDEO& layout, std::vector<uint8_t>* pixels, bool restore)
{
  XJQVIDEO before{};
  // The old layout is put back only if it could be read here; otherwise `before` is all zeros and
  // must not be set.
  const bool haveBefore = restore && mfGetSysInfo(h, 1, nullptr, &before, nullptr, nullptr) == 0;
  // mfSetSysInfo takes a writable pointer, so it gets a copy and `layout` keeps the sizes used
  // below.
  XJQVIDEO want = layout;
  if (mfSetSysInfo(h, 1, nullptr, &want, nullptr, nullptr) != 0) return false;
  // The buffer has 4096 bytes to spare beyond the picture, and the record's capacity below
  // includes them.
  pixels->assign(layout.bmi.sizeImage + 4096, 0);
  std::unique_ptr<DFRAME> rec(new DFRAME());
  memset(rec.get(), 0, sizeof(DFRAME));
  rec->version = DFRAME_VERSION;
  rec->data = pixels->data();
  rec->capacity = (uint32_t)pixels->size();
  // A frame shorter than sizeImage counts as a failure, so after true the caller may index the
  // whole picture.
  const bool ok = mfReadFrameUnc(h, frame, 1, 1, 1, rec.get(), nullptr, 0xFFFFFFFFu) == 0 &&
                  rec->length >= layout.bmi.sizeImage;
  // Runs after a failed read as well, so the caller's handle does not stay in the temporary
  // layout.
  if (haveBefore) mfSetSysInfo(h, 1, nullptr, &before, nullptr, nullptr);
  return ok;
}

// ---------------------------------------------------------------- folders

// While a folder is classified, its listings and the kinds of their
// entries are kept: the checks of every card layout list the same folders
// again and again (a folder of 1,000 stills was listed and stat'ed some
// fifteen times a check).
struct FolderMemo {
  // Keyed by the path as spelled. Map nodes do not move when others are added, so a reference to
  // one listing stays good while further folders are listed.
  std::unordered_map<std::string, std::vector<std::string>> listings;
  std::unordered_map<std::string, mode_t> kinds; // S_IFDIR, S_IFREG, or 0 for anything else
};
// Null outside a folder call. Being per thread, the memo needs no lock.
thread_local FolderMemo* t_memo = nullptr;

// The outermost scope lends its own memo and a nested one reuses it. The memo dies with the
// outermost scope, so the next call sees the disk afresh.
class MemoScope {
public:
  MemoScope() : m_outer(t_memo) { t_memo = m_outer ? m_outer : &m_memo; }
  // Puts back null for the outermost scope and the shared memo for a nested one.
  ~MemoScope() { t_memo = m_outer; }
  MemoScope(const MemoScope&) = delete;
  MemoScope& operator=(const MemoScope&) = delete;

private:
  FolderMemo m_memo;
  FolderMemo* m_outer;
};

// stat follows links, so a link to a folder counts as a folder. A path that cannot be looked up
// gives 0, and that answer is kept too.
mode_t kindOf(const std::string& p)
{
  if (t_memo) {
    const auto k = t_memo->kinds.find(p);
    if (k != t_memo->kinds.end()) return k->second;
  }
  struct stat st;
  const mode_t kind = stat(p.c_str(), &st) != 0 ? 0 : S_ISDIR(st.st_mode) ? S_IFDIR : S_ISREG(st.st_mode) ? S_IFREG : 0;
  if (t_memo) t_memo->kinds[p] = kind;
  return kind;
}

bool isDir(const std::string& p) { return kindOf(p) == S_IFDIR; }

bool isFile(const std::string& p) { return kindOf(p) == S_IFREG; }

// The sorted names of a folder. The callers (the folder calls below) hold
// a MemoScope, so the listing stays valid while they walk it.
const std::vector<std::string>& entries(const std::string& dir)
{
  // Used only when no memo is active; the next such call on this thread overwrites it.
  thread_local std::vector<std::string> unkept;
  if (t_memo) {
    const auto l = t_memo->listings.find(dir);
    if (l != t_memo->listings.end()) return l->second;
  }
  // Creates the map entry before reading the folder, so a folder that cannot be opened is
  // remembered as empty.
  std::vector<std::string>& names = t_memo ? t_memo->listings[dir] : unkept;
  names.clear();
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (const dirent* e = readdir(d)) {
    // Drops "." and "..", and with them every hidden file.
    if (e->d_name[0] == '.') continue;
    names.push_back(e->d_name);
    // The listing tells the kind of a plain entry; a link is looked up.
    if (t_memo && (e->d_type == DT_DIR || e->d_type == DT_REG))
      t_memo->kinds[dir + "/" + e->d_name] = e->d_type == DT_DIR ? S_IFDIR : S_IFREG;
  }
  closedir(d);
  // Byte order, so "B" comes before "a" and "a10" before "a9". Every "first file" picked below
  // means first in this order.
  std::sort(names.begin(), names.end());
  return names;
}

// The entry of dir named name in any letter case, or "".
std::string child(const std::string& dir, const char* name)
{
  // Of names that differ only in case, the first in byte order wins ("CLIP" before "Clip"). The
  // path returned has the spelling found on disk.
  for (const std::string& e : entries(dir))
    if (strcasecmp(e.c_str(), name) == 0) return dir + "/" + e;
  return "";
}

// The name must be longer than the extension, so ".MXF" alone does not match. Whole paths may be
// passed, as only the tail is compared.
bool hasExt(const std::string& name, const char* ext)
{
  const size_t n = strlen(ext);
  return name.size() > n && strcasecmp(name.c_str() + name.size() - n, ext) == 0;
}

// A picture sequence: name, a run of digits, a picture extension.
bool sequenceKey(const std::string& name, std::string* key)
{
  // No name can end in two of these (".tiff" does not end in ".tif"), so their order does not
  // matter.
  static const char* exts[] = {".dpx", ".tif", ".tiff", ".png", ".jpg", ".jpeg", ".exr", ".tga", ".bmp"};
  const char* ext = nullptr;
  for (const char* e : exts)
    if (hasExt(name, e)) ext = e;
  if (!ext) return false;
  // For "shot_0012.dpx" end is 9 and start walks back to 5, which gives the key "shot_#.dpx". The
  // digit count is not in the key, so "shot_9.dpx" belongs to the same run.
  size_t end = name.size() - strlen(ext), start = end;
  while (start > 0 && isdigit((unsigned char)name[start - 1])) --start;
  // Digits elsewhere do not count: "v2_final.png" is not part of a sequence.
  if (start == end) return false;
  *key = name.substr(0, start) + "#" + name.substr(end);
  return true;
}

// A lone "/" is kept. The rest of the code relies on this form: with a slash at the end, a path
// would fail the .RDM and .RDC extension tests.
std::string trimSlash(std::string p)
{
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}


// Entry by entry down a path of names ("CONTENTS/VIDEO"), any letter case.
std::string descend(const std::string& dir, const char* names)
{
  std::string at = dir;
  const char* n = names;
  // "CONTENTS/VIDEO" takes two rounds: the first finds CONTENTS and moves n past the slash, the
  // second finds VIDEO and leaves n at the terminator. A name that is not found empties `at` and
  // ends the loop.
  while (*n && !at.empty()) {
    const char* slash = strchr(n, '/');
    const std::string one = slash ? std::string(n, slash) : std::string(n);
    at = child(at, one.c_str());
    // A file where a folder is expected counts as not found.
    if (!at.empty() && !isDir(at)) return "";
    n = slash ? slash + 1 : n + one.size();
  }
  return at;
}

bool hasAnyExt(const std::string& name, const std::vector<const char*>& exts)
{
  for (const char* e : exts)
    if (hasExt(name, e)) return true;
  return false;
}

// Files of dir with one of the extensions, in name order.
std::vector<std::string> filesWith(const std::string& dir, const std::vector<const char*>& exts)
{
  std::vector<std::string> out;
  // descend returns "" for a missing path, so callers can pass its result straight in and get an
  // empty list.
  if (dir.empty()) return out;
  for (const std::string& e : entries(dir))
    if (hasAnyExt(e, exts) && isFile(dir + "/" + e)) out.push_back(dir + "/" + e);
  return out;
}

// Gives full paths in name order, links to folders included.
std::vector<std::string> subfolders(const std::string& dir)
{
  std::vector<std::string> out;
  if (dir.empty()) return out;
  for (const std::string& e : entries(dir))
    if (isDir(dir + "/" + e)) out.push_back(dir + "/" + e);
  return out;
}

// The first file of each numbered run (name, digits, extension) among the
// files of dir with the extensions; a file without digits is a clip of its own.
void runStarts(const std::string& dir, const std::vector<const char*>& exts, std::vector<std::string>* clips)
{
  std::vector<std::string> keys;
  for (const std::string& f : filesWith(dir, exts)) {
    const std::string name = f.substr(f.rfind('/') + 1);
    // filesWith has matched an extension that starts with a dot, so rfind finds one here.
    const size_t dot = name.rfind('.');
    size_t start = dot;
    while (start > 0 && isdigit((unsigned char)name[start - 1])) --start;
    // A001.ari, A002.ari and B.ari have the keys "A#.ari", "A#.ari" and "B.ari", so A001.ari and
    // B.ari are listed.
    const std::string key = start == dot ? name : name.substr(0, start) + "#" + name.substr(dot);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    keys.push_back(key);
    clips->push_back(f);
  }
}

// Frame-per-file camera formats: files in the folder itself or in its clip
// folders one level down.
bool framesHere(const std::string& p, const std::vector<const char*>& exts)
{
  if (!filesWith(p, exts).empty()) return true;
  for (const std::string& s : subfolders(p))
    if (!filesWith(s, exts).empty()) return true;
  return false;
}

// Each folder starts with a fresh set of keys, so runs of the same name in two clip folders stay
// two clips.
void listFrames(const std::string& p, const std::vector<const char*>& exts, std::vector<std::string>* clips)
{
  runStarts(p, exts, clips);
  for (const std::string& s : subfolders(p)) runStarts(s, exts, clips);
}

// Compared in any letter case, so the spelling here does not matter.
const std::vector<const char*> kMxf = {".MXF"}, kAri = {".ari"}, kArx = {".arx"}, kRmf = {".rmf"},
                                kJ2k = {".j2c", ".j2k"}, kM2t = {".m2t"}, kMts = {".MTS", ".m2ts"}, kMp4 = {".MP4"},
                                kR3d = {".R3D"},
                                kPictures = {".dpx", ".tif", ".tiff", ".png", ".jpg", ".jpeg", ".exr", ".tga", ".bmp"};

// AVCHD and XAVC S cards keep their folders under PRIVATE; either level is taken.
std::string underPrivate(const std::string& p, const char* names)
{
  // The folder itself is tried first, and PRIVATE only when the path is missing there. An existing
  // but empty path does not lead on to PRIVATE.
  const std::string at = descend(p, names);
  return at.empty() ? descend(p, (std::string("PRIVATE/") + names).c_str()) : at;
}

// Red magazines: .RDM folders of .RDC clip folders, each clip's first .R3D.
std::vector<std::string> redClipFolders(const std::string& p)
{
  std::vector<std::string> rdc;
  std::vector<std::string> rdm;
  // The caller may name the magazine, a single clip folder or the folder above the magazines;
  // these tests on p cover the first two.
  if (hasExt(p, ".RDM")) rdm.push_back(p);
  for (const std::string& s : subfolders(p)) {
    if (hasExt(s, ".RDM")) rdm.push_back(s);
    if (hasExt(s, ".RDC")) rdc.push_back(s);
  }
  if (hasExt(p, ".RDC")) rdc.push_back(p);
  // When p is itself a magazine, the loop above has already taken its .RDC folders and this one
  // meets them again. The search keeps each clip from being listed twice.
  for (const std::string& m : rdm)
    for (const std::string& s : subfolders(m))
      if (hasExt(s, ".RDC") && std::find(rdc.begin(), rdc.end(), s) == rdc.end()) rdc.push_back(s);
  std::vector<std::string> out;
  // Clip folders without an .R3D file are dropped here, so the lister can call front() on the file
  // list.
  for (const std::string& c : rdc)
    if (!filesWith(c, kR3d).empty()) out.push_back(c);
  return out;
}

// Canon XF cards: CONTENTS/CLIPS001/<clip>/<clip>01.MXF ...; a clip's first part.
std::vector<std::string> canonClipFolders(const std::string& p)
{
  std::vector<std::string> out;
  for (const std::string& s : subfolders(descend(p, "CONTENTS"))) {
    const std::string name = s.substr(s.rfind('/') + 1);
    // Only the first five letters are compared, so CLIPS001, CLIPS002 and so on are all walked.
    if (strncasecmp(name.c_str(), "CLIPS", 5) != 0) continue;
    for (const std::string& c : subfolders(s))
      if (!filesWith(c, kMxf).empty()) out.push_back(c);
  }
  return out;
}

// Both functions get a path already through trimSlash. list appends, and may run without detect
// before it, so it must cope with missing folders.
struct FolderKind {
  uint32_t kind;
  bool (*detect)(const std::string& p);
  void (*list)(const std::string& p, std::vector<std::string>* clips);
};

// Checked in this order: the card layouts first, frame-per-file formats
// after them, picture sequences last.
const std::vector<FolderKind>& folderKinds()
{
  // The first match decides: a folder with .ari frames and numbered .dpx pictures, and no card
  // layout, is kind 14 and not 16.
  static const std::vector<FolderKind> kinds = {
    {4, // P2 card, OP-Atom: CONTENTS/VIDEO/<id>.MXF named by CONTENTS/CLIP/<id>.XML
     [](const std::string& p) { return !descend(p, "CONTENTS/VIDEO").empty() && !descend(p, "CONTENTS/CLIP").empty(); },
     [](const std::string& p, std::vector<std::string>* clips) {
       const std::string video = descend(p, "CONTENTS/VIDEO"), clip = descend(p, "CONTENTS/CLIP");
       // The list follows the XML files, not the VIDEO folder. child lists another folder inside
       // this loop, which the memo allows without disturbing the listing being walked.
       for (const std::string& e : entries(clip)) {
         if (!hasExt(e, ".XML")) continue;
         // "0001AB.XML" looks for "0001AB.MXF" in VIDEO. An XML file without its MXF is skipped,
         // so a detected card can still give an empty list.
         const std::string mxf = child(video, (e.substr(0, e.size() - 4) + ".MXF").c_str());
         if (!mxf.empty()) clips->push_back(mxf);
       }
     }},
    {5, // P2 card, OP1b: CONTENTS/AVCLIP/<id>.MXF, picture and sound in one file
     [](const std::string& p) { return !filesWith(descend(p, "CONTENTS/AVCLIP"), kMxf).empty(); },
     [](const std::string& p, std::vector<std::string>* clips) {
       for (const std::string& f : filesWith(descend(p, "CONTENTS/AVCLIP"), kMxf)) clips->push_back(f);
     }},
    {9, // Canon XF card
     [](const std::string& p) { return !canonClipFolders(p).empty(); },
     [](const std::string& p, std::vector<std::string>* clips) {
       // canonClipFolders returns only folders that hold an MXF file, so front() has an element.
       for (const std::string& c : canonClipFolders(p)) clips->push_back(filesWith(c, kMxf).front());
     }},
    {6, // XDCAM card: Clip/*.MXF
     [](const std::string& p) { return !filesWith(descend(p, "Clip"), kMxf).empty(); },
     [](const std::string& p, std::vector<std::string>* clips) {
       for (const std::string& f : filesWith(descend(p, "Clip"), kMxf)) clips->push_back(f);
     }},
    {13, // GF card: VIDEO/*.MXF beside AUDIO
     [](const std::string& p) { return !filesWith(descend(p, "VIDEO"), kMxf).empty() && !descend(p, "AUDIO").empty(); },
     [](const std::string& p, std::vector<std::string>* clips) {
       for (const std::string& f : filesWith(descend(p, "VIDEO"), kMxf)) clips->push_back(f);
     }},
    {3, // XAVC S card: [PRIVATE/]M4ROOT/CLIP/*.MP4
     [](const std::string& p) { return !filesWith(underPrivate(p, "M4ROOT/CLIP"), kMp4).empty(); },
     [](const std::string& p, std::vector<std::string>* clips) {
       for (const std::string& f : filesWith(underPrivate(p, "M4ROOT/CLIP"), kMp4)) clips->push_back(f);
     }},
    {1, // AVCHD card: [PRIVATE/]AVCHD/BDMV/STREAM/*.MTS
     [](const std::string& p) { return !filesWith(underPrivate(p, "AVCHD/BDMV/STREAM"), kMts).empty(); },
     [](const std::string& p, std::vector<std::string>* clips) {
       for (const std::string& f : filesWith(underPrivate(p, "AVCHD/BDMV/STREAM"), kMts)) clips->push_back(f);
     }},
    {2, // Blu-ray folder: BDMV/STREAM/*.m2ts
     [](const std::string& p) { return !filesWith(descend(p, "BDMV/STREAM"), kMts).empty(); },
     [](const std::string& p, std::vector<std::string>* clips) {
       // BDMV must lie directly in p. If the AVCHD folder of a card is named instead of the card,
       // the entry above misses and this one matches.
       for (const std::string& f : filesWith(descend(p, "BDMV/STREAM"), kMts)) clips->push_back(f);
     }},
    {15, // Red magazine
     [](const std::string& p) { return !redClipFolders(p).empty(); },
     [](const std::string& p, std::vector<std::string>* clips) {
       for (const std::string& c : redClipFolders(p)) clips->push_back(filesWith(c, kR3d).front());
     }},
    {12, // Gemini recorder: GEMINI/<clip>/ picture sequences, a clip per folder
     [](const std::string& p) {
       for (const std::string& c : subfolders(descend(p, "GEMINI")))
         if (!filesWith(c, kPictures).empty()) return true;
       return false;
     },
     [](const std::string& p, std::vector<std::string>* clips) {
       for (const std::string& c : subfolders(descend(p, "GEMINI"))) {
         // The first picture in name order stands for the whole clip.
         const std::vector<std::string> f = filesWith(c, kPictures);
         if (!f.empty()) clips->push_back(f.front());
       }
     }},
    {14, [](const std::string& p) { return framesHere(p, kAri); },
     [](const std::string& p, std::vector<std::string>* clips) { listFrames(p, kAri, clips); }},
    {11, [](const std::string& p) { return framesHere(p, kArx); },
     [](const std::string& p, std::vector<std::string>* clips) { listFrames(p, kArx, clips); }},
    {8, [](const std::string& p) { return framesHere(p, kRmf); },
     [](const std::string& p, std::vector<std::string>* clips) { listFrames(p, kRmf, clips); }},
    {10, [](const std::string& p) { return framesHere(p, kJ2k); },
     [](const std::string& p, std::vector<std::string>* clips) { listFrames(p, kJ2k, clips); }},
    {7, // HDV captures: *.m2t
     [](const std::string& p) { return !filesWith(p, kM2t).empty(); },
     [](const std::string& p, std::vector<std::string>* clips) {
       for (const std::string& f : filesWith(p, kM2t)) clips->push_back(f);
     }},
    {16, // two or more pictures of one numbered run
     [](const std::string& p) {
       std::vector<std::string> keys;
       for (const std::string& e : entries(p)) {
         std::string key;
         if (sequenceKey(e, &key)) {
           // The second name with the same key settles it; one numbered picture alone is no
           // sequence.
           if (std::find(keys.begin(), keys.end(), key) != keys.end()) return true;
           keys.push_back(key);
         }
       }
       return false;
     },
     [](const std::string& p, std::vector<std::string>* clips) {
       std::vector<std::string> keys;
       for (const std::string& e : entries(p)) {
         std::string key;
         // Once the kind is chosen, runs of a single picture are listed too: a1.png, a2.png and
         // b7.png give a1.png and b7.png.
         if (sequenceKey(e, &key) && std::find(keys.begin(), keys.end(), key) == keys.end()) {
           keys.push_back(key);
           clips->push_back(p + "/" + e); // first picture of the sequence
         }
       }
     }},
  };
  return kinds;
}

} // namespace

// The paths are fixed when the folder is opened; later changes on disk do not show.
struct DKVDIR {
  std::vector<std::string> clips;
};

extern "C" {

// Returns 0xFFFFFFFF without an output path, 2 when the source cannot be opened or read or has an
// unusable size, and 3 when the JPEG is not written.
uint32_t mfCreatePiconMF(MFHANDLE h, const char* source, const char* piconPath, uint32_t frame, uint32_t,
                         uint32_t widthPercent, uint32_t heightPercent, uint32_t quality)
{
  if (!piconPath || !*piconPath) return 0xFFFFFFFFu;
  Source src;
  if (!openSource(h, source, &src)) return 2;
  XJQVIDEO vid{};
  if (mfGetFileInfo(&src.h, 1, nullptr, &vid, nullptr, nullptr) != 0) return 2;
  const uint32_t width = vid.bmi.width > 0 ? (uint32_t)vid.bmi.width : 0, height = absHeight(vid.bmi.height);
  // At most 2^28 pixels, so four bytes a pixel come to at most 2^30 and the 32-bit sizes below
  // cannot overflow.
  if (width == 0 || height == 0 || (uint64_t)width * height > (1u << 28)) return 2;
  XJQVIDEO bgra = vid;
  bgra.bmi.compression = 0;
  bgra.fccHandler = 0;
  bgra.bmi.bitCount = 32;
  // Row 0 then lies at the start of the buffer, which the index sy * width + sx below depends on.
  bgra.bmi.height = -(int32_t)height; // top-down
  bgra.bytesPerLine = width * 4;
  bgra.bmi.sizeImage = width * height * 4;
  std::vector<uint8_t> pixels;
  // A handle opened here is closed on return, so only a caller's handle gets its layout back.
  if (!readAs(&src.h, frame, bgra, &pixels, !src.owned)) return 2;
  if (widthPercent == 0) widthPercent = 100;
  if (heightPercent == 0) heightPercent = 100;
  // Multiplied in 64 bits and held to 1..16384: 1920 at 25 percent gives 480, and 50 at 1 percent
  // gives 0, raised to 1.
  const uint32_t ow = std::max<uint32_t>(1, (uint32_t)std::min<uint64_t>((uint64_t)width * widthPercent / 100, 16384));
  const uint32_t oh = std::max<uint32_t>(1, (uint32_t)std::min<uint64_t>((uint64_t)height * heightPercent / 100, 16384));
  std::vector<uint8_t> rgb((size_t)ow * oh * 3);
  for (uint32_t y = 0; y < oh; ++y) {
    // The source rows averaged into this output row. From 1080 to 270 rows, row 0 covers 0 to 3.
    // When enlarging from 100 to 200, row 1 would have an empty range, and sy0 + 1 makes it repeat
    // row 0.
    const uint32_t sy0 = (uint32_t)((uint64_t)y * height / oh), sy1 = std::max(sy0 + 1, (uint32_t)((uint64_t)(y + 1) * height / oh));
    for (uint32_t x = 0; x < ow; ++x) {
      const uint32_t sx0 = (uint32_t)((uint64_t)x * width / ow), sx1 = std::max(sx0 + 1, (uint32_t)((uint64_t)(x + 1) * width / ow));
      uint32_t sum[3] = {0, 0, 0}, n = 0;
      for (uint32_t sy = sy0; sy < sy1 && sy < height; ++sy)
        for (uint32_t sx = sx0; sx < sx1 && sx < width; ++sx, ++n) {
          const uint8_t* p = &pixels[((size_t)sy * width + sx) * 4];
          // Pixels are stored blue, green, red and a fourth byte that is left out; the JPEG writer
          // is given red first.
          sum[0] += p[2], sum[1] += p[1], sum[2] += p[0];
        }
      // Adding n / 2 rounds to nearest: a sum of 10 over 4 pixels gives 3, not 2.
      for (int k = 0; k < 3; ++k) rgb[((size_t)y * ow + x) * 3 + k] = (uint8_t)(n ? (sum[k] + n / 2) / n : 0);
    }
  }
  const int q = quality == 0 || quality > 100 ? 95 : (int)quality;
  return pcWriteJpegFile(piconPath, rgb.data(), ow, oh, 0, PC_JPEG_RGB, q) == 0 ? 0 : 3;
}

// Reports each frame that differs enough from the one before. A nonzero answer from the callback
// stops the search, and the call still returns 0.
uint32_t mfSceneDetect(const char* source, uint32_t, MFSCENECALLBACK callback, uint32_t threshold, uint32_t)
{
  if (!source || !callback) return 0xFFFFFFFFu;
  Source src;
  if (!openSource(nullptr, source, &src)) return 2;
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  if (mfGetFileInfo(&src.h, 1, &sys, &vid, nullptr, nullptr) != 0) return 2;
  const uint32_t width = vid.bmi.width > 0 ? (uint32_t)vid.bmi.width : 0, height = absHeight(vid.bmi.height);
  if (width == 0 || height == 0 || (uint64_t)width * height > (1u << 28)) return 2;
  XJQVIDEO yuv = vid;
  yuv.bmi.compression = kFccYuv2;
  yuv.fccHandler = kFccYuv2;
  yuv.bmi.bitCount = 16;
  yuv.bmi.height = (int32_t)height;
  // Two pixels share four bytes, so an odd width is rounded up: 1921 pixels take 3844 bytes.
  yuv.bytesPerLine = (width + 1) / 2 * 4;
  yuv.bmi.sizeImage = yuv.bytesPerLine * height;
  // Set once for all the reads below. The handle is closed on return, so nothing is put back.
  if (mfSetSysInfo(&src.h, 1, nullptr, &yuv, nullptr, nullptr) != 0) return 2;
  const uint32_t frames = vid.length ? vid.length : sys.totalFrames;
  const size_t bytes = yuv.bmi.sizeImage;
  std::vector<uint8_t> cur(bytes + 4096), prev(bytes + 4096);
  std::unique_ptr<DFRAME> rec(new DFRAME());
  // Zero for the first comparison, so the score of frame 1 is simply its own difference.
  double prevMafd = 0;
  for (uint32_t n = 0; n < frames; ++n) {
    // Filled in again each round, because the swap below changes which buffer cur owns.
    memset(rec.get(), 0, sizeof(DFRAME));
    rec->version = DFRAME_VERSION;
    rec->data = cur.data();
    rec->capacity = (uint32_t)cur.size();
    // A bad frame ends the whole call with 2, even after cuts have been reported.
    if (mfReadFrameUnc(&src.h, n, 1, 1, 1, rec.get(), nullptr, 0xFFFFFFFFu) != 0 || rec->length < bytes) return 2;
    const uint32_t tc = rec->tc1;
    if (n > 0) {
      uint64_t sad = 0;
      for (size_t i = 0; i < bytes; ++i) sad += (uint64_t)std::abs((int)cur[i] - (int)prev[i]);
      // The mean byte difference as a percentage of 256: a mean of 64 gives 25.
      const double mafd = (double)sad * 100.0 / (double)bytes / 256.0;
      const double diff = fabs(mafd - prevMafd);
      // Taking the smaller value holds back steady motion. Going from 2 to 40 scores 38, a
      // following 40 scores 0, and a fall back to 2 scores 2.
      const double score = std::min(100.0, std::max(0.0, std::min(mafd, diff)));
      prevMafd = mafd;
      // The unrounded score is compared, so 29.6 does not pass a threshold of 30 although it would
      // round to 30.
      if (score >= (double)threshold) {
        // Lives on the stack, so the callback must copy what it wants to keep.
        const uint32_t pair[2] = {n, tc};
        if (callback((int32_t)lround(score), pair) != 0) break;
      }
    }
    std::swap(cur, prev);
  }
  return 0;
}

// Returns 0xFFFFFFFF for a path that is not a folder and 0 when no kind matches. dkvOpenDir takes
// 0 as a plain list of files, so that answer can be passed on.
uint32_t dkvCheckDir(const char* path, char, uint32_t)
{
  MemoScope memo;
  if (!path || !isDir(path)) return 0xFFFFFFFFu;
  const std::string p = trimSlash(path);
  for (const FolderKind& k : folderKinds())
    if (k.detect(p)) return k.kind;
  return 0;
}

// The kind is not checked against the folder, so a wrong one usually gives an empty list, not
// null. Null means no such folder or an unknown kind.
DKVHANDLE dkvOpenDir(const char* path, char, uint32_t kind, uint32_t)
{
  MemoScope memo;
  if (!path || !isDir(path)) return nullptr;
  const std::string p = trimSlash(path);
  auto d = std::make_unique<DKVDIR>();
  if (kind == 0) {
    for (const std::string& e : entries(p))
      if (isFile(p + "/" + e)) d->clips.push_back(p + "/" + e);
    return d.release();
  }
  for (const FolderKind& k : folderKinds())
    if (k.kind == kind) {
      k.list(p, &d->clips);
      return d.release();
    }
  return nullptr;
}

uint32_t dkvGetTotalFiles(DKVHANDLE d) { return d ? (uint32_t)d->clips.size() : 0; }

// The capacity must include the terminator: a path of 20 characters needs 21. If it does not fit,
// nothing is copied.
uint32_t dkvGetFilePath(DKVHANDLE d, uint32_t index, char* out, uint32_t capacity)
{
  if (!d || !out || index >= d->clips.size() || d->clips[index].size() + 1 > capacity) return 0xFFFFFFFFu;
  memcpy(out, d->clips[index].c_str(), d->clips[index].size() + 1);
  return 0;
}

void dkvCloseDir(DKVHANDLE d) { delete d; }

uint32_t dkvCheckSequence(const char* path)
{
  MemoScope memo;
  if (!path || !isFile(path)) return 0;
  const std::string p(path);
  const size_t slash = p.rfind('/');
  // "a1.dpx" is looked up in "." and "/a1.dpx" in "/".
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
  const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  std::string key;
  if (!sequenceKey(name, &key)) return 0;
  // One other regular file with the same key is enough. The file test comes last, so that only
  // matching names may cost a lookup on disk.
  for (const std::string& e : entries(dir)) {
    std::string other;
    if (e != name && sequenceKey(e, &other) && other == key && isFile(dir + "/" + e)) return 1;
  }
  return 0;
}

// Works on the name alone without touching the disk: "/s/shot_0012.dpx" gives "shot_". Returns 1
// on success and 0 on failure.
uint32_t dkvGetBaseName(const char* path, char* out, uint32_t capacity)
{
  if (!path || !out || capacity == 0) return 0;
  // Cleared first, so a failure below leaves an empty string.
  out[0] = 0;
  const char* slash = strrchr(path, '/');
  const std::string name(slash ? slash + 1 : path);
  std::string key;
  if (!sequenceKey(name, &key)) return 0;
  const std::string base = key.substr(0, key.find('#'));
  if (base.size() + 1 > capacity) return 0;
  memcpy(out, base.c_str(), base.size() + 1);
  return 1;
}

} // extern "C"

// Helpers of the media plug-in tests: a temporary folder, ffmpeg runs, frame
// records, the plug-ins' own entries and the program log.
#pragma once

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clipcore.h"
#include "framemem.h"
#include "kvutil.h"
#include "mediacmd.h"
#include "../../support/scratch_cleanup.h"
#include "../../support/filebytes.h"
#include "../../support/wholeaccess.h"

namespace pt {

// $LUMRIX_PLUGIN_DIR, else ../plugins beside the test program (where the
// host looks too).
inline std::string pluginDir()
{
  const char* dir = getenv("LUMRIX_PLUGIN_DIR");
  if (dir && *dir) return dir;
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return ".";
  std::string p(exe, size_t(n));
  p = p.substr(0, p.rfind('/'));
  return p + "/../plugins";
}

// A tool (mfcopy, mfreadall) built beside the test program.
inline std::string toolPath(const char* name)
{
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return name;
  self[n] = 0;
  std::string dir(self);
  return dir.substr(0, dir.rfind('/') + 1) + name;
}

// A folder under $TMPDIR removed with its contents at the end.
class TempDir {
public:
  TempDir()
  {
    const char* base = getenv("TMPDIR");
    // Readers that infer a raw file's format search its whole path for size
    // and rate tokens ("704", "1080", "50i"): the random part is made of
    // letters only, so it never adds one.
    const std::string t = std::string(base && *base ? base : "/tmp") + "/lumrix_mfp_XXXXXX";
    for (int tries = 0; tries < 200 && m_path.empty(); ++tries) {
      std::vector<char> buf(t.begin(), t.end());
      buf.push_back(0);
      if (!mkdtemp(buf.data())) break;
      const std::string made = buf.data();
      if (made.find_first_of("0123456789", made.size() - 6) == std::string::npos || tries == 199)
        m_path = made;
      else
        rmdir(made.c_str());
    }
    // Fixtures kept for the whole process never destroy theirs.
    lumrixtest::removeAtExit(m_path);
  }
  ~TempDir()
  {
    if (!m_path.empty()) {
      std::string cmd = "rm -rf '" + m_path + "'";
      if (system(cmd.c_str()) != 0) {
      }
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
  std::string m_path;
};

// Runs a shell command; its standard output into *out when given. The exit
// status is answered (-1 when it could not run).
inline int run(const std::string& cmd, std::vector<uint8_t>* out = nullptr)
{
  FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return -1;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    if (out) out->insert(out->end(), buf, buf + n);
  int st = pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

inline std::string runText(const std::string& cmd)
{
  std::vector<uint8_t> out;
  run(cmd, &out);
  return std::string(out.begin(), out.end());
}

// A run of the continuous integration (CI=true): there every outside tool
// the tests use is installed, so a missing one is a failure.
inline bool ciRun()
{
  const char* ci = getenv("CI");
  return ci && strcmp(ci, "true") == 0;
}

// Ends a test for want of an outside tool (ffmpeg, ffprobe, mediainfo) or of
// a fixture such a tool makes: a skip, and on CI a failure. Streams a
// reason like GTEST_SKIP().
#ifndef PT_SKIP_WITHOUT_TOOL
#define PT_SKIP_WITHOUT_TOOL()                                                                                 \
  return ::testing::internal::AssertHelper(pt::ciRun() ? ::testing::TestPartResult::kFatalFailure              \
                                                       : ::testing::TestPartResult::kSkip,                     \
                                           __FILE__, __LINE__, "an outside tool is missing") = ::testing::Message()
#endif

inline bool haveFfmpeg()
{
  static int have = -1;
  if (have < 0) have = run("ffmpeg -version >/dev/null && ffprobe -version >/dev/null") == 0;
  return have == 1;
}

inline std::vector<uint8_t> readFile(const std::string& path) { return lumrixtest::fileBytes<std::vector<uint8_t>>(path); }

inline bool writeFile(const std::string& path, const void* data, size_t n)
{
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(data, 1, n, f) == n;
  return fclose(f) == 0 && ok;
}

inline bool writeFile(const std::string& path, const std::string& s) { return writeFile(path, s.data(), s.size()); }

// A frame record with a data buffer of `bytes`, freed at the end.
class Frame {
public:
  explicit Frame(uint32_t bytes)
  {
    if (DFrameMem(DFM_ALLOC_HEAP, bytes, DFRAME_RECORD_SIZE, &m_rec) != 0) m_rec = nullptr;
  }
  ~Frame()
  {
    if (m_rec) DFrameMem(DFM_FREE, 0, 0, &m_rec);
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  DFRAME* get() const { return m_rec; }
  DFRAME* operator->() const { return m_rec; }
  std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(m_rec->data, m_rec->data + m_rec->length); }

private:
  DFRAME* m_rec = nullptr;
};

// A frame record over a buffer of exactly `bytes` (no pool rounding).
struct RawFrame {
  DFRAME rec;
  std::vector<uint8_t> buf;
  explicit RawFrame(uint32_t bytes) : buf(bytes)
  {
    memset(&rec, 0, sizeof rec);
    rec.version = DFRAME_VERSION;
    rec.data = buf.data();
    rec.capacity = bytes;
    rec.length = bytes;
  }
  DFRAME* get() { return &rec; }
};

// Peak signal-to-noise ratio of two 8-bit pictures of the same size.
// A file opened through the host for reading, with its system and video
// records; closed with the object.
struct OpenedFile {
  MFHANDLE h = nullptr;
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  explicit OpenedFile(const std::string& path)
  {
    h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    if (h) mfGetFileInfo(&h, 1, &sys, &vid, nullptr, nullptr);
  }
  ~OpenedFile()
  {
    if (h) mfClose(&h);
  }
  // Video frame `frame` through a buffer of the size the plug-in asks for:
  // the read's result, the bytes into `out`.
  uint32_t read(uint32_t frame, std::vector<uint8_t>* out)
  {
    const uint32_t size = mfReadFrame(&h, frame, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
    if (size == 0) return 0xE8024024u;  // nothing to read
    RawFrame f(size);
    const uint32_t r = mfReadFrame(&h, frame, 1, 1, MF_READ_VIDEO, f.get(), nullptr);
    // The frame's own buffer is handed over, not copied (a UHD picture is
    // tens of megabytes, each byte checked again under the sanitizers).
    if (r == 0) {
      f.buf.resize(f.rec.length);
      out->swap(f.buf);
    }
    return r;
  }
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;
};

inline double psnr(const uint8_t* a, const uint8_t* b, size_t n)
{
  const double se = double(lumrixtest::squaredError8(a, b, n));
  if (se == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

// The entries of one plug-in, loaded straight from the plug-in folder.
struct Plugin {
  void* lib = nullptr;
  PFN_xCheckVersionAndFile check = nullptr;
  PFN_xMediaFile media = nullptr;

  explicit Plugin(const char* file)
  {
    std::string path = pluginDir() + "/" + file;
    lib = dlopen(path.c_str(), RTLD_NOW);
    if (!lib) return;
    check = reinterpret_cast<PFN_xCheckVersionAndFile>(dlsym(lib, "xCheckVersionAndFile"));
    media = reinterpret_cast<PFN_xMediaFile>(dlsym(lib, "xMediaFile"));
  }
  bool ok() const { return check && media; }

  // A new object of the plug-in's class, not yet opened.
  CAMediaFile* create(uint32_t fileType) const
  {
    return reinterpret_cast<CAMediaFile*>(media(nullptr, MFX_CREATE, &fileType));
  }
  // Opens an object (deleting it on failure, as the interface does).
  CAMediaFile* open(CAMediaFile* object, const char* name, uint32_t access, uint32_t creation,
                    uint32_t fileType) const
  {
    MFXCmdV1 cmd{};
    cmd.fileType = fileType;
    cmd.access = access;
    cmd.creation = creation;
    cmd.name = name;
    return reinterpret_cast<CAMediaFile*>(media(object, MFX_OPEN, &cmd));
  }
  void destroy(CAMediaFile* object) const { media(object, MFX_DELETE, nullptr); }
};

// The program log of the test, read from where the last look ended.
class LogWatch {
public:
  LogWatch() { m_offset = current().size(); }
  // Text logged since construction (or the last call).
  std::string fresh()
  {
    std::string all = current();
    std::string s = all.size() > m_offset ? all.substr(m_offset) : std::string();
    m_offset = all.size();
    return s;
  }

private:
  static std::string current()
  {
    const char* dir = getenv("LUMRIX_LOG_DIR");
    if (!dir) return std::string();
    std::ifstream f(std::string(dir) + "/test_mediafileplugins.log", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  size_t m_offset;
};

// The host's abort word for loads, set as the application sets it; the
// guard clears it when it ends, so a failed test stops no later load.
class AbortLoads {
public:
  AbortLoads() = default;
  AbortLoads(const AbortLoads&) = delete;
  AbortLoads& operator=(const AbortLoads&) = delete;
  ~AbortLoads() { set(0); }
  static uint32_t set(int on)
  {
    MEDIACMD cmd;
    mcmdBuildSetItem(&cmd, MF_ITEM_ABORT_LOADS, on);
    MFHANDLE host = nullptr;
    return mfSetMode(&host, &cmd);
  }
};

} // namespace pt

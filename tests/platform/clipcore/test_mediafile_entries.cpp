// The plug-in entry points as every plug-in has them (the shape in
// mediafile.h), on the test plug-in loaded directly, and the host's cache
// class.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kvresult.h"
#include "mediafile.h"
#include "testfake.h"

namespace {

struct Library {
  void* handle = nullptr;
  PFN_xCheckVersionAndFile check = nullptr;
  PFN_xMediaFile media = nullptr;
  TestFakeCounters* counters = nullptr;

  explicit Library(const char* file)
  {
    std::string path = std::string(TESTPLUGIN_DIR) + "/" + file;
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    check = reinterpret_cast<PFN_xCheckVersionAndFile>(dlsym(handle, "xCheckVersionAndFile"));
    media = reinterpret_cast<PFN_xMediaFile>(dlsym(handle, "xMediaFile"));
    auto c = reinterpret_cast<PFN_testfakeCounters>(dlsym(handle, "testfakeCounters"));
    counters = c ? c() : nullptr;
  }
  bool ok() const { return check && media && counters; }
};

Library& fake()
{
  static Library lib("kvx_testfake.k3q");
  return lib;
}

std::string writeFakeFile(const std::string& name, const char* content)
{
  std::string path = testing::TempDir() + name;
  FILE* f = fopen(path.c_str(), "w");
  fputs(content, f);
  fclose(f);
  return path;
}

MFXCmdV1 openBlock(const char* name, uint32_t fileType = 9001)
{
  MFXCmdV1 cmd{};
  cmd.fileType = fileType;
  cmd.access = MF_ACCESS_READ;
  cmd.shareMode = 1;
  cmd.creation = 3;
  cmd.flagsAndAttributes = 0x80;
  cmd.name = name;
  return cmd;
}

TEST(MediaFileEntries, CheckVersionAndFile)
{
  Library& lib = fake();
  ASSERT_TRUE(lib.ok()) << dlerror();
  uint32_t count = 0xABCD;
  EXPECT_EQ(lib.check(nullptr, 0xFFFFFFFFu, &count), 23u);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(lib.check(nullptr, 0xFFFFFFFFu, nullptr), 23u);  // no output, nothing written

  FILETYPEINFO rec;
  memset(&rec, 0xEE, sizeof rec);
  ASSERT_EQ(lib.check(nullptr, 1, &rec), 0u);
  EXPECT_EQ(rec.fileType, 9002u);
  EXPECT_EQ(rec.reserved0, 0u);
  EXPECT_STREQ(rec.patterns, "*.tfw");
  EXPECT_STREQ(rec.shortName, "tfw - test fake writer");
  EXPECT_EQ(rec.flags1, 0x62u);
  EXPECT_EQ(FTI_PREFERENCE(rec.flags2), 100u);
  for (uint8_t b : rec.reserved) EXPECT_EQ(b, 0);

  memset(&rec, 0xEE, sizeof rec);
  FILETYPEINFO untouched = rec;
  EXPECT_EQ(lib.check(nullptr, 4, &rec), 0xE8023026u);
  EXPECT_EQ(lib.check(nullptr, 0xFFFFFFF0u, &rec), 0xE8023026u);
  EXPECT_EQ(memcmp(&rec, &untouched, sizeof rec), 0);

  // A path, or no output: the probe.
  EXPECT_EQ(lib.check("/media/a.tfk", 0x80000000u, nullptr), 0u);
  EXPECT_EQ(lib.check("/media/refuse1.tfk", 0, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(lib.check(nullptr, 0, nullptr), 0u);
  EXPECT_EQ(lib.check("/media/out.tfw", MF_CHECK_CREATE, &rec), 0u);
  EXPECT_EQ(lib.counters->lastProbeFlags.load(), MF_CHECK_CREATE);
}

TEST(MediaFileEntries, MediaFileCommands)
{
  Library& lib = fake();
  ASSERT_TRUE(lib.ok());
  TestFakeCounters& c = *lib.counters;
  const std::string good = writeFakeFile("entries_good.tfk", "TFK1 w=16 h=4 frames=3\n");
  // Removed however the test ends: the folder is the machine's /tmp.
  const struct Removed {
    const std::string& path;
    ~Removed() { remove(path.c_str()); }
  } removed{good};

  // No object, no argument: nothing is made.
  int made = c.constructed;
  EXPECT_EQ(lib.media(nullptr, MFX_CREATE, nullptr), 0);
  EXPECT_EQ(lib.media(nullptr, MFX_OPEN, nullptr), 0);
  EXPECT_EQ(c.constructed, made);

  // Create: the first word is the constructor argument.
  uint32_t arg = 77;
  const int opened = c.opened;
  auto* obj = reinterpret_cast<CAMediaFile*>(lib.media(nullptr, MFX_CREATE, &arg));
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(c.lastCtorArg.load(), 77u);
  EXPECT_EQ(c.opened, opened);  // made, not opened
  uint32_t flags = 0xFFFF;
  EXPECT_EQ(lib.media(obj, MFX_GET_OPEN_FLAGS, &flags), 0);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(lib.media(obj, MFX_GET_OPEN_FLAGS, nullptr), -33);
  EXPECT_EQ(lib.media(nullptr, MFX_GET_OPEN_FLAGS, &flags), -33);
  EXPECT_EQ(lib.media(obj, MFX_GET_FILE_NAME, nullptr), -33);
  EXPECT_EQ(lib.media(nullptr, MFX_GET_FILE_NAME, &flags), -33);
  // Any other command goes to MFXCmd, whose base answer is widened.
  EXPECT_EQ(lib.media(obj, 12345, nullptr), (intptr_t)0xFFFFFFFFu);
  EXPECT_EQ(lib.media(nullptr, 12345, nullptr), 0);

  // Open an object the caller made, then close (kept) and delete it.
  int destroyed = c.destroyed;
  MFXCmdV1 cmd = openBlock(good.c_str());
  EXPECT_EQ(lib.media(obj, MFX_OPEN, &cmd), reinterpret_cast<intptr_t>(obj));
  std::vector<char> name(8200, 'x');
  EXPECT_EQ(lib.media(obj, MFX_GET_FILE_NAME, name.data()), 0);
  EXPECT_STREQ(name.data(), good.c_str());
  uint64_t zero = 0;
  int closed = c.closed;
  EXPECT_EQ(lib.media(obj, MFX_CLOSE, &zero), 0);
  EXPECT_EQ(c.closed, closed + 1);
  EXPECT_EQ(c.destroyed, destroyed);
  EXPECT_EQ(lib.media(obj, MFX_DELETE, nullptr), 0);
  EXPECT_EQ(c.destroyed, destroyed + 1);
  EXPECT_EQ(lib.media(nullptr, MFX_DELETE, nullptr), 0);

  // Create and open in one call.
  cmd = openBlock(good.c_str(), 0x10000 | 9001);
  obj = reinterpret_cast<CAMediaFile*>(lib.media(nullptr, MFX_OPEN, &cmd));
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(c.lastCtorArg.load(), 0x10000u | 9001u);
  EXPECT_EQ(c.lastOpenFileType.load(), 0x10000u | 9001u);
  EXPECT_EQ(lib.media(obj, MFX_DELETE, nullptr), 0);

  // A failed open deletes the object exactly once, also when it throws and
  // also for an object the caller made.
  struct Failing {
    const char* name;
    bool callerMade;
  };
  for (Failing f : {Failing{"/media/failopen.tfk", false}, Failing{"/media/throwopen.tfk", false},
                    Failing{"/media/failopen.tfk", true}, Failing{"/media/missing.tfk", false}}) {
    int before = c.constructed, gone = c.destroyed;
    cmd = openBlock(f.name);
    CAMediaFile* mine = f.callerMade ? reinterpret_cast<CAMediaFile*>(lib.media(nullptr, MFX_CREATE, &arg)) : nullptr;
    EXPECT_EQ(lib.media(mine, MFX_OPEN, &cmd), 0) << f.name;
    EXPECT_EQ(c.constructed, before + 1) << f.name;
    EXPECT_EQ(c.destroyed, gone + 1) << f.name;
  }
  EXPECT_EQ(c.constructed.load(), c.destroyed.load());
}

// A cache over a byte vector that counts its fills.
class VectorCache : public CCacheBuffer {
public:
  std::vector<uint8_t> bytes;
  int fills = 0;
  uint32_t cbufFill(tagMFSTREAMHOLDER*, uint64_t pos, uint32_t n, void* out) override
  {
    ++fills;
    if (pos >= bytes.size()) return 0;
    uint32_t k = (uint32_t)std::min<uint64_t>(n, bytes.size() - pos);
    memcpy(out, bytes.data() + pos, k);
    return k;
  }
  uint32_t cbufFill2(tagMFSTREAMHOLDER*, uint64_t, uint32_t, void*) override { return 0; }
  uint32_t unit() const { return m_unit; }
};

TEST(MediaFileCache, ReadsThroughTheCache)
{
  VectorCache c;
  for (int i = 0; i < 1000; ++i) c.bytes.push_back((uint8_t)(i * 7));
  ASSERT_EQ(c.cbufAllocate(64, 0), 0u);
  uint8_t out[200];
  // Across cache blocks, then again from the cached block.
  EXPECT_EQ(c.cbufRead(nullptr, 60, 10, out), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], (uint8_t)((60 + i) * 7));
  int fills = c.fills;
  EXPECT_EQ(c.cbufRead(nullptr, 62, 4, out), 4u);
  EXPECT_EQ(c.fills, fills);
  // Larger than the cache: straight through.
  EXPECT_EQ(c.cbufRead(nullptr, 100, 200, out), 200u);
  EXPECT_EQ(out[199], (uint8_t)(299 * 7));
  // At the end of the stream only what is there.
  EXPECT_EQ(c.cbufRead(nullptr, 990, 30, out), 10u);
  EXPECT_EQ(c.cbufRead(nullptr, 5000, 10, out), 0u);
  EXPECT_EQ(c.cbufAllocate(0, 0), KVERR_MF_NO_STREAM_HOLDER);
  c.cbufFree();
  EXPECT_EQ(c.cbufRead(nullptr, 0, 8, out), 8u);  // no cache: straight through
}

TEST(MediaFileCache, IncrementAndCopy)
{
  VectorCache c;
  EXPECT_EQ(c.m_incCBuf(10, 100), 11u);
  ASSERT_EQ(c.cbufAllocate(32, 32), 0u);
  EXPECT_EQ(c.m_incCBuf(10, 100), 13u);
  VectorCache d;
  static_cast<CCacheBuffer&>(d) = static_cast<const CCacheBuffer&>(c);
  EXPECT_EQ(d.unit(), 32u);
  EXPECT_EQ(d.m_incCBuf(0, 64), 2u);
  // The copy shares the memory: let only the original free it.
  static_cast<CCacheBuffer&>(d) = VectorCache();
  EXPECT_EQ(d.unit(), 0u);
}

} // namespace

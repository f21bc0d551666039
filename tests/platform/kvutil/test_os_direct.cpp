// Handles opened with KV_FILE_FLAG_NO_BUFFERING: aligned transfers go through
// an O_DIRECT descriptor, the others through the buffered twin; either way
// the bytes are those a plain handle reads and writes.
#include "kvos.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kBlock = 4096;

struct AlignedFree {
  void operator()(unsigned char* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<unsigned char[], AlignedFree>;

Buffer alignedBuffer(size_t bytes)
{
  return Buffer(static_cast<unsigned char*>(std::aligned_alloc(kBlock, (bytes + kBlock - 1) / kBlock * kBlock)));
}

// One transfer: at the handle's position (seekTo >= 0 seeks first) or
// positioned through an overlapped record; from a buffer at bufferOffset
// bytes past a 4096-aligned address.
struct Step {
  const char* what;
  int64_t offset;
  uint32_t bytes;
  uint32_t bufferOffset;
  bool overlapped;
};

// The road of a raw frame file (an odd-sized header, then aligned frames),
// positioned transfers, unaligned offsets, lengths and buffers, and a write
// that lengthens the file past its end.
constexpr Step kSteps[] = {
    {"header", 0, 100, 0, false},
    {"aligned frame", kBlock, 2 * kBlock, 0, false},
    {"aligned frame positioned", 3 * kBlock, kBlock, 0, true},
    {"unaligned offset", kBlock + 10, kBlock, 0, false},
    {"unaligned length", 4 * kBlock, kBlock + 1, 0, true},
    {"unaligned buffer", 6 * kBlock, kBlock, 8, false},
    {"header rewrite", 0, 100, 0, true},
    {"aligned over buffered", 0, kBlock, 0, false},
    {"aligned end", 8 * kBlock, 3 * kBlock, 0, false},
    {"small tail", 11 * kBlock, 7, 3, true},
};

void fillPattern(unsigned char* p, uint32_t bytes, uint32_t seed)
{
  for (uint32_t i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>((i * 131u + seed * 7u + (i >> 9)) & 0xFF);
}

bool transfer(KVHANDLE h, const Step& s, unsigned char* p, bool write, uint32_t* done)
{
  KV_OVERLAPPED ov;
  std::memset(&ov, 0, sizeof ov);
  ov.Offset = static_cast<uint32_t>(s.offset);
  ov.OffsetHigh = static_cast<uint32_t>(static_cast<uint64_t>(s.offset) >> 32);
  if (!s.overlapped && kvOSSeek(h, s.offset) != s.offset) return false;
  int ok = write ? kvOSWriteFile(h, p, s.bytes, done, s.overlapped ? &ov : nullptr)
                 : kvOSReadFile(h, p, s.bytes, done, s.overlapped ? &ov : nullptr);
  if (ok && !s.overlapped && kvOSTell(h) != s.offset + *done) return false;  // position follows the transfer
  return ok != 0;
}

std::vector<unsigned char> fileBytes(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// Whether this process holds an O_DIRECT descriptor of the file.
bool holdsDirectDescriptor(const std::string& path)
{
  const fs::path target = fs::canonical(path);
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    fs::path link = fs::read_symlink(entry.path(), ec);
    if (ec || link != target) continue;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    std::string key;
    std::string value;
    while (info >> key >> value)
      if (key == "flags:" && (std::strtoul(value.c_str(), nullptr, 8) & O_DIRECT)) return true;
  }
  return false;
}

class DirectFiles : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override
  {
    std::string base = GetParam();
    if (base.empty()) base = fs::current_path().string();  // the build tree: a real disk
    if (!fs::is_directory(base)) GTEST_SKIP() << base << " is not available";
    std::string tmpl = base + "/kvdirectXXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr) << tmpl;
    dir_ = tmpl;
  }
  void TearDown() override
  {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Writes all steps through a handle with or without the flag; answers the
  // file's bytes.
  std::vector<unsigned char> writeSteps(const std::string& path, uint32_t flags)
  {
    KVHANDLE h = kvOSCreateFile(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS,
                                flags | KV_FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, KV_INVALID_HANDLE_VALUE);
    if (h == KV_INVALID_HANDLE_VALUE) return {};
    uint32_t seed = 1;
    for (const Step& s : kSteps) {
      Buffer b = alignedBuffer(s.bytes + s.bufferOffset);
      fillPattern(b.get() + s.bufferOffset, s.bytes, seed++);
      uint32_t done = 0;
      EXPECT_TRUE(transfer(h, s, b.get() + s.bufferOffset, true, &done)) << s.what;
      EXPECT_EQ(done, s.bytes) << s.what;
      // Read straight back through the same handle: the other descriptor
      // must see what this one wrote.
      Buffer back = alignedBuffer(s.bytes + s.bufferOffset);
      std::memset(back.get(), 0xEE, s.bytes + s.bufferOffset);
      EXPECT_TRUE(transfer(h, s, back.get() + s.bufferOffset, false, &done)) << s.what;
      EXPECT_EQ(done, s.bytes) << s.what;
      EXPECT_EQ(std::memcmp(back.get() + s.bufferOffset, b.get() + s.bufferOffset, s.bytes), 0) << s.what;
    }
    if (flags & KV_FILE_FLAG_NO_BUFFERING) flaggedHeldDirect_ = holdsDirectDescriptor(path);
    EXPECT_EQ(kvOSCloseFile(h), 1);
    return fileBytes(path);
  }

  std::string dir_;
  bool flaggedHeldDirect_ = false;
};

TEST_P(DirectFiles, FlaggedWritesAndReadsGiveThePlainBytes)
{
  const std::string plain = dir_ + "/plain.raw";
  const std::string flagged = dir_ + "/flagged.raw";
  const std::vector<unsigned char> expected = writeSteps(plain, 0);
  ASSERT_EQ(expected.size(), 11u * kBlock + 7u);
  EXPECT_EQ(writeSteps(flagged, KV_FILE_FLAG_NO_BUFFERING), expected);
  if (std::string(GetParam()).empty()) {
    EXPECT_TRUE(flaggedHeldDirect_) << "no O_DIRECT descriptor on a disk file";
  }

  // Every step read through a fresh flagged handle, and an aligned read
  // running past the end of the file, give the plain file's bytes.
  KVHANDLE h = kvOSCreateFile(flagged.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING,
                              KV_FILE_FLAG_NO_BUFFERING, nullptr);
  ASSERT_NE(h, KV_INVALID_HANDLE_VALUE);
  for (const Step& s : kSteps) {
    Buffer b = alignedBuffer(s.bytes + s.bufferOffset);
    uint32_t done = 0;
    ASSERT_TRUE(transfer(h, s, b.get() + s.bufferOffset, false, &done)) << s.what;
    ASSERT_EQ(done, s.bytes) << s.what;
    EXPECT_EQ(std::memcmp(b.get() + s.bufferOffset, expected.data() + s.offset, s.bytes), 0) << s.what;
  }
  const Step pastEnd{"past the end", 10 * kBlock, 4 * kBlock, 0, false};
  Buffer b = alignedBuffer(pastEnd.bytes);
  uint32_t done = 0;
  ASSERT_TRUE(transfer(h, pastEnd, b.get(), false, &done));
  ASSERT_EQ(done, kBlock + 7u);
  EXPECT_EQ(std::memcmp(b.get(), expected.data() + pastEnd.offset, done), 0);
  EXPECT_EQ(kvOSReadFile(h, b.get(), kBlock, &done, nullptr), 1);  // at the end: nothing, no error
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(kvOSCloseFile(h), 1);
}

// A flagged writer and a plain reader of the same file see each other's
// bytes at once, whichever descriptor carried them.
TEST_P(DirectFiles, PlainHandleSeesFlaggedWrites)
{
  const std::string path = dir_ + "/shared.raw";
  KVHANDLE w = kvOSCreateFile(path.c_str(), KV_GENERIC_WRITE, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr,
                              KV_CREATE_ALWAYS, KV_FILE_FLAG_NO_BUFFERING, nullptr);
  ASSERT_NE(w, KV_INVALID_HANDLE_VALUE);
  KVHANDLE r = kvOSCreateFile(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr,
                              KV_OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(r, KV_INVALID_HANDLE_VALUE);
  Buffer data = alignedBuffer(2 * kBlock);
  Buffer back = alignedBuffer(2 * kBlock);
  for (uint32_t round = 0; round < 3; ++round) {
    fillPattern(data.get(), 2 * kBlock, 40 + round);
    uint32_t done = 0;
    ASSERT_EQ(kvOSSeek(w, 0), 0);
    ASSERT_EQ(kvOSWriteFile(w, data.get(), 2 * kBlock, &done, nullptr), 1);  // direct
    ASSERT_EQ(kvOSWriteFile(w, data.get() + 1, 50, &done, nullptr), 1);      // twin, behind it
    ASSERT_EQ(kvOSSeek(r, 0), 0);
    ASSERT_EQ(kvOSReadFile(r, back.get(), 2 * kBlock, &done, nullptr), 1);
    ASSERT_EQ(done, 2 * kBlock);
    EXPECT_EQ(std::memcmp(back.get(), data.get(), 2 * kBlock), 0) << round;
    ASSERT_EQ(kvOSReadFile(r, back.get(), 50, &done, nullptr), 1);
    ASSERT_EQ(done, 50u);
    EXPECT_EQ(std::memcmp(back.get(), data.get() + 1, 50), 0) << round;
  }
  EXPECT_EQ(kvOSCloseFile(r), 1);
  EXPECT_EQ(kvOSCloseFile(w), 1);
}

INSTANTIATE_TEST_SUITE_P(Folders, DirectFiles, ::testing::Values("", "/dev/shm"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).empty() ? std::string("BuildTree")
                                                                  : std::string("DevShm");
                         });

// A loop device over a file in the build tree, with the logical sector size
// asked; empty when this machine cannot attach one (no loop devices, or not
// allowed to).
class LoopDevice {
 public:
  LoopDevice(const std::string& backing, unsigned sectorSize)
  {
    const std::string cmd = "losetup --find --show --sector-size " + std::to_string(sectorSize) + " '" + backing +
                            "' 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return;
    char line[256] = {};
    if (std::fgets(line, sizeof line, p)) name_ = line;
    if (::pclose(p) != 0) name_.clear();
    while (!name_.empty() && (name_.back() == '\n' || name_.back() == ' ')) name_.pop_back();
  }
  ~LoopDevice()
  {
    if (!name_.empty()) std::system(("losetup -d " + name_ + " 2>/dev/null").c_str());
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// Block devices: transfers aligned to the logical sector size (512 or 4096
// here) go direct, the rest through the twin; a plain handle on the same
// device reads exactly what a plain handle wrote into a regular file.
class DirectBlockDevice : public ::testing::TestWithParam<unsigned> {};

TEST_P(DirectBlockDevice, FlaggedTransfersGiveThePlainBytes)
{
  const unsigned sector = GetParam();
  std::string tmpl = fs::current_path().string() + "/kvblockXXXXXX";
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const std::string dir = tmpl;
  const std::string backing = dir + "/disk.img";
  const size_t size = 64 * kBlock;
  {
    std::ofstream out(backing, std::ios::binary);
    std::vector<char> zeros(size, 0);
    out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }
  {
    LoopDevice loop(backing, sector);
    if (loop.name().empty()) {
      fs::remove_all(dir);
      GTEST_SKIP() << "no loop device can be attached here";
    }
    // Sector-aligned and unaligned transfers, all inside the device.
    const Step steps[] = {
        {"one sector", sector, sector, 0, false},
        {"two sectors positioned", 4 * kBlock, 2 * sector, 0, true},
        {"512 at 512", 512, 512, 0, true},
        {"odd header", 0, 100, 0, false},
        {"unaligned buffer", 8 * kBlock, kBlock, 16, false},
        {"unaligned offset", 10 * kBlock + 3, kBlock, 0, true},
        {"aligned after twin", 0, kBlock, 0, false},
    };
    const std::string plain = dir + "/plain.raw";
    KVHANDLE ph = kvOSCreateFile(plain.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS,
                                 KV_FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(ph, KV_INVALID_HANDLE_VALUE);
    KVHANDLE dh = kvOSCreateFile(loop.name().c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE,
                                 KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr, KV_OPEN_EXISTING,
                                 KV_FILE_FLAG_NO_BUFFERING, nullptr);
    ASSERT_NE(dh, KV_INVALID_HANDLE_VALUE) << loop.name();
    EXPECT_TRUE(holdsDirectDescriptor(loop.name())) << "no O_DIRECT descriptor on " << loop.name();
    uint32_t seed = 7;
    for (const Step& s : steps) {
      Buffer b = alignedBuffer(s.bytes + s.bufferOffset);
      fillPattern(b.get() + s.bufferOffset, s.bytes, seed++);
      uint32_t done = 0;
      EXPECT_TRUE(transfer(ph, s, b.get() + s.bufferOffset, true, &done)) << s.what;
      EXPECT_TRUE(transfer(dh, s, b.get() + s.bufferOffset, true, &done)) << s.what;
      EXPECT_EQ(done, s.bytes) << s.what;
      Buffer back = alignedBuffer(s.bytes + s.bufferOffset);
      EXPECT_TRUE(transfer(dh, s, back.get() + s.bufferOffset, false, &done)) << s.what;
      EXPECT_EQ(std::memcmp(back.get() + s.bufferOffset, b.get() + s.bufferOffset, s.bytes), 0) << s.what;
    }
    int64_t deviceSize = -1;
    EXPECT_EQ(kvOSGetFileSizeEx(dh, &deviceSize), static_cast<int64_t>(size));
    EXPECT_EQ(kvOSCloseFile(dh), 1);
    EXPECT_EQ(kvOSCloseFile(ph), 1);

    // The whole device through a plain handle: the plain file's bytes, then
    // the zeros never written.
    std::vector<unsigned char> expected = fileBytes(plain);
    expected.resize(size, 0);
    KVHANDLE rh = kvOSCreateFile(loop.name().c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE,
                                 nullptr, KV_OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(rh, KV_INVALID_HANDLE_VALUE);
    std::vector<unsigned char> got(size);
    uint32_t done = 0;
    EXPECT_EQ(kvOSReadFile(rh, got.data(), static_cast<uint32_t>(size), &done, nullptr), 1);
    EXPECT_EQ(done, size);
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(kvOSCloseFile(rh), 1);
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, DirectBlockDevice, ::testing::Values(512u, 4096u));

}  // namespace

// In-memory files ("mem://NAME", "memory://NAME"): the same file calls as on
// disk, files that outlive their handles until deleted, creation rules,
// share modes, names and searches, and a reader beside a writer.
#include "kvos.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

KVHANDLE openMemory(const std::string& name, uint32_t creation, uint32_t access = KV_GENERIC_READ | KV_GENERIC_WRITE,
                    uint32_t share = KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE)
{
  return kvOSCreateFile(name.c_str(), access, share, nullptr, creation, 0, nullptr);
}

std::string readAll(KVHANDLE h)
{
  std::string out;
  char buf[4096];
  uint32_t got = 0;
  while (kvOSReadFile(h, buf, sizeof buf, &got, nullptr) && got) out.append(buf, got);
  return out;
}

std::string contents(const std::string& name)
{
  KVHANDLE h = openMemory(name, KV_OPEN_EXISTING, KV_GENERIC_READ);
  if (h == KV_INVALID_HANDLE_VALUE) return "<missing>";
  std::string s = readAll(h);
  kvOSCloseFile(h);
  return s;
}

void put(const std::string& name, const std::string& text)
{
  KVHANDLE h = openMemory(name, KV_CREATE_ALWAYS);
  ASSERT_NE(h, KV_INVALID_HANDLE_VALUE) << name;
  uint32_t done = 0;
  ASSERT_EQ(kvOSWriteFile(h, text.data(), uint32_t(text.size()), &done, nullptr), 1);
  ASSERT_EQ(done, text.size());
  ASSERT_EQ(kvOSCloseFile(h), 1);
}

TEST(KvOsMemoryFile, WrittenBytesOutliveTheHandleUntilDeleted)
{
  const std::string name = "mem://memfile-round.ts";
  EXPECT_EQ(kvOSFileExists(name.c_str()), 0);
  put(name, "0123456789");
  // Both spellings name the one file.
  EXPECT_EQ(kvOSFileExists("memory://memfile-round.ts"), 1);
  EXPECT_EQ(contents("memory://memfile-round.ts"), "0123456789");
  EXPECT_EQ(kvOSGetFileSizeName(name.c_str()), 10);

  // Seeks, sizes, positioned transfers and truncation as on disk.
  KVHANDLE h = openMemory(name, KV_OPEN_EXISTING);
  ASSERT_NE(h, KV_INVALID_HANDLE_VALUE);
  EXPECT_EQ(kvOSCanSeekFile(h), 1);
  EXPECT_EQ(kvOSGetFileSizeEx(h, nullptr), 10);
  EXPECT_EQ(kvOSSeek(h, 4), 4);
  uint32_t done = 0;
  ASSERT_EQ(kvOSWriteFile(h, "ab", 2, &done, nullptr), 1);
  EXPECT_EQ(kvOSTell(h), 6);
  KV_OVERLAPPED at{};
  at.Offset = 8;
  char two[2] = {};
  ASSERT_EQ(kvOSReadFile(h, two, 2, &done, &at), 1);
  EXPECT_EQ(std::string(two, 2), "89");
  EXPECT_EQ(kvOSSeek(h, 7), 7);
  EXPECT_EQ(kvOSSetEndOfFile(h), 1);
  EXPECT_EQ(kvOSFlushFileBuffers(h), 1);
  kvOSCloseFile(h);
  EXPECT_EQ(contents(name), "0123ab6");

  // An open handle keeps its bytes after the delete; the name is gone.
  h = openMemory(name, KV_OPEN_EXISTING, KV_GENERIC_READ);
  ASSERT_NE(h, KV_INVALID_HANDLE_VALUE);
  EXPECT_EQ(kvOSDeleteFile(name.c_str()), 0);
  EXPECT_EQ(kvOSFileExists(name.c_str()), 0);
  EXPECT_EQ(readAll(h), "0123ab6");
  kvOSCloseFile(h);
  EXPECT_EQ(kvOSDeleteFile(name.c_str()), -1);
  EXPECT_EQ(kvOSGetLastError(), KV_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(kvOSGetFileSizeName(name.c_str()), -1);
}

TEST(KvOsMemoryFile, CreationRulesAndShareModesAreThoseOfDiskFiles)
{
  const std::string name = "mem://memfile-rules";
  const struct {
    uint32_t creation;
    bool exists;      // before the call
    bool opens;
    uint32_t error;   // last error after the call
    const char* text; // what the file holds afterwards
  } kCases[] = {
      {KV_OPEN_EXISTING, false, false, KV_ERROR_FILE_NOT_FOUND, "<missing>"},
      {KV_TRUNCATE_EXISTING, false, false, KV_ERROR_FILE_NOT_FOUND, "<missing>"},
      {KV_CREATE_NEW, false, true, KV_ERROR_SUCCESS, ""},
      {KV_CREATE_NEW, true, false, KV_ERROR_FILE_EXISTS, "old"},
      {KV_OPEN_ALWAYS, true, true, KV_ERROR_ALREADY_EXISTS, "old"},
      {KV_OPEN_ALWAYS, false, true, KV_ERROR_SUCCESS, ""},
      {KV_CREATE_ALWAYS, true, true, KV_ERROR_ALREADY_EXISTS, ""},
      {KV_TRUNCATE_EXISTING, true, true, KV_ERROR_SUCCESS, ""},
      {KV_OPEN_EXISTING, true, true, KV_ERROR_SUCCESS, "old"},
  };
  for (const auto& k : kCases) {
    kvOSDeleteFile(name.c_str());
    if (k.exists) put(name, "old");
    KVHANDLE h = openMemory(name, k.creation);
    EXPECT_EQ(h != KV_INVALID_HANDLE_VALUE, k.opens) << k.creation << " " << k.exists;
    EXPECT_EQ(kvOSGetLastError(), k.error) << k.creation << " " << k.exists;
    if (h != KV_INVALID_HANDLE_VALUE) kvOSCloseFile(h);
    EXPECT_EQ(contents(name), k.text) << k.creation << " " << k.exists;
  }
  // A writer that shares only reading keeps a second writer out, and a
  // refused open truncates nothing.
  put(name, "kept");
  KVHANDLE w = openMemory(name, KV_OPEN_EXISTING, KV_GENERIC_WRITE, KV_FILE_SHARE_READ);
  ASSERT_NE(w, KV_INVALID_HANDLE_VALUE);
  EXPECT_EQ(openMemory(name, KV_CREATE_ALWAYS, KV_GENERIC_WRITE), KV_INVALID_HANDLE_VALUE);
  EXPECT_EQ(kvOSGetLastError(), KV_ERROR_SHARING_VIOLATION);
  EXPECT_EQ(contents(name), "kept");
  kvOSCloseFile(w);
  EXPECT_EQ(kvOSDeleteFile(name.c_str()), 0);
  // No name, or a name too long for the store.
  EXPECT_EQ(openMemory("mem://", KV_CREATE_ALWAYS), KV_INVALID_HANDLE_VALUE);
  EXPECT_EQ(openMemory("mem://" + std::string(5000, 'x'), KV_CREATE_ALWAYS), KV_INVALID_HANDLE_VALUE);
  // Delete-on-close takes the name away at the close.
  KVHANDLE t = kvOSCreateFile("mem://memfile-temp", KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS,
                              KV_FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(t, KV_INVALID_HANDLE_VALUE);
  EXPECT_EQ(kvOSFileExists("mem://memfile-temp"), 1);
  kvOSCloseFile(t);
  EXPECT_EQ(kvOSFileExists("mem://memfile-temp"), 0);
}

TEST(KvOsMemoryFile, RenamesStayInMemoryAndSearchesListByPattern)
{
  for (const char* n : {"mem://find_0.ts", "mem://find_1.ts", "mem://find_12.ts", "mem://find.m3u8"}) put(n, n);
  EXPECT_EQ(kvOSRenameFile("mem://find.m3u8", "mem://find_0.ts"), -1);
  EXPECT_EQ(kvOSGetLastError(), KV_ERROR_ALREADY_EXISTS);
  EXPECT_EQ(kvOSRenameFile("mem://find.m3u8", "/tmp/find.m3u8"), -1);
  EXPECT_EQ(kvOSMoveFile("mem://find.m3u8", "memory://found.m3u8"), 0);
  EXPECT_EQ(contents("mem://found.m3u8"), "mem://find.m3u8");
  EXPECT_EQ(kvOSFileExists("mem://find.m3u8"), 0);

  std::set<std::string> names;
  KV_FIND_DATA e;
  KVHANDLE h = kvOSFindFirstFile("mem://find_*.ts", &e);
  ASSERT_NE(h, KV_INVALID_HANDLE_VALUE);
  do {
    names.insert(e.cFileName);
    EXPECT_EQ(e.nFileSizeLow, strlen("mem://") + strlen(e.cFileName)) << e.cFileName;
  } while (kvOSFindNextFile(h, &e));
  EXPECT_EQ(kvOSGetLastError(), KV_ERROR_NO_MORE_FILES);
  kvOSFindClose(h);
  EXPECT_EQ(names, (std::set<std::string>{"find_0.ts", "find_1.ts", "find_12.ts"}));
  EXPECT_EQ(kvOSFindFirstFile("mem://nothing*", &e), KV_INVALID_HANDLE_VALUE);
  EXPECT_EQ(kvOSGetLastError(), KV_ERROR_FILE_NOT_FOUND);
  for (const char* n : {"mem://find_0.ts", "mem://find_1.ts", "mem://find_12.ts", "mem://found.m3u8"})
    EXPECT_EQ(kvOSDeleteFile(n), 0) << n;
}

// A server thread reads files while the writer makes, replaces and deletes
// them: every read sees a whole file or none.
TEST(KvOsMemoryFile, AReaderBesideTheWriterSeesWholeFiles)
{
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done) {
      for (int i = 0; i < 8; ++i) {
        const std::string name = "mem://memfile-seg_" + std::to_string(i) + ".ts";
        KVHANDLE h = openMemory(name, KV_OPEN_EXISTING, KV_GENERIC_READ);
        if (h == KV_INVALID_HANDLE_VALUE) continue;
        const std::string s = readAll(h);
        kvOSCloseFile(h);
        ++reads;
        EXPECT_EQ(s, std::string(4096, char('a' + i))) << name;
      }
    }
  });
  // At least 200 rounds, and on until the reader has looked some times (a
  // loaded machine may start it only after the first rounds).
  for (int round = 0; round < 200 || (reads.load() < 20 && round < 2000000); ++round) {
    const int i = round % 8;
    const std::string name = "mem://memfile-seg_" + std::to_string(i) + ".ts";
    const std::string tmp = name + ".tmp";
    // Written aside, then given its name: a reader sees it whole.
    put(tmp, std::string(4096, char('a' + i)));
    kvOSDeleteFile(name.c_str());
    ASSERT_EQ(kvOSRenameFile(tmp.c_str(), name.c_str()), 0);
  }
  done = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  for (int i = 0; i < 8; ++i) kvOSDeleteFile(("mem://memfile-seg_" + std::to_string(i) + ".ts").c_str());
}

}  // namespace

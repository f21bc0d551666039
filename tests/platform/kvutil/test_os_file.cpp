// File calls: round trips, 64-bit positions, share modes, name operations and
// folder enumeration, on files made in a temporary folder.
#include "kvos.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Drives the kvOS file calls on real files in a fresh temporary folder and checks the results
// against standard streams, stat and directory iteration, which do not pass through the kvOS
// layer. The helpers path, writeText, readText and open take names relative to that folder, and
// TearDown removes it with whatever a test left behind. Failure checks read kvOSGetLastError
// straight after the failing call, before another kvOS call can replace the code.
class KvOsFileTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    std::string tmpl = (fs::temp_directory_path() / "kvfile-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
    // buffer.
    ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
    // The trailing slash lets path() and the search patterns append a name directly.
    dir = tmpl + "/";
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string path(const std::string& name) const { return dir + name; }

  void writeText(const std::string& name, const std::string& text) const
  {
    // The stream is a temporary and closes at the end of the statement, so the text is in the file
    // before the next call looks at it.
    std::ofstream(path(name), std::ios::binary) << text;
  }

  std::string readText(const std::string& name) const
  {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  KVHANDLE open(const std::string& name, uint32_t access, uint32_t share, uint32_t creation) const
  {
    return kvOSCreateFile(path(name).c_str(), access, share, nullptr, creation, 0, nullptr);
  }

  std::string dir;
};

TEST_F(KvOsFileTest, WriteThenReadBackInChunks)
{
  // The size is no multiple of the read chunk: 3145745 bytes are 48 chunks of 65521 and a last one
  // of 737, so the loop meets a short read before the empty one.
  std::vector<unsigned char> data(3 * 1024 * 1024 + 17);
  // The pattern repeats every 256 bytes, and 65521 is no multiple of 256, so a lost or doubled
  // chunk shifts the bytes and fails the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 131 + 7);
  KVHANDLE w = open("round.bin", KV_GENERIC_WRITE, KV_FILE_SHARE_READ, KV_CREATE_ALWAYS);
  ASSERT_NE(w, KV_INVALID_HANDLE_VALUE);
  uint32_t done = 0;
  ASSERT_EQ(kvOSWriteFile(w, data.data(), static_cast<uint32_t>(data.size()), &done, nullptr), 1);
  EXPECT_EQ(done, data.size());
  EXPECT_EQ(kvOSFlushFileBuffers(w), 1);
  EXPECT_EQ(kvOSCloseFile(w), 1);

  KVHANDLE r = open("round.bin", KV_GENERIC_READ, KV_FILE_SHARE_READ, KV_OPEN_EXISTING);
  ASSERT_NE(r, KV_INVALID_HANDLE_VALUE);
  EXPECT_EQ(kvOSCanSeekFile(r), 1);
  // Starts at a wrong value so that the 0 checked below proves the call wrote the high half.
  uint32_t high = 99;
  EXPECT_EQ(kvOSGetFileSize(r, &high), data.size());
  EXPECT_EQ(high, 0u);
  int64_t size = 0;
  EXPECT_EQ(kvOSGetFileSizeEx(r, &size), static_cast<int64_t>(data.size()));
  EXPECT_EQ(size, static_cast<int64_t>(data.size()));
  EXPECT_EQ(kvOSGetFileSizeName(path("round.bin").c_str()), static_cast<int64_t>(data.size()));
  std::vector<unsigned char> back;
  std::vector<unsigned char> chunk(65521);
  for (;;) {
    ASSERT_EQ(kvOSReadFile(r, chunk.data(), static_cast<uint32_t>(chunk.size()), &done, nullptr), 1);
    if (done == 0) break;  // end of file: success with nothing read
    // Only the first done bytes are new; after a short read the rest of the chunk still holds the
    // previous one.
    back.insert(back.end(), chunk.begin(), chunk.begin() + done);
  }
  EXPECT_EQ(back, data);
  EXPECT_EQ(kvOSTell(r), static_cast<int64_t>(data.size()));
  EXPECT_EQ(kvOSCloseFile(r), 1);
  EXPECT_EQ(kvOSCloseFile(r), 0);  // closed already
  EXPECT_EQ(kvOSGetLastError(), KV_ERROR_INVALID_HANDLE);
}

TEST_F(KvOsFileTest, PositionsBeyondFourGigabytesOnASparseFile)
{
  const int64_t far = (5ll << 30) + 123;  // 5 GiB + 123
  KVHANDLE h = open("sparse.bin", KV_GENERIC_READ | KV_GENERIC_WRITE, 0, KV_CREATE_ALWAYS);
  ASSERT_NE(h, KV_INVALID_HANDLE_VALUE);
  ASSERT_EQ(kvOSSeek(h, far), far);
  // Fifteen characters and the terminating zero fill the 16 bytes, so the comparison below builds
  // strings of explicit length.
  const char tail[16] = "far-away-bytes!";
  uint32_t done = 0;
  ASSERT_EQ(kvOSWriteFile(h, tail, 16, &done, nullptr), 1);
  EXPECT_EQ(kvOSTell(h), far + 16);

  uint32_t high = 0;
  uint32_t low = kvOSGetFileSize(h, &high);
  // far + 16 is 5368709259, which splits into a high half of 1 and a low half of 1073741963.
  EXPECT_EQ((static_cast<int64_t>(high) << 32) | low, far + 16);
  EXPECT_EQ(high, 1u);

  // SetFilePointer with a high half, from the start and from the end.
  int32_t hi = 1;
  uint32_t lo = kvOSSetFilePointer(h, 7, &hi, KV_FILE_BEGIN);
  EXPECT_EQ(lo, 7u);
  EXPECT_EQ(hi, 1);
  EXPECT_EQ(kvOSTell(h), (1ll << 32) + 7);
  // Filled with ones so that zeros can only come from the read.
  char hole[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  ASSERT_EQ(kvOSReadFile(h, hole, 8, &done, nullptr), 1);
  EXPECT_EQ(done, 8u);
  EXPECT_EQ(std::count(hole, hole + 8, 0), 8);  // a hole reads as zeros
  // The two halves form one signed 64-bit distance: -16 needs a high half of -1. From the end at
  // far + 16 this lands on far, and hi comes back as the high half of the new position.
  hi = -1;
  lo = kvOSSetFilePointer(h, -16, &hi, KV_FILE_END);
  EXPECT_EQ((static_cast<int64_t>(hi) << 32) | lo, far);
  char back[16] = {};
  ASSERT_EQ(kvOSReadFile(h, back, 16, &done, nullptr), 1);
  EXPECT_EQ(std::string(back, 16), std::string(tail, 16));
  EXPECT_EQ(kvOSSeekEnd(h), far + 16);

  // Cut at 4 GiB + 1.
  ASSERT_EQ(kvOSSeek(h, (1ll << 32) + 1), (1ll << 32) + 1);
  // The file is cut at the handle's current position, so the seek has to come first.
  ASSERT_EQ(kvOSSetEndOfFile(h), 1);
  EXPECT_EQ(kvOSGetFileSizeEx(h, nullptr), (1ll << 32) + 1);
  EXPECT_EQ(kvOSSeek(h, -5), -1);
  EXPECT_EQ(kvOSGetLastError(), KV_ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(kvOSTell(h), (1ll << 32) + 1);  // unchanged by the refused seek
  EXPECT_EQ(kvOSCloseFile(h), 1);
}

TEST_F(KvOsFileTest, OverlappedRequestsUseTheirOffsetAndLeaveThePosition)
{
  KVHANDLE h = open("ov.bin", KV_GENERIC_READ | KV_GENERIC_WRITE, 0, KV_CREATE_NEW);
  ASSERT_NE(h, KV_INVALID_HANDLE_VALUE);
  // Value initialisation also zeroes OffsetHigh; the request position is built from both halves.
  KV_OVERLAPPED ov{};
  ov.Offset = 4096;
  ov.hEvent = kvOSCreateEvent(nullptr, 1, 0, nullptr);
  uint32_t done = 0;
  ASSERT_EQ(kvOSWriteFile(h, "abcd", 4, &done, &ov), 1);
  EXPECT_EQ(kvOSHasOverlappedIoCompleted(&ov), 1);
  EXPECT_EQ(kvOSGetOverlappedResult(h, &ov, &done, 1), 1);
  EXPECT_EQ(done, 4u);
  // A zero timeout only looks at the state: the event was created with initial state 0, so the
  // finished write must have signalled it.
  EXPECT_EQ(kvOSWaitForSingleObject(ov.hEvent, 0), KV_WAIT_OBJECT_0);
  EXPECT_EQ(kvOSTell(h), 0);
  // The write at 4096 put 4 bytes past a gap, so the size is 4100 although the handle's own
  // position is still 0.
  EXPECT_EQ(kvOSGetFileSizeEx(h, nullptr), 4100);
  char b[4] = {};
  KV_OVERLAPPED rd{};
  // One byte into the "abcd" written at 4096, hence "bcd".
  rd.Offset = 4097;
  ASSERT_EQ(kvOSReadFile(h, b, 3, &done, &rd), 1);
  EXPECT_EQ(std::string(b, 3), "bcd");
  kvOSCloseEvent(ov.hEvent);
  kvOSCloseFile(h);
}

TEST_F(KvOsFileTest, OpenFailuresGiveWindowsStyleErrors)
{
  EXPECT_EQ(open("missing", KV_GENERIC_READ, 3, KV_OPEN_EXISTING), KV_INVALID_HANDLE_VALUE);
  EXPECT_EQ(kvOSGetLastError(), KV_ERROR_FILE_NOT_FOUND);
  writeText("there", "x");
  EXPECT_EQ(open("there", KV_GENERIC_WRITE, 0, KV_CREATE_NEW), KV_INVALID_HANDLE_VALUE);
  EXPECT_EQ(kvOSGetLastError(), KV_ERROR_FILE_EXISTS);
  // The path names the test folder itself: opening a folder as a file is reported as access
  // denied, not as missing.
  EXPECT_EQ(kvOSCreateFile(dir.c_str(), KV_GENERIC_READ, 3, nullptr, KV_OPEN_EXISTING, 0, nullptr),
            KV_INVALID_HANDLE_VALUE);
  EXPECT_EQ(kvOSGetLastError(), KV_ERROR_ACCESS_DENIED);
  // 77 is no known creation mode. The file "x" does not exist either, so the bad parameter must be
  // reported ahead of the missing file.
  EXPECT_EQ(open("x", KV_GENERIC_READ, 3, 77), KV_INVALID_HANDLE_VALUE);
  EXPECT_EQ(kvOSGetLastError(), KV_ERROR_INVALID_PARAMETER);
  KVHANDLE h = open("there", KV_GENERIC_WRITE, 0, KV_CREATE_ALWAYS);
  ASSERT_NE(h, KV_INVALID_HANDLE_VALUE);
  // The last error carries news on success too: create-always worked, and this code says that a
  // file was already there.
  EXPECT_EQ(kvOSGetLastError(), KV_ERROR_ALREADY_EXISTS);
  kvOSCloseFile(h);
  EXPECT_EQ(readText("there"), "");  // truncated
  EXPECT_EQ(kvOSReadFile(nullptr, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(kvOSGetFileSizeName(path("missing").c_str()), -1);
}

TEST_F(KvOsFileTest, ShareModesBetweenHandlesOfTheProcess)
{
  writeText("rec.mxf", "growing");
  // The "can read" probe: read access, sharing writing only.
  auto probe = [&] { return open("rec.mxf", KV_GENERIC_READ, KV_FILE_SHARE_WRITE, KV_OPEN_EXISTING); };

  // Sharing is checked both ways: the writer shares the reading that the probe wants, and the
  // probe shares the writing that the writer holds.
  KVHANDLE writer = open("rec.mxf", KV_GENERIC_WRITE, KV_FILE_SHARE_READ, KV_OPEN_EXISTING);
  ASSERT_NE(writer, KV_INVALID_HANDLE_VALUE);
  KVHANDLE p = probe();
  EXPECT_NE(p, KV_INVALID_HANDLE_VALUE);  // a writer that shares reading does not stop it
  kvOSCloseFile(p);
  kvOSCloseFile(writer);

  KVHANDLE reader = open("rec.mxf", KV_GENERIC_READ, 3, KV_OPEN_EXISTING);
  ASSERT_NE(reader, KV_INVALID_HANDLE_VALUE);
  // The reader shares everything, but the probe does not share reading, so the access already held
  // is enough to refuse it.
  EXPECT_EQ(probe(), KV_INVALID_HANDLE_VALUE);  // another reader is open
  EXPECT_EQ(kvOSGetLastError(), KV_ERROR_SHARING_VIOLATION);
  kvOSCloseFile(reader);
  p = probe();
  EXPECT_NE(p, KV_INVALID_HANDLE_VALUE);
  kvOSCloseFile(p);

  // A refused create-always must not cut the file another handle uses.
  KVHANDLE exclusive = open("rec.mxf", KV_GENERIC_READ, 0, KV_OPEN_EXISTING);
  ASSERT_NE(exclusive, KV_INVALID_HANDLE_VALUE);
  EXPECT_EQ(open("rec.mxf", KV_GENERIC_WRITE, 3, KV_CREATE_ALWAYS), KV_INVALID_HANDLE_VALUE);
  // readText uses a plain stream, which the share modes do not stop, so it can look while the
  // exclusive handle is still open.
  EXPECT_EQ(readText("rec.mxf"), "growing");
  kvOSCloseFile(exclusive);
}

TEST_F(KvOsFileTest, PipesHandOverWhatTheyHave)
{
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  // Opened for both directions, one handle serves as both ends; a read-only open of a FIFO would
  // block until a writer came.
  KVHANDLE h = open("fifo", KV_GENERIC_READ | KV_GENERIC_WRITE, 3, KV_OPEN_EXISTING);
  ASSERT_NE(h, KV_INVALID_HANDLE_VALUE);
  EXPECT_EQ(kvOSCanSeekFile(h), 0);
  uint32_t done = 0;
  ASSERT_EQ(kvOSWriteFile(h, "hello", 5, &done, nullptr), 1);
  char buf[100];
  ASSERT_EQ(kvOSReadFile(h, buf, sizeof buf, &done, nullptr), 1);  // does not wait for 100 bytes
  EXPECT_EQ(std::string(buf, done), "hello");
  EXPECT_EQ(kvOSGetFileSizeEx(h, nullptr), -1);
  kvOSCloseFile(h);
}

TEST_F(KvOsFileTest, TextHelpersAndDeleteOnClose)
{
  KVHANDLE h = kvOSCreateFile(path("t.txt").c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 1, nullptr,
                              KV_CREATE_ALWAYS, KV_FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(h, KV_INVALID_HANDLE_VALUE);
  EXPECT_EQ(kvOSfputs("first line\n", h), 11);
  EXPECT_EQ(kvOSfprintf(h, "%s %d %.1f\n", "v", 42, 0.5), 9);
  // Read through a separate stream while the handle is open, so the text must reach the file
  // without a flush or close.
  EXPECT_EQ(readText("t.txt"), "first line\nv 42 0.5\n");
  // The writes left the position at the end; without this seek the first kvOSfgets would find
  // nothing.
  ASSERT_EQ(kvOSSeek(h, 0), 0);
  char line[8];
  // Eight bytes hold seven characters and the terminator. The next call goes on where this one
  // stopped and keeps the newline, and a null pointer marks the end of the file.
  EXPECT_STREQ(kvOSfgets(line, sizeof line, h), "first l");  // bounded by the buffer
  EXPECT_STREQ(kvOSfgets(line, sizeof line, h), "ine\n");
  EXPECT_STREQ(kvOSfgets(line, sizeof line, h), "v 42 0.");
  EXPECT_STREQ(kvOSfgets(line, sizeof line, h), "5\n");
  EXPECT_EQ(kvOSfgets(line, sizeof line, h), nullptr);
  kvOSCloseFile(h);
  EXPECT_EQ(kvOSFileExists(path("t.txt").c_str()), 0);
}

TEST_F(KvOsFileTest, RenameMoveAndCopyNeverOverwriteUnasked)
{
  writeText("a", "AAA");
  writeText("b", "BB");
  // These name operations answer 0 for success and -1 for failure, unlike the handle calls with 1
  // and 0. A POSIX rename would silently replace "b", so the refusal has to be made explicitly.
  EXPECT_EQ(kvOSRenameFile(path("a").c_str(), path("b").c_str()), -1);
  EXPECT_EQ(kvOSGetLastError(), KV_ERROR_ALREADY_EXISTS);
  EXPECT_EQ(readText("a"), "AAA");
  EXPECT_EQ(readText("b"), "BB");
  EXPECT_EQ(kvOSRenameFile(path("a").c_str(), path("c").c_str()), 0);
  EXPECT_FALSE(kvOSFileExists(path("a").c_str()));
  EXPECT_EQ(readText("c"), "AAA");

  // A last argument of 1 refuses an existing target, 0 replaces it. The refusal gives
  // KV_ERROR_FILE_EXISTS, where a refused rename gives KV_ERROR_ALREADY_EXISTS.
  EXPECT_EQ(kvOSCopyFile(path("c").c_str(), path("b").c_str(), 1), -1);
  EXPECT_EQ(kvOSGetLastError(), KV_ERROR_FILE_EXISTS);
  EXPECT_EQ(readText("b"), "BB");
  EXPECT_EQ(kvOSCopyFile(path("c").c_str(), path("b").c_str(), 0), 0);
  EXPECT_EQ(readText("b"), "AAA");
  EXPECT_EQ(kvOSCopyFile(path("c").c_str(), path("d").c_str(), 1), 0);
  EXPECT_EQ(readText("d"), "AAA");
  EXPECT_EQ(kvOSCopyFile(path("nothing").c_str(), path("e").c_str(), 0), -1);
  EXPECT_EQ(kvOSGetLastError(), KV_ERROR_FILE_NOT_FOUND);

  EXPECT_EQ(kvOSMoveFile(path("d").c_str(), path("b").c_str()), -1);
  EXPECT_EQ(kvOSMoveFile(path("d").c_str(), path("m").c_str()), 0);
  EXPECT_EQ(readText("m"), "AAA");
  EXPECT_FALSE(kvOSFileExists(path("d").c_str()));

  std::set<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  // "e" must be absent as well: the copy from a missing source may not leave an empty target.
  EXPECT_EQ(names, (std::set<std::string>{"b", "c", "m"}));  // no copy left-overs
}

TEST_F(KvOsFileTest, FoldersAndDeletion)
{
  std::string sub = path("sub");
  // Decimal 777 is 01411 in octal, yet the folder must end up with mode 0777 less the umask: the
  // decimal digits are taken as octal ones.
  EXPECT_EQ(kvOSMakeDir(sub.c_str(), 777), 0);
  EXPECT_EQ(kvOSMakeDir(sub.c_str(), 0777), 0);  // exists: fine
  // umask can only be read by setting it, so the old value is put back at once.
  mode_t mask = umask(0);
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat(sub.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777u & ~mask);
  EXPECT_EQ(kvOSFileIsDir(sub.c_str()), 1);
  EXPECT_EQ(kvOSFileExists(sub.c_str()), 1);
  writeText("sub/f", "x");
  EXPECT_EQ(kvOSFileIsDir(path("sub/f").c_str()), 0);
  EXPECT_EQ(kvOSRemoveDirectory(sub.c_str()), -1);
  EXPECT_EQ(kvOSGetLastError(), KV_ERROR_DIR_NOT_EMPTY);
  EXPECT_EQ(kvOSDeleteFile(sub.c_str()), -1);  // folders are not files
  EXPECT_EQ(kvOSGetLastError(), KV_ERROR_ACCESS_DENIED);
  EXPECT_EQ(kvOSDeleteFile(path("sub/f").c_str()), 0);
  EXPECT_EQ(kvOSDeleteFile(path("sub/f").c_str()), -1);
  EXPECT_EQ(kvOSGetLastError(), KV_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(kvOSRemoveDirectory(sub.c_str()), 0);
  // Only the last folder of a path is made; a missing parent is an error.
  EXPECT_EQ(kvOSMakeDir(path("no/such/parent").c_str(), 0777), -1);
  EXPECT_EQ(kvOSGetLastError(), KV_ERROR_FILE_NOT_FOUND);
}

TEST_F(KvOsFileTest, FindFilesByPattern)
{
  writeText("a.mxf", "12345");
  writeText("b.MXF", "1");
  writeText("c.mov", "");
  writeText(".hidden.mxf", "");
  ASSERT_EQ(kvOSMakeDir(path("clips").c_str(), 0777), 0);

  // Collects the names in a set, as the order of enumeration is not fixed. No match gives an empty
  // set; otherwise the first entry comes with the handle, so the loop inserts before it asks for
  // the next.
  auto list = [&](const std::string& pattern) {
    std::set<std::string> names;
    KV_FIND_DATA e;
    KVHANDLE h = kvOSFindFirstFile(pattern.c_str(), &e);
    if (h == KV_INVALID_HANDLE_VALUE) return names;
    do names.insert(e.cFileName);
    while (kvOSFindNextFile(h, &e));
    // Checked before kvOSFindClose, so that the code belongs to the call that ended the loop.
    EXPECT_EQ(kvOSGetLastError(), KV_ERROR_NO_MORE_FILES);
    EXPECT_EQ(kvOSFindClose(h), 1);
    return names;
  };
  // Matching respects case, so "b.MXF" stays out, and the star also covers a leading dot, unlike
  // in a shell.
  EXPECT_EQ(list(dir + "*.mxf"), (std::set<std::string>{"a.mxf", ".hidden.mxf"}));
  EXPECT_EQ(list(dir + "?.MXF"), (std::set<std::string>{"b.MXF"}));
  EXPECT_EQ(list(dir + "*"), (std::set<std::string>{"a.mxf", "b.MXF", "c.mov", ".hidden.mxf", "clips"}));
  // As on Windows, "*.*" also matches names without a dot, such as "clips".
  EXPECT_EQ(list(dir + "*.*"), list(dir + "*"));

  KV_FIND_DATA e;
  // A pattern without wildcards looks up a single entry, which gives its size and attributes
  // without opening it.
  KVHANDLE h = kvOSFindFirstFile((dir + "a.mxf").c_str(), &e);
  ASSERT_NE(h, KV_INVALID_HANDLE_VALUE);
  EXPECT_EQ(e.nFileSizeLow, 5u);
  EXPECT_EQ(e.dwFileAttributes & KV_FILE_ATTRIBUTE_DIRECTORY, 0u);
  kvOSFindClose(h);
  h = kvOSFindFirstFile((dir + "clips").c_str(), &e);
  ASSERT_NE(h, KV_INVALID_HANDLE_VALUE);
  EXPECT_NE(e.dwFileAttributes & KV_FILE_ATTRIBUTE_DIRECTORY, 0u);
  kvOSFindClose(h);

  // The two failures differ: a folder with no match reports a missing file, a folder that does not
  // exist a missing path.
  EXPECT_EQ(kvOSFindFirstFile((dir + "*.wav").c_str(), &e), KV_INVALID_HANDLE_VALUE);
  EXPECT_EQ(kvOSGetLastError(), KV_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(kvOSFindFirstFile((dir + "nofolder/*").c_str(), &e), KV_INVALID_HANDLE_VALUE);
  EXPECT_EQ(kvOSGetLastError(), KV_ERROR_PATH_NOT_FOUND);
}

}  // namespace

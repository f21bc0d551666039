// Byte input and output of a movie record: the write buffer, the direct
// handle's whole-sector writes over an existing file, atom headers.
#include "kvqt_test_util.h"

using namespace kvqttest;

namespace {

// Writes through the direct handle land whole sectors at a time, completed
// from what the file already holds: the bytes around each write survive.
TEST(DirectHandle, SectorWritesKeepTheBytesAround)
{
  TempDir dir;
  std::string path = dir.File("direct.mov");
  kvquicktime_t* file = kvquicktime_open_write(path.c_str(), 2, 1);
  ASSERT_NE(file, nullptr);
  file->alignment = 512;
  std::vector<uint8_t> expected(5000, 0);
  // ftyp and the profile atom stand at the start: keep what they wrote.
  struct Piece {
    int64_t at;
    int size;
    uint8_t value;
  } pieces[] = {{1000, 10, 0x11}, {600, 4, 0x22}, {1530, 700, 0x33}, {2048, 512, 0x44}, {4999, 1, 0x55}, {513, 2, 0x66}};
  for (const Piece& p : pieces) {
    std::vector<uint8_t> data((size_t)p.size, p.value);
    kvquicktime_set_position(file, p.at);
    ASSERT_EQ(kvquicktime_write_data(file, data.data(), p.size, 0), 1);
    ASSERT_GT(kvquicktime_presave_flush(file), 0);
    file->presave_size = 0;
    std::fill(expected.begin() + p.at, expected.begin() + p.at + p.size, p.value);
  }
  kvquicktime_set_position(file, 5000);
  file->wr = 0;   // no movie atom: the file holds exactly the pieces
  kvquicktime_close(file);
  std::vector<uint8_t> got = ReadAll(path);
  ASSERT_GE(got.size(), expected.size());
  for (size_t i = 500; i < expected.size(); i++) ASSERT_EQ(got[i], expected[i]) << "byte " << i;
}

TEST(Buffer, AWriteElsewhereFlushesTheHeldBytesFirst)
{
  TempDir dir;
  std::string path = dir.File("buffer.mov");
  kvquicktime_t* file = kvquicktime_open_write(path.c_str(), 16, 0);
  ASSERT_NE(file, nullptr);
  std::vector<uint8_t> ten(10, 0xAA), four(4, 0xBB);
  kvquicktime_set_position(file, 100);
  ASSERT_EQ(kvquicktime_write_data(file, ten.data(), 10, 0), 1);
  kvquicktime_set_position(file, 20);
  ASSERT_EQ(kvquicktime_write_data(file, four.data(), 4, 0), 1);
  file->wr = 0;
  kvquicktime_close(file);
  std::vector<uint8_t> got = ReadAll(path);
  ASSERT_GE(got.size(), 110u);
  EXPECT_EQ(got[100], 0xAA);
  EXPECT_EQ(got[109], 0xAA);
  EXPECT_EQ(got[20], 0xBB);
  EXPECT_EQ(got[23], 0xBB);
}

TEST(Atoms, HeaderForms)
{
  TempDir dir;
  std::string path = dir.File("atoms.mov");
  // A 64-bit size below 8 reads as 8; a zero-size atom advances one byte;
  // digits in a type read but answer 1.
  std::vector<uint8_t> b = {0, 0, 0, 1, 'w', 'i', 'd', 'e', 0, 0, 0, 0, 0, 0, 0, 3,
                            0, 0, 0, 8, 'c', 'o', '6', '4', 0, 0, 0, 0, 'f', 'r', 'e', 'e'};
  WriteAll(path, b);
  kvquicktime_t file;
  memset(&file, 0, sizeof file);
  ASSERT_EQ(kvquicktime_file_open(&file, path.c_str(), 1, 0, 0), 0);
  kvquicktime_atom_t atom;
  EXPECT_EQ(kvquicktime_atom_read_header(&file, &atom), 0);
  EXPECT_EQ(atom.size, 8);
  EXPECT_EQ(atom.use_64, 1);
  kvquicktime_set_position(&file, 16);
  EXPECT_EQ(kvquicktime_atom_read_header(&file, &atom), 1);
  EXPECT_TRUE(kvquicktime_atom_is(&atom, "co64"));
  kvquicktime_set_position(&file, 24);
  EXPECT_EQ(kvquicktime_atom_read_header(&file, &atom), 0);
  EXPECT_EQ(atom.size, 0);
  kvquicktime_atom_skip(&file, &atom);
  EXPECT_EQ(kvquicktime_position(&file), 25);
  EXPECT_EQ(kvquicktime_read_data(&file, nullptr, 0), 0);
  EXPECT_EQ(file.io_eof, 0);
  kvquicktime_file_close(&file);
}

}  // namespace

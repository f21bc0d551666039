// A kvx_tcp reader in a process of its own: listens on the loopback port,
// and writes each new picture it receives (a repeat of the one before is
// the sender keeping its rate) to the output file, until it has `count`
// of them or the time limit passes. Prints "listening" once the port is
// held, "first" once the first picture is in and, at the end, "pictures N WxH fourcc". Exit 0 when all came.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "clipcore.h"
#include "framemem.h"
#include "kvutil.h"
#include "xjqrecords.h"

namespace {

constexpr uint32_t kTcpType = 226;
constexpr uint32_t kPictureRoom = 16u << 20;
constexpr uint32_t kAudioRoom = 1u << 20;

}  // namespace

int main(int argc, char** argv)
{
  if (argc != 6) {
    fprintf(stderr, "usage: netio_tcpcatch port out-file count seconds status-file\n");
    return 2;
  }
  const std::string url = std::string("tcp://0.0.0.0:") + argv[1];
  const long count = strtol(argv[3], nullptr, 10);
  const long seconds = strtol(argv[4], nullptr, 10);
  FILE* out = fopen(argv[2], "wb");
  FILE* status = fopen(argv[5], "w");
  if (!out || !status || count <= 0 || seconds <= 0) return 2;
  mfLoadPlugins(nullptr);
  MFHANDLE reader = mfOpen(url.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, kTcpType);
  if (!reader) {
    fprintf(stderr, "cannot listen on %s\n", url.c_str());
    return 3;
  }
  fprintf(status, "listening\n");
  fflush(status);

  DFRAME* picture = nullptr;
  DFRAME* sound = nullptr;
  if (DFrameMem(DFM_ALLOC_HEAP, kPictureRoom, sizeof(DFRAME), &picture) != 0 ||
      DFrameMem(DFM_ALLOC_HEAP, kAudioRoom, sizeof(DFRAME), &sound) != 0)
    return 4;
  std::vector<uint8_t> last;
  long got = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (got < count && std::chrono::steady_clock::now() < deadline) {
    picture->length = kPictureRoom;
    const uint32_t r = mfReadFrame(&reader, 0, 1, 1, MF_READ_VIDEO, picture, nullptr);
    // No connection yet, or no frame for a while (a paused player): the
    // read has waited its own time; try again until the limit.
    if (r != 0) continue;
    // The frame's sound comes with it; taking it lets the next picture in.
    sound->length = kAudioRoom;
    mfReadFrame(&reader, 0, 1, 3, MF_READ_AUDIO, sound, nullptr);
    const uint8_t* data = picture->data;
    if (last.size() == picture->length && memcmp(last.data(), data, last.size()) == 0) continue;
    last.assign(data, data + picture->length);
    if (fwrite(data, 1, picture->length, out) != picture->length) break;
    if (++got == 1) {
      fprintf(status, "first\n");
      fflush(status);
    }
  }
  XJQVIDEO v{};
  mfGetFileInfo(&reader, 1, nullptr, &v, nullptr, nullptr);
  const uint32_t fcc = v.bmi.compression;
  fprintf(status, "pictures %ld %dx%d %c%c%c%c\n", got, (int)v.bmi.width, abs((int)v.bmi.height), int(fcc & 0xFF),
         int((fcc >> 8) & 0xFF), int((fcc >> 16) & 0xFF), int(fcc >> 24));
  DFrameMem(DFM_FREE, 0, 0, &picture);
  DFrameMem(DFM_FREE, 0, 0, &sound);
  mfClose(&reader);
  fclose(out);
  fclose(status);
  return got == count ? 0 : 1;
}

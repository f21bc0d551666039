// libFuzzer target over the fragmented MP4 box tree and fragment index:
// any bytes are read as a file, looked up by path, indexed and walked frame
// by frame; nothing may read outside them or allocate beyond what they can
// hold.
#include <stddef.h>
#include <stdint.h>

#include "fmp4box.h"
#include "fmp4index.h"
#include "kvlog.h"

// The reader's file and log calls, which memory-backed reads never reach.
extern "C" {
KVHANDLE kvOSCreateFile(const char*, uint32_t, uint32_t, void*, uint32_t, uint32_t, KVHANDLE)
{
  return KV_INVALID_HANDLE_VALUE;
}
int kvOSCloseFile(KVHANDLE) { return 0; }
int kvOSReadFile(KVHANDLE, void*, uint32_t, uint32_t*, KV_OVERLAPPED*) { return 0; }
int kvOSWriteFile(KVHANDLE, const void*, uint32_t, uint32_t*, KV_OVERLAPPED*) { return 0; }
int64_t kvOSSeek(KVHANDLE, int64_t) { return -1; }
int64_t kvOSTell(KVHANDLE) { return -1; }
int64_t kvOSGetFileSizeEx(KVHANDLE, int64_t*) { return -1; }
uint32_t kvOSGetLastError(void) { return 0; }
void ErrOut(const char*, ...) {}
void ErrFmtOut(uint32_t, int, int, const char*, ...) {}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  using namespace fmp4;
  BoxIo io;
  io.openMemory(data, size);
  const bool whole = size == 0 || (data[0] & 1);
  std::unique_ptr<BoxNode> root = CreateRootBox(io, whole);
  GetBox(io, root.get(), whole, "moov/trak/mdia/minf/stbl/stsd/[%lu]/../../../..", 0ul);
  GetBox(io, root.get(), whole, "moof[%lu]/traf/trun[%lu]", 1ul, 2ul);
  FragmentIndex index;
  index.attach(&io, root.get(), whole);
  index.cursor(kVideo).trackId = 1;
  index.cursor(kAudio).trackId = 2;
  index.cursor(kAudio).kind = kAudio;
  index.audioFrameSamples = size > 1 && (data[1] & 1) ? 1024 : 0;
  for (uint32_t i = 0; i < 4; ++i)
    if (const BoxNode* sidx = GetBox(io, root.get(), true, "sidx[%u]", i)) index.ReadSegmentIndexFragments(sidx);
  if (index.count() == 0) index.AddTopLevelFragments();
  FragmentCursor& v = index.cursor(kVideo);
  const uint64_t frames = index.totalVideoSamples();
  for (uint32_t f = 0; f < frames && f < 64; ++f) {
    if (index.LocateVideoFrame(f, true, v) != 0) continue;
    uint32_t at = 0;
    // Both ends of the sample lie in the bytes read.
    const uint32_t n = v.size(v.sampleIndex);
    if (v.offset(v.sampleIndex, &at) && n) {
      volatile uint8_t sink = v.samples[at] ^ v.samples[at + n - 1];
      (void)sink;
    }
    index.FindKeyFrameBackward(f, v);
    index.FindKeyFrameForward(f, v);
  }
  FragmentCursor& a = index.cursor(kAudio);
  uint64_t start = 0;
  for (uint64_t p = 0; p < index.totalAudioDuration() && p < 100000; p += 4000)
    if (index.LocateAudioSample(p, true, a, &start) == 0)
      while (index.Advance(a, true) == 0 && a.moofIndex < 4) {
      }
  return 0;
}

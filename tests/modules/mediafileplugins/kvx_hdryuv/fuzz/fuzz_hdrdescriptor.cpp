// libFuzzer target over the raw picture descriptor code and the headers of
// self-describing raw files: the bytes as a descriptor read, written back
// and read again, as a file name whose descriptor is inferred, and as the
// header of a .vcap, .omv, IO Industries and Magic Lantern file, of a DPX
// picture and of an HDCAM SR frame group.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "captureheaders.h"
#include "hdrdescriptor.h"
#include "kvdpx.h"
#include "kvhdcamsr.h"

namespace {

// A folder of this run's own, removed when the run ends (a plain array:
// it outlives the exit handler).
char g_scratch[] = "/tmp/fuzz_hdrdescriptor_XXXXXX";

void removeScratch()
{
  for (const char* f : {"/in.khdr", "/again.khdr"}) unlink((std::string(g_scratch) + f).c_str());
  rmdir(g_scratch);
}

std::string scratchDir()
{
  static const bool made = [] {
    if (!mkdtemp(g_scratch)) abort();
    atexit(removeScratch);
    return true;
  }();
  (void)made;
  return g_scratch;
}

void parse(const std::string& path)
{
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  XJQAUDIO aud{};
  hdr::Timecode tc;
  char video[hdr::kPathMax] = {}, audio[hdr::kPathMax] = {};
  hdr::Layout layout;
  layout.videoPath = video;
  layout.audioPath = audio;
  if (hdr::ParseHdrDescriptor(path.c_str(), &sys, &vid, &aud, &tc, &layout) != 0) return;
  // What was read writes back and reads again.
  const std::string again = scratchDir() + "/again.khdr";
  if (hdr::WriteHdrDescriptor(again.c_str(), &sys, &vid, &aud, &tc, layout, 0) == 0) {
    XJQSYSTEM s2{};
    XJQVIDEO v2{};
    XJQAUDIO a2{};
    hdr::Timecode t2;
    hdr::Layout l2;
    hdr::ParseHdrDescriptor(again.c_str(), &s2, &v2, &a2, &t2, &l2);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string path = scratchDir() + "/in.khdr";
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  parse(path);
  // The first line as a raw file's name in the scratch folder (nothing is
  // written for it).
  std::string name;
  for (size_t i = 0; i < size && i < 240 && data[i] != '\n'; ++i)
    name += data[i] == '/' || data[i] == 0 ? '_' : char(data[i]);
  hdr::Inferred inferred;
  hdr::InferHdrDescriptor((scratchDir() + "/" + name).c_str(), &inferred);
  // The bytes as each header (zeros after them).
  uint8_t head[512] = {};
  memcpy(head, data, size < sizeof head ? size : sizeof head);
  capture::Vcap v;
  capture::ParseVcap(head, &v, nullptr);
  capture::Omv o;
  capture::ParseOmv(head, &o, nullptr);
  capture::IoIndustries io;
  capture::ParseIoIndustries(head, &io, nullptr);
  capture::MagicLantern ml;
  std::string why;
  if (capture::ParseMagicLantern(head, &ml, &why)) {
    // A line of the frame the footer describes, from the bytes after it.
    const uint32_t bytes = uint32_t(size > 192 ? size - 192 : 0), pitch = ml.pitch < bytes ? ml.pitch : bytes;
    for (uint32_t x = 0; x < ml.width && x < 4096; ++x) capture::UnpackMl14(data + 192, pitch, x);
  }
  // A DPX picture of these bytes: its words, where the header says they
  // lie, turned as a reader turns them.
  KV_DPX_PICTURE pic;
  if (!kvDpxReadRgb10Header(data, size, size, &pic)) {
    std::string words(reinterpret_cast<const char*>(data) + pic.dataOffset, pic.dataBytes);
    kvDpxToMethodA(&words[0], words.size() / 4, &pic, 1);
  }
  if (!kvCineonReadRgb10Header(data, size, size, &pic)) {
    std::string words(reinterpret_cast<const char*>(data) + pic.dataOffset, pic.dataBytes);
    kvDpxToMethodA(&words[0], words.size() / 4, &pic, 0);
  }
  // An HDCAM SR group: every frame it names is read.
  if (HDCAMSR_GROUP* g = hdcamsrCreate(data, uint32_t(size), nullptr)) {
    uint32_t sum = 0;
    for (uint32_t i = 0; g->valid && i < g->count; ++i)
      for (uint32_t k = 0; k < g->entries[i].size; ++k) sum += g->entries[i].data[k];
    hdcamsrDelete(g);
    if (sum == 0xFFFFFFFFu) abort();  // keeps the reads
  }
  return 0;
}

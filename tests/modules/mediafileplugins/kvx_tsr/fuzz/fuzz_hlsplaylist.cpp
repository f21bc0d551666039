// libFuzzer target over the HLS client's reading of a playlist, master or
// media, as a server sends it; segments are taken without probing them.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "kvcfg.h"
#include "kvlog.h"
#include "kvos.h"
#include "tsrhls.h"

// The log, clock and settings calls of the client; parsing reaches no
// request, so no setting is there to read.
extern "C" {
void ErrOut(const char*, ...) {}
uint32_t kvOSGetMs(void)
{
  static uint32_t ms = 1;
  return ms += 40;
}
int kvCFGValueString(KVCFGHANDLE, const char*, const char*, char*, uint32_t*, int) { return -1; }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  tsr::CHLSClient c;
  c.SetProbing(false);
  std::string variant;
  c.ParsePlaylist(text, "http://127.0.0.1:8080/live/index.m3u8", &variant);
  // A live playlist is read again as it grows.
  c.ParsePlaylist(text, "http://127.0.0.1:8080/live/index.m3u8", &variant);
  (void)tsr::HLSParseAttributes(text);
  uint64_t pixels = 0;
  tsr::HLSParseResolution(text, &pixels);
  return 0;
}

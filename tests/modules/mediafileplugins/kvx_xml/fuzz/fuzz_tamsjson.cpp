// libFuzzer target over the media-store JSON walks: the input is read as a
// flow document and as a segment list, with the addresses made from them.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "tamsflow.h"
#include "tsrtams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  tams::Flow flow;
  if (tams::parseFlow(text, &flow)) {
    (void)tams::mimeToFileType(flow.container);
    (void)tams::segmentsAddress("tamss://store/flows/" + flow.id, flow.videoFlow.empty() ? flow.id : flow.videoFlow);
  }
  std::vector<tsr::TamsObject> objects;
  std::vector<std::string> refused;
  std::string error;
  tsr::TamsParseSegments(text, &objects, &refused, &error);
  return 0;
}

// libFuzzer target over the session description of ST 2110 / ST 2022-6
// flows: any text is either refused with a reason or gives flows whose
// ports and channel counts are in range.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "wexlflowsdp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  wexl::FlowDescription d;
  std::string error;
  const bool ok = wexl::ParseFlowDescription(std::string(reinterpret_cast<const char*>(data), size), &d, &error);
  if (!ok && error.empty()) __builtin_trap();
  if (ok && (!d.video.port || d.video.address.empty())) __builtin_trap();
  if (ok && d.audio.port && (d.audio.channels < 1 || d.audio.channels > 16)) __builtin_trap();
  return 0;
}

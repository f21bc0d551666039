// A library as a media plug-in would be: it finds the running program's
// mcmdhttpSetMode by name and calls it from a thread of its own.
#include <dlfcn.h>
#include <stdint.h>
#include <string.h>

#include <thread>

#include "mediacmd.h"

typedef int32_t (*Entry)(void*, MEDIACMD*);

extern "C" __attribute__((visibility("default"))) int32_t pluginSend(int32_t command, const char* name)
{
  Entry entry = (Entry)dlsym(RTLD_DEFAULT, "mcmdhttpSetMode");
  if (!entry) return -1000;
  int32_t result = -1001;
  std::thread t([&] {
    MEDIACMD cmd;
    initMediaCmd(&cmd, command);
    if (name) mcmdSetName(&cmd, "plugin", name);
    result = entry(nullptr, &cmd);
  });
  t.join();
  return result;
}

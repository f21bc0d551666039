#include "hostprocess.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "deviobase.h"
#include "kvcfg.h"

namespace {

const char* const kHostKey = "XJQ\\Advanced\\DevIO";
constexpr size_t kNameBytes = 260;

} // namespace

bool DevioProcessName(char* buf, size_t size)
{
  if (!buf || size == 0) return false;
  buf[0] = '\0';
  FILE* f = fopen("/proc/self/comm", "r");
  if (!f) return false;
  const bool ok = fgets(buf, (int)size, f) != nullptr;
  fclose(f);
  buf[strcspn(buf, "\r\n")] = '\0';
  return ok && buf[0];
}

bool DevioHostListMatches(const char* setting, const char* text)
{
  if (!setting || !text || !*text) return false;
  char list[1024] = {};
  uint32_t len = sizeof(list);
  if (kvCFGValueString(KV_CFG_SHARED, kHostKey, setting, list, &len, 0) != 0 || !list[0]) return false;
  return DevioNameOnList(list, text);
}

int g_hostMonitorParented = 0;

int IsKnownHostProcess(const char* name)
{
  char own[kNameBytes];
  if (!name) {
    if (!DevioProcessName(own, sizeof(own))) return 1;
    name = own;
  }
  return DevioHostListMatches("KnownHostPrograms", name) ? 0 : 1;
}

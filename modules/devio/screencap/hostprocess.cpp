#include "hostprocess.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "kvcfg.h"

namespace {

const char* const kHostKey = "XJQ\\Advanced\\DevIO";
constexpr size_t kNameBytes = 260;

void lowerCopy(char* dst, const char* src, size_t size)
{
  size_t i = 0;
  for (; src[i] && i + 1 < size; ++i) dst[i] = (char)tolower((unsigned char)src[i]);
  dst[i] = '\0';
}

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
  char lowered[kNameBytes];
  lowerCopy(lowered, text, sizeof(lowered));
  for (char* save = nullptr, *tok = strtok_r(list, ",;", &save); tok; tok = strtok_r(nullptr, ",;", &save)) {
    while (isspace((unsigned char)*tok)) ++tok;
    size_t n = strlen(tok);
    while (n && isspace((unsigned char)tok[n - 1])) tok[--n] = '\0';
    if (n == 0) continue; // an empty name would match every title
    char want[kNameBytes];
    lowerCopy(want, tok, sizeof(want));
    if (strncmp(lowered, want, strlen(want)) == 0) return true;
  }
  return false;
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

// Stand-in web server libraries for the binding's edge cases: each entry
// appends its name to the file FAKEWEB_CALLS names. FAKEWEB_INIT_RESULT
// sets what xjqInit answers; FAKEWEB_NO_CALLBACK leaves xjqHttpdCallback out.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

namespace {
void note(const char* entry)
{
  const char* path = getenv("FAKEWEB_CALLS");
  if (!path) return;
  if (FILE* f = fopen(path, "a")) {
    fprintf(f, "%s\n", entry);
    fclose(f);
  }
}
} // namespace

extern "C" {
__attribute__((visibility("default"))) int32_t xjqInit(void)
{
  note("xjqInit");
  return FAKEWEB_INIT_RESULT;
}
__attribute__((visibility("default"))) int32_t xjqStart(void)
{
  note("xjqStart");
  return 0;
}
__attribute__((visibility("default"))) int32_t xjqQuit(void)
{
  note("xjqQuit");
  return 0;
}
__attribute__((visibility("default"))) int32_t xjqOpen(void) { return 0; }
__attribute__((visibility("default"))) int32_t xjqConfigure(void) { return 0; }
__attribute__((visibility("default"))) int32_t xjqCmd(void) { return 0; }
__attribute__((visibility("default"))) int32_t xjqClose(void) { return 0; }
#ifndef FAKEWEB_NO_CALLBACK
__attribute__((visibility("default"))) int32_t xjqHttpdCallback(void) { return 0; }
#endif
__attribute__((visibility("default"))) void httpdSetMediaCmd(int32_t, void*) { note("httpdSetMediaCmd"); }
}

// Entries of the transport-stream reader plug-in.
#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "kvutil.h"
#include "tsrClass.h"
#include "tsrhls.h"
#include "tstools.h"

namespace {

const FILETYPEINFO g_fileTypes[] = {
  {tsr::kFileType, 0, "*.ts;*.m2t;*.m2ts;*.mts;*.mpeg;*.mpg;*.m3u8", "TS - Corvane Transport Stream Reader",
   "TS - Corvane Transport Stream Reader", 0x00500061u, 0xDC000000u, {0}},
};

void ToolkitToLog(const char* text) { ErrOut("%s", text); }

// 188-byte packets, or 192-byte ones behind their 4-byte prefix (M2TS,
// whose first byte is the prefix's).
bool Accept(const uint8_t* b, size_t n)
{
  if (n < 512) return false;
  if ((b[0] == 0x47 && (b[188] == 0x47 || b[192] == 0x47)) || (b[4] == 0x47 && b[196] == 0x47)) return true;
  // A stream cut at any byte: three sync bytes a packet apart further on.
  for (size_t ps : {size_t(188), size_t(192)})
    for (size_t o = 1; o < ps && o + 2 * ps < n; ++o)
      if (b[o] == 0x47 && b[o + ps] == 0x47 && b[o + 2 * ps] == 0x47) return true;
  return false;
}

// A web name whose path (before any query) ends in a transport-stream
// extension.
bool TsWebName(const char* path)
{
  std::string p(path);
  p = p.substr(0, p.find_first_of("?#"));
  const size_t dot = p.rfind('.');
  if (dot == std::string::npos || p.find('/', dot) != std::string::npos) return false;
  std::string ext = p.substr(dot + 1);
  for (char& c : ext) c = char(tolower(static_cast<unsigned char>(c)));
  return ext == "ts" || ext == "m2t" || ext == "m2ts" || ext == "mts" || ext == "trp";
}

}  // namespace

namespace tsr {

uint32_t ProbeTsFile(const char* path, uint32_t flags)
{
  if (!path || !*path) return 0;
  if ((flags & 0xC0000000u) != 0x80000000u) return kFail;
  if (strstr(path, ".m3u8") || strstr(path, ".M3U8")) return 0;
  if (strncasecmp(path, "tams://", 7) == 0 || strncasecmp(path, "tamss://", 8) == 0)
    return strstr(path, "segments") ? 0 : kFail;
  tstools::SetMessageSink(ToolkitToLog);
  if (strncasecmp(path, "http://", 7) == 0 || strncasecmp(path, "https://", 8) == 0) {
    // A transport-stream object on a web server: its first bytes decide,
    // as a file's. Other web names (live streams, other containers) are
    // left to their readers without a request, unless the caller opens
    // the name as a transport stream.
    if (!TsWebName(path) && !(flags & MF_CHECK_BY_CODE)) return kFail;
    std::vector<uint8_t> head;
    std::string error;
    if (!HLSHttpGet(path, 0, 1024, 1024, &head, nullptr, &error)) {
      ErrOut("<Can not open %s %s>", HLSLogUrl(path).c_str(), error.c_str());
      return kFail;
    }
    return Accept(head.data(), head.size()) ? 0 : kFail;
  }
  uint8_t b[1024];
  KVHANDLE h = kvOSCreateFile(path, KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr,
                              KV_OPEN_EXISTING, 0, nullptr);
  if (h != KV_INVALID_HANDLE_VALUE) {
    uint32_t got = 0;
    const bool ok = kvOSReadFile(h, b, sizeof b, &got, nullptr) && Accept(b, got);
    kvOSCloseFile(h);
    return ok ? 0 : kFail;
  }
  char text[256];
  snprintf(text, sizeof text, "error %u", kvOSGetLastError());
  ErrOut("<Can not open %s %s>", path, text);
  FILE* f = fopen(path, "rb");
  if (!f) return kFail;
  ErrOut("Using _fsopen %s", path);
  // A short read refuses: the bytes behind it were never read.
  const size_t got = fread(b, 1, sizeof b, f);
  fclose(f);
  return Accept(b, got) ? 0 : kFail;
}

}  // namespace tsr

using tsr::CMFTsr;
KVX_PLUGIN_ENTRIES(g_fileTypes, tsr::ProbeTsFile, CMFTsr)

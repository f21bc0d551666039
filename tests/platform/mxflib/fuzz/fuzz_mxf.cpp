// libFuzzer target over the MXF library's KLV, partition, header metadata and
// index parsers, and over the MXF reader's structure parse when built with
// it. The input is handed to the file object as a whole file, and to the
// in-memory parsers directly.
#include "mxflib.h"
#ifdef LUMRIX_FUZZ_PARSE
#include "mxfindex.h"
#include "mxfparse.h"
#endif

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

using namespace mxflib;

namespace {

void FuzzFile(const uint8_t* data, size_t size)
{
  static int fd = -1;
  if (fd < 0) fd = memfd_create("fuzz_mxf", 0);
  if (fd < 0) return;
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  auto file = std::make_shared<MXFFile>();
  if (!file->Open(path)) return;
  file->GetRIP(1048576);
  IndexTable index;
  for (const auto& kv : file->FileRIP()) {
    if (file->Seek(kv.first) != 0) continue;
    PartitionPtr p = file->ReadPartition();
    if (!p) continue;
    p->ReadMetadata();
    for (const auto& o : p->AllMetadata()) {
      o->GetString();
      for (const auto& c : o->Children()) {
        c->GetString();
        c->GetInt64();
        if (auto l = c->GetLink()) l->IsA("GenericPackage");
        for (const auto& cc : c->Children()) cc->GetLink();
      }
    }
    for (const auto& s : p->ReadIndex()) index.AddSegment(*s);
    DataChunk chunk = p->ReadIndexChunk();
#ifdef LUMRIX_FUZZ_PARSE
    MxfOwnIndex own;
    ScanIndexSegments(own, chunk.data(), static_cast<int32_t>(chunk.size()));
    for (int64_t eu = 0; eu < 8; ++eu) MxfLookupOwnIndex(own, eu, 0);
#endif
    if (p->SeekEssence() == 0) {
      UL key;
      if (file->ReadKey(key)) file->ReadBER();
    }
  }
#ifdef LUMRIX_FUZZ_PARSE
  // The partition walk at open and the frame location over the same file.
  MxfParseState s;
  s.m_mxfFile = std::make_shared<MXFFile>();
  if (s.m_mxfFile->Open(path) && GetMXFProperties(s) == 0) {
    uint32_t frameSize = 0;
    for (int64_t eu = 0; eu < 8; ++eu) MxfLocateEditUnit(s, eu, &frameSize);
  }
#endif
  for (Position eu = -1; eu < 16; ++eu) {
    index.Lookup(eu, 0, true);
    index.Lookup(eu, 2, false);
  }
}

void FuzzMemory(const uint8_t* data, size_t size)
{
  Primer primer;
  primer.Parse(data, size);
  UL key;
  if (size >= 16) std::memcpy(key.b, data, 16);
  auto objects = std::make_shared<ObjectMap>();
  auto set = ParseLocalSet(key, data, size, &primer, objects);
  for (const auto& c : set->Children()) {
    c->GetString();
    c->GetLink();
  }
  IndexSegment seg;
  if (ParseIndexSegmentValue(data, size, seg)) {
    IndexTable t;
    t.AddSegment(seg);
    for (Position eu = 0; eu < 8; ++eu) t.Lookup(eu, 1, true);
  }
  size_t fs;
  ReadBER(data, size, &fs);
#ifdef LUMRIX_FUZZ_PARSE
  MxfOwnIndex own;
  ScanIndexSegments(own, data, static_cast<int32_t>(size > 0x7fffffff ? 0x7fffffff : size));
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  FuzzMemory(data, size);
  FuzzFile(data, size);
  return 0;
}

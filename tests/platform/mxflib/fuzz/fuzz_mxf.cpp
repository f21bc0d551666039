// libFuzzer target over the MXF library's KLV, partition, header metadata and
// index parsers, and over the MXF reader's structure parse when built with
// it. The input is handed to the file object as a whole file (read from
// memory), and to the in-memory parsers directly. The program log is off
// (log_off.cpp), so that an input costs its parse and nothing more.
#include "mxflib.h"
#ifdef LUMRIX_FUZZ_PARSE
#include "mxfanc.h"
#include "mxfassetmap.h"
#include "mxfindex.h"
#include "mxfp2clip.h"
#include "mxfparse.h"
#include "mxfsoundelements.h"
#include "mxfvideokinds.h"
#include "xjqutil.h"
#endif
#ifdef LUMRIX_FUZZ_ANC
#include "kvcc.h"
#endif

#include <cstdio>
#include <cstring>

using namespace mxflib;

namespace {

void FuzzFile(const uint8_t* data, size_t size)
{
  // The input is the file, read from memory: no file system work per input.
  auto file = std::make_shared<MXFFile>();
  if (!file->OpenMemory(data, size, "fuzz.mxf")) return;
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
  if (s.m_mxfFile->OpenMemory(data, size, "fuzz.mxf") && GetMXFProperties(s) == 0) {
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

#ifdef LUMRIX_FUZZ_PARSE
// The reader's element parsers over the input as one element: sound
// elements and their samples, content packages, acquisition metadata, and
// the XML and text side files.
void FuzzElements(const uint8_t* data, size_t size)
{
  MxfKlvSpan spans[34];
  MxfSplitSoundElements(data, size, spans, 34);
  MxfAes3Element aes{};
  MxfParseAes3Element(data, size, &aes);
  MxfLooksLikeAes3Element(data, size < 36 ? size : 36, size);
  static uint8_t out[8 * 2048];
  const MxfSoundLayout layouts[] = {{1, 16, false, false}, {2, 24, false, true}, {8, 24, true, false}, {3, 20, false, false}};
  // A few dozen frames, one past the end, reach every branch of the
  // sample loops.
  for (const MxfSoundLayout& l : layouts) {
    uint32_t frames = MxfSoundElementFrames(data, size, l);
    MxfSoundPairToStereo(data, size, l, 0, nullptr, 0, frames > 64 ? frames - 64 : 0, 65, out, sizeof out);
    MxfSoundPairToStereo(data, size, l, l.channels - 1, data, size / 2, frames / 2, 64, out, sizeof out);
  }
  uint64_t len = 0;
  uint32_t coded = 0;
  MxfReadBerLength(data, size, &len, &coded);
  MxfAc3FrameBytes(data, size);
  if (size >= 4) {
    uint32_t spf = 0, bytes = 0;
    MxfMpegFrameGeometry(data, &spf, &bytes);
  }
  MxfParseState::VideoPackage pkg;
  MxfScanPackageBytes(data, size, &pkg);
  MxfAcquisitionMetadataText(data, size);
  const char* text = reinterpret_cast<const char*>(data);
  XJQINFO info{};
  MxfDeviceMetadataFromXml(text, size, &info);
  // Slate files are a few dozen lines: the input's first ones.
  MxfDeviceMetadataFromSlate(text, size < 2048 ? size : 2048, &info);
  xjqInfoDelete(&info);
  MxfP2ClipFile clip;
  std::string why, id, path;
  MxfReadP2ClipFile(text, size, &clip, &why);
  MxfPlaylistSoundId(text, size, "urn:uuid:00000000-0000-0000-0000-000000000000", &id);
  MxfAssetMapPath(text, size, "urn:uuid:00000000-0000-0000-0000-000000000000", &path);
#ifdef LUMRIX_FUZZ_ANC
  static KVCC436PACKET packets[64];
  const uint32_t n32 = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
  kvccParse436(data, n32, packets, 64);
  static DFRAME frame;
  std::memset(&frame, 0, sizeof frame);
  if (ExtractSMPTE436(data, n32, &frame)) {
    uint8_t* payload = nullptr;
    if (ExtractData(frame.caption, frame.captionLength, frame.captionFlags, 0x41, 0x05, &payload)) kvccFreeData(payload);
    uint8_t f1[2], f2[2];
    kvccGet608Pairs(&frame, f1, f2);
  }
#endif
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  FuzzMemory(data, size);
  FuzzFile(data, size);
#ifdef LUMRIX_FUZZ_PARSE
  FuzzElements(data, size);
#endif
  return 0;
}

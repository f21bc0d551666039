// idecdump [-i|-f|-r|-m] [-t workers] [-l layout] FILE: an H.264 Annex B
// stream as the decoder reads it. Without options every element of each
// sequence and picture parameter set, SEI message and slice header, one
// "name = value" line each under the title of its structure; -i the stream
// information and video signal type records; -f one framemd5 line per
// picture the decoder delivers (in ffmpeg's framemd5 form), with -t
// workers and -l output layout; -r each P and B slice's final reference
// lists in decoding order, one line a slice:
//   slice D mb M P|B frame_num N poc C l0 E E ... [l1 E E ...]
// D the picture's decoding index, E an entry's order count with "t" or "b"
// for a field, "L" before a long-term one, "-" for no picture; -m each
// picture's macroblocks in decoding order as ffmpeg's `-debug mb_type+qp`
// prints them: "New frame, type: I", then a line per macroblock row of
// QP and kind (i Intra_4x4 or 8x8, I Intra_16x16, P I_PCM, ? undecoded).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "decoder.h"
#include "idec_layout.h"
#include "intradec.h"
#include "nal.h"
#include "paramsets.h"
#include "sei.h"
#include "slicehdr.h"

using namespace intradec;

namespace {

void printElement(void*, const char* name, int i, int j, int64_t value)
{
  if (i < 0)
    printf("%s = %lld\n", name, (long long)value);
  else if (j < 0)
    printf("%s[%d] = %lld\n", name, i, (long long)value);
  else
    printf("%s[%d][%d] = %lld\n", name, i, j, (long long)value);
}

void printSection(void*, const char* title) { printf("%s\n", title); }

struct Stream {
  uint32_t decodeIndex = 0;
  int lastType = 0;
};

// A new access unit starts with a parameter set, SEI or delimiter after a slice.
bool headerHook(void* ctx, uint8_t header, NalUnit* nal)
{
  Stream* s = static_cast<Stream*>(ctx);
  const int type = header & 0x1F;
  if (type >= 6 && type <= 9 && (s->lastType == 1 || s->lastType == 5)) ++s->decodeIndex;
  s->lastType = type;
  return takesNalType(nal->nalUnitType);
}

int dumpInfo(const std::vector<uint8_t>& data)
{
  IdecDecodeCall call{};
  call.data = data.data();
  call.size = (uint32_t)data.size();
  IdecStreamInfo i;
  const uint32_t rc = idecGetStreamInfo(&call, &i);
  printf("result = %u\n", rc);
  if (rc != 0) return 1;
  printf("width = %u\nheight = %u\nlevel_idc = %u\nprofile_idc = %u\nchroma_format_idc = %u\n", i.width, i.height,
         i.levelIdc, i.profileIdc, i.chromaFormatIdc);
  printf("pic_width_in_mbs_minus1 = %u\npic_height_in_map_units_minus1 = %u\nframe_mbs_only_flag = %u\n",
         i.picWidthInMbsMinus1, i.picHeightInMapUnitsMinus1, i.frameMbsOnlyFlag);
  printf("mb_adaptive_frame_field_flag = %u\nbit_depth_luma_minus8 = %u\nbit_depth_chroma_minus8 = %u\n",
         i.mbAdaptiveFrameFieldFlag, i.bitDepthLumaMinus8, i.bitDepthChromaMinus8);
  printf("num_units_in_tick = %u\ntime_scale = %u\nfixed_frame_rate_flag = %u\n", i.numUnitsInTick, i.timeScale,
         i.fixedFrameRateFlag);
  printf("frame_crop_left_offset = %u\nframe_crop_right_offset = %u\nframe_crop_top_offset = %u\n"
         "frame_crop_bottom_offset = %u\nconstraint_flags = %u\n",
         i.frameCropLeftOffset, i.frameCropRightOffset, i.frameCropTopOffset, i.frameCropBottomOffset,
         i.constraintFlags);
  uint8_t range = 0, primaries = 0, transfer = 0, matrix = 0;
  idecDecGetVideoSignalType(&call, &range, &primaries, &transfer, &matrix);
  printf("video_full_range_flag = %u\ncolour_primaries = %u\ntransfer_characteristics = %u\n"
         "matrix_coefficients = %u\n",
         range, primaries, transfer, matrix);
  return 0;
}

struct FreeDeleter {
  void operator()(void* p) const { free(p); }
};

int dumpHeaders(const std::vector<uint8_t>& data)
{
  std::unique_ptr<uint32_t, FreeDeleter> payload(static_cast<uint32_t*>(aligned_alloc(16, kNalBufferBytes)));
  SpsRecord* sps = newSpsStore();
  PpsRecord* pps = newPpsStore();
  if (!payload || !sps || !pps) return 2;
  SyntaxTrace trace;
  trace.element = printElement;
  trace.section = printSection;
  Stream stream;
  NalExtractor x;
  x.input = data.data();
  x.bytesLeft = (uint32_t)data.size();
  x.completeAtEnd = true;
  NalUnit nal;
  nal.payload = payload.get();
  SpsRecord* lastSps = nullptr;
  int errors = 0;
  std::unique_ptr<SliceHeader> h(new SliceHeader);
  std::unique_ptr<SeiMessages> sei(new SeiMessages);
  while (extractNalUnit(&x, &nal, headerHook, &stream) == kExtractUnit) {
    uint32_t rc = 0;
    if (nal.tooLarge) {
      rc = kParseTooLarge;
    } else if (nal.nalUnitType == 7) {
      rc = parseSps(nal, stream.decodeIndex, sps, &lastSps, &trace);
    } else if (nal.nalUnitType == 8) {
      PpsRecord* bound = nullptr;
      rc = parsePps(nal, stream.decodeIndex, sps, pps, &bound, &trace);
    } else if (nal.nalUnitType == 6) {
      printf("Supplemental Enhancement Information\n");
      memset(sei.get(), 0, sizeof *sei);
      rc = parseSei(nal, lastSps, sei.get(), &trace);
    } else if (nal.nalUnitType == 1 || nal.nalUnitType == 5) {
      PpsRecord* used = nullptr;
      BitReader reader;
      rc = parseSliceHeader(nal, stream.decodeIndex, pps, h.get(), &reader, &used, &trace);
      if (used && used->sps) lastSps = used->sps;
    }
    if (rc != 0) {
      printf("error = %u\n", rc);
      ++errors;
    }
  }
  freeParameterSets(sps, pps);
  return errors ? 1 : 0;
}

std::string md5Hex(const std::vector<uint8_t>& b)
{
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(b.data(), b.size(), d, &n, EVP_md5(), nullptr);
  std::string s;
  char hex[3];
  for (unsigned i = 0; i < n; ++i) {
    snprintf(hex, sizeof hex, "%02x", d[i]);
    s += hex;
  }
  return s;
}

void printLists(void*, const SliceRefLists& l)
{
  printf("slice %u mb %u %c frame_num %u poc %lld%s", l.decodeIndex, l.firstMb, l.sliceType == kSliceB ? 'B' : 'P',
         l.frameNum, (long long)l.poc, l.parity == 1 ? "t" : l.parity == 2 ? "b" : "");
  for (int k = 0; k < 2; ++k) {
    if (k == 1 && l.sliceType != kSliceB) break;
    printf(" l%d", k);
    for (uint32_t i = 0; i < l.count[k]; ++i) {
      const RefEntry& e = l.entry[k][i];
      if (!e.pic) {
        printf(" -");
        continue;
      }
      printf(" %s%lld%s", e.longTerm ? "L" : "", (long long)e.poc, e.parity == 1 ? "t" : e.parity == 2 ? "b" : "");
    }
  }
  printf("\n");
}

// ffmpeg's letters for a macroblock: its kind (i I P intra, S skipped, d
// and D direct, > list 0, < list 1, X both) and partitioning (+ 8x8, -
// 16x8, | 8x16). Direct macroblocks get '*': ffmpeg shows the shape the
// derived motion takes, which the parse alone does not know.
void macroblockChars(const MbRecord& m, bool bSlice, char* kind, char* shape)
{
  const uint8_t k = m.mbKind;
  *shape = ' ';
  if (!m.sliceNum) {
    *kind = '?';
  } else if (isIntraKind(k)) {
    *kind = isIntra16x16Kind(k) ? 'I' : k == kMbPcm ? 'P' : 'i';
  } else if (k == 147) {
    *kind = 'S';
  } else if (k == 227 || k == 107) {
    *kind = k == 227 ? 'd' : 'D';
    *shape = '*';
  } else {
    const uint32_t lists = k == 3 ? (bSlice ? 3u : 1u) : ((k >> 4) | (k >> 2)) & 3u;
    *kind = lists == 1 ? '>' : lists == 2 ? '<' : 'X';
    *shape = "+-|+"[k == 3 ? 0 : k & 3];
    if ((k & 3) == 0 && k != 3) *shape = ' ';
  }
}

// Collected by decoding index: workers finish pictures in any order.
std::map<uint32_t, std::string> gMacroblocks;

void noteMacroblocks(void*, const Picture& p, uint32_t widthMbs, uint32_t bitDepth)
{
  std::string& out = gMacroblocks[p.decodeIndex];
  const uint8_t st = p.slices.empty() ? 2 : p.slices[0].sliceType;
  out = std::string("New frame, type: ") + (st == 0 ? "P" : st == 1 ? "B" : "I") + "\n";
  const int32_t qpBdOffset = 6 * ((int32_t)bitDepth - 8);
  const bool mbaff = !p.slices.empty() && p.slices[0].mbaff;
  const size_t rows = p.mbs.size() / widthMbs;
  for (size_t y = 0; y < rows; ++y) {
    for (size_t x = 0; x < widthMbs; ++x) {
      // MBAFF records go pair by pair, a field pair's field by field; the
      // lines go row by row, the two fields' rows interleaved.
      const size_t i = mbaff             ? 2 * ((y / 2) * widthMbs + x) + y % 2
                       : p.codedAsFields ? (y % 2) * (p.mbs.size() / 2) + (y / 2) * widthMbs + x
                                         : y * widthMbs + x;
      const MbRecord& m = p.mbs[i];
      char kind, shape = ' ';
      macroblockChars(m, st == 1, &kind, &shape);
      const int qp = m.mbKind == kMbPcm ? 0 : m.qpY + qpBdOffset;
      char cell[16];
      snprintf(cell, sizeof cell, "%2d%c%c%c", m.sliceNum ? qp : 0, kind, shape, m.fieldMb ? '=' : ' ');
      out += cell;
    }
    out += "\n";
  }
}

// One call per access unit would need a splitter; the decoder takes the
// data in pieces of any size and tags each piece with its offset.
int dumpFrames(const std::vector<uint8_t>& data, unsigned workers, uint32_t layout, bool lists, bool mbs, FILE* raw)
{
  IdecDecodeCall probe{};
  probe.data = data.data();
  probe.size = (uint32_t)data.size();
  IdecStreamInfo info;
  if (idecGetStreamInfo(&probe, &info) != 0) {
    fprintf(stderr, "idecdump: no sequence parameter set at the start\n");
    return 1;
  }
  info.threadCount = (uint8_t)workers;
  info.layout = layout;
  IdecHandle h = nullptr;
  const uint32_t rc = idecOpenDecoder(&info, &h);
  if (rc != 0) {
    fprintf(stderr, "idecdump: open failed with %u\n", rc);
    return 1;
  }
  if (lists) setSliceListObserver(h, printLists, nullptr);
  if (mbs) {
    setPictureObserver(h, noteMacroblocks, nullptr);
    lists = true;  // no checksum lines either
  }
  const size_t w = info.width, ht = info.height;
  // The frame in the layout asked for: the decoder fills it whole.
  std::vector<uint8_t> frame(idectest::layoutSize(info, layout));
  if (!lists)
    printf("#format: frame checksums\n#version: 2\n#hash: MD5\n#tb 0: 1/25\n#media_type 0: video\n"
         "#codec_id 0: rawvideo\n#dimensions 0: %zux%zu\n#sar 0: 1/1\n#stream#, dts, pts, duration, size, hash\n",
         w, ht);
  int n = 0, errors = 0;
  auto report = [&](uint32_t st, const IdecOutput& o) {
    if ((st & IDEC_STATUS_FRAME) && lists) {
      ++n;
    } else if (st & IDEC_STATUS_FRAME) {
      printf("0, %10d, %10d, %8d, %8zu, %s\n", n, n, 1, frame.size(), md5Hex(frame).c_str());
      if (raw) fwrite(frame.data(), 1, frame.size(), raw);
      ++n;
    } else if (st & IDEC_STATUS_ERROR) {
      fprintf(stderr, "idecdump: picture tagged %llu: error %u\n", (unsigned long long)o.tag, idecGetDecErrCode(h));
      ++errors;
    }
  };
  const size_t piece = 65536;
  for (size_t pos = 0; pos < data.size(); pos += piece) {
    IdecDecodeCall c{};
    c.decoder = h;
    c.data = data.data() + pos;
    c.size = (uint32_t)std::min(piece, data.size() - pos);
    c.tag = pos + 1;
    for (int guard = 0; guard < 100000; ++guard) {
      IdecOutput o{frame.data(), nullptr, 0};
      const uint32_t st = idecDecodeStream(&c, &o);
      report(st, o);
      if (st & (IDEC_STATUS_INPUT_USED | IDEC_STATUS_LOCK_TIMEOUT)) break;
      // Taken unless refused with 0x0004: later calls only go on decoding it.
      if (!(st & IDEC_STATUS_NOT_TAKEN)) c.size = 0;
    }
  }
  for (int guard = 0; guard < 100000; ++guard) {
    IdecDecodeCall c{};
    c.decoder = h;
    c.mode = IDEC_MODE_DRAIN;
    IdecOutput o{frame.data(), nullptr, 0};
    const uint32_t st = idecDecodeStream(&c, &o);
    report(st, o);
    if (st & (IDEC_STATUS_END | IDEC_STATUS_LOCK_TIMEOUT)) break;
  }
  idecCloseDecoder(h);
  for (const auto& p : gMacroblocks) fputs(p.second.c_str(), stdout);
  return errors ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
  bool info = false, frames = false, lists = false, mbs = false;
  const char* rawPath = nullptr;
  unsigned workers = 0;
  uint32_t layout = 0;
  const char* file = nullptr;
  for (int a = 1; a < argc; ++a) {
    if (!strcmp(argv[a], "-i"))
      info = true;
    else if (!strcmp(argv[a], "-f"))
      frames = true;
    else if (!strcmp(argv[a], "-r"))
      lists = true;
    else if (!strcmp(argv[a], "-m"))
      mbs = true;
    else if (!strcmp(argv[a], "-o") && a + 1 < argc)
      rawPath = argv[++a];
    else if (!strcmp(argv[a], "-h") || !strcmp(argv[a], "--help")) {
      printf("usage: idecdump [-i|-f [-o RAW]|-r|-m] [-t workers] [-l layout] FILE\n"
             "  (none) every syntax element of the parameter sets, SEI messages and slice headers\n"
             "  -i     the stream information and video signal type\n"
             "  -f     a framemd5 line per delivered picture, as ffmpeg -f framemd5\n"
             "  -o RAW with -f, also the delivered frames back to back into RAW\n"
             "  -r     the final reference lists of each P and B slice\n"
             "  -m     each picture's macroblock kinds and QPs, as ffmpeg -debug mb_type+qp\n"
             "  -t N   decoder workers (0: one per processor)\n"
             "  -l L   output layout (a number or four characters)\n");
      return 0;
    }
    else if (!strcmp(argv[a], "-t") && a + 1 < argc)
      workers = (unsigned)atoi(argv[++a]);
    else if (!strcmp(argv[a], "-l") && a + 1 < argc) {
      const char* l = argv[++a];
      layout = strlen(l) == 4 ? (uint32_t)l[0] << 24 | (uint32_t)l[1] << 16 | (uint32_t)l[2] << 8 | (uint32_t)l[3]
                              : (uint32_t)strtoul(l, nullptr, 0);
    } else if (argv[a][0] == '-') {
      fprintf(stderr, "idecdump: unknown option %s\n", argv[a]);
      return 2;
    } else
      file = argv[a];
  }
  if (!file) {
    fprintf(stderr, "usage: idecdump [-i|-f [-o RAW]|-r|-m] [-t workers] [-l layout] FILE (--help)\n");
    return 2;
  }
  FILE* f = fopen(file, "rb");
  if (!f) {
    fprintf(stderr, "idecdump: cannot open %s\n", file);
    return 2;
  }
  std::vector<uint8_t> data;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  fclose(f);
  if (info) return dumpInfo(data);
  if (frames || lists || mbs) {
    FILE* raw = nullptr;
    if (rawPath && !(raw = fopen(rawPath, "wb"))) {
      fprintf(stderr, "idecdump: cannot write %s\n", rawPath);
      return 2;
    }
    const int rc = dumpFrames(data, workers, layout, lists, mbs, raw);
    if (raw && fclose(raw) != 0) {
      fprintf(stderr, "idecdump: cannot write %s\n", rawPath);
      return 2;
    }
    return rc;
  }
  return dumpHeaders(data);
}

/*
 * Finds, loads and searches the clip-information file that belongs to an AVCHD stream.
 * clipInfoPathFor turns the stream's path into that file's path, clipInfoOpen allocates the
 * record, and load fills it through CpiFile, jumping to the offsets the header gives.
 * clipInfoTimecode then searches the extension body kept in the record. Each body is stored in the
 * record as soon as it is read, so after a load that stops halfway clipInfoRelease still finds
 * those already read.
 */
#include "clipinfo.h"

#include <cstring>
#include <strings.h>
#include <new>

#include "kvmem.h"
#include "kvos.h"

namespace {

// Each shifted byte is widened to unsigned first: as a plain int, a first byte of 0x80 or more
// would be shifted into the sign bit. The bytes 00 00 01 2C give 300.
uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The open file with its size: every read is whole or fails, and a length
// taken from the file is only trusted up to what lies behind the position.
class CpiFile {
public:
  explicit CpiFile(const char* path)
      : h_(kvOSCreateFile(path, KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr, KV_OPEN_EXISTING,
                          KV_FILE_ATTRIBUTE_NORMAL, nullptr)) {
    // After a failed open size_ stays -1, so seek refuses every offset.
    if (ok()) size_ = kvOSGetFileSizeEx(h_, nullptr);
  }
  ~CpiFile() {
    if (ok()) kvOSCloseFile(h_);
  }
  bool ok() const { return h_ != KV_INVALID_HANDLE_VALUE && h_ != nullptr; }
  int64_t size() const { return size_; }
  int64_t pos() const { return kvOSTell(h_); }
  bool seek(uint32_t at) { return int64_t(at) < size_ && kvOSSeek(h_, at) == int64_t(at); }
  // -1 on failure, else the bytes read.
  int64_t readSome(void* dst, uint32_t n) {
    uint32_t done = 0;
    // A short read at the end of the file is no failure here; load needs the count to tell a short
    // header from a read error.
    if (!kvOSReadFile(h_, dst, n, &done, nullptr)) return -1;
    return done;
  }
  bool read(void* dst, uint32_t n) { return readSome(dst, n) == int64_t(n); }
  // A body of n bytes from here, or null when the file does not hold them.
  uint8_t* readBody(uint64_t n) {
    const int64_t p = pos();
    // With 1000 bytes in the file and the position at 900, a length of 100 passes and 101 is
    // refused before anything is allocated.
    if (p < 0 || n == 0 || n > uint64_t(size_ - p)) return nullptr;
    auto* body = static_cast<uint8_t*>(KVAlloc(size_t(n)));
    if (body && !read(body, uint32_t(n))) {
      KVFree(body);
      body = nullptr;
    }
    return body;
  }

private:
  KVHANDLE h_;
  int64_t size_ = -1;
};

int32_t load(const char* path, ClipInfoFile* r) {
  CpiFile f(path);
  if (!f.ok() || f.size() < 0) return CLIPINFO_OPEN_FAILED;

  uint8_t head[ClipInfoFile::kHeaderBytes];
  const int64_t got = f.readSome(head, sizeof head);
  if (got < 0) return CLIPINFO_OPEN_FAILED;
  if (got < int64_t(sizeof head)) return CLIPINFO_SHORT_HEADER;
  std::memcpy(r->header.typeIndicator, head, 4);
  std::memcpy(r->header.version, head + 4, 4);
  r->header.sequenceInfoStart = be32(head + 8);
  r->header.programInfoStart = be32(head + 12);
  r->header.cpiStart = be32(head + 16);
  r->header.clipMarkStart = be32(head + 20);
  r->header.extensionDataStart = be32(head + 24);
  std::memcpy(r->header.reserved, head + 28, 12);

  // The position is already right behind the 40 header bytes, so this block needs no seek.
  if (!f.read(r->clipInfo, sizeof r->clipInfo)) return CLIPINFO_OPEN_FAILED;

  uint8_t word[12];
  if (!f.seek(r->header.clipMarkStart) || !f.read(word, 4)) return CLIPINFO_BAD_SEQUENCE;
  r->clipMarkLength = be32(word);

  if (!f.seek(r->header.sequenceInfoStart) || !f.read(word, 6)) return CLIPINFO_BAD_SEQUENCE;
  r->atcSequenceCount = word[5];
  if (r->atcSequenceCount != 0) {
    r->sequenceInfoLength = be32(word);
    // The body's fifth byte counts the STC entries, so it must hold five.
    if (r->sequenceInfoLength < 5 || !(r->sequenceBody = f.readBody(r->sequenceInfoLength))) return CLIPINFO_BAD_BODY;
    const uint32_t stc = r->sequenceBody[4];
    if (stc != 0) {
      if (!(r->stcEntries = f.readBody(uint64_t(stc) * ClipInfoFile::kStcEntryBytes))) return CLIPINFO_BAD_BODY;
      r->stcEntryCount = stc;
      // Only the first entry's words at bytes 8 and 12 are put in host order, in place. One entry
      // is 16 bytes, so both words exist once the count is not 0.
      for (int at : {8, 12}) {
        const uint32_t v = be32(r->stcEntries + at);
        std::memcpy(r->stcEntries + at, &v, 4);
      }
    }
  }

  if (!f.seek(r->header.programInfoStart) || !f.read(word, 6)) return CLIPINFO_BAD_BODY;
  r->programCount = word[5];
  if (r->programCount != 0) {
    r->programInfoLength = be32(word);
    if (!(r->programBody = f.readBody(r->programInfoLength))) return CLIPINFO_BAD_BODY;
  }

  if (!f.seek(r->header.cpiStart) || !f.read(word, 4)) return CLIPINFO_BAD_CPI;
  r->cpiLength = be32(word);

  if (!f.seek(r->header.extensionDataStart) || !f.read(word, 12)) return CLIPINFO_BAD_EXTENSION;
  r->extensionDataBlockStart = be32(word + 4);
  r->extensionEntryCount = word[11];
  // With a count of 0 no body is loaded, and clipInfoTimecode answers false for a null body.
  if (r->extensionEntryCount != 0) {
    r->extensionDataLength = be32(word);
    if (!(r->extensionBody = f.readBody(r->extensionDataLength))) return CLIPINFO_BAD_EXTENSION_BODY;
  }
  return CLIPINFO_OK;
}

}  // namespace

int32_t clipInfoOpen(const char* path, ClipInfoFile** record) {
  if (!record) return CLIPINFO_OPEN_FAILED;
  *record = static_cast<ClipInfoFile*>(KVAlloc(sizeof(ClipInfoFile)));
  // A null path still leaves an allocated record behind, to be released like any other.
  if (!*record || !path) return CLIPINFO_OPEN_FAILED;
  return load(path, *record);
}

void clipInfoRelease(ClipInfoFile** record) {
  if (!record || !*record) return;
  ClipInfoFile* r = *record;
  KVFree(r->sequenceBody);
  KVFree(r->stcEntries);
  KVFree(r->programBody);
  KVFree(r->extensionBody);
  KVFree(r);
  *record = nullptr;
}

bool clipInfoTimecode(const ClipInfoFile* record, uint8_t timecode[4]) {
  if (!record || !record->extensionBody) return false;
  const uint8_t* b = record->extensionBody;
  // The loop's bound n - 12 is unsigned, so its n >= 12 test must come first: a shorter body would
  // wrap the bound to a huge number. A body of exactly 12 bytes is tried at i = 0 only.
  const uint32_t n = record->extensionDataLength;
  static const uint8_t tag[4] = {'T', 'M', 'C', 'D'};
  // The tag, 4 bytes between, and the 4 timecode bytes all lie in the body.
  for (uint32_t i = 0; n >= 12 && i <= n - 12; ++i) {
    if (std::memcmp(b + i, tag, 4) == 0) {
      std::memcpy(timecode, b + i + 8, 4);
      return true;
    }
  }
  return false;
}

std::string clipInfoPathFor(const std::string& streamPath) {
  const size_t slash = streamPath.find_last_of('/');
  if (slash == std::string::npos) return {};
  const std::string folder = streamPath.substr(0, slash + 1);
  if (folder.size() <= 6) return {};
  const std::string last7 = folder.substr(folder.size() - 7);
  // For "/card/STREAM/00001.MTS" last7 is "STREAM/"; its six letters are compared in either case,
  // and the base below becomes "/card/CLIPINF/00001".
  if (strncasecmp(last7.c_str(), "STREAM", 6) != 0) return {};
  std::string name = streamPath.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.resize(dot);
  const std::string base = folder.substr(0, folder.size() - 7) + "CLIPINF/" + name;
  for (const char* ext : {".cpi", ".CPI"}) {
    if (kvOSFileExists((base + ext).c_str())) return base + ext;
  }
  return {};
}

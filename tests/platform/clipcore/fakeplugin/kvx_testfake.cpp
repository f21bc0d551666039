// A media plug-in for the host's tests; built three times: kvx_testfake
// (variant 1), kvx_testfake2 (variant 2, a rival for "*.tfk" with a higher
// preference) and kvx_testfake22 (variant 22, an interface version the host
// must refuse). See testfake.h for what it serves.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "clipcore.h"
#include "kvutil.h"
#include "mediafile.h"
#include "testfake.h"

#ifndef FAKE_VARIANT
// The value is tested by the preprocessor and also used as a plain int in Open, CheckFile and the
// "%d" of describe, so it must stay an integer literal.
#define FAKE_VARIANT 1
#endif

namespace {

// Shared by every object of this module and handed to tests by testfakeCounters(), so counts add
// up across sources; tests should compare differences, not absolute values.
TestFakeCounters g_counters;

// The gate that holds picture reads of sources marked hold=1.
std::mutex g_holdLock;
std::condition_variable g_holdChanged;
// Read and written only under g_holdLock.
bool g_hold = false;

#if FAKE_VARIANT == 1
const FILETYPEINFO g_types[] = {
  {9001, 0, "*.tfk;*.TFKX;.tfz", "tfk - test fake", "tfk - test fake reader", 0x61, FTI_PREFERENCE_WORD(100), {}},
  {9002, 0, "*.tfw", "tfw - test fake writer", "tfw - test fake writer", 0x62, FTI_PREFERENCE_WORD(100), {}},
  {9003, 0, "*.NULLYCBCR", "null - test fake", "null - test fake source", 0x61, FTI_PREFERENCE_WORD(100), {}},
  {9004, 0, "fake://", "fake - test stream", "fake - test fake stream", 0x61, FTI_PREFERENCE_WORD(100), {}},
};
#elif FAKE_VARIANT == 2
const FILETYPEINFO g_types[] = {
  {9101, 0, "*.tfk", "tfk2 - rival fake", "tfk2 - rival test fake reader", 0x21, FTI_PREFERENCE_WORD(200), {}},
};
#else
// xMediaFile's neighbour below passes a count of 1 for this table, so a second row also needs that
// count changed.
const FILETYPEINFO g_types[] = {
  {9201, 0, "*.t22", "t22 - old fake", "t22 - fake of an old interface", 0x21, FTI_PREFERENCE_WORD(200), {}},
};
#endif

struct Params {
  int32_t width = 64;
  int32_t height = 16;
  std::string fcc = "yuv2";
  uint32_t frames = 10;
  uint32_t rate = 25;
  uint32_t scale = 1;
  uint32_t bits = 16;
  uint32_t word = 0;  // bytes a sample travels in; 0: bits / 8
  uint32_t pairs = 1;
  uint32_t seed = 3;
  bool hold = false;
};

// Reads only the first line, at most 511 characters. Keys may come in any order, a missing key
// takes its default, and false means no file, no TFK1 mark or values out of range.
bool readParams(const char* name, Params& p)
{
  FILE* f = fopen(name, "r");
  if (!f) return false;
  char line[512] = {};
  bool ok = fgets(line, sizeof line, f) != nullptr;
  fclose(f);
  if (!ok || strncmp(line, "TFK1", 4) != 0) return false;
  char fcc[16] = {};
  const char* s = line + 4;
  // Keys are passed with their leading space, so " h=" cannot match inside another word. The first
  // match wins and digits end at the first other character; a key with no number after it gives 0,
  // not the default.
  auto num = [s](const char* key, uint32_t def) {
    const char* k = strstr(s, key);
    return k ? (uint32_t)strtoul(k + strlen(key), nullptr, 10) : def;
  };
  p.width = (int32_t)num(" w=", 64);
  p.height = (int32_t)num(" h=", 16);
  p.frames = num(" frames=", 10);
  p.rate = num(" rate=", 25);
  p.scale = num(" scale=", 1);
  p.bits = num(" bits=", 16);
  p.word = num(" word=", 0);
  p.pairs = num(" pairs=", 1);
  p.seed = num(" seed=", 3);
  p.hold = num(" hold=", 0) != 0;
  if (const char* k = strstr(s, " fcc=")) sscanf(k + 5, "%15s", fcc);
  if (fcc[0]) p.fcc = fcc;
  // rate must not be zero because describe() divides by it, and 8 pairs fill the 16 channel bits
  // that Read searches. frames=0 is accepted and makes every picture read fail with the
  // past-the-end code.
  return p.width > 0 && p.height > 0 && p.rate && p.scale && p.pairs <= 8;
}

// An unknown fcc is not an error: it falls through to the yuv2 layout.
void layout(const std::string& fcc, uint32_t* code, uint16_t* bits)
{
  if (fcc == "v210") { *code = 0x76323130u; *bits = 20; }
  else if (fcc == "i420") { *code = XJQ_FCC('I', '4', '2', '0'); *bits = 12; }
  else if (fcc == "bgra") { *code = 0; *bits = 32; }
  else if (fcc == "avc1") { *code = XJQ_FCC('a', 'v', 'c', '1'); *bits = 24; }
  else { *code = XJQ_FCC('y', 'u', 'v', '2'); *bits = 16; }
}

// Counts calls that overlap on one object.
class CallGuard {
public:
  explicit CallGuard(std::atomic<int>& active) : a_(active)
  {
    // fetch_add returns the count before this call, so the first caller sees 0 and a second one
    // arriving meanwhile sees 1 and is counted. Nothing is blocked.
    if (a_.fetch_add(1) != 0) ++g_counters.overlaps;
  }
  ~CallGuard() { --a_; }

private:
  std::atomic<int>& a_;
};

class CMFTestFake : public CAMediaFile {
public:
  explicit CMFTestFake(uint32_t arg) : CAMediaFile(arg)
  {
    ++g_counters.constructed;
    g_counters.lastCtorArg = arg;
  }
  ~CMFTestFake() override
  {
    // Does nothing when the source is already closed, so closed rises once for each successful
    // open.
    Close();
    ++g_counters.destroyed;
  }

  uint32_t Open(const char* name, uint32_t access, uint32_t share, void* security, uint32_t creation,
                uint32_t flags, uint32_t fileType) override
  {
    // Counted before anything can fail, so opened includes attempts that return an error or throw.
    ++g_counters.opened;
    g_counters.lastOpenFileType = fileType;
    if (m_setOpen(name, access, share, security, creation, flags, fileType) != 0) return 0xE802300Cu;
    const char* n = name ? name : "";
    if (strstr(n, "throwopen")) throw std::runtime_error("fake open threw");
    if (strstr(n, "failopen") || (FAKE_VARIANT == 2 && strstr(n, "fail2"))) return 0xE802300Cu;
    m_open = true;
    m_fileType = fileType & 0xFFFFu;
    // A parent opens a child source through the host from inside its own open.
    if (strstr(n, "parent")) {
      m_child = mfOpen("fake://child", MF_ACCESS_READ, 1, nullptr, 3, 0x80, MF_TYPE_HOST_PICKS);
      if (!m_child) {
        m_open = false;
        return 0xE802300Cu;
      }
    }
    // A writer leaves here without reading parameters or running describe().
    if (m_fCreateFile()) {
      m_writer = true;
      return 0;
    }
    const size_t len = strlen(n);
    // The scheme matches in either case, the suffix only in capitals. The suffix has 10
    // characters, and len > 10 asks for at least one before it and keeps the pointer inside the
    // name.
    const bool synthetic = strncasecmp(n, "fake://", 7) == 0 || (len > 10 && strcmp(n + len - 10, ".NULLYCBCR") == 0);
    if (!synthetic && !readParams(n, m_p)) {
      m_open = false;
      return 0xE802300Cu;
    }
    describe();
    return 0;
  }

  uint32_t Close() override
  {
    if (!m_open) return 0;
    m_open = false;
    ++g_counters.closed;
    if (m_child && mfClose(&m_child) != 0) ++g_counters.overlaps;  // a lost child shows as an overlap
    return m_setClose();
  }

  uint32_t Read(uint32_t frame, uint32_t count, uint32_t mask, uint32_t type, DFRAME* rec,
                KV_OVERLAPPED* ov) override
  {
    CallGuard g(m_active);
    // Tested before the read type and the record, so any kind of read of this frame throws.
    // Unwinding runs the guard's destructor, which brings m_active back to 0.
    if (frame == TESTFAKE_THROW_FRAME) throw std::runtime_error("fake read threw");
    const uint32_t kind = type & MF_READ_TYPE_MASK;
    if (kind == MF_READ_VIDEO) {
      const uint32_t bytes = m_vidInfo.bmi.sizeImage;
      // A null record asks for the size, and is answered before the frame range is checked.
      if (!rec) return bytes;
      if (frame >= m_p.frames) return 0xE8024029u;
      if (!rec->data || rec->capacity < bytes) return 0xE802300Eu;
      if (m_p.hold) {
        std::unique_lock<std::mutex> lk(g_holdLock);
        // Raised under the lock before waiting, so a test can watch heldReads to know a read has
        // arrived. The guard stays active during the wait, so another Read or SetMode on this
        // object counts as an overlap.
        ++g_counters.heldReads;
        g_holdChanged.wait(lk, [] { return !g_hold; });
        --g_counters.heldReads;
      }
      // Seed 3, frame 2, byte 5 gives 14 + 65 + 303 = 382, stored as 126.
      for (uint32_t i = 0; i < bytes; ++i) rec->data[i] = testfakeVideoByte(m_p.seed, frame, i);
      rec->length = bytes;
      rec->frameNumber = (int32_t)frame;
      // Widen the window in which an unguarded caller would overlap.
      std::this_thread::yield();
      return 0;
    }
    if (kind == MF_READ_AUDIO) {
      if (!(mask & m_audioMask)) return 0xE8024023u;
      const uint32_t bps = wordBytes();
      if (!rec) return m_audioBytesPerFrame;
      // For audio, frame is the position of the first sample and count is in samples: 1920 samples
      // of 3 bytes need 1920 * 2 * 3 = 11520 bytes. The 64-bit product cannot wrap before the
      // capacity check.
      const uint64_t bytes = (uint64_t)count * 2 * bps;
      if (!rec->data || rec->capacity < bytes) return 0xE802300Eu;
      // One read delivers one pair, the lowest in the mask: 0x0C gives pair 1, channels 2 and 3.
      uint32_t pair = 0;
      while (pair < 16 && !((mask >> (2 * pair)) & 3u)) ++pair;
      uint8_t* d = rec->data;
      for (uint32_t s = 0; s < count; ++s)
        for (uint32_t c = 0; c < 2; ++c) {
          uint32_t w = testfakeAudioWord(m_p.seed, (uint64_t)frame + s, pair * 2 + c);
          if (m_p.bits < 32) w &= ~((1u << (32 - m_p.bits)) - 1);
          // Writes the top bps bytes, lowest first. With 16 bits, 0x12345600 is cut to 0x12340000
          // and goes out as 34 12; in 4-byte words it is 00 00 34 12.
          for (uint32_t k = 0; k < bps; ++k) *d++ = (uint8_t)(w >> (8 * (4 - bps + k)));
        }
      rec->length = (uint32_t)bytes;
      return 0;
    }
    return CAMediaFile::Read(frame, count, mask, type, rec, ov);
  }

  uint32_t Write(uint32_t frame, uint32_t count, uint32_t mask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override
  {
    if (!m_writer) return CAMediaFile::Write(frame, count, mask, type, rec, ov);
    if (!rec) return m_vidInfo.bmi.sizeImage;
    ++g_counters.writes;
    g_counters.lastWriteType = type;
    g_counters.lastWriteBytes = rec->length;
    // Keeps at most 64 bytes, while lastWriteBytes holds the full length. The array is not atomic,
    // so read it only once the write has returned.
    if (rec->data) memcpy(g_counters.lastWrite, rec->data, rec->length < 64 ? rec->length : 64);
    return 0;
  }

  uint32_t SetMode(MEDIACMD* cmd) override
  {
    CallGuard g(m_active);
    std::this_thread::yield();
    if (cmd->command == MCMD_SET_ITEM && cmd->item == 64016) {
      g_counters.colourSpace = cmd->value;
      g_counters.colourTransfer = cmd->start;
      ++g_counters.colourSets;
    }
    // The colour item is only noted above; the base class still handles it and gives the result.
    return CAMediaFile::SetMode(cmd);
  }

private:
  void describe()
  {
    uint32_t code;
    uint16_t bits;
    layout(m_p.fcc, &code, &bits);
    m_vidInfo.bmi.width = m_p.width;
    m_vidInfo.bmi.height = m_p.height;
    m_vidInfo.bmi.compression = code;
    m_vidInfo.bmi.bitCount = bits;
    m_vidInfo.rate = m_p.rate;
    m_vidInfo.scale = m_p.scale;
    m_vidInfo.length = m_p.frames;
    m_vidInfo.fileType = m_fileType;
    m_fixXJQStruct(&m_vidInfo);
    // Read takes sizeImage as the picture's length, so a layout that leaves it at zero gets a
    // fixed 4096 bytes.
    if (!m_vidInfo.bmi.sizeImage) m_vidInfo.bmi.sizeImage = m_vidInfo.suggestedBufferSize = 4096;
    m_sysInfo.width = m_p.width;
    m_sysInfo.height = m_p.height;
    m_sysInfo.rate = m_p.rate;
    m_sysInfo.scale = m_p.scale;
    m_sysInfo.length = m_sysInfo.totalFrames = m_p.frames;
    m_sysInfo.fileType = m_fileType;
    snprintf(m_sysInfo.typeName, sizeof m_sysInfo.typeName, "test fake %d", FAKE_VARIANT);
    m_videoMask = 1;
    m_audioMask = 0;
    // Two bits a pair: two pairs give 0x3 | 0xC = 0xF.
    for (uint32_t p = 0; p < m_p.pairs; ++p) m_audioMask |= 3u << (2 * p);
    if (m_p.pairs) {
      m_audInfo.wfx.formatTag = 1;
      m_audInfo.wfx.channels = (uint16_t)(2 * m_p.pairs);
      m_audInfo.wfx.samplesPerSec = 48000;
      m_audInfo.wfx.bitsPerSample = (uint16_t)m_p.bits;
      // 10 frames at 25/1 give 10 * 48000 / 25 = 19200 samples; the 64-bit product keeps long
      // clips from wrapping.
      m_audInfo.length = (uint32_t)((uint64_t)m_p.frames * 48000 * m_p.scale / m_p.rate);
      m_recalcAudio();
      if (m_p.word) {
        // Samples left-justified in wider words: the frames say so.
        m_audInfo.wfx.blockAlign = (uint16_t)(m_audInfo.wfx.channels * m_p.word);
        m_audInfo.wfx.avgBytesPerSec = m_audInfo.wfx.samplesPerSec * m_audInfo.wfx.blockAlign;
        // Must follow m_recalcAudio() to replace its figure. It counts two channels because a read
        // hands out one pair, whereas blockAlign covers all channels.
        m_audioBytesPerFrame = m_samplesPerFrame * 2 * m_p.word;
        m_audioReadSize = m_audioBytesPerFrame;
      }
    }
    m_info.text[8] = static_cast<char*>(KVAlloc(sizeof TESTFAKE_TITLE));
    if (m_info.text[8]) memcpy(m_info.text[8], TESTFAKE_TITLE, sizeof TESTFAKE_TITLE);
    m_startTC = TESTFAKE_START_TC;
    m_streams[0] = m_AllocAStream();
    if (m_streams[0]) {
      m_streams[0]->kind = MFSTREAM_VIDEO;
      // The format is copied, so m_vidInfo must be complete by now.
      m_streams[0]->format.video = m_vidInfo;
    }
    for (uint32_t p = 0; p < m_p.pairs; ++p) {
      tagMFSTREAMHOLDER* h = m_AllocAStream();
      if (!h) continue;
      h->kind = MFSTREAM_AUDIO;
      h->format.audio = m_audInfo;
      m_streams[MF_AUDIO_STREAM_BASE + p] = h;
    }
  }

  uint32_t wordBytes() const { return m_p.word ? m_p.word : m_p.bits / 8; }

  Params m_p;
  bool m_open = false;
  bool m_writer = false;
  MFHANDLE m_child = nullptr;
  std::atomic<int> m_active{0};
};

uint32_t CheckFile(const char* path, uint32_t flags)
{
  ++g_counters.probes;
  g_counters.lastProbeFlags = flags;
  const char* p = path ? path : "";
  if (FAKE_VARIANT == 1 && strstr(p, "refuse1")) return MF_CHECK_REFUSE;
  if (FAKE_VARIANT == 2 && strstr(p, "lowpref")) return MF_CHECK_REFUSE;
  return MF_CHECK_TAKE;
}

} // namespace

extern "C" __attribute__((visibility("default"))) TestFakeCounters* testfakeCounters() { return &g_counters; }

extern "C" __attribute__((visibility("default"))) void testfakeHoldReads(int on)
{
  {
    std::lock_guard<std::mutex> lk(g_holdLock);
    // Changed under the lock so that a read between testing the flag and going to sleep cannot
    // miss the wake-up.
    g_hold = on != 0;
  }
  g_holdChanged.notify_all();
}

#if FAKE_VARIANT == 22
// An interface older than the host's: the version answer is 22.
extern "C" __attribute__((visibility("default"))) uint32_t xCheckVersionAndFile(const char* path,
                                                                                uint32_t indexOrFlags, void* out)
{
  uint32_t r = kvx::checkVersionAndFile(g_types, 1, CheckFile, path, indexOrFlags, out);
  // Only the version answer is replaced; every other result passes through unchanged.
  return r == MF_INTERFACE_VERSION ? 22u : r;
}
extern "C" __attribute__((visibility("default"))) intptr_t xMediaFile(CAMediaFile* object, uint32_t command,
                                                                      void* argument)
{
  return kvx::mediaFile<CMFTestFake>(object, command, argument);
}
#else
KVX_PLUGIN_ENTRIES(g_types, CheckFile, CMFTestFake)
#endif

// avloop: records one board channel through the av* calls while the preview
// engine plays a file out of another, on the simulated cards the file named
// by LUMRIX_BOARDSIM describes (cable the player's output to the recorder's
// input there, and give the farm a clock).
//
//   avloop --board=M|NAME [--play-board=NAME] --frames=K --out=DIR [--play=FILE] [--md5] [--pairs=P] [--timeout=S] [--vanc] [--compression=C]
//
// --board=M    the recorder opens board M (the first free channel from the
//              M-th on); the engine, opened first, plays out of the first
//              channel and keeps the second as its key partner (on an AJA
//              device this run chooses the key, "AlphaChromaSource" 2), so
//              with M = 2 the recorder holds the third (cable SDI 1 into
//              SDI 3).
// --board=NAME the recorder opens the source NAME instead (a board found
//              by name, e.g. mtx://rec on the media fabric).
// --play-board=NAME  the engine's channel opens the source NAME (its
//              "SourceName" setting) instead of the first board found.
// --frames=K   frames to record; the record ends after K (exit 1 when the
//              time runs out first). Pictures without sound before the
//              first with sound (the still an output shows before play)
//              are logged as "still N time T" and not counted, and so are
//              silent ones before the first with a sound (the sync frames
//              an output sends until a play's start): "sync N time T".
// --out=DIR    DIR/pictures.md5 (--md5: one "N md5" line a frame) or
//              DIR/frame-NNNNN.raw (the picture as the board delivered it),
//              DIR/pairP.s32 (the s32le samples of stereo pair P, 1-8, of
//              the first P pairs) and DIR/frames.log: one line a frame,
//              "frame N time T tc T1 T2 samples S", followed for a frame
//              with captions by "cc N flags F HEX" (the caption part of
//              its caption area, captionLength bytes).
// --play=FILE  what the engine plays (none: only record).
// --timeout=S  seconds for the whole run (default 120).
// --idle=S     once a frame is recorded, end the record when no picture
//              comes for S seconds (default: wait for the timeout).
// --vanc       frame buffers with their vertical interval (captions and
//              ancillary data ride there).
// --compression=C  the recorder's "Compression" setting (its board key),
//              e.g. 8192 for v210 on boards that take it from there, 0x4000
//              for RGB, or a codec row; it stands over the format the
//              engine wrote (a board opened by name gets it once the
//              engine's channel has opened, as both share the first key).
//
// Exit code 0 when K frames were recorded; 3 when the board stopped the
// record itself before K (its input lost in production mode); 1 otherwise;
// 2 for bad usage.
//
// --record-now the record command carries the clock time it is sent at
//              (boards whose plain record starts a while later, such as the
//              Bluefish back-end's half second, record from then on).
// --sound-numbering=own|picture  how the board marks a frame's sound:
//              picture (the default) with its picture's frame number; own
//              numbered by its own count and timed with the picture before
//              (the Bluefish back-end). A record goes with the picture it
//              is marked for, whichever queue this loop reads first.
// --play-delay=N the player's cued start N frames after its play command
//              (its "PlayDelay"): the input carries the cued still before
//              the clip's first picture even when the machine's load holds
//              the player back.
//
// Timecode options:
// --tcsource=C the recorder's timecode source (its item 7: 2 VITC first,
//              4 LTC, 8 time of day); its record then takes the source
//              timecode (the data channel on), and each frame's line in
//              frames.log is preceded by "tc2 N T2 U2" (its second
//              timecode and user bits, hexadecimal; the frame line's two
//              words are the first timecode and its user bits).
// --ltc=CH     LTC in sound channel CH (1-8): the engine's output writes
//              it there, the recorder reads it (with --tcsource=4).
// --vitc=L     VITC on line L of the vertical interval ("VITCLine0", with
//              --vanc): the engine's output writes each frame's timecode
//              there, the recorder reads it back into its second timecode.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "boardsim.h"
#include "devio.h"
#include "dframe.h"
#include "kvconfigkeys.h"
#include "kvpreview.h"
#include "kvutil.h"
#include "mediacmd.h"
#include "soundpairing.h"
#include "vclock.h"

namespace {

int usage(FILE* to)
{
  fprintf(to, "usage: avloop --board=M|NAME [--play-board=NAME] --frames=K --out=DIR [--play=FILE] [--md5] [--pairs=P] [--timeout=S] [--idle=S] [--vanc] [--record-now] [--play-delay=N]\n"
              "  records board channel M through av* (pictures or their MD5s, an s32le file a pair,\n"
              "  a per-frame log: number, time, timecodes, caption bytes) while the engine plays FILE out of the\n"
              "  device's first channel; the cards come from the file LUMRIX_BOARDSIM names.\n");
  fprintf(to, "  [--compression=C] the recorder's Compression setting (8192: v210).\n");
  fprintf(to, "  [--idle=S] once a frame is recorded, the record ends after S seconds without a picture.\n");
  fprintf(to, "  [--vitc=L] VITC on line L of the vertical interval (with --vanc), written on play, read on record.\n");
  fprintf(to, "  [--sound-numbering=own|picture] sound marked by its own count (Bluefish) or its picture's number.\n");
  fprintf(to, "  --board=NAME records the source NAME (e.g. mtx://rec) instead of board M;\n"
              "  [--play-board=NAME] the engine plays out of the source NAME (e.g. mtx://play).\n");
  fprintf(to, "  timecode: [--tcsource=C] the recorder's source (2 VITC first, 4 LTC, 8 time of day),\n"
              "  [--ltc=CH] LTC in sound channel CH (1-8) written by the output, read by the recorder.\n");
  return to == stdout ? 0 : 2;
}

std::wstring widen(const char* s)
{
  std::wstring w((size_t)kvStr_UTF8_to_wide(s, -1, nullptr, 0) + 1, L'\0');
  kvStr_UTF8_to_wide(s, -1, &w[0], (uint32_t)w.size());
  w.pop_back();
  return w;
}

std::string md5Hex(const uint8_t* p, size_t n)
{
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(p, n, d, &len, EVP_md5(), nullptr) != 1) return "";
  std::string out;
  char hex[3];
  for (unsigned int i = 0; i < len; ++i) {
    snprintf(hex, sizeof hex, "%02x", d[i]);
    out += hex;
  }
  return out;
}

bool parseCount(const char* s, long lo, long hi, long* v)
{
  char* end = nullptr;
  const long n = strtol(s, &end, 10);
  if (end == s || *end || n < lo || n > hi) return false;
  *v = n;
  return true;
}

struct Files {
  FILE* log = nullptr;
  FILE* md5 = nullptr;
  std::vector<FILE*> pairs;
  ~Files()
  {
    if (log) fclose(log);
    if (md5) fclose(md5);
    for (FILE* f : pairs)
      if (f) fclose(f);
  }
};

} // namespace

int main(int argc, char** argv)
{
  long board = 0, frames = 0, pairs = 8, timeout = 120, idle = 0, tcSource = -1, ltc = 0, compression = -1, playDelay = -1,
       vitcLine = 0;
  const char* out = nullptr;
  const char* play = nullptr;
  const char* boardName = nullptr;
  const char* playBoard = nullptr;
  bool md5 = false, vanc = false, recordNow = false;
  avloop::SoundNumbering soundNumbering = avloop::SoundNumbering::Picture;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (strcmp(a, "--help") == 0) return usage(stdout);
    if (strcmp(a, "--md5") == 0) md5 = true;
    else if (strcmp(a, "--vanc") == 0) vanc = true;
    else if (strcmp(a, "--record-now") == 0) recordNow = true;
    else if (strcmp(a, "--sound-numbering=own") == 0) soundNumbering = avloop::SoundNumbering::Own;
    else if (strcmp(a, "--sound-numbering=picture") == 0) soundNumbering = avloop::SoundNumbering::Picture;
    else if (strncmp(a, "--play-delay=", 13) == 0) {
      if (!parseCount(a + 13, 0, 300, &playDelay)) return usage(stderr);
    } else if (strncmp(a, "--board=", 8) == 0) {
      // A number, or a source name (it holds a ':').
      if (strchr(a + 8, ':')) boardName = a + 8;
      else if (!parseCount(a + 8, 2, 16, &board)) return usage(stderr);
    } else if (strncmp(a, "--play-board=", 13) == 0) {
      if (!strchr(a + 13, ':')) return usage(stderr);
      playBoard = a + 13;
    } else if (strncmp(a, "--frames=", 9) == 0) {
      if (!parseCount(a + 9, 1, 1000000, &frames)) return usage(stderr);
    } else if (strncmp(a, "--pairs=", 8) == 0) {
      if (!parseCount(a + 8, 0, 8, &pairs)) return usage(stderr);
    } else if (strncmp(a, "--timeout=", 10) == 0) {
      if (!parseCount(a + 10, 1, 86400, &timeout)) return usage(stderr);
    } else if (strncmp(a, "--idle=", 7) == 0) {
      if (!parseCount(a + 7, 1, 86400, &idle)) return usage(stderr);
    } else if (strncmp(a, "--tcsource=", 11) == 0) {
      if (!parseCount(a + 11, 0, 0x10000000, &tcSource)) return usage(stderr);
    } else if (strncmp(a, "--compression=", 14) == 0) {
      if (!parseCount(a + 14, 0, 0x7FFFFFFF, &compression)) return usage(stderr);
    } else if (strncmp(a, "--ltc=", 6) == 0) {
      if (!parseCount(a + 6, 1, 8, &ltc)) return usage(stderr);
    } else if (strncmp(a, "--vitc=", 7) == 0) {
      if (!parseCount(a + 7, 4, 64, &vitcLine)) return usage(stderr);
    } else if (strncmp(a, "--out=", 6) == 0) out = a + 6;
    else if (strncmp(a, "--play=", 7) == 0) play = a + 7;
    else return usage(stderr);
  }
  if ((!board && !boardName) || !frames || !out || !*out) return usage(stderr);
  if (!getenv("LUMRIX_BOARDSIM")) {
    fprintf(stderr, "avloop: LUMRIX_BOARDSIM names no card file\n");
    return 1;
  }

  Files files;
  const std::string dir = out;
  files.log = fopen((dir + "/frames.log").c_str(), "w");
  if (md5) files.md5 = fopen((dir + "/pictures.md5").c_str(), "w");
  for (long p = 0; p < pairs; ++p) files.pairs.push_back(fopen((dir + "/pair" + std::to_string(p + 1) + ".s32").c_str(), "wb"));
  bool opened = files.log && (!md5 || files.md5);
  for (FILE* f : files.pairs) opened = opened && f;
  if (!opened) {
    fprintf(stderr, "avloop: cannot write into %s\n", out);
    return 1;
  }

  // Settings of this run only: the device split into its channels, so the
  // engine and the recorder each hold one.
  kvCFGDisableSave(1);
  uint32_t on = 1, channels = 16, bits = 32;
  kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_XJQUNC, "UseBothBoardChannels", &on, 1);
  if (ltc) {
    uint32_t ch = uint32_t(ltc);
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_DEVIO, "SmpteAudioEnabled", &on, 1);
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_DEVIO, "SmpteAudioEncodeChannel", &ch, 1);
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_DEVIO, "SmpteAudioDecodeChannel", &ch, 1);
  }
  // Sound in 32-bit words both ways, as the s32le files hold it.
  kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "AudioBits", &bits, 1);
  kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_CONFIG, "MaxIntChannels", &channels, 1);
  if (vanc) kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "VerticalBlankEnabled", &on, 1);
  if (vitcLine) {
    uint32_t line = uint32_t(vitcLine);
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_XJQUNC, "VITCLine0", &line, 1);
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_XJQUNC, "VITCGenerate", &on, 1);
  }
  if (playDelay >= 0) {
    uint32_t v = uint32_t(playDelay);
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "PlayDelay", &v, 1);
  }
  if (compression >= 0 && !boardName) {
    uint32_t v = uint32_t(compression);
    const std::string key = KVCFG_XJQ_INTERNAL_PREFIX + std::to_string(board - 1);
    kvCFGValueDword(KV_CFG_SHARED, key.c_str(), "Compression", &v, 1);
  }

  // The engine's AJA channel keeps its partner only for a chosen key; the
  // recorder's channel numbering above counts on that pair.
  if (!boardsim::BoardSimDevices(boardsim::Kit::Aja).empty()) {
    uint32_t key = 2;
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_XJQUNC, "AlphaChromaSource", &key, 1);
  }

  if (playBoard)
    kvCFGValueString(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "SourceName", const_cast<char*>(playBoard), nullptr, 1);

  // The engine first: it takes the first channel and sets the format the
  // recorder then opens with.
  KVPREVIEW e = nullptr;
  if (play) {
    const std::wstring path = widen(play);
    if (KVPreview_Open(path.c_str(), nullptr, KVPREVIEW_MODE_NORMAL, 0x100u, &e) != 0) {
      fprintf(stderr, "avloop: the engine cannot open %s\n", play);
      return 1;
    }
    if (KVPreview_HasOutput(e) != 1) {
      fprintf(stderr, "avloop: the engine has no board to play %s on\n", play);
      KVPreview_Close(e);
      return 1;
    }
  }
  // A board opened by name keeps its settings under the first key, the one
  // the engine's open wrote its own format into: the recorder's compression
  // goes there once the engine's channel has opened.
  if (compression >= 0 && boardName) {
    uint32_t v = uint32_t(compression);
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "Compression", &v, 1);
  }
  // Boards that keep their settings under their own channel's key (the
  // Bluefish back-end) open the recorder with the format the engine set.
  if (!boardName) {
    const std::string own = "XJQ\\Internal" + std::to_string(board - 1);
    for (const char* name : {"SignalFormat", "Bits", "Compression", "AudioBits", "VerticalBlankEnabled"}) {
      if (compression >= 0 && strcmp(name, "Compression") == 0) continue;   // the recorder's own, from --compression
      uint32_t v = 0;
      if (kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, name, &v, 0) == 0)
        kvCFGValueDword(KV_CFG_SHARED, own.c_str(), name, &v, 1);
    }
  }
  AvHandle* h = boardName ? avOpen(1, 0xFFFF, AV_OPEN_NAME, const_cast<char*>(boardName), nullptr, 0, nullptr)
                          : avOpen(1, 0xFFFF, uint32_t(board - 1), nullptr, nullptr, 0, nullptr);
  if (!h) {
    if (boardName) fprintf(stderr, "avloop: board %s does not open\n", boardName);
    else fprintf(stderr, "avloop: board %ld does not open\n", board);
    if (e) KVPreview_Close(e);
    return 1;
  }
  MEDIACMD c;
  // The recorder counts timecodes in the clip's type, as the engine told
  // its own output (a board that takes the type from what it records keeps
  // doing so).
  if (e) {
    const int32_t type = KVPreview_CurTcType(e, 0);
    switch (type) {
    case 1: case 2: case 4: case 8: case 16: case 32: case 34: case 64: case 68: case 69: case 128: case 132:
      mcmdBuildSetItem(&c, 8, type);
      avSetMode(&h, &c);
      break;
    default: break;
    }
  }
  if (tcSource >= 0) {
    mcmdBuildSetItem(&c, 7, int32_t(tcSource));
    avSetMode(&h, &c);
  }
  initMediaCmd(&c, 3);
  if (tcSource >= 0) {
    c.flags = MCMDF_MASKS;
    c.dataMask = 1;
  }
  if (recordNow) {
    c.flags |= 0x10006u;
    c.item = int32_t(vsyncGetCurMs());
  }
  avSetMode(&h, &c);
  if (e) KVPreview_Play(e);

  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
  long got = 0;
  bool failed = false, stopped = false, recordSeen = false, quiet = false;
  auto lastPicture = std::chrono::steady_clock::now();
  // A pair's record read before its picture came (a later pass's sound).
  std::vector<DFRAME*> held(size_t(pairs), nullptr);
  // The sound of the frame in hand, a pair each, written once the frame counts.
  std::vector<std::string> frameSound(static_cast<size_t>(pairs));
  avloop::PictureMark prev{0, 0};
  bool havePrev = false;
  while (got < frames && std::chrono::steady_clock::now() < until && !failed) {
    DFRAME* v = nullptr;
    if (avGetRecFrame(&h, 1, 1, &v) != 0 || !v) {
      // A record the board ended itself (its input lost, or a timed start
      // it missed, in production mode) brings no more frames once its queue
      // is empty: the state is read before the queue, so a frame queued
      // before the stop is seen. Before the first frame only a record the
      // board was seen in counts as ended.
      const uint32_t state = avStatus(h, 1, AV_FLAG_VIDEO);
      const bool inRecord = state == 3 || state == 20;
      if (inRecord) recordSeen = true;
      if (!inRecord && (got > 0 || recordSeen) && avBufsInRecQ(&h, 1, AV_FLAG_VIDEO) == 0) {
        stopped = true;
        break;
      }
      // An input that sends nothing more (a play that ended early, its
      // frames dropped while the host was held up) ends the record.
      if (idle && got > 0 && std::chrono::steady_clock::now() - lastPicture > std::chrono::seconds(idle)) {
        quiet = true;
        break;
      }
      // Nothing recorded yet: the next frame is a clock tick away.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    // The pictures an output shows before play (the still of the first
    // frame) come without sound: they are logged, not kept. Each record
    // goes with the picture the board marks it for, however far the two
    // queues have run ahead of this loop.
    lastPicture = std::chrono::steady_clock::now();
    const avloop::PictureMark pic{v->frameNumber, v->ms};
    uint32_t samples = 0;
    bool sound = true;
    for (std::string& d : frameSound) d.clear();
    for (long p = 0; p < pairs && !failed; ++p) {
      DFRAME* a = nullptr;
      const uint32_t mask = 3u << (2 * p);
      avloop::SoundMatch m = avloop::SoundMatch::Later;
      for (;;) {
        if (held[size_t(p)]) {
          a = held[size_t(p)];
          held[size_t(p)] = nullptr;
        } else if (avGetRecFrame(&h, mask, 0, &a) != 0 || !a) {
          a = nullptr;
          // A board queues a pass's sound before its picture: none yet
          // before the first frame with sound is a still; later the sound
          // is only late.
          if (got == 0 && p == 0) break;
          if (std::chrono::steady_clock::now() >= until) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          continue;
        }
        m = avloop::matchSound(soundNumbering, pic, havePrev ? &prev : nullptr, {a->frameNumber, a->ms});
        if (m != avloop::SoundMatch::Stale) break;
        fprintf(stderr, "avloop: sound %d of pair %ld has no picture (picture %d now): dropped\n", a->frameNumber,
                p + 1, pic.number);
        avFreeFrame(&h, mask, 0, a);
        a = nullptr;
      }
      if (a && m == avloop::SoundMatch::Later) {
        held[size_t(p)] = a;
        a = nullptr;
      }
      if (!a) {
        if (p == 0) {
          sound = false;
          break;
        }
        fprintf(stderr, "avloop: frame %ld has no sound of pair %ld\n", got, p + 1);
        failed = true;
        break;
      }
      frameSound[size_t(p)].assign(reinterpret_cast<const char*>(a->data), a->length);
      if (p == 0) samples = a->length / 8;
      avFreeFrame(&h, mask, 0, a);
    }
    prev = pic;
    havePrev = true;
    if (!sound && got == 0 && pairs > 0) {
      fprintf(files.log, "still %d time %u\n", v->frameNumber, v->ms);
      avFreeFrame(&h, 1, 1, v);
      continue;
    }
    // Frames an output sends while its start is still ahead (the sync
    // frames of a play's delay) carry silence: before the first frame with
    // a sound they are logged, not kept.
    if (got == 0 && pairs > 0 && !failed) {
      bool silent = true;
      for (const std::string& d : frameSound)
        if (d.find_first_not_of('\0') != std::string::npos) silent = false;
      if (silent) {
        fprintf(files.log, "sync %d time %u\n", v->frameNumber, v->ms);
        avFreeFrame(&h, 1, 1, v);
        continue;
      }
    }
    for (long p = 0; p < pairs && !failed; ++p) {
      const std::string& d = frameSound[size_t(p)];
      if (fwrite(d.data(), 1, d.size(), files.pairs[size_t(p)]) != d.size()) failed = true;
    }
    if (md5) fprintf(files.md5, "%ld %s\n", got, md5Hex(v->data, v->length).c_str());
    else {
      char name[32];
      snprintf(name, sizeof name, "/frame-%05ld.raw", got);
      FILE* f = fopen((dir + name).c_str(), "wb");
      if (!f || fwrite(v->data, 1, v->length, f) != v->length) failed = true;
      if (f) fclose(f);
    }
    if (tcSource >= 0) fprintf(files.log, "tc2 %d %08x %08x\n", v->frameNumber, v->tc2, v->ub2);
    fprintf(files.log, "frame %d time %u tc %08x %08x samples %u\n", v->frameNumber, v->ms, v->tc1, v->ub1, samples);
    if (v->captionLength) {
      const uint32_t n = v->captionLength < DFRAME_CAPTION_BYTES ? v->captionLength : DFRAME_CAPTION_BYTES;
      fprintf(files.log, "cc %ld flags %08x ", got, v->captionFlags);
      for (uint32_t i = 0; i < n; ++i) fprintf(files.log, "%02x", v->caption[i]);
      fprintf(files.log, "\n");
    }
    avFreeFrame(&h, 1, 1, v);
    ++got;
  }
  for (size_t p = 0; p < held.size(); ++p)
    if (held[p]) avFreeFrame(&h, 3u << (2 * p), 0, held[p]);
  initMediaCmd(&c, 0);
  avSetMode(&h, &c);
  avClose(&h);
  if (e) KVPreview_Close(e);
  boardsim::BoardSimStopClock();
  if (stopped) fprintf(stderr, "avloop: the board stopped the record after %ld of %ld frames\n", got, frames);
  else if (quiet) fprintf(stderr, "avloop: no picture for %ld s after %ld of %ld frames\n", idle, got, frames);
  else if (got < frames) fprintf(stderr, "avloop: %ld of %ld frames recorded\n", got, frames);
  if (failed) return 1;
  if (stopped) return 3;
  return got == frames ? 0 : 1;
}

// pe_play: opens a file through the preview engine without a window, plays
// it once and prints the frame numbers its output received, one a line.
//
//   pe_play [--output=record|display|memory|board] [--speed=X] [--mode=N] [--timeout=S] [--hash] [--scopes=T,T,...]
//           [--paused [--scopes-after-shown]] [--pause-at=N] [--board=NAME] [--start-at=N]
//           [--production-mode=N] [--target=WxH] [--show=N [--no-events]] [--open-flags=F]
//           [--exit-unclosed=MS] FILE
//
// With --hash (record output) each line also carries the picture's size and
// its 64-bit FNV-1a hash: "frame N bytes B hash H" (H in hex).
//
// --output=record (the default) plays to a recording output inside this
// program; --output=display uses the display board the hardware layer
// offers (a window on the X display); --output=memory the same board with
// its memory renderer, no display needed; --output=board a channel of the
// simulated cards the file LUMRIX_BOARDSIM names (give it a clock line).
// With the display and the simulated boards the frames are followed through
// the engine's position. After play on a simulated board each picture an
// SDI output of the first device sent is printed, oldest first: "sent K N md5 M
// samples S tick T eotf E" (K: the output, N: the picture's place in what it sent,
// S: samples a channel, T: the farm's clock tick, E: the HDR transfer the
// card sent beside it, 0 SDR, 2 PQ, 3 HLG, -1 none; M of the picture below
// the card's vertical interval where a KONA sent one above it), then each tick a
// channel's output under-ran: "underrun C tick T" (C 0 on a DeckLink card,
// whose scheduler counts its own). Exit code 0 when play
// reached the end; 1 when no output opens or play does not end in time.
// --board=NAME (with --output=board) plays out of the source NAME, a board
// found by name such as mtx://play on the media fabric, instead of the
// first board found (the engine's channel's "SourceName" setting).
//
// --scopes=T,... shows scope type T in slot 0, the next in slot 1 ... (at
// most six) on the output's scope engine, through the engine's mode items
// as an application sends them; after play each slot prints "scope slot N
// type T frames F" (F: the frames its worker took). With a status scope
// (12) the analysis prints "analysed N dropped D", a line "quality frame F
// ymax Y brng B events E" per frame judged (E: the checks that wrote
// an event, in hex), and after close the events logged:
// "event KEY TIMECODE". An 8-bit histogram scope (6) prints "histogram
// slot N frame F peak P": the highest luma code of its last pass.
//
// --pause-at=N pauses once the position reaches frame N, as a user does
// (KVPreview_Pause), prints "paused P state S" (P: the engine's position
// once the output reads paused, S: the output's state), lets a simulated
// card send five ticks more, then plays on to the end.
//
// --production-mode=N (with --output=board) runs with the process's
// "ProductionMode" N for this run only (0: a card's output that runs dry
// does not pause the play).
//
// --start-at=N (with --output=board) starts play at a time: N ticks of the
// farm's clock (its clock line) after the tick at which play is asked for.
// The whole run then keeps the timing clock on the farm's ticks (tick T is
// T periods), so a time names a tick. The engine has no play with a start
// time of its own: the play block carries it (flags 0x10016, the time in
// the item word) and goes straight to the engine's output, as a host sends
// it to a board; the engine's play follows, which a board already started
// takes as going on. Prints "start tick T" (the tick named) first.
//
// --target=WxH places the output's picture as a program without a window
// of its own does: KVPreview_TargetRect(e, -1, -1, W, H) after the open.
// --show=N (with --output=display) never plays: it seeks to frame N, prints
// "shown N" once the engine stands on it, and keeps the picture up until
// its standard input ends or the time is up (exit code 0 on the former).
// --no-events (with --show) holds it as a console program does: it only
// waits, handling no window events at all.
// --open-flags=F opens the engine with the flags F (with --output=display),
// e.g. 0x40000700 for a caller that takes the pictures itself.
// --exit-unclosed=MS (with --output=display) plays and seeks for MS
// milliseconds while a second thread of this program keeps placing the
// picture (KVPreview_TargetRect), then calls exit(0) without closing the
// engine; the placing thread is stopped and joined by a static's destructor
// at exit, as a program's own teardown does. Exit code 0 once exit is done.
//
// --paused never plays: the file stays on the picture shown at open until
// a status scope has judged a frame (exit code 0) or the time is up (1).
// --scopes-after-shown turns the scopes on only once the board has handed
// the picture shown at open to its scope engine (while that was still off).
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>
#include <string>
#include <thread>

#include <openssl/evp.h>

#include "boardsim.h"
#include "decklinkapi.h"
#include "kvconfigkeys.h"
#include "kvpreview.h"
#include "mediacmd.h"
#include "wavevector.h"
#include "kvutil.h"
#include "kvlog.h"
#include "deviomonitor.h"
#include "recordingoutput.h"
#include "../../../support/scopeitem.h"
#include "../../../../modules/previewengine/kvpreviewengine/previewbase.h"
#include "vclock.h"
#include "vgawindow.h"

namespace {

// The command line's UTF-8 name as the engine's wide path.
std::wstring widen(const char* s)
{
  std::wstring w((size_t)kvStr_UTF8_to_wide(s, -1, nullptr, 0) + 1, L'\0');
  kvStr_UTF8_to_wide(s, -1, &w[0], (uint32_t)w.size());
  w.pop_back();
  return w;
}

int usage(FILE* to = stderr)
{
  fprintf(to, "usage: pe_play [--output=record|display|memory|board] [--speed=X] [--mode=N] [--timeout=S] [--hash] "
              "[--scopes=T,T,...] [--paused [--scopes-after-shown]] [--pause-at=N] [--board=NAME] [--start-at=N] [--production-mode=N] "
              "[--target=WxH] [--show=N [--no-events]] [--open-flags=F] [--exit-unclosed=MS] FILE\n");
  fprintf(to, "  --board=NAME  with --output=board: play out of the source NAME (e.g. mtx://play on the media\n"
              "                fabric) instead of the first board found.\n");
  fprintf(to, "  --start-at=N  with --output=board: play starts N ticks of the simulated cards' clock after it\n"
              "                is asked for (the cards' file needs a clock line).\n");
  fprintf(to, "  --production-mode=N  with --output=board: the process's \"ProductionMode\" for this run.\n");
  return to == stdout ? 0 : 2;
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

// The card's vertical interval above the picture in its frame buffer, as
// the output answers item 318: its bytes and the picture's below it (0:
// none).
struct CardInterval {
  size_t bytes = 0, picture = 0;
};

__attribute__((no_sanitize("vptr"))) CardInterval askInterval(KVPREVIEW e)
{
  MEDIACMD c;
  initMediaCmd(&c, MCMD_GET_ITEM);
  c.flags = 0x10040;
  c.item = 318;
  CardInterval iv;
  if (reinterpret_cast<CPreviewEngine*>(e)->OutputSetMode(&c) == -1 || c.value <= 0 || c.start <= c.end || c.end <= 0)
    return iv;
  // The buffer's lines (start) hold the picture's (end) below the interval.
  const size_t line = size_t(c.value) / size_t(c.start - c.end);
  iv.bytes = size_t(c.value);
  iv.picture = line * size_t(c.end);
  return iv;
}

// What each SDI output of the first simulated device sent (the first
// device of the first kit the card file names), one line a picture. A
// KONA's picture that went out below the card's vertical interval is hashed
// below it: the picture the engine played.
void printSent(const CardInterval& interval)
{
  std::shared_ptr<boardsim::Device> d;
  bool deckLink = false, aja = false;
  for (boardsim::Kit kit : {boardsim::Kit::Aja, boardsim::Kit::Bluefish, boardsim::Kit::DeckLink, boardsim::Kit::DekTec,
                            boardsim::Kit::Deltacast, boardsim::Kit::Matrox})
    if (!d) {
      d = boardsim::BoardSimDevice(kit, 0);
      deckLink = d && kit == boardsim::Kit::DeckLink;
      aja = d && kit == boardsim::Kit::Aja;
    }
  if (!d) return;
  for (int k = 1; k <= 8; ++k) {
    size_t n = 0;
    // A DeckLink card's scheduler runs its own output: its one SDI output
    // is what that card showed.
    const std::vector<boardsim::SimFrame> sent =
        deckLink ? (k == 1 ? decklink::SimShown(d->Id()) : std::vector<boardsim::SimFrame>()) : d->OutputDump(k);
    for (const boardsim::SimFrame& f : sent) {
      const size_t samples = f.audioChannels > 0 ? f.audio.size() / size_t(f.audioChannels) : 0;
      const size_t skip =
          aja && interval.bytes && f.video.size() == interval.bytes + interval.picture ? interval.bytes : 0;
      printf("sent %d %zu md5 %s samples %zu tick %lld eotf %d\n", k, n++,
             md5Hex(f.video.data() + skip, f.video.size() - skip).c_str(), samples, (long long)f.tick,
             f.hdr.enabled ? int(f.hdr.eotf) : -1);
    }
  }
  // The ticks a channel's output sent nothing because the host had not
  // queued its next frame in time (a loaded machine): the card's own count.
  // A DeckLink card counts its own: the ticks no scheduled frame was due.
  if (deckLink)
    for (int64_t t : decklink::SimUnderrunTicks(d->Id())) printf("underrun 0 tick %lld\n", (long long)t);
  else
    for (int ch = 0; ch < 8; ++ch)
      for (int64_t t : d->UnderrunTicks(ch)) printf("underrun %d tick %lld\n", ch, (long long)t);
}

// The pictures the board hands its scope engine while paused, counted on
// their way, and their number (-2 when they were not all the same frame).
std::atomic<uint32_t> g_handedToScopes{0};
std::atomic<int32_t> g_handedFrame{-1};
int32_t (*g_scopeAddVideo)(CWaveVector*, DFRAME*) = nullptr;
int32_t countScopeVideo(CWaveVector* scope, DFRAME* frame)
{
  if (frame) {
    int32_t none = -1;
    if (!g_handedFrame.compare_exchange_strong(none, frame->frameNumber) && none != frame->frameNumber)
      g_handedFrame = -2;
    ++g_handedToScopes;
  }
  return g_scopeAddVideo ? g_scopeAddVideo(scope, frame) : 0;
}

// One scope item, in a block with room for the largest graticule record.
int32_t scopeItem(KVPREVIEW e, int32_t command, int32_t item, int32_t slot, uint32_t flags, int32_t value,
                  int32_t start = 0, int32_t end = 0)
{
  return lumrixtest::scopeItem(e, sizeof(MeterLayout), command, item, slot, flags, value, start, end);
}

void showScopes(KVPREVIEW e, const std::vector<int32_t>& types)
{
  for (size_t i = 0; i < types.size(); ++i) {
    const int32_t slot = int32_t(i);
    // A status scope gets a rectangle for its statistics picture.
    if (types[i] == int32_t(WV_STATUS))
      lumrixtest::scopeItem(e, sizeof(MeterLayout), 15, 64007, slot, 0x40 | 0x20 | 0x100 | 0x400, types[i], 0, 100,
                            nullptr, 0, (400u << 16) | 300u);
    else
      scopeItem(e, 15, 64007, slot, 0x40 | 0x100 | 0x400, types[i], 0, 100);
    scopeItem(e, 15, 64011, slot, 0x40, 100);
    scopeItem(e, 15, 64014, slot, 0, 1);
    scopeItem(e, 14, 64019, slot, 0, slot, 512, 512); // the graticule record the viewer asks for
  }
  scopeItem(e, 15, 64006, 0, 0x100, 0, 1);
}

// paused: the frame the histogram counted is the one picture handed to the
// scopes (its worker's own record of it is its worker's alone while the
// still may be shown once more).
void printScopes(const std::vector<int32_t>& types, bool paused)
{
  CWaveVector* list[16];
  const int32_t n = std::min<int32_t>(WvEngines(list, 16), 16);
  for (int32_t k = 0; k < n; ++k)
    for (size_t i = 0; i < types.size() && i < WV_SLOTS; ++i) {
      ScopeSlot& s = list[k]->m_slots[i];
      if (s.type.load() == uint32_t(types[i]))
        printf("scope slot %zu type %u frames %u\n", i, s.type.load(), s.framesTaken.load());
      if (s.type.load() == WV_HISTOGRAM && types[i] == int32_t(WV_HISTOGRAM)) {
        // The highest luma code the histogram counted in its last pass.
        std::vector<uint32_t> counts(256);
        if (list[k]->GetHistogramCounts(int32_t(i), 0, counts.data(), 256) == 256) {
          int peak = 255;
          while (peak > 0 && counts[size_t(peak)] == 0) --peak;
          printf("histogram slot %zu frame %d peak %d\n", i, paused ? g_handedFrame.load() : s.lastFrameNumber, peak);
        }
      }
      if (getenv("PE_PLAY_DEBUG")) fprintf(stderr, "scope format %08x bits %u\n", list[k]->m_video.bmi.compression, list[k]->m_video.bmi.bitCount);
    }
  // The status analysis: how many frames it judged, and each one's luma
  // maximum (8-bit codes) and broadcast-illegal share.
  for (int32_t k = 0; k < n; ++k) {
    CWaveVector* e = list[k];
    if (std::find(types.begin(), types.end(), int32_t(WV_STATUS)) == types.end()) break;
    printf("analysed %u dropped %u\n", e->m_framesAnalysed.load(), e->m_analysisDropped.load());
    std::lock_guard<std::mutex> g(e->m_qualityLock);
    for (const CWaveVector::AnalysedFrame& a : e->m_analysedFrames)
      printf("quality frame %d ymax %.2f brng %.4f events %x\n", a.frame, 256 * a.yMax, a.illegalPercent, a.events);
  }
}

// The events the log holds (a status slot writes them): "event KEY TC".
void printEvents()
{
  for (int32_t back = 0;; ++back) {
    char text[KV_ERRLOG_TEXT_MAX + 1] = "";
    if (ErrLogGet(back, -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, text) != 0) break;
    const std::string t = text;
    const size_t a = t.find('\t'), z = t.rfind('\t');
    if (a == std::string::npos || z == a) continue;
    printf("event %s %s\n", t.substr(0, a).c_str(), t.substr(z + 1).c_str());
  }
}

// The timing clock on the farm's ticks: tick T is T clock periods.
std::atomic<uint32_t> g_farmPeriodUs{0};
uint32_t farmMs(void*) { return uint32_t(uint64_t(boardsim::BoardSimNow()) * g_farmPeriodUs.load() / 1000); }

// The thread that keeps placing the picture for --exit-unclosed; stopped
// and joined at exit, after the display's own GUI thread has ended (it is
// made before main, so it goes after what main set up).
struct Placer {
  std::atomic<bool> stop{false};
  std::thread thread;
  ~Placer()
  {
    stop = true;
    if (thread.joinable()) thread.join();
  }
} g_placer;

// A block straight to the engine's output (the engine's OutputSetMode; the
// handle is the engine object, as the interface itself casts it). The
// library keeps its classes' type information to itself, so the vptr check
// of the undefined-behaviour sanitizer, which needs it, is left out here.
__attribute__((no_sanitize("vptr"))) int32_t outputSetMode(KVPREVIEW e, MEDIACMD* c)
{
  return reinterpret_cast<CPreviewEngine*>(e)->OutputSetMode(c);
}

} // namespace

int main(int argc, char** argv)
{
  std::string output = "record";
  double speed = 1.0;
  uint32_t mode = KVPREVIEW_MODE_NORMAL;
  int timeout = 60;
  const char* file = nullptr;
  const char* boardName = nullptr;
  bool hash = false, paused = false, scopesAfterShown = false, noEvents = false;
  int32_t pauseAt = -1, startAt = -1, show = -1, targetW = -1, targetH = -1, exitUnclosed = -1;
  long openFlagsGiven = -1;
  long productionMode = -1;
  std::vector<int32_t> scopes;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (strcmp(a, "--help") == 0)
      return usage(stdout);
    else if (strcmp(a, "--hash") == 0)
      hash = true;
    else if (strncmp(a, "--board=", 8) == 0) {
      // A source name: it holds a ':'.
      if (!strchr(a + 8, ':')) return usage();
      boardName = a + 8;
    }
    else if (strcmp(a, "--paused") == 0)
      paused = true;
    else if (strcmp(a, "--scopes-after-shown") == 0)
      scopesAfterShown = true;
    else if (strcmp(a, "--no-events") == 0)
      noEvents = true;
    else if (strncmp(a, "--scopes=", 9) == 0) {
      for (const char* p = a + 9; *p;) {
        char* end = nullptr;
        const long t = strtol(p, &end, 0);
        if (end == p || t <= 0 || scopes.size() >= WV_SLOTS) return usage();
        scopes.push_back(int32_t(t));
        p = *end == ',' ? end + 1 : end;
        if (*end && *end != ',') return usage();
      }
    }
    else if (strncmp(a, "--output=", 9) == 0)
      output = a + 9;
    else if (strncmp(a, "--speed=", 8) == 0)
      speed = atof(a + 8);
    else if (strncmp(a, "--mode=", 7) == 0)
      mode = (uint32_t)strtoul(a + 7, nullptr, 0);
    else if (strncmp(a, "--timeout=", 10) == 0)
      timeout = atoi(a + 10);
    else if (strncmp(a, "--pause-at=", 11) == 0) {
      char* end = nullptr;
      const long n = strtol(a + 11, &end, 10);
      if (end == a + 11 || *end || n < 0) return usage();
      pauseAt = int32_t(n);
    }
    else if (strncmp(a, "--start-at=", 11) == 0) {
      char* end = nullptr;
      const long n = strtol(a + 11, &end, 10);
      // Past 300 ticks (10 s at 29.97) a board no longer keeps the time.
      if (end == a + 11 || *end || n < 1 || n > 300) return usage();
      startAt = int32_t(n);
    }
    else if (strncmp(a, "--target=", 9) == 0) {
      if (sscanf(a + 9, "%dx%d", &targetW, &targetH) != 2 || targetW <= 0 || targetH <= 0) return usage();
    }
    else if (strncmp(a, "--exit-unclosed=", 16) == 0) {
      char* end = nullptr;
      const long n = strtol(a + 16, &end, 10);
      if (end == a + 16 || *end || n < 0 || n > 600000) return usage();
      exitUnclosed = int32_t(n);
    }
    else if (strncmp(a, "--show=", 7) == 0) {
      char* end = nullptr;
      const long n = strtol(a + 7, &end, 10);
      if (end == a + 7 || *end || n < 0) return usage();
      show = int32_t(n);
    }
    else if (strncmp(a, "--open-flags=", 13) == 0) {
      char* end = nullptr;
      openFlagsGiven = strtol(a + 13, &end, 0);
      if (end == a + 13 || *end || openFlagsGiven <= 0 || openFlagsGiven > 0xFFFFFFFFL) return usage();
    }
    else if (strncmp(a, "--production-mode=", 18) == 0) {
      char* end = nullptr;
      productionMode = strtol(a + 18, &end, 10);
      if (end == a + 18 || *end || productionMode < 0 || productionMode > 3) return usage();
    }
    else if (a[0] == '-')
      return usage();
    else
      file = a;
  }
  if (!file || (output != "record" && output != "display" && output != "memory" && output != "board") || speed == 0)
    return usage();
  if (boardName && output != "board") return usage();
  if (scopesAfterShown && (!paused || scopes.empty() || output == "record")) return usage();
  if (pauseAt >= 0 && (paused || output == "record")) return usage();
  if (startAt >= 0 && (output != "board" || paused || speed != 1.0)) return usage();
  if ((show >= 0 || openFlagsGiven > 0) && (output != "display" || paused || pauseAt >= 0)) return usage();
  if (noEvents && show < 0) return usage();
  if (exitUnclosed >= 0 && (output != "display" || show >= 0 || paused || pauseAt >= 0)) return usage();
  // Before any board thread runs.
  if (paused) {
    g_scopeAddVideo = g_devioMonitorServices.scopeAddVideo;
    g_devioMonitorServices.scopeAddVideo = countScopeVideo;
  }
  const bool record = output == "record";
  if (record) pe_recording::registerRecordingOutput();
  if (record) pe_recording::recorder().hashPictures = hash;
  if (output == "memory") {
    // The display board with its memory renderer: no screen needed. The
    // setting lives in this process only.
    kvCFGDisableSave(1);
    uint32_t on = 1;
    kvCFGValueDword(-1, "XJQ\\Advanced\\VGA", "ForceMem", &on, 1);
  }

  const bool board = output == "board";
  if (board) {
    if (!getenv("LUMRIX_BOARDSIM")) {
      fprintf(stderr, "pe_play: LUMRIX_BOARDSIM names no card file\n");
      return 1;
    }
    // Settings of this run only: sound in 32-bit words, up to 16 channels.
    kvCFGDisableSave(1);
    uint32_t channels = 16, bits = 32;
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "AudioBits", &bits, 1);
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_CONFIG, "MaxIntChannels", &channels, 1);
    if (productionMode >= 0) {
      uint32_t pm = uint32_t(productionMode);
      kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED_DEVIO, "ProductionMode", &pm, 1);
    }
    if (boardName)
      kvCFGValueString(KV_CFG_SHARED, KVCFG_XJQ_INTERNAL0, "SourceName", const_cast<char*>(boardName), nullptr, 1);
    if (startAt >= 0) {
      // The farm reads its file (and starts its clock) at the first query;
      // the timing clock follows it before any board or engine thread runs.
      boardsim::BoardSimNow();
      (void)boardsim::BoardSimDevice(boardsim::Kit::Aja, 0);
      g_farmPeriodUs = boardsim::BoardSimClockPeriod();
      if (g_farmPeriodUs.load() == 0) {
        fprintf(stderr, "pe_play: --start-at needs a clock line in the cards' file\n");
        return 1;
      }
      vsyncSetMsSource(farmMs, nullptr);
    }
  }

  KVPREVIEW e = nullptr;
  const std::wstring path = widen(file);
  // The AJA board: the first output board the hardware layer offers.
  const uint32_t openFlags = board ? 0x100u : openFlagsGiven > 0 ? uint32_t(openFlagsGiven) : KVPREVIEW_OPEN_DEFAULT;
  if (KVPreview_Open(path.c_str(), nullptr, (int32_t)mode, openFlags, &e) != 0) {
    fprintf(stderr, "pe_play: cannot open %s\n", file);
    return 1;
  }
  if (KVPreview_HasOutput(e) != 1) {
    fprintf(stderr, "pe_play: no output could be opened for %s (see the log above)\n", file);
    KVPreview_Close(e);
    return 1;
  }
  if (record) pe_recording::recorder().clear();
  if (targetW > 0) KVPreview_TargetRect(e, -1, -1, targetW, targetH);
  if (exitUnclosed >= 0) {
    const int32_t w = targetW > 0 ? targetW : 720, h = targetH > 0 ? targetH : 576;
    g_placer.thread = std::thread([e, w, h] {
      for (int i = 0; !g_placer.stop.load(); ++i) {
        KVPreview_TargetRect(e, -1, -1, i % 2 ? w / 2 : w, i % 2 ? h / 2 : h);
        // Room for the main thread's transport calls, which share the
        // output's lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    KVPreview_Play(e);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(exitUnclosed);
    for (int n = 1; std::chrono::steady_clock::now() < until; ++n) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (n % 4 == 0) KVPreview_Seek(e, (n * 7) % 50);
      else if (n % 4 == 2) KVPreview_Play(e);
    }
    printf("exiting\n");
    fflush(stdout);
    exit(0);
  }
  if (show >= 0) {
    KVPreview_Seek(e, show);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    while (KVPreview_CurPosition(e, nullptr) != show && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool there = KVPreview_CurPosition(e, nullptr) == show;
    if (there) {
      printf("shown %d\n", show);
      fflush(stdout);
    }
    // Held until the caller has looked: the end of the standard input. This
    // thread runs no event loop of its own; unless told not to, it hands the
    // display board's GUI a turn between its waits.
    bool released = false;
    while (there && !released && std::chrono::steady_clock::now() < until) {
      if (output == "display" && !noEvents) CVGAVideoWindow::PumpEvents(20);
      pollfd p{STDIN_FILENO, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        char b[64];
        released = read(STDIN_FILENO, b, sizeof b) <= 0;
      }
    }
    KVPreview_Close(e);
    if (!there) fprintf(stderr, "pe_play: frame %d not reached within %d s\n", show, timeout);
    return released ? 0 : 1;
  }
  if (scopesAfterShown) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    while (g_handedToScopes.load() == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!scopes.empty()) {
    ErrLogSetMode(2, nullptr); // the events of the status scope are kept to be listed
    showScopes(e, scopes);
  }
  if (paused) {
    // The picture shown at open, judged by the status scope.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    bool judged = false;
    while (!judged && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      CWaveVector* list[16];
      const int32_t n = std::min<int32_t>(WvEngines(list, 16), 16);
      for (int32_t k = 0; k < n && !judged; ++k) {
        {
          std::lock_guard<std::mutex> g(list[k]->m_qualityLock);
          judged = !list[k]->m_analysedFrames.empty();
        }
        // The other scopes take the picture on their own workers: each has
        // had it too before they are printed.
        for (size_t i = 0; judged && i < scopes.size() && i < WV_SLOTS; ++i) {
          if (scopes[i] == int32_t(WV_STATUS)) continue;
          if (scopes[i] == int32_t(WV_HISTOGRAM)) {
            std::vector<uint32_t> counts(256);
            judged = list[k]->GetHistogramCounts(int32_t(i), 0, counts.data(), 256) == 256;
          } else {
            judged = list[k]->m_slots[i].framesTaken.load() > 0;
          }
        }
      }
    }
    printf("frame %d\n", KVPreview_CurPosition(e, nullptr));
    if (!scopes.empty()) printScopes(scopes, true);
    KVPreview_Close(e);
    if (!scopes.empty()) printEvents();
    if (!judged) fprintf(stderr, "pe_play: no frame judged within %d s\n", timeout);
    return judged ? 0 : 1;
  }
  if (startAt >= 0) {
    const int64_t tick = boardsim::BoardSimNow() + startAt;
    MEDIACMD c;
    initMediaCmd(&c, MCMD_PLAY);
    c.speed = MEDIACMD_SPEED_UNIT;
    c.flags = 0x10016;
    c.item = int32_t(uint64_t(tick) * g_farmPeriodUs.load() / 1000);
    printf("start tick %lld\n", (long long)tick);
    fflush(stdout);
    if (outputSetMode(e, &c) == -1) {
      fprintf(stderr, "pe_play: the output refused the play at a time\n");
      KVPreview_Close(e);
      return 1;
    }
  }
  if (speed == 1.0)
    KVPreview_Play(e);
  else
    KVPreview_PlayAtSpeed(e, speed);

  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
  int32_t lastPos = -1;
  bool ended = false, started = false;
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!record) {
      int32_t p = KVPreview_CurPosition(e, nullptr);
      if (p != lastPos) printf("frame %d\n", p);
      lastPos = p;
    }
    // Play takes a moment to start: the pause before it is not the end.
    const int32_t state = KVPreview_CurState(e);
    if (state != KVPREVIEW_STATE_PAUSE) started = true;
    if (pauseAt >= 0 && started && lastPos >= pauseAt) {
      pauseAt = -1;
      KVPreview_Pause(e);
      int32_t s = KVPreview_CurState(e);
      while (s != KVPREVIEW_STATE_PAUSE && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        s = KVPreview_CurState(e);
      }
      // The card shows the paused picture for a few ticks before play.
      if (board) {
        const int64_t t = boardsim::BoardSimNow();
        while (boardsim::BoardSimNow() < t + 5 && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      lastPos = KVPreview_CurPosition(e, nullptr);
      printf("paused %d state %d\n", lastPos, s);
      fflush(stdout);
      started = false;
      if (speed == 1.0)
        KVPreview_Play(e);
      else
        KVPreview_PlayAtSpeed(e, speed);
      continue;
    }
    if (started && state == KVPREVIEW_STATE_PAUSE) {
      ended = true;
      break;
    }
  }
  if (!record && ended) {
    // The output may still be showing the last frames the engine sent.
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const int32_t p = KVPreview_CurPosition(e, nullptr);
      if (p != lastPos) printf("frame %d\n", p);
      lastPos = p;
    }
  }
  if (!scopes.empty()) printScopes(scopes, false);
  const CardInterval interval = board ? askInterval(e) : CardInterval();
  KVPreview_Close(e);
  if (!scopes.empty()) printEvents();
  if (board) {
    boardsim::BoardSimStopClock();
    printSent(interval);
  }
  if (record)
    for (const pe_recording::Received& r : pe_recording::recorder().all()) {
      if (!r.played) continue;
      if (hash)
        printf("frame %d bytes %u hash %016llx\n", r.frame, r.pictureBytes, (unsigned long long)r.pictureHash);
      else
        printf("frame %d\n", r.frame);
    }
  if (record && getenv("PE_PLAY_DEBUG")) {
    fprintf(stderr, "commands:");
    for (int32_t c : pe_recording::recorder().commands) fprintf(stderr, " %d", c);
    fprintf(stderr, "\nall:");
    for (auto& r : pe_recording::recorder().all()) fprintf(stderr, " %d%s", r.frame, r.played ? "" : "s");
    fprintf(stderr, "\n");
  }
  if (!ended) fprintf(stderr, "pe_play: play did not end within %d s\n", timeout);
  return ended ? 0 : 1;
}

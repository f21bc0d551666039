// Hue/saturation scope curve: the process-wide curve tables that every
// engine and board shares, their binary and JSON files, and the command
// item 64020 that loads, saves, captures and resets them. One mutex guards
// the tables, paths and flags (command threads and scope workers both use
// them). JSON files are written with line feeds; the reader takes CR LF too.
#include "scopecurve.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "deviomode.h"
#include "kvlog.h"
#include "kvutil.h"

namespace {

constexpr int kN = WV_CURVE_VALUES;

// The built-in curve: the saturation edge of a calibrated display, 0 to
// 116 on the display's scale.
struct DefaultCurve {
  int32_t v[kN];
  DefaultCurve()
  {
    static const int32_t head[12] = {59, 60, 62, 63, 59, 58, 55, 51, 45, 45, 39, 38};
    static const int32_t tail[8] = {51, 51, 52, 52, 55, 55, 56, 57};
    for (int i = 0; i < 12; ++i) v[i] = head[i];
    for (int i = 0; i < 8; ++i) v[kN - 8 + i] = tail[i];
    // Between them a smooth rise to the blue-magenta maximum and back.
    for (int i = 12; i < kN - 8; ++i) {
      const double t = double(i - 12) / double(kN - 20);
      const double bump = t < 0.5 ? t / 0.5 : (1.0 - t) / 0.5;
      v[i] = int32_t(38 + (116 - 38) * bump * bump + (51 - 38) * t);
      if (v[i] > 116) v[i] = 116;
    }
  }
};

struct State {
  std::mutex lock;
  int32_t main[kN], working[kN], defaults[kN], offset[kN] = {}, reference[kN] = {};
  char mainPath[WV_CURVE_PATH] = {}, offsetPath[WV_CURVE_PATH] = {}, referencePath[WV_CURVE_PATH] = {};
  WvCurveHeader header{};
  bool captureMain = false, captureReference = false, showReference = false;
  State()
  {
    static const DefaultCurve d;
    memcpy(main, d.v, sizeof main);
    memcpy(working, d.v, sizeof working);
    memcpy(defaults, d.v, sizeof defaults);
    defaultHeader(&header);
  }
  static void defaultHeader(WvCurveHeader* h)
  {
    memset(h, 0, sizeof(*h));
    memcpy(h->name, "HSScope", 8);
    h->version = 0x00010000u;
    h->colourType = 1;
    h->curveSize = kN;
  }
};

State& state()
{
  static State s;
  return s;
}

bool isJson(const char* path) { return strstr(path, ".json") != nullptr; }

void applyLocked(State& s)
{
  for (int i = 0; i < kN; ++i) s.working[i] += s.offset[i] - s.defaults[i];
}

// The command's path text (at most 259 characters, separators fixed);
// false for a name the mode handler refuses.
bool commandPath(const MEDIACMD* cmd, char (&out)[WV_CURVE_PATH])
{
  out[0] = 0;
  if (DevioModeGetText(cmd, MEDIACMD_TAG_SIZE, out, sizeof out) < 0) return false;
  kvOSFixSeparators(out);
  return DevioCommandPathAllowed(out) != 0;
}

} // namespace

extern "C" int32_t HsScopeCurveLoad(const char* path, WvCurveHeader* header, int32_t* table)
{
  if (!path || !*path || !header || !table) return -1;
  if (isJson(path)) {
    FILE* f = fopen(path, "r");
    if (!f) return -1;
    char line[256];
    bool inCurve = false, inList = false;
    while (fgets(line, sizeof line, f)) {
      if (!inCurve) {
        if (strstr(line, "\"hsscope_curve\"")) {
          State::defaultHeader(header);
          header->curveSize = 0;
          inCurve = true;
        }
        continue;
      }
      if (!inList) {
        if (strstr(line, "\"curve\"")) inList = true;
        continue;
      }
      if (strchr(line, ']') || header->curveSize >= uint32_t(kN)) break;
      table[header->curveSize++] = int32_t(strtol(line, nullptr, 10));
    }
    fclose(f);
    return 0;
  }
  FILE* f = fopen(path, "rb");
  if (!f) return -1;
  WvCurveHeader h;
  int32_t r = 0;
  uint8_t values[kN * 4];
  if (fread(&h, 1, sizeof h, f) != sizeof h || memcmp(h.name, "HSScope", 8) != 0) {
    r = -2;
  } else {
    *header = h;
    if (fread(values, 1, sizeof values, f) != sizeof values) r = -3;
    else memcpy(table, values, sizeof values);
  }
  fclose(f);
  return r;
}

extern "C" int32_t HsScopeCurveSave(const char* path, const WvCurveHeader* header, const int32_t* table)
{
  if (!path || !*path || !header || !table) return -1;
  FILE* f = fopen(path, isJson(path) ? "w" : "wb");
  if (!f) return -1;
  bool ok;
  if (isJson(path)) {
    const uint32_t n = header->curveSize > uint32_t(kN) ? uint32_t(kN) : header->curveSize;
    ok = fprintf(f, "{\n\t\"hsscope_curve\": {\n\t\t\"version\": \"%u.%u\",\n\t\t\"colortype\": \"%u\",\n\t\t\"curvesize\": \"%u\",\n"
                    "\t\t\"curve\": [\n",
                 header->version >> 16, header->version & 0xFFFF, header->colourType, n) > 0;
    for (uint32_t i = 0; i < n && ok; ++i) ok = fprintf(f, "\t\t\t%d%s\n", table[i], i + 1 < n ? "," : "") > 0;
    ok = ok && fprintf(f, "\t\t]\n\t}\n}\n") > 0;
  } else {
    ok = fwrite(header, 1, sizeof *header, f) == sizeof *header && fwrite(table, 4, size_t(kN), f) == size_t(kN);
  }
  return (fclose(f) == 0 && ok) ? 0 : -1;
}

extern "C" void HsScopeCurveApply(void)
{
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  applyLocked(s);
}

extern "C" void HueRampColour(double h, double* r, double* g, double* b)
{
  double c[3];
  if (h >= 360) {
    c[0] = 0.5;
    c[1] = c[2] = 0.05;
  } else {
    const int s = int(h / 60);
    const double f = h / 60 - s;
    switch (s) {
    case 0: c[0] = 0.5; c[1] = 0.5 - (1 - f) * 0.45; c[2] = 0.05; break;
    case 1: c[0] = 0.5 - f * 0.45; c[1] = 0.5; c[2] = 0.05; break;
    case 2: c[0] = 0.05; c[1] = 0.5; c[2] = 0.5 - (1 - f) * 0.45; break;
    case 3: c[0] = 0.05; c[1] = 0.5 - f * 0.45; c[2] = 0.5; break;
    case 4: c[0] = 0.5 - (1 - f) * 0.45; c[1] = 0.05; c[2] = 0.5; break;
    default: c[0] = 0.5; c[1] = 0.05; c[2] = 0.5 - f * 0.45; break;
    }
  }
  if (r) *r = c[0];
  if (g) *g = c[1];
  if (b) *b = c[2];
}

extern "C" int32_t SetModeHsScopeCurve(MEDIACMD* cmd)
{
  if (!cmd) return -1;
  State& s = state();
  const bool set = cmd->command == 15;
  const uint32_t sub = uint32_t(cmd->value);
  char path[WV_CURVE_PATH];
  auto answerPath = [&](const char* p) {
    DevioModeCopyText(cmd, MEDIACMD_TAG_SIZE, p);
    cmd->flags |= 0x2000u;
  };
  std::lock_guard<std::mutex> g(s.lock);
  switch (sub) {
  case 1:
    if (set) s.captureMain = true;
    cmd->value = 1;
    break;
  case 2: case 0x10000002u: {
    char* name = sub == 2 ? s.mainPath : s.offsetPath;
    cmd->value = 0;
    if (!set) {
      answerPath(name);
      break;
    }
    if (!commandPath(cmd, path)) break;
    snprintf(name, WV_CURVE_PATH, "%s", path);
    if (HsScopeCurveLoad(name, &s.header, sub == 2 ? s.main : s.offset) == 0) {
      memcpy(s.working, s.main, sizeof s.working);
      if (s.offsetPath[0]) applyLocked(s);
    }
    break;
  }
  case 4: case 0x40000003u: {
    char* name = sub == 4 ? s.mainPath : s.referencePath;
    cmd->value = 0;
    if (!set) {
      answerPath(name);
      break;
    }
    if (!commandPath(cmd, path)) break;
    snprintf(name, WV_CURVE_PATH, "%s", path);
    State::defaultHeader(&s.header);
    if (HsScopeCurveSave(name, &s.header, sub == 4 ? s.main : s.reference) != 0)
      ErrOut("Scope curve: writing %s failed\n", name);
    break;
  }
  case 16:
    cmd->value = 0;
    if (set) s.showReference = cmd->start != 0;
    else {
      cmd->start = s.showReference ? 1 : 0;
      cmd->flags |= 0x100u;
    }
    break;
  case 0xFFFFu:
    if (set) {
      memcpy(s.working, s.defaults, sizeof s.working);
      memcpy(s.main, s.working, sizeof s.main);
      s.mainPath[0] = 0;
    }
    cmd->value = int32_t(0xFFFFu);
    break;
  case 0x1000FFFFu:
    if (set) {
      memcpy(s.working, s.main, sizeof s.working);
      memset(s.offset, 0, sizeof s.offset);
      s.offsetPath[0] = 0;
    }
    cmd->value = 0;
    break;
  case 0x40000001u:
    if (set) s.captureReference = true;
    cmd->value = int32_t(0x40000001u);
    break;
  case 0x40000002u:
    cmd->value = 0;
    if (!set) {
      answerPath(s.referencePath);
      break;
    }
    if (!commandPath(cmd, path)) break;
    snprintf(s.referencePath, WV_CURVE_PATH, "%s", path);
    HsScopeCurveLoad(s.referencePath, &s.header, s.reference);
    break;
  case 0x4000FFFFu:
    if (set) {
      memset(s.reference, 0, sizeof s.reference);
      s.referencePath[0] = 0;
    }
    cmd->value = int32_t(0x4000FFFFu);
    break;
  default: break;
  }
  return cmd->value;
}

void WvCurveRead(int32_t* working, int32_t* reference, int32_t* defaults, bool* captureMain, bool* captureReference,
                 bool* showReference)
{
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  if (working) memcpy(working, s.working, sizeof s.working);
  if (reference) memcpy(reference, s.reference, sizeof s.reference);
  if (defaults) memcpy(defaults, s.defaults, sizeof s.defaults);
  if (captureMain) *captureMain = s.captureMain;
  if (captureReference) *captureReference = s.captureReference;
  if (showReference) *showReference = s.showReference;
}

void WvCurveCaptured(const int32_t* values, bool intoReference)
{
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  if (intoReference) {
    memcpy(s.reference, values, sizeof s.reference);
    s.captureReference = false;
  } else {
    memcpy(s.working, values, sizeof s.working);
    memcpy(s.main, values, sizeof s.main);
    s.captureMain = false;
  }
}

void WvCurveMain(int32_t* out)
{
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  memcpy(out, s.main, sizeof s.main);
}

void WvCurveShowReference(bool on)
{
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.showReference = on;
}

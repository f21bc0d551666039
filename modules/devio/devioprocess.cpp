// Process settings of devio: which board families avOpen tries, the frame
// pool wanted, the process defaults of the boards and the diagnostics. Read
// at every avOpen and by avSetInfo, so a change in the store takes effect
// at the next open without a restart.
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "devio.h"
#include "deviobase.h"
#include "framemem.h"
#include "kvconfigkeys.h"
#include "vclock.h"

// Zero until the first ReadProcessSettings. The boards' threads read it while an open may be
// refreshing it, hence setIfChanged below.
DevioProcessSettings g_devioSettings{};

namespace {

const char* const kDevio = KVCFG_XJQ_ADVANCED_DEVIO;
const char* const kDebug = "XJQ\\Advanced\\Debug";
const char* const kMediaFile = "XJQ\\Advanced\\MediaFile";
const char* const kConfig = KVCFG_XJQ_CONFIG;

// One stored value: where it lies, its default, and the field it fills. The member pointer lets a
// single loop serve the whole table, so a plain new setting needs only a row in kRows.
struct SettingRow {
  const char* key;
  const char* name;
  uint32_t def;
  uint32_t DevioProcessSettings::*field;
};

using S = DevioProcessSettings;

// Every setting read with its default; a missing value is stored with it.
// "DisableBlueFish444", "MemoryPool" and "DebugLevels" have rules of their
// own below.
constexpr SettingRow kRows[] = {
  {kDebug, "InstrumentDevio", 0, &S::instrumentDevio},
  {kDebug, "AllowExperimental", 0, &S::allowExperimental},
  {kMediaFile, "DisableProcBits", 0, &S::disableProcBits},
  {kDevio, "DisableIPVideo", 1, &S::disableIPVideo},
  {kDevio, "NoInternalAudioVideo", 0, &S::noInternalAudioVideo},
  {kDevio, "SyncPhase", 0, &S::syncPhase},
  {kDevio, "DisableWave", 0, &S::disableWave},
  {kDevio, "WaveInDisable", 0, &S::waveInDisable},
  {kDevio, "DisableASIO", 1, &S::disableASIO},
  {kDevio, "DisableSDLAudio", 0, &S::disableSDLAudio},
  {kDevio, "DisablePortAudio", 0, &S::disablePortAudio},
  {kDevio, "DisableAntex", 0, &S::disableAntex},
  {kDevio, "DisableDirectSound", 0, &S::disableDirectSound},
  {kDevio, "DisableDVS", 0, &S::disableDVS},
  {kDevio, "DisableViewGraphics", 0, &S::disableViewGraphics},
  {kDevio, "DisableDigiSuite", 0, &S::disableDigiSuite},
  {kDevio, "DisableDVM", 0, &S::disableDVM},
  {kDevio, "DisableVGA", 0, &S::disableVGA},
  {kDevio, "DisableDCxNT", 0, &S::disableDCxNT},
  {kDevio, "DisableAjaNtv4", 0, &S::disableAjaNtv4},
  {kDevio, "DisableVideoPump3", 0, &S::disableVideoPump3},
  {kDevio, "DisableLinear", 0, &S::disableLinear},
  {kDevio, "DisableAVLinux", 0, &S::disableAVLinux},
  {kDevio, "DisableAVFoundation", 0, &S::disableAVFoundation},
  {kDevio, "DisableAVMxl", 0, &S::disableAVMxl},
  {kDevio, "DisableAVcdi", 0, &S::disableAVcdi},
  {kDevio, "DisableDigiServer", 1, &S::disableDigiServer},
  {kDevio, "DisableDigitalRapids", 1, &S::disableDigitalRapids},
  {kDevio, "DisableMatrox", 0, &S::disableMatrox},
  {kDevio, "DisableVFW", 0, &S::disableVFW},
  {kDevio, "DisableAjaKona", 0, &S::disableAjaKona},
  {kDevio, "DisableAVShMem", 0, &S::disableAVShMem},
  {kDevio, "DisableAVMediafile", 0, &S::disableAVMediafile},
  {kDevio, "DisableAVStream", 0, &S::disableAVStream},
  {kDevio, "DisableMatroxFabric", 0, &S::disableMatroxFabric},
  {kDevio, "DisableMagewell", 0, &S::disableMagewell},
  {kDevio, "DisableAVDirectShow", 0, &S::disableAVDirectShow},
  {kDevio, "DisableDecklink", 0, &S::disableDecklink},
  {kDevio, "DisableUltrascope", 0, &S::disableUltrascope},
  {kDevio, "DisableDeltaCast", 0, &S::disableDeltaCast},
  {kDevio, "DisableAVNDI", 0, &S::disableAVNDI},
  {kDevio, "DisableScreenCap", 0, &S::disableScreenCap},
  {kDevio, "ForceAjaKonaSlave", 0, &S::forceAjaKonaSlave},
  {kDevio, "DisableWASAPI", 0, &S::disableWASAPI},
  {kDevio, "DisableDekTec", 0, &S::disableDekTec},
  {kDevio, "DisableAudio", 0, &S::disableAudio},
  {kDevio, "DisableVideo", 0, &S::disableVideo},
  {kDevio, "Tbc4", 1, &S::tbc4},
  {kDevio, "DisableRealTime", 1, &S::disableRealTime},
  {kDevio, "EnableAmbrelOut", 0, &S::enableAmbrelOut},
  {kConfig, "LiveFrames", 4, &S::liveFrames},
  {kDevio, "SkipBoards", 0, &S::skipBoards},
  {kDevio, "LimitVideoEncodeFormat", 0xF74A811Eu, &S::limitVideoEncodeFormat},
  {kDevio, "LimitCompressionType", 0x81F3EF95u, &S::limitCompressionType},
  {kDevio, "ForceVGAFirst", 0, &S::forceVGAFirst},
  {kDevio, "ProductionMode", 3, &S::productionMode},
  {kDevio, "AllowAudioReset", 0, &S::allowAudioReset},
  {kDevio, "WaveExtensible", 0, &S::waveExtensible},
  {kDevio, "MemoryPoolHi", 0, &S::memoryPoolHi},
  {kDevio, "AnalogMonitorSDType", 1, &S::analogMonitorSDType},
  {kDevio, "AnalogMonitorHDType", 0x80000u, &S::analogMonitorHDType},
  {kDevio, "AnalogMonitorMethod", 1, &S::analogMonitorMethod},
  {kDevio, "AnalogMonitorUpMode", 1, &S::analogMonitorUpMode},
  {kDevio, "AnalogMonitorDownMode", 1, &S::analogMonitorDownMode},
  {kDevio, "ProcessorMask", 0, &S::processorMask},
  {kConfig, "ShiftPALOneFrame", 0, &S::shiftPALOneFrame},
  {kConfig, "DefaultBits", 8, &S::defaultBits},
  {kConfig, "DefaultChromaType", 2, &S::defaultChromaType},
  {kConfig, "DefaultCompression", 0x1000000u, &S::defaultCompression},
  {kConfig, "DefaultHoriz", 720, &S::defaultHoriz},
  {kConfig, "DefaultVert", 486, &S::defaultVert},
  {kConfig, "DefaultProfileLevel", 0, &S::defaultProfileLevel},
  {kConfig, "DefaultStreamType", 0, &S::defaultStreamType},
  {kConfig, "CineformQuality", 6000, &S::cineformQuality},
  {kConfig, "ProresQuality", 6000, &S::proresQuality},
  {kConfig, "XDCamQuality", 6000, &S::xdcamQuality},
  {kConfig, "DefaultSignalFormat", 0x1120421Du, &S::defaultSignalFormat},
  {kConfig, "DefaultAudioFrequency", 48000, &S::defaultAudioFrequency},
  {kConfig, "DefaultAudioBits", 32, &S::defaultAudioBits},
  {kConfig, "NTSCIs480", 0, &S::ntscIs480},
};

// Boards read the settings from their own threads while another open reads
// them again: an unchanged value is not written.
template <typename T, typename V> void setIfChanged(T* out, V v)
{
  // The value is converted to the target's type before the comparison, so source and target may
  // differ in type.
  if (*out != T(v)) *out = T(v);
}

// The last argument of kvCFGValueDword is 0 to read and 1 to write, and a result other than 0
// means the read failed. In that case the default goes to the store as well as to the field.
void readStored(const char* key, const char* name, uint32_t def, uint32_t* out)
{
  uint32_t v = def;
  if (kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 0) != 0) {
    // Set again because the failed read was given v to write to.
    v = def;
    kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 1);
  }
  setIfChanged(out, v);
}

bool oneOf(uint32_t v, std::initializer_list<uint32_t> allowed)
{
  for (uint32_t a : allowed)
    if (v == a) return true;
  return false;
}

// The command line of this process, lower-cased, arguments joined by spaces.
void lowerCommandLine(char* out, size_t cap)
{
  // Set first, so that the caller gets an empty string if the file can't be opened.
  out[0] = '\0';
  FILE* f = fopen("/proc/self/cmdline", "rbe");
  if (!f) return;
  // One byte is kept back for the terminator; a command line longer than the buffer is cut.
  size_t n = fread(out, 1, cap - 1, f);
  fclose(f);
  out[n] = '\0';
  // The kernel separates the arguments with NUL bytes. The loop stops short of the last byte read,
  // which is normally the final argument's own terminator: the four bytes of "a", NUL, "b", NUL
  // become "a b" with no trailing space.
  for (size_t i = 0; i + 1 < n; ++i)
    if (out[i] == '\0') out[i] = ' ';
  kvStrToLower(out);
}

} // namespace

// Loads the store into g_devioSettings, corrects what it read, then copies the board defaults to
// g_devio. The order matters: the table loop overwrites its fields with the stored values each
// time, so the corrections have to follow it, and the copies have to follow the corrections. The
// result is 0 in every case.
int32_t ReadProcessSettings()
{
  // Held to the end, so two threads can't mix their reads and corrections. The mutex is recursive,
  // so a thread that already holds the open lock may call this.
  std::lock_guard<std::recursive_mutex> openLock(DevioOpenLock());
  DevioProcessSettings& s = g_devioSettings;
  // Only the first read finds the count at 0 and sets the start time; later ones just count.
  if (s.readCount++ == 0) s.startMs = vsyncGetCurMs();

  for (const SettingRow& r : kRows) readStored(r.key, r.name, r.def, &(s.*r.field));

  // Once held off (by the library entry, or a 1 read from the store) the
  // Bluefish family stays off for the process until avSetActiveBoard clears it.
  if (s.disableBlueFish444 == 0 && !s.blueFishHeldOff)
    readStored(kDevio, "DisableBlueFish444", 0, &s.disableBlueFish444);
  // No back-end of this family exists: stored as read, held off.
  setIfChanged(&s.disableUltrascope, 1u);

  DFRAMEMEM_STATS st;
  DFrameMemGetStats(&st);
  // The pool size is only the default for a missing "MemoryPool"; a stored value wins. A size of 0
  // becomes 0xFFFFFFFF, and so does one that doesn't fit 32 bits, such as 0x200000000.
  uint64_t pool = st.poolSize ? st.poolSize : 0xFFFFFFFFull;
  readStored(kDevio, "MemoryPool", uint32_t(pool > 0xFFFFFFFFull ? 0xFFFFFFFFull : pool), &s.memoryPool);

  // Read without readStored, so a missing value is not added to the store.
  uint32_t debugLevels = 0;
  kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_ADVANCED, "DebugLevels", &debugLevels, 0);
  setIfChanged(&s.debugLevels, debugLevels);

  // Replaces whatever height was loaded, in memory only: the usual 486 becomes 480, and the stored
  // "DefaultVert" stays.
  if (s.ntscIs480) setIfChanged(&s.defaultVert, 480u);
  // A rate outside the list, say 32000, is replaced by 48000, and the sample size below is treated
  // alike. Neither correction is written back.
  if (!oneOf(s.defaultAudioFrequency, {44100, 48000, 50000, 96000})) s.defaultAudioFrequency = 48000;
  if (!oneOf(s.defaultAudioBits, {8, 16, 20, 24, 32})) s.defaultAudioBits = 32;

  DevioReadHostOptions();
  // The table loop reloads productionMode from the store, so in a tool host it is cleared, and the
  // message logged, on each read that finds it other than 0.
  if (g_devio.toolHost && s.productionMode) {
    s.productionMode = 0;
    char cmd[KV_SHORT_PATH];
    lowerCommandLine(cmd, sizeof cmd);
    ErrOut("Production mode disabled for %s.\n", cmd);
  }

  // Process defaults the boards take at construction.
  setIfChanged(&g_devio.defaultSignalFormat, s.defaultSignalFormat);
  setIfChanged(&g_devio.defaultBits, s.defaultBits);
  setIfChanged(&g_devio.defaultCompression, s.defaultCompression);
  setIfChanged(&g_devio.defaultChromaSource, s.defaultChromaType);
  // Takes the corrected value: a stored size of 12 bits reaches the boards as 32.
  setIfChanged(&g_devio.defaultAudioBits, s.defaultAudioBits);
  setIfChanged(&g_devio.defaultAudioRate, s.defaultAudioFrequency);
  setIfChanged(&g_devio.debugLevel, s.debugLevels);
  setIfChanged(&g_devio.instrument, int32_t(s.instrumentDevio));
  setIfChanged(&g_devio.boardSkip, s.skipBoards);
  return 0;
}

// ---------------------------------------------------------------------------
// Board families: avSetActiveBoard restricts the families avOpen tries by
// the "Disable..." settings; avGetActiveBoard reads back which one is on.


namespace {

// Ties a family's store name to its field, so that avSetActiveBoard can switch by field and
// settingByName can look up by name.
struct FamilySwitch {
  const char* name;
  uint32_t DevioProcessSettings::*field;
};

// Every family a code other than 0 first switches off.
constexpr FamilySwitch kAllFamilies[] = {
  {"DisableDVS", &S::disableDVS},
  {"DisableViewGraphics", &S::disableViewGraphics},
  {"DisableDigiSuite", &S::disableDigiSuite},
  {"DisableMatrox", &S::disableMatrox},
  {"DisableDigiServer", &S::disableDigiServer},
  {"DisableVFW", &S::disableVFW},
  {"DisableDVM", &S::disableDVM},
  {"DisableVGA", &S::disableVGA},
  {"DisableDCxNT", &S::disableDCxNT},
  {"DisableAjaKona", &S::disableAjaKona},
  {"DisableAjaNtv4", &S::disableAjaNtv4},
  {"DisableAVDirectShow", &S::disableAVDirectShow},
  {"DisableBlueFish444", &S::disableBlueFish444},
  {"DisableDecklink", &S::disableDecklink},
  {"DisableUltrascope", &S::disableUltrascope},
  {"DisableDeltaCast", &S::disableDeltaCast},
  {"DisableIPVideo", &S::disableIPVideo},
  {"DisableLinear", &S::disableLinear},
  {"DisableAVMxl", &S::disableAVMxl},
  {"DisableAVLinux", &S::disableAVLinux},
  {"DisableAVFoundation", &S::disableAVFoundation},
  {"DisableAVNDI", &S::disableAVNDI},
  {"DisableScreenCap", &S::disableScreenCap},
  {"DisableAVShMem", &S::disableAVShMem},
  {"DisableAVcdi", &S::disableAVcdi},
  {"DisableAVMediafile", &S::disableAVMediafile},
  {"DisableAVStream", &S::disableAVStream},
  {"DisableVideoPump3", &S::disableVideoPump3},
  {"DisableDigitalRapids", &S::disableDigitalRapids},
  {"DisableDekTec", &S::disableDekTec},
  {"DisableMatroxFabric", &S::disableMatroxFabric},
  {"DisableMagewell", &S::disableMagewell},
};

// The family a code switches on (codes 14 to 18 are shared-memory sources).
uint32_t DevioProcessSettings::*familyOfCode(uint32_t code)
{
  // Codes 0 and 3 are dealt with by avSetActiveBoard before it asks here. Families without a case,
  // such as DVS or VFW, are switched on only by code 0, together with the rest.
  switch (code) {
  case 1: return &S::disableIPVideo;
  case 2: return &S::disableAjaKona;
  case 4: return &S::disableBlueFish444;
  case 5: return &S::disableDecklink;
  case 6: return &S::disableUltrascope;
  case 7: return &S::disableMatrox;
  case 8: return &S::disableAVDirectShow;
  case 9: return &S::disableAVFoundation;
  case 10: return &S::disableAVLinux;
  case 11: return &S::disableAVNDI;
  case 12: return &S::disableScreenCap;
  case 14: case 15: case 16: case 17: case 18: return &S::disableAVShMem;
  case 19: return &S::disableAVStream;
  case 20: return &S::disableDekTec;
  case 21: return &S::disableMatroxFabric;
  case 22: return &S::disableMagewell;
  case 23: return &S::disableAVMxl;
  case 24: return &S::disableDeltaCast;
  default: return nullptr;
  }
}

// The families written to the store.
constexpr const char* kStored[] = {
  "DisableIPVideo", "DisableAjaKona", "ForceAjaKonaSlave", "DisableBlueFish444", "DisableDecklink",
  "DisableUltrascope", "DisableDeltaCast", "DisableAVMxl", "DisableMatrox", "DisableMatroxUnc",
  "DisableAVNDI", "DisableAVDirectShow", "DisableAVFoundation", "DisableAVLinux", "DisableScreenCap",
  "DisableAVShMem", "DisableAVStream", "DisableDekTec", "DisableMatroxFabric", "DisableMagewell",
};

// Finds the field behind a store name, or null for an unknown one. Two names are matched ahead of
// the table: ForceAjaKonaSlave is no family switch, and DisableMatroxUnc shares the field of
// DisableMatrox, so both Matrox names are stored with the same value.
uint32_t* settingByName(const char* name)
{
  DevioProcessSettings& s = g_devioSettings;
  if (strcmp(name, "ForceAjaKonaSlave") == 0) return &s.forceAjaKonaSlave;
  if (strcmp(name, "DisableMatroxUnc") == 0) return &s.disableMatrox;
  for (const FamilySwitch& f : kAllFamilies)
    if (strcmp(name, f.name) == 0) return &(s.*f.field);
  return nullptr;
}

// A missing value reads as 0, that is, as not disabled. Unlike readStored this ignores the
// defaults in kRows and writes nothing.
uint32_t storedOr0(const char* name)
{
  uint32_t v = 0;
  if (kvCFGValueDword(KV_CFG_SHARED, kDevio, name, &v, 0) != 0) v = 0;
  return v;
}

} // namespace

// Changes the fields first and then writes them to the store, so that the next ReadProcessSettings
// loads the same choice. Code 5, for example, sets every family switch to 1, clears
// disableDecklink, and stores DisableDecklink as 0 beside the other families in kStored as 1.
uint32_t avSetActiveBoard(uint32_t code)
{
  DevioProcessSettings& s = g_devioSettings;
  if (code != 0)
    for (const FamilySwitch& f : kAllFamilies) s.*f.field = 1;
  if (code == 0) {
    for (const FamilySwitch& f : kAllFamilies) s.*f.field = 0;
  } else if (code == 3) {
    // Every family switch stays at 1 here, disableAjaKona included; the slave flag alone marks
    // this choice, and avGetActiveBoard knows it by that flag.
    s.forceAjaKonaSlave = 1;
  } else if (auto field = familyOfCode(code)) {
    s.*field = 0;
    // These five codes share one switch, so the code itself is stored too; without it
    // avGetActiveBoard could not tell 14 from 18.
    if (code >= 14 && code <= 18) kvCFGValueDword(KV_CFG_SHARED, kDevio, "AVShMemBoard", &code, 1);
  } else {
    return 0xFFFFFFFFu;
  }
  // A family switched on here is no longer held off by the library entry.
  if (s.disableBlueFish444 == 0) s.blueFishHeldOff = 0;
  // Families outside kStored, such as DVS, change in memory only, and the next ReadProcessSettings
  // loads their stored values again.
  for (const char* name : kStored)
    if (uint32_t* v = settingByName(name)) kvCFGValueDword(KV_CFG_SHARED, kDevio, name, v, 1);
  return 0;
}

// Works out the code from the stored values, not from the fields in memory. The answer is the code
// of the only family on, 3 for the slave setting, or 0 if neither fits.
uint32_t avGetActiveBoard()
{
  static constexpr struct {
    const char* name;
    uint32_t code; // 0: the shared-memory family, whose code is stored
  } kFamilies[] = {
    {"DisableIPVideo", 1},       {"DisableAjaKona", 2},       {"DisableBlueFish444", 4}, {"DisableDecklink", 5},
    {"DisableUltrascope", 6},    {"DisableAVDirectShow", 8},  {"DisableAVNDI", 11},      {"DisableScreenCap", 12},
    {"DisableAVStream", 19},     {"DisableDekTec", 20},       {"DisableMatroxFabric", 21}, {"DisableMagewell", 22},
    {"DisableDeltaCast", 24},    {"DisableAVShMem", 0},
  };
  g_devioSettings.disableAVStream = storedOr0("DisableAVStream");
  // Only a stored 1 counts as off. A missing value reads as 0 and so rules out a single-family
  // answer below.
  const bool mxlOff = storedOr0("DisableAVMxl") == 1;
  const bool linuxOff = storedOr0("DisableAVLinux") == 1;
  const bool forceSlave = storedOr0("ForceAjaKonaSlave") == 1;

  int on = 0, offCount = 0;
  uint32_t onCode = 0;
  bool nonAjaOn = false;
  // A value other than 0 or 1 counts neither as on nor as off; offCount then can't reach 13 beside
  // a family that is on.
  for (const auto& f : kFamilies) {
    const uint32_t v = storedOr0(f.name);
    if (v == 0) {
      ++on;
      // Code 2 is left out so that an enabled AjaKona family does not stand in the way of the
      // slave answer.
      if (f.code != 2) nonAjaOn = true;
      if (f.code) {
        onCode = f.code;
      } else {
        uint32_t board = 0;
        // Falls back to "AVShMemType" if no board code was stored, and to 0 if that is missing as
        // well.
        if (kvCFGValueDword(KV_CFG_SHARED, kDevio, "AVShMemBoard", &board, 0) != 0) board = storedOr0("AVShMemType");
        onCode = board;
      }
    } else if (v == 1) {
      ++offCount;
    }
  }
  // The 13 is the number of rows in kFamilies less the one that is on, so it has to change with
  // the table. AVMxl and AVLinux have no row and are checked separately. After code 5 was stored,
  // on is 1, offCount is 13 and the result is 5.
  if (on == 1 && offCount == 13 && mxlOff && linuxOff) return onCode;
  // Tested second, so a slave flag still set doesn't hide a single listed family that is on. After
  // code 3 no family is on, nonAjaOn stays false, and the result is 3.
  if (forceSlave && !nonAjaOn) return 3;
  return 0;
}

#include "kv_ctrl_base/wavevector/scopeflags.h"

#include <QPoint>

namespace scopeflags {

namespace {

struct TypeCode {
  int dialog;
  uint32_t engine;
};

constexpr TypeCode kTypes[] = {
    {0, 254}, {1, 2},   {2, 3},   {3, 4},   {4, 6},        {5, 7},   {6, 1},   {10, 12}, {11, 130},
    {12, 131}, {13, 132}, {14, 0x40000}, {15, 128}, {16, 19}, {17, 21}, {18, 20}, {19, 31},
};

// How the restore of a stored value v sets an option's bit.
enum class Restore { None, Sets, Clears, SetsOnly, KeepsAll };

constexpr uint32_t kAllTypes = 0xFFFFFFFFu;

struct Option {
  const char* name;
  uint32_t bit;
  uint32_t types[3];  // engine types the restore applies it to; kAllTypes for all
  Restore restore;
  // The dialog sends these with the sense opposite to what its stored value
  // means for the bit (see restore): the live change is inverted so that
  // both roads leave the same bit for the same choice.
  bool liveInverted;
  // A type on which the bit belongs to another option: neither road
  // touches it for this name there.
  uint32_t notOn = 0;
};

// Bit and restore rule of every option name. The live rule of each bit is
// its group's (applyFlagBit).
const Option kOptions[] = {
    {"graticule", 0x80000000u, {kAllTypes}, Restore::Clears, false},
    {"8bitprocessing", 0x80000u, {kAllTypes}, Restore::Sets, false},
    // Set: low-pass on. The dialog sends its box; group "other" would clear
    // the bit for a ticked box.
    {"lowpass", 0x200000u, {kAllTypes}, Restore::Sets, true, 7},
    {"composite", 0x40000000u, {kAllTypes}, Restore::Sets, false},
    {"marks100", 0x2000000u, {2}, Restore::Clears, false},
    {"marks75", 0x1000000u, {2}, Restore::Clears, false},
    // Set: the vector's connecting lines hidden. The stored "lines" is the
    // negation of the dialog's "Connect" box, so it is the bit itself.
    {"lines", 0x400000u, {2}, Restore::Sets, true},
    {"anglemarker", 0x8000000u, {2}, Restore::Clears, false},
    {"skintone", 0x4000000u, {2}, Restore::Clears, false},
    // Set: luma stick hidden; the dialog stores and sends its box.
    {"lumastick", 0x10000000u, {2}, Restore::Clears, true},
    {"color", 4u, {2}, Restore::Sets, false},
    {"onlyluma", 2u, {3, 5, 6}, Restore::Sets, false},
    {"rgbhistogram", 0x40000000u, {6}, Restore::None, false},
    {"parade", 0x20000000u, {3, 4, 5}, Restore::Sets, false},
    {"fullscale", 0x1000000u, {3, 4, 5}, Restore::Sets, false},
    {"scopewhite", 1u, {3, 4, 5}, Restore::Sets, false},
    {"hsv", 0x10000000u, {3, 4, 5}, Restore::Sets, false},
    {"spectra", 0x8000000u, {3, 4, 5}, Restore::Sets, false},
    // Only a stored true decides bit 31 after "graticule": a false leaves the
    // graticule choice standing.
    {"overlap", 0x80000000u, {3, 4, 5}, Restore::SetsOnly, false},
    {"tri601", 0x1000000u, {7}, Restore::Sets, false},
    {"tri709", 0x2000000u, {7}, Restore::Sets, false},
    {"tri2020", 0x4000000u, {7}, Restore::Sets, false},
    // Set: P3 triangle drawn. Unlike the other three triangles the dialog
    // sends this box as it stores it.
    {"trianglep3", 0x8000000u, {7}, Restore::Sets, true},
    {"chromaticityblack", 0x200000u, {7}, Restore::Sets, false},
    {"chromaticityinvert", 0x100000u, {7}, Restore::Sets, false},
    {"xylissajous", 0x1000000u, {130}, Restore::Sets, false},
    {"lissajous", 0x2000000u, {130}, Restore::Sets, false},
    {"polar", 0x4000000u, {130}, Restore::Sets, false},
    {"amplinear", 0x10000000u, {132}, Restore::Sets, false},
    {"amplog", 0x20000000u, {132}, Restore::Sets, false},
    {"scalelinear", 0u, {132}, Restore::KeepsAll, false},
    {"scalesqrt", 0x1000000u, {132}, Restore::Sets, false},
    {"scalecbrt", 0x2000000u, {132}, Restore::Sets, false},
    {"scalelog", 0x4000000u, {132}, Restore::Sets, false},
    {"scalerlog", 0x8000000u, {132}, Restore::Sets, false},
    {"mvscale", 0x10000000u, {0}, Restore::None, false},
    {"nitsscale", 0xF00u, {0}, Restore::None, false},
};

struct Field {
  const char* key;
  uint32_t bits;
};

const Field kFields[] = {
    {"nitsscale", 0xF00u},      {"hilox2", 0x06000000u},   {"histogramtype", 0x50000002u},
    {"mvscale", 0x18000000u},   {"audvtype", 0xF00u},      {"audmeterconfig", 0x67u},
    {"wavescale", 0x7u},        {"wavewindow", 0x0F000000u},
};

const Option* findOption(const QString& name)
{
  for (const Option& o : kOptions)
    if (name == QLatin1String(o.name)) return &o;
  return nullptr;
}

// The scope kind without the top byte the type carries along.
uint32_t kindOf(const ScopeSlot& s) { return s.type & 0x00FFFFFFu; }

bool isAudioChoice(uint32_t kind) { return kind == 130 || kind == 132; }

bool restoresOn(const Option& o, uint32_t kind)
{
  if (o.notOn && o.notOn == kind) return false;
  if (o.types[0] == kAllTypes) return true;
  for (uint32_t t : o.types)
    if (t && t == kind) return true;
  return false;
}

// Clears the bits of the options that belong to one kind only.
void clearOptionsOf(ScopeSlot& s, uint32_t kind)
{
  // The waveforms' HDR peak, scale unit and zoom fields too: a slot that
  // stops being a waveform keeps none of them (a restart would not).
  if (kind == 3 || kind == 4 || kind == 5) s.flags &= ~(0xF00u | 0x18000000u | 0x06000000u);
  for (const Option& o : kOptions) {
    if (o.types[0] == kAllTypes || !o.bit) continue;
    for (uint32_t t : o.types)
      if (t && t == kind) s.flags &= ~o.bit;
  }
}

void setBit(ScopeSlot& s, uint32_t bit, bool on)
{
  if (on) s.flags |= bit;
  else s.flags &= ~bit;
}

}  // namespace

uint32_t engineScopeType(int dialogNumber)
{
  for (const TypeCode& t : kTypes)
    if (t.dialog == dialogNumber) return t.engine;
  return 2;
}

uint32_t changedScopeType(uint32_t oldType, int dialogNumber)
{
  return engineScopeType(dialogNumber) | (oldType & 0xFF000000u);
}

uint32_t scopeFlagBit(const QString& name)
{
  const Option* o = findOption(name);
  return o ? o->bit : 0u;
}

bool isVideoFlag(const QString& name)
{
  return name == QLatin1String("actionsafe") || name == QLatin1String("titlesafe") ||
         name == QLatin1String("graphicsafe") || name == QLatin1String("pictureframe") ||
         name == QLatin1String("activeregion");
}

bool applyFlagBit(ScopeSlot& s, uint32_t b, bool e)
{
  const uint32_t kind = kindOf(s);
  const bool four = b == 0x1000000u || b == 0x2000000u || b == 0x4000000u || b == 0x8000000u;
  const bool plain = b == 2u || b == 0x80000u || b == 0x100000u || b == 0x10000000u || b == 0x20000000u ||
                     b == 0x40000000u;
  if (b == 0) {
    // The linear scale of the audio histogram is no scale bit at all.
    if (!isAudioChoice(kind)) return false;
    s.flags &= ~0x0F000000u;
    return true;
  }
  if (four && isAudioChoice(kind)) {
    s.flags = (s.flags & ~0x0F000000u) | b;
    return true;
  }
  if (plain) {
    if (kind == 132) s.flags = (s.flags & ~0x30000000u) | b;
    else setBit(s, b, e);
    return true;
  }
  if (b == 4u) {
    setBit(s, b, e);
    return true;
  }
  setBit(s, b, !e);
  return true;
}

bool applyNamedFlag(ScopeSlot& s, const QString& name, bool enable)
{
  const Option* o = findOption(name);
  if (!o) return applyFlagBit(s, 0, enable);
  if (o->notOn && o->notOn == kindOf(s)) return false;
  return applyFlagBit(s, o->bit, o->liveInverted ? !enable : enable);
}

void applySetting(ScopeSlot& s, const QString& key, int value)
{
  for (const Field& f : kFields) {
    if (key != QLatin1String(f.key)) continue;
    uint32_t v = uint32_t(value);
    if (key == QLatin1String("nitsscale")) v &= 0xF00u;
    s.flags = v | (s.flags & ~f.bits);
    return;
  }
}

void restoreSettings(ScopeSlot& s, int index, const SettingsList& list,
                     const std::function<void(const QString&, bool)>& videoFlag)
{
  for (const auto& pair : list) {
    const QString& key = pair.first;
    const QVariant& v = pair.second;
    if (key == QLatin1String("quad")) {
      const QPoint q = v.toPoint();
      s.quadX = q.x();
      s.quadY = q.y();
    } else if (key == QLatin1String("type")) {
      const uint32_t before = kindOf(s);
      s.type = changedScopeType(s.type, v.toInt());
      // The options of the kind the slot showed mean other things to the
      // new kind (the vector's hidden luma stick is the waveform's HSV): they
      // go, and the new kind's stored options follow in the list.
      if (kindOf(s) != before) clearOptionsOf(s, before);
    } else if (key == QLatin1String("mag")) {
      s.mag = v.toDouble();
    } else if (key == QLatin1String("panx")) {
      s.panX = v.toDouble();
    } else if (key == QLatin1String("pany")) {
      s.panY = v.toDouble();
    } else if (key == QLatin1String("intensity")) {
      s.intensity = v.toInt();
    } else if (key == QLatin1String("quality")) {
      s.quality = v.toInt();
    } else if (key == QLatin1String("gratBrightness")) {
      s.gratBrightness = v.toInt();
    } else if (key == QLatin1String("hilox2")) {
      // The waveform's zoom list position, as the dialog sends it live.
      const uint32_t kind = kindOf(s);
      if (kind != 3 && kind != 4 && kind != 5) continue;
      const int i = v.toInt();
      applySetting(s, key, i == 1 ? 0x2000000 : i == 2 ? 0x4000000 : 0);
    } else if (key == QLatin1String("nitsscale") || key == QLatin1String("mvscale")) {
      // The waveform's HDR peak (stored as its value) and scale unit
      // (stored as its list position), as the dialog sends them live.
      const uint32_t kind = kindOf(s);
      if (kind != 3 && kind != 4 && kind != 5) continue;
      const int i = v.toInt();
      if (key == QLatin1String("nitsscale")) applySetting(s, key, i);
      else applySetting(s, key, i == 1 ? 0x10000000 : i == 2 ? 0x08000000 : 0);
    } else if (isVideoFlag(key)) {
      if (index == 0 && key != QLatin1String("activeregion") && videoFlag) videoFlag(key, v.toBool());
    } else if (const Option* o = findOption(key)) {
      if (!restoresOn(*o, kindOf(s))) continue;
      if (o->restore == Restore::Sets) setBit(s, o->bit, v.toBool());
      else if (o->restore == Restore::Clears) setBit(s, o->bit, !v.toBool());
      else if (o->restore == Restore::SetsOnly && v.toBool()) s.flags |= o->bit;
    }
  }
}

}  // namespace scopeflags

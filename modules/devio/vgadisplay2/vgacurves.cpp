// Display board: the hue/saturation scope curve files of item 64020. No
// scope engine runs in this board, so the board keeps the three curve
// tables and their file names itself. The names come from command blocks
// (remote control reaches SetMode), so every name is checked before a file
// is read or written.
#include <stdio.h>
#include <string.h>

#include "deviomode.h"
#include "kvutil.h"
#include "vgaboard.h"

namespace {

constexpr uint32_t F_START = 0x100u, F_TEXT = 0x2000u;
constexpr uint32_t kHeaderBytes = 256, kCurveValues = VGA_CURVE_VALUES;

void putU32(uint8_t* p, uint32_t v)
{
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

uint32_t getU32(const uint8_t* p)
{
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// The path of the command's data text into out (at most 259 characters,
// separators normalised). false when the name is refused.
bool commandPath(const MEDIACMD* cmd, char (&out)[VGA_CURVE_PATH])
{
  out[0] = 0;
  if (DevioModeGetText(cmd, MEDIACMD_TAG_SIZE, out, sizeof out) < 0) out[0] = 0;
  kvOSFixSeparators(out);
  return DevioCommandPathAllowed(out) != 0;
}

void answerName(MEDIACMD* cmd, const char* name)
{
  DevioModeCopyText(cmd, MEDIACMD_TAG_SIZE, name);
  cmd->flags |= F_TEXT;
}

} // namespace

int32_t VgaCurveSave(const char* path, const int32_t* table)
{
  if (!path || !*path || !table) return -1;
  uint8_t header[kHeaderBytes] = {};
  memcpy(header, "HSScope", 8);
  putU32(header + 8, 0x10000u);
  putU32(header + 12, 1u);
  putU32(header + 252, kCurveValues);
  uint8_t values[kCurveValues * 4];
  for (uint32_t i = 0; i < kCurveValues; ++i) putU32(values + 4 * i, (uint32_t)table[i]);
  FILE* f = fopen(path, "wb");
  if (!f) return -1;
  const bool ok = fwrite(header, 1, sizeof header, f) == sizeof header && fwrite(values, 1, sizeof values, f) == sizeof values;
  return (fclose(f) == 0 && ok) ? 0 : -1;
}

int32_t VgaCurveLoad(const char* path, int32_t* table)
{
  if (!path || !*path || !table) return -1;
  FILE* f = fopen(path, "rb");
  if (!f) return -1;
  uint8_t header[kHeaderBytes];
  uint8_t values[kCurveValues * 4];
  int32_t r = 0;
  if (fread(header, 1, sizeof header, f) != sizeof header || memcmp(header, "HSScope", 8) != 0) r = -2;
  else if (fread(values, 1, sizeof values, f) != sizeof values) r = -3;
  fclose(f);
  if (r) return r;
  // The table is only changed by a whole, well-formed file.
  for (uint32_t i = 0; i < kCurveValues; ++i) table[i] = (int32_t)getU32(values + 4 * i);
  return 0;
}

int32_t CVideoVGA2::ScopeCurveItem(MEDIACMD* cmd, bool get)
{
  // With a scope engine the process-wide curve tables answer (the ones
  // its hue/saturation scope reads).
  if (m_scope && g_devioModeHooks.scopeSetMode) return g_devioModeHooks.scopeSetMode(m_scope, this, cmd);
  VgaScopeCurves& c = m_curves;
  const uint32_t sub = (uint32_t)cmd->value;
  char path[VGA_CURVE_PATH];
  // Sub-items that name a file: slot of the name and its table.
  char* name = nullptr;
  int32_t* table = nullptr;
  bool write = false;
  switch (sub) {
  case 2: name = c.nameA; table = c.tableA; break;
  case 4: name = c.nameA; table = c.tableA; write = true; break;
  case 0x10000002u: name = c.nameB; table = c.tableB; break;
  case 0x40000002u: name = c.nameC; table = c.tableC; break;
  case 0x40000003u: name = c.nameC; table = c.tableC; write = true; break;
  default: break;
  }
  if (name) {
    cmd->value = 0;
    if (get) {
      answerName(cmd, name);
      return 0;
    }
    if (!commandPath(cmd, path)) {
      ErrOut("VGA scope curve: file name refused\n");
      return 0;
    }
    snprintf(name, VGA_CURVE_PATH, "%s", path);
    const int32_t r = write ? VgaCurveSave(name, table) : VgaCurveLoad(name, table);
    if (r != 0) ErrOut("VGA scope curve: %s of %s failed (%d)\n", write ? "write" : "read", name, (int)r);
    else if (table == c.tableA) memcpy(c.working, c.tableA, sizeof c.working);
    return 0;
  }
  switch (sub) {
  case 1:
    if (!get) c.onA = true;
    return cmd->value;
  case 16:
    cmd->value = 0;
    if (get) {
      cmd->start = c.flagB ? 1 : 0;
      cmd->flags |= F_START;
    } else {
      c.flagB = cmd->start != 0;
    }
    return 0;
  case 0xFFFFu:
    if (!get) {
      memset(c.tableA, 0, sizeof c.tableA);
      memset(c.working, 0, sizeof c.working);
      c.nameA[0] = 0;
    }
    return cmd->value;
  case 0x1000FFFFu:
    cmd->value = 0;
    if (!get) {
      memset(c.tableB, 0, sizeof c.tableB);
      memcpy(c.working, c.tableA, sizeof c.working);
      c.nameB[0] = 0;
    }
    return 0;
  case 0x40000001u:
    if (!get) c.onC = true;
    return cmd->value;
  case 0x4000FFFFu:
    if (!get) {
      memset(c.tableC, 0, sizeof c.tableC);
      c.nameC[0] = 0;
    }
    return cmd->value;
  default:
    return cmd->value;
  }
}

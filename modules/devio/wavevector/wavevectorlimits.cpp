// The signal limits the picture-quality and ancillary-data checks compare
// with: process-wide picture limits and each engine's ancillary rules, read
// from the keys the event sensitivity dialog writes. Key and value names
// come from the QC core's table of events; the defaults are the engine's.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "eventlimitdefs.h"
#include "kvcc.h"
#include "kvcfg.h"
#include "wavevector.h"

WvPictureLimit g_wvLimits[WV_LIMIT_COUNT] = {{1.0, 0},   {1.0, 0},   {5.0, 0}, {3.0, 0}, {-24.1, 0},
                                             {100.0, 0}, {1.0, 0}, {1.0, 0}, {5.0, 0}};

namespace {

struct LimitRow {
  const char* event; // key under the limits root
  bool hasSwitch;    // an "Enabled" value is kept
  const char* value; // the limit's value name when the table of events has none
};
// In the order of WvLimit.
const LimitRow kRows[WV_LIMIT_COUNT] = {
    {"GamutOver", true, nullptr},       {"GamutUnder", true, nullptr},      {"OverSaturation", true, nullptr},
    {"BroadcastIllegal", true, nullptr}, {"Loudness", false, nullptr},      {"VerticalLineRepetition", true, nullptr},
    {"ChromaGamutOver", true, "Max"},   {"ChromaGamutUnder", true, "Max"}, {"SaturationUnder", true, "Max"}};

// The value name of an event's limit: its first parameter's label up to
// the default in brackets ("Max (1.0)" -> "Max").
bool limitValueName(const char* event, char* out, size_t cap)
{
  for (const eventlimits::EventDef& d : eventlimits::kStandardEvents) {
    if (strcmp(d.key, event) != 0 || d.count < 1) continue;
    const char* label = d.params[0].label;
    const char* end = strstr(label, " (");
    const size_t n = end ? size_t(end - label) : strlen(label);
    if (n + 1 > cap) return false;
    memcpy(out, label, n);
    out[n] = 0;
    return true;
  }
  return false;
}

std::string keyOf(const char* event) { return std::string(eventlimits::kKeyRoot) + event; }

void copyText(char* dst, size_t cap, const char* src)
{
  if (!src) src = "";
  const size_t n = std::min(strlen(src), cap - 1);
  memcpy(dst, src, n);
  dst[n] = 0;
}

} // namespace

void CWaveVector::LoadLimits()
{
  for (int i = 0; i < WV_LIMIT_COUNT; ++i) {
    char name[32];
    if (!limitValueName(kRows[i].event, name, sizeof(name))) {
      if (!kRows[i].value) continue;
      snprintf(name, sizeof(name), "%s", kRows[i].value);
    }
    const std::string key = keyOf(kRows[i].event);
    char text[64] = "";
    uint32_t len = sizeof(text);
    if (kvCFGValueString(KV_CFG_SHARED, key.c_str(), name, text, &len, 0) != 0) {
      // Missing: the value in force (the default at first) is written back.
      snprintf(text, sizeof(text), "%f", g_wvLimits[i].limit.load());
      kvCFGValueString(KV_CFG_SHARED, key.c_str(), name, text, nullptr, 1);
    }
    g_wvLimits[i].limit = strtod(text, nullptr);
    uint32_t on = 0;
    if (kvCFGValueDword(KV_CFG_SHARED, key.c_str(), "Enabled", &on, 0) == 0 && kRows[i].hasSwitch)
      g_wvLimits[i].on = on != 0 ? 1 : 0;
  }

  // Ancillary rules: one per known packet type whose key exists.
  std::vector<uint32_t> codes;
  for (uint32_t i = 0;; ++i) {
    const uint32_t c = DID_SDID_GetList(i);
    if (c == 0xFFFFFFFFu) break;
    codes.push_back(c);
  }
  for (uint32_t code : codes) {
    char event[16];
    snprintf(event, sizeof(event), "ANC%04X", code & 0xFFFFu);
    const std::string key = keyOf(event);
    if (!kvCFGKeyExists(KV_CFG_SHARED, key.c_str())) continue;
    AncRule rule{};
    const char *name = nullptr, *title = nullptr;
    {
      std::lock_guard<std::mutex> g(m_ancLock);
      if (DID_SDID_ToString((code >> 8) & 0xFF, code & 0xFF, &title, &name) == 0) {
        const auto it = m_ancRules.find(code);
        if (it != m_ancRules.end()) {
          rule = it->second; // the tracker's state survives a reload
        } else {
          copyText(rule.name, sizeof(rule.name), name);
          copyText(rule.title, sizeof(rule.title), title);
        }
      }
    }
    uint32_t v = 0;
    if (kvCFGValueDword(KV_CFG_SHARED, key.c_str(), "EventType", &v, 0) == 0) rule.eventType = v;
    char text[64] = "";
    uint32_t len = sizeof(text);
    if (kvCFGValueString(KV_CFG_SHARED, key.c_str(), "Time", text, &len, 0) == 0)
      rule.interval = int32_t(strtol(text, nullptr, 10));
    if (kvCFGValueDword(KV_CFG_SHARED, key.c_str(), "Critical", &v, 0) == 0) rule.critical = v != 0;
    if (kvCFGValueDword(KV_CFG_SHARED, key.c_str(), "Enabled", &v, 0) == 0) rule.enabled = v != 0;
    std::lock_guard<std::mutex> g(m_ancLock);
    m_ancRules[code] = rule;
  }
}

bool CWaveVector::GetAncRule(uint32_t code, AncRule* out)
{
  std::lock_guard<std::mutex> g(m_ancLock);
  const auto it = m_ancRules.find(code);
  if (it == m_ancRules.end()) return false;
  if (out) *out = it->second;
  return true;
}

bool CWaveVector::SetAncRuleState(uint32_t code, uint64_t state, uint8_t stateByte, uint64_t state2)
{
  std::lock_guard<std::mutex> g(m_ancLock);
  const auto it = m_ancRules.find(code);
  if (it == m_ancRules.end()) return false;
  it->second.state = state;
  it->second.stateByte = stateByte;
  it->second.state2 = state2;
  return true;
}

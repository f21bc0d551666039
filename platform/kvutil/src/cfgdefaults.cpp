#include "kvcfgdefaults.h"

#include <stdio.h>
#include <string.h>

#include "kvcfg.h"

bool kvCfgReadDefaults(const char* key, const KvCfgDword* dwords, size_t dwordCount, const KvCfgText* texts,
                       size_t textCount, bool allOnesIsUnset)
{
  bool created = false;
  for (size_t i = 0; i < dwordCount; ++i) {
    const KvCfgDword& e = dwords[i];
    uint32_t v = e.def;
    if (kvCFGValueDword(-1, key, e.name, &v, 0) != 0 || (allOnesIsUnset && v == 0xFFFFFFFFu)) {
      v = e.def;
      if (kvCFGValueDword(-1, key, e.name, &v, 1) == 0) created = true;
    }
    if (e.into) *e.into = v;
  }
  for (size_t i = 0; i < textCount; ++i) {
    const KvCfgText& e = texts[i];
    if (!e.into || !e.capacity) continue;
    uint32_t len = uint32_t(e.capacity);
    e.into[0] = 0;
    if (kvCFGValueString(-1, key, e.name, e.into, &len, 0) != 0) {
      snprintf(e.into, e.capacity, "%s", e.def ? e.def : "");
      char def[1] = {0};
      if (kvCFGValueString(-1, key, e.name, e.def ? const_cast<char*>(e.def) : def, nullptr, 1) == 0) created = true;
    }
    e.into[e.capacity - 1] = 0;
  }
  if (created) kvCFGSave(-1, nullptr, 0);
  return created;
}

// A plug-in's settings under one key, read in one pass: each missing value
// is created with its default, and the store is saved once when anything
// was created.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct KvCfgDword {
  const char* name;
  uint32_t def;
  uint32_t* into;
};

struct KvCfgText {
  const char* name;
  const char* def;
  char* into;
  size_t capacity;  // of into, with its NUL
};

// allOnesIsUnset: a stored 0xFFFFFFFF counts as missing (stores written by
// older versions hold it for "never set"). Answers whether anything was
// created.
bool kvCfgReadDefaults(const char* key, const KvCfgDword* dwords, size_t dwordCount, const KvCfgText* texts = nullptr,
                       size_t textCount = 0, bool allOnesIsUnset = false);

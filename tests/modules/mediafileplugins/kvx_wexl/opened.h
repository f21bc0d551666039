// A live source opened through the host as kvx_wexl's file type (205),
// closed with the object.
#pragma once

#include <string>

#include "plugin_test_util.h"

namespace wexltest {

struct Opened {
  MFHANDLE h = nullptr;
  explicit Opened(const std::string& name)
  {
    h = mfOpen(name.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 205);
  }
  ~Opened()
  {
    if (h) mfClose(&h);
  }
  uint32_t fileType()
  {
    XJQSYSTEM s{};
    mfGetFileInfo(&h, 1, &s, nullptr, nullptr, nullptr);
    return s.fileType;
  }
};

}  // namespace wexltest

// A stream file opened through the file reader and the splitter, as the
// MPEG stream plug-in opens it, for the tests of this folder.
#pragma once

#include <cstdio>
#include <string>

#include "istreamreaders.h"
#include "umc_splitter.h"

struct OpenedStream {
  UMC::KVOSReader reader;
  UMC::Splitter split;
  // UMC_OK when both opened; the splitter's status otherwise.
  UMC::Status open(const std::string& path) {
    UMC::FileReaderParams p;
    snprintf(p.m_file_name, sizeof p.m_file_name, "%s", path.c_str());
    const UMC::Status s = reader.Init(&p);
    return s != UMC::UMC_OK ? s : split.Init(&reader);
  }
  // The first video or audio track, -1 when there is none.
  int first(bool video) const {
    for (size_t i = 0; i < split.Tracks().size(); ++i)
      if (video ? split.Tracks()[i].IsVideo() : split.Tracks()[i].IsAudio()) return int(i);
    return -1;
  }
};

// Field-picture streams for the decoder tests: x264 codes ffmpeg's
// separated fields, the generator turns them into field pictures.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <string>

#include "idec_fixtures.h"
#include "paff_generator.h"

namespace idectest {

struct FieldStream {
  std::string fields;  // the fields coded as progressive pictures
  std::string paff;    // the same as field pictures
  std::string why;
};

// Kinds: "420" 8-bit and "422" 10-bit, six frames of I fields; "420p",
// eight frames of an I field then P fields with up to four references.
// Made once.
inline const FieldStream& fieldStream(const std::string& kind)
{
  static std::map<std::string, FieldStream> made;
  auto it = made.find(kind);
  if (it != made.end()) return it->second;
  FieldStream& f = made[kind];
  f.fields = workDir() + "/fields-" + kind + ".h264";
  f.paff = workDir() + "/paff-" + kind + ".h264";
  const std::string fmt = kind == "422" ? "yuv422p10le" : "yuv420p";
  const bool inter = kind == "420p";
  const std::string cmd = std::string("ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=176x192:rate=25 "
                                      "-vf separatefields -frames:v ") +
                          (inter ? "16" : "12") + " -pix_fmt " + fmt +
                          " -f yuv4mpegpipe -strict -1 - | x264 --quiet --demuxer y4m --no-cabac " +
                          (inter ? "--keyint 100 --bframes 0 --ref 4 --weightp 0 " : "--keyint 1 ") +
                          (kind == "422" ? "--profile high422 --output-csp i422 --input-depth 10 --output-depth 10 "
                                         : "") +
                          "-o '" + f.fields + "' - >/dev/null 2>&1";
  if (system(cmd.c_str()) != 0) {
    f.why = "x264 failed";
    return f;
  }
  const Bytes paff = fieldsToPaff(bytesOf(f.fields), false, &f.why);
  if (paff.empty()) return f;
  FILE* out = fopen(f.paff.c_str(), "wb");
  if (!out || fwrite(paff.data(), 1, paff.size(), out) != paff.size()) f.why = "cannot write";
  if (out) fclose(out);
  return f;
}

} // namespace idectest

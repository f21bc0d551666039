// QC profiles written into the scratch settings, and the facts ffprobe
// gives of a clip, for the validation tests.
#pragma once

#include <stdio.h>

#include <string>
#include <utility>

#include <QSettings>
#include <QString>

namespace uitest {

// Rule code 1: the parameter equals the value.
inline void writeEqualsRule(const QString& profile, const QString& param, const QVariant& value)
{
  QSettings s(QStringLiteral("Corvane"), QStringLiteral("lumrix"));
  s.setValue(QStringLiteral("profiles/%1/%2").arg(profile, param), value);
  s.setValue(QStringLiteral("profiles/%1/rules/%2/rule").arg(profile, param), 1);
  s.setValue(QStringLiteral("profiles/%1/rules/%2/value").arg(profile, param), value);
  s.sync();
}

// Width and height of the first video stream by ffprobe; (0, 0) on failure.
inline std::pair<int, int> probeSize(const std::string& path)
{
  const std::string cmd =
      "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" + path + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {0, 0};
  int w = 0, h = 0;
  if (fscanf(p, "%d,%d", &w, &h) != 2) w = h = 0;
  pclose(p);
  return {w, h};
}

// A clip of the given size: y4m, or MPEG-2 in MXF for a name ending .mxf.
inline std::string makeSizedClip(const std::string& dir, const std::string& name, int w, int h)
{
  const std::string path = dir + "/" + name;
  const bool mxf = name.size() > 4 && name.compare(name.size() - 4, 4, ".mxf") == 0;
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::to_string(w) + "x" +
                          std::to_string(h) + ":rate=25 -frames:v 5 " +
                          (mxf ? "-c:v mpeg2video -b:v 10M -pix_fmt yuv422p " : "-pix_fmt yuv420p ") + "'" + path +
                          "'";
  return system(cmd.c_str()) == 0 ? path : std::string();
}

} // namespace uitest

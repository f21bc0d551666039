// The files the cases read, made by ffmpeg once per test program into one
// scratch folder, and the one QApplication of the program (offscreen).
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <QApplication>

#include "toolrun.h"

namespace mediatest {

inline QApplication* app()
{
  static QApplication* a = [] {
    static int argc = 1;
    static char name[] = "test_mediapreview";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return a;
}

class Fixtures {
public:
  static Fixtures& get()
  {
    static Fixtures f;
    return f;
  }
  const std::string& dir() const { return m_dir; }
  std::string path(const std::string& name) const { return m_dir + "/" + name; }

  // The file `name` made by the ffmpeg arguments `args`, once; empty when
  // ffmpeg failed.
  std::string make(const std::string& name, const std::string& args)
  {
    const std::string p = path(name);
    std::error_code ec;
    if (std::filesystem::exists(p, ec)) return p;
    const std::string cmd = "ffmpeg -v error -y " + args + " '" + p + "' </dev/null";
    if (system(cmd.c_str()) != 0) {
      std::filesystem::remove(p, ec);
      return std::string();
    }
    return p;
  }

  // MPEG-2 4:2:2, 720x576 interlaced, GOP 12 with B-pictures, 100 frames,
  // two mono PCM tracks.
  std::string mpeg2Mxf()
  {
    return make("gop12.mxf",
                "-f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=48000 "
                "-map 0:v -map 1:a -map 1:a -frames:v 100 -c:v mpeg2video -pix_fmt yuv422p -b:v 30M -g 12 -bf 2 "
                "-flags +ildct+ilme -top 1 -c:a pcm_s24le -shortest");
  }

private:
  Fixtures()
  {
    std::string d = "/tmp/lumrix-mediapreview-XXXXXX";
    if (mkdtemp(d.data())) m_dir = d;
    setenv("LUMRIX_LOG_DIR", m_dir.c_str(), 1);
  }
  ~Fixtures()
  {
    std::error_code ec;
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
  }
  std::string m_dir;
};

inline std::string probe(const std::string& file, const std::string& stream, const std::string& entries,
                         const std::string& extra = "")
{
  return lumrixtest::run("ffprobe -v error " + extra + " -select_streams " + stream + " -show_entries " + entries +
                         " -of default=nw=1:nk=1 '" + file + "'");
}

} // namespace mediatest

// Fixtures of the media browser's tests: ffmpeg-made clips and pictures,
// made once per build under a file lock in the test build folder (CTest
// runs each case in its own process), copied into a scratch folder per
// case, which may write picons beside them; and the one QApplication
// (offscreen).
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <QApplication>

#include "scratch_cleanup.h"
#include "toolrun.h"

namespace browsertest {

inline QApplication* app()
{
  static QApplication* a = [] {
    static int argc = 1;
    static char name[] = "test_mediabrowser";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return a;
}

// A scratch folder of this process, removed when it ends.
inline std::string scratch()
{
  static const std::string dir = [] {
    std::string d = "/tmp/lumrix-browser-XXXXXX";
    if (!mkdtemp(d.data())) return std::string();
    lumrixtest::removeAtExit(d);
    setenv("LUMRIX_LOG_DIR", d.c_str(), 1);
    return d;
  }();
  return dir;
}

// The shared file `name`, made once by the ffmpeg arguments `args` (the
// output path is appended); empty when ffmpeg failed.
inline std::string shared(const std::string& name, const std::string& args)
{
  namespace fs = std::filesystem;
  const std::string dir = BROWSER_FIXTURE_DIR;
  std::error_code ec;
  fs::create_directories(dir, ec);
  const std::string path = dir + "/" + name;
  if (fs::exists(path, ec)) return path;
  const int lock = open((dir + "/.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (lock >= 0) flock(lock, LOCK_EX);
  if (!fs::exists(path, ec)) {
    const std::string part = dir + "/part-" + std::to_string(getpid()) + "-" + name;
    const std::string cmd = "ffmpeg -v error -y " + args + " '" + part + "' </dev/null";
    if (system(cmd.c_str()) == 0)
      fs::rename(part, path, ec);
    else
      fs::remove(part, ec);
  }
  if (lock >= 0) close(lock);
  return fs::exists(path, ec) ? path : std::string();
}

// 1280 frames of testsrc2 at 320x180, the first 35 black; MPEG-2 in MXF.
inline std::string clipMxf()
{
  return shared("clip.mxf",
                "-f lavfi -i testsrc2=size=320x180:rate=25 -frames:v 1280 "
                "-vf 'drawbox=c=black:t=fill:enable=lt(n\\,35)' -c:v mpeg2video -q:v 10 -g 25");
}

inline std::string smallMov()
{
  return shared("small.mov", "-f lavfi -i testsrc2=size=160x90:rate=25 -frames:v 5 -c:v mjpeg -q:v 5");
}

// Qt's TGA reader takes uncompressed files only: ffmpeg's are RLE unless told.
inline std::string picture(const std::string& ext)
{
  return shared("still." + ext, std::string("-f lavfi -i testsrc2=size=64x36 -frames:v 1 -update 1") +
                                    (ext == "tga" ? " -rle 0" : ""));
}

// Copies a shared file into `dir` under `name`.
inline bool place(const std::string& from, const std::string& dir, const std::string& name)
{
  std::error_code ec;
  if (from.empty()) return false;
  std::filesystem::copy_file(from, dir + "/" + name, std::filesystem::copy_options::overwrite_existing, ec);
  return !ec;
}

inline bool touch(const std::string& path, const std::string& text = std::string())
{
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return false;
  fputs(text.c_str(), f);
  fclose(f);
  return true;
}

// A fresh folder `name` in the scratch folder.
inline std::string folder(const std::string& name)
{
  const std::string d = scratch() + "/" + name;
  std::error_code ec;
  std::filesystem::remove_all(d, ec);
  std::filesystem::create_directories(d, ec);
  return d;
}

} // namespace browsertest

// What the shell tests share: one application object, a scratch folder for
// the settings, the engine's configuration and log, and ffmpeg-made clips.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <QApplication>
#include <QSettings>
#include <QString>

#include "kvutil.h"

namespace shelltest {

inline QApplication* app()
{
  static int argc = 1;
  static char name[] = "test_lumrix_shell";
  static char* argv[] = {name, nullptr};
  static QApplication* a = new QApplication(argc, argv);
  return a;
}

// Settings, store and log in a folder of their own; removed at the end.
class Scratch {
public:
  explicit Scratch(const char* prefix = "/tmp/lumrix-shell-XXXXXX")
  {
    std::string d = prefix;
    if (mkdtemp(d.data())) m_dir = d;
    setenv("LUMRIX_CONFIG_DIR", m_dir.c_str(), 1);
    setenv("LUMRIX_LOG_DIR", m_dir.c_str(), 1);
    setenv("LUMRIX_LOG_STDERR", "0", 1);
    setenv("XDG_CONFIG_HOME", (m_dir + "/settings").c_str(), 1);
    kvCFGClose(KV_CFG_SHARED, 0);
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(m_dir + "/settings"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(m_dir + "/settings"));
  }
  ~Scratch()
  {
    kvCFGClose(KV_CFG_SHARED, 0);
    std::error_code ec;
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
  }
  const std::string& dir() const { return m_dir; }
  bool ok() const { return !m_dir.empty(); }

private:
  std::string m_dir;
};

inline bool haveTool(const char* tool)
{
  const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

// A y4m clip made by ffmpeg (testsrc2); empty on failure.
inline std::string makeClip(const std::string& dir, const std::string& name, int frames, int width, int height,
                            const char* pixFmt = "yuv422p")
{
  const std::string path = dir + "/" + name;
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
                          std::to_string(height) + ":rate=25 -frames:v " + std::to_string(frames) + " -pix_fmt " +
                          pixFmt + " '" + path + "'";
  return system(cmd.c_str()) == 0 ? path : std::string();
}

} // namespace shelltest

// What every case of the controls tests shares: one application object on
// the offscreen platform, a scratch folder for the settings and the engine
// configuration, and ffmpeg-made clips.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <QApplication>
#include <QSettings>
#include <QString>

#include "kvutil.h"

namespace uitest {

inline QApplication* app()
{
  static int argc = 1;
  static char name[] = "test_lumrix_controls";
  static char* argv[] = {name, nullptr};
  static QApplication* a = new QApplication(argc, argv);
  return a;
}

// A member ahead of widget members: the application exists before them.
struct AppFirst {
  AppFirst() { app(); }
};

// A scratch folder holding the application settings and the engine's
// configuration and log; removed by the destructor.
class Scratch {
public:
  Scratch()
  {
    app();
    std::string d = "/tmp/lumrix-controls-XXXXXX";
    if (mkdtemp(d.data())) m_dir = d;
    setenv("LUMRIX_CONFIG_DIR", m_dir.c_str(), 1);
    setenv("LUMRIX_LOG_DIR", m_dir.c_str(), 1);
    setenv("LUMRIX_LOG_STDERR", "0", 1);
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
  QString qdir() const { return QString::fromStdString(m_dir); }
  bool ok() const { return !m_dir.empty(); }

private:
  std::string m_dir;
};

inline bool haveTool(const char* tool)
{
  const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

// A small y4m clip made by ffmpeg; empty on failure.
inline std::string makeClip(const std::string& dir, const std::string& name, const std::string& rate, int frames,
                            int width = 64, int height = 48)
{
  const std::string path = dir + "/" + name;
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::to_string(width) + "x" +
                          std::to_string(height) + ":rate=" + rate + " -frames:v " + std::to_string(frames) +
                          " -pix_fmt yuv420p '" + path + "'";
  return system(cmd.c_str()) == 0 ? path : std::string();
}

} // namespace uitest

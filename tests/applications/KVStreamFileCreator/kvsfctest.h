// What every window test of the stream-file creator sets up: its home,
// settings, store and log folders inside the test's own folder, and the
// process's one application.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include <QSettings>

#include "kvutil.h"
#include "processapp.h"

namespace kvsfctest {

inline void useFolders(const std::string& home, const std::string& settings, const std::string& cfg)
{
  for (const std::string& d : {home, cfg}) mkdir(d.c_str(), 0755);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", settings.c_str(), 1);
  // Qt reads the variable once a process: its settings folder is set anew.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(settings));
  setenv("LUMRIX_CONFIG_DIR", cfg.c_str(), 1);
  setenv("LUMRIX_LOG_DIR", cfg.c_str(), 1);
  kvCFGClose(KV_CFG_SHARED, 0);
  lumrixtest::processApplication("test_kvstreamfilecreator");
}

}  // namespace kvsfctest

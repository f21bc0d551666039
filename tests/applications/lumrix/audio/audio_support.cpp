/*
 * Gives the audio tests surroundings of their own: one QApplication for the whole process, scratch
 * folders under /tmp, and a check for outside tools. Environment variables and Qt's settings paths
 * are turned to those folders, so the user's settings stay untouched.
 */
#include "audio_support.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include <QSettings>

#include "../../../support/scratch_cleanup.h"
#include "kv_app_base/style/kvtheme.h"
#include "kvutil.h"

#include <gtest/gtest.h>

namespace audiotest {

std::string scratchDir(const char* tag)
{
  // mkdtemp fills in the X's in place, so `t` ends up as the real name.
  std::string t = std::string("/tmp/lumrix-audio-") + tag + "-XXXXXX";
  if (!mkdtemp(t.data())) return std::string();
  lumrixtest::removeAtExit(t.c_str());
  return t;
}

QApplication* app()
{
  static QApplication* application = nullptr;
  if (application) return application;
  const std::string dir = scratchDir("settings");
  if (!dir.empty()) setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  // QApplication keeps references to argc and argv, so they must live as long as it does.
  static int argc = 1;
  static char name[] = "test_lumrix_audio";
  static char* argv[] = {name, nullptr};
  application = new QApplication(argc, argv);
  if (!dir.empty()) {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(dir));
  }
  initLookResources();
  return application;
}

StoreScratch::StoreScratch()
{
  dir = scratchDir("store");
  setenv("LUMRIX_CONFIG_DIR", dir.c_str(), 1);
  setenv("LUMRIX_LOG_DIR", dir.c_str(), 1);
  setenv("LUMRIX_LOG_STDERR", "0", 1);
  // A store already open would keep its old folder.
  kvCFGClose(KV_CFG_SHARED, 0);
}

StoreScratch::~StoreScratch() { kvCFGClose(KV_CFG_SHARED, 0); }

bool haveTool(const char* tool)
{
  const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  const bool have = system(cmd.c_str()) == 0;
  const char* ci = getenv("CI");
  // On CI a missing tool fails instead of passing as a skip.
  if (!have && ci && std::string(ci) == "true") ADD_FAILURE_AT(__FILE__, __LINE__) << tool << " is needed on CI";
  return have;
}

}  // namespace audiotest

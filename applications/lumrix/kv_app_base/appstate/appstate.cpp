#include "appstate.h"

#include <QDir>
#include <QWidget>

#include "kv_app_base/least/appengine.h"
#include "kv_app_base/util/apputil.h"
#include "mediacmd.h"

// The resources of a static library join a program only when named.
static void initWebPlayerResources()
{
  static bool done = false;
  if (done) return;
  done = true;
  Q_INIT_RESOURCE(webplayer);
}

namespace {

constexpr int kVersionMajor = 8;
constexpr int kVersionMinor = 0;
constexpr int kVersionBuild = 1;

QString g_openFilePath;
int g_field1StartLine = 0;
int g_field2StartLine = 0;
bool g_lineNumberingInterlaced = false;
QRect g_activeArea;

} // namespace

QString getOpenFilePath() { return g_openFilePath; }

void setOpenFilePath(const QString& path) { g_openFilePath = path; }

bool isQcBuild() { return true; }

bool updateLineNumbering()
{
  // Without an engine the block would come back unset (-1 start lines and
  // the two-field bit): the numbering of the last source is kept instead.
  if (!g_previewEngine) return false;
  const int f1 = g_field1StartLine, f2 = g_field2StartLine;
  const bool interlaced = g_lineNumberingInterlaced;
  MEDIACMD cmd;
  initMediaCmd(&cmd, MCMD_GET_ITEM);
  cmd.item = MCMD_ITEM_FIELD_LINES;
  mcmdSetMode(nullptr, &cmd);
  g_field1StartLine = cmd.start;
  g_field2StartLine = cmd.end;
  g_lineNumberingInterlaced = (cmd.videoMask & 0x100u) != 0;
  return f1 != g_field1StartLine || f2 != g_field2StartLine || interlaced != g_lineNumberingInterlaced;
}

bool isLineNumberingInterlaced() { return g_lineNumberingInterlaced; }

int getField1StartLine() { return g_field1StartLine; }

int getField2StartLine() { return g_field2StartLine; }

int getFirstVideoLine() { return qMin(g_field1StartLine, g_field2StartLine); }

int getLastStartLine() { return qMax(g_field1StartLine, g_field2StartLine); }

void setActiveArea(int left, int right, int top, int bottom)
{
  g_activeArea.setTop(top);
  g_activeArea.setBottom(bottom);
  g_activeArea.setLeft(left);
  g_activeArea.setRight(right);
}

QRect getActiveArea() { return g_activeArea; }

void exportWebPlayer(const QString& folder, int version)
{
  initWebPlayerResources();
  copyFolder(QStringLiteral(":/wexlplayer%1/").arg(version), QDir::toNativeSeparators(folder));
}

QString appVersionString() { return QStringLiteral("v%1.%2.%3").arg(kVersionMajor).arg(kVersionMinor).arg(kVersionBuild); }

QObject* rootObject(QObject* object)
{
  if (!object) return nullptr;
  while (object->parent()) object = object->parent();
  return object;
}

void accumulatedPosition(QWidget* widget, QPoint& out)
{
  QPoint p;
  for (QWidget* w = widget; w; w = w->parentWidget()) p += w->geometry().topLeft();
  out = p;
}

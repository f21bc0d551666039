#include "startup/openglcheck.h"

#include <stdio.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QMessageBox>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QSurfaceFormat>

#include "kvutil.h"
#include "startup/prompt.h"

namespace {
const char kChoiceKey[] = "Brantor\\Advanced";
const char kChoiceName[] = "SoftwareOpenGL";
constexpr int kGoOn = -2;
} // namespace

bool queryOpenGLVersion(int* major, int* minor)
{
  GLint maj = 0, min = 0;
  bool current = false;
  try {
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (surface.isValid() && context.create() && context.makeCurrent(&surface)) {
      current = true;
      QOpenGLFunctions* gl = context.functions();
      gl->glGetIntegerv(GL_MAJOR_VERSION, &maj);
      gl->glGetIntegerv(GL_MINOR_VERSION, &min);
      // A context older than 3.0 does not know the two queries: its version
      // text says the same ("1.5 Mesa ...").
      while (gl->glGetError() != GL_NO_ERROR) {
      }
      if (maj == 0) {
        const char* text = reinterpret_cast<const char*>(gl->glGetString(GL_VERSION));
        int a = 0, b = 0;
        if (text && sscanf(text, "%d.%d", &a, &b) == 2) maj = a, min = b;
      }
      context.doneCurrent();
    }
  } catch (...) {
    current = false;
  }
  if (major) *major = maj;
  if (minor) *minor = min;
  return current;
}

namespace {

// The version of the context Qt made for the application's shared contexts
// (Qt::AA_ShareOpenGLContexts), read from its format: Qt fills that in from
// the driver's version text when it makes the context, so asking it costs no
// second context and surface on the start path. False without one.
bool sharedContextVersion(int* major, int* minor)
{
  const QOpenGLContext* shared = QOpenGLContext::globalShareContext();
  if (!shared || !shared->isValid()) return false;
  const QSurfaceFormat format = shared->format();
  if (format.majorVersion() <= 0) return false;
  *major = format.majorVersion();
  *minor = format.minorVersion();
  return true;
}

} // namespace

bool softwareOpenGLChosen()
{
  uint32_t chosen = 0;
  kvCFGValueDword(KV_CFG_SHARED, kChoiceKey, kChoiceName, &chosen, 0);
  return chosen != 0;
}

bool applySoftwareOpenGLChoice()
{
  if (!softwareOpenGLChosen()) return false;
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  ErrOut("\nSoftware OpenGL renderer chosen earlier: LIBGL_ALWAYS_SOFTWARE=1\n");
  return true;
}

int runOpenGLCheck()
{
  int major = 0, minor = 0;
  if (!sharedContextVersion(&major, &minor)) queryOpenGLVersion(&major, &minor);
  ErrOut("\nFound OpenGL version %d.%d ", major, minor);
  if (major > 1) return kGoOn;
  const QString title = QCoreApplication::translate("main", "lumrix Failed");
  const QString text =
      QCoreApplication::translate("main", "Failed to find a compatible OpenGL for your video driver.\nFound version "
                                          "%1.%2.\nIf you can update your GPU/Driver, press Close\nIf you want to use a "
                                          "CPU based rendered, press Yes and re run lumrix.")
          .arg(major)
          .arg(minor);
  const auto answer = promptBox(QMessageBox::Warning, title, text, QMessageBox::Yes | QMessageBox::Close,
                                QMessageBox::Close);
  if (answer != QMessageBox::Yes) return -1;
  // The software renderer is a setting of the next start, not a file moved
  // into the working folder.
  uint32_t one = 1;
  int saved = kvCFGValueDword(KV_CFG_SHARED, kChoiceKey, kChoiceName, &one, 1);
  if (saved == KV_CFG_OK) saved = kvCFGSave(KV_CFG_SHARED, nullptr, 0);
  if (saved != KV_CFG_OK) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(lumrix): the choice of the software OpenGL renderer could not be stored "
              "(%d)\n", saved);
    promptBox(QMessageBox::Warning, QCoreApplication::translate("main", "Copy Failed"),
              QCoreApplication::translate("main", "Unable to store the choice of the software renderer.\nPlease start "
                                                  "lumrix with LIBGL_ALWAYS_SOFTWARE=1"),
              QMessageBox::Ok);
  }
  return 0;
}

#include <QApplication>

#include "kvutil.h"
#include "qelconfig.h"

int main(int argc, char** argv)
{
  ErrLogSetFileName("QelConfig", nullptr);
  QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
  QApplication app(argc, argv);
  QelConfig window;
  window.show();
  return app.exec();
}

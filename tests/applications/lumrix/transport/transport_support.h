// Shared set-up of the transport tests: one offscreen application with its
// settings in a scratch folder, and a theme (with no dim) for one test.
#pragma once

#include <QApplication>
#include <QString>

namespace transporttest {

QApplication* app();

class ThemeScope {
public:
  explicit ThemeScope(const char* theme);
  ~ThemeScope();

private:
  QString previous;
  int previousDim;
};

}  // namespace transporttest

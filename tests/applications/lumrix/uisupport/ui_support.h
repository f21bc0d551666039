// Set-up shared by the window-side test programs (transport strip, panels):
// one offscreen application whose Qt settings live in a scratch folder of
// its own, a way to empty that store, and a theme (with no dim) for one test.
#pragma once

#include <QApplication>
#include <QString>

namespace uitest {

// The application, made at the first call; its settings folder is removed
// when the process ends.
QApplication* app();
// Empties the application's settings store.
void clearSettings();

class ThemeScope {
public:
  explicit ThemeScope(const char* theme);
  ~ThemeScope();

private:
  QString previous;
  int previousDim;
};

}  // namespace uitest

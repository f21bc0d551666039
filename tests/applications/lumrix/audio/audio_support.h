// Shared set-up of the audio panel tests: one offscreen application with its
// Qt settings and the shared configuration store in scratch folders.
#pragma once

#include <QApplication>
#include <QString>

#include <string>

namespace audiotest {

QApplication* app();

// A scratch folder of its own (removed at exit), made under /tmp.
std::string scratchDir(const char* tag);

// Points the shared configuration store and the engine's log at a fresh
// scratch folder for the life of the object.
struct StoreScratch {
  StoreScratch();
  ~StoreScratch();
  std::string dir;
};

bool haveTool(const char* tool);

}  // namespace audiotest

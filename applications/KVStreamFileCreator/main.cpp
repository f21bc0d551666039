// KVStreamFileCreator: with arguments, writes one stream file and ends (no
// window, so it runs on machines without a display); without, shows the
// main window.
#include <iostream>
#include <string>
#include <vector>

#include "kvutil.h"
#include "streamfile.h"

int runWindow(int argc, char** argv);

int main(int argc, char** argv)
{
  // The arguments hold storage secrets: they are not written to the log.
  ErrLogSetFileName("KVStreamFileCreator", nullptr);
  if (argc <= 1) return runWindow(argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  const int code = streamfile::runCommandLine(args, std::cout);
  std::cout.flush();
  return code;
}

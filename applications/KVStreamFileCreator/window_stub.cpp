#include <iostream>

#include "streamfile.h"

int runWindow(int, char**)
{
  streamfile::runCommandLine({"-"}, std::cout);
  return 1;
}

#include <signal.h>

#include "brcmd.h"

int main(int argc, char** argv)
{
  // A file over the size limit fails its write (reported, the output cut
  // back whole) instead of ending the program.
  signal(SIGXFSZ, SIG_IGN);
  return brcmd::run(argc, argv);
}

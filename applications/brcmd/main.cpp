#include "brcmd.h"

int main(int argc, char** argv) { return brcmd::run(argc, argv); }

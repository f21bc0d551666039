/*
 * Passes the command line to branalyze::run and returns its result.
 */
#include "branalyze.h"

int main(int argc, char** argv) { return branalyze::run(argc, argv); }

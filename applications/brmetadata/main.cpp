/*
 * Passes the arguments to run() and returns its result as exit status.
 */
#include "brmetadata.h"

int main(int argc, char** argv) { return brmetadata::run(argc, argv); }

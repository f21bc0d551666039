/*
 * Tells pseudo clips from file names by their first two characters, stopping early at a null
 * pointer or a terminator.
 */
#include "cliprules.h"

extern "C" int IsSpecialClip(const char* name) { return name && name[0] == ':' && name[1] == ':'; }

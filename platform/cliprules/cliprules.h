// Clip-name rules. The host and the boards name their own pseudo clips
// with a leading "::" ("::Test" for the test pattern, "::Edit" for an edit
// in progress); such a name never names a file, so no media plug-in takes
// it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Non-zero when `name` is one of the host's own clips (it starts with
// "::"); 0 for a null or empty name and for every file name.
int IsSpecialClip(const char* name);

#ifdef __cplusplus
}
#endif

// Output file names: the date, time and computer-name wildcards a capture
// name may carry, expanded only where the per-user setting
// "allowwildcardfilename" (organisation Corvane, application WexlCmd)
// says so.
#pragma once

#include <stddef.h>

namespace wexl {

// "%DATE%" (local date, "yyyy-MMMMd"), "%TIME%" ("hh_mm_ss") and
// "%COMPUTERID%" (host name), case-sensitive, in place; `capacity` bytes
// with the NUL (4096 for the sinks' names). Answers 0.
int ExpandFileNameWildcards(char* name, size_t capacity = 4096);

}  // namespace wexl

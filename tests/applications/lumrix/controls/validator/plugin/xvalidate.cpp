// A stand-in for the outside MXF validator: its answer follows the rule
// set's name ("pass" 0, "fail" 7 with a report, anything else 9 without).
#include <string.h>

#include <string>

#include "kvutil.h"

extern "C" __attribute__((visibility("default"))) int xValidateFile(const char* file, const char* ruleSet,
                                                                     char** report)
{
  const std::string rules = ruleSet ? ruleSet : "";
  int code = rules == "pass" ? 0 : rules == "fail" ? 7 : 9;
  if (code == 9 || !report) return code;
  const std::string text = std::string(code == 0 ? "passed " : "failed ") + rules + ": " + (file ? file : "");
  *report = (char*)KVAlloc(text.size() + 1);
  if (*report) memcpy(*report, text.c_str(), text.size() + 1);
  return code;
}

// xValidateFile(file, type, &report): 0 when the file meets the type, the
// number of failed checks when not, -1 when it cannot be judged (no MXF
// file, unknown type). The report, allocated with KVAlloc for the caller
// to free with KVFree, names each failed check on a line of its own.
#include <cstring>
#include <string>
#include <vector>

#include "kvutil.h"
#include "mxfchecks.h"

namespace {

void setReport(char** report, const std::string& text)
{
  if (!report) return;
  *report = static_cast<char*>(KVAlloc(text.size() + 1));
  if (*report) memcpy(*report, text.c_str(), text.size() + 1);
}

} // namespace

extern "C" __attribute__((visibility("default"))) int xValidateFile(const char* file, const char* type, char** report)
{
  if (report) *report = nullptr;
  const std::string kind = type ? type : "";
  if (!file || !file[0]) {
    setReport(report, kind + ": no file named\n");
    return -1;
  }
  mxfcheck::Facts facts;
  std::string why;
  if (!mxfcheck::readFacts(file, facts, why)) {
    setReport(report, kind + ": " + file + ": " + why + "\n");
    return -1;
  }
  std::vector<std::string> failures;
  if (!mxfcheck::check(kind, facts, failures)) {
    setReport(report, "\"" + kind + "\" is not a rule set (XDCAM, IMF, DCP)\n");
    return -1;
  }
  std::string text;
  for (const std::string& f : failures) text += kind + ": " + f + "\n";
  if (failures.empty()) text = kind + ": " + file + " passed\n";
  setReport(report, text);
  return (int)failures.size();
}

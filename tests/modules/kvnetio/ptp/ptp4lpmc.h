// ptp4l as a test's grandmaster: its management socket of its own (tests
// run side by side, and ptp4l's default path is one for the machine), and
// the grandmaster identity its management answers through pmc, in the
// follower's text form ("AC-DE-48-FF-FE-12-34-56").
#pragma once

#include <ctype.h>

#include <stdlib.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>

#include "toolrun.h"

namespace lumrixtest {

inline std::string ptp4lSocket(const std::string& tag) { return "/tmp/lumrix-ptp4l-" + tag + ".sock"; }

// The ptp4l options that give it that socket.
inline std::string ptp4lSocketOption(const std::string& tag) { return "--uds_address=" + ptp4lSocket(tag); }

// pmc's PARENT_DATA_SET grandmasterIdentity ("acde48.fffe.123456") as
// dash-separated upper-case pairs; empty when pmc gives none within 30 s.
inline std::string pmcGrandmaster(const std::string& tag)
{
  std::string id;
  const std::string cmd = "pmc -u -b 0 -s " + ptp4lSocket(tag) + " -i /tmp/lumrix-pmc-" + tag +
                          ".sock 'GET PARENT_DATA_SET' 2>/dev/null";
  waitFor(
      [&] {
        std::istringstream in(run(cmd));
        std::string word, value;
        while (in >> word)
          if (word == "grandmasterIdentity" && in >> value) break;
        std::string hex;
        for (char c : value)
          if (isxdigit((unsigned char)c)) hex += (char)toupper((unsigned char)c);
        if (hex.size() != 16) return false;
        id.clear();
        for (size_t i = 0; i < 16; i += 2) id += (i ? "-" : "") + hex.substr(i, 2);
        return true;
      },
      std::chrono::seconds(30));
  return id;
}

// The fields of one management answer ("GET TIME_PROPERTIES_DATA_SET")
// as numbers (pmc prints decimal or 0x hexadecimal); empty when pmc gives
// no answer within 30 s.
inline std::map<std::string, long> pmcNumbers(const std::string& tag, const std::string& request)
{
  std::map<std::string, long> fields;
  const std::string cmd = "pmc -u -b 0 -s " + ptp4lSocket(tag) + " -i /tmp/lumrix-pmc-" + tag + ".sock '" + request +
                          "' 2>/dev/null";
  waitFor(
      [&] {
        std::istringstream in(run(cmd));
        std::string line;
        bool answer = false;
        fields.clear();
        while (std::getline(in, line)) {
          if (line.find("RESPONSE MANAGEMENT") != std::string::npos) {
            answer = true;
            continue;
          }
          std::istringstream words(line);
          std::string name, value;
          if (!answer || !(words >> name >> value)) continue;
          char* end = nullptr;
          const long v = strtol(value.c_str(), &end, 0);
          if (end && *end == 0 && end != value.c_str()) fields[name] = v;
        }
        return answer && !fields.empty();
      },
      std::chrono::seconds(30));
  return fields;
}

}  // namespace lumrixtest

// vORE announcement.
#include "vore.h"

#include <nlohmann/json.hpp>

#include "kvutil.h"

namespace brmetadata {

std::string voreBody(const std::string& outputPath)
{
  const size_t slash = outputPath.rfind('/');
  const std::string title = slash == std::string::npos ? outputPath : outputPath.substr(slash + 1);
  // The layout the server has always been sent, with the texts escaped by
  // the JSON library.
  const std::string t = nlohmann::json(title).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const std::string p = nlohmann::json(outputPath).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return "{\n  \"subtitle\": {\n \"title\": " + t + ",\n \"subtitleFile\": " + p + "\n    }\n}";
}

bool announceToVore(int64_t id, const std::string& outputPath, bool quiet)
{
  (void)id;
  (void)outputPath;
  (void)quiet;
  return false;
}

} // namespace brmetadata

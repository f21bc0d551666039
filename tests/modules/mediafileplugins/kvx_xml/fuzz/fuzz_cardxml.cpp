// libFuzzer target over the camera-card description readers: the input is
// parsed as one XML document and read both as a media profile and as a
// SMIL edit list, as the card scan does with the files it finds.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <tinyxml2.h>

#include "cardparse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  tinyxml2::XMLDocument doc;
  if (doc.Parse(reinterpret_cast<const char*>(data), size) != tinyxml2::XML_SUCCESS) return 0;
  std::vector<card::Clip> clips;
  card::profileClips(doc, "/card/", &clips);
  card::smilRefs(doc, &clips);
  size_t kept = 0;
  for (const card::Clip& c : clips) kept += c.umid.size() + c.path.size();
  (void)kept;
  return 0;
}

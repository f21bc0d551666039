// Finding a frame's NAL unit by its header byte, in both layouts.
#include <gtest/gtest.h>

#include <vector>

#include "xjqutil.h"

namespace {

std::vector<uint8_t> prefixed(const std::vector<std::vector<uint8_t>>& units)
{
  std::vector<uint8_t> out;
  for (const auto& u : units) {
    const uint32_t n = uint32_t(u.size());
    out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

std::vector<uint8_t> marked(const std::vector<std::vector<uint8_t>>& units)
{
  std::vector<uint8_t> out;
  for (const auto& u : units) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

TEST(XjqUtilNal, FindsTheUnitOfAHeaderByteInEitherLayout)
{
  const std::vector<uint8_t> slice = {0x26, 0x01, 0xAF, 0x10}, rpu = {0x7C, 0x01, 0x19, 0x08, 0x09},
                             sei = {0x50, 0x01, 0x84, 0x10};
  const std::vector<uint8_t> cut = {0, 0, 0, 9, 0x7C, 0x01};  // a length past the end
  const struct {
    const char* name;
    std::vector<uint8_t> frame;
    uint32_t start;
    bool found;
    size_t at;  // the unit's header byte
  } cases[] = {
      {"prefixed", prefixed({slice, rpu, sei}), 0, true, 4 + slice.size() + 4},
      {"marked", marked({slice, rpu, sei}), 0, true, 4 + slice.size() + 4},
      {"prefixed_none", prefixed({slice, sei}), 0, false, 0},
      {"past_the_unit", prefixed({rpu, slice}), 6, false, 0},
      {"cut_length", cut, 0, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint8_t* nal = reinterpret_cast<const uint8_t*>(1);
    uint32_t size = 7;
    EXPECT_EQ(xjqUtilFindSpecificNAL(c.frame.data(), uint32_t(c.frame.size()), c.start, 0x7C, &nal, &size),
              c.found ? 1 : 0);
    if (!c.found) {
      EXPECT_EQ(nal, nullptr);
      EXPECT_EQ(size, 0u);
      continue;
    }
    EXPECT_EQ(nal, c.frame.data() + c.at);
    EXPECT_EQ(std::vector<uint8_t>(nal, nal + size), rpu);
  }
  EXPECT_EQ(xjqUtilFindSpecificNAL(nullptr, 4, 0, 0x7C, nullptr, nullptr), 0);
}

} // namespace

// The host's guess for numbered stills with the program's own plug-ins, the
// FFmpeg catch-all among them: a DPX or TIFF run is a sequence type, while
// a movie keeps its reader's type.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "clipcore.h"

namespace {

TEST(StillTypes, NumberedStillsStaySequenceTypesBesideTheCatchAllReader)
{
  ASSERT_EQ(mfLoadPlugins(getenv("LUMRIX_PLUGIN_DIR")), 0u);
  for (const char* name : {"/r/frame_0001.dpx", "/r/frame_0001.tif", "/r/title_0001.tga"}) {
    const uint32_t type = mfGuessFileType(name, 0);
    uint32_t flags = 0;
    ASSERT_EQ(mfGetFileTypeInfo(type, nullptr, nullptr, nullptr, &flags, nullptr), 0u) << name;
    EXPECT_NE(flags & FTI_SEQUENCE, 0u) << name << " type " << type;
  }
  const uint32_t movie = mfGuessFileType("/r/clip.mov", 0);
  uint32_t flags = 0;
  ASSERT_NE(movie, 0u);
  ASSERT_EQ(mfGetFileTypeInfo(movie, nullptr, nullptr, nullptr, &flags, nullptr), 0u);
  EXPECT_NE(flags & FTI_READ, 0u);
  EXPECT_EQ(flags & FTI_SEQUENCE, 0u);
}

} // namespace

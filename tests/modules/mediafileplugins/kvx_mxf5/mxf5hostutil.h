// What the OP-Atom writer's tests through the host share: the tools'
// paths, a private settings store, the metadata texts of item 150 and a
// short clip written by the test process itself.
#pragma once

#include <gtest/gtest.h>

#include <configscratch.h>
#include <programrun.h>
#include <toolrun.h>

#include "clipcore.h"
#include "hostwrite.h"
#include "kvcfg.h"
#include "ipwsstub.h"
#include "mediacmd.h"
#include "mxf8util.h"

#include <functional>
#include <memory>
#include <string>

namespace mxf5test {

using mxf8test::tool;

using ipwstest::PrivateSettings;
using ipwstest::setText;

inline uint32_t setText150(MFHANDLE* h, int32_t id, const std::string& text, MEDIACMD* cmd)
{
  mcmdBuildSetItem(cmd, MCMD_ITEM_METADATA, id);
  mcmdSetName(cmd, "test", text.c_str());
  return mfSetMode(h, cmd);
}
inline std::string getText150(MFHANDLE* h, int32_t id)
{
  MEDIACMD cmd;
  mcmdBuildGetItem(&cmd, MCMD_ITEM_METADATA);
  cmd.value = id;
  memset(cmd.data, 0x55, 64);
  mfSetMode(h, &cmd);
  return cmd.data[0] == 0 ? std::string() : std::string(reinterpret_cast<const char*>(cmd.data) + MEDIACMD_TAG_SIZE);
}

// Three DNxHD 1080 pictures of 25 frames a second (made once), and the
// video record that announces them.
constexpr size_t kClipFrameBytes = 188416;
inline const std::string& clipFrames()
{
  static const std::string raw = lumrixtest::runBytes(
      "ffmpeg -v error -f lavfi -i testsrc=s=1920x1080:r=25 -frames:v 3 -c:v dnxhd -b:v 36M -pix_fmt yuv422p -f dnxhd -");
  return raw;
}
inline XJQVIDEO clipVideo()
{
  XJQVIDEO vid{};
  vid.bmi.width = 1920;
  vid.bmi.height = 1080;
  vid.fccHandler = vid.bmi.compression = XJQ_FCC('A', 'V', 'd', 'n');
  vid.rate = 25;
  vid.scale = 1;
  return vid;
}

// Three DNxHD pictures written through the host into PATH (type 135);
// `before` runs on the handle before the first picture, `after` (when
// given) after each picture with its number.
inline void writeClip(const std::string& path, const std::function<void(MFHANDLE*)>& before,
               const std::function<void(MFHANDLE*, size_t)>& after = nullptr)
{
  const std::string& raw = clipFrames();
  ASSERT_EQ(raw.size(), 3 * kClipFrameBytes);
  MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 135);
  ASSERT_TRUE(h);
  XJQSYSTEM sys{};
  XJQVIDEO vid = clipVideo();
  ASSERT_EQ(mfSetFileInfo(&h, 1, &sys, &vid, nullptr, nullptr), 0u);
  before(&h);
  for (size_t f = 0; f < 3; ++f) {
    ASSERT_EQ(mxf8test::writePicture(&h, raw.substr(f * kClipFrameBytes, kClipFrameBytes)), 0u) << f;
    if (after) after(&h, f);
  }
  EXPECT_EQ(mfClose(&h), 0u);
}

} // namespace mxf5test

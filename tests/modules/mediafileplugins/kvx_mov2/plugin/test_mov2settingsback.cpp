// Every setting of the plug-in reaches the store with its default once a
// movie has been opened for reading, the writing ones and the real-time
// index switch included, so that an administrator finds them all; a value
// that is set is kept.
#include "mov2_test_util.h"

#include "kvcfg.h"

namespace {

using m2t::quoted;

constexpr const char* kAdvanced = "Brantor\\Advanced";
constexpr const char* kPlugin = "Brantor\\PlugIns\\QTMovie";

TEST(Mov2SettingsBack, EverySettingIsWrittenBackOnARead)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string file = dir.file("movie.mov");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25 -frames:v 3 -c:v prores_ks "
                    "-y " + quoted(file)),
            0);
  const struct {
    const char* root;
    const char* name;
    uint32_t value;
  } defaults[] = {
      {kAdvanced, "WriteRUZuvorFile", 0},         {kAdvanced, "DiscoveryFailOnNoLanguage", 0},
      {kPlugin, "FirstAudioLanguage", 0},         {kPlugin, "AllAudioLanguage", 0},
      {kPlugin, "BlockAudioTracks", 0},           {kPlugin, "MonoAudioTracks", 0},
      {kPlugin, "AllowMultiTrackAudio", 1},       {kPlugin, "EnableAudioReadCache", 1},
      {kPlugin, "IndieCamV210", 0x76323130u},     {kPlugin, "SDAspectRatio", 0},
      {kPlugin, "UseCachedTimecode", 0},          {kPlugin, "DisableTimecode", 0},
      {kPlugin, "DisableCC", 0},                  {kAdvanced, "ShowFilePlugin", 1},
  };
  for (const auto& d : defaults) kvCFGDeleteValue(KV_CFG_SHARED, d.root, d.name);
  uint32_t kept = 1;
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, kPlugin, "DisableCC", &kept, 1), 0);
  {
    pt::OpenedFile f(file);
    ASSERT_NE(f.h, nullptr);
  }
  for (const auto& d : defaults) {
    uint32_t v = 0xDEADBEEFu;
    EXPECT_EQ(kvCFGValueDword(KV_CFG_SHARED, d.root, d.name, &v, 0), 0) << d.name;
    EXPECT_EQ(v, std::string(d.name) == "DisableCC" ? 1u : d.value) << d.name;
  }
  kvCFGDeleteValue(KV_CFG_SHARED, kPlugin, "DisableCC");
}

} // namespace

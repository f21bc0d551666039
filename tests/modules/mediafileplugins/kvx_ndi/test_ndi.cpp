// kvx_ndi between two processes over a stand-in NDI runtime on loopback:
// mfcopy (the writer) sends an ffmpeg-made clip, 8-bit 4:2:2 or v210 with a
// stereo 16-bit sine, to an NDI sender; this program (the reader) finds the
// source, receives it through the host and compares every picture with
// ffmpeg's framemd5 of the clip and the sound with ffmpeg's decode.
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "packet_md5.h"
#include "plugin_test_util.h"

namespace {

constexpr uint32_t kType = 206;
constexpr int kFrames = 20;

uint32_t samplesBefore(int i) { return uint32_t(uint64_t(i) * 48000 * 1001 / 30000); }
uint32_t samplesOf(int i) { return samplesBefore(i + 1) - samplesBefore(i); }

struct Layout {
  const char* name;
  const char* ffmpegCodec;  // of the clip
  uint32_t code;            // the reader's code of its pictures (the system's, first character highest)
  // The writer is handed the pictures in the layout of the first code its
  // codec list answers (the host converts into it), else as stored.
  bool listedCode = false;
};

struct Clip {
  explicit Clip(const Layout& l, const std::string& dir)
  {
    path = dir + "/" + l.name + ".mov";
    const std::string make = std::string("ffmpeg -nostdin -y -f lavfi -i testsrc2=size=1280x720:rate=30000/1001 ") +
                             "-f lavfi -i \"aevalsrc=0.5*sin(2*PI*440*t)|0.3*sin(2*PI*1000*t):s=48000\" -t " +
                             std::to_string(kFrames * 1.001 / 30) + " " + l.ffmpegCodec + " -c:a pcm_s16le '" + path + "'";
    if (pt::run(make) != 0) return;
    for (const std::string& line : pt::lines(pt::runText("ffmpeg -nostdin -i '" + path + "' -map 0:v -c copy -f framemd5 -")))
      if (line[0] != '#') md5.push_back(pt::packetMd5(line));
    pt::run("ffmpeg -nostdin -i '" + path + "' -map 0:a -c:a pcm_s16le -f s16le -", &sound);
  }
  bool ok() const { return md5.size() == size_t(kFrames) && sound.size() >= size_t(samplesBefore(kFrames)) * 4; }
  std::string path;
  std::vector<std::string> md5;
  std::vector<uint8_t> sound;
};

// The writer: mfcopy in real time, pictures and pairs interleaved.
class Writer {
public:
  // options: further mfcopy options, each followed by a space.
  Writer(const std::string& src, const std::string& name, const std::string& env = "", const std::string& options = "")
  {
    // Its log (standard error) with its output.
    const std::string cmd = "{ " + env + "'" + pt::toolPath("mfcopy") + "' -re -i -p " + options + "'" + src +
                            "' 'ndi://" + name + "' " + std::to_string(kType) + " 2>&1; }";
    m_thread = std::thread([this, cmd] {
      m_output = pt::runText(cmd);
      m_done = true;
    });
  }
  ~Writer() { wait(); }
  void wait()
  {
    if (m_thread.joinable()) m_thread.join();
  }
  bool done() const { return m_done; }
  const std::string& output() const { return m_output; }

private:
  std::thread m_thread;
  std::atomic<bool> m_done{false};
  std::string m_output;
};

// The codec list of a writer, through the host's object: 8-bit 4:2:2 under
// the code hosts name it by, then v210; the first code in its four
// characters (as mfcopy -u takes it).
std::string listedCode()
{
  MFHANDLE w = mfOpen("ndi://Lumrix codecs", KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, kType);
  EXPECT_TRUE(w);
  if (!w) return "";
  CAMediaFile* o = mfGetObject(&w);
  char name[64] = "", description[64] = "";
  uint32_t flags = 0, extra = 1;
  const uint32_t code = o->GetCodecs(0, 0, name, description, &flags, &extra);
  EXPECT_EQ(code, 0x32767579u) << "the host's 8-bit 4:2:2 code";
  EXPECT_STREQ(name, "YCrCb Uncompressed");
  EXPECT_STREQ(description, "8 bit YCrCb Uncompressed");
  EXPECT_EQ(flags, 0x10000023u);
  EXPECT_EQ(extra, 0u);
  EXPECT_EQ(o->GetCodecs(1, 0, nullptr, nullptr, nullptr, nullptr), 0x76323130u);
  for (const auto& past : {std::make_pair(2u, 0u), std::make_pair(0u, 1u), std::make_pair(0xFFFFFFFFu, 0u)})
    EXPECT_EQ(o->GetCodecs(past.first, past.second, nullptr, nullptr, nullptr, nullptr), 0xFFFFFFFFu)
        << past.first << " " << past.second;
  mfClose(&w);
  return std::string(reinterpret_cast<const char*>(&code), 4);
}

// The stand-in runtime's longest capture wait since the last reset (the
// plug-in has the runtime loaded by then).
uint32_t longestCaptureWait(bool reset)
{
  const char* dir = getenv("NDI_RUNTIME_DIR_V5");
  void* lib = dlopen((std::string(dir ? dir : ".") + "/libndi.so.5").c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(lib, nullptr) << "the stand-in runtime is not loaded";
  if (!lib) return UINT32_MAX;
  auto* f = reinterpret_cast<uint32_t (*)(int)>(dlsym(lib, "testndi_longest_capture_wait"));
  const uint32_t r = f ? f(reset ? 1 : 0) : UINT32_MAX;
  dlclose(lib);
  EXPECT_NE(f, nullptr);
  return r;
}

class NdiLive : public ::testing::TestWithParam<Layout> {
protected:
  static void SetUpTestSuite()
  {
    s_dir = new pt::TempDir;
    s_sources = s_dir->file("sources");
    mkdir(s_sources.c_str(), 0700);
    setenv("TESTNDI_DIR", s_sources.c_str(), 1);
  }
  static void TearDownTestSuite()
  {
    delete s_dir;
    s_dir = nullptr;
  }
  static pt::TempDir* s_dir;
  static std::string s_sources;
};
pt::TempDir* NdiLive::s_dir = nullptr;
std::string NdiLive::s_sources;

TEST_P(NdiLive, PicturesAndSoundEqualTheSourcesFramemd5)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const Layout& l = GetParam();
  Clip clip(l, s_dir->path());
  ASSERT_TRUE(clip.ok());
  const std::string name = std::string("Lumrix ") + l.name;
  const std::string options = l.listedCode ? "-u '" + listedCode() + "' " : "";
  Writer w(clip.path, name, "", options);
  const std::string source = "ndi://LUMRIXTEST (" + name + ")";
  MFHANDLE h = mfOpen(source.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, kType);
  ASSERT_TRUE(h) << w.output();
  XJQVIDEO vid{};
  XJQAUDIO aud{};
  mfGetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr);
  mfGetFileInfo(&h, 3, nullptr, nullptr, &aud, nullptr);
  EXPECT_EQ(vid.bmi.compression, l.code) << "the code names what the bytes are";
  EXPECT_EQ(vid.bmi.width, 1280);
  EXPECT_EQ(abs(vid.bmi.height), 720);
  EXPECT_EQ(uint64_t(vid.rate) * 1001, uint64_t(vid.scale) * 30000);
  EXPECT_EQ(aud.wfx.channels, 2);
  EXPECT_EQ(aud.wfx.bitsPerSample, 16);
  EXPECT_EQ(aud.wfx.samplesPerSec, 48000u);
  longestCaptureWait(true);  // the open's own probe may wait longer

  std::vector<std::string> md5;
  std::vector<uint8_t> sound;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (md5.size() < size_t(kFrames) && std::chrono::steady_clock::now() < deadline) {
    const uint32_t size = mfReadFrame(&h, uint32_t(md5.size()), 1, 1, MF_READ_VIDEO, nullptr, nullptr);
    if (md5.empty() && size) {
      // A buffer too small for the picture gets nothing written past it,
      // and the picture stays for the next read.
      pt::RawFrame small(size / 2);
      EXPECT_EQ(mfReadFrame(&h, 0, 1, 1, MF_READ_VIDEO, small.get(), nullptr), 0xFFFFFFFFu);
    }
    pt::RawFrame v(size ? size : 1);
    const uint32_t r = mfReadFrame(&h, uint32_t(md5.size()), 1, 1, MF_READ_VIDEO, v.get(), nullptr);
    if (r != 0) {
      if (w.done()) break;
      continue;
    }
    md5.push_back(pt::md5Hex(v.rec.data, v.rec.length));
    const uint32_t samples = samplesOf(int(md5.size() - 1));
    pt::RawFrame a(samples * 4);
    ASSERT_EQ(mfReadFrame(&h, uint32_t(md5.size() - 1), samples, 3, MF_READ_AUDIO, a.get(), nullptr), 0u);
    sound.insert(sound.end(), a.rec.data, a.rec.data + a.rec.length);
  }
  w.wait();
  // The worker waits for the runtime only briefly, so Close joins it at
  // once: the runtime tells the longest capture wait asked for since the
  // open (a loaded machine stretches any wall-clock figure of the close).
  EXPECT_LE(longestCaptureWait(false), 100u) << "a capture wait would hold Close";
  auto closed = std::async(std::launch::async, [&] { return mfClose(&h); });
  EXPECT_EQ(closed.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  closed.get();
  // A live reader that falls behind (a loaded machine) loses the oldest
  // frames rather than lag: what comes must be the source's, in order.
  ASSERT_GE(md5.size(), size_t(kFrames / 2)) << w.output();
  size_t next = 0;
  for (size_t i = 0; i < md5.size(); ++i) {
    const auto it = std::find(clip.md5.begin() + long(next), clip.md5.end(), md5[i]);
    ASSERT_NE(it, clip.md5.end()) << "picture " << i << " is not the source's next";
    next = size_t(it - clip.md5.begin()) + 1;
  }
  // The writer announced the product once, as its connection metadata.
  const std::vector<uint8_t> said = pt::readFile(s_sources + "/.metadata");
  EXPECT_NE(std::string(said.begin(), said.end())
                .find("<ndi_product long_name=\"Ambrel\" short_name=\"Ambrel\" manufacturer=\"Corvane Technologies "
                      "Ltd.\" version=\"7.000.000\" session=\"default\"/>\n"),
            std::string::npos);
  if (md5 != clip.md5)
    printf("note: %zu of %d pictures came (a loaded machine); the sound is compared only when all do\n", md5.size(),
           kFrames);
  else {
    // Every frame came: the sound is the source's, sample for sample.
    ASSERT_EQ(sound.size(), size_t(samplesBefore(kFrames)) * 4);
    EXPECT_TRUE(std::equal(sound.begin(), sound.end(), clip.sound.begin())) << "the sound differs from ffmpeg's decode";
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, NdiLive,
                         ::testing::Values(Layout{"uyvy", "-c:v rawvideo -pix_fmt uyvy422 -tag:v 2vuy", 0x32767579u},
                                           Layout{"v210", "-c:v v210", 0x76323130u},
                                           Layout{"listed", "-c:v rawvideo -pix_fmt uyvy422 -tag:v 2vuy", 0x32767579u,
                                                  true}),
                         [](const ::testing::TestParamInfo<Layout>& i) { return std::string(i.param.name); });

// Without an NDI runtime the writer's open fails with the reason.
TEST(NdiRuntime, WithoutOneTheOpenFailsClearly)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  Clip clip(Layout{"uyvy", "-c:v rawvideo -pix_fmt uyvy422 -tag:v 2vuy", 0}, dir.path());
  ASSERT_TRUE(clip.ok());
  Writer w(clip.path, "Nowhere", "NDI_RUNTIME_DIR_V5=/nonexistent LUMRIX_LOG_STDERR=1 ");
  w.wait();
  EXPECT_NE(w.output().find("ERROR(kvx_ndi): Unable to initialize NDILib, aborting"), std::string::npos) << w.output();
  EXPECT_NE(w.output().find("mfcopy: cannot create"), std::string::npos) << w.output();
}

}  // namespace

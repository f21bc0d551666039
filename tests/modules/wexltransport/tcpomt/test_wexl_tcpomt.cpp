// tcp:// captures against ffmpeg's own frames: mfcopy (a second instance)
// sends an ffmpeg-made v210 clip with a stereo 32-bit tone through the TCP
// media plug-in; the capture session opened on "tcp://127.0.0.1:port" reads
// it back through that plug-in into a movie or an OP1a MXF file. A second
// clip of another size continues into "<name>_000.mov" (".mxf"), and the
// first file is acknowledged as cut short by the restart. ffprobe,
// framemd5, ffmpeg's 24-bit decode and xmllint are the judges.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "configscratch.h"
#include "loopbackport.h"
#include "toolrun.h"
#include "wexlapi.h"
#include "wexlcontrol.h"
#include "wexlmovsink.h"
#include "wexlmxfsink.h"
#include "wexlsession.h"

using namespace lumrixtest;

namespace {

std::string toolNextToUs(const char* name)
{
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return name;
  self[n] = 0;
  std::string dir(self);
  return dir.substr(0, dir.rfind('/') + 1) + name;
}

std::vector<std::string> framemd5(const std::string& cmd)
{
  std::vector<std::string> out;
  const std::string text = run(cmd);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.rfind(',');
    if (comma != std::string::npos) out.push_back(line.substr(line.find_first_not_of(' ', comma + 1)));
  }
  return out;
}

// One clip: v210 pictures of `size` at 25 fps and a stereo 32-bit tone.
struct Clip {
  std::string path;
  int frames = 0;
  std::string size;  // "w,h"
  std::vector<std::string> md5;
  std::string s24;   // its sound as ffmpeg decodes it to 24 bits
};

Clip makeClip(const std::string& dir, const char* name, const char* wxh, int frames, int tone)
{
  Clip c;
  c.path = dir + "/" + name;
  c.frames = frames;
  c.size = wxh;
  c.size[c.size.find('x')] = ',';
  const std::string d = std::to_string(frames / 25.0);
  // Both inputs end together, so every picture has its whole sound.
  const std::string make = std::string("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=") + wxh +
                           ":rate=25:duration=" + d + " -f lavfi -i 'aevalsrc=0.5*sin(2*PI*" + std::to_string(tone) +
                           "*t)|0.4*sin(2*PI*" + std::to_string(tone + 110) + "*t):s=48000:d=" + d + "'" +
                           " -c:v v210 -c:a pcm_s32le '" + c.path + "' && echo ok";
  if (run(make) != "ok") return c;
  c.md5 = framemd5("ffmpeg -v error -i '" + c.path + "' -map 0:v -c copy -f framemd5 -");
  c.s24 = runBytes("ffmpeg -v error -i '" + c.path + "' -map 0:a -f s24le -");
  return c;
}

// A movie whose file is slow to open: the first picture, which opens it,
// is held until the test lets it go (after the whole first clip has been
// sent), far longer than the source's two buffered pictures last.
class SlowOpeningMovieSink : public wexl::QuickTimeCaptureSink {
public:
  using QuickTimeCaptureSink::QuickTimeCaptureSink;
  void Release()
  {
    std::lock_guard<std::mutex> l(m_lock);
    m_released = true;
    m_go.notify_all();
  }

protected:
  int32_t SendFrameVideo(const uint8_t* data, uint32_t length, uint32_t pictureFlags, uint64_t pts,
                         uint64_t dts) override
  {
    {
      std::unique_lock<std::mutex> l(m_lock);
      // The bound only keeps a broken run from hanging.
      m_go.wait_for(l, std::chrono::seconds(60), [this] { return m_released; });
    }
    return QuickTimeCaptureSink::SendFrameVideo(data, length, pictureFlags, pts, dts);
  }

private:
  std::mutex m_lock;
  std::condition_variable m_go;
  bool m_released = false;
};

}  // namespace

TEST(WexlTcp, CaptureContinuesIntoANewMovieOrMxfWhenThePictureSizeChanges)
{
  for (const char* tool : {"ffmpeg", "ffprobe", "xmllint"})
    if (!haveTool(tool)) {
      if (onCi()) FAIL() << tool << " is missing";
      GTEST_SKIP() << tool << " is missing";
    }
  ConfigScratch cfg("wexltcp");
  const std::string dir = cfg.dir();
  const Clip clips[] = {makeClip(dir, "a.mov", "320x240", 12, 440), makeClip(dir, "b.mov", "352x288", 10, 660)};
  for (const Clip& c : clips) ASSERT_EQ(int(c.md5.size()), c.frames) << c.path;
  // The movie and the OP1a file (asked for as ".mxf" or by its flavour,
  // written as ".mxf"): v210 pictures as sent, a 24-bit stereo track
  // (big-endian in the movie, little-endian AES3 in MXF).
  const struct {
    const char* asked;
    const char* ext;    // of the files written
    const char* video;  // ffprobe's entry naming the pictures' coding
    const char* sound;
    bool slowOpen;  // the first file opens only after its whole clip was sent
  } rows[] = {{".mov", ".mov", "codec_tag_string", "pcm_s24be", false},
              {".mxf", ".mxf", "codec_name", "pcm_s24le", false},
              {".mxf-op1a", ".mxf", "codec_name", "pcm_s24le", false},
              {".mov", ".mov", "codec_tag_string", "pcm_s24be", true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.asked) + (r.slowOpen ? " opened slowly" : ""));
    const bool mxf = strcmp(r.ext, ".mxf") == 0;
    const uint16_t port = freeLoopbackPort();
    const std::string out = dir + "/cap" + r.ext, next = dir + "/cap_000" + r.ext;
    // Each row's files are its own.
    unlink(out.c_str());
    unlink(next.c_str());
    {
      std::unique_ptr<wexl::HostWriterSink> sink;
      SlowOpeningMovieSink* slow = nullptr;
      if (mxf) sink.reset(new wexl::MxfCaptureSink(dir + "/cap" + r.asked));
      else if (r.slowOpen) sink.reset(slow = new SlowOpeningMovieSink(out));
      else sink.reset(new wexl::QuickTimeCaptureSink(out));
      ASSERT_TRUE(sink->setSession(("tcp://127.0.0.1:" + std::to_string(port)).c_str()));
      sink->initiateSession();
      uint64_t want = 0;
      for (const Clip& c : clips) {
        // One sender after the other, as a source whose signal changes.
        EXPECT_EQ(run("'" + toolNextToUs("mfcopy") + "' -re -i -p '" + c.path + "' tcp://127.0.0.1:" +
                      std::to_string(port) + " 226 >/dev/null 2>&1; echo $?"),
                  "0");
        // Every picture of the clip was sent while the file was not open.
        if (slow) slow->Release();
        want += uint64_t(c.frames);
        // Paced by what arrived; the limit only keeps a broken run from hanging.
        EXPECT_TRUE(waitFor([&] { return sink->Counters().videoFrames >= want; }, std::chrono::seconds(60)))
            << sink->Counters().videoFrames << " of " << want;
      }
      sink->closeSession();
      sink->CloseCapture();
      EXPECT_EQ(sink->ErrorCode(), 0);
      EXPECT_EQ(sink->WrittenPath(), next);
    }
    const std::string files[] = {out, next};
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(files[i]);
      EXPECT_EQ(run(std::string("ffprobe -v error -select_streams v:0 -show_entries stream=") + r.video +
                    ",width,height,r_frame_rate -of csv=p=0 '" + files[i] + "'"),
                "v210," + clips[i].size + ",25/1");
      EXPECT_EQ(framemd5("ffmpeg -v error -i '" + files[i] + "' -map 0:v -c:v copy -f framemd5 -"), clips[i].md5);
      EXPECT_EQ(run("ffprobe -v error -select_streams a -show_entries stream=codec_name,channels,sample_rate "
                    "-of csv=p=0 '" + files[i] + "'"),
                std::string(r.sound) + ",48000,2");
      // The track's sound is the clip's, sample for sample (24 bits): each
      // picture's share, from the clip's first sample on.
      const std::string track = runBytes("ffmpeg -v error -i '" + files[i] + "' -map 0:a:0 -f s24le -");
      ASSERT_GE(track.size(), 6u * 1920u);
      const size_t at = clips[i].s24.find(track.substr(0, 6 * 1920));
      EXPECT_TRUE(at != std::string::npos && at % 6 == 0) << "the first frame's sound is not the clip's";
      if (mxf) {
        EXPECT_EQ(track.size(), 6u * 1920u * size_t(clips[i].frames));
        // The first sample frame that differs, -1 for none.
        long differs = -1;
        for (size_t b = 0; b < track.size() && differs < 0; b += 6)
          if (track.compare(b, 6, clips[i].s24, b, 6) != 0) differs = long(b / 6);
        EXPECT_EQ(differs, -1);
      }
    }
    EXPECT_NE(access((dir + "/cap_001" + r.ext).c_str(), F_OK), 0);
    // The first file's acknowledgement: finished, but cut short by the restart.
    const std::string ack = dir + "/cap.ack";
    EXPECT_EQ(run("xmllint --noout '" + ack + "' 2>&1; echo $?"), "0");
    const std::string doc = slurp(ack);
    EXPECT_NE(doc.find("<RESULT>100</RESULT>"), std::string::npos) << doc;
    EXPECT_NE(doc.find("Incomplete capture due to restart"), std::string::npos) << doc;
    EXPECT_NE(doc.find(std::string("cap") + r.ext), std::string::npos) << doc;
    EXPECT_EQ(run("xmllint --noout '" + dir + "/cap_000.ackr' 2>&1; echo $?"), "0");
    // The next row's acknowledgements are its own.
    unlink(ack.c_str());
    unlink((dir + "/cap_000.ackr").c_str());
  }
}

// The host's road: the TCP input chosen with wxtSetInputStream (type 15),
// then recorded by wxtCapture into ".mxf": the controller makes the MXF
// sink, whose file holds the clip's pictures and sound as sent, with the
// finished capture's acknowledgement.
TEST(WexlTcp, WxtCaptureRecordsATcpSourceIntoMxf)
{
  for (const char* tool : {"ffmpeg", "ffprobe", "xmllint"})
    if (!haveTool(tool)) {
      if (onCi()) FAIL() << tool << " is missing";
      GTEST_SKIP() << tool << " is missing";
    }
  ConfigScratch cfg("wexltcpwxt");
  const std::string dir = cfg.dir();
  const Clip clip = makeClip(dir, "a.mov", "320x240", 12, 440);
  ASSERT_EQ(int(clip.md5.size()), clip.frames);
  const uint16_t port = freeLoopbackPort();
  void* h = wxtOpen();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(wxtSetInputStream(h, 15, "127.0.0.1", port, ""), 0);
  ASSERT_EQ(wxtCapture(h, 1, "127.0.0.1", port, dir.c_str(), "wxt", ".mxf", "0", "-1", "-1", 0, 0, 1), 0);
  EXPECT_TRUE(waitFor([&] { return wxtState(h) == WexlSourcePending || wxtState(h) == WexlActive; },
                      std::chrono::seconds(20)))
      << "state " << wxtState(h);
  EXPECT_EQ(run("'" + toolNextToUs("mfcopy") + "' -re -i -p '" + clip.path + "' tcp://127.0.0.1:" +
                std::to_string(port) + " 226 >/dev/null 2>&1; echo $?"),
            "0");
  QTransportControl* control = static_cast<WexlTransportObject*>(h)->m_controller;
  EXPECT_TRUE(waitFor([&] {
    const wexl::CaptureSink* sink = control->sink();
    return sink && sink->Counters().videoFrames >= uint64_t(clip.frames);
  }, std::chrono::seconds(60)));
  ASSERT_EQ(wxtClose(&h), 0);
  const std::string out = dir + "/wxt.mxf";
  EXPECT_EQ(run("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height,r_frame_rate "
                "-of csv=p=0 '" + out + "'"),
            "v210," + clip.size + ",25/1");
  EXPECT_EQ(framemd5("ffmpeg -v error -i '" + out + "' -map 0:v -c:v copy -f framemd5 -"), clip.md5);
  const std::string track = runBytes("ffmpeg -v error -i '" + out + "' -map 0:a:0 -f s24le -");
  EXPECT_EQ(track.size(), clip.s24.size());
  EXPECT_TRUE(track == clip.s24) << "the sound is not the clip's";
  const std::string ack = dir + "/wxt.ackr";
  EXPECT_EQ(run("xmllint --noout '" + ack + "' 2>&1; echo $?"), "0");
  const std::string doc = slurp(ack);
  EXPECT_NE(doc.find("<RESULT>0</RESULT>"), std::string::npos) << doc;
  EXPECT_NE(doc.find("<DSTPATH>" + out + "</DSTPATH>"), std::string::npos) << doc;
}

// omt:// the same way through the OMT plug-in (over the stand-in runtime),
// into a movie and an OP1a file: the 8-bit 4:2:2 pictures mfcopy publishes
// are stored as they came, the sound as 24-bit stereo.
TEST(WexlOmt, CaptureKeepsThePublishedPictures)
{
  for (const char* tool : {"ffmpeg", "ffprobe"})
    if (!haveTool(tool)) {
      if (onCi()) FAIL() << tool << " is missing";
      GTEST_SKIP() << tool << " is missing";
    }
  ConfigScratch cfg("wexlomt");
  const std::string dir = cfg.dir();
  // Sources are announced in this test's own folder.
  const std::string announced = dir + "/announced";
  ASSERT_EQ(mkdir(announced.c_str(), 0700), 0);
  ASSERT_EQ(setenv("FAKEOMT_DISCOVERY", announced.c_str(), 1), 0);
  constexpr int kFrames = 12;
  const std::string src = dir + "/src.mov";
  ASSERT_EQ(run("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=0.48 -f lavfi -i "
                "'aevalsrc=0.5*sin(2*PI*500*t)|0.4*sin(2*PI*610*t):s=48000:d=0.48' -c:v rawvideo -pix_fmt uyvy422 "
                "-tag:v 2vuy -c:a pcm_s32le '" + src + "' && echo ok"),
            "ok");
  const std::vector<std::string> ref = framemd5("ffmpeg -v error -i '" + src + "' -map 0:v -c copy -f framemd5 -");
  ASSERT_EQ(int(ref.size()), kFrames);
  const struct {
    const char* name;
    const char* video;  // ffprobe's entries naming the pictures
    const char* probe;
    const char* sound;
  } rows[] = {{"omt.mov", "codec_tag_string", "2vuy,320,240,25/1", "pcm_s24be,48000,2"},
              {"omt.mxf", "codec_name,pix_fmt", "rawvideo,320,240,uyvy422,25/1", "pcm_s24le,48000,2"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string out = dir + "/" + r.name;
    {
      std::unique_ptr<wexl::HostWriterSink> sink;
      if (strstr(r.name, ".mxf")) sink.reset(new wexl::MxfCaptureSink(out));
      else sink.reset(new wexl::QuickTimeCaptureSink(out));
      std::string status;
      std::thread sender([&] {
        status = run("'" + toolNextToUs("mfcopy") + "' -re -i -p '" + src + "' omt://lumrix-out 229 >/dev/null 2>&1; echo $?");
      });
      // The session is set up once the publisher is announced (else the
      // plug-in looks for it again only seconds later).
      EXPECT_TRUE(waitFor([&] {
        std::error_code ec;
        return !std::filesystem::is_empty(announced, ec) && !ec;
      }, std::chrono::seconds(20)));
      const bool open = sink->setSession("omt://MFCOPY");
      if (open) sink->initiateSession();
      sender.join();
      ASSERT_TRUE(open);
      EXPECT_EQ(status, "0");
      waitFor([&] { return sink->Counters().videoFrames >= uint64_t(kFrames); }, std::chrono::seconds(20));
      sink->closeSession();
      sink->CloseCapture();
      EXPECT_EQ(sink->ErrorCode(), 0);
      // The publisher's announcement is gone before the next row's sender.
      EXPECT_TRUE(waitFor([&] {
        std::error_code ec;
        return std::filesystem::is_empty(announced, ec) && !ec;
      }, std::chrono::seconds(20)));
    }
    EXPECT_EQ(run(std::string("ffprobe -v error -select_streams v:0 -show_entries stream=") + r.video +
                  ",width,height,r_frame_rate -of csv=p=0 '" + out + "'"),
              r.probe);
    // Every published picture, as it was sent.
    EXPECT_EQ(framemd5("ffmpeg -v error -i '" + out + "' -map 0:v -c:v copy -f framemd5 -"), ref);
    EXPECT_EQ(run("ffprobe -v error -select_streams a -show_entries stream=codec_name,channels,sample_rate "
                  "-of csv=p=0 '" + out + "'"),
              r.sound);
  }
  unsetenv("FAKEOMT_DISCOVERY");
}

TEST(WexlTcp, ReaderPluginSessionRefusesTcpAndOmt)
{
  for (const char* name : {"tcp://127.0.0.1:5000", "omt://studio"}) {
    std::string why;
    std::unique_ptr<wexl::WexlTransportReader> r(wexl::WexlTransportReader::createNew(name, &why));
    EXPECT_EQ(r, nullptr) << name;
  }
}

// The send-side peer connection against a GStreamer webrtcbin receiver in
// this process: offer, answer and candidates passed by hand over loopback
// ICE, then DTLS-SRTP. The tracks open when the connection is up; the
// receiver depayloads our H.264 packets to ffmpeg's frames and our Opus
// packets to a stream of Opus buffers.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/peer.h"
#include "rtc/rtp.h"
#include "scratch_cleanup.h"
#include "toolrun.h"

namespace {

using lumrixtest::run;
using lumrixtest::slurp;
using lumrixtest::waitFor;
using rtc::binary;

// The viewer: webrtcbin answering the offer, each incoming stream
// depayloaded into an appsink.
struct Receiver {
  GstElement* pipe = nullptr;
  GstElement* webrtc = nullptr;
  rtc::PeerConnection* sender = nullptr;
  std::mutex lock;
  std::string video; // the H.264 access units received, byte-stream
  std::atomic<int> videoUnits{0}, audioPackets{0};
  std::atomic<bool> answered{false};

  Receiver()
  {
    pipe = gst_pipeline_new(nullptr);
    webrtc = gst_element_factory_make("webrtcbin", nullptr);
    g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    gst_bin_add(GST_BIN(pipe), webrtc);
    g_signal_connect(webrtc, "pad-added", G_CALLBACK(&Receiver::padAdded), this);
    g_signal_connect(webrtc, "on-ice-candidate", G_CALLBACK(&Receiver::ice), this);
    gst_element_set_state(pipe, GST_STATE_PLAYING);
  }
  ~Receiver()
  {
    gst_element_set_state(pipe, GST_STATE_NULL);
    gst_object_unref(pipe);
  }

  static void ice(GstElement*, guint mline, gchar* cand, gpointer self)
  {
    static_cast<Receiver*>(self)->sender->addRemoteCandidate(rtc::Candidate{cand, std::to_string(mline), mline});
  }

  static GstFlowReturn sample(GstAppSink* sink, gpointer self)
  {
    Receiver* r = static_cast<Receiver*>(self);
    GstSample* s = gst_app_sink_pull_sample(sink);
    if (!s) return GST_FLOW_ERROR;
    GstBuffer* b = gst_sample_get_buffer(s);
    const bool isVideo = g_object_get_data(G_OBJECT(sink), "video") != nullptr;
    if (isVideo) {
      GstMapInfo m;
      gst_buffer_map(b, &m, GST_MAP_READ);
      {
        std::lock_guard<std::mutex> g(r->lock);
        r->video.append(reinterpret_cast<const char*>(m.data), m.size);
      }
      gst_buffer_unmap(b, &m);
      ++r->videoUnits;
    } else {
      ++r->audioPackets;
    }
    gst_sample_unref(s);
    return GST_FLOW_OK;
  }

  static void padAdded(GstElement*, GstPad* pad, gpointer self)
  {
    Receiver* r = static_cast<Receiver*>(self);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    const std::string media = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media");
    gst_caps_unref(caps);
    const bool video = media == "video";
    GstElement* bin = gst_parse_bin_from_description(
        video ? "rtph264depay ! h264parse ! video/x-h264,stream-format=byte-stream,alignment=au ! appsink name=s"
              : "rtpopusdepay ! appsink name=s",
        TRUE, nullptr);
    gst_bin_add(GST_BIN(r->pipe), bin);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "s");
    if (video) g_object_set_data(G_OBJECT(sink), "video", GINT_TO_POINTER(1));
    g_object_set(sink, "sync", FALSE, "emit-signals", TRUE, nullptr);
    g_signal_connect(sink, "new-sample", G_CALLBACK(&Receiver::sample), r);
    gst_object_unref(sink);
    gst_element_sync_state_with_parent(bin);
    GstPad* in = gst_element_get_static_pad(bin, "sink");
    gst_pad_link(pad, in);
    gst_object_unref(in);
  }

  static void answerCreated(GstPromise* p, gpointer self)
  {
    Receiver* r = static_cast<Receiver*>(self);
    GstWebRTCSessionDescription* answer = nullptr;
    gst_structure_get(gst_promise_get_reply(p), "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
    gst_promise_unref(p);
    g_signal_emit_by_name(r->webrtc, "set-local-description", answer, nullptr);
    gchar* text = gst_sdp_message_as_text(answer->sdp);
    r->sender->setRemoteDescription(rtc::Description{text, "answer"});
    g_free(text);
    gst_webrtc_session_description_free(answer);
    r->answered = true;
  }

  void offer(const rtc::Description& d)
  {
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new_from_text(d.sdp.c_str(), &sdp);
    GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
    GstPromise* p = gst_promise_new();
    g_signal_emit_by_name(webrtc, "set-remote-description", desc, p);
    gst_promise_wait(p);
    gst_promise_unref(p);
    gst_webrtc_session_description_free(desc);
    g_signal_emit_by_name(webrtc, "create-answer", nullptr,
                          gst_promise_new_with_change_func(&Receiver::answerCreated, this, nullptr));
  }
};

std::vector<binary> accessUnits(const std::string& es)
{
  rtc::RtpPacketizationConfig c(1, "v", 102, 90000);
  rtc::H264RtpPacketizer p(rtc::H264RtpPacketizer::Separator::StartSequence, &c);
  std::vector<binary> aus;
  for (const binary& nal : p.splitNalUnits(reinterpret_cast<const uint8_t*>(es.data()), es.size())) {
    if ((nal[0] & 0x1F) == 9 || aus.empty()) aus.emplace_back();
    const uint8_t code[4] = {0, 0, 0, 1};
    aus.back().insert(aus.back().end(), code, code + 4);
    aus.back().insert(aus.back().end(), nal.begin(), nal.end());
  }
  return aus;
}

TEST(RtcPeerConnection, WebrtcbinViewerReceivesOurH264AndOpusOverDtlsSrtp)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  gst_init(nullptr, nullptr);
  if (!gst_element_factory_find("webrtcbin") || !gst_element_factory_find("nicesrc")) {
    if (lumrixtest::onCi()) FAIL() << "GStreamer webrtcbin and nice are needed";
    GTEST_SKIP() << "GStreamer webrtcbin or nice is not installed";
  }
  char tmpl[] = "/tmp/lumrix-peer-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  lumrixtest::removeAtExit(dir);
  const std::string src = dir + "/in.h264";
  ASSERT_EQ(run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=30 -frames:v 30 -c:v libx264 "
                "-preset ultrafast -profile:v baseline -g 30 -bf 0 -x264-params aud=1 -f h264 '" + src +
                "'; echo $?"),
            "0");
  const auto aus = accessUnits(slurp(src));
  ASSERT_EQ(aus.size(), 30u);

  rtc::PeerConnection pc;
  Receiver viewer;
  viewer.sender = &pc;
  std::atomic<int> opened{0};
  auto video = pc.addTrack({true, "video-stream", 102, "H264", 90000,
                            "profile-level-id=42e01f;packetization-mode=1;level-asymmetry-allowed=1", 1,
                            "video-stream", "stream1"});
  auto audio = pc.addTrack({false, "audio-stream", 111, "OPUS", 48000, "stereo=1;sprop-stereo=1", 2,
                            "audio-stream", "stream1"});
  video->onOpen([&] { ++opened; });
  audio->onOpen([&] { ++opened; });
  pc.onLocalCandidate([&](rtc::Candidate c) {
    g_signal_emit_by_name(viewer.webrtc, "add-ice-candidate", c.mlineIndex, c.candidate.c_str());
  });
  std::string offerSdp;
  pc.onLocalDescription([&](rtc::Description d) {
    offerSdp = d.sdp;
    viewer.offer(d);
  });
  EXPECT_FALSE(video->send(binary(20, 0))) << "nothing goes out before the connection is up";
  pc.setLocalDescription();
  ASSERT_TRUE(waitFor([&] { return opened.load() == 2; }, std::chrono::seconds(20)));
  EXPECT_EQ(pc.state(), rtc::PeerConnection::State::Connected);
  EXPECT_NE(offerSdp.find("a=sendonly"), std::string::npos);
  EXPECT_NE(offerSdp.find("H264/90000"), std::string::npos);
  EXPECT_NE(offerSdp.find("OPUS/48000/2"), std::string::npos);

  rtc::RtpPacketizationConfig vc(1, "video-stream", 102, 90000);
  rtc::H264RtpPacketizer vp(rtc::H264RtpPacketizer::Separator::StartSequence, &vc);
  rtc::RtpPacketizationConfig ac(2, "audio-stream", 111, 48000);
  rtc::OpusRtpPacketizer ap(&ac);
  // A silent 20 ms Opus packet (code 0, CELT fullband 20 ms, stereo).
  const binary silence = {0xFC, 0xFF, 0xFE};
  size_t sent = 0;
  auto sendPicture = [&](const binary& au) {
    vc.timestamp = vc.startTimestamp + vc.secondsToTimestamp(double(sent) / 30);
    for (const binary& p : vp.packetize(au.data(), au.size())) EXPECT_TRUE(video->send(p));
    for (int k = 0; k < 2; ++k) {
      ac.timestamp = ac.startTimestamp + ac.secondsToTimestamp(double(2 * sent + size_t(k)) * 0.02);
      EXPECT_TRUE(audio->send(ap.packetize(silence.data(), silence.size())));
    }
    ++sent;
  };
  // The viewer links its depayloaders when the first packets arrive, so
  // the first picture goes again until it gets through; then the clip.
  ASSERT_TRUE(waitFor(
      [&] {
        sendPicture(aus[0]);
        return viewer.videoUnits.load() > 0;
      },
      std::chrono::seconds(20)));
  // The receiver holds the last unit until the next begins: the first
  // picture once more ends the clip.
  // Every repeat sent so far is in the viewer's count once the clip's
  // pictures are (they come in order).
  const int before = int(sent);
  for (size_t i = 0; i <= aus.size(); ++i) sendPicture(aus[i % aus.size()]);
  ASSERT_TRUE(waitFor([&] { return viewer.videoUnits.load() >= before + 30 && viewer.audioPackets.load() >= 50; },
                      std::chrono::seconds(20)))
      << viewer.videoUnits.load() << " pictures, " << viewer.audioPackets.load() << " sound packets";
  {
    std::lock_guard<std::mutex> g(viewer.lock);
    std::ofstream(dir + "/out.h264", std::ios::binary) << viewer.video;
  }
  auto md5s = [](const std::string& f) {
    return "\n" + run("ffmpeg -nostdin -v error -i '" + f + "' -f framemd5 - | grep -v '^#' | cut -d, -f6") + "\n";
  };
  // ffmpeg's 30 pictures, in order, among what the viewer decodes.
  const std::string want = md5s(src);
  EXPECT_EQ(std::count(want.begin(), want.end(), '\n'), 31);
  EXPECT_NE(md5s(dir + "/out.h264").find(want), std::string::npos);
  pc.close();
  EXPECT_TRUE(video->isClosed());
  EXPECT_FALSE(video->send(binary(20, 0)));
}

} // namespace

// A WebRTC viewer for the tests: webrtcbin answering an offer of our
// peer connection, each incoming stream depayloaded into an appsink (H.264
// access units kept as a byte stream, Opus packets counted).
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#ifndef GST_USE_UNSTABLE_API
#define GST_USE_UNSTABLE_API
#endif
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <functional>
#include <map>
#include <stdio.h>
#include <mutex>
#include <string>
#include <vector>

#include "rtc/peer.h"
#include "rtc/rtp.h"

namespace rtctest {

using rtc::binary;

struct Receiver {
  GstElement* pipe = nullptr;
  GstElement* webrtc = nullptr;
  rtc::PeerConnection* sender = nullptr;
  std::mutex lock;
  std::string video; // the H.264 access units received, byte-stream
  std::atomic<int> videoUnits{0}, audioPackets{0};
  std::atomic<bool> answered{false};
  // The payload type of the video the sender's packets carry (-1: none yet).
  std::atomic<int> videoPayload{-1};
  // Rewrites the offer before it is answered (a peer that takes less).
  std::function<std::string(const std::string&)> editOffer;
  // Text messages of each data channel the sender opened, by label.
  std::map<std::string, std::vector<std::string>> messages;
  std::vector<GstWebRTCDataChannel*> channels;

  Receiver()
  {
    pipe = gst_pipeline_new(nullptr);
    webrtc = gst_element_factory_make("webrtcbin", nullptr);
    // No jitter-buffer delay: the tests pace their sending by what arrived.
    g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 0, nullptr);
    gst_bin_add(GST_BIN(pipe), webrtc);
    g_signal_connect(webrtc, "pad-added", G_CALLBACK(&Receiver::padAdded), this);
    g_signal_connect(webrtc, "on-ice-candidate", G_CALLBACK(&Receiver::ice), this);
    g_signal_connect(webrtc, "on-data-channel", G_CALLBACK(&Receiver::dataChannel), this);
    gst_element_set_state(pipe, GST_STATE_PLAYING);
  }
  ~Receiver()
  {
    gst_element_set_state(pipe, GST_STATE_NULL);
    for (GstWebRTCDataChannel* c : channels) g_object_unref(c);
    gst_object_unref(pipe);
  }

  static void ice(GstElement*, guint mline, gchar* cand, gpointer self)
  {
    Receiver* r = static_cast<Receiver*>(self);
    if (r->sender) r->sender->addRemoteCandidate(rtc::Candidate{cand, std::to_string(mline), mline});
  }

  static void message(GstWebRTCDataChannel* ch, gchar* text, gpointer self)
  {
    Receiver* r = static_cast<Receiver*>(self);
    gchar* label = nullptr;
    g_object_get(ch, "label", &label, nullptr);
    std::lock_guard<std::mutex> g(r->lock);
    r->messages[label ? label : ""].push_back(text ? text : "");
    g_free(label);
  }

  static void dataChannel(GstElement*, GstWebRTCDataChannel* ch, gpointer self)
  {
    Receiver* r = static_cast<Receiver*>(self);
    g_signal_connect(ch, "on-message-string", G_CALLBACK(&Receiver::message), r);
    std::lock_guard<std::mutex> g(r->lock);
    r->channels.push_back(GST_WEBRTC_DATA_CHANNEL(g_object_ref(ch)));
  }

  std::vector<std::string> messagesOf(const std::string& label)
  {
    std::lock_guard<std::mutex> g(lock);
    auto it = messages.find(label);
    return it == messages.end() ? std::vector<std::string>{} : it->second;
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
    const GstStructure* st = gst_caps_get_structure(caps, 0);
    const std::string media = gst_structure_get_string(st, "media");
    const bool video = media == "video";
    int payload = -1;
    if (video && gst_structure_get_int(st, "payload", &payload)) r->videoPayload = payload;
    gst_caps_unref(caps);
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
    if (r->sender) r->sender->setRemoteDescription(rtc::Description{text, "answer"});
    g_free(text);
    gst_webrtc_session_description_free(answer);
    r->answered = true;
  }

  // The answer with every candidate once gathering is complete, else
  // empty (for signalling that carries whole descriptions only).
  std::string fullAnswer()
  {
    if (!answered) return "";
    GstWebRTCICEGatheringState s;
    g_object_get(webrtc, "ice-gathering-state", &s, nullptr);
    if (s != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return "";
    GstWebRTCSessionDescription* d = nullptr;
    g_object_get(webrtc, "local-description", &d, nullptr);
    if (!d) return "";
    gchar* text = gst_sdp_message_as_text(d->sdp);
    std::string out = text;
    g_free(text);
    gst_webrtc_session_description_free(d);
    return out;
  }

  void offer(const rtc::Description& d)
  {
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new_from_text((editOffer ? editOffer(d.sdp) : d.sdp).c_str(), &sdp);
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

// Access units of an Annex-B stream whose units begin with a delimiter.
inline std::vector<binary> accessUnits(const std::string& es)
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

// The framemd5 hashes of a clip's pictures, one a line between line feeds.
inline std::string pictureMd5s(const std::string& file)
{
  std::string out = "\n";
  FILE* p = popen(("ffmpeg -nostdin -v error -i '" + file + "' -f framemd5 - | grep -v '^#' | cut -d, -f6").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Whether ffmpeg decodes the viewer's pictures so far to a sequence that
// holds `want` (pictureMd5s of the clip sent); looked at again only when
// more pictures came. The file is rewritten with what arrived.
inline bool viewerHasClip(Receiver& v, const std::string& file, const std::string& want, int* seen)
{
  const int now = v.videoUnits.load();
  if (now == *seen) return false;
  *seen = now;
  {
    std::lock_guard<std::mutex> g(v.lock);
    FILE* f = fopen(file.c_str(), "wb");
    if (!f) return false;
    fwrite(v.video.data(), 1, v.video.size(), f);
    fclose(f);
  }
  return pictureMd5s(file).find(want) != std::string::npos;
}

// Connects a viewer to a peer connection by hand: candidates and the
// offer go straight to it. Call before the tracks' offer is made.
inline void wire(rtc::PeerConnection& pc, Receiver& viewer)
{
  viewer.sender = &pc;
  pc.onLocalCandidate([&viewer](rtc::Candidate c) {
    g_signal_emit_by_name(viewer.webrtc, "add-ice-candidate", c.mlineIndex, c.candidate.c_str());
  });
  pc.onLocalDescription([&viewer](rtc::Description d) { viewer.offer(d); });
}

// True when webrtcbin and libnice are installed.
inline bool haveWebrtcbin()
{
  gst_init(nullptr, nullptr);
  GstElementFactory* a = gst_element_factory_find("webrtcbin");
  GstElementFactory* b = gst_element_factory_find("nicesrc");
  const bool ok = a && b;
  if (a) gst_object_unref(a);
  if (b) gst_object_unref(b);
  return ok;
}

} // namespace rtctest

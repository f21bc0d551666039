// A chat-room participant for the tests: a socket.io client of its own
// and a webrtcbin viewer that takes the channel's offer and trickled
// candidates and answers with every candidate of its own inside.
#pragma once

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sioclient/sioclient.h"
#include "toolrun.h"
#include "webrtc_viewer.h"

namespace chattest {

using nlohmann::json;

struct Participant {
  sio::Client client{3};
  std::shared_ptr<sio::Socket> socket = client.socket();
  rtctest::Receiver viewer;
  std::mutex lock;
  std::string from, offerText;
  std::vector<std::string> mids, candidateTexts;
  std::atomic<int> offers{0}, candidatesBeforeOffer{0}, otherMessages{0};
  std::atomic<bool> you{false};

  bool join(const std::string& url, const std::string& caFile = "")
  {
    client.set_ca_file(caFile);
    socket->on("you", [this](const json&) { you = true; });
    socket->on("SDPProcess", [this](const json& args) { onSdp(args.at(0)); });
    if (!client.connect(url)) return false;
    socket->emit("userconnect", json{{"displayName", "viewer"}, {"meetingid", "m1"}});
    // The server has taken the join once it answers what follows it.
    socket->emit("whoami", json::object());
    return lumrixtest::waitFor([&] { return you.load(); }, std::chrono::seconds(20));
  }
  void onSdp(const json& arg)
  {
    const std::string text = arg.value("message", "");
    const json m = json::parse(text, nullptr, false);
    std::lock_guard<std::mutex> g(lock);
    if (m.contains("description")) {
      from = arg.value("from_connid", "");
      offerText = text;
      const std::string sdp = m["description"]["sdp"].get<std::string>();
      for (size_t at = 0; (at = sdp.find("a=mid:", at)) != std::string::npos;) {
        at += 6;
        mids.push_back(sdp.substr(at, sdp.find('\r', at) - at));
      }
      viewer.offer(rtc::Description{sdp, "offer"});
      ++offers;
    } else if (m.contains("icecandidate")) {
      if (offers == 0) ++candidatesBeforeOffer;
      candidateTexts.push_back(text);
      const std::string mid = m["icecandidate"]["sdpMid"].get<std::string>();
      unsigned mline = 0;
      for (size_t i = 0; i < mids.size(); ++i)
        if (mids[i] == mid) mline = unsigned(i);
      g_signal_emit_by_name(viewer.webrtc, "add-ice-candidate", mline,
                            m["icecandidate"]["candidate"].get<std::string>().c_str());
    } else {
      ++otherMessages;
    }
  }
  // Answers once the viewer's candidates are all in its answer.
  bool answer()
  {
    std::string sdp;
    if (!lumrixtest::waitFor([&] { return offers > 0 && !(sdp = viewer.fullAnswer()).empty(); }, std::chrono::seconds(20)))
      return false;
    std::string to;
    {
      std::lock_guard<std::mutex> g(lock);
      to = from;
    }
    const std::string msg = json{{"description", {{"type", "answer"}, {"sdp", sdp}}}}.dump();
    return socket->emit("SDPProcess", json{{"message", msg}, {"to_connid", to}});
  }
};

} // namespace chattest

// Names in the host's log lines carry no secret: passwords and user parts
// of addresses, secret options and RTMP stream keys become "***"; the rest
// of the name stays as given.
#include <gtest/gtest.h>

#include <string>

#include "clipcore.h"

namespace {

std::string shown(const char* name)
{
  std::string out(mfLogName(name, nullptr, 0) + 1, '\0');
  out.resize(mfLogName(name, &out[0], out.size()));
  return out;
}

}  // namespace

TEST(HostLogName, SecretsOfNetworkNamesAreHidden)
{
  const struct {
    const char* name;
    const char* shown;
  } cases[] = {
      {"/media/clips/a.mov", "/media/clips/a.mov"},
      {"srt://10.0.0.1:9000?passphrase=abcdefghij&latency=200", "srt://10.0.0.1:9000?passphrase=***&latency=200"},
      {"rtsp://user:pw@cam/stream", "rtsp://***@cam/stream"},
      {"rtmp://live.example.com/app/sk_live_1234", "rtmp://live.example.com/app/***"},
      {"rtmps://live.example.com:443/live2/abc?token=t0k", "rtmps://live.example.com:443/live2/***?token=***"},
      {"RTMP://host/app/key/more", "RTMP://host/app/***"},
      {"rtmp://host/app", "rtmp://host/app"},
      {"rtmp://host/app/", "rtmp://host/app/"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(c.name), c.shown) << c.name;
  char small[8];
  EXPECT_EQ(mfLogName("rtmp://h/a/k", small, sizeof small), std::string("rtmp://h/a/***").size());
  EXPECT_STREQ(small, "rtmp://");
}

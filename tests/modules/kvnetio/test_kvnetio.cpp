// The network media library through its exported interface: clock
// selection, helpers, null handles, output URLs built from the streaming
// settings, the settings store with its sealed password, the transmit keys.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "configscratch.h"
#include "framemem.h"
#include "kvnetio.h"
#include "kvutil.h"
#include "stderrcapture.h"
#include "streamsettings.h"

using lumrixtest::ConfigScratch;
using lumrixtest::StderrCapture;

namespace {

// Binary mode keeps the length equal to the bytes on disk, which the key file's size check relies
// on. A file that cannot be opened gives an empty string, not an error, so a check that some text
// is absent proves nothing until another check has found text in the same result.
std::string fileText(const std::string& path)
{
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The seconds are widened to 64 bits before the multiplication, so the product cannot wrap in a
// narrower type. Two seconds and 5 ns give 2000000005.
uint64_t realtimeNano()
{
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

// Despite the name, this reads stream 0 with an empty variant from the store in force at the time
// of the call. It gives defaults only for what the store lacks, so tests that have written
// settings also use it to read them back.
std::unique_ptr<NetIOStreamSettings> defaultSettings()
{
  auto s = std::make_unique<NetIOStreamSettings>();
  s->first = 0;
  kvnetioReadStreamSettings(s.get(), 0, "");
  return s;
}

}  // namespace

TEST(NetIOInterface, ClockSelectorHelpersAndNullHandles)
{
  // Before any set no clock is named and the local clock answers.
  EXPECT_EQ(kvnetioGetPtpClockType(), 1u);
  // The library's time is taken between two reads of the realtime clock, so no tolerance is
  // needed. The check holds as long as the system clock is not set back in between.
  uint64_t before = realtimeNano();
  uint64_t t = kvnetioGetTimeNano();
  EXPECT_GE(t, before);
  EXPECT_LE(t, realtimeNano());
  {
    StderrCapture err;
    EXPECT_EQ(kvnetioSetPtpClockType(5), -1);
    EXPECT_NE(err.text().find("WARNING(kvnetio): Bad PTP clock set - does not exist"), std::string::npos);
  }
  // A refused selector leaves the earlier choice in place: still 1, not 5 and not 0.
  EXPECT_EQ(kvnetioGetPtpClockType(), 1u);
  // The selector belongs to the library and not to a handle, so it outlives this test. The loop
  // ends on 0, therefore a check for the initial value 1 has to come before it in the same
  // process.
  for (uint32_t sel : {0x10000u, 0x20000u, 0x800000u, 0u}) {
    EXPECT_EQ(kvnetioSetPtpClockType(sel), 0);
    EXPECT_EQ(kvnetioGetPtpClockType(), sel);
  }

  struct {
    const char* address;
    bool multicast;
  } cases[] = {{"224.0.0.1", false}, {"224.0.0.255", false}, {"224.0.1.0", true}, {"239.255.255.255", true},
               {"240.0.0.1", false}, {"192.168.1.1", false}};
  for (const auto& c : cases) {
    in_addr a;
    ASSERT_EQ(inet_pton(AF_INET, c.address, &a), 1);
    // The address is passed in network byte order, just as inet_pton stored it. Converting it to
    // host order first would make the function look at the wrong end of the address on a
    // little-endian machine.
    EXPECT_EQ(kvnetioIsMulticastAddress(a.s_addr) != 0, c.multicast) << c.address;
  }
  EXPECT_EQ(kvnetioWaitForConfigChange(), 258u);
  EXPECT_EQ(kvnetioSignalConfigChange(), 0);

  // A null handle answers -1 and leaves a handed-over frame to its caller.
  DFRAME* f = nullptr;
  ASSERT_EQ(DFrameMem(DFM_ALLOC, 1024, sizeof(DFRAME), &f), 0);
  EXPECT_EQ(kvnetioAddVideo(nullptr, f, 1), -1);
  EXPECT_EQ(kvnetioAddAudio(nullptr, f, 0, 1), -1);
  EXPECT_EQ(DFrameMem(DFM_MAY_RELEASE, 0, 0, &f) != 0, true);
  // The frame is still the test's own after both refused adds, so this is its one release. An add
  // that kept or freed the frame while answering -1 would turn this into a double free.
  DFrameMem(DFM_FREE, 0, 0, &f);
  EXPECT_EQ(kvnetioGetLastFrameMs(nullptr, 0), 0xFFFFFFFFu);
  EXPECT_EQ(kvnetioGetQueueLevels(nullptr, 1, nullptr, nullptr), -1);

  // A receiver of a flow without port or address is made, has nothing to
  // give and closes; null handles refuse.
  IpFlowConfig flow{};
  void* rx = kvnetioCreateReceiver(&flow, nullptr, nullptr, 1);
  ASSERT_NE(rx, nullptr);
  NetIORecvFrame* rf = nullptr;
  EXPECT_EQ(kvnetioGetVideoFrame(rx, &rf), -1);
  EXPECT_EQ(kvnetioCloseReceiver(rx), 0);
  // A closed receiver, or a sender's handle, is not taken for a receiver.
  EXPECT_EQ(kvnetioCloseReceiver(rx), -1);
  EXPECT_EQ(kvnetioGetVideoFrame(rx, &rf), -1);
  EXPECT_EQ(kvnetioGetLastFrameMs(rx, 1), 0xFFFFFFFFu);
  // Closing null counts as success with nothing to do, unlike the second close of rx above, which
  // answers -1.
  EXPECT_EQ(kvnetioCloseReceiver(nullptr), 0);
  EXPECT_EQ(kvnetioGetFrame(nullptr, &rf), -1);
  EXPECT_EQ(kvnetioGetVideoFrame(nullptr, &rf), -1);
  EXPECT_EQ(kvnetioGetAudioFrame(nullptr, &rf), -1);
  EXPECT_EQ(kvnetioReleaseFrame(nullptr, &rf), -1);
  EXPECT_EQ(kvnetioAddAudioFlowReciever(nullptr, &flow), -1);
  char text[128];
  EXPECT_EQ(kvnetioGetLastError(text), 0);
}

TEST(NetIOInterface, SenderThatCannotStartIsRefusedWithItsReason)
{
  XJQVIDEO vid{};
  XJQAUDIO aud{};
  IpFlowConfig flow{};
  // Both rows send to this same URL and differ only in the protocol argument, so the differing log
  // lines show that the argument picks the setup path, not the URL's scheme.
  strcpy(flow.destinationIp, "s2022://239.1.1.1:5000");
  struct {
    uint32_t protocol;
    const char* line;
  } cases[] = {
      {2, "ERROR(kvnetioSendWorker): Unable to setup send S2110/2022"},
      {0, "ERROR(kvnetioSendWorker): Unable to setup send protocol 0/0x0"},
  };
  for (const auto& c : cases) {
    // A new capture for each row keeps the first row's log from satisfying the second row's
    // search. Each capture must hold two lines: the worker's reason and the refusal by the create
    // call.
    StderrCapture err;
    EXPECT_EQ(kvnetioCreateSender(&flow, nullptr, nullptr, c.protocol, &vid, &aud, nullptr), nullptr);
    std::string log = err.text();
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_NE(log.find("Sender Not active kvnetioCreateSender"), std::string::npos) << log;
  }
}

TEST(NetIOOutputUrl, BuiltFromTheSettings)
{
  struct {
    uint32_t type;
    const char* url;
    const char* user;
    const char* password;
    const char* streamName;
    const char* expected;
    uint32_t protocol;
  } cases[] = {
      {0, "192.0.2.5:9000", "", "", "", "srt://192.0.2.5:9000?mode=caller&latency=120", 256},
      {1, "srt://0.0.0.0:9000?streamid=a", "", "", "", "srt://0.0.0.0:9000?streamid=a&mode=listener&latency=120",
       256},
      {2, "srt://192.0.2.5:9000", "", "", "", "srt://192.0.2.5:9000?mode=rendezvous&latency=120", 256},
      {3, "udp://239.1.1.1:5000", "", "", "", "rtp://239.1.1.1:5000", 32},
      {4, "239.1.1.1:5000", "", "", "", "udp://239.1.1.1:5000", 64},
      {5, "rtmp://127.0.0.1/live/a", "", "", "", "rtmp://127.0.0.1/live/a", 16},
      {16, "tcp://127.0.0.1:5000", "", "", "", "tcp://127.0.0.1:5000", 0x40000},
      {16, "TCP://127.0.0.1:5000", "", "", "", "TCP://127.0.0.1:5000", 0x40000},
      {200, "udp://239.1.1.1:5000", "", "", "", "239.1.1.1:5000", 64},
      {11, "webrtc://room", "", "", "cam1", "webrtc://room&sourceapp=cam1", 1024},
      {13, "tvas://host:1", "", "", "", "tvas://host:1", 4096},
      {80, "vcam", "", "", "", "vcam://vcam", 0x8000},
      {100, "ndi://Studio A", "", "", "", "ndi://Studio A", 128},
      {17, "abcdef://host:1", "", "", "", "abcdefhost:1", 0},
      // Credentials are percent-encoded; a URL ending in '&' gets no second one.
      {0, "srt://192.0.2.5:9000?streamid=x&", "op er", "p&w=1%", "",
       "srt://192.0.2.5:9000?streamid=x&mode=caller&user=op%20er&password=p%26w%3D1%25&latency=120", 256},
  };
  for (const auto& c : cases) {
    auto s = defaultSettings();
    s->type = c.type;
    snprintf(s->url, sizeof(s->url), "%s", c.url);
    snprintf(s->user, sizeof(s->user), "%s", c.user);
    snprintf(s->password, sizeof(s->password), "%s", c.password);
    char url[256], err[256] = "x";
    // No row expects 99, so a build that left the protocol unset would fail, even in the row that
    // expects 0.
    uint32_t protocol = 99;
    EXPECT_EQ(kvnetioBuildOutputUrl(s.get(), c.streamName, url, sizeof(url), &protocol, err), 0) << c.url;
    EXPECT_STREQ(url, c.expected);
    EXPECT_EQ(protocol, c.protocol) << c.url;
  }
}

TEST(NetIOOutputUrl, IllegalAndOverlongAddressesAreRefused)
{
  struct {
    uint32_t type;
    const char* url;
  } illegal[] = {{4, "udp://0.0.0.0:5000"}, {0, "srt://255.255.255.255:1"}, {1, "srt://255.255.255.255:1"},
                 {16, "tcp://255.255.255.255:1"}, {16, ""}, {16, "x"}, {0, "srt://a"}, {3, "rtp://0.0.0.0:1"}};
  for (const auto& c : illegal) {
    auto s = defaultSettings();
    s->type = c.type;
    snprintf(s->url, sizeof(s->url), "%s", c.url);
    char url[256], err[256] = "";
    EXPECT_EQ(kvnetioBuildOutputUrl(s.get(), "", url, sizeof(url), nullptr, err), -1) << c.url;
    EXPECT_STREQ(err, "Illegal address passed in URL\nCheck your settings");
    // The buffer was never initialised, so the builder itself must write the empty string when it
    // refuses. A caller that ignores the result then finds no half-built URL.
    EXPECT_STREQ(url, "");
  }
  // 0.0.0.0 is a listening address for these.
  for (uint32_t type : {1u, 6u, 7u, 11u, 13u}) {
    auto s = defaultSettings();
    s->type = type;
    snprintf(s->url, sizeof(s->url), "x://0.0.0.0:9000");
    char url[256];
    EXPECT_EQ(kvnetioBuildOutputUrl(s.get(), "", url, sizeof(url), nullptr, nullptr), 0) << type;
  }
  // A URL that would not fit its 256-byte field is refused whole, never cut.
  auto s = defaultSettings();
  s->type = 0;
  // The address has 30 + 200 = 230 characters. Mode and latency add 12 each, giving 254, which
  // would still fit in 255; the password parameter adds 10 + 40 and brings the total to 304.
  snprintf(s->url, sizeof(s->url), "srt://192.0.2.5:9000?streamid=%s", std::string(200, 'a').c_str());
  snprintf(s->password, sizeof(s->password), "%s", std::string(40, 'p').c_str());
  char url[256], err[256] = "";
  EXPECT_EQ(kvnetioBuildOutputUrl(s.get(), "", url, sizeof(url), nullptr, err), -2);
  EXPECT_STREQ(err, "Output URL longer than 255 characters\nCheck your settings");
  EXPECT_STREQ(url, "");
}

TEST(NetIOOutputUrl, CredentialsNeverReachTheLog)
{
  // Masking covers the values of user, password and passphrase and whatever stands before '@'. In
  // the last row "user=" is part of the streamid value and does not start a parameter, so it has
  // to stay as it is.
  struct {
    const char* url;
    const char* masked;
  } cases[] = {
      {"srt://h:1?mode=caller&user=bob&password=s3cret&latency=120",
       "srt://h:1?mode=caller&user=***&password=***&latency=120"},
      {"srt://h:1?passphrase=longsecret", "srt://h:1?passphrase=***"},
      {"rtmp://bob:s3cret@h/live", "rtmp://***@h/live"},
      {"srt://h:1?streamid=user=x", "srt://h:1?streamid=user=x"},
  };
  for (const auto& c : cases) {
    char out[256];
    kvnetioMaskUrl(c.url, out, sizeof(out));
    EXPECT_STREQ(out, c.masked);
  }
  ConfigScratch cfg("k80-mask");
  auto s = defaultSettings();
  s->type = 0;
  snprintf(s->url, sizeof(s->url), "srt://192.0.2.5:9000?passphrase=TopSecret1");
  snprintf(s->user, sizeof(s->user), "operator7");
  snprintf(s->password, sizeof(s->password), "Hunter22");
  // Capturing starts before the build, so one log covers both the builder and the failed sender
  // start.
  StderrCapture err;
  char url[256];
  ASSERT_EQ(kvnetioBuildOutputUrl(s.get(), "", url, sizeof(url), nullptr, nullptr), 0);
  // The start of a sender logs the URL it could not open: masked as well.
  XJQVIDEO vid{};
  XJQAUDIO aud{};
  IpFlowConfig flow{};
  // The built URL carries the credentials in full, since the sender needs them to connect. Masking
  // therefore has to happen where the URL is logged, not where it is built.
  snprintf(flow.destinationIp, sizeof(flow.destinationIp), "%s", url);
  kvnetioCreateSender(&flow, nullptr, nullptr, 0x12345, &vid, &aud, nullptr);
  std::string log = err.text();
  // Finding the masked URL first proves that it was logged at all. Without this, the search for
  // the secrets would also pass on an empty log.
  EXPECT_NE(log.find("KVNetIO(srt://192.0.2.5:9000?passphrase=***)"), std::string::npos) << log;
  for (const char* secret : {"TopSecret1", "operator7", "Hunter22"}) EXPECT_EQ(log.find(secret), std::string::npos);
}

TEST(NetIOStreamSettings, DefaultsWithoutAKeyLeaveTheStoreAlone)
{
  ConfigScratch cfg("k80-defaults");
  // Machine-wide settings take precedence over the user's, so their directory is pointed into the
  // scratch area. Otherwise settings installed on the test host could replace the expected
  // defaults.
  setenv("LUMRIX_MACHINE_CONFIG_DIR", (cfg.dir() + "/machine").c_str(), 1);
  auto s = defaultSettings();
  EXPECT_EQ(s->type, 0u);
  EXPECT_STREQ(s->url, NETIO_DEFAULT_URL);
  EXPECT_EQ(s->latency, 120u);
  EXPECT_EQ(s->compression, 0x34363268u);
  EXPECT_EQ(s->ibp, 1u);
  EXPECT_EQ(s->dataRate, 1500u);
  EXPECT_EQ(s->fps, 29u);
  EXPECT_EQ(s->enabled, 1u);
  EXPECT_EQ(s->tcBurnInX, 100u);
  EXPECT_EQ(s->tcBurnInY, 50u);
  EXPECT_EQ(s->totalChannels, 1u);
  EXPECT_EQ(s->audioVolume, 1000u);
  EXPECT_EQ(s->password[0], 0);
  // Writing settings puts values under this second key, and so does reading a stored
  // SendHDRSignals, as the tests below show. Reading bare defaults must not create it.
  EXPECT_FALSE(kvCFGKeyExists(KV_CFG_SHARED, "Brantor\\PlugIns\\TSW"));
  unsetenv("LUMRIX_MACHINE_CONFIG_DIR");
}

TEST(NetIOStreamSettings, RoundTripSealsThePassword)
{
  ConfigScratch cfg("k80-roundtrip");
  setenv("LUMRIX_MACHINE_CONFIG_DIR", (cfg.dir() + "/machine").c_str(), 1);
  auto s = defaultSettings();
  s->type = 16;
  snprintf(s->url, sizeof(s->url), "tcp://127.0.0.1:5000");
  snprintf(s->user, sizeof(s->user), "operator");
  snprintf(s->password, sizeof(s->password), "Clear-Text-Pass-91");
  snprintf(s->watermark, sizeof(s->watermark), "/tmp/logo.png");
  s->sendHdrSignals = 1;
  s->disableExtendedPids = 3;
  s->playAudioLocally = 1;
  s->dataRate = 8000;
  ASSERT_EQ(kvnetioWriteStreamSettings(s.get(), 0, ""), 0);

  char path[1024];
  ASSERT_GT(kvCFGPath(KV_CFG_SHARED, path, sizeof(path)), 0);
  std::string file = fileText(path);
  // The URL is stored in the clear and shows that the right file was read, which gives the next
  // check, that the password is absent, its meaning.
  EXPECT_NE(file.find("tcp://127.0.0.1:5000"), std::string::npos);
  EXPECT_EQ(file.find("Clear-Text-Pass-91"), std::string::npos);
  char keyPath[1024];
  kvnetioUserKeyPath(keyPath, sizeof(keyPath));
  struct stat st;
  ASSERT_EQ(stat(keyPath, &st), 0);
  // The mask strips the file type bits from st_mode and leaves the permissions: read and write for
  // the owner, nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(fileText(keyPath).size(), 32u);

  // Read back from the file, as another program would.
  kvCFGClose(KV_CFG_SHARED, 0);
  auto r = defaultSettings();
  EXPECT_EQ(r->type, 16u);
  EXPECT_STREQ(r->url, "tcp://127.0.0.1:5000");
  EXPECT_STREQ(r->user, "operator");
  EXPECT_STREQ(r->password, "Clear-Text-Pass-91");
  EXPECT_STREQ(r->watermark, "/tmp/logo.png");
  EXPECT_EQ(r->dataRate, 8000u);
  uint32_t v = 0;
  // The disableExtendedPids field is kept under another name and another key than the main
  // settings, so it is looked up here directly. The last argument of the kvCFGValue calls gives
  // the direction: 0 reads, 1 stores.
  EXPECT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\TSW", "SRTDisableExtraStreams", &v, 0), 0);
  EXPECT_EQ(v, 3u);
  EXPECT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\TSW", "PlayAudioLocally", &v, 0), 0);
  EXPECT_EQ(v, 1u);

  // A sealed value moved to another stream's key does not open there.
  uint32_t len = 512;
  unsigned char blob[512];
  ASSERT_EQ(kvCFGValueBinary(KV_CFG_SHARED, NETIO_SETTINGS_KEY, "Password", blob, &len, 0), 0);
  ASSERT_EQ(kvCFGValueBinary(KV_CFG_SHARED, NETIO_SETTINGS_KEY "2b", "Password", blob, &len, 1), 0);
  auto moved = std::make_unique<NetIOStreamSettings>();
  // Stream 2 with variant "blue" maps to the suffix "2b", the key the blob was just copied to. The
  // failed unsealing shows as an empty password, so the seal depends on the key as well as on the
  // key file.
  kvnetioReadStreamSettings(moved.get(), 2, "blue");
  EXPECT_STREQ(moved->password, "");

  // A key file others can read is not used.
  ASSERT_EQ(chmod(keyPath, 0644), 0);
  {
    StderrCapture err;
    // The sealed password under stream 0's key is untouched and opened fine above; only the key
    // file's mode has changed. The reader warns and leaves the password empty.
    auto open = defaultSettings();
    EXPECT_STREQ(open->password, "");
    EXPECT_NE(err.text().find("not private"), std::string::npos);
  }
  unsetenv("LUMRIX_MACHINE_CONFIG_DIR");
}

TEST(NetIOStreamSettings, PlainValuesMachineStoreFirstAndVariants)
{
  ConfigScratch cfg("k80-roots");
  const std::string machineDir = cfg.dir() + "/machine";
  setenv("LUMRIX_MACHINE_CONFIG_DIR", machineDir.c_str(), 1);
  // The user's settings, with a password kept as plain text by an older version.
  kvCFGValueString(KV_CFG_SHARED, NETIO_SETTINGS_KEY, "URL", const_cast<char*>("udp://10.0.0.2:1234"), nullptr, 1);
  kvCFGValueString(KV_CFG_SHARED, NETIO_SETTINGS_KEY, "Password", const_cast<char*>("plain-pw"), nullptr, 1);
  // A value above 1 shows two uses of one stored number: the field is reduced to 1, while the raw
  // 7 is carried over to SRTDisableSDR_HDRStream when the settings are read.
  uint32_t seven = 7;
  kvCFGValueDword(KV_CFG_SHARED, NETIO_SETTINGS_KEY, "SendHDRSignals", &seven, 1);
  uint32_t type = 5;
  kvCFGValueDword(KV_CFG_SHARED, NETIO_SETTINGS_KEY "2b", "Type", &type, 1);
  auto s = defaultSettings();
  EXPECT_STREQ(s->url, "udp://10.0.0.2:1234");
  EXPECT_STREQ(s->password, "plain-pw");
  EXPECT_EQ(s->sendHdrSignals, 1);
  uint32_t v = 0;
  EXPECT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\TSW", "SRTDisableSDR_HDRStream", &v, 0), 0);
  EXPECT_EQ(v, 7u);
  // Stream 2 with variant "blue" reads ...Ambrel2b; stream 0 ignores the variant.
  auto b = std::make_unique<NetIOStreamSettings>();
  kvnetioReadStreamSettings(b.get(), 2, "blue");
  EXPECT_EQ(b->type, 5u);
  // The same object is filled again, so values left from stream 2 must be overwritten and not
  // kept.
  kvnetioReadStreamSettings(b.get(), 0, "blue");
  EXPECT_STREQ(b->url, "udp://10.0.0.2:1234");

  // Machine-wide settings, once present, are read instead of the user's.
  char machinePath[1024];
  kvnetioMachineStorePath(machinePath, sizeof(machinePath));
  KVCFGHANDLE m = kvCFGOpen(machinePath, 0);
  ASSERT_NE(m, 0);
  kvCFGValueString(m, NETIO_SETTINGS_KEY, "URL", const_cast<char*>("rtmp://10.0.0.9/live"), nullptr, 1);
  // The settings reader gets no handle, so the change has to be saved to the file at this path
  // before the next read can see it.
  ASSERT_EQ(kvCFGSave(m, nullptr, 0), 0);
  kvCFGClose(m, 0);
  auto machine = defaultSettings();
  EXPECT_STREQ(machine->url, "rtmp://10.0.0.9/live");
  // The machine store replaces the user's as a whole. It holds no password, and the reader does
  // not fall back to the user's "plain-pw" for the missing value.
  EXPECT_STREQ(machine->password, "");
  unsetenv("LUMRIX_MACHINE_CONFIG_DIR");
}

TEST(NetIOAmbrelOpen, RefusalsGiveTheirTexts)
{
  ConfigScratch cfg("k80-open");
  setenv("LUMRIX_MACHINE_CONFIG_DIR", (cfg.dir() + "/machine").c_str(), 1);
  XJQVIDEO vid{};
  XJQAUDIO aud{};
  auto s = defaultSettings();
  s->type = 4;
  snprintf(s->url, sizeof(s->url), "udp://0.0.0.0:5000");
  // The open call takes a stream number and no settings, so each case has to be written to the
  // store before it is tried.
  ASSERT_EQ(kvnetioWriteStreamSettings(s.get(), 0, ""), 0);
  char err[256] = "x";
  EXPECT_EQ(KVNetIO_AmbrelOpen(0, &vid, &aud, nullptr, 0, err), nullptr);
  EXPECT_STREQ(err, "Illegal address passed in URL\nCheck your settings");

  // A URL no output takes: the sender's reason, then the caller's text.
  s->type = 17;
  snprintf(s->url, sizeof(s->url), "zzz://127.0.0.1:5000");
  ASSERT_EQ(kvnetioWriteStreamSettings(s.get(), 0, ""), 0);
  StderrCapture log;
  EXPECT_EQ(KVNetIO_AmbrelOpen(0, &vid, &aud, nullptr, 0, err), nullptr);
  EXPECT_STREQ(err, "Unable to open output\nCheck your settings");
  EXPECT_NE(log.text().find("Unable to setup send protocol 0/0x0"), std::string::npos);
  unsetenv("LUMRIX_MACHINE_CONFIG_DIR");
}

TEST(NetIOTransmitKeys, StoreWinsAndMissingKeysGetDefaults)
{
  ConfigScratch cfg("k80-transmit");
  const char* key = "XJQ\\Internal0\\IpConfig";
  kvCFGValueString(KV_CFG_SHARED, key, "TransmitDestinationIp", const_cast<char*>("239.9.9.9"), nullptr, 1);
  uint32_t port = 7000, domain = 3;
  kvCFGValueDword(KV_CFG_SHARED, key, "TransmitRemotePort", &port, 1);
  kvCFGValueDword(KV_CFG_SHARED, key, "IpGrandMasterID", &domain, 1);
  // The audio and third flows start zeroed, so their values below are pure defaults. The video
  // flow gets two addresses to show the order: the stored value first, then the caller's, then the
  // default.
  IpFlowConfig v{}, a{}, n{};
  strcpy(v.destinationIp, "10.1.1.1");
  strcpy(v.sourceIp, "10.2.2.2");
  uint32_t gm = 0;
  EXPECT_EQ(kvnetioLoadTransmitKeys(&v, &a, &n, &gm), 0);
  EXPECT_EQ(gm, 3u);
  EXPECT_STREQ(v.destinationIp, "239.9.9.9");
  EXPECT_EQ(v.destinationPort, 7000u);
  EXPECT_STREQ(v.sourceIp, "10.2.2.2");
  EXPECT_EQ(v.sourcePort, 5002u);
  EXPECT_EQ(v.flags, 10u);
  EXPECT_STREQ(a.destinationIp, "0");
  EXPECT_EQ(a.destinationPort, 5004u);
  EXPECT_EQ(a.packetLength, 125u);
  EXPECT_EQ(a.channels, 8u);
  EXPECT_EQ(n.sourcePort, 5010u);
  char text[256];
  uint32_t len = sizeof(text);
  // Loading also writes: the missing TransmitIp is now stored with the caller's address, and
  // TransmitAudChannels below with the default 8. A later load would find these values in the
  // store, where they win over the caller's.
  EXPECT_EQ(kvCFGValueString(KV_CFG_SHARED, key, "TransmitIp", text, &len, 0), 0);
  EXPECT_STREQ(text, "10.2.2.2");
  uint32_t d = 0;
  EXPECT_EQ(kvCFGValueDword(KV_CFG_SHARED, key, "TransmitAudChannels", &d, 0), 0);
  EXPECT_EQ(d, 8u);
}

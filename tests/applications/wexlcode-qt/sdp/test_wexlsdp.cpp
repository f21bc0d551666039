// The session-description library: ffmpeg's own descriptions read as
// ffprobe reads them, the parse rules, the attribute values, and writing a
// description back as text.
#include <gtest/gtest.h>

#include "sdp.h"
#include "gstrtspserver.h"
#include "toolrun.h"

#include <stdlib.h>
#include <string.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <signal.h>
#include <poll.h>
#include <fcntl.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

using lumrixtest::run;
using lumrixtest::slurp;

namespace {

// Tests a session-description library against outside readers and against fixed tables.
// Descriptions from ffmpeg, a GStreamer server and VLC go through parse(), and
// ExpectLevelsAreFfprobes() compares each level with the stream that readProbe() took from
// ffprobe's JSON; the table tests pin result codes, cursor positions and written text. writeAll()
// turns a parsed description back into lines, which lets a test check values through a second
// parse. The SdpFromFfmpeg tests share files that SetUpTestSuite() makes once, so those must exist
// before any of its tests read them.
struct ConfigDeleter {
  void operator()(sdp_config* c) const { sdp_config_free(c); }
};
struct DescriptionDeleter {
  void operator()(sdp_description* d) const { sdp_description_delete(d); }
};
using ConfigPtr = std::unique_ptr<sdp_config, ConfigDeleter>;
using DescriptionPtr = std::unique_ptr<sdp_description, DescriptionDeleter>;

// The configuration the transport's session set-up makes.
ConfigPtr transportConfig()
{
  ConfigPtr c(sdp_config_new());
  // Types 0 and 1 are what the level checks below read as audio and video. IP6 addresses and ATM
  // networks stay off on purpose: the "ip6 not allowed" and "owner network not allowed" cases need
  // them refused.
  sdp_config_allow_media(c.get(), 0, 1);
  sdp_config_allow_media(c.get(), 1, 1);
  sdp_config_allow_media(c.get(), 2, 1);
  sdp_config_allow_network(c.get(), SDP_NT_IN, 1);
  sdp_config_allow_address(c.get(), SDP_AT_IP4, 1);
  sdp_config_allow_transport(c.get(), SDP_TRANSPORT_RTPAVP, 1);
  return c;
}

// Everything one parse leaves behind. The order of the members matters: they are destroyed from
// last to first, so the description goes before the configuration it was created with.
struct Parsed {
  ConfigPtr config;
  DescriptionPtr d;
  sdp_result result = SDP_SUCCESS;
  size_t stoppedAt = 0;  // offset of the cursor after the parse
};

// The default argument is made anew at each call, so no two parses share a configuration or its
// counters. The length is passed as 16 bits, which limits a text to 65535 characters.
Parsed parse(const std::string& text, ConfigPtr config = transportConfig())
{
  Parsed p;
  p.config = std::move(config);
  p.d.reset(sdp_description_new(p.config.get()));
  const char* cursor = text.c_str();
  p.result = sdp_description_parse(p.d.get(), &cursor, uint16_t(text.size()));
  // Kept as an offset, not a pointer, so the result stays usable when the caller passed a
  // temporary string that is gone after the call.
  p.stoppedAt = size_t(cursor - text.c_str());
  return p;
}

// The session lines, then each level's m=, i=, c=, b=, k= and a= lines, as
// the writers give them.
std::string writeAll(sdp_description* d)
{
  // As large as a 16-bit room can express, so the first call can be told the whole buffer.
  std::vector<char> buf(65535);
  char* out = buf.data();
  // The writer moves out past what it wrote, and the room is worked out again each time: after 100
  // characters it is 65435. A type the description does not hold must also succeed, as every type
  // in the lists is asked for whether present or not.
  auto line = [&](uint32_t type, uint16_t level) {
    const uint16_t room = uint16_t(buf.size() - size_t(out - buf.data()));
    EXPECT_EQ(sdp_build_line(d, type, level, &out, room), SDP_SUCCESS) << type << " at " << level;
  };
  // All session lines come before the first level, and each level's list starts with the type for
  // its m= line. The parser gives a line to the level opened last, so another order would move
  // lines to a different level when the text is read back.
  for (uint32_t t : {0u, 1u, 2u, 7u, 8u, 9u, 12u, 13u}) line(t, SDP_SESSION_LEVEL);
  for (uint16_t l = 1; l <= sdp_level_count(d); ++l)
    for (uint32_t t : {14u, 7u, 8u, 12u, 13u}) line(t, l);
  return std::string(buf.data(), size_t(out - buf.data()));
}

// Decoded bytes for comparison. The decoder takes the room in size and returns the length there;
// the text's own length is enough room, since four characters give at most three bytes. A failed
// decode gives a marker text that shows up in the failed comparison.
std::string base64Bytes(const std::string& text)
{
  std::string out(text.size(), '\0');
  size_t size = out.size();
  if (sdp_base64_decode(text.data(), text.size(), reinterpret_cast<uint8_t*>(&out[0]), &size) != 0) return "<bad>";
  out.resize(size);
  return out;
}

// Two digits make a byte: "1190" gives 0x11 0x90. A last digit without a partner is dropped, and a
// pair that does not start with a hex digit makes stoi throw, so callers filter first or pass
// plain hex.
std::string hexBytes(const std::string& hex)
{
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// ffprobe's reading of one stream: its fields and its extradata bytes.
struct ProbedStream {
  std::map<std::string, std::string> field;
  std::string extradata;
};

// Stores a field as text, except the extradata, whose hex dump is turned into bytes so that it can
// be searched for parameter sets and compared with a configuration.
void storeField(ProbedStream& s, const std::string& key, const std::string& value)
{
  if (key != "extradata") {
    s.field[key] = value;
    return;
  }
  // Lines "00000000: 0000 0001 6764 ...  text": the hex is the 39
  // characters after the offset.
  for (size_t l = value.find(": "); l != std::string::npos; l = value.find(": ", l + 2)) {
    std::string hex;
    // Eight groups of four digits with seven spaces between them are 32 + 7 = 39 characters, or 16
    // bytes a line. The filter drops the spaces, and also the padding of a shorter last line.
    for (char c : value.substr(l + 2, 39))
      if (isxdigit(static_cast<unsigned char>(c))) hex.push_back(c);
    s.extradata += hexBytes(hex);
    // Jumps over the readable text at the end of the line, which could itself hold a colon and a
    // space and be taken for another offset.
    l = value.find('\n', l);
    if (l == std::string::npos) break;
  }
}

// ffprobe's JSON, read just enough: the plain fields of each object of the
// streams array, strings read with their escapes.
std::vector<ProbedStream> readProbe(const std::string& json)
{
  std::vector<ProbedStream> streams;
  size_t i = json.find("\"streams\"");
  // No streams array gives an empty list, not an error; the callers' checks on the number of
  // streams then fail.
  if (i == std::string::npos) return streams;
  i = json.find('[', i);
  // Counts braces from the start of the array: 0 is between streams, 1 is inside a stream's own
  // object, and anything deeper is a nested object whose fields are not stored.
  int depth = 0;
  ProbedStream cur;
  std::string key;
  bool haveKey = false;
  for (; i != std::string::npos && i < json.size(); ++i) {
    const char c = json[i];
    if (c == '"') {
      std::string text;
      for (++i; i < json.size() && json[i] != '"'; ++i) {
        if (json[i] == '\\' && i + 1 < json.size()) {
          const char e = json[++i];
          // The line breaks of the extradata dump arrive as escapes, and storeField() needs them
          // as real line feeds to find its lines. For another escape the character after the
          // backslash is kept, which is right for quotes and backslashes.
          text.push_back(e == 'n' ? '\n' : e);
        } else {
          text.push_back(json[i]);
        }
      }
      if (depth == 1) {
        // Strings at this depth take turns: for "codec_name": "h264" the first is held as the key,
        // and the second is stored under it and frees the flag for the next pair.
        if (!haveKey) {
          key = text;
          haveKey = true;
        } else {
          storeField(cur, key, text);
          haveKey = false;
        }
      }
    } else if (c == '{') {
      // A fresh record on entering a stream, so that a field missing from this one does not keep
      // the value of the stream before it.
      if (++depth == 1) cur = ProbedStream();
    } else if (c == '}') {
      if (depth-- == 1) streams.push_back(cur);
    } else if (c == ']' && depth == 0) {
      // The end of the streams array, seen only between objects. An array inside a stream does not
      // stop the reading.
      break;
    } else if (depth == 1 && haveKey && (isdigit(static_cast<unsigned char>(c)) || c == '-')) {
      const size_t end = json.find_first_of(",}\n ", i);
      storeField(cur, key, json.substr(i, end - i));
      haveKey = false;
      // One short of the delimiter, because the loop steps on by one: a closing brace right after
      // a number must still be seen, or the stream would never be added to the list.
      i = end - 1;
    }
  }
  return streams;
}

// One ffmpeg run. The name is used for the .sdp and .json files and in failure messages. The
// arguments become a printf format that is given two ports; with a single %d the second port is
// simply not used.
struct FfmpegRecipe {
  const char* name;
  const char* outputs;  // ffmpeg output arguments; %d ports
};

// Descriptions ffmpeg writes for what it sends.
const FfmpegRecipe kRecipes[] = {
    {"h264", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 0.2 -c:v libx264 -flags +global_header -f rtp "
             "rtp://127.0.0.1:%d"},
    {"hevc", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 0.2 -c:v libx265 -x265-params log-level=none "
             "-flags +global_header -f rtp rtp://127.0.0.1:%d"},
    {"aac", "-f lavfi -i sine=r=48000 -ac 2 -t 0.2 -c:a aac -f rtp rtp://127.0.0.1:%d"},
    {"mp2", "-f lavfi -i sine=r=48000 -t 0.2 -c:a mp2 -f rtp rtp://127.0.0.1:%d"},
    {"l24", "-f lavfi -i sine=r=48000 -af 'pan=7.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0|c6=c0|c7=c0' -t 0.2 "
            "-c:a pcm_s24be -f rtp rtp://127.0.0.1:%d"},
    {"both", "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=r=44100 -t 0.2 -map 0:v -c:v libx264 "
             "-flags +global_header -f rtp rtp://127.0.0.1:%d -t 0.2 -map 1:a -c:a aac -f rtp "
             "rtp://127.0.0.1:%d"},
};

// An even UDP port that the kernel handed out free, whose next one is
// free too (RTP and its RTCP); the sockets are closed again.
int freeRtpPorts()
{
  for (int tries = 0; tries < 100; ++tries) {
    const int a = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in x{};
    x.sin_family = AF_INET;
    x.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof x;
    // Port 0 is in the address, so the kernel chooses, and getsockname() then tells which port it
    // was.
    if (bind(a, reinterpret_cast<sockaddr*>(&x), sizeof x) != 0 || getsockname(a, reinterpret_cast<sockaddr*>(&x), &n) != 0) {
      close(a);
      continue;
    }
    const int port = ntohs(x.sin_port);
    // An odd port cannot be the first of the pair. Asking the kernel again is simpler than trying
    // the port below, which would need a bind of its own.
    if (port % 2 || port > 65534) {
      close(a);
      continue;
    }
    const int b = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    x.sin_port = htons(uint16_t(port + 1));
    // The first socket is still open here, so the pair is held together for a moment: with 40000
    // bound, 40001 is tried. Only when both binds work is 40000 returned.
    const bool ok = bind(b, reinterpret_cast<sockaddr*>(&x), sizeof x) == 0;
    close(a);
    close(b);
    if (ok) return port;
  }
  // 0 says that a hundred tries found no pair.
  return 0;
}

// The descriptions and ffprobe's readings, made once: ffprobe waits ten
// seconds for packets that never come, so all of them run at once.
class SdpFromFfmpeg : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    // Without the tools s_dir stays empty, nothing is made and TearDownTestSuite() has nothing to
    // remove; the tests check for the tools themselves.
    if (!lumrixtest::haveTool("ffmpeg") || !lumrixtest::haveTool("ffprobe")) return;
    char tmpl[] = "/tmp/lumrix-sdp-XXXXXX";
    s_dir = mkdtemp(tmpl);
    std::string script = "cd " + s_dir + " || exit 1\n";
    for (const FfmpegRecipe& r : kRecipes) {
      // ffprobe binds each level's RTP and RTCP ports: ports other tests
      // running beside this one do not hold, though one may take them
      // between the choice and the bind; then the description is made
      // again on other ports.
      std::string tries;
      // Three complete attempts, each on ports of its own, joined by "||" so that the shell stops
      // at the first that works. An attempt counts only if ffmpeg and ffprobe both succeed and the
      // JSON names a codec_type, so an empty stream list leads to the next try.
      for (int t = 0; t < 3; ++t) {
        char outputs[1024];
        const int port = freeRtpPorts(), second = freeRtpPorts();
        snprintf(outputs, sizeof outputs, r.outputs, port, second);
        tries += std::string(t ? " || " : "") + "(ffmpeg -v error -nostdin -y " + outputs + " -sdp_file " + r.name +
                 ".sdp >/dev/null 2>&1 && timeout 60 ffprobe -v error -protocol_whitelist file,udp,rtp "
                 "-analyzeduration 0 -probesize 32 "
                 "-show_entries stream=codec_name,codec_type,sample_rate,channels,extradata -show_data -of json " +
                 r.name + ".sdp > " + r.name + ".json 2>/dev/null && grep -q codec_type " + r.name + ".json)";
      }
      // Each recipe goes to the background and the "wait" added after the loop collects them. The
      // whole set therefore takes about as long as its slowest member, and the files are complete
      // when run() returns.
      script += "(" + tries + ") & ";
    }
    script += "wait\n";
    const std::string file = s_dir + "/make.sh";
    FILE* f = fopen(file.c_str(), "w");
    if (!f) return;
    fputs(script.c_str(), f);
    fclose(f);
    run("sh " + file);
  }
  static void TearDownTestSuite()
  {
    if (!s_dir.empty()) run("rm -rf " + s_dir);
  }
  static std::string s_dir;
};
std::string SdpFromFfmpeg::s_dir;

// ffprobe's codec name for an rtpmap encoding.
std::string codecOf(const std::string& encoding)
{
  static const std::map<std::string, std::string> names = {
      {"H264", "h264"}, {"H265", "hevc"}, {"MPEG4-GENERIC", "aac"}, {"L24", "pcm_s24be"}};
  // Encoding names are case-insensitive (VLC writes "mpeg4-generic").
  std::string upper = encoding;
  for (char& c : upper) c = char(toupper(static_cast<unsigned char>(c)));
  auto it = names.find(upper);
  return it == names.end() ? encoding : it->second;
}

}  // namespace

// A description parses to 0 and per level the media type, encoding, clock
// rate, channels and the parameter sets or AAC configuration are what
// ffprobe read of the same description.
// Written back and parsed again, it gives the same lines.
void ExpectLevelsAreFfprobes(const std::string& text, const std::vector<ProbedStream>& probed)
{
  // The caller's texts come from different programs, so nothing is assumed here about their line
  // ends or extra attributes; what the parser cannot use must still leave the result at success
  // and the cursor at the very end.
  Parsed p = parse(text);
  ASSERT_EQ(p.result, SDP_SUCCESS) << text;
  EXPECT_EQ(p.stoppedAt, text.size());
  {
    // The first written text is compared with the second, not with the source: the writers end
    // lines with CR LF and leave out attributes they do not know, so the source itself may differ
    // from both.
    const std::string written = writeAll(p.d.get());
    Parsed again = parse(written);
    ASSERT_EQ(again.result, SDP_SUCCESS) << written;
    EXPECT_EQ(writeAll(again.d.get()), written);
  }
  // This must stop the function on a mismatch, because the loop below uses the same number to
  // index the levels and ffprobe's streams.
  ASSERT_EQ(sdp_level_count(p.d.get()), probed.size()) << text;
  for (uint16_t level = 1; level <= probed.size(); ++level) {
    // Levels count from 1, with 0 standing for the session, while the vector counts from 0: level
    // 1 is compared with probed[0].
    const ProbedStream& s = probed[level - 1];
    const uint32_t media = sdp_level_media_type(p.d.get(), level);
    EXPECT_EQ(media == 1 ? "video" : media == 0 ? "audio" : "other", s.field.at("codec_type"));
    uint16_t count = 0;
    // Capability 0 asks for the level's own attributes and not those of a declared capability.
    ASSERT_EQ(get_total_attrs(p.d.get(), level, 0, &count), SDP_SUCCESS);
    uint16_t rtpmaps = 0, fmtps = 0;
    // Attributes are numbered from 1 to the count, that last number included. The tallies decide
    // which checks apply, since a level may have an rtpmap without an fmtp, or neither.
    for (uint16_t n = 1; n <= count; ++n) {
      uint32_t type;
      uint16_t instance;
      ASSERT_EQ(get_attr_type(p.d.get(), level, 0, n, &type, &instance), SDP_SUCCESS);
      rtpmaps += type == SDP_ATTR_RTPMAP;
      fmtps += type == SDP_ATTR_FMTP;
    }
    if (rtpmaps == 0) {
      // A static payload type (MPEG audio, 14) has no rtpmap; ffmpeg
      // takes it as its mp3 decoder.
      EXPECT_EQ(s.field.at("codec_name"), "mp3");
      EXPECT_NE(writeAll(p.d.get()).find(" RTP/AVP 14\r\n"), std::string::npos);
      continue;
    }
    const char* encoding = sdp_rtpmap_get_encoding(p.d.get(), level, 0, 1);
    ASSERT_NE(encoding, nullptr);
    EXPECT_EQ(codecOf(encoding), s.field.at("codec_name"));
    if (media == 0) {
      EXPECT_EQ(std::to_string(sdp_rtpmap_get_clock_rate(p.d.get(), level, 0, 1)), s.field.at("sample_rate"));
      EXPECT_EQ(std::to_string(sdp_rtpmap_get_channels(p.d.get(), level, 0, 1)), s.field.at("channels"));
    } else {
      // Video is checked against the fixed 90000 of the RTP video payloads; ffprobe is not asked
      // for a video clock, and the channels say nothing here.
      EXPECT_EQ(sdp_rtpmap_get_clock_rate(p.d.get(), level, 0, 1), 90000u);
    }
    if (!fmtps) continue;
    const std::string codec = s.field.at("codec_name");
    const char* text2 = nullptr;
    if (codec == "h264") {
      EXPECT_EQ(sdp_fmtp_get_kind(p.d.get(), level, 0, 1), uint32_t(SDP_FMTP_PARAMETERS));
      ASSERT_EQ(sdp_fmtp_get_parameter_sets(p.d.get(), level, 0, 1, &text2), SDP_SUCCESS);
      // Each comma-separated set is one of the NAL units ffprobe holds.
      std::string sets = text2;
      ASSERT_FALSE(sets.empty());
      for (size_t start = 0; start <= sets.size();) {
        // The last set has no comma after it, so the end of the text stands in. For "AA,BB" the
        // pieces are 0 to 2 and 3 to 5; start then becomes 6, past the size of 5, and the loop
        // ends.
        const size_t comma = std::min(sets.find(',', start), sets.size());
        const std::string nal = base64Bytes(sets.substr(start, comma - start));
        // The set is looked for behind a 0 0 1 start code, so a match inside another unit does not
        // count by chance. The length 3 is needed because a plain C string would end at its first
        // zero byte.
        EXPECT_NE(s.extradata.find(std::string("\0\0\1", 3) + nal), std::string::npos)
            << sets.substr(start, comma - start);
        start = comma + 1;
      }
    } else if (codec == "aac") {
      EXPECT_EQ(sdp_fmtp_get_kind(p.d.get(), level, 0, 1), uint32_t(SDP_FMTP_PARAMETERS));
      ASSERT_EQ(sdp_fmtp_get_config(p.d.get(), level, 0, 1, &text2), 0);
      // AAC's configuration is hex in the description and bytes in ffprobe's extradata, and the
      // two must be equal in full, not just contained.
      EXPECT_EQ(hexBytes(text2), s.extradata);
      // The parameters exist but hold no parameter sets, which gives SDP_FAILURE. Having no fmtp
      // at all is told apart by SDP_INVALID_PARAMETER, as the query test below checks.
      EXPECT_EQ(sdp_fmtp_get_parameter_sets(p.d.get(), level, 0, 1, &text2), SDP_FAILURE);
    } else if (codec == "hevc") {
      // HEVC's sprop-vps/sps/pps are names the format-parameter table does
      // not hold: kept as nothing recognised, the description still parses.
      EXPECT_EQ(sdp_fmtp_get_kind(p.d.get(), level, 0, 1), uint32_t(SDP_FMTP_NONE));
      EXPECT_FALSE(s.extradata.empty());
      // ... and written back as they came.
      const size_t at = text.find("a=fmtp:");
      // The piece ends before the line feed but takes in a carriage return if there is one, which
      // the written line has as well.
      EXPECT_NE(writeAll(p.d.get()).find(text.substr(at, text.find('\n', at) - at)), std::string::npos);
    }
  }
}

// Each of ffmpeg's descriptions is what ffprobe reads from the same file.
TEST_F(SdpFromFfmpeg, EveryLevelIsWhatFfprobeReads)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  for (const FfmpegRecipe& r : kRecipes) {
    SCOPED_TRACE(r.name);
    const std::string text = slurp(s_dir + "/" + r.name + ".sdp");
    // An empty file means that every attempt of the set-up script failed for this recipe; without
    // this stop the parse would report a misleading error.
    ASSERT_FALSE(text.empty());
    ExpectLevelsAreFfprobes(text, readProbe(slurp(s_dir + "/" + r.name + ".json")));
  }
}

namespace {

// The answer to one DESCRIBE of `url` (its port on loopback): the status
// code and the body.
std::pair<int, std::string> Describe(int port, const std::string& url)
{
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  // A refused connection is an answer too: the wait for VLC calls this again and again before
  // anything listens, and takes -1 as "not yet".
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return {-1, ""};
  }
  const std::string ask = "DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n";
  send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
  // A server preparing its media on a loaded machine answers late.
  timeval tv{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string got;
  char buf[4096];
  size_t head = std::string::npos, length = 0;
  for (;;) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    // Closed by the server, failed, or silent for the 30 seconds set above. Whatever has arrived
    // by then is judged below.
    if (n <= 0) break;
    got.append(buf, size_t(n));
    // The end of the header is looked for only until it is found. The length is read from inside
    // the header alone, 15 being the characters of "Content-Length:"; without that field it stays
    // 0 and the body counts as empty.
    if (head == std::string::npos && (head = got.find("\r\n\r\n")) != std::string::npos) {
      const size_t at = got.find("Content-Length:");
      if (at < head) length = size_t(atoi(got.c_str() + at + 15));
    }
    // An RTSP server may keep the connection open, so the length has to end the reading: with the
    // header's end at 120 and a length of 300, the answer is whole at 424 bytes.
    if (head != std::string::npos && got.size() >= head + 4 + length) break;
  }
  close(fd);
  // A text that is no RTSP answer is returned with -1, so that the failed assertion can print it.
  // Otherwise the status code starts right after the nine characters compared here.
  if (head == std::string::npos || got.compare(0, 9, "RTSP/1.0 ") != 0) return {-1, got};
  return {atoi(got.c_str() + 9), got.substr(head + 4, length)};
}

// A child process ended with the object.
struct Child {
  pid_t pid = -1;
  ~Child()
  {
    // Only a real child is signalled. To kill(), -1 would mean every process it may reach and 0
    // its own process group, and pid is -1 before the fork. Waiting afterwards leaves no zombie
    // behind.
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Asks for the same fields as the fixture's script, so that readProbe() serves both; -show_data is
// what puts the extradata bytes into the JSON. The quotes keep the shell from acting on characters
// in the address.
std::string ProbeRtsp(const std::string& url)
{
  return run("timeout 60 ffprobe -v error -rtsp_transport udp -show_entries "
             "stream=codec_name,codec_type,sample_rate,channels,extradata -show_data -of json '" + url + "'");
}

}  // namespace

// The DESCRIBE answers of a GStreamer RTSP server (H.264 and AAC) and of
// VLC's parse to 0, each level what ffprobe reads of the same
// server.
TEST(SdpFromRtspServers, DescribeAnswersAreWhatFfprobeReads)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "python3");
  char tmpl[] = "/tmp/lumrix-sdp-rtsp-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, mp4 = dir + "/src.mp4";
  // A key frame every 25 frames, one a second, lets a client that joins in the middle start
  // decoding soon.
  ASSERT_EQ(system(("ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=r=48000 -t 20 "
                    "-c:v libx264 -g 25 -bf 0 -pix_fmt yuv420p -c:a aac -ac 2 " + mp4).c_str()),
            0);
  {
    SCOPED_TRACE("GStreamer");
    if (!lumrixtest::haveGstRtspServer()) {
      // A missing server is a failure only on the build machines; elsewhere this half of the test
      // is passed over and the other still runs.
      if (lumrixtest::onCi()) ADD_FAILURE() << "python3 GstRtspServer is needed";
    } else {
      lumrixtest::GstRtspServer server(mp4);
      const int port = server.port;
      ASSERT_GT(port, 0) << "the RTSP server did not start";
      const std::string url = server.url();
      const auto answer = Describe(port, url);
      ASSERT_EQ(answer.first, 200) << answer.second;
      const std::vector<ProbedStream> probed = readProbe(ProbeRtsp(url));
      // The source has one video and one audio track, so fewer streams means that ffprobe read
      // before both were known.
      ASSERT_EQ(probed.size(), 2u);
      ExpectLevelsAreFfprobes(answer.second, probed);
    }
  }
  {
    SCOPED_TRACE("VLC");
    if (system("command -v cvlc >/dev/null 2>&1") != 0) {
      if (lumrixtest::onCi()) ADD_FAILURE() << "cvlc is needed";
    } else {
      // VLC refuses to run as root: then it runs as nobody, which must
      // read the file.
      ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
      ASSERT_EQ(chmod(mp4.c_str(), 0644), 0);
      const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t n = sizeof a;
      ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
      getsockname(probe, reinterpret_cast<sockaddr*>(&a), &n);
      const int port = ntohs(a.sin_port);
      // Bound only to learn a free port number. It has to be released before VLC can listen on it.
      close(probe);
      const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/x";
      const std::string sout = "#rtp{sdp=" + url + "}";
      // VLC streams the file live from its start: looped, a slow start or a
      // late probe still finds it streaming.
      Child vlc;
      vlc.pid = fork();
      if (vlc.pid == 0) {
        setenv("HOME", dir.c_str(), 1);
        const int devnull = open("/dev/null", O_WRONLY);
        // The child's output goes nowhere, which keeps VLC's messages out of the test's own.
        dup2(devnull, 1);
        dup2(devnull, 2);
        if (geteuid() == 0)
          execlp("setpriv", "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "cvlc", "-I", "dummy",
                 "--no-audio", "--loop", "--sout-keep", mp4.c_str(), "--sout", sout.c_str(), (char*)nullptr);
        else
          execlp("cvlc", "cvlc", "-I", "dummy", "--no-audio", "--loop", "--sout-keep", mp4.c_str(), "--sout",
                 sout.c_str(), (char*)nullptr);
        // Reached only when no program could be started. The child must end here at once:
        // returning would run the rest of the tests a second time in a copy of this process.
        _exit(127);
      }
      ASSERT_GT(vlc.pid, 0);
      // VLC listens late and answers 500 until its stream is set up; its
      // first answers may name only the streams its demuxer has announced
      // so far: wait for both of the file's.
      std::pair<int, std::string> answer{-1, ""};
      auto mediaLines = [](const std::string& t) {
        size_t n = 0;
        // The line feed in front makes it match at line starts only, so "m=" inside another line's
        // text is not counted.
        for (size_t at = t.find("\nm="); at != std::string::npos; at = t.find("\nm=", at + 1)) ++n;
        return n;
      };
      // Ends on a complete answer, on the end of the VLC process, or after a minute. The last
      // answer is kept outside the lambda, and the assertion below judges it whichever way the
      // wait ended.
      lumrixtest::waitFor(
          [&] {
            answer = Describe(port, url);
            if (answer.first == 200 && mediaLines(answer.second) >= 2) return true;
            poll(nullptr, 0, 50);
            return waitpid(vlc.pid, nullptr, WNOHANG) == vlc.pid;
          },
          std::chrono::seconds(60));
      ASSERT_EQ(answer.first, 200) << answer.second;
      const std::vector<ProbedStream> probed = readProbe(ProbeRtsp(url));
      ASSERT_FALSE(probed.empty());
      ExpectLevelsAreFfprobes(answer.second, probed);
    }
  }
  system(("rm -rf " + dir).c_str());
}

// Written back and parsed again, ffmpeg's descriptions give the same lines.
TEST_F(SdpFromFfmpeg, WrittenBackAndParsedAgainTheyGiveTheSameLines)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  for (const FfmpegRecipe& r : kRecipes) {
    SCOPED_TRACE(r.name);
    Parsed first = parse(slurp(s_dir + "/" + r.name + ".sdp"));
    ASSERT_EQ(first.result, SDP_SUCCESS);
    const std::string written = writeAll(first.d.get());
    Parsed second = parse(written);
    ASSERT_EQ(second.result, SDP_SUCCESS) << written;
    // Written text has to be a fixed point: a value that the writer changes or the parser reads
    // differently would show as a difference here.
    EXPECT_EQ(writeAll(second.d.get()), written);
    // The lines the writers produce are the source's, less those they do not
    // write (a=tool is not an attribute of the table).
    for (const char* line : {"v=0\r\n", "o=- 0 0 IN IP4 127.0.0.1\r\n", "s=No Name\r\n", "t=0 0\r\n"})
      EXPECT_NE(written.find(line), std::string::npos) << line << written;
  }
}

namespace {

// The four lines a valid description starts with, but no c= line, so that each case can choose its
// own connection. It ends in a line feed, so cases just append to it.
const char* const kHead = "v=0\no=- 1 1 IN IP4 10.0.0.1\ns=Test\nt=0 0\n";

// A case with a null stopsAt checks the cursor only if it expects success; a failed parse leaves
// it unchecked.
struct ParseCase {
  const char* name;
  std::string text;
  sdp_result result;
  const char* stopsAt;  // the text the cursor is left on; nullptr: the end
};

}  // namespace

// The parse run: first lines, unknown and misplaced lines, connections,
// media lines and validation.
TEST(SdpParse, LinesAndValidation)
{
  const std::string head = kHead;
  // Many cases stand in pairs around a limit: a session name of 255 characters passes and one of
  // 256 overflows; a ttl of 127 passes and 256 does not; 2147483648 is one more than a signed
  // 32-bit number holds. An unfinished last line or a second v= is no error: the parse succeeds
  // and leaves the cursor at its start. "version 1" drops the first four characters of the head,
  // its own v= line.
  const ParseCase cases[] = {
      {"plain", head + "c=IN IP4 10.0.0.2\nm=video 0 RTP/AVP 96 97\n", SDP_SUCCESS, nullptr},
      {"first line not sdp", "x=1\n" + head, SDP_NOT_SDP_DESCRIPTION, "x=1"},
      {"first line not v=", "s=Test\n" + head, SDP_VERSION_LINE_NOT_FIRST, "s=Test"},
      {"unknown line later", head + "c=IN IP4 10.0.0.2\nx=1\na=recvonly\n", SDP_UNRECOGNIZED_TOKEN, "x=1"},
      {"empty line ends with validation", head + "c=IN IP4 10.0.0.2\n\nx=1\n", SDP_SUCCESS, "\nx=1"},
      {"second v= ends before it", head + "c=IN IP4 10.0.0.2\nv=0\no=junk\n", SDP_SUCCESS, "v=0\no=junk"},
      {"last line without end is not read", head + "c=IN IP4 10.0.0.2\na=rtpmap:96 H264", SDP_SUCCESS,
       "a=rtpmap:96 H264"},
      {"no t=", "v=0\no=- 1 1 IN IP4 10.0.0.1\ns=Test\nc=IN IP4 10.0.0.2\n", SDP_FAILURE, nullptr},
      {"no c= anywhere", head + "m=video 0 RTP/AVP 96\n", SDP_FAILURE, nullptr},
      {"no media needs no c=", head, SDP_SUCCESS, nullptr},
      {"c= per level", head + "m=video 0 RTP/AVP 96\nc=IN IP4 1.2.3.4\nm=audio 2 RTP/AVP 0\nc=IN IP4 1.2.3.5\n",
       SDP_SUCCESS, nullptr},
      {"c= twice", head + "c=IN IP4 10.0.0.2\nc=IN IP4 10.0.0.3\n", SDP_INVALID_TOKEN_ORDERING, nullptr},
      {"multicast without ttl", head + "c=IN IP4 224.2.1.1\n", SDP_INVALID_PARAMETER, nullptr},
      {"multicast with ttl", head + "c=IN IP4 224.2.1.1/127\n", SDP_SUCCESS, nullptr},
      {"multicast ttl 256", head + "c=IN IP4 224.2.1.1/256\n", SDP_INVALID_PARAMETER, nullptr},
      {"multicast count at session", head + "c=IN IP4 224.2.1.1/127/3\n", SDP_INVALID_PARAMETER, nullptr},
      {"multicast count at media", head + "m=video 0 RTP/AVP 96\nc=IN IP4 224.2.1.1/127/3\n", SDP_SUCCESS, nullptr},
      {"unicast with slash", head + "c=IN IP4 10.0.0.2/127\n", SDP_INVALID_PARAMETER, nullptr},
      {"ip6 not allowed", head + "c=IN IP6 ::1\nm=video 0 RTP/AVP 96\n", SDP_FAILURE, nullptr},
      {"ip6 session, ip4 levels", head + "c=IN IP6 ::1\nm=video 0 RTP/AVP 96\nc=IN IP4 1.2.3.4\n", SDP_SUCCESS,
       nullptr},
      {"owner with letters in id", "v=0\no=- 1a 1 IN IP4 10.0.0.1\ns=T\nt=0 0\n", SDP_INVALID_PARAMETER, nullptr},
      {"owner version 21 digits", "v=0\no=- 1 123456789012345678901 IN IP4 10.0.0.1\ns=T\nt=0 0\n",
       SDP_FIELD_VALUE_OVERFLOW, nullptr},
      {"owner network not allowed", "v=0\no=- 1 1 ATM NSAP x\ns=T\nt=0 0\n", SDP_INVALID_PARAMETER, nullptr},
      {"version 1", "v=1\n" + head.substr(4), SDP_INVALID_PARAMETER, nullptr},
      {"s= at media level skipped", head + "c=IN IP4 10.0.0.2\nm=video 0 RTP/AVP 96\ns=late\n", SDP_SUCCESS,
       nullptr},
      {"choose port refused", head + "c=IN IP4 10.0.0.2\nm=video $ RTP/AVP 96\n", SDP_INVALID_PARAMETER, nullptr},
      {"two ports", head + "c=IN IP4 10.0.0.2\nm=audio 49170/2 RTP/AVP 0\n", SDP_SUCCESS, nullptr},
      {"port format for ces10", head + "c=IN IP4 10.0.0.2\nm=audio 1 ces10 0\n", SDP_INVALID_PARAMETER, nullptr},
      {"bandwidth", head + "c=IN IP4 10.0.0.2\nb=AS:200\nb=TIAS:64000\n", SDP_SUCCESS, nullptr},
      {"bandwidth modifier unknown", head + "b=XX:1\n", SDP_INVALID_PARAMETER, nullptr},
      {"number past 2^31", head + "c=IN IP4 10.0.0.2\nb=AS:2147483648\n", SDP_FIELD_VALUE_OVERFLOW, nullptr},
      {"key", head + "c=IN IP4 10.0.0.2\nk=clear:secret\nk=prompt\n", SDP_SUCCESS, nullptr},
      {"key missing", head + "c=IN IP4 10.0.0.2\nk=base64\n", SDP_INVALID_PARAMETER, nullptr},
      {"time with letters", "v=0\no=- 1 1 IN IP4 10.0.0.1\ns=T\nt=0 x\n", SDP_INVALID_PARAMETER, nullptr},
      {"session name of 255", "v=0\no=- 1 1 IN IP4 10.0.0.1\ns=" + std::string(255, 'n') + "\nt=0 0\n",
       SDP_SUCCESS, nullptr},
      {"session name of 256", "v=0\no=- 1 1 IN IP4 10.0.0.1\ns=" + std::string(256, 'n') + "\nt=0 0\n",
       SDP_FIELD_VALUE_OVERFLOW, nullptr},
      {"token of 256", head + "c=IN IP4 " + std::string(256, '1') + "\n", SDP_FIELD_VALUE_OVERFLOW, nullptr},
      {"aal2 three profiles", head + "c=IN IP4 10.0.0.2\nm=audio $/$ AAL2/ITU 1 AAL2/ATMF 2 AAL2/custom 3\n",
       SDP_SUCCESS, nullptr},
      // The profile table holds three: a fourth is refused, not written past.
      {"aal2 four profiles", head + "c=IN IP4 10.0.0.2\nm=audio $/$ AAL2/ITU 1 AAL2/ATMF 2 AAL2/custom 3 AAL2/ITU 4\n",
       SDP_INVALID_PARAMETER, nullptr},
      {"crlf lines", "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=Test\r\nt=0 0\r\nc=IN IP4 10.0.0.2\r\n", SDP_SUCCESS,
       nullptr},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p = parse(c.text);
    EXPECT_EQ(p.result, c.result) << sdp_get_result_name(p.result);
    if (c.stopsAt) {
      // Compares only as many characters as the expected text has, so a case names just the
      // beginning of what is left. For "empty line ends with validation" the cursor is on the line
      // feed itself, and x=1 is never read.
      EXPECT_EQ(c.text.substr(p.stoppedAt, strlen(c.stopsAt)), c.stopsAt);
    } else if (c.result == SDP_SUCCESS) {
      EXPECT_EQ(p.stoppedAt, c.text.size());
    }
  }
}

// The values a parse leaves: levels, multicast, time to live, payloads.
TEST(SdpParse, ConnectionsAndMediaLevelsHoldTheirValues)
{
  // The first level has no c= line and lives on the session's, the second brings a multicast
  // address of its own. The multicast answers below must therefore differ between session and
  // level 2.
  const std::string text = std::string(kHead) +
                           "c=IN IP4 10.0.0.2\n"
                           "m=video 0 RTP/AVP 96 97\n"
                           "m=audio 49170/2 RTP/AVP 0\n"
                           "c=IN IP4 239.1.1.1/127/3\n";
  Parsed p = parse(text);
  ASSERT_EQ(p.result, SDP_SUCCESS);
  EXPECT_EQ(sdp_level_count(p.d.get()), 2);
  EXPECT_EQ(sdp_level_media_type(p.d.get(), 1), 1u);
  EXPECT_EQ(sdp_level_media_type(p.d.get(), 2), 0u);
  // One past the last level. The queries answer this with a "not given" value and with false, not
  // with an error.
  EXPECT_EQ(sdp_level_media_type(p.d.get(), 3), uint32_t(SDP_MEDIA_NOT_GIVEN));
  EXPECT_FALSE(sdp_level_is_multicast(p.d.get(), SDP_SESSION_LEVEL));
  EXPECT_TRUE(sdp_level_is_multicast(p.d.get(), 2));
  EXPECT_FALSE(sdp_level_is_multicast(p.d.get(), 3));
  EXPECT_TRUE(sdp_has_owner(p.d.get()));
  EXPECT_TRUE(sdp_has_session_name(p.d.get()));
  EXPECT_TRUE(sdp_has_timespec(p.d.get()));
  // Written back: the port forms and the multicast address as read.
  const std::string w = writeAll(p.d.get());
  EXPECT_NE(w.find("m=video 0 RTP/AVP 96 97\r\n"), std::string::npos) << w;
  EXPECT_NE(w.find("m=audio 49170/2 RTP/AVP 0\r\n"), std::string::npos) << w;
  EXPECT_NE(w.find("c=IN IP4 239.1.1.1/127/3\r\n"), std::string::npos) << w;

  // A description without media is complete, and has no level 1 to ask about.
  Parsed empty = parse(kHead);
  EXPECT_EQ(sdp_level_count(empty.d.get()), 0);
  EXPECT_EQ(sdp_level_media_type(empty.d.get(), 1), uint32_t(SDP_MEDIA_NOT_GIVEN));
}

namespace {

// One or more attribute lines joined by line feeds; the test adds the last one. The result is that
// of the whole description, so one bad attribute fails the parse, while a name the table does not
// know is passed over.
struct AttrCase {
  const char* lines;     // attribute lines at the media level
  sdp_result result;     // of the whole parse
  const char* written;   // what the level's attributes write back; nullptr: not checked
};

}  // namespace

// Attribute lines: their results, and their values as the writers give them
// back.
TEST(SdpAttributes, ParseResultsAndValuesWrittenBack)
{
  // Names match whole and in either case: RECVONLY is written back in small letters, while rtpmapx
  // is not taken for rtpmap. Some values are dropped without failing the parse: MAXBR=0 vanishes
  // and its neighbour QCIF=2 stays, and packetization-mode=3 leaves only the profile. Others are
  // refused outright, as CIF=0 is.
  const AttrCase cases[] = {
      {"a=rtpmap:96 H264/90000", SDP_SUCCESS, "a=rtpmap:96 H264/90000\r\n"},
      {"a=rtpmap:97 mpeg4-generic/48000/2", SDP_SUCCESS, "a=rtpmap:97 mpeg4-generic/48000/2\r\n"},
      {"a=rtpmap:96 H264", SDP_INVALID_CLOCK_IN_RTPMAP_LINE, nullptr},
      {"a=rtpmap:x H264/90000", SDP_INVALID_RTPMAP_LINE, nullptr},
      {"a=x-custom:1\na=recvonly", SDP_SUCCESS, "a=recvonly\r\n"},
      {"a=RECVONLY", SDP_SUCCESS, "a=recvonly\r\n"},
      {"a=rtpmapx:96 H264/90000", SDP_SUCCESS, ""},
      {"a=mid:", SDP_FAILURE, nullptr},
      {"a=mid:v1\na=label:my label\na=ptime:20\na=T38FaxFillBitRemoval:1", SDP_SUCCESS,
       "a=mid:v1\r\na=label:my label\r\na=ptime:20\r\na=T38FaxFillBitRemoval:1\r\n"},
      {"a=ptime:x", SDP_INVALID_PARAMETER, nullptr},
      {"a=T38FaxTranscodingMMR", SDP_INVALID_BOOLEAN, nullptr},
      {"a=maxprate:12.5", SDP_SUCCESS, "a=maxprate:12.5\r\n"},
      {"a=maxprate:12.", SDP_INVALID_PARAMETER, nullptr},
      {"a=rtcp-rsize", SDP_SUCCESS, "a=rtcp-rsize:\r\n"},
      {"a=rtcp-rsize:", SDP_SUCCESS, "a=rtcp-rsize:\r\n"},
      {"a=rtcp-rsize:1", SDP_INVALID_RTCP_RSIZE_LINE, nullptr},
      {"a=rtcp:53020", SDP_SUCCESS, "a=rtcp:53020\r\n"},
      {"a=rtcp:53020 IN IP4 126.16.64.4", SDP_SUCCESS, "a=rtcp:53020 IN IP4 126.16.64.4\r\n"},
      {"a=rtcp:53020 IN IP6 ::1", SDP_INVALID_RTCP_LINE, nullptr},
      {"a=rtcp-fb:96 nack pli", SDP_SUCCESS, "a=rtcp-fb:96 nack pli\r\n"},
      {"a=rtcp-fb:96", SDP_INVALID_RTCP_FB_LINE, nullptr},
      {"a=rtcp-unicast:rsi", SDP_SUCCESS, "a=rtcp-unicast:rsi\r\n"},
      {"a=rtcp-unicast:other", SDP_INVALID_RTCP_UNICAST_LINE, nullptr},
      {"a=rtcp-xr:pkt-loss-rle=10 stat-summary=loss,dup", SDP_SUCCESS,
       "a=rtcp-xr:pkt-loss-rle=10 stat-summary=loss,dup,jitt\r\n"},
      {"a=rtcp-xr:stat-summary=loss,bogus", SDP_INVALID_RTCP_XR_LINE, nullptr},
      {"a=source-filter:incl IN IP4 232.3.4.5 10.1.1.1 10.1.1.2", SDP_SUCCESS,
       "a=source-filter:incl IN IP4 232.3.4.5 10.1.1.1 10.1.1.2\r\n"},
      {"a=source-filter:incl IN IP4 232.3.4.5", SDP_INVALID_SRC_FILTER_LINE, nullptr},
      {"a=group:FID 1 2", SDP_SUCCESS, "a=group:FID 1 2\r\n"},
      {"a=group:", SDP_INVALID_GROUP_LINE, nullptr},
      {"a=qos:mandatory sendrecv confirm", SDP_SUCCESS, "a=qos:mandatory sendrecv confirm\r\n"},
      {"a=qos:mandatory sideways", SDP_INVALID_PARAMETER, nullptr},
      {"a=des:qos mandatory e2e sendrecv", SDP_SUCCESS, "a=des:qos mandatory e2e sendrecv\r\n"},
      {"a=curr:unknown e2e send", SDP_INVALID_PARAMETER, nullptr},
      {"a=silenceSupp:on - - No SID -", SDP_SUCCESS, "a=silenceSupp:on - - No SID -\r\n"},
      {"a=mptime:10 - 30", SDP_SUCCESS, "a=mptime:10 - 30\r\n"},
      {"a=subnet:IN IP4 10.0.0.0/8", SDP_SUCCESS, "a=subnet:IN IP4 10.0.0.0/8\r\n"},
      {"a=T38FaxRateManagement:transferredTCF\na=T38FaxUdpEC:other", SDP_SUCCESS,
       "a=T38FaxRateManagement:transferredTCF\r\na=T38FaxUdpEC:unknown\r\n"},
      {"a=fmtp:101 0-15,66", SDP_SUCCESS, "a=fmtp:101 0-15,66\r\n"},
      {"a=fmtp:101 0", SDP_INVALID_PARAMETER, nullptr},
      {"a=fmtp:97 apt=96;rtx-time=3000", SDP_SUCCESS, "a=fmtp:97 apt=96;rtx-time=3000\r\n"},
      {"a=fmtp:97 apt", SDP_INVALID_FMTP_RTX_LINE, nullptr},
      {"a=fmtp:96 CIF=1;QCIF=2", SDP_SUCCESS, "a=fmtp:96 CIF=1;QCIF=2\r\n"},
      {"a=fmtp:96 CIF=0", SDP_INVALID_PARAMETER, nullptr},
      {"a=fmtp:96 MAXBR=0;QCIF=2", SDP_SUCCESS, "a=fmtp:96 QCIF=2\r\n"},
      {"a=fmtp:96 packetization-mode=3;profile-level-id=42e01f", SDP_SUCCESS,
       "a=fmtp:96 profile-level-id=42e01f\r\n"},
      {"a=fmtp:97 streamtype=5;profile-level-id=15;mode=AAC-hbr;config=1190;sizelength=13", SDP_SUCCESS,
       "a=fmtp:97 profile-level-id=15\r\n"},
      {"a=fmtp:96 rtcp-per-rcvr-bw", SDP_INVALID_RTCP_PER_RCVR_BW_LINE, nullptr},
      {"a=fmtp:x 1", SDP_INVALID_PARAMETER, nullptr},
      {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:4 FEC_ORDER=FEC_SRTP",
       SDP_SUCCESS, "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:4\r\n"},
      // 29 bytes for a suite of 16 + 14.
      {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVu", SDP_INVALID_PARAMETER,
       nullptr},
      {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 key:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz", SDP_INVALID_PARAMETER,
       nullptr},
      {"a=crypto:1 NO_SUCH_SUITE inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz", SDP_INVALID_PARAMETER, nullptr},
  };
  for (const AttrCase& c : cases) {
    SCOPED_TRACE(c.lines);
    // The same media line serves every case, with one audio level, so the attributes are always
    // found at level 1.
    const std::string text = std::string(kHead) + "c=IN IP4 10.0.0.2\nm=audio 5004 RTP/AVP 96 97 101\n" + c.lines + "\n";
    Parsed p = parse(text);
    EXPECT_EQ(p.result, c.result) << sdp_get_result_name(p.result);
    // After a failed parse there is nothing dependable to write, and the mismatch has been
    // reported already.
    if (!c.written || p.result != SDP_SUCCESS) continue;
    std::vector<char> buf(4096);
    char* out = buf.data();
    // Type 13 writes all attribute lines of the level in one call, so a case with several lines is
    // compared as one text.
    ASSERT_EQ(sdp_build_line(p.d.get(), 13, 1, &out, uint16_t(buf.size())), SDP_SUCCESS);
    EXPECT_EQ(std::string(buf.data(), size_t(out - buf.data())), c.written);
  }
}

// Queries: instances of one type, missing attributes, and capability
// numbers that count the payloads of each declaration.
TEST(SdpQueries, InstancesMissingAttributesAndCapabilityNumbers)
{
  // The two declarations are numbered by their payloads: cdsc:1 names two and takes numbers 1 and
  // 2, so the next one has to start at 3, and with three payloads it takes 3, 4 and 5.
  const std::string text = std::string(kHead) +
                           "c=IN IP4 10.0.0.2\n"
                           "m=audio 5004 RTP/AVP 96 97\n"
                           "a=rtpmap:96 L16/48000/2\n"
                           "a=rtpmap:97 L24/48000/8\n"
                           "a=cdsc:1 audio RTP/AVP 100 101\n"
                           "a=cpar:a=fmtp:100 0-15\n"
                           "a=cdsc:3 audio RTP/AVP 102 103 104\n"
                           "a=cpar:a=rtpmap:102 opus/48000/2\n";
  Parsed p = parse(text);
  ASSERT_EQ(p.result, SDP_SUCCESS);
  sdp_description* d = p.d.get();
  uint32_t type;
  uint16_t instance, count;
  // The second attribute of the level is also the second rtpmap. The first number counts all
  // attributes, and the instance returned counts those of the same type, which is what the rtpmap
  // calls expect.
  ASSERT_EQ(get_attr_type(d, 1, 0, 2, &type, &instance), SDP_SUCCESS);
  EXPECT_EQ(type, uint32_t(SDP_ATTR_RTPMAP));
  EXPECT_EQ(instance, 2);
  EXPECT_STREQ(sdp_rtpmap_get_encoding(d, 1, 0, 2), "L24");
  EXPECT_EQ(sdp_rtpmap_get_channels(d, 1, 0, 2), 8);
  // A number past the end is a valid question with the answer "not found", but number 0 and a
  // level that does not exist are errors.
  EXPECT_EQ(get_attr_type(d, 1, 0, 9, &type, &instance), SDP_SUCCESS);
  EXPECT_EQ(type, uint32_t(SDP_ATTR_NOT_FOUND));
  EXPECT_EQ(instance, 0);
  EXPECT_EQ(get_attr_type(d, 1, 0, 0, &type, &instance), SDP_INVALID_PARAMETER);
  EXPECT_EQ(get_attr_type(d, 2, 0, 1, &type, &instance), SDP_INVALID_PARAMETER);
  // The level's own list: two rtpmap and two cdsc; the cpar lines belong to
  // their capabilities.
  ASSERT_EQ(get_total_attrs(d, 1, 0, &count), SDP_SUCCESS);
  EXPECT_EQ(count, 4);
  // Either number of the first declaration leads to the same single cpar attribute, which the
  // level's own count of 4 leaves out.
  for (uint8_t cap : {1, 2}) {
    ASSERT_EQ(get_total_attrs(d, 1, cap, &count), SDP_SUCCESS) << int(cap);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(sdp_fmtp_get_kind(d, 1, cap, 1), uint32_t(SDP_FMTP_NAMED_EVENTS));
  }
  for (uint8_t cap : {3, 4, 5}) {
    ASSERT_EQ(get_total_attrs(d, 1, cap, &count), SDP_SUCCESS) << int(cap);
    EXPECT_STREQ(sdp_rtpmap_get_encoding(d, 1, cap, 1), "opus");
  }
  // 2 + 3 payloads make 5 capability numbers, so 6 is the first that does not exist.
  EXPECT_EQ(get_total_attrs(d, 1, 6, &count), SDP_INVALID_CAPABILITY);
  // Missing format parameters: kind 3, not mistaken for 1; parameter sets 5.
  const char* sets = nullptr;
  EXPECT_EQ(sdp_fmtp_get_kind(d, 1, 0, 1), uint32_t(SDP_FMTP_NONE));
  EXPECT_EQ(sdp_fmtp_get_parameter_sets(d, 1, 0, 1, &sets), SDP_INVALID_PARAMETER);
  // Only two rtpmaps exist, so instance 3 gives a null name; instance 0 is below the first and
  // gives a rate of 0.
  EXPECT_EQ(sdp_rtpmap_get_encoding(d, 1, 0, 3), nullptr);
  EXPECT_EQ(sdp_rtpmap_get_clock_rate(d, 1, 0, 0), 0u);
  // The capability lines are written back with their parameters.
  std::vector<char> buf(4096);
  char* out = buf.data();
  ASSERT_EQ(sdp_build_line(d, 13, 1, &out, uint16_t(buf.size())), SDP_SUCCESS);
  const std::string w(buf.data(), size_t(out - buf.data()));
  EXPECT_NE(w.find("a=cdsc: 1 audio RTP/AVP 100 101\r\na=cpar: a=fmtp:100 0-15\r\n"), std::string::npos) << w;
  EXPECT_NE(w.find("a=cdsc: 3 audio RTP/AVP 102 103 104\r\na=cpar: a=rtpmap:102 opus/48000/2\r\n"),
            std::string::npos)
      << w;
}

// An invalid handle is refused by every call, and counted failures reach the
// configuration's counters.
TEST(SdpQueries, InvalidHandlesAndCounters)
{
  ConfigPtr c = transportConfig();
  // Readable memory of the wrong kind: a check that looks into it does not crash, but must still
  // see that it is no description.
  sdp_description* bogus = reinterpret_cast<sdp_description*>(c.get());
  const char* cursor = kHead;
  EXPECT_EQ(sdp_description_parse(bogus, &cursor, 10), SDP_INVALID_SDP_PTR);
  EXPECT_EQ(sdp_level_count(bogus), 0);
  uint16_t count;
  EXPECT_EQ(get_total_attrs(bogus, 1, 0, &count), SDP_INVALID_SDP_PTR);
  EXPECT_EQ(sdp_fmtp_get_kind(bogus, 1, 0, 1), uint32_t(SDP_FMTP_NONE));
  EXPECT_EQ(sdp_description_new(nullptr), nullptr);

  DescriptionPtr d(sdp_description_new(c.get()));
  const char* none = nullptr;
  EXPECT_EQ(sdp_description_parse(d.get(), &none, 10), SDP_NULL_BUF_PTR);
  const std::string bad = "x=1\n";
  const char* p = bad.c_str();
  EXPECT_EQ(sdp_description_parse(d.get(), &p, uint16_t(bad.size())), SDP_NOT_SDP_DESCRIPTION);
  const std::string twice = std::string(kHead) + "c=IN IP4 1.1.1.1\nc=IN IP4 1.1.1.2\n";
  // A new description for the second text, so that nothing from the failed parse can affect its
  // result, while both report to the one configuration.
  DescriptionPtr d2(sdp_description_new(c.get()));
  p = twice.c_str();
  EXPECT_EQ(sdp_description_parse(d2.get(), &p, uint16_t(twice.size())), SDP_INVALID_TOKEN_ORDERING);
  // The parse calls through the bogus handle and with the null text do not count. Of the two that
  // do, the x=1 text raises not_sdp and the doubled c= line raises structure.
  const sdp_counters n = sdp_config_counters(c.get());
  // The parse without text is refused before it is counted.
  EXPECT_EQ(n.parses, 2u);
  EXPECT_EQ(n.not_sdp, 1u);
  EXPECT_EQ(n.structure, 1u);
}

// SDES keys: the key parameters decoded; session parameters that do not
// fit the record are refused, not cut.
TEST(SdpAttributes, SdesKeysAndTheirSessionParameters)
{
  const std::string key = "inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz";
  const std::string head = std::string(kHead) + "c=IN IP4 10.0.0.2\nm=audio 5004 RTP/SAVP 0\n";
  // Exactly 255 characters fit. The next case has parameters of 200 and 60, each short enough, but
  // with the space between them they make 261, so the limit is on the joined text.
  EXPECT_EQ(parse(head + "a=crypto:1 AES_CM_128_HMAC_SHA1_32 " + key + " " + std::string(255, 'p') + "\n").result,
            SDP_SUCCESS);
  EXPECT_EQ(parse(head + "a=crypto:1 AES_CM_128_HMAC_SHA1_32 " + key + " " + std::string(200, 'p') + " " +
                  std::string(60, 'q') + "\n")
                .result,
            SDP_FIELD_VALUE_OVERFLOW);
  // The older spelling has no tag number before the suite, and it must be accepted without one.
  EXPECT_EQ(parse(head + "a=X-crypto:AES_CM_128_HMAC_SHA1_80 " + key + "\n").result, SDP_SUCCESS);
  // A lifetime that is neither digits nor 2^digits, an identifier length
  // past 128.
  EXPECT_EQ(parse(head + "a=crypto:1 AES_CM_128_HMAC_SHA1_80 " + key + "|2^x\n").result, SDP_INVALID_PARAMETER);
  EXPECT_EQ(parse(head + "a=crypto:1 AES_CM_128_HMAC_SHA1_80 " + key + "|1:129\n").result, SDP_INVALID_PARAMETER);
}

// Base64 results as the key parser and writer use them.
TEST(SdpBase64, ResultsAndLineBreaks)
{
  struct Case {
    const char* text;
    int result;
    const char* bytes;
  };
  // Blanks and line feeds between characters are skipped. The failures differ by cause: 1 when the
  // output is too small, 2 for a character outside the alphabet, 3 for text after the padding, 4
  // for a group left incomplete.
  const Case cases[] = {
      {"QUJD", 0, "ABC"}, {"QUI=", 0, "AB"}, {"QQ==", 0, "A"}, {"Q U\nJ D", 0, "ABC"},
      {"QUI", 4, nullptr}, {"QU*D", 2, nullptr}, {"QQ==QQ", 3, nullptr}, {"QUJDQUJD", 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Four bytes on purpose: the good cases give at most three, while "QUJDQUJD" would decode to
    // six and has to be refused.
    uint8_t out[4];
    // Set again for each case, because the call replaces the room with the number of bytes
    // decoded.
    size_t size = sizeof out;
    ASSERT_EQ(sdp_base64_decode(c.text, strlen(c.text), out, &size), c.result) << sdp_base64_result_name(c.result);
    if (c.bytes) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size), c.bytes);
    }
  }
  // 60 bytes encode to 80 characters: a line feed after the 76th.
  const std::string bytes(60, 'x');
  char enc[100];
  size_t size = sizeof enc;
  ASSERT_EQ(sdp_base64_encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), enc, &size), 0);
  const std::string e(enc, size);
  // 60 bytes are 20 groups of three, so 80 characters, and the one line feed makes 81. Decoding
  // the result again shows that the decoder accepts the break the encoder puts in.
  EXPECT_EQ(e.size(), 81u);
  EXPECT_EQ(e[76], '\n');
  EXPECT_EQ(base64Bytes(e), bytes);
  // Far less room than the 81 needed: the encoder reports it with the same result 1 as the decoder
  // does.
  size = 10;
  EXPECT_EQ(sdp_base64_encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), enc, &size), 1);
}

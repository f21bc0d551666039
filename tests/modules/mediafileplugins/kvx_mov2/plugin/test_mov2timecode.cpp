// The start timecode kept as movie user data ("©TIM" with "©TSC"/"©TSZ"
// for its counting and "©UBS" for user bits), as editing programs write it
// beside or instead of a timecode track. ffmpeg writes no such text: the
// test adds the atoms to ffmpeg's movie (its header comes last, so no
// sample moves). The reference count is that of ffmpeg's timecode track of
// the same text (ffprobe's text checked), read through the host.
#include "mov2_test_util.h"

namespace {

using m2t::quoted;

uint32_t be32(const uint8_t* b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]; }
void setBe32(uint8_t* b, uint32_t v)
{
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (24 - 8 * i));
}

// One QuickTime user-data text atom: size, code, text length, language 0.
std::vector<uint8_t> textAtom(const char* code, const std::string& text)
{
  const uint32_t size = uint32_t(12 + text.size());
  std::vector<uint8_t> a{uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size), 0xA9,
                         uint8_t(code[0]), uint8_t(code[1]), uint8_t(code[2]), uint8_t(text.size() >> 8),
                         uint8_t(text.size()), 0, 0};
  for (char ch : text) a.push_back(uint8_t(ch));
  return a;
}

// `file` with `atoms` added to its movie's user data (a new user-data atom
// when it has none). The movie header must be the file's last atom.
bool addUserData(const std::string& file, const std::vector<std::vector<uint8_t>>& atoms)
{
  std::vector<uint8_t> d = pt::readFile(file);
  size_t moov = 0;
  for (size_t at = 0; at + 8 <= d.size();) {
    const uint32_t n = be32(&d[at]);
    if (n < 8 || at + n > d.size()) return false;
    if (!memcmp(&d[at + 4], "moov", 4)) moov = at;
    at += n;
  }
  if (!moov || moov + be32(&d[moov]) != d.size()) return false;
  std::vector<uint8_t> body;
  for (const auto& a : atoms) body.insert(body.end(), a.begin(), a.end());
  size_t udta = 0;
  for (size_t at = moov + 8; at + 8 <= d.size(); at += be32(&d[at])) {
    if (be32(&d[at]) < 8) return false;
    if (!memcmp(&d[at + 4], "udta", 4)) udta = at;
  }
  if (udta) {
    const uint32_t n = be32(&d[udta]);
    d.insert(d.begin() + long(udta + n), body.begin(), body.end());
    setBe32(&d[udta], uint32_t(n + body.size()));
  } else {
    std::vector<uint8_t> box(8);
    setBe32(box.data(), uint32_t(8 + body.size()));
    memcpy(&box[4], "udta", 4);
    box.insert(box.end(), body.begin(), body.end());
    d.insert(d.end(), box.begin(), box.end());
    body = box;
  }
  setBe32(&d[moov], uint32_t(be32(&d[moov]) + body.size()));
  return pt::writeFile(file, d.data(), d.size());
}

bool movie(const std::string& path, const char* rate, const char* timecode)
{
  return pt::run(std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=") + rate +
                 " -frames:v 12 -c:v prores_ks " +
                 (*timecode ? std::string("-timecode '") + timecode + "'" : std::string("-write_tmcd 0")) + " -y " +
                 quoted(path)) == 0;
}

uint32_t timecodeOf(MFHANDLE* h, uint32_t frame)
{
  const uint32_t size = mfReadFrame(h, frame, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
  pt::Frame f(size ? size : 1);
  if (!size || mfReadFrame(h, frame, 1, 1, MF_READ_VIDEO, f.get(), nullptr) != 0) return 0xFFFFFFFFu;
  return f->tc1;
}

// The count the host reads for ffmpeg's timecode track of `text`.
uint32_t trackCount(const pt::TempDir& dir, const char* rate, const char* text)
{
  const std::string file = dir.file("reference.mov");
  if (!movie(file, rate, text)) return 0xFFFFFFFFu;
  std::string probed = m2t::facts(file, "v:0", "stream_tags=timecode");
  while (!probed.empty() && probed.back() == '\n') probed.pop_back();
  EXPECT_EQ(probed, text);
  pt::OpenedFile f(file);
  return f.h ? timecodeOf(&f.h, 0) : 0xFFFFFFFFu;
}

struct UdtaCase {
  const char* name;
  const char* rate;       // the movie's
  const char* track;      // its own timecode track, "" none
  const char* text;       // ©TIM
  const char* tcRate;     // ©TSC, "" none
  const char* tcScale;    // ©TSZ, "" none
  const char* userBits;   // ©UBS, "" none
  const char* expected;   // the start the host gets, "" frame counts from 0
  int32_t bits;           // user bits in the information record, -1 none
};

const UdtaCase kUdtaCases[] = {
    {"pal_text_only", "25", "", "10:00:00:00", "25", "1", "12:34:56:78", "10:00:00:00", 0x12345678},
    {"text_beats_track", "30000/1001", "01:00:00;00", "02:00:00;00", "30000", "1001", "", "02:00:00;00", -1},
    {"text_without_rate", "25", "", "00:59:59:24", "", "", "", "00:59:59:24", -1},
    {"unreadable_text_keeps_track", "25", "01:00:00:00", "not a timecode", "25", "1", "", "01:00:00:00", -1},
};

TEST(Mov2Timecode, UserDataTimecodeReachesTheHost)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  for (const UdtaCase& c : kUdtaCases) {
    SCOPED_TRACE(c.name);
    pt::TempDir dir;
    const uint32_t start = *c.expected ? trackCount(dir, c.rate, c.expected) : 0;
    ASSERT_NE(start, 0xFFFFFFFFu);
    const std::string file = dir.file("movie.mov");
    ASSERT_TRUE(movie(file, c.rate, c.track));
    std::vector<std::vector<uint8_t>> atoms{textAtom("TIM", c.text)};
    if (*c.tcRate) atoms.push_back(textAtom("TSC", c.tcRate));
    if (*c.tcScale) atoms.push_back(textAtom("TSZ", c.tcScale));
    if (*c.userBits) atoms.push_back(textAtom("UBS", c.userBits));
    ASSERT_TRUE(addUserData(file, atoms));
    // The frames are ffmpeg's still.
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(file) + " -f null -"), 0);
    pt::OpenedFile f(file);
    ASSERT_NE(f.h, nullptr);
    for (uint32_t i : {0u, 5u, 11u, 2u}) EXPECT_EQ(timecodeOf(&f.h, i), start + i) << i;
    XJQINFO info;
    xjqInfoInit(&info);
    ASSERT_EQ(mfGetFileInfo(&f.h, 1, nullptr, nullptr, nullptr, &info), 0u);
    if (*c.expected) {
      EXPECT_EQ(xjqInfoNumber(&info, XJQID_TIMECODE), int32_t(start));
    }
    if (c.bits != -1) {
      EXPECT_EQ(xjqInfoNumber(&info, XJQID_USERBITS), c.bits);
    }
    for (char*& t : info.text) {
      KVFree(t);
      t = nullptr;
    }
  }
}

} // namespace

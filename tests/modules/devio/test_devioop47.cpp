// OP-47 teletext subtitles: distribution packets into page text and
// CEA-608 pairs, and burn-in of the page into 2vuy and v210 frames.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "kvcaptionaja.h"
#include "kvcaptionop47.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Hamming 8/4 code words of the values 0 to 15, as the teletext standard
// (ETS 300 706, 8.2) tabulates them.
constexpr uint8_t kHamming84[16] = {0x15, 0x02, 0x49, 0x5E, 0x64, 0x73, 0x38, 0x2F,
                                    0xD0, 0xC7, 0x8C, 0x9B, 0xA1, 0xB6, 0xFD, 0xEA};

// Address bytes of a teletext row of magazine 1.
void rowAddress(int row, uint8_t* a1, uint8_t* a2)
{
  *a1 = kHamming84[1 | (row & 1) << 3];
  *a2 = kHamming84[(row >> 1) & 15];
}

// A distribution packet holding one teletext packet of the row with the
// data bytes (padded with spaces to 40, given odd parity).
Bytes sdp(int row, const Bytes& data, bool runIn = true)
{
  // The header takes nine bytes: two identifier bytes, the length, a format byte and five line
  // descriptors, of which just the first is set. One 45-byte teletext packet follows, so its
  // address bytes sit at 12 and 13 and its data at 14 to 53. Other tests index into the packet by
  // these offsets.
  Bytes b = {0x51, 0x15, 0, 0x02, 0xD5, 0, 0, 0, 0};
  b.push_back(runIn ? 0x55 : 0x54);
  b.push_back(0x55);
  b.push_back(0x27);
  uint8_t a1, a2;
  // Row 22, for example, has an even number, so the first address byte codes 1 (0x02) and the
  // second codes 11 (0x9B).
  rowAddress(row, &a1, &a2);
  b.push_back(a1);
  b.push_back(a2);
  for (size_t i = 0; i < 40; ++i) b.push_back(OP47OddParity(i < data.size() ? data[i] : 0x20));
  b.push_back(0x74);
  // The length can be filled in only once the footer is on: 9 + 45 + 1 = 55 bytes.
  b[2] = static_cast<uint8_t>(b.size());
  return b;
}

// A page header whose control bytes 11 (C7 to C10) and 12 (C11 to C14)
// carry the values given, Hamming coded; a value above 15 is put as the
// raw byte value - 16.
Bytes header(uint32_t c7to10, uint32_t c11to14)
{
  // 0x15 is the code word of 0, so the header bytes not set below decode as 0.
  Bytes d(40, 0x15);
  // The offset of 16 lets a caller send a damaged code word unchanged, where the values 0 to 15 go
  // through the table.
  d[6] = c7to10 < 16 ? kHamming84[c7to10] : uint8_t(c7to10 - 16);
  d[7] = c11to14 < 16 ? kHamming84[c11to14] : uint8_t(c11to14 - 16);
  Bytes b = sdp(0, {});
  // The bytes replace sdp's spaces directly instead of passing through it as data. A code word
  // with one bit flipped has even parity, so the odd parity that sdp applies would alter the very
  // error a test wants to send.
  for (size_t i = 0; i < 40; ++i) b[14 + i] = d[i];
  return b;
}

// The terminating zero is left out, so the text can be followed by further control bytes.
Bytes text(const char* s) { return Bytes(s, s + strlen(s)); }

Bytes cat(std::initializer_list<Bytes> parts)
{
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class OP47Test : public ::testing::Test {
 protected:
  // The first Decode of a new decoder queues its reset pairs. They are taken out here so that
  // queued() shows just what a test's own packets produced.
  void SetUp() override
  {
    dec.Decode(); // the reset pairs
    dec.ClearQueue608();
  }
  // Decode is expected to return true even for packets it ignores, so tests of bad input look at
  // the page and the queue instead. The ASSERT leaves this helper only; the calling test runs on.
  void feed(const Bytes& packet)
  {
    ASSERT_TRUE(dec.SetPacket(packet.data(), packet.size()));
    EXPECT_TRUE(dec.Decode());
  }
  // Reading does not empty the queue: after several feed() calls the bytes of all of them come
  // back, oldest first.
  Bytes queued() const
  {
    Bytes out;
    for (const OP47Cc608Pair& p : dec.Queue608()) {
      EXPECT_EQ(p.field, 1);
      out.push_back(p.b1);
      out.push_back(p.b2);
    }
    return out;
  }
  // An empty cell holds 0 and shows as '.', which keeps it apart from a cell holding a real space.
  std::string rowText(int row) const
  {
    std::string s;
    for (uint32_t c = 0; c < kOP47Cols; ++c) {
      const uint8_t ch = dec.Teletext().m_page[row * kOP47Cols + c];
      s.push_back(ch ? static_cast<char>(ch) : '.');
    }
    return s;
  }
  CNTV2CaptionDecoderOP47 dec;
};

TEST_F(OP47Test, ResetQueuesEraseRollUpAndCarriageReturn)
{
  // A decoder of its own is needed, because SetUp has already used up the reset pairs of the
  // fixture's.
  CNTV2CaptionDecoderOP47 fresh;
  fresh.Decode();
  Bytes got;
  for (const OP47Cc608Pair& p : fresh.Queue608()) {
    got.push_back(p.b1);
    got.push_back(p.b2);
  }
  // These are the 608 commands 14 2C, 14 25 and 14 2D with odd parity: 0x2D has four bits set and
  // becomes 0xAD, while 0x2C and 0x25 have three and stay as they are.
  EXPECT_EQ(got, (Bytes{0x94, 0x2C, 0x94, 0x25, 0x94, 0xAD}));
}

// ---------------------------------------------------------------------------
// Rows.

struct RowCase {
  const char* name;
  int row;
  Bytes data;
  const char* page; // the row's 40 cells, '.' empty
  Bytes out;        // 608 bytes queued (a lone last byte paired with 0x80)
};

const char* const kEmpty = "........................................";

class OP47RowTest : public OP47Test, public ::testing::WithParamInterface<RowCase> {};

TEST_P(OP47RowTest, PageAndCaptionBytes)
{
  const RowCase& c = GetParam();
  feed(sdp(c.row, c.data));
  // Row 24 is not a row of the page, so its case looks at row 23, the last one, to see that
  // nothing landed there.
  EXPECT_EQ(rowText(c.row < 24 ? c.row : 23), c.page);
  EXPECT_EQ(queued(), c.out);
}

// The two start-box bytes fill columns 0 and 1, so text begins at column 2; a third start box or a
// colour control takes one more cell. Letters are queued with odd parity ('H' 0x48 becomes 0xC8),
// and the end box adds a space and the pair 94 A7. "Hi" plus the space makes three bytes, hence
// the filler 0x80 before the command. A box that runs to column 40 without an end box adds neither
// space nor command.
INSTANTIATE_TEST_SUITE_P(
  Rows, OP47RowTest,
  ::testing::Values(
    RowCase{"Hello", 22, cat({{0x0B, 0x0B}, text("HELLO"), {0x0A}}),
            "..HELLO.................................", {0xC8, 0x45, 0x4C, 0x4C, 0x4F, 0x20, 0x94, 0xA7}},
    RowCase{"TripleStartBox", 3, cat({{0x0B, 0x0B, 0x0B}, text("Hi"), {0x0A}}),
            "...Hi...................................", {0xC8, 0xE9, 0x20, 0x80, 0x94, 0xA7}},
    RowCase{"BlueBackgroundAddsNothing", 1, cat({{0x0B, 0x0B, 0x04, 0x1D}, text("A"), {0x0A}}),
            "....A...................................", {0xC1, 0x20, 0x94, 0xA7}},
    RowCase{"RedForegroundMidRowCode", 2, cat({{0x0B, 0x0B, 0x01}, text("A"), {0x0A}}),
            "...A....................................", {0x91, 0xA8, 0xC1, 0x20, 0x94, 0xA7}},
    RowCase{"DoubleCarriageReturnOnce", 5, {0x0D, 0x0D}, kEmpty, {0x20, 0x80, 0x94, 0xA7}},
    RowCase{"SeparatedCarriageReturnsTwice", 5, {0x0D, 0x20, 0x0D}, kEmpty,
            {0x20, 0x80, 0x94, 0xA7, 0x20, 0x80, 0x94, 0xA7}},
    RowCase{"ExtendedCharacterWithSubstitute", 4, cat({{0x0B, 0x0B}, text("{"), {0x0A}}),
            "..{.....................................", {0xA8, 0x13, 0x29, 0x20, 0x94, 0xA7}},
    RowCase{"TextOutsideBoxIgnored", 6, text("HELLO"), kEmpty, {}},
    RowCase{"BoxRunsToColumn40", 7, cat({{0x0B, 0x0B}, Bytes(38, 'x')}),
            "..xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", Bytes(38, 0xF8)},
    RowCase{"Row24Ignored", 24, cat({{0x0B, 0x0B}, text("HELLO"), {0x0A}}), kEmpty, {}}),
  [](const ::testing::TestParamInfo<RowCase>& i) { return std::string(i.param.name); });

TEST_F(OP47Test, CellAttributesFollowControls)
{
  // 0x04 selects blue and 0x1D then makes the current colour the background. The controls fill
  // columns 2 and 3, which puts 'A' in column 4, the end box in column 5 and the first cell after
  // it in column 6.
  feed(sdp(1, cat({{0x0B, 0x0B, 0x04, 0x1D}, text("A"), {0x0A}})));
  const OP47Attribute& a = dec.Teletext().m_cellAttr[1][4];
  // The low three bits of color are the foreground and the next three the background, as indices
  // of the decoder's own order (0 white, 2 blue, 4 red, 7 black), not the teletext colour numbers.
  EXPECT_EQ(a.color & 7, 0u);         // white
  EXPECT_EQ((a.color >> 3) & 7, 2u);  // blue background
  EXPECT_EQ(a.flags & 0x0F, 0x01);    // teletext cell
  EXPECT_EQ((dec.Teletext().m_cellAttr[1][6].color >> 3) & 7, 2u); // cell after the end box

  feed(sdp(2, cat({{0x0B, 0x0B, 0x01}, text("A"), {0x1C, 0x0A}})));
  EXPECT_EQ(dec.Teletext().m_cellAttr[2][3].color & 7, 4u); // red
  // Column 4 holds the 0x1C control itself, so the black background already applies to the cell of
  // the control that sets it.
  EXPECT_EQ((dec.Teletext().m_cellAttr[2][4].color >> 3) & 7, 7u);
}

TEST_F(OP47Test, RowReplacesEarlierText)
{
  feed(sdp(20, cat({{0x0B, 0x0B}, text("LONGER TEXT"), {0x0A}})));
  // The ten spaces lie outside the box and leave their cells empty. "NEW" therefore starts at
  // column 12, and columns 2 to 11 of the longer text must be gone, not merely overwritten where
  // new letters fall.
  feed(sdp(20, cat({Bytes(10, 0x20), {0x0B, 0x0B}, text("NEW"), {0x0A}})));
  EXPECT_EQ(rowText(20), "............NEW.........................");
}

// ---------------------------------------------------------------------------
// Page headers.

TEST_F(OP47Test, HeaderClearsPageOnlyWithC7C8C9)
{
  const Bytes hello = sdp(22, cat({{0x0B, 0x0B}, text("HELLO"), {0x0A}}));
  feed(hello);
  feed(header(0x2, 0x0)); // C8 only
  EXPECT_EQ(rowText(22).substr(2, 5), "HELLO");
  // 0x2F with two bits flipped is 0x6B, which lies within one bit of no code word. Guessing a
  // value here could wipe a page that is still wanted.
  feed(header(16 + (kHamming84[0x7] ^ 0x44), 0x0)); // C7, C8, C9 with two bits wrong: refused
  EXPECT_EQ(rowText(22).substr(2, 5), "HELLO");
  // One flipped bit (0x2F to 0x3F) is corrected back to 7, so all three control bits count and the
  // page is cleared.
  feed(header(16 + (kHamming84[0x7] ^ 0x10), 0x0)); // C7, C8, C9 with one bit wrong
  EXPECT_EQ(rowText(22), kEmpty);
}

TEST_F(OP47Test, HeaderNationalSubset)
{
  // C12, C13 and C14 are the subset's bits 0 to 2; C11 is not part of it.
  struct {
    uint32_t c11to14;
    // The expected subset is the control value shifted right by one: 0xE gives 7, and 0x1, which
    // is C11 alone, gives 0.
    int32_t subset;
  } cases[] = {{0x2, 1}, {0x4, 2}, {0x8, 4}, {0xE, 7}, {0x1, 0}, {0xF, 7},
               {16 + (kHamming84[0x4] ^ 0x81), 7}}; // beyond correction: the last subset stays
  // The order of the cases matters. The damaged word comes after 0xF, so a subset of 7 shows that
  // the earlier one was kept; taken as the 4 it was made from, it would have given 2.
  for (const auto& c : cases) {
    feed(header(0x0, c.c11to14));
    EXPECT_EQ(dec.Teletext().m_national, c.subset) << c.c11to14;
  }
}

// ---------------------------------------------------------------------------
// Outside bytes.

TEST_F(OP47Test, BadPacketsAreSkipped)
{
  const Bytes hello = sdp(22, cat({{0x0B, 0x0B}, text("HELLO"), {0x0A}}));
  // With 0x54 in place of the first 0x55 the teletext packet is not recognised, although the
  // distribution packet around it is sound.
  feed(sdp(22, cat({{0x0B, 0x0B}, text("HELLO"), {0x0A}}), false)); // no clock run-in
  Bytes noId = hello;
  // Only the second identifier byte is changed, so matching 0x51 alone would not be enough to
  // refuse this packet.
  noId[1] = 0x16;
  feed(noId);
  // Truncated: the data bytes end before the row does.
  feed(Bytes(hello.begin(), hello.begin() + 30));
  // Identifier and length at the very end of the buffer.
  feed({0x00, 0x51, 0x15, 0xFF});
  // None of the four inputs may leave a trace, so one check of the page and one of the queue cover
  // them together.
  EXPECT_EQ(rowText(22), kEmpty);
  EXPECT_TRUE(queued().empty());

  // A length byte larger than the bytes given still reads what is there.
  Bytes longLen = hello;
  // The length claims 255 bytes where 55 are given. The decoder has to bound its reading by the
  // buffer, not by this byte, and still find the complete row.
  longLen[2] = 0xFF;
  feed(longLen);
  EXPECT_EQ(rowText(22).substr(2, 5), "HELLO");

  Bytes big(600, 0x51);
  // A refused packet is reported by SetPacket itself, unlike the malformed ones above, which are
  // accepted and then skipped by Decode.
  EXPECT_FALSE(dec.SetPacket(big.data(), big.size()));
  EXPECT_FALSE(dec.SetPacket(nullptr, 4));
}

TEST_F(OP47Test, RandomPacketsStayInsideThePage)
{
  // The fixed seed gives the generator the same sequence in each run.
  std::mt19937 rng(47);
  for (int i = 0; i < 2000; ++i) {
    // Sizes run from 0 to 511, so that SetPacket, which refuses the 600 bytes of the test above,
    // is expected to take every one of them.
    Bytes b(rng() % 512);
    for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
    // Pure noise seldom gets past the identifier and address checks. Odd rounds therefore plant a
    // well-formed packet a third of the way in, cut off where the buffer ends, with row numbers up
    // to 31 to go beyond the page.
    if (b.size() > 20 && (i & 1)) {
      const Bytes good = sdp(static_cast<int>(rng() % 32), Bytes(40, static_cast<uint8_t>(rng())));
      memcpy(b.data() + b.size() / 3, good.data(), std::min(good.size(), b.size() - b.size() / 3));
    }
    feed(b);
  }
  EXPECT_LE(dec.Queue608().size(), 255u);
}

// Every byte value decodes as the standard's table says: a code word to its
// value, a code word with one bit flipped to the same value, two flipped
// bits to nothing.
TEST(OP47Hamming, EveryByteByTheStandardsTable)
{
  for (uint32_t b = 0; b < 256; ++b) {
    // Code words differ from one another in at least four bits, so at most one lies within a
    // single bit of any byte and the loop cannot overwrite a match. The 16 words with their 8
    // neighbours each account for 144 bytes; the other 112 must give -1.
    int32_t want = -1;
    for (int32_t v = 0; v < 16; ++v)
      if (__builtin_popcount(b ^ kHamming84[v]) <= 1) want = v;
    EXPECT_EQ(OP47Hamming84(uint8_t(b)), want) << b;
  }
  for (int32_t v = 0; v < 16; ++v) {
    EXPECT_EQ(OP47Hamming84(kHamming84[v]), v);
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(OP47Hamming84(uint8_t(kHamming84[v] ^ (1u << i))), v) << v << " bit " << i;
      for (int j = i + 1; j < 8; ++j)
        EXPECT_EQ(OP47Hamming84(uint8_t(kHamming84[v] ^ (1u << i) ^ (1u << j))), -1) << v << " bits " << i << j;
    }
  }
}

// A distribution packet of several teletext packets, one per line
// descriptor: each row lands on the page; an address one bit wrong is
// corrected, one two bits wrong drops only its own packet.
TEST_F(OP47Test, EveryPacketOfADistributionPacket)
{
  const Bytes rows[4] = {sdp(20, cat({{0x0B, 0x0B}, text("ONE"), {0x0A}})),
                         sdp(21, cat({{0x0B, 0x0B}, text("TWO"), {0x0A}})),
                         sdp(22, cat({{0x0B, 0x0B}, text("THREE"), {0x0A}})),
                         sdp(23, cat({{0x0B, 0x0B}, text("FOUR"), {0x0A}}))};
  // Header of 9 bytes, four packets of 45, footer.
  Bytes b = {0x51, 0x15, 0, 0x02, 0xD4, 0xD5, 0xD6, 0xD7, 0};
  // The slice skips the nine header bytes of each single packet and leaves out its footer, keeping
  // the 45 bytes of run-in, framing code, address and data.
  for (const Bytes& r : rows) b.insert(b.end(), r.begin() + 9, r.begin() + 9 + 45);
  // Offset 3 within a teletext packet is the first address byte, after two run-in bytes and the
  // framing code.
  b[9 + 45 + 3] ^= 0x20;           // row 21: one address bit wrong
  // Offset 4 is the second address byte. With two bits wrong the row is unknown, so the text can
  // be put nowhere.
  b[9 + 3 * 45 + 4] ^= 0x03;       // row 23: two bits wrong
  b.push_back(0x74);
  // 9 + 4 * 45 + 1 = 190, which still fits the single length byte.
  b[2] = uint8_t(b.size());
  feed(b);
  EXPECT_EQ(rowText(20).substr(2, 3), "ONE");
  EXPECT_EQ(rowText(21).substr(2, 3), "TWO");
  EXPECT_EQ(rowText(22).substr(2, 5), "THREE");
  EXPECT_EQ(rowText(23), kEmpty);
  // Their 608 letters in packet order.
  std::string letters;
  // Clearing the parity bit leaves 0x14 and 0x27 of the command pairs and 0x20 of the spaces, none
  // of which is a capital letter, so the filter keeps just the text.
  for (uint8_t c : queued())
    if ((c & 0x7F) >= 'A' && (c & 0x7F) <= 'Z') letters.push_back(char(c & 0x7F));
  EXPECT_EQ(letters, "ONETWOTHREE");

  // A descriptor of 0 ends the packets: the fourth is not read.
  CNTV2CaptionDecoderOP47 fresh;
  Bytes noLine = b;
  // Applying the same mask a second time restores the address, so a missing row 23 can now be due
  // only to its descriptor.
  noLine[9 + 3 * 45 + 4] ^= 0x03; // row 23 sound again
  // The descriptors are bytes 4 to 8 in packet order, so byte 7 belongs to the fourth packet.
  noLine[7] = 0;
  ASSERT_TRUE(fresh.SetPacket(noLine.data(), noLine.size()));
  fresh.Decode();
  EXPECT_EQ(fresh.Teletext().m_page[23 * kOP47Cols + 2], 0);
  EXPECT_EQ(fresh.Teletext().m_page[22 * kOP47Cols + 2], 'T');
}

TEST_F(OP47Test, QueueKeepsNewest255Pairs)
{
  // Each packet queues "HELLO", a space and the command, which is four pairs. A hundred of them
  // make 400, well over the limit of 255.
  for (int i = 0; i < 100; ++i) feed(sdp(22, cat({{0x0B, 0x0B}, text("HELLO"), {0x0A}})));
  ASSERT_EQ(dec.Queue608().size(), 255u);
  // The last pair is the command of the newest packet; had the queue dropped new pairs when full,
  // its end would lie somewhere in the 64th packet.
  EXPECT_EQ(dec.Queue608().back().b1, 0x94);
  EXPECT_EQ(dec.Queue608().back().b2, 0xA7);
}

// Extended characters are sent as a plain substitute followed by a two-byte code, so that a
// receiver without the extended set still shows something: 'A' (0xC1) before its accented forms,
// '+' (0xAB) before '*'. An ASCII '*' needs this because 608 uses 0x2A for another letter.
TEST(OP47Table, CharacterBytes)
{
  struct {
    wchar_t ch;
    Bytes bytes;
  } cases[] = {{L' ', {0x20}},
               {L'!', {0xA1}},
               {L'#', {0x23}},
               {L'\u00E1', {0x2A}},           // basic set
               {L'\u00AE', {0x91, 0xB0}},     // special
               {L'\u00FB', {0x91, 0xBF}},
               {L'\u00C1', {0xC1, 0x92, 0x20}}, // extended, 0x12 page
               {L'\u00C4', {0xC1, 0x13, 0xB0}}, // extended, 0x13 page
               {L'*', {0xAB, 0x92, 0xA8}},
               {L'\x01', {}}};
  for (const auto& c : cases) {
    const OP47Cc608Bytes b = OP47Lookup608(c.ch);
    // Only the first count bytes are compared, so a character without a 608 form must report a
    // count of 0. The cast prints the character as a number on failure.
    EXPECT_EQ(Bytes(b.bytes, b.bytes + b.count), c.bytes) << static_cast<int>(c.ch);
  }
}

TEST(OP47Decoder, DisplayChannelAndDefaultAttribute)
{
  CNTV2CaptionDecoderOP47 dec;
  EXPECT_TRUE(dec.SetDisplayChannel(0));
  EXPECT_TRUE(dec.SetDisplayChannel(8));
  EXPECT_FALSE(dec.SetDisplayChannel(9));
  EXPECT_FALSE(dec.SetDisplayChannel(-1));
  OP47Attribute a;
  a.flags = 0xFF;
  a.color = 0x1234;
  // Only the low byte is replaced, by white on black: 0x1234 gives 0x1238. In the same way the
  // flags lose their low four bits and keep the upper ones.
  EXPECT_EQ(dec.DefaultAttribute(&a), 0x1200u | (7u << 3));
  EXPECT_EQ(a.flags, 0xF0);
}

// ---------------------------------------------------------------------------
// Renderer.

constexpr uint64_t frameWord(uint32_t w, uint32_t h) { return static_cast<uint64_t>(h) << 32 | w; }
constexpr uint8_t kUntouched = 0x5A;

// v210 rows are padded to whole blocks of 48 pixels in 128 bytes: 1920 pixels give 40 blocks or
// 5120 bytes, and 1280 round up to 27 blocks or 3456 bytes.
uint32_t v210Pitch(uint32_t w) { return (w + 47) / 48 * 128; }

// A picture with guard bytes before and after it, all filled with one marker value, so that both
// stray writes and undrawn areas can be detected. Format 0 is v210, and the others are laid out
// with two bytes per pixel.
struct Frame {
  Frame(uint32_t w, uint32_t h, uint32_t format)
      : width(w), height(h), pixelFormat(format), pitch(format == 0 ? v210Pitch(w) : w * 2),
        bytes(kGuard * 2 + static_cast<size_t>(pitch) * h, kUntouched)
  {
  }
  uint8_t* data() { return bytes.data() + kGuard; }
  uint64_t word() const { return frameWord(width, height); }
  bool guardsIntact() const
  {
    for (size_t i = 0; i < kGuard; ++i)
      if (bytes[i] != kUntouched || bytes[bytes.size() - 1 - i] != kUntouched) return false;
    return true;
  }
  // Y, Cb, Cr of a pixel (10-bit values for v210).
  void pixel(uint32_t x, uint32_t y, uint32_t out[3]) const
  {
    const uint8_t* row = bytes.data() + kGuard + static_cast<size_t>(y) * pitch;
    if (pixelFormat == 1) {
      // Two pixels share four bytes in the order Cb, Y0, Cr, Y1, so an odd x steps back to the
      // start of its pair for the chroma.
      const uint8_t* p = row + (x & ~1u) * 2;
      out[0] = p[(x & 1) ? 3 : 1];
      out[1] = p[0];
      out[2] = p[2];
      return;
    }
    // Six pixels take 16 bytes: four little-endian words with three 10-bit components each. Pixel
    // 8, for instance, is pixel 2 of the group at byte 16, with its luma in word 1 from bit 20 and
    // the second Cb and Cr.
    const uint8_t* g = row + x / 6 * 16;
    uint32_t w[4];
    for (int k = 0; k < 4; ++k) w[k] = g[4 * k] | g[4 * k + 1] << 8 | g[4 * k + 2] << 16 | uint32_t(g[4 * k + 3]) << 24;
    auto f = [&](int word, int shift) { return (w[word] >> shift) & 0x3FF; };
    const uint32_t ys[6] = {f(0, 10), f(1, 0), f(1, 20), f(2, 10), f(3, 0), f(3, 20)};
    const uint32_t cbs[3] = {f(0, 0), f(1, 10), f(2, 20)};
    const uint32_t crs[3] = {f(0, 20), f(2, 0), f(3, 10)};
    out[0] = ys[x % 6];
    out[1] = cbs[x % 6 / 2];
    out[2] = crs[x % 6 / 2];
  }
  uint32_t luma(uint32_t x, uint32_t y) const
  {
    uint32_t p[3];
    pixel(x, y, p);
    return p[0];
  }
  // For v210 this looks at the first two bytes of the group of six pixels that holds x, so it
  // answers for the start of the group and not for the single pixel.
  bool untouched(uint32_t x, uint32_t y) const
  {
    const size_t off = kGuard + static_cast<size_t>(y) * pitch + (pixelFormat == 1 ? x * 2 : x / 6 * 16);
    return bytes[off] == kUntouched && bytes[off + 1] == kUntouched;
  }
  static constexpr size_t kGuard = 4096;
  // The order of these members matters: they are initialised as declared, and the constructor
  // sizes bytes from pitch and pitch from the width.
  uint32_t width, height, pixelFormat, pitch;
  std::vector<uint8_t> bytes;
};

// Expected layout of a frame size. rowPitch is in lines before scaling, and a negative originX
// puts the first columns left of the picture.
struct LayoutCase {
  uint32_t w, h;
  double scale;
  int32_t originX, originY, rowPitch, glyphCount;
  bool sd;
};

class OP47LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(OP47LayoutTest, FrameSizes)
{
  const LayoutCase& c = GetParam();
  CNTV2CaptionDecoderOP47 dec;
  Frame f(c.w, c.h, 1);
  EXPECT_EQ(dec.RenderPage(f.data(), f.word(), 1, f.pitch), 1);
  EXPECT_EQ(dec.m_scaleX, c.scale);
  EXPECT_EQ(dec.m_scaleY, c.scale);
  EXPECT_EQ(dec.m_originX, c.originX);
  EXPECT_EQ(dec.m_originY, c.originY);
  EXPECT_EQ(dec.m_rowPitch, c.rowPitch);
  EXPECT_EQ(dec.m_glyphCount, c.glyphCount);
  EXPECT_EQ(dec.m_sdFont, c.sd);
  // The glyph height follows from the scale: 38 lines at scale 2 make 76.
  EXPECT_EQ(dec.m_glyphRows, static_cast<int32_t>(c.rowPitch * c.scale));
}

INSTANTIATE_TEST_SUITE_P(Frames, OP47LayoutTest,
                         ::testing::Values(LayoutCase{1920, 1080, 2, 144, 140, 38, 190, false},
                                           LayoutCase{720, 486, 1, -60, 0, 26, 174, true},
                                           LayoutCase{1280, 720, 1, 332, 160, 38, 190, false},
                                           LayoutCase{720, 576, 1, -60, 306, 26, 174, true},
                                           LayoutCase{1440, 1080, 1, 104, 140, 38, 190, false}));

class OP47RenderTest : public ::testing::Test {
 protected:
  // Writes a cell straight into the decoder's page, without packets. The defaults give a white
  // character on black, marked as a teletext cell.
  void put(int row, int col, uint8_t ch, uint32_t fg = 0, uint32_t bg = 7, uint8_t flags = 0x01)
  {
    OP47Decoder& t = dec.Teletext();
    t.m_page[row * kOP47Cols + col] = ch;
    t.m_cellAttr[row][col].flags = flags;
    t.m_cellAttr[row][col].color = fg | bg << 3;
  }
  CNTV2CaptionDecoderOP47 dec;
};

// 'H' of the built-in font: its left stem lies in cell pixels 1..3 (before
// scaling) from cell row 3; cell pixel 0 is background throughout, and the
// cross bar fills cell pixel 8 in cell rows 12..14 only.
TEST_F(OP47RenderTest, GlyphPixels8Bit)
{
  Frame f(1280, 720, 1);
  put(1, 10, 'H', 4); // red on black
  dec.RenderPage(f.data(), f.word(), 1, f.pitch);
  const uint32_t x = 11 * 18 + 332, y = (38 + 160) / 2;
  uint32_t p[3];
  f.pixel(x + 2, y + 3, p);
  // 81, 90, 240 is red in BT.601 Y, Cb, Cr.
  EXPECT_EQ(p[0], 81u);
  EXPECT_EQ(p[1], 90u);
  EXPECT_EQ(p[2], 240u);
  f.pixel(x + 0, y + 3, p);
  EXPECT_EQ(p[0], 10u);
  EXPECT_EQ(f.luma(x + 8, y + 3), 10u);
  EXPECT_EQ(f.luma(x + 8, y + 13), 81u);
  EXPECT_EQ(f.luma(x + 2, y + 0), 10u); // top two rows blank
  EXPECT_EQ(f.luma(x + 2, y + 37), 10u);
  EXPECT_TRUE(f.untouched(x + 2, y + 38));
  // The neighbours are drawn as spaces, the next cells are not drawn.
  EXPECT_EQ(f.luma(x - 18 + 2, y + 13), 10u);
  EXPECT_EQ(f.luma(x + 18 + 2, y + 13), 10u);
  EXPECT_TRUE(f.untouched(x + 36 + 2, y + 13));
  EXPECT_TRUE(f.untouched(x - 36 + 2, y + 13));
  EXPECT_TRUE(f.guardsIntact());
}

TEST_F(OP47RenderTest, GlyphPixelsV210Scaled)
{
  Frame f(1920, 1080, 0);
  put(1, 10, 'H'); // white on black
  dec.RenderPage(f.data(), f.word(), 0, f.pitch);
  const uint32_t x = 11 * 36 + 144, y = (1 * 38 * 2 + 140) / 2;
  ASSERT_EQ(x % 6, 0u);
  uint32_t p[3];
  for (uint32_t dx : {2u, 3u, 4u, 5u, 6u, 7u})
    for (uint32_t dy : {6u, 7u}) {
      f.pixel(x + dx, y + dy, p);
      EXPECT_EQ(p[0], 180u << 2) << dx << "," << dy;
      EXPECT_EQ(p[1], 128u << 2);
    }
  EXPECT_EQ(f.luma(x + 0, y + 6), 10u << 2);
  EXPECT_EQ(f.luma(x + 1, y + 6), 10u << 2);
  EXPECT_EQ(f.luma(x + 16, y + 6), 10u << 2);
  EXPECT_EQ(f.luma(x + 16, y + 24), 180u << 2);
  EXPECT_EQ(f.luma(x + 2, y + 75), 10u << 2);
  EXPECT_TRUE(f.untouched(x + 2, y + 76));
  EXPECT_TRUE(f.guardsIntact());
}

TEST_F(OP47RenderTest, BlackForegroundIsLegalBlackIn10Bit)
{
  Frame f(1920, 1080, 0);
  put(1, 10, 'H', 7, 0); // black on white
  dec.RenderPage(f.data(), f.word(), 0, f.pitch);
  const uint32_t x = 11 * 36 + 144, y = (1 * 38 * 2 + 140) / 2;
  // Black as a foreground has luma 16, or 64 in 10 bits, whereas the black background of the other
  // tests has 10.
  EXPECT_EQ(f.luma(x + 2, y + 6), 16u << 2);
  EXPECT_EQ(f.luma(x + 0, y + 6), 180u << 2);
}

TEST_F(OP47RenderTest, RowCellsOnEitherSideOfWordsAreSpaces)
{
  Frame f(1920, 1080, 1);
  put(3, 0, 'A');
  put(3, 1, 'B');
  put(3, 4, 'C');
  dec.RenderPage(f.data(), f.word(), 1, f.pitch);
  const uint32_t y = (3 * 38 * 2 + 140) / 2;
  // Columns 2, 3 and 5 hold no text but are drawn as neighbours of 'B' and 'C'.
  const bool drawn[8] = {true, true, true, true, true, true, false, false};
  for (uint32_t c = 0; c < 8; ++c) {
    const uint32_t x = (c + 1) * 36 + 144;
    EXPECT_EQ(!f.untouched(x, y), drawn[c]) << c;
    if (drawn[c]) {
      EXPECT_EQ(f.luma(x, y), 10u) << c;
    }
  }
  // This is column 39 of the same row: the space to the left of column 0 must not wrap round to
  // the right end.
  EXPECT_TRUE(f.untouched(40 * 36 + 144, y));
}

TEST_F(OP47RenderTest, EachCellKeepsItsBackground)
{
  Frame f(1280, 720, 1);
  // Both cells use the glyphs of the white foreground. The 'A' built on blue for the first must
  // not be reused as it is for the second, or its background would be blue too.
  put(1, 10, 'A', 0, 2); // white on blue
  put(1, 20, 'A', 0, 7); // white on black, same glyph set
  dec.RenderPage(f.data(), f.word(), 1, f.pitch);
  const uint32_t y = (38 + 160) / 2 + 5;
  EXPECT_EQ(f.luma(11 * 18 + 332, y), 41u);
  EXPECT_EQ(f.luma(21 * 18 + 332, y), 10u);
}

TEST_F(OP47RenderTest, UnderlineAndFlash)
{
  Frame f(1280, 720, 1);
  put(1, 10, 'H', 0, 7, 0x01 | 0x08); // underlined
  put(1, 20, 'H');                    // plain, same set
  put(5, 10, 'H', 0, 7, 0x01 | 0x02); // flashing
  // The counter has to be set before rendering, since it decides the phase in which flashing cells
  // are drawn. At 13 they are blank, though their background still appears.
  dec.SetFlashCounter(13);
  dec.RenderPage(f.data(), f.word(), 1, f.pitch);
  const uint32_t y1 = (38 + 160) / 2, y5 = (5 * 38 + 160) / 2;
  const uint32_t x10 = 11 * 18 + 332, x20 = 21 * 18 + 332;
  EXPECT_EQ(f.luma(x10 + 0, y1 + 22), 180u); // underline across the cell
  EXPECT_EQ(f.luma(x10 + 17, y1 + 23), 180u);
  EXPECT_EQ(f.luma(x10 + 0, y1 + 24), 10u);
  EXPECT_EQ(f.luma(x20 + 0, y1 + 22), 10u); // the plain cell has none
  EXPECT_EQ(f.luma(x10 + 2, y1 + 5), 180u);
  EXPECT_EQ(f.luma(x10 + 2, y5 + 5), 10u); // flash off phase: blank
}

TEST_F(OP47RenderTest, OtherPixelFormatsDrawNothing)
{
  Frame f(1280, 720, 1);
  put(1, 10, 'H');
  dec.RenderPage(f.data(), f.word(), 2, f.pitch);
  for (size_t i = 0; i < f.bytes.size(); ++i) ASSERT_EQ(f.bytes[i], kUntouched) << i;
  OP47Attribute a;
  EXPECT_FALSE(dec.BuildGlyph(40, a, f.word(), 2));
}

TEST_F(OP47RenderTest, CellsOutsideTheFrameAreSkipped)
{
  // 720 wide: the page starts left of the picture; at scale 2 the bottom
  // rows run past an 800-line frame.
  for (uint32_t fmt : {0u, 1u}) {
    Frame f(720, 486, fmt);
    for (int c = 0; c < 40; ++c) put(1, c, 'W');
    dec.RenderPage(f.data(), f.word(), fmt, f.pitch);
    EXPECT_TRUE(f.guardsIntact());
    // Column 2 would start at 3 * 18 - 60 = -6 and is left out whole rather than clipped; column 3
    // starts at 12 and is the first one drawn.
    EXPECT_TRUE(f.untouched(0, 13)); // columns 0-2 would start left of pixel 0
    EXPECT_FALSE(f.untouched(4 * 18 - 60, 13));

    Frame cut(1920, 800, fmt);
    CNTV2CaptionDecoderOP47 other;
    for (int c = 0; c < 40; ++c) {
      other.Teletext().m_page[23 * kOP47Cols + c] = 'W';
    }
    other.RenderPage(cut.data(), cut.word(), fmt, cut.pitch);
    EXPECT_TRUE(cut.guardsIntact());
    // A pitch too short for the width draws nothing.
    Frame narrow(1280, 720, fmt);
    // A row of 1280 pixels needs at least 2560 bytes, so with a pitch of 100 the rows would
    // overwrite one another.
    dec.RenderPage(narrow.data(), narrow.word(), fmt, 100);
    for (size_t i = 0; i < narrow.bytes.size(); ++i) ASSERT_EQ(narrow.bytes[i], kUntouched);
  }
}

TEST_F(OP47RenderTest, NationalSubsets)
{
  Frame f(1920, 1080, 1);
  put(1, 10, 0x5B);
  // This has to be a copy: rendering with another subset changes m_font in place, and the
  // comparisons below need the initial state.
  const std::vector<uint32_t> english = dec.m_font;
  dec.Teletext().m_national = 7;
  dec.RenderPage(f.data(), f.word(), 1, f.pitch);
  EXPECT_EQ(dec.m_lastNational, 7);
  EXPECT_EQ(dec.m_font, english);

  const size_t idx = 0x5B - 32;
  // The entry holds the background index plus one, here 8, which leaves 0 to mean not built. White
  // is set 0, so the index is simply the character less 32.
  ASSERT_EQ(dec.m_built[idx], 1 + 7); // built for white on black
  dec.Teletext().m_national = 1;      // German: 0x5B is A with diaeresis
  dec.RenderPage(f.data(), f.word(), 1, f.pitch);
  EXPECT_EQ(dec.m_lastNational, 1);
  EXPECT_NE(dec.m_font, english);
  // A character takes 30 words of the font. The one at 0x5B must change while 'A' stays the same,
  // so the subset replaces single characters and not the whole font.
  EXPECT_NE(0, memcmp(&dec.m_font[idx * 30], &english[idx * 30], 30 * sizeof(uint32_t)));
  EXPECT_EQ(0, memcmp(&dec.m_font[('A' - 32) * 30], &english[('A' - 32) * 30], 30 * sizeof(uint32_t)));
  // Another decoder keeps its own font.
  CNTV2CaptionDecoderOP47 other;
  EXPECT_EQ(other.m_font, english);
}

TEST_F(OP47RenderTest, PrepareGlyphsAndScroll)
{
  EXPECT_TRUE(dec.PrepareGlyphs(0, frameWord(1920, 1080)));
  // A glyph row is 36 pixels wide at scale 2, which is six v210 groups of 16 bytes. In the 8-bit
  // case below, 18 pixels of two bytes make 36. The alignment is the size of one group or one
  // pixel pair.
  EXPECT_EQ(dec.m_glyphRowBytes, 96);
  EXPECT_EQ(dec.m_align, 16);
  for (uint32_t set = 0; set < 8; ++set) {
    // Each of the eight sets has m_glyphCount entries in a row, so with 190 glyphs entry 172 of
    // set 7 is at 1502.
    EXPECT_NE(dec.m_built[set * dec.m_glyphCount + 172], 0);
    EXPECT_NE(dec.m_built[set * dec.m_glyphCount + 173], 0);
  }
  EXPECT_TRUE(dec.PrepareGlyphs(1, frameWord(1280, 720)));
  EXPECT_EQ(dec.m_glyphRowBytes, 36);
  EXPECT_EQ(dec.m_align, 4);
  EXPECT_FALSE(dec.PrepareGlyphs(5, frameWord(1280, 720)));

  Frame f(1280, 720, 1);
  // Each rendering lowers the value by two and stops at 0: 5, 3, 1, 0.
  dec.m_scroll = 5;
  dec.RenderPage(f.data(), f.word(), 1, f.pitch);
  EXPECT_EQ(dec.m_scroll, 3);
  dec.RenderPage(f.data(), f.word(), 1, f.pitch);
  dec.RenderPage(f.data(), f.word(), 1, f.pitch);
  EXPECT_EQ(dec.m_scroll, 0);
}

// ---------------------------------------------------------------- wrapper

TEST(OP47Wrapper, DecodePacketForms)
{
  AjaCCOP47Decode w;
  ASSERT_TRUE(w.IsValid());
  const Bytes hello = sdp(22, cat({{0x0B, 0x0B}, text("HELLO"), {0x0A}}));
  ASSERT_TRUE(w.DecodePacket(hello.data(), uint32_t(hello.size())));
  EXPECT_EQ(w.DecoderOP47()->Teletext().m_page[22 * kOP47Cols + 2], 'H');

  // As an ancillary packet: n - 1 bytes from the DID on are taken.
  Bytes anc = cat({{0x00, 0x3F, 0xFF, 0x43, 0x02, uint8_t(hello.size() + 4)}, hello});
  ASSERT_TRUE(w.DecodePacket(anc.data(), uint32_t(anc.size())));
  const uint8_t* kept = nullptr;
  uint32_t keptLength = 0;
  ASSERT_TRUE(w.GetPacket(&kept, &keptLength));
  // The count byte is 55 + 4 = 59, so 58 bytes are kept: DID, SDID and count followed by the whole
  // distribution packet.
  EXPECT_EQ(keptLength, hello.size() + 3);
  EXPECT_EQ(kept[0], 0x43);
  EXPECT_EQ(memcmp(kept + 3, hello.data(), hello.size()), 0);

  // A count running past what was given, 512 bytes or more, or nothing.
  anc[5] = 0xF0;
  EXPECT_FALSE(w.DecodePacket(anc.data(), uint32_t(anc.size())));
  const Bytes big(600, 0);
  EXPECT_FALSE(w.DecodePacket(big.data(), uint32_t(big.size())));
  EXPECT_FALSE(w.DecodePacket(nullptr, 10));
}

TEST(OP47Wrapper, ExtractFromFrameKeepsTheUserData)
{
  const Bytes hello = sdp(22, cat({{0x0B, 0x0B}, text("HELLO"), {0x0A}}));
  std::vector<uint16_t> words = {0x000, 0x3FF, 0x3FF, CNTV2SMPTEAncData::AddParity(0x43),
                                 CNTV2SMPTEAncData::AddParity(0x02), CNTV2SMPTEAncData::AddParity(uint8_t(hello.size()))};
  for (uint8_t b : hello) words.push_back(CNTV2SMPTEAncData::AddParity(b));
  // The checksum must come last, as it covers the words from the DID to the end of the user data.
  // The three words of the ancillary data flag in front are left out.
  words.push_back(CNTV2SMPTEAncData::Checksum(words.data() + 3, words.size() - 3));
  const uint32_t rowBytes = CNTV2SMPTEAncData::RowBytes(kAncFormat1080i, kAncPixelUYVY);
  std::vector<uint8_t> frame(size_t(rowBytes) * 20, 0);
  CNTV2SMPTEAncData anc;
  ASSERT_TRUE(anc.InsertAnc(words.data(), uint32_t(words.size()), 4, 0, frame.data(), kAncFormat1080i, kAncPixelUYVY));

  AjaCCOP47Decode w;
  ASSERT_TRUE(w.ExtractFromFrame(frame.data(), kAncFormat1080i, kAncPixelUYVY));
  const uint8_t* kept = nullptr;
  uint32_t keptLength = 0;
  ASSERT_TRUE(w.GetPacket(&kept, &keptLength));
  // Here just the user data is kept, without the DID, SDID and count that DecodePacket keeps from
  // an ancillary packet.
  ASSERT_EQ(keptLength, hello.size());
  EXPECT_EQ(memcmp(kept, hello.data(), hello.size()), 0);
  // Extraction does not decode.
  EXPECT_EQ(w.DecoderOP47()->Teletext().m_page[22 * kOP47Cols + 2], 0);

  std::vector<uint8_t> empty(frame.size(), 0);
  EXPECT_FALSE(w.ExtractFromFrame(empty.data(), kAncFormat1080i, kAncPixelUYVY));
  EXPECT_FALSE(w.ExtractFromFrame(nullptr, kAncFormat1080i, kAncPixelUYVY));
}

TEST(OP47Wrapper, ColoursQueuesTextServicesAndMissingDecoder)
{
  AjaCCOP47Decode w;
  // This byte differs from the value checked after SetDefaultColours, which shows that the call
  // really changes the table.
  EXPECT_EQ(w.DecoderOP47()->Colors()[2][1], 0xFF);
  ASSERT_TRUE(w.SetDefaultColours());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(w.DecoderOP47()->Colors()[i][0], 0x00);
    EXPECT_EQ(w.DecoderOP47()->Colors()[i][1], 0x80);
    EXPECT_EQ(w.DecoderOP47()->Colors()[i][2], 0x80);
  }
  EXPECT_EQ(w.PushQueue(2, 0x94, 0x2C, 2), 1);
  EXPECT_EQ(w.DecoderOP47()->Queue608(2).size(), 1u);
  EXPECT_EQ(w.PushQueue(3, 0x94, 0x2C, 1), 0);
  // The last argument of PushQueue is stored as the queue's number, and the refused push to queue
  // 3 leaves it alone.
  EXPECT_EQ(w.DecoderOP47()->QueueNumber(2), 2u);
  const uint8_t* t = nullptr;
  // The 9 makes it visible that the call writes the length even when there is no text.
  uint32_t n = 9;
  ASSERT_TRUE(w.GetPageText(&t, &n));
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(w.GetPageText(nullptr, &n));

  // A complete caption-packet record reaches its service on the next decode.
  OP47CaptionPacket& record = w.DecoderOP47()->CaptionPacket(0);
  // In 0x42 the upper three bits give service 2 and the lower five a block size of two bytes, the
  // 'O' and 'K' that follow.
  const uint8_t blocks[] = {0x03, 0x42, 'O', 'K', 0x00};
  memcpy(record.data, blocks, sizeof blocks);
  record.length = sizeof blocks;
  // The data and length are filled in before Decode runs, which takes the record up because of
  // this status.
  record.status = 2;
  EXPECT_TRUE(w.DecoderOP47()->Decode());
  int32_t bytes = 0, count = 0;
  ASSERT_EQ(w.GetServiceCounts(2, &bytes, &count), 1);
  EXPECT_EQ(bytes, 2);
  EXPECT_EQ(w.ServiceHasData(2, 0, 0), 1);
  EXPECT_EQ(w.ClearService(2, 0, 0), 1);
  EXPECT_EQ(w.ServiceHasData(2, 0, 0), 0);
  EXPECT_EQ(w.ServiceHasData(64, 0, 0), 0);

  // The 608 decoder is there and only the OP-47 one is missing, so each call has to check for the
  // latter and report the failure instead of using a null pointer.
  AjaCCOP47Decode none{std::unique_ptr<CNTV2CaptionDecoder608>(new CNTV2CaptionDecoder608),
                       std::unique_ptr<CNTV2CaptionDecoderOP47>()};
  uint8_t frame[64];
  EXPECT_FALSE(none.IsValid());
  EXPECT_EQ(none.Reset(), kCaptionNoKit);
  // The picture described would take 8 * 16 = 128 bytes while frame has 64, so this call relies on
  // returning before it touches any pixel.
  EXPECT_EQ(none.BurnIn(frame, 8, 8, 1, 16), kCaptionNoKit);
  EXPECT_FALSE(none.SetDefaultColours());
  EXPECT_FALSE(none.DecodePacket(frame, sizeof frame));
  EXPECT_EQ(none.PushQueue(1, 0, 0, 1), 0);
}

TEST(OP47Wrapper, BurnInDrawsThePageLikeTheRenderer)
{
  const Bytes hello = sdp(22, cat({{0x0B, 0x0B}, text("HELLO"), {0x0A}}));
  AjaCCOP47Decode w;
  ASSERT_TRUE(w.DecodePacket(hello.data(), uint32_t(hello.size())));
  CNTV2CaptionDecoderOP47 direct;
  ASSERT_TRUE(direct.SetPacket(hello.data(), hello.size()));
  direct.Decode();
  const uint32_t width = 1920, height = 1080, pitch = width * 2;
  // 0x10 differs from the luma of 10 that black cell backgrounds get, so even blank cells show up
  // as drawn in the count below.
  std::vector<uint8_t> a(size_t(pitch) * height, 0x10), b(a);
  EXPECT_EQ(w.BurnIn(a.data(), width, height, 1, pitch), kCaptionOk);
  // The direct path has to use the same format and frame size as BurnIn, since both determine the
  // layout and the glyphs; the pictures must then agree byte for byte.
  direct.PrepareGlyphs(1, uint64_t(height) << 32 | width);
  direct.RenderPage(b.data(), uint64_t(height) << 32 | width, 1, pitch);
  EXPECT_EQ(a, b);
  EXPECT_NE(std::count(a.begin(), a.end(), 0x10), std::ptrdiff_t(a.size())); // something was drawn
  EXPECT_EQ(w.BurnIn(nullptr, width, height, 1, pitch), kCaptionNullPtr);
}

} // namespace

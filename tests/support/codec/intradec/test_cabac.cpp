// The CABAC engine against an encoder written from clause 9.3.4 of the
// standard (decisions, bypass and terminate bins come back as coded, the
// contexts end in the encoder's states, the engine takes exactly the bits
// written), the context initialisation's edge values, and 4:4:4 CABAC
// streams refused through the idec calls.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "cabac.h"
#include "idec_decode.h"

using namespace idectest;
using intradec::CabacEngine;

namespace {

// Clause 9.3.4: the arithmetic encoder, with the decoder's packed contexts.
class Encoder {
public:
  std::vector<uint8_t> bits;

  void decision(uint8_t* ctx, uint32_t bin)
  {
    const uint32_t p = *ctx >> 1, mps = *ctx & 1u;
    const uint32_t lps = intradec::kCabacRangeLps[p][(range_ >> 6) & 3];
    range_ -= lps;
    if (bin != mps) {
      low_ += range_;
      range_ = lps;
    }
    *ctx = intradec::kCabacTables.next[2 * *ctx + (bin != mps)];
    renorm();
  }
  void bypass(uint32_t bin)
  {
    low_ <<= 1;
    if (bin) low_ += range_;
    if (low_ >= 1024) {
      putBit(1);
      low_ -= 1024;
    } else if (low_ < 512) {
      putBit(0);
    } else {
      low_ -= 512;
      ++outstanding_;
    }
  }
  void terminate(uint32_t bin)
  {
    range_ -= 2;
    if (!bin) {
      renorm();
      return;
    }
    // EncodeFlush: the last bit written is the stop bit.
    low_ += range_;
    range_ = 2;
    renorm();
    putBit((low_ >> 9) & 1);
    bits.push_back((low_ >> 8) & 1);
    bits.push_back(1);
  }
  // The bits as the decoder holds slice data: big-endian words, zeros after.
  std::vector<uint32_t> words() const
  {
    std::vector<uint32_t> w(bits.size() / 32 + 70, 0u);
    for (size_t i = 0; i < bits.size(); ++i) w[i / 32] |= (uint32_t)bits[i] << (31 - i % 32);
    return w;
  }

private:
  uint32_t low_ = 0, range_ = 510, outstanding_ = 0;
  bool first_ = true;

  void putBit(uint32_t b)
  {
    if (first_)
      first_ = false;
    else
      bits.push_back((uint8_t)b);
    for (; outstanding_; --outstanding_) bits.push_back((uint8_t)(1 - b));
  }
  void renorm()
  {
    while (range_ < 256) {
      if (low_ < 256) {
        putBit(0);
      } else if (low_ >= 512) {
        low_ -= 512;
        putBit(1);
      } else {
        low_ -= 256;
        ++outstanding_;
      }
      range_ <<= 1;
      low_ <<= 1;
    }
  }
};

enum Kind { kDecision, kBypass, kBypassGroup, kTerminate };
struct Bin {
  Kind kind;
  uint8_t ctx;  // of a decision; the count of bins of a group
  uint16_t value;
};

} // namespace

// Skewed and even contexts (states up to 62, LPS renormalisations of every
// width), bypass runs as in level suffixes, groups of 1 to 15 bypass bins
// read at once (at every buffered count), terminate bins of 0, and one
// terminate bin of 1 at the end: every bin comes back, every context ends
// as the encoder left it, and the engine has taken the stop bit as its last.
// Each of the decision's forms (context in memory, choice by moves, state
// in a register) reads the same streams.
TEST(CabacEngine, DecodesWhatTheStandardsEncoderWrote)
{
  enum Form { kInMemory, kByMoves, kInRegister };
  std::mt19937 rng(93);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    const Form form = (Form)(round % 3);
    uint8_t encCtx[16], decCtx[16];
    for (int i = 0; i < 16; ++i) encCtx[i] = decCtx[i] = (uint8_t)(rng() % 126);
    // Probability of a 1 per context: from almost never to even.
    double p1[16];
    for (int i = 0; i < 16; ++i) p1[i] = i < 4 ? 0.002 * (i + 1) : i < 8 ? 0.98 : (double)(i - 7) / 16.0;
    std::vector<Bin> bins;
    std::uniform_real_distribution<double> u(0, 1);
    for (int k = 0; k < 4000; ++k) {
      const uint32_t pick = rng() % 100;
      if (pick < 80) {
        const uint8_t c = (uint8_t)(rng() % 16);
        bins.push_back({kDecision, c, (uint8_t)(u(rng) < p1[c])});
      } else if (pick < 95) {
        bins.push_back({kBypass, 0, (uint8_t)(rng() & 1)});
      } else if (pick < 99) {
        const uint8_t n = (uint8_t)(1 + rng() % 15);
        bins.push_back({kBypassGroup, n, (uint16_t)(rng() & ((1u << n) - 1))});
      } else {
        bins.push_back({kTerminate, 0, 0});
      }
    }
    bins.push_back({kTerminate, 0, 1});
    Encoder enc;
    for (const Bin& b : bins) {
      if (b.kind == kDecision)
        enc.decision(&encCtx[b.ctx], b.value);
      else if (b.kind == kBypass)
        enc.bypass(b.value);
      else if (b.kind == kBypassGroup)
        for (int i = b.ctx - 1; i >= 0; --i) enc.bypass(b.value >> i & 1u);
      else
        enc.terminate(b.value);
    }
    const std::vector<uint32_t> words = enc.words();
    CabacEngine e;
    e.start(words.data(), 0, (uint32_t)(enc.bits.size() + 7) / 8);
    for (size_t k = 0; k < bins.size(); ++k) {
      const Bin& b = bins[k];
      uint32_t got;
      if (b.kind == kDecision) {
        uint8_t* c = &decCtx[b.ctx];
        if (form == kInMemory) {
          got = e.decision(c);
        } else if (form == kByMoves) {
          got = e.decisionMoves(c);
        } else {
          uint32_t state = *c;
          got = e.decisionOn(state);
          *c = (uint8_t)state;
        }
      } else if (b.kind == kBypassGroup) {
        got = e.bypassBits(b.ctx);
      } else {
        got = b.kind == kBypass ? e.bypass() : e.terminate();
      }
      ASSERT_EQ(got, b.value) << "bin " << k;
    }
    for (int i = 0; i < 16; ++i) EXPECT_EQ(decCtx[i], encCtx[i]) << "context " << i;
    EXPECT_EQ(e.bitPos(), enc.bits.size());
  }
}

// The standard's state tables behind the packed successors: an MPS stays
// at 62 and 63, an LPS at state 0 flips valMPS.
TEST(CabacEngine, PackedSuccessors)
{
  struct Case {
    uint8_t state, lps, next;
  } cases[] = {{0, 0, 2}, {1, 0, 3}, {0, 1, 1}, {1, 1, 0}, {124, 0, 124}, {125, 0, 125},
               {126, 0, 126}, {127, 0, 127}, {124, 1, 76}, {2, 1, 0}, {3, 1, 1}, {20, 1, 16}};
  for (const Case& c : cases)
    EXPECT_EQ(intradec::kCabacTables.next[2 * c.state + c.lps], c.next) << "state " << (int)c.state << " lps " << (int)c.lps;
}

// Clause 9.3.1.1 at its edges: QP clipped to 0..51, preCtxState clipped to
// 1..126 before the mapping, an arithmetic shift of negative products.
TEST(CabacContexts, InitialisedAsClause9311)
{
  uint8_t ctx[intradec::kCabacContexts];
  struct Case {
    int32_t qp;
    int ctxIdx;
    uint8_t want;
  } cases[] = {
      {-12, 0, 124},  // (20, -15) at QP 0: preCtxState -15 clipped to 1
      {51, 6, 52},    // (-28, 127): (-1428 >> 4) + 127 = 37
      {51, 9, 26},    // (-1, 54): (-51 >> 4) + 54 = 50
      {60, 73, 17},   // (-17, 127) at QP 51: (-867 >> 4) + 127 = 72, valMPS 1
      {51, 209, 125}, // (41, 17): 147 clipped to 126
      {26, 60, 44},   // (0, 41)
      {30, 276, 124}, // the terminate bin's (0, 0), never read
  };
  for (const Case& c : cases) {
    intradec::initCabacContextsI(c.qp, ctx);
    EXPECT_EQ(ctx[c.ctxIdx], c.want) << "ctxIdx " << c.ctxIdx << " QP " << c.qp;
  }
}

// 4:4:4 CABAC pictures are refused at their first slice (error 15), not
// decoded as 4:2:0.
// 4:4:4 CABAC and monochrome streams open, and each picture is refused
// with error 15 at its first slice.
TEST(CabacStreams, Refuses444AndMonochrome)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  for (const char* name : {"cb444", "cbgray"}) {
    SCOPED_TRACE(name);
    const std::string path = stream(name);
    ASSERT_FALSE(path.empty());
    const DecodeRun run = decodeAll(bytesOf(path), 2, 0, nullptr, true);
    ASSERT_EQ(run.openResult, 0u);
    ASSERT_EQ(run.out.size(), 2u);
    for (const Delivery& d : run.out) {
      EXPECT_EQ(d.status & (IDEC_STATUS_FRAME | IDEC_STATUS_ERROR), (uint32_t)IDEC_STATUS_ERROR);
      EXPECT_EQ(d.error, (uint32_t)IDEC_ERR_DECODE);
    }
  }
}

// The per-frame caption pipeline, its sources and the SCC and text writers.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "aafio.h"
#include "ccjob.h"
#include "kvcc.h"
#include "clipcore.h"
#include "kvcaption.h"
#include "kvcaptionaja.h"
#include "kvcaptiontranslate.h"
#include "kvccconvert.h"
#include "kvutil.h"
#include "tcconv.h"
#include "xjqrecords.h"
#include "xjqutil.h"

namespace brmetadata {

namespace {

// Moves captions frame by frame from a source to a writer. runCcFrames() has the CcSource fill a
// DFRAME, brings its captions to the form the output needs and passes them to the CcWriter. The
// layout is told by captionFlags: 0x100 and 0x200 mark 608 pairs of field 1 and 2, 0x1000 a
// caption distribution packet, 0x2000 OP-47 data. Decoders and the packet sequence carry state
// from frame to frame, so frames must come in order. Writers report failed output from close(),
// which therefore has to be called and checked.
constexpr uint32_t kFlag608 = 0x300;

// ---------------------------------------------------------------- sources

class HostSource : public CcSource {
public:
  // Takes over the handle, which the destructor closes.
  explicit HostSource(MFHANDLE h) : m_h(h) {}
  ~HostSource() override { mfClose(&m_h); }
  bool init()
  {
    XJQSYSTEM sys{};
    XJQVIDEO vid{};
    if (mfGetFileInfo(&m_h, 1, &sys, &vid, nullptr, nullptr) != 0) return false;
    m_frames = vid.length ? vid.length : sys.totalFrames;
    // If either is zero, both keep the values they started with, which also keeps the division
    // below valid.
    if (vid.rate && vid.scale) rate = vid.rate, scale = vid.scale;
    tcType = vidGetTCType((double)rate / scale);
    // Must be noted before the compression is overwritten below. For such a source runCcFrames()
    // does not switch to decoding by itself.
    yuv2 = vid.bmi.compression == XJQ_FCC('y', 'u', 'v', '2');
    width = vid.bmi.width;
    height = vid.bmi.height < 0 ? -vid.bmi.height : vid.bmi.height;
    // Decoded frames come as 8-bit 4:2:2.
    vid.bmi.compression = XJQ_FCC('y', 'u', 'v', '2');
    vid.fccHandler = vid.bmi.compression;
    vid.bmi.bitCount = 16;
    vid.bytesPerLine = (uint32_t)width * 2;
    // Two bytes a pixel: 1920 by 1080 gives 4,147,200 bytes.
    vid.bmi.sizeImage = (uint32_t)height * (uint32_t)width * 2;
    mfSetSysInfo(&m_h, 1, nullptr, &vid, nullptr, nullptr);
    m_bytes = vid.bmi.sizeImage;
    return width > 0 && height > 0;
  }
  uint32_t frameCount() const override { return m_frames; }
  uint32_t frameBytes() const { return m_bytes; }
  bool readStored(uint32_t n, DFRAME* f) override
  {
    if (mfReadFrame(&m_h, n, 1, 1, 1, f, nullptr) != 0) return false;
    // Done in both read methods, so the pipeline meets OP-47 data in one layout whichever way the
    // frame was read.
    adoptOp47(f);
    return true;
  }
  bool readDecoded(uint32_t n, DFRAME* f) override
  {
    if (mfReadFrameUnc(&m_h, n, 1, 1, 1, f, nullptr, 0xFFFFFFFFu) != 0) return false;
    adoptOp47(f);
    return true;
  }

private:
  MFHANDLE m_h;
  uint32_t m_frames = 0, m_bytes = 0;
};

class SccSource : public CcSource {
public:
  bool load(const std::string& path, std::string* why)
  {
    KvccSccFile f;
    if (!kvccReadScc(path.c_str(), &f, why)) return false;
    // Keyed by frame, so a later pair for the same frame replaces the earlier one.
    for (const KvccSccPair& p : f.pairs) m_pairs[p.frame] = {p.b1, p.b2};
    // The map is ordered, so its last key is the highest frame: pairs at 10 and 250 give 251
    // frames.
    m_frames = m_pairs.empty() ? 0 : m_pairs.rbegin()->first + 1;
    tcType = f.dropFrame ? 4 : 2;
    return true;
  }
  uint32_t frameCount() const override { return m_frames; }
  bool readStored(uint32_t n, DFRAME* f) override
  {
    f->frameNumber = (int32_t)n;
    f->tc1 = f->tc2 = n;
    const auto it = m_pairs.find(n);
    // A frame without a pair is still a successful read; its caption length stays 0, as the caller
    // cleared it.
    if (it == m_pairs.end()) return true;
    f->caption[0] = it->second.first;
    f->caption[1] = it->second.second;
    f->captionFlags = 0x100;
    f->captionLength = 2;
    return true;
  }
  // There is no picture to decode, so both reads give the same result.
  bool readDecoded(uint32_t n, DFRAME* f) override { return readStored(n, f); }

private:
  std::map<uint32_t, std::pair<uint8_t, uint8_t>> m_pairs;
  uint32_t m_frames = 0;
};

// ---------------------------------------------------------------- writers

bool writeAll(FILE* f, const std::string& s) { return fwrite(s.data(), 1, s.size(), f) == s.size(); }

// Writes one four-digit hex word per pair. Words on consecutive timecodes share a line; a gap or a
// full line starts a new one with its own timecode.
class SccWriter : public CcWriter {
public:
  SccWriter(FILE* f, uint32_t tcType, bool dropText, bool zeroBased, bool use708, uint32_t channel, AjaCC708Decode* dec)
      : m_f(f), m_tcType(tcType), m_dropText(dropText), m_zeroBased(zeroBased), m_use708(use708), m_channel(channel),
        m_decoder(dec)
  {
    // No line end here, because each caption line brings its own line breaks in front.
    m_ok = writeAll(m_f, "Scenarist_SCC V1.0");
  }
  ~SccWriter() override
  {
    // Reached with an open file only if close() was not called; a failed write then goes
    // unreported.
    if (m_f) fclose(m_f);
  }
  void frame(uint32_t n, const DFRAME& f, const uint8_t*, uint32_t, uint32_t, bool markRunning) override
  {
    // 0x80 is a zero byte with its odd parity bit, the pair for "no data".
    uint8_t a[2] = {0x80, 0x80}, b[2] = {0x80, 0x80};
    const uint32_t flags = f.captionFlags;
    // The packet is decoded unless a first-timecode mark is running: the mark's pair lies in the
    // first two bytes under flag 0x100 and would be missed here.
    if ((flags & 0x1000) && m_use708 && !markRunning) {
      if (f.captionLength > 7)
        cdpCompatPairs(m_decoder, f.caption, std::min<uint32_t>(f.captionLength, sizeof f.caption), a, b);
    } else if (flags & 0x100) {
      a[0] = f.caption[0], a[1] = f.caption[1];
      if (flags & 0x200) b[0] = f.caption[2], b[1] = f.caption[3];
    } else if (flags & 0x200) {
      a[0] = f.caption[0], a[1] = f.caption[1];
    } else if (flags & 0x1000) {
      // Bytes 17-18 and 20-21 only when the area holds them.
      if (f.captionLength >= 19) a[0] = f.caption[17], a[1] = f.caption[18];
      // The first cc_data triple starts at byte 16 and the second at 19, so their data bytes are
      // 17-18 and 20-21. This holds for a packet without a timecode section.
      if (f.captionLength >= 22) b[0] = f.caption[20], b[1] = f.caption[21];
    }
    const uint8_t* p = m_channel == 1 ? a : b;
    // Returns without touching m_prevTc, so an empty frame breaks the run and the next word opens
    // a new line.
    if ((p[0] == 0x80 && p[1] == 0x80) || p[0] == 0 || p[1] == 0) return;
    char word[8];
    snprintf(word, sizeof word, "%02x%02x", p[0], p[1]);
    std::string words = word;
    // A movie's caption sample holds a whole line of field-1 pairs in the
    // frame it starts on: they stay on that frame's line.
    uint32_t more = 0;
    if (m_channel == 1 && (flags & 0x3300) == 0x100 && f.captionLength > 2) {
      // Limited to the caption area and rounded down to whole pairs: a length of 7 is read as 6.
      const uint32_t len = std::min<uint32_t>(f.captionLength, sizeof f.caption) & ~1u;
      for (uint32_t i = 2; i + 1 < len; i += 2) {
        snprintf(word, sizeof word, "%02x%02x", f.caption[i], f.caption[i + 1]);
        words += std::string(" ") + word;
        ++more;
      }
    }
    const uint32_t tc = f.tc1;
    // The first word plus 19 more make 20 to a line when frames bring one pair each. A frame with
    // several pairs is not split, so it can make a line longer.
    if (m_started && m_prevTc + 1 == tc && m_added < 19) {
      m_ok &= writeAll(m_f, std::string(" ") + words);
      m_added += 1 + more;
    } else {
      char text[32] = {};
      const uint32_t count = m_zeroBased ? tcconvWrapFrames(n, m_tcType) : tc;
      tcconvFramesToText(count, (m_tcType & 0xFF) | 0x100u, text);
      // In "00:00:00:00" index 8 is the separator before the frames; a semicolon there marks
      // drop-frame timecode.
      if (m_dropText && strlen(text) > 8) text[8] = ';';
      std::string t = text;
      while (!t.empty() && t.back() == ' ') t.pop_back();
      m_ok &= writeAll(m_f, "\r\n\r\n" + t + "\t" + words);
      m_added = more;
      m_started = true;
    }
    // Each word takes up one frame of time, so five pairs at timecode 100 last to 104 and only 105
    // continues the line.
    m_prevTc = tc + more;
  }
  bool close() override
  {
    if (!m_f) return m_ok;
    m_ok &= writeAll(m_f, "\r\n\r\n\r\n\r\n");
    // fclose writes out what is still buffered, so its result counts too. Clearing m_f keeps the
    // destructor from closing the file twice.
    m_ok &= fclose(m_f) == 0;
    m_f = nullptr;
    return m_ok;
  }

private:
  FILE* m_f;
  uint32_t m_tcType;
  bool m_dropText, m_zeroBased, m_use708;
  uint32_t m_channel;
  AjaCC708Decode* m_decoder;
  bool m_ok = true, m_started = false;
  uint32_t m_prevTc = 0, m_added = 0;
};

// Collects plain text in memory and writes it in one piece from close(); until then the file stays
// empty. The 608 pairs and the 708 service data keep separate column counters.
class TextWriter : public CcWriter {
public:
  explicit TextWriter(FILE* f) : m_f(f) {}
  ~TextWriter() override
  {
    if (m_f) fclose(m_f);
  }
  void frame(uint32_t, const DFRAME& f, const uint8_t*, uint32_t, uint32_t, bool) override
  {
    switch (f.captionFlags & 0x3300) {
    case 0x100: {
      // Every field-1 pair of the area (a movie's sample holds many).
      const uint32_t len = std::max<uint32_t>(2, std::min<uint32_t>(f.captionLength, sizeof f.caption) & ~1u);
      for (uint32_t i = 0; i + 1 < len; i += 2) pair608(f.caption[i], f.caption[i + 1]);
      break;
    }
    case 0x200: case 0x300:
      // Only the first pair is used, so with both fields present the second adds no text.
      pair608(f.caption[0], f.caption[1]);
      break;
    case 0x1000: case 0x1100: case 0x1200: case 0x1300:
      cdp(f);
      break;
    default:
      break;
    }
  }
  bool close() override
  {
    if (!m_f) return m_ok;
    m_ok &= writeAll(m_f, m_out);
    m_ok &= fclose(m_f) == 0;
    m_f = nullptr;
    return m_ok;
  }

private:
  // Answers true when the frame's text ends (a carriage return).
  bool pair608(uint8_t b0, uint8_t b1)
  {
    // Removes the parity bit: 0xC1 becomes 0x41, the letter A.
    const uint8_t c0 = b0 & 0x7F, c1 = b1 & 0x7F;
    bool endFrame = false;
    if (c0 >= 0x20 && c0 <= 0x7E) {
      m_out += (char)c0;
      if (c1 >= 0x20 && c1 <= 0x7E) m_out += (char)c1;
    } else {
      // The control codes below are compared with their parity bits still on.
      const uint32_t code = (uint32_t)b0 << 8 | b1;
      if (code == 0x91B9 || code == 0x9723) {
        m_out += ' ';
      } else if (code == 0x94AD) {
        m_out += '\n';
        m_col = 1;
        return true;
      }
    }
    // m_col counts pairs, control codes included, and not characters, so a line can hold about
    // twice that many letters.
    if (m_col > 40) {
      m_out += '\n';
      m_col = 0;
    } else {
      ++m_col;
    }
    return endFrame;
  }

  void cdp(const DFRAME& f)
  {
    const uint32_t len = std::min<uint32_t>(f.captionLength, sizeof f.caption);
    if (len < 8) return;
    // The packet starts after four leading bytes and the DID, SDID and count.
    const uint8_t* p = f.caption + 7;
    const uint32_t avail = len - 7;
    const uint8_t L = (uint8_t)(f.captionLength - 1);
    // Requires the identifier 0x9669, the reserved bits and the flag for caption data; anything
    // else is ignored whole.
    if (avail < 7 || p[0] != 0x96 || p[1] != 0x69 || (p[3] & 0x0F) != 0x0F || !(p[4] & 0x40) || !(p[4] & 1)) return;
    // A timecode section takes five bytes, which moves the caption data from offset 7 to 12.
    const uint32_t at = (p[4] & 0x80) ? 12 : 7;
    if (at + 2 > avail || p[at] != 0x72 || (p[at + 1] & 0xE0) != 0xE0) return;
    // The low five bits count the triples: 0xF4 announces 20.
    const uint32_t c = p[at + 1] & 0x1F;
    if (3 * c > L) return;
    for (uint32_t k = 0; k < c; ++k) {
      const uint32_t t = at + 2 + 3 * k;
      if (t + 3 > avail) break; // bounded by the bytes held
      const uint8_t head = p[t];
      if (head < 0xF8) break;
      // In a triple's first byte bit 2 means valid and the low two bits give the type. 0xFC is a
      // valid field 1 pair, 0xFF the valid start of a 708 packet.
      const bool valid = head & 4;
      const uint32_t type = head & 3;
      if (type == 0) {
        const bool has608 = f.captionFlags & kFlag608;
        // With a 608 flag set the pair lies at the front of the area, otherwise in the first
        // triple. A field 1 triple ends the frame here, so the 708 data after it is not read and
        // text is not doubled.
        pair608(has608 ? f.caption[0] : f.caption[17], has608 ? f.caption[1] : f.caption[18]);
        return;
      }
      if (type >= 2) {
        // The end of a 708 packet is known only from what follows it: a new start, an invalid
        // triple, or 253 bytes or more already collected. The last condition also bounds the
        // buffer.
        if (!m_packet.empty() && (!(valid && type == 2) || m_packet.size() >= 253)) decodePacket();
        if (valid) {
          m_packet.push_back(p[t + 1]);
          m_packet.push_back(p[t + 2]);
        }
      }
    }
  }

  // Splits a collected packet into service blocks and gathers their data for readService(). The
  // packet must not be empty, since its first byte is read at once.
  void decodePacket()
  {
    // The low six bits give the size in byte pairs, header included: 0x45 means 10 bytes. Zero
    // stands for the maximum of 128.
    const size_t size = (m_packet[0] & 0x3F) ? (size_t)(m_packet[0] & 0x3F) * 2 : 128;
    const size_t end = std::min(size, m_packet.size());
    size_t i = 1;
    while (i < end) {
      const uint8_t h = m_packet[i++];
      // The low five bits are the block's length; a zero ends the packet. The service number in
      // the upper bits is not looked at.
      const size_t bs = h & 0x1F;
      if (bs == 0) break;
      // A block that claims more than the packet holds is dropped together with the rest.
      if (i + bs > end) break;
      if (m_service.size() + bs > 64) m_service.clear();
      m_service.insert(m_service.end(), m_packet.begin() + i, m_packet.begin() + i + bs);
      i += bs;
    }
    m_packet.clear();
    readService();
  }

  // Keeps printable characters and steps over commands by their length. The lengths matter: a
  // wrong one would turn argument bytes into text.
  void readService()
  {
    size_t i = 0;
    // Steps over n bytes. If fewer are left it moves to the end, so a command cut off by the
    // packet ends the loop.
    auto take = [&](size_t n) {
      if (i + n > m_service.size()) {
        i = m_service.size();
        return false;
      }
      i += n;
      return true;
    };
    while (i < m_service.size()) {
      const uint8_t c = m_service[i];
      if (c >= 0x20 && c <= 0x7F) {
        // Breaks the line after 40 characters; this counter, unlike m_col, counts single
        // characters.
        if (m_col708 >= 40) {
          m_out += '\n';
          m_col708 = 0;
        }
        m_out += (char)c;
        ++m_col708;
        ++i;
      } else if (c <= 0x0F) {
        take(1);
      } else if (c >= 0x11 && c <= 0x17) {
        take(2);
      } else if (c >= 0x18 && c <= 0x1F) {
        take(3);
      } else if (c == 0x10) {
        if (i + 1 >= m_service.size()) break;
        const uint8_t e = m_service[i + 1];
        size_t n = 2;
        if (e <= 0x07) n = 2;
        else if (e <= 0x0F) n = 3;
        else if (e <= 0x17) n = 4;
        else if (e <= 0x1F) n = 5;
        else if (e >= 0x80 && e <= 0x87) n = 6;
        else if (e >= 0x88 && e <= 0x8F) n = 7;
        else if (e >= 0x90 && e <= 0x9F) n = 1;
        take(n);
      } else if (c >= 0x80 && c <= 0x9F) {
        // Window and pen commands take one to seven bytes, arguments included. 0x91 takes four,
        // for example, and 0x98 and above take seven.
        size_t n = 1;
        if (c >= 0x88 && c <= 0x8D) n = 2;
        else if (c == 0x90 || c == 0x92) n = 3;
        else if (c == 0x91) n = 4;
        else if (c == 0x97) n = 5;
        else if (c >= 0x98) n = 7;
        // Commands that only set up windows, pens or delays leave the text line alone. Others
        // start a new line: 0x92, which moves the pen, does, while 0x90 does not.
        const bool silent = c == 0x8A || c == 0x8C || c == 0x8D || c == 0x8E || c == 0x90 || c == 0x91 ||
                            (c >= 0x93 && c <= 0x98);
        if (!take(n)) break;
        if (!silent) {
          m_out += '\n';
          m_col708 = 0;
        }
      } else {
        ++i; // G1
      }
    }
    // Nothing carries over: a command cut off at the end is not continued with the next packet.
    m_service.clear();
  }

  FILE* m_f;
  std::string m_out;
  bool m_ok = true;
  uint32_t m_col = 0, m_col708 = 0;
  std::vector<uint8_t> m_packet, m_service;
};

class AafSource : public CcSource {
public:
  bool load(const std::string& path, std::string* why)
  {
    const int r = m_reader.open(path);
    if (r != 0) {
      *why = m_reader.error();
      return false;
    }
    rate = m_reader.rate();
    scale = m_reader.scale();
    tcType = vidGetTCType((double)rate / scale);
    return true;
  }
  uint32_t frameCount() const override { return m_reader.frames(); }
  bool readStored(uint32_t n, DFRAME* f) override
  {
    f->frameNumber = (int32_t)n;
    f->tc1 = f->tc2 = n;
    uint32_t len = 0;
    // A non-zero answer counts as a frame without captions, not as a failed read, so the job goes
    // on.
    if (m_reader.frame(n, f->caption, &len) != 0) return true; // no captions
    f->captionFlags = 0x1000;
    f->captionLength = len;
    return true;
  }
  bool readDecoded(uint32_t n, DFRAME* f) override { return readStored(n, f); }

private:
  aafio::Reader m_reader;
};

class AafWriter : public CcWriter {
public:
  bool open(const std::string& path, uint32_t scale, uint32_t rate, uint32_t start, uint32_t frames, std::string* why)
  {
    if (!m_w.open(path, scale, rate, start, frames)) {
      *why = m_w.error();
      return false;
    }
    return true;
  }
  void frame(uint32_t n, const DFRAME&, const uint8_t* work, uint32_t workLength, uint32_t workFlags, bool) override
  {
    // Takes packets only, so 608 input needs buildCdp set in the pipeline options. After the first
    // failed frame the rest are skipped.
    if (!(workFlags & 0x1000) || !m_ok) return;
    if (!m_w.frame(n, work, workLength)) {
      printf("ERROR: AAF frame %u: %s\n", n, m_w.error().c_str());
      m_ok = false;
    }
  }
  bool close() override
  {
    // Closes the file even after a failed frame, and still answers false in that case.
    const bool closed = m_w.close();
    if (!closed) printf("ERROR: %s\n", m_w.error().c_str());
    return m_ok && closed;
  }

private:
  aafio::Writer m_w;
  bool m_ok = true;
};

// MCC and N0 go to the host's caption sink, which writes the files.
class SinkWriter : public CcWriter {
public:
  SinkWriter(MFHANDLE h, bool n0) : m_h(h), m_n0(n0) {}
  // Calling close() twice does no harm, because it clears the handle.
  ~SinkWriter() override { close(); }
  void frame(uint32_t n, const DFRAME& f, const uint8_t* work, uint32_t workLength, uint32_t workFlags, bool) override
  {
    if (!m_ok) return;
    // MCC lines carry caption packets only.
    if (!m_n0 && !(workFlags & 0x1000)) return;
    // Works on a copy, so the caller's frame keeps its flags and picture pointer. The picture is
    // left out because only captions are written.
    DFRAME rec = f;
    rec.data = nullptr;
    rec.captionFlags = m_n0 ? 0x80000 : workFlags;
    // For N0 the longer of the two lengths is used; bytes beyond workLength then come from the
    // frame's own caption area.
    rec.captionLength = std::min<uint32_t>(m_n0 ? std::max(f.captionLength, workLength) : workLength,
                                           DFRAME_CAPTION_BYTES);
    memcpy(rec.caption, work, std::min<uint32_t>(workLength, DFRAME_CAPTION_BYTES));
    if (mfWriteCC(&m_h, n, &rec) != 0) {
      printf("Error writing CC to wave output\n");
      m_ok = false;
    }
  }
  bool close() override
  {
    if (m_h && mfClose(&m_h) != 0) m_ok = false;
    m_h = nullptr;
    return m_ok;
  }

private:
  MFHANDLE m_h;
  bool m_n0;
  bool m_ok = true;
};

// The frame's 608 pairs as a CEA-708 caption distribution packet in the
// caption area (4 source bytes, DID 0x61, SDID 0x01, count, CDP), built by
// the translator and renumbered in the job's sequence.
uint32_t buildCdpArea(CNTV2CaptionTranslator608to708* tr, const uint8_t* pairs, uint32_t flags, uint8_t rateCode,
                      uint32_t* sequence, uint8_t* area, uint32_t capacity)
{
  // A result of 0 means that no packet was made, and the caller goes on with the 608 pairs.
  if (!tr) return 0;
  // CC1 and CC2 to services 1 and 2, the others to none.
  for (uint32_t ch = 0; ch < 8; ++ch) tr->SetChannelMapping(ch, ch < 2 ? ch + 1 : 0);
  const bool f1 = flags & 0x100, f2 = flags & 0x200;
  // The pairs are copied out before the area is written, because runCcFrames() passes one buffer
  // as both. A missing field is sent as 0x80 0x80 and marked as not present.
  const CNTV2CaptionTranslator608to708::Data608 data[3] = {{f1, f1 ? pairs[0] : (uint8_t)0x80, f1 ? pairs[1] : (uint8_t)0x80},
                                                           {f2, f2 ? pairs[2] : (uint8_t)0x80, f2 ? pairs[3] : (uint8_t)0x80},
                                                           {false, 0x80, 0x80}};
  const uint8_t p1 = data[0].b1, p2 = data[0].b2;
  const uint16_t* words = nullptr;
  int32_t count = 0;
  if (!tr->Set608Data(data) || !tr->GetSMPTE334Packet(rateCode, 1, &words, &count) || count < 4) return 0;
  // The words' low bytes from the data identifier on, after four 0x80 bytes.
  const uint32_t length = 4 + (uint32_t)count - 3;
  // At least 19 bytes are needed, because bytes 16 to 18 are written below.
  if (length > capacity || length < 19) return 0;
  memset(area, 0x80, 4);
  // Skips the three words in front of the data identifier and keeps the low eight bits; the upper
  // bits of the 10-bit words carry parity. The identifier lands at byte 4.
  for (int32_t i = 3; i < count; ++i) area[4 + i - 3] = (uint8_t)words[i];
  // The first cc_data triple always carries field 1.
  area[16] = 0xFC;
  area[17] = p1;
  area[18] = p2;
  uint32_t out = length;
  // The sequence number belongs to the caller and runs on from frame to frame.
  if (kvccRestripe708(area, length, sequence, &out) != 0) return 0;
  return out;
}

// Line 21 of an 8-bit 4:2:2 picture line of any width, brought to the 720
// samples the decoder reads.
bool decodeLine(AjaCC608Decode& dec, const uint8_t* line, int32_t width, uint8_t* b1, uint8_t* b2)
{
  uint8_t buf[kLine21Bytes];
  if (width == 720) {
    memcpy(buf, line, kLine21Bytes);
  } else {
    for (uint32_t x = 0; x < 720; ++x) {
      // Picks the nearest source sample to the left: at width 1920, sample 360 comes from 960.
      const uint32_t sx = (uint32_t)((uint64_t)x * (uint32_t)width / 720);
      buf[x * 2 + 1] = line[sx * 2 + 1];
      // Colour samples are shared by two pixels, so they are taken from the even pixel of the
      // source pair: the first colour byte for even x, the second for odd.
      buf[x * 2] = line[(sx & ~1u) * 2 + ((x & 1) ? 2 : 0)];
    }
  }
  return dec.DecodeLine(b1, b2, buf, 1) == kCaptionOk;
}

// One pair a frame for the first-timecode mark. The number of rows has to agree with the limit of
// 13 in runCcFrames().
constexpr uint8_t kMark[13][2] = {{0x94, 0xAE}, {0x94, 0xAE}, {0x94, 0x20}, {0x94, 0x20}, {0x94, 0x76},
                                  {0x94, 0x76}, {0x97, 0x23}, {0x97, 0x23}, {0x5B, 0x5D}, {0x94, 0x2F},
                                  {0x94, 0x2F}, {0x94, 0x2C}, {0x94, 0x2C}};

} // namespace

std::unique_ptr<CcSource> openHostSource(const std::string& path, uint32_t shareMode)
{
  MFHANDLE h = mfOpen(path.c_str(), 0x80000000u, shareMode, nullptr, 3, 0, 0);
  if (!h) return nullptr;
  // The source owns the handle before init() runs, so a failed init() closes it as well.
  auto s = std::make_unique<HostSource>(h);
  if (!s->init()) return nullptr;
  return s;
}

std::unique_ptr<CcSource> openSccSource(const std::string& path, std::string* why)
{
  auto s = std::make_unique<SccSource>();
  if (!s->load(path, why)) return nullptr;
  return s;
}

// Pulls the 608 pairs carried inside a packet. It answers false and leaves both fields as they
// were when the area is too short, is another kind of packet or yields no pair.
bool cdpCompatPairs(AjaCC708Decode* decoder, const uint8_t* area, uint32_t length, uint8_t field1[2],
                    uint8_t field2[2])
{
  if (!decoder || length <= 7) return false;
  const uint32_t count = area[6];
  if (area[4] != 0x61 || area[5] != 0x01 || 7 + count > length) return false;
  // The decoder takes the packet in compact form: three location bytes,
  // DID, SDID, count, the CDP and a checksum byte it does not read.
  uint8_t packet[3 + 3 + 255 + 1] = {};
  // A count of 255 fills 261 of the 262 bytes, the last being the unread checksum.
  memcpy(packet + 3, area + 4, 3 + count);
  if (!decoder->ParseAncPacket(packet, 7 + count, 0)) return false;
  // The packet's last pair of each field is the frame's.
  bool got = false;
  // Both queues are emptied, so no pair is left over to appear in a later frame.
  uint8_t b1, b2;
  while (decoder->Get608Pair(1, &b1, &b2)) field1[0] = b1, field1[1] = b2, got = true;
  while (decoder->Get608Pair(2, &b1, &b2)) field2[0] = b1, field2[1] = b2, got = true;
  return got;
}

void adoptOp47(DFRAME* f)
{
  // Frames that already carry a 0x1000 packet are left alone, as are those without digital caption
  // data.
  if (!f || !(f->captionFlags & DFRAME_CC_DIGITAL2) || (f->captionFlags & 0x1000)) return;
  uint8_t* payload = nullptr;
  const uint32_t n = ExtractData(f->caption, std::min<uint32_t>(f->captionLength, DFRAME_CAPTION_BYTES),
                                 f->captionFlags, 0x43, 0x02, &payload);
  if (!n || !payload) return;
  // DID, SDID, count and the user data.
  uint8_t area[DFRAME_CAPTION_BYTES];
  memset(area, 0x80, 4);
  area[4] = 0x00;
  area[5] = area[6] = 0x00;
  // Keeps the seven leading bytes free, so a long payload is cut to what the caption area holds.
  const uint32_t take = std::min<uint32_t>(n, DFRAME_CAPTION_BYTES - 7);
  memcpy(area + 7, payload, take);
  kvccFreeData(payload);
  memcpy(f->caption, area, 7 + take);
  f->captionLength = 7 + take;
  // Replaces the flags instead of adding to them, so later steps see this frame as OP-47 and
  // nothing else.
  f->captionFlags = 0x2000;
}

std::unique_ptr<CcWriter> makeSccWriter(const std::string& path, uint32_t tcType, bool dropFrameText, bool zeroBased,
                                        bool use708, uint32_t channel, CaptionKit* kit, std::string* why)
{
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) {
    *why = "cannot create " + path;
    return nullptr;
  }
  // The writer owns the file but only borrows the decoder, so the kit must live as long as the
  // writer.
  return std::make_unique<SccWriter>(f, tcType, dropFrameText, zeroBased, use708, channel,
                                     kit ? kit->cc708.get() : nullptr);
}

std::unique_ptr<CcWriter> makeAafWriter(const std::string& path, uint32_t scale, uint32_t rate, uint32_t startFrames,
                                        uint32_t frameCount, std::string* why)
{
  auto w = std::make_unique<AafWriter>();
  if (!w->open(path, scale, rate, startFrames, frameCount, why)) return nullptr;
  return w;
}

std::unique_ptr<CcWriter> makeSinkWriter(const std::string& base, uint32_t tcType, bool n0, std::string* why)
{
  MFHANDLE h = mfOpen((base + ".nullycbcr").c_str(), 0x40000000u, 0, nullptr, 1, 0, 189);
  if (!h) {
    *why = "no caption sink for " + base + ".nullycbcr";
    return nullptr;
  }
  // The timecode type the sink's timecodes are written in.
  MEDIACMD cmd;
  memset(&cmd, 0, sizeof cmd);
  cmd.marker = 0xFA250200u;
  cmd.size = sizeof cmd;
  cmd.command = 15;
  cmd.flags = 0x40;
  cmd.speed = 0x7FFFFFFF;
  cmd.videoMask = cmd.audioMask = cmd.dataMask = 0xFFFFFFFFu;
  cmd.item = 8;
  cmd.value = int32_t(tcType);
  cmd.start = cmd.end = -1;
  // Sent before the writer is handed out, so that the timecode type is set ahead of the first
  // caption.
  mfSetMode(&h, &cmd);
  return std::make_unique<SinkWriter>(h, n0);
}

std::unique_ptr<CcSource> openAafSource(const std::string& path, std::string* why)
{
  auto s = std::make_unique<AafSource>();
  if (!s->load(path, why)) return nullptr;
  return s;
}

std::unique_ptr<CcWriter> makeTextWriter(const std::string& path, std::string* why)
{
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) {
    *why = "cannot create " + path;
    return nullptr;
  }
  return std::make_unique<TextWriter>(f);
}

CaptionKit::CaptionKit()
    : line21(new AjaCC608Decode), op47(new AjaCCOP47Decode), cc708(new AjaCC708Decode),
      translator(std::make_shared<CNTV2CaptionTranslator608to708>())
{
}
CaptionKit::~CaptionKit() = default;

// Answers false only when a decoded frame cannot be read. Failures of the writer do not stop the
// loop; the caller learns of them from the writer's close().
bool runCcFrames(CcSource* src, CcWriter* writer, uint32_t frameCount, const CcPipelineOptions& o, CaptionKit* kit)
{
  // Four bytes a pixel, and never less than a 1920 by 1080 picture needs, which is 8,294,400
  // bytes.
  const uint32_t bytes = std::max<uint32_t>((uint32_t)src->width * (uint32_t)src->height * 4, 1920u * 1080u * 4u);
  std::vector<uint8_t> picture(bytes);
  std::unique_ptr<DFRAME> f(new DFRAME());
  // Captions are held twice: the packet writers take work, while the SCC and text writers read the
  // frame itself. Steps that change one have to keep the other in line.
  uint8_t work[DFRAME_CAPTION_BYTES];
  uint32_t workLen = 0, workFlags = 0;
  bool decoded = o.decoded;
  uint32_t lastCaptions = 0;
  // Remembers the picture line where captions were last found, so the next frame tries it first.
  int lastLine = 0;
  uint32_t counter = o.start;
  uint32_t base1 = 0, base2 = 0;
  uint32_t sequence = 0;
  int lastProgress = -1;
  bool ok = true;
  CaptionKit ownKit;
  if (!kit) kit = &ownKit;
  AjaCC608Decode& line21 = *kit->line21;
  // Subtitles are sent again on every frame they stay up: a packet whose
  // teletext equals the last one decoded adds no pairs. Its last four bytes
  // (the footer: sequence counter and checksum) change every frame.
  std::vector<uint8_t> lastOp47;

  for (uint32_t n = 0; n < frameCount; ++n) {
    DFRAME& fr = *f;
    memset(&fr, 0, sizeof fr);
    fr.version = DFRAME_VERSION;
    fr.data = picture.data();
    fr.capacity = bytes;
    fr.frameNumber = (int32_t)n;
    // The frame's place as its timecode, for sources that give none.
    fr.tc1 = fr.tc2 = n;
    memset(fr.caption, 0x80, 4);
    bool has = false, endLoop = false;
    if (!decoded) {
      if (o.zeroBased) fr.frameNumber = (int32_t)n, fr.tc1 = n;
      const bool read = src->readStored(n, &fr);
      if (read && fr.captionLength > 0) {
        has = true;
        lastCaptions = n;
      } else if (src->yuv2) {
        has = false;
      } else if (n == 0) {
        // A first frame without stored captions switches the whole job to decoded pictures; the
        // flag is not reset.
        decoded = true;
      } else if (!read) {
        // A frame that cannot be read takes the captions of the last one
        // that had some; a frame read without captions has none.
        if (src->readStored(lastCaptions, &fr) && fr.captionLength > 0) {
          has = true;
          lastCaptions = n;
        }
      }
    }
    if (decoded) {
      if (fr.tc1 == 0 && n > 0) fr.tc1 = fr.tc2 = n;
      // Clears what the stored read may have left, so that only results of the decoded read count.
      fr.length = 0;
      fr.captionFlags = 0;
      fr.captionLength = 0;
      memset(fr.caption, 0x80, 4);
      if (!src->readDecoded(n, &fr)) {
        printf("CCXlatError - unable to read video for cc\n");
        ok = false;
        // The frame still passes through the rest of the loop, but has is false, so nothing is
        // written for it.
        endLoop = true;
      } else if (o.line21) {
        const int lines = src->height <= 486 ? 8 : 40;
        const uint32_t stride = (uint32_t)src->width * 2;
        uint8_t b1 = 0xFF, b2 = 0xFF;
        bool found = false;
        // The picture must hold all the lines about to be searched, or none is read.
        if (fr.length >= stride * (uint32_t)std::min(lines, src->height)) {
          if (lastLine > 0 && lastLine < lines)
            found = decodeLine(line21, fr.data + (size_t)lastLine * stride, src->width, &b1, &b2);
          for (int l = 0; !found && l < lines && l < src->height; ++l) {
            if (decodeLine(line21, fr.data + (size_t)l * stride, src->width, &b1, &b2)) {
              found = true;
              lastLine = l;
            }
          }
        }
        // Two 0xFF bytes are the starting values and mean that no data was found, even if a line
        // was recognised.
        if (found && !(b1 == 0xFF && b2 == 0xFF)) {
          fr.caption[0] = b1, fr.caption[1] = b2;
          fr.captionFlags = 0x100;
          fr.captionLength = 2;
        } else {
          fr.caption[0] = fr.caption[1] = 0x80;
          fr.captionFlags = 0;
          fr.captionLength = 0;
        }
      }
      if (!endLoop && fr.captionLength > 0) {
        has = true;
        if ((fr.captionFlags & 0x1100) == 0x1000 && fr.captionLength >= 19) {
          // Copies the first triple's pair to the front of the area, where readers of 608 pairs
          // look for it.
          fr.caption[0] = fr.caption[17];
          fr.caption[1] = fr.caption[18];
        }
      }
    }
    if (has) {
      workLen = std::min<uint32_t>(fr.captionLength, sizeof work);
      memcpy(work, fr.caption, workLen);
      workFlags = fr.captionFlags;
    }
    // Timecode.
    if (o.zeroBased || o.startGiven) {
      // The first frame sets the counter and later ones count up from it, so timecodes of the
      // source are replaced without gaps.
      if (n == 0) counter = o.startGiven ? o.start : 0;
      fr.tc1 = fr.tc2 = counter++;
    }
    // First-timecode mark.
    bool marking = false;
    if (o.markFirst && n < 13) {
      work[0] = kMark[n][0];
      work[1] = kMark[n][1];
      fr.caption[0] = work[0];
      fr.caption[1] = work[1];
      workFlags |= 0x100;
      fr.captionFlags |= 0x100;
      if (fr.captionLength < 2) fr.captionLength = 2;
      if (workLen < 2) workLen = 2;
      marking = true;
    }
    // Compensation.
    if (o.factor != 0.0 && o.factor != 1.0) {
      // Scales the distance from the first frame and not the timecode itself: with base 100 and
      // factor 0.5, timecode 300 becomes 200 and 100 stays.
      if (n == 0) base1 = fr.tc1, base2 = fr.tc2;
      fr.tc1 = base1 + (uint32_t)trunc((double)(int64_t)(fr.tc1 - base1) * o.factor);
      fr.tc2 = base2 + (uint32_t)trunc((double)(int64_t)(fr.tc2 - base2) * o.factor);
    }
    // OP-47 subtitles: the decoder's 608 pairs, one of each field a frame.
    if (has && (workFlags & 0x2000)) {
      const uint32_t len = std::min<uint32_t>(workLen, sizeof work);
      if (len > 4 && len - 4 <= 511) {
        const std::vector<uint8_t> packet(work + 4, work + len);
        // Leaves the footer out of the comparison; with it, repeated packets would differ and
        // their pairs would be queued again.
        const std::vector<uint8_t> teletext(packet.begin(), packet.end() - std::min<size_t>(4, packet.size()));
        if (teletext != lastOp47) {
          kit->op47->DecodePacket(packet.data(), (uint32_t)packet.size());
          lastOp47 = teletext;
        }
      }
      uint8_t b1 = 0x80, b2 = 0x80;
      // One packet can queue many pairs, while a frame carries one per field. The rest wait in the
      // queue for later OP-47 frames.
      if (kit->op47->PopQueue(1, &b1, &b2)) {
        workFlags = 0x100;
        workLen = 2;
      } else {
        b1 = b2 = 0x80;
      }
      work[0] = fr.caption[0] = b1;
      work[1] = fr.caption[1] = b2;
      fr.captionFlags |= 0x100;
      if (workLen != 0) {
        b1 = b2 = 0x80;
        if (kit->op47->PopQueue(2, &b1, &b2)) {
          workFlags |= 0x200;
          workLen = 4;
        } else {
          b1 = b2 = 0x80;
        }
        work[2] = fr.caption[2] = b1;
        work[3] = fr.caption[3] = b2;
      }
    }
    // MCC, AAF and N0 take CEA-708 packets: 608 pairs are wrapped in one.
    if (has && o.buildCdp && (workFlags & kFlag608) && !(fr.captionFlags & 0x2000)) {
      const uint32_t len =
          buildCdpArea(kit->translator.get(), work, workFlags, o.rateCode, &sequence, work, sizeof work);
      if (len) {
        // Work buffer and frame both become the packet, so either kind of writer finds the same
        // captions.
        workLen = len;
        workFlags = 0x1000;
        memcpy(fr.caption, work, len);
        fr.captionLength = len;
        fr.captionFlags = 0x1000;
      }
    }
    // Frames without captions are not passed on; the gap in timecodes is what makes the SCC writer
    // open a new line.
    if (has) writer->frame(n, fr, work, workLen, workFlags, marking);
    if (!o.quiet && frameCount) {
      const int p = (int)((double)n / frameCount * 100);
      // Prints only when the whole percentage changes: frame 50 of 200 gives 25, and frame 51
      // prints nothing.
      if (p != lastProgress) {
        printf(p == 100 || o.loud ? "progress:%s:%i\n" : "progress:%s:%i\r", "extractcc", p);
        lastProgress = p;
      }
    }
    if (endLoop) break;
  }
  return ok;
}

} // namespace brmetadata

/*
 * Writes MXF OP1a files one content package at a time: a system item (left out for AVC-Intra), the
 * picture, the sound and optional ancillary data. xdcamLayout or xavcLongGopLayout fills a setup,
 * open() checks it and writes the header, and each writePicture() leaves its sound owed, to be
 * written by the next writePicture() or by close(). Variable-size pictures are indexed from
 * m_entries in body partitions and again in the footer, while constant-size files keep one index
 * before the essence that close() overwrites with the final duration. The first write failure
 * sticks in m_failed and m_failWhy, and close() then tries to cut the file back to its last whole
 * package and finish it from there.
 */
#include "kvmxf10utils.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

#include "kvaudio.h"
#include "mxfop1a.h"
#include "tcconv.h"

namespace mxfw {

namespace {

// The grid for system items, picture and sound slots and partition fills. AVC-Intra files declare
// a grid of 1 in their partition packs, yet their header metadata still starts at byte 512.
constexpr uint32_t kKag = 512;
// Also the smallest gap that can be filled, because a fill item needs a key and a length of its
// own. Slot checks therefore count it twice when an element is followed by fill.
constexpr uint32_t kKL = 20; // a key and a 4-byte BER length
// These ids tie index segments and partitions to the essence. The same pair goes to the storage
// set, the partition packs and every index segment, so they have to change together.
constexpr uint32_t kIndexSID = 1, kBodySID = 2;
// Equal to the last four bytes of kPictureKey. Readers match an element to its track by this
// number, so key and number must change together.
constexpr uint32_t kPictureTrackNumber = 0x15010500u;

const mxfUL kMpegContainer = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x02, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x04, 0x60, 0x01}};
const mxfUL kAes3Container = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x06, 0x03, 0x00}};
const mxfUL kMultipleMappings = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x03, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x7f, 0x01, 0x00}};
const mxfKey kPictureKey = {{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x15, 0x01, 0x05, 0x00}};
const mxfKey kSystemPackKey = {{0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x04, 0x01, 0x01, 0x00}};
const mxfKey kD10PictureKey = {{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x05, 0x01, 0x01, 0x00}};
const mxfUL kAvcContainer = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0a, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x10, 0x60, 0x01}};
const mxfUL kBwfContainer = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x06, 0x01, 0x00}};
const mxfUL kHd422Coding = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x03, 0x04, 0x01, 0x02, 0x02, 0x01, 0x04, 0x03, 0x00}};
const mxfUL kExCoding = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x03, 0x04, 0x01, 0x02, 0x02, 0x01, 0x03, 0x03, 0x00}};
const mxfKey kD10SoundKey = {{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x06, 0x01, 0x10, 0x00}};
// Again the last four bytes of the D-10 picture and sound keys above.
constexpr uint32_t kD10PictureTrackNumber = 0x05010100u, kD10SoundTrackNumber = 0x06011000u;
const mxfUL kAncContainer = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x09, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x0e, 0x00, 0x00}};
const mxfUL kAncDataDef = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x01, 0x03, 0x02, 0x02, 0x03, 0x00, 0x00, 0x00}};
const mxfKey kAncKey = {{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x17, 0x01, 0x02, 0x01}};
const mxfUL kGamma = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x04, 0x01, 0x01, 0x01, 0x01, 0x02, 0x00, 0x00}};
constexpr uint32_t kAncTrackNumber = 0x17010201u;
constexpr uint32_t kMaxAncValue = 8192; // the frame record's caption area
const mxfKey kPackageSetKey = {{0x06, 0x0e, 0x2b, 0x34, 0x02, 0x43, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x04, 0x01, 0x02, 0x00}};

// Needs a std::string* called `error` in scope and a bool result in the enclosing function. A
// failure goes through fail(), so it marks the whole writer as failed; input that is merely
// refused is reported without this macro.
#define TRY(call)                                                                                                  \
  do {                                                                                                             \
    if (!(call)) return fail(error, std::string("'") + #call + "' failed");                                        \
  } while (0)

// Bytes of fill that take `pos` to the next KAG boundary, at least a fill
// item's worth (a whole KAG more when the gap is smaller).
uint32_t fillAfter(uint64_t pos)
{
  // Position 1000 gives 24. Position 1010 leaves 14 bytes, too few for a fill item, so it gives
  // 526. A position already on the grid gives 512 and not 0, so a caller that wants no fill there
  // has to test for it first.
  uint32_t gap = kKag - uint32_t(pos % kKag);
  if (gap < kKL) gap += kKag;
  return gap;
}

// Writes exactly kKL bytes at `out`; the value itself is the caller's to place behind them.
void putKL(uint8_t* out, const mxfKey& key, uint32_t len)
{
  memcpy(out, key.octet, 16);
  // Long-form BER: 0x83 announces three length bytes, high byte first, so `len` must stay below
  // 16777216. The fixed width is what lets kKL be a constant.
  out[16] = 0x83;
  out[17] = uint8_t(len >> 16);
  out[18] = uint8_t(len >> 8);
  out[19] = uint8_t(len);
}

} // namespace

// Samples per channel at 48 kHz for frame `n`, with `fps` the rate cut to an integer (29 stands
// for 29.97). At 29.97 five frames take 1602, 1601, 1602, 1601, 1602, together 8008, which is 5 x
// 1601.6; at 59.94 it is 800 and four times 801, together 4004. The result 0 marks an unknown
// rate, which open() relies on to refuse it.
uint32_t xdcamSamplesForFrame(uint64_t n, uint32_t fps)
{
  switch (fps) {
  case 23: return 2002;
  case 24: return 2000;
  case 25: return 1920;
  case 29: return (n % 5 == 1 || n % 5 == 3) ? 1601 : 1602;
  case 30: return 1600;
  case 50: return 960;
  case 59: return n % 5 == 0 ? 800 : 801;
  case 60: return 800;
  default: return 0;
  }
}

namespace {

// The XDCAM rates: 1.001 rates only at 23.98, 29.97 and 59.94, whole rates
// at 24, 25 and 50; the edit rate, sound cadence and system item's rate.
bool xdcamRate(uint32_t rate, uint32_t scale, const char* family, XdcamSetup* s, std::string* why)
{
  // The comma expression stores the reason and yields false in one statement; `why` must not be
  // null.
  if (!rate || !scale) return *why = "no frame rate", false;
  // Truncation makes the integer a name for the rate: 30000/1001 becomes 29, 24000/1001 becomes
  // 23. The sound cadence and the layout choices use the same names.
  const uint32_t fps = uint32_t(float(rate) / float(scale));
  // A rate that does not divide evenly counts as a 1.001 rate too, so 2997/100 is taken as 29.97.
  const bool ntsc = scale == 1001 || (rate % scale != 0);
  // Whole 30 and 60 are refused here, although the sound cadence table has entries for them.
  const bool known = (ntsc && (fps == 23 || fps == 29 || fps == 59)) || (!ntsc && (fps == 24 || fps == 25 || fps == 50));
  if (!known)
    return *why = std::string("no ") + family + " profile at " + std::to_string(rate) + "/" + std::to_string(scale) +
                  " frames a second",
           false;
  // The fraction is kept as given, not reduced, and becomes the edit rate of the tracks and index
  // segments.
  s->editRate = {int32_t(rate), int32_t(scale)};
  s->framesPerSecond = fps;
  // This byte goes into each system item. 23.98 and 24 share one value, and after the check above
  // only 59 can reach the last one.
  s->rateByte = fps <= 24 ? 0x03 : fps == 25 ? 0x04 : fps == 29 ? 0x07 : fps == 50 ? 0x0A : 0x0D;
  return true;
}

// The stored and displayed raster of 1920x1080 (fields or frames) or
// progressive 1280x720 pictures.
void xdcamRaster(bool hd, bool interlaced, XdcamSetup* s)
{
  // Heights are those of one field when interlaced. 1080 is no multiple of the 16-line macroblock,
  // so 1088 lines are stored and 1080 shown, or 544 and 540 a field; 720 is 45 whole rows and
  // needs no padding.
  s->storedWidth = s->displayWidth = hd ? 1920 : 1280;
  s->storedHeight = hd ? (interlaced ? 544 : 1088) : 720;
  s->displayHeight = hd ? (interlaced ? 540 : 1080) : 720;
  // The first picture line of each field; progressive pictures have 0 as the second value.
  s->lineMap[0] = hd ? (interlaced ? 21 : 42) : 26;
  s->lineMap[1] = hd && interlaced ? 584 : 0;
  // The value 1 (separate fields) is tested again in writeHeader, hdcamPicture and
  // mpeg4SubDescriptor to decide on the field items.
  s->frameLayout = hd && interlaced ? 1 : 0;
  s->signalStandard = hd ? 4 : 5;
}

} // namespace

// Fills the picture, sound-slot and index parts of `s` from the parsed first picture and the
// stated format. On false, `why` holds the reason and `s` may already be partly filled, so it
// should not be used. The channel count, the timecodes and the header size are not set here.
bool xdcamLayout(const mxfw::Mpeg2Picture& p, uint32_t width, uint32_t height, uint32_t rate, uint32_t scale,
                 bool interlaced, uint32_t dataRateKbps, XdcamSetup* s, std::string* why)
{
  if (!rate || !scale) return *why = "no frame rate", false;
  // The descriptor is built from sequence-level values, so the first picture has to carry both the
  // sequence header and its extension.
  if (!p.sequenceHeader || !p.sequenceExtension) return *why = "the first picture opens no MPEG-2 sequence", false;
  // In MPEG-2, 1 is 4:2:0 and 2 is 4:2:2; the latter selects the HD422 values further down.
  if (p.chromaFormat != 1 && p.chromaFormat != 2) return *why = "MPEG-2 4:4:4 is no XDCAM profile", false;
  if (p.width != width || p.height != height)
    return *why = "the MPEG-2 sequence is " + std::to_string(p.width) + "x" + std::to_string(p.height) +
                  ", the video record " + std::to_string(width) + "x" + std::to_string(height),
           false;
  const bool hd422 = p.chromaFormat == 2;
  if (!xdcamRate(rate, scale, "XDCAM", s, why)) return false;
  const uint32_t fps = s->framesPerSecond;
  const bool thirtyFamily = fps == 29 || fps == 59;
  if (height == 720 && width == 1280) {
    if (interlaced) return *why = "720-line XDCAM pictures are progressive", false;
    xdcamRaster(false, false, s);
    s->codedContentType = 1;
    // indexSize is both the number of entries in an index segment and the distance between body
    // partitions in writePicture. 600 frames at 59.94 are about ten seconds.
    s->indexSize = thirtyFamily ? 600 : 480;
    s->maxGop = 12;
  } else if (height == 1080 && width == 1920) {
    // Of the rates xdcamRate accepts, this leaves 25 and 29.97 for interlaced pictures.
    if (interlaced && (fps == 50 || fps == 59 || fps == 23 || fps == 24))
      return *why = "no interlaced XDCAM profile at this rate", false;
    xdcamRaster(true, interlaced, s);
    s->codedContentType = interlaced ? 2 : 1;
    s->indexSize = thirtyFamily ? 300 : 240;
    s->maxGop = (thirtyFamily || fps == 50) ? 15 : 12;
  } else {
    return *why = "XDCAM pictures are 1920x1080 or 1280x720", false;
  }
  // The slot of a mono sound element: 1920 and 2002 samples take 6144
  // bytes (25 frames a second at 720 lines too), 1602 and fewer 5120.
  s->soundSlot = fps <= 25 ? 6144 : 5120;
  s->coding = hd422 ? kHd422Coding : kExCoding;
  // A parsed value of 0 is replaced by a default for the chroma format, so the descriptor does not
  // state an empty profile.
  s->profileLevel = p.profileAndLevel ? p.profileAndLevel : uint8_t(hd422 ? 0x82 : 0x44);
  // 4:2:0 halves the chroma lines, hence 2; 4:2:2 keeps them, hence 1.
  s->verticalSubsampling = hd422 ? 1 : 2;
  uint32_t bitRate = hd422 ? 50000000 : 35000000;
  // A stated data rate replaces the nominal one outside its band.
  if (dataRateKbps && dataRateKbps != 0xFFFFFFFFu) {
    // The bounds are exclusive. For 4:2:2 a stated 48000 keeps the nominal 50000000, while 18000
    // gives 18000000.
    const bool inBand = hd422 ? (dataRateKbps > 45000 && dataRateKbps < 59000)
                              : (dataRateKbps > 31000 && dataRateKbps < 40000);
    if (!inBand) bitRate = dataRateKbps * 1000;
  }
  s->bitRate = bitRate;
  return true;
}

// The H.264 counterpart of xdcamLayout. It never sees a picture: profile and level are filled in
// later by noteAvcProfile from the first sequence parameter set the writer meets.
bool xavcLongGopLayout(uint32_t width, uint32_t height, uint32_t rate, uint32_t scale, bool interlaced, XdcamSetup* s,
                       std::string* why)
{
  if (!xdcamRate(rate, scale, "XAVC long-GOP", s, why)) return false;
  const uint32_t fps = s->framesPerSecond;
  s->soundSlot = fps <= 25 ? 6144 : 5120;
  if (width == 1920 && height == 1080) {
    xdcamRaster(true, interlaced, s);
  } else if (width == 1280 && height == 720 && !interlaced) {
    // Interlaced 720-line pictures fail the condition above and end in the refusal below.
    xdcamRaster(false, false, s);
  } else {
    return *why = "XAVC long-GOP pictures are 1920x1080 or progressive 1280x720", false;
  }
  // Makes the writer convert pictures to a byte stream, index them through noteH264Picture and use
  // the AVC container label.
  s->avcLongGop = true;
  s->coding = {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0d, 0x04, 0x01, 0x02, 0x02, 0x01, 0x31, 0x60, 0x01}};
  s->codedContentType = 1;
  s->verticalSubsampling = 1;
  s->horizontalSubsampling = 2;
  // One value for all rates here, so body partitions come about every ten seconds at 59.94 and
  // every 24 seconds at 25.
  s->indexSize = 600;
  s->maxGop = fps <= 24 ? 12 : 15;
  s->bitRate = 100000000;
  // Becomes the minor version of the partition packs and, added to 0x0100, the Preface version
  // 0x0103.
  s->minorVersion = 3;
  return true;
}

// Turns a channel mask into a first channel and a count, and infers the sample size from the byte
// length. The outputs are written only on success, and `sampleBytes` may be null. Mask 0x3C gives
// first 2 and 4 channels.
bool soundRun(uint32_t mask, uint32_t count, uint32_t length, uint32_t capacity, uint32_t fileChannels,
              uint32_t* first, uint32_t* channels, std::string* why, uint32_t* sampleBytes)
{
  uint32_t n = 0, b = 0;
  // Each step clears the lowest set bit, so the loop runs once per channel.
  for (uint32_t m = mask; m; m &= m - 1) ++n;
  while (b < 32 && !(mask & (1u << b))) ++b;
  // Shifted down, a run of n channels must be exactly n ones: 0x3C becomes 0xF and passes, 0x05
  // has two bits but stays 5 instead of 3 and is refused. Testing `!n` first avoids a shift by 32
  // for an empty mask, and the n >= 32 case avoids one for a full mask.
  if (!n || mask >> b != (n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1))
    return *why = "the channels of one write are not adjacent", false;
  // b + n is the number, counted from 1, of the highest channel used.
  if (b + n > fileChannels)
    return *why = "channel " + std::to_string(b + n) + " is not in the file (" + std::to_string(fileChannels) +
                  " channels)",
           false;
  // Widened to 64 bits so that a large count cannot wrap and match a small length.
  const uint64_t samples = uint64_t(count) * n;
  if ((samples * 4 != length && samples * 2 != length) || length > capacity)
    return *why = std::to_string(length) + " bytes for " + std::to_string(count) + " samples of " + std::to_string(n) +
                  " channels (16-bit or 32-bit samples)",
           false;
  *first = b;
  *channels = n;
  // 1920 samples of two channels are 3840 values, so 7680 bytes mean 16-bit and 15360 bytes mean
  // 32-bit samples. An empty write counts as 16-bit.
  if (sampleBytes) *sampleBytes = samples * 2 == length ? 2 : 4;
  return true;
}

// Keeps a copy of sound that comes before the writer can take it. `data` must be interleaved
// 32-bit samples, since that is the size computed here and what addSound reads later.
bool EarlySound::hold(uint32_t first, uint32_t channels, const uint8_t* data, uint32_t samples, std::string* why)
{
  const size_t bytes = size_t(samples) * channels * 4;
  // The limit covers all held blocks together, as bytes of 32-bit samples over all their channels.
  // A refused block leaves the earlier ones in place.
  if (m_bytes + bytes > size_t(XdcamWriter::kChannelBufferBytes) * 4)
    return *why = "too much sound before the first picture", false;
  m_held.push_back({first, channels, samples, std::vector<uint8_t>(data, data + bytes)});
  m_bytes += bytes;
  return true;
}

// Replays the held blocks in arrival order into an opened writer. After the first refusal the rest
// are skipped, but the store is emptied in either case, so a second call adds nothing twice.
bool EarlySound::drain(XdcamWriter& w, std::string* why)
{
  bool ok = true;
  for (const Block& b : m_held) ok = ok && w.addSound(b.first, b.channels, b.data.data(), b.samples, why);
  clear();
  return ok;
}

// Finishes a file the owner did not close, but the reason for a failure is lost here. Whoever
// needs it must call close() first; the second close() then finds no file and does nothing.
XdcamWriter::~XdcamWriter()
{
  std::string ignored;
  close(&ignored);
}

// Always returns false, so callers can return its result directly. The first failure is the one
// that lasts: later calls hand out the stored m_failWhy, not their own `what`.
bool XdcamWriter::fail(std::string* error, const std::string& what)
{
  if (m_file && !m_failed) {
    // Read before anything else can touch the file and replace the error number.
    const int e = mxf_file_get_errno(m_file);
    m_failWhy = e ? what + ": " + strerror(e) : what;
  } else if (m_failWhy.empty()) {
    m_failWhy = what;
  }
  m_failed = true;
  if (error) *error = m_failWhy;
  return false;
}

// Checks the whole setup before creating the file, so a refused setup leaves nothing on the disk.
// On success the header is written and the file stands at the first essence byte.
bool XdcamWriter::open(const std::string& path, const XdcamSetup& setup, std::string* error)
{
  m_s = setup;
  // The system items' drop-frame bit as the header's.
  const mxfRational& r = setup.editRate;
  // Rounded, not cut: 30000/1001 gives (30000 + 500) / 1001 = 30, the timecode base. writeHeader
  // computes the same base for the TimecodeComponent, so both drop-frame flags come out alike.
  const uint32_t base = uint32_t((r.numerator + r.denominator / 2) / std::max(1, r.denominator));
  m_s.dropFrame = mxfw::dropFrameAt(setup.dropFrame, base);
  if (!setup.channels || setup.channels > 16) return fail(error, "8 or 16 sound channels");
  // indexSize must not be 0, because writePicture divides by it and the index loops advance by it.
  if (!setup.indexSize || !xdcamSamplesForFrame(0, setup.framesPerSecond))
    return fail(error, "no XDCAM sound cadence at this frame rate");
  // The first two frames cover the longest of the cadence: at 29.97 it is frame 0 with 1602
  // samples, at 59.94 frame 1 with 801.
  const uint32_t most = std::max(xdcamSamplesForFrame(0, setup.framesPerSecond), xdcamSamplesForFrame(1, setup.framesPerSecond));
  // D-10 sound is a 4-byte header and eight 4-byte slots a sample; the other layouts hold 3 bytes
  // a sample for one channel.
  const uint32_t soundBytes = setup.d10 ? 4 + 32 * most : 3 * most;
  // AVC-Intra wants a slot of exactly the key, the length and the samples, 20 + 5760 = 5780 at 25
  // frames a second. The other layouts need room for a fill head as well and a slot of whole KAGs.
  if (setup.avcIntra ? kKL + soundBytes != setup.soundSlot : (kKL + soundBytes + kKL > setup.soundSlot || setup.soundSlot % kKag))
    return fail(error, "the sound slot does not hold a frame's samples");
  if (setup.d10 && (setup.channels != 8 || setup.pictureSlot % kKag || setup.pictureSlot < 2 * kKL))
    return fail(error, "a D-10 file has eight channels and a picture slot of whole KAGs");
  // One buffer of packed 24-bit samples a channel, allocated once at full size; m_soundFill counts
  // the bytes in use at its front.
  m_sound.assign(setup.channels, std::vector<uint8_t>(kChannelBufferBytes));
  m_soundFill.assign(setup.channels, 0);
  m_zeros.assign(std::max<size_t>(setup.soundSlot, 65536), 0);
  // Holds the sound slots of one whole package, so flushSound can write them in a single call.
  m_soundOut.assign(size_t(setup.d10 ? 1 : setup.channels) * setup.soundSlot, 0);
  m_soundKeys.clear();
  for (uint32_t i = 0; i < setup.channels; ++i) {
    // 0d.01.03.01.16.cc.03.ii: AES3, cc channels, channel ii.
    mxfKey key = kPictureKey;
    key.octet[12] = 0x16;
    key.octet[13] = uint8_t(setup.channels);
    key.octet[14] = 0x03;
    key.octet[15] = uint8_t(i);
    m_soundKeys.push_back(key);
  }
  // The MPEG-2 values come first and the branches below replace them for other layouts, so the
  // order of these blocks matters.
  m_pictureLabel = kMpegContainer;
  m_soundLabel = kAes3Container;
  m_pictureKey = kPictureKey;
  m_pictureTrackNumber = kPictureTrackNumber;
  if (setup.d10) {
    m_pictureLabel = m_soundLabel = setup.container;
    m_pictureKey = kD10PictureKey;
    m_pictureTrackNumber = kD10PictureTrackNumber;
    // One element carries all eight channels, so the key list built above shrinks to one entry.
    m_soundKeys.assign(1, kD10SoundKey);
    // Work space for one channel pair: two 4-byte samples for each sample time of the longest
    // frame.
    m_pair.assign(size_t(most) * 8, 0);
  }
  if (setup.xavc) m_pictureLabel = setup.hdcamSr ? kMpegContainer : kAvcContainer;
  if (setup.avcLongGop) m_pictureLabel = kAvcContainer;
  m_h264 = H264Order();
  m_h264Order.clear();
  m_idr = 0;
  if (setup.hdcamSr && (setup.ancSlot < 2 * kKL || setup.ancSlot % kKag || setup.pictureSlot % kKag))
    return fail(error, "an HDCAM SR file has picture and ancillary slots of whole KAGs");
  if (setup.hasAnc() && setup.cbr() && setup.ancSlot < kKL + 2)
    return fail(error, "a file of constant-size packages needs an ancillary slot");
  if (setup.avcIntra) {
    // Sixteen mono wave tracks: 0d.01.03.01.16.10.01.ii.
    m_pictureLabel = kAvcContainer;
    m_soundLabel = kBwfContainer;
    // Must agree with the track numbers in writeHeader, which use 0x16000100 for AVC-Intra and
    // 0x16000300 otherwise.
    for (uint32_t i = 0; i < setup.channels; ++i) m_soundKeys[i].octet[14] = 0x01;
  }
  if (!mxf_disk_file_open_new(path.c_str(), &m_file)) {
    const int e = errno;
    return fail(error, "cannot create " + path + ": " + strerror(e));
  }
  // From here on the code that seeks back is skipped: no header rewrite, no partition update and
  // no cut after a failure.
  if (setup.noSeeks) mxf_file_set_not_seekable(m_file);
  // XAVC's slots are mostly fill (a third of a megabyte a package): zeros
  // the file system gives for nothing.
  if (setup.xavc) mxf_file_set_skip_fills(m_file, 1);
  // Makes the library write lengths in at least 4 bytes, as putKL does, so that kKL also holds for
  // the elements the library writes.
  mxf_file_set_min_llen(m_file, 4);
  return writeHeader(error);
}

// Builds the metadata with unknown durations, writes the header partition and then what stands
// before the essence of the chosen layout. Sets with a duration are collected in m_durationSets,
// so that setDurations can complete them once the frame count is known.
bool XdcamWriter::writeHeader(std::string* error)
{
  TRY(mxf_load_data_model(&m_dm) && mxf_hdcam_load_extensions(m_dm) && mxf_avc_load_extensions(m_dm) &&
      mxf_finalise_data_model(m_dm));
  TRY(mxf_create_header_metadata(&m_hm, m_dm));
  TRY(mxf_create_file_partitions(&m_partitions));
  const XdcamSetup& s = m_s;
  const mxfRational rate = s.editRate;
  mxfTimestamp now;
  mxf_get_timestamp_now(&now);
  mxfUMID mpUmid;
  mxf_generate_umid(&mpUmid);
  // Kept as a member because the system item of each package repeats it.
  mxf_generate_umid(&m_sourceUmid);

  MXFMetadataSet *preface, *storage, *mp, *sp;
  TRY(mxf_create_set(m_hm, &MXF_SET_K(Preface), &preface));
  TRY(mxf_set_timestamp_item(preface, &MXF_ITEM_K(Preface, LastModifiedDate), &now));
  TRY(mxf_set_uint16_item(preface, &MXF_ITEM_K(Preface, Version), uint16_t(0x0100 + s.minorVersion)));
  TRY(mxf_set_ul_item(preface, &MXF_ITEM_K(Preface, OperationalPattern), &g_OP1a_qq09_label));
  TRY(mxf_add_array_item_ul(preface, &MXF_ITEM_K(Preface, EssenceContainers), &m_pictureLabel));
  if (!s.d10) TRY(mxf_add_array_item_ul(preface, &MXF_ITEM_K(Preface, EssenceContainers), &m_soundLabel));
  if (s.avcIntra || s.xavc || s.avcLongGop || s.multipleMappingsLabel)
    TRY(mxf_add_array_item_ul(preface, &MXF_ITEM_K(Preface, EssenceContainers), &kMultipleMappings));
  if (s.hasAnc()) TRY(mxf_add_array_item_ul(preface, &MXF_ITEM_K(Preface, EssenceContainers), &kAncContainer));
  // An empty batch still states its element size, here 16 bytes for a label.
  TRY(mxf_set_empty_array_item(preface, &MXF_ITEM_K(Preface, DMSchemes), 16));

  // A fixed product identifier: the same product writes every file.
  const mxfUUID product = {{0x4c, 0x75, 0x6d, 0x72, 0x69, 0x78, 0x10, 0x00, 0x80, 0x00, 0x58, 0x44, 0x43, 0x41, 0x4d, 0x10}};
  TRY(addIdentificationAndStorage(m_hm, preface, s.productName, &product, now, m_sourceUmid, kIndexSID,
                                  kBodySID, &storage));

  // Tracks: timecode (1), picture (2), sound channel i (3 + i), the
  // ancillary data (channels + 4; HDCAM SR: 16). (D-10: one sound track of
  // the eight channels.)
  std::vector<uint32_t> trackIds;
  // With eight channels this gives ids 1 to 10; a D-10 file has ids 1 to 3. Descriptors refer to
  // these ids through LinkedTrackID.
  for (uint32_t id = 1; id <= 2 + (s.d10 ? 1 : s.channels); ++id) trackIds.push_back(id);
  if (s.hasAnc()) trackIds.push_back(ancTrackId());
  // Builds both packages with the same tracks. Material clips point to the source package and the
  // track of the same id, while source clips carry the null UMID and track 0, which ends the
  // chain.
  auto makePackage = [&](bool material, const mxfUMID& umid, MXFMetadataSet** pkg) -> bool {
    if (!mxf_create_set(m_hm, material ? &MXF_SET_K(MaterialPackage) : &MXF_SET_K(SourcePackage), pkg)) return false;
    if (!mxf_set_umid_item(*pkg, &MXF_ITEM_K(GenericPackage, PackageUID), &umid)) return false;
    if (!mxf_set_timestamp_item(*pkg, &MXF_ITEM_K(GenericPackage, PackageCreationDate), &now)) return false;
    if (!mxf_set_timestamp_item(*pkg, &MXF_ITEM_K(GenericPackage, PackageModifiedDate), &now)) return false;
    if (!mxf_add_array_item_strongref(storage, &MXF_ITEM_K(ContentStorage, Packages), *pkg)) return false;
    for (const uint32_t id : trackIds) {
      MXFMetadataSet *track, *seq, *comp;
      const bool anc = s.hasAnc() && id == ancTrackId();
      if (!mxf_create_set(m_hm, &MXF_SET_K(Track), &track)) return false;
      if (!mxf_add_array_item_strongref(*pkg, &MXF_ITEM_K(GenericPackage, Tracks), track)) return false;
      // Stays 0 in the material package, which has no essence of its own. In the source package it
      // repeats the last four key bytes: the first of eight AES3 channels has 0x16080300, as in
      // the key 16 08 03 00 from open().
      uint32_t number = 0;
      if (!material && id == 2) number = m_pictureTrackNumber;
      if (!material && anc)
        number = kAncTrackNumber;
      else if (!material && id > 2)
        number = s.d10 ? kD10SoundTrackNumber : (s.avcIntra ? 0x16000100u : 0x16000300u) | (s.channels << 16) | (id - 3);
      const mxfUL& def = anc ? kAncDataDef
                             : id == 1 ? g_TimecodeDataDef_label
                                       : (id == 2 ? g_PictureDataDef_label : g_SoundDataDef_label);
      if (!mxf_set_uint32_item(track, &MXF_ITEM_K(GenericTrack, TrackID), id)) return false;
      if (!mxf_set_uint32_item(track, &MXF_ITEM_K(GenericTrack, TrackNumber), number)) return false;
      if (!mxf_set_rational_item(track, &MXF_ITEM_K(Track, EditRate), &rate)) return false;
      if (!mxf_set_int64_item(track, &MXF_ITEM_K(Track, Origin), 0)) return false;
      // Only source tracks are kept, since setDurations changes the Origin of these alone.
      if (!material) m_sourceTracks.push_back(track);
      if (!mxf_create_set(m_hm, &MXF_SET_K(Sequence), &seq)) return false;
      if (!mxf_set_strongref_item(track, &MXF_ITEM_K(GenericTrack, Sequence), seq)) return false;
      if (!mxf_set_ul_item(seq, &MXF_ITEM_K(StructuralComponent, DataDefinition), &def)) return false;
      // -1 stands for a duration not yet known. It takes the same eight bytes as the final value,
      // which allows the later rewrite in place.
      if (!mxf_set_int64_item(seq, &MXF_ITEM_K(StructuralComponent, Duration), -1)) return false;
      m_durationSets.push_back(seq);
      if (id == 1) {
        if (!mxf_create_set(m_hm, &MXF_SET_K(TimecodeComponent), &comp)) return false;
        const uint16_t base = uint16_t((rate.numerator + rate.denominator / 2) / rate.denominator);
        if (!mxf_set_uint16_item(comp, &MXF_ITEM_K(TimecodeComponent, RoundedTimecodeBase), base)) return false;
        // The two packages can start at different timecodes.
        if (!mxf_set_int64_item(comp, &MXF_ITEM_K(TimecodeComponent, StartTimecode),
                                material ? s.startTimecode : s.startTimecodeSource))
          return false;
        if (!mxf_set_boolean_item(comp, &MXF_ITEM_K(TimecodeComponent, DropFrame),
                                  mxfw::dropFrameAt(s.dropFrame, base)))
          return false;
      } else {
        if (!mxf_create_set(m_hm, &MXF_SET_K(SourceClip), &comp)) return false;
        if (!mxf_set_int64_item(comp, &MXF_ITEM_K(SourceClip, StartPosition), 0)) return false;
        if (!mxf_set_umid_item(comp, &MXF_ITEM_K(SourceClip, SourcePackageID), material ? &m_sourceUmid : &g_Null_UMID))
          return false;
        if (!mxf_set_uint32_item(comp, &MXF_ITEM_K(SourceClip, SourceTrackID), material ? id : 0)) return false;
      }
      if (!mxf_set_ul_item(comp, &MXF_ITEM_K(StructuralComponent, DataDefinition), &def)) return false;
      if (!mxf_set_int64_item(comp, &MXF_ITEM_K(StructuralComponent, Duration), -1)) return false;
      m_durationSets.push_back(comp);
      if (!mxf_add_array_item_strongref(seq, &MXF_ITEM_K(Sequence, StructuralComponents), comp)) return false;
    }
    return true;
  };
  // The source UMID already exists at this point, so the material package can refer to a source
  // package built after it.
  TRY(makePackage(true, mpUmid, &mp));
  TRY(makePackage(false, m_sourceUmid, &sp));

  MXFMetadataSet *multiple, *picture;
  TRY(mxf_create_set(m_hm, &MXF_SET_K(MultipleDescriptor), &multiple));
  TRY(mxf_set_strongref_item(sp, &MXF_ITEM_K(SourcePackage, Descriptor), multiple));
  TRY(mxf_set_rational_item(multiple, &MXF_ITEM_K(FileDescriptor, SampleRate), &rate));
  TRY(mxf_set_int64_item(multiple, &MXF_ITEM_K(FileDescriptor, ContainerDuration), -1));
  // D-10 has picture and sound under one container label, so that label serves here in place of
  // the multiple-mappings one.
  TRY(mxf_set_ul_item(multiple, &MXF_ITEM_K(FileDescriptor, EssenceContainer), s.d10 ? &m_pictureLabel : &kMultipleMappings));
  m_durationSets.push_back(multiple);

  // Carries no ContainerDuration and is therefore not added to m_durationSets. It is a lambda
  // because its place among the sub-descriptors depends on the layout.
  const auto ancDescriptor = [&]() -> bool {
    MXFMetadataSet* anc;
    return mxf_create_set(m_hm, &MXF_SET_K(ANCDataDescriptor), &anc) &&
           mxf_add_array_item_strongref(multiple, &MXF_ITEM_K(MultipleDescriptor, SubDescriptorUIDs), anc) &&
           mxf_set_uint32_item(anc, &MXF_ITEM_K(FileDescriptor, LinkedTrackID), ancTrackId()) &&
           mxf_set_rational_item(anc, &MXF_ITEM_K(FileDescriptor, SampleRate), &rate) &&
           mxf_set_ul_item(anc, &MXF_ITEM_K(FileDescriptor, EssenceContainer), &kAncContainer);
  };
  // HDCAM SR's ancillary descriptor comes first among the sub-descriptors,
  // the others' last.
  if (s.hdcamSr) TRY(ancDescriptor());
  // The MPEG descriptor is a kind of CDCI descriptor, so the CDCI items set below fit both; an
  // RGBA descriptor lacks them and is skipped there.
  TRY(mxf_create_set(m_hm,
                     s.rgba    ? &MXF_SET_K(RGBAEssenceDescriptor)
                     : s.cbr() || s.avcLongGop ? &MXF_SET_K(CDCIEssenceDescriptor)
                               : &MXF_SET_K(MPEGVideoDescriptor),
                     &picture));
  m_pictureSet = picture;
  m_durationSets.push_back(picture);
  TRY(mxf_add_array_item_strongref(multiple, &MXF_ITEM_K(MultipleDescriptor, SubDescriptorUIDs), picture));
  TRY(mxf_set_uint32_item(picture, &MXF_ITEM_K(FileDescriptor, LinkedTrackID), 2));
  TRY(mxf_set_rational_item(picture, &MXF_ITEM_K(FileDescriptor, SampleRate), &rate));
  TRY(mxf_set_int64_item(picture, &MXF_ITEM_K(FileDescriptor, ContainerDuration), -1));
  TRY(mxf_set_ul_item(picture, &MXF_ITEM_K(FileDescriptor, EssenceContainer), &m_pictureLabel));
  TRY(mxf_set_uint8_item(picture, &MXF_ITEM_K(GenericPictureEssenceDescriptor, SignalStandard), s.signalStandard));
  TRY(mxf_set_uint8_item(picture, &MXF_ITEM_K(GenericPictureEssenceDescriptor, FrameLayout), s.frameLayout));
  TRY(mxf_set_uint32_item(picture, &MXF_ITEM_K(GenericPictureEssenceDescriptor, StoredWidth), s.storedWidth));
  TRY(mxf_set_uint32_item(picture, &MXF_ITEM_K(GenericPictureEssenceDescriptor, StoredHeight), s.storedHeight));
  TRY(mxf_set_uint32_item(picture, &MXF_ITEM_K(GenericPictureEssenceDescriptor, DisplayWidth), s.displayWidth));
  TRY(mxf_set_uint32_item(picture, &MXF_ITEM_K(GenericPictureEssenceDescriptor, DisplayHeight), s.displayHeight));
  TRY(mxf_set_rational_item(picture, &MXF_ITEM_K(GenericPictureEssenceDescriptor, AspectRatio), &s.aspect));
  uint8_t* map = nullptr;
  TRY(mxf_alloc_array_item_elements(picture, &MXF_ITEM_K(GenericPictureEssenceDescriptor, VideoLineMap), 4, 2, &map));
  for (int k = 0; k < 2; ++k)
    for (int b = 0; b < 4; ++b) map[k * 4 + b] = uint8_t(s.lineMap[k] >> (24 - 8 * b));
  TRY(mxf_set_ul_item(picture, &MXF_ITEM_K(GenericPictureEssenceDescriptor, PictureEssenceCoding), &s.coding));
  // Set only where the fields are stored separately; it states that field 1 comes first.
  if (s.frameLayout == 1 && !s.rgba)
    TRY(mxf_set_uint8_item(picture, &MXF_ITEM_K(GenericPictureEssenceDescriptor, FieldDominance), 1));
  if (s.hdcamSr && !hdcamPicture(picture, error)) return false;
  // AVC-Intra 100, XAVC and HDCAM SR are of 10-bit samples.
  const bool avc = s.avcIntra || s.xavc || s.avcLongGop;
  if (!s.rgba) {
  TRY(mxf_set_uint32_item(picture, &MXF_ITEM_K(CDCIEssenceDescriptor, ComponentDepth), avc ? 10 : 8));
  TRY(mxf_set_uint32_item(picture, &MXF_ITEM_K(CDCIEssenceDescriptor, HorizontalSubsampling), s.horizontalSubsampling));
  TRY(mxf_set_uint32_item(picture, &MXF_ITEM_K(CDCIEssenceDescriptor, VerticalSubsampling), s.verticalSubsampling));
  TRY(mxf_set_uint8_item(picture, &MXF_ITEM_K(CDCIEssenceDescriptor, ColorSiting), avc ? 0 : 4));
  TRY(mxf_set_uint32_item(picture, &MXF_ITEM_K(CDCIEssenceDescriptor, BlackRefLevel), avc ? 64 : 16));
  TRY(mxf_set_uint32_item(picture, &MXF_ITEM_K(CDCIEssenceDescriptor, WhiteRefLevel), avc ? 940 : 235));
  // Counts the chroma levels, both ends included: 64 to 960 makes 897 with 10 bits, 16 to 240
  // makes 225 with 8 bits.
  TRY(mxf_set_uint32_item(picture, &MXF_ITEM_K(CDCIEssenceDescriptor, ColorRange), avc ? 897 : 225));
  }
  if (s.hdcamSr && !mpeg4SubDescriptor(picture, error)) return false;
  if (((s.xavc && !s.hdcamSr) || s.avcLongGop) && !avcSubDescriptor(picture, error)) return false;
  // These items belong to the MPEG descriptor, so the condition has to follow the choice of
  // descriptor set above.
  if (!s.cbr() && !s.avcLongGop) {
  TRY(mxf_set_boolean_item(picture, &MXF_ITEM_K(MPEGVideoDescriptor, SingleSequence), 0));
  TRY(mxf_set_boolean_item(picture, &MXF_ITEM_K(MPEGVideoDescriptor, ConstantBFrames), 0));
  TRY(mxf_set_uint8_item(picture, &MXF_ITEM_K(MPEGVideoDescriptor, CodedContentType), s.codedContentType));
  TRY(mxf_set_boolean_item(picture, &MXF_ITEM_K(MPEGVideoDescriptor, LowDelay), 0));
  TRY(mxf_set_boolean_item(picture, &MXF_ITEM_K(MPEGVideoDescriptor, ClosedGOP), 0));
  TRY(mxf_set_boolean_item(picture, &MXF_ITEM_K(MPEGVideoDescriptor, IdenticalGOP), 0));
  TRY(mxf_set_uint16_item(picture, &MXF_ITEM_K(MPEGVideoDescriptor, MaxGOP), s.maxGop));
  TRY(mxf_set_uint16_item(picture, &MXF_ITEM_K(MPEGVideoDescriptor, BPictureCount), s.bPictures));
  TRY(mxf_set_uint32_item(picture, &MXF_ITEM_K(MPEGVideoDescriptor, BitRate), s.bitRate));
  TRY(mxf_set_uint8_item(picture, &MXF_ITEM_K(MPEGVideoDescriptor, ProfileAndLevel), s.profileLevel));
  }

  const mxfRational audioRate = {48000, 1};
  for (uint32_t i = 0; i < (s.d10 ? 1 : s.channels); ++i) {
    MXFMetadataSet* sound;
    TRY(mxf_create_set(m_hm,
                       s.d10 ? &MXF_SET_K(GenericSoundEssenceDescriptor)
                             : (s.avcIntra ? &MXF_SET_K(WaveAudioDescriptor) : &MXF_SET_K(AES3AudioDescriptor)),
                       &sound));
    m_durationSets.push_back(sound);
    TRY(mxf_add_array_item_strongref(multiple, &MXF_ITEM_K(MultipleDescriptor, SubDescriptorUIDs), sound));
    // Track ids 1 and 2 are the timecode and the picture, so sound channel i is linked to track 3
    // + i.
    TRY(mxf_set_uint32_item(sound, &MXF_ITEM_K(FileDescriptor, LinkedTrackID), 3 + i));
    TRY(mxf_set_rational_item(sound, &MXF_ITEM_K(FileDescriptor, SampleRate), &rate));
    TRY(mxf_set_int64_item(sound, &MXF_ITEM_K(FileDescriptor, ContainerDuration), -1));
    TRY(mxf_set_ul_item(sound, &MXF_ITEM_K(FileDescriptor, EssenceContainer), &m_soundLabel));
    TRY(mxf_set_rational_item(sound, &MXF_ITEM_K(GenericSoundEssenceDescriptor, AudioSamplingRate), &audioRate));
    TRY(mxf_set_boolean_item(sound, &MXF_ITEM_K(GenericSoundEssenceDescriptor, Locked), 1));
    TRY(mxf_set_uint8_item(sound, &MXF_ITEM_K(GenericSoundEssenceDescriptor, AudioRefLevel), 0));
    TRY(mxf_set_uint32_item(sound, &MXF_ITEM_K(GenericSoundEssenceDescriptor, ChannelCount), s.d10 ? 8 : 1));
    TRY(mxf_set_uint32_item(sound, &MXF_ITEM_K(GenericSoundEssenceDescriptor, QuantizationBits), 24));
    // The generic sound descriptor of D-10 has none of the wave items that follow.
    if (s.d10) continue;
    TRY(mxf_set_uint16_item(sound, &MXF_ITEM_K(WaveAudioDescriptor, BlockAlign), 3));
    // 48000 samples of 3 bytes a second for one channel.
    TRY(mxf_set_uint32_item(sound, &MXF_ITEM_K(WaveAudioDescriptor, AvgBps), 144000));
    // A plain wave descriptor has no channel-status items.
    if (s.avcIntra) continue;
    // Channel status: one mode for all channels, and the fixed block it
    // names (professional use, 48 kHz; the rest left 0). Both are batches:
    // a count and an element size before the elements.
    static const uint8_t kStatusMode[9] = {0, 0, 0, 1, 0, 0, 0, 1, 1};
    uint8_t status[8 + 24] = {0, 0, 0, 1, 0, 0, 0, 24, 0x85};
    TRY(mxf_set_item(sound, &MXF_ITEM_K(AES3AudioDescriptor, ChannelStatusMode), kStatusMode, sizeof kStatusMode));
    TRY(mxf_set_item(sound, &MXF_ITEM_K(AES3AudioDescriptor, FixedChannelStatusData), status, sizeof status));
  }
  if (s.anc && !s.hdcamSr) TRY(ancDescriptor());
  TRY(mxf_set_weakref_item(preface, &MXF_ITEM_K(Preface, PrimaryPackage), mp));

  // Header partition, its metadata padded to headerEnd; the first body
  // partition there, without index, and the essence 512 bytes later.
  TRY(mxf_append_new_partition(m_partitions, &m_header));
  m_header->majorVersion = 1;
  m_header->minorVersion = uint16_t(s.minorVersion);
  m_header->kagSize = s.avcIntra ? 1 : kKag;
  m_header->operationalPattern = g_OP1a_qq09_label;
  if (s.avcIntra) TRY(mxf_append_partition_esscont_label(m_header, &kMultipleMappings));
  if (s.xavc) m_header->minorVersion = 3;
  TRY(mxf_append_partition_esscont_label(m_header, &m_pictureLabel));
  TRY(mxf_append_partition_esscont_label(m_header, &m_soundLabel));
  if (s.multipleMappingsLabel || s.xavc || s.avcLongGop)
    TRY(mxf_append_partition_esscont_label(m_header, &kMultipleMappings));
  if (s.hasAnc()) TRY(mxf_append_partition_esscont_label(m_header, &kAncContainer));
  // A constant-size file can state its layout from the start and is closed at once. A
  // variable-size one stays open and incomplete until close() knows the durations, unless the
  // setup asks for a closed header.
  mxf_set_partition_key(m_header, MXF_HEADER_PARTITION,
                        s.cbr() || s.headerClosed ? MXF_CLOSED_COMPLETE : MXF_OPEN_INCOMPLETE);
  if (s.d10 || s.xavc) {
    m_header->indexSID = kIndexSID;
    m_header->bodySID = kBodySID;
  }
  // A file written strictly forwards is never rewritten: its pack names
  // the header's bytes in advance.
  m_header->headerByteCount = s.headerEnd - kKag;
  TRY(mxf_write_partition(m_file, m_partitions, m_header));
  TRY(mxf_fill_to_position(m_file, kKag));
  // rewriteHeader returns to this position.
  m_headerMetadataPos = kKag;
  TRY(mxf_write_header_metadata(m_file, m_hm));
  // Besides the metadata a fill item must fit before headerEnd. Durations and origins have a fixed
  // size, so a later rewrite covers the same bytes and leaves this fill intact.
  if (uint64_t(mxf_file_tell(m_file)) + kKL > s.headerEnd)
    return fail(error, "the header metadata does not fit before byte " + std::to_string(s.headerEnd));
  TRY(mxf_fill_to_position(m_file, s.headerEnd));
  if (s.avcIntra) {
    // An index partition with the constant-size index, then the body
    // partition of the essence.
    MXFPartition* index = nullptr;
    TRY(mxf_append_new_from_partition(m_partitions, m_header, &index));
    mxf_set_partition_key(index, MXF_BODY_PARTITION, MXF_CLOSED_COMPLETE);
    index->indexSID = kIndexSID;
    TRY(mxf_write_partition(m_file, m_partitions, index));
    // Remembered for close(), which writes the same index again with the real duration; at this
    // point it says 0 frames.
    m_cbrIndexPos = uint64_t(mxf_file_tell(m_file));
    if (!writeCbrIndex(error)) return false;
    // Known only after the pack has been written, so the update of the partitions below carries it
    // to the disk when seeking is allowed.
    index->indexByteCount = uint64_t(mxf_file_tell(m_file)) - m_cbrIndexPos;
    MXFPartition* body = nullptr;
    TRY(mxf_append_new_from_partition(m_partitions, m_header, &body));
    mxf_set_partition_key(body, MXF_BODY_PARTITION, MXF_CLOSED_COMPLETE);
    body->bodySID = kBodySID;
    TRY(mxf_write_partition(m_file, m_partitions, body));
    m_essenceStart = m_firstEssence = uint64_t(mxf_file_tell(m_file));
    if (!m_s.noSeeks) TRY(mxf_update_partitions(m_file, m_partitions));
    return true;
  }
  if (s.d10 || s.xavc) {
    // The constant-size index, then the essence in the header partition.
    m_cbrIndexPos = s.xavc ? s.indexAt : s.headerEnd;
    if (s.xavc) TRY(mxf_fill_to_position(m_file, s.indexAt));
    if (!writeCbrIndex(error)) return false;
    if (s.xavc) TRY(mxf_fill_to_position(m_file, s.essenceAt));
    // Counts everything up to the essence, the fill included.
    m_header->indexByteCount = uint64_t(mxf_file_tell(m_file)) - m_cbrIndexPos;
    m_essenceStart = m_firstEssence = uint64_t(mxf_file_tell(m_file));
    if (!m_s.noSeeks) TRY(mxf_update_partitions(m_file, m_partitions));
    return true;
  }
  MXFPartition* body = nullptr;
  TRY(mxf_append_new_from_partition(m_partitions, m_header, &body));
  mxf_set_partition_key(body, MXF_BODY_PARTITION, MXF_CLOSED_COMPLETE);
  body->bodySID = kBodySID;
  TRY(mxf_write_partition(m_file, m_partitions, body));
  // The pack and its fill together take one KAG, which puts the first package on the grid.
  TRY(mxf_fill_to_position(m_file, s.headerEnd + kKag));
  // m_essenceStart moves on with each later body partition, while m_firstEssence stays as the
  // earliest point recoverCut may cut to.
  m_essenceStart = m_firstEssence = s.headerEnd + kKag;
  return true;
}

// Adds the picture items that only HDCAM SR files state. It must run after the picture descriptor
// exists and before the header metadata is written.
bool XdcamWriter::hdcamPicture(MXFMetadataSet* picture, std::string* error)
{
  // The sampled and displayed areas start at the stored picture's corner.
  const XdcamSetup& s = m_s;
  TRY(mxf_set_uint32_item(picture, &MXF_ITEM_K(GenericPictureEssenceDescriptor, SampledWidth), s.storedWidth));
  TRY(mxf_set_uint32_item(picture, &MXF_ITEM_K(GenericPictureEssenceDescriptor, SampledHeight),
                          s.rgba ? s.storedHeight : s.displayHeight));
  for (const mxfKey* k : {&MXF_ITEM_K(GenericPictureEssenceDescriptor, SampledXOffset),
                          &MXF_ITEM_K(GenericPictureEssenceDescriptor, SampledYOffset),
                          &MXF_ITEM_K(GenericPictureEssenceDescriptor, DisplayXOffset),
                          &MXF_ITEM_K(GenericPictureEssenceDescriptor, DisplayYOffset)})
    TRY(mxf_set_int32_item(picture, k, 0));
  if (s.frameLayout == 1 && !s.rgba) {
    TRY(mxf_set_int32_item(picture, &MXF_ITEM_K(GenericPictureEssenceDescriptor, StoredF2Offset), 0));
    TRY(mxf_set_int32_item(picture, &MXF_ITEM_K(GenericPictureEssenceDescriptor, DisplayF2Offset), 0));
  }
  TRY(mxf_set_ul_item(picture, &MXF_ITEM_K(GenericPictureEssenceDescriptor, CaptureGamma), &kGamma));
  for (const mxfKey* k : {&MXF_ITEM_K(GenericPictureEssenceDescriptor, ImageAlignmentOffset),
                          &MXF_ITEM_K(GenericPictureEssenceDescriptor, ImageStartOffset),
                          &MXF_ITEM_K(GenericPictureEssenceDescriptor, ImageEndOffset)})
    TRY(mxf_set_uint32_item(picture, k, 0));
  if (s.rgba) {
    // G, B and R of 10 bits each, then the terminating zeros.
    const uint8_t layout[16] = {'G', 10, 'B', 10, 'R', 10};
    TRY(mxf_set_item(picture, &MXF_ITEM_K(RGBAEssenceDescriptor, PixelLayout), layout, sizeof layout));
  }
  return true;
}

// Hangs an MPEG-4 sub-descriptor on the picture descriptor. The bit rate and the field or frame
// kind come from the setup; the rest is fixed.
bool XdcamWriter::mpeg4SubDescriptor(MXFMetadataSet* picture, std::string* error)
{
  // Intra-only studio-profile pictures: one VOP a GOV, no B-VOPs.
  MXFMetadataSet* sub;
  TRY(mxf_create_set(m_hm, &g_MPEG4SubDescriptor_set_key, &sub));
  TRY(mxf_add_array_item_strongref(picture, &g_GenericPictureEssenceDescriptor_MPEG4SubDescriptorLink_item_key, sub));
  TRY(mxf_set_boolean_item(sub, &g_MPEG4SubDescriptor_SingleSequence_item_key, 1));
  TRY(mxf_set_boolean_item(sub, &g_MPEG4SubDescriptor_ConstantBVOPs_item_key, 1));
  TRY(mxf_set_uint8_item(sub, &g_MPEG4SubDescriptor_CodedContentType_item_key, m_s.frameLayout == 1 ? 2 : 1));
  TRY(mxf_set_boolean_item(sub, &g_MPEG4SubDescriptor_LowDelay_item_key, 1));
  TRY(mxf_set_boolean_item(sub, &g_MPEG4SubDescriptor_ClosedGOV_item_key, 1));
  TRY(mxf_set_boolean_item(sub, &g_MPEG4SubDescriptor_IdenticalGOV_item_key, 1));
  TRY(mxf_set_uint16_item(sub, &g_MPEG4SubDescriptor_MaxGOV_item_key, 1));
  TRY(mxf_set_uint16_item(sub, &g_MPEG4SubDescriptor_BVOPCount_item_key, 0));
  TRY(mxf_set_uint32_item(sub, &g_MPEG4SubDescriptor_BitRate_item_key, m_s.bitRate));
  TRY(mxf_set_uint8_item(sub, &g_MPEG4SubDescriptor_ProfileLevel_item_key, 0xE2));
  return true;
}

// Removes an H.264 byte stream's SEI and filler units, which AVC-Intra 100
// frames do not carry but an encoder's first frame may (libx264 says who
// made it there): the pictures decode the same.
static void dropSeiAndFiller(std::vector<uint8_t>* stream)
{
  // Works in place: the units that stay are moved to the front and the vector is then shortened.
  // Bytes before the first start code are lost as well.
  std::vector<uint8_t>& b = *stream;
  const size_t n = b.size();
  // Finds 00 00 01 and, when another zero stands before it, returns that zero, so a 4-byte start
  // code moves with its own unit.
  const auto nextUnit = [&](size_t from) { // the start code's first byte, or n
    for (size_t i = from; i + 3 <= n; ++i)
      if (!b[i] && !b[i + 1] && b[i + 2] == 1) return i && !b[i - 1] ? i - 1 : i;
    return n;
  };
  size_t out = 0;
  for (size_t at = nextUnit(0); at < n;) {
    // The start code is 3 bytes long if its third byte is the 1, otherwise 4; the unit's header
    // byte comes next.
    const size_t header = at + (b[at + 2] == 1 ? 3 : 4);
    const size_t end = header < n ? nextUnit(header) : n;
    // A start code at the very end has no header byte; it counts as type 0 and is kept.
    const uint8_t type = header < n ? b[header] & 0x1F : 0;
    // Type 6 is SEI and type 12 is filler data. `out` cannot pass `at`, and memmove allows the two
    // ranges to overlap.
    if (type != 6 && type != 12) {
      memmove(b.data() + out, b.data() + at, end - at);
      out += end - at;
    }
    at = end;
  }
  b.resize(out);
}

// Profile 122 and level 41 are provisional: m_avcSub stays set as a sign that noteAvcProfile still
// has to replace them.
bool XdcamWriter::avcSubDescriptor(MXFMetadataSet* picture, std::string* error)
{
  // The values XAVC files carry (0x2FAF000 is their bit rate); the first
  // picture's sequence parameter set gives the profile and level.
  MXFMetadataSet* sub;
  TRY(mxf_create_set(m_hm, &g_AVCSubDescriptor_set_key, &sub));
  m_avcSub = sub;
  TRY(mxf_add_array_item_strongref(picture, &g_GenericPictureEssenceDescriptor_MPEG4SubDescriptorLink_item_key, sub));
  TRY(mxf_set_uint8_item(sub, &g_AVCSubDescriptor_AVCDecodingDelay_item_key, 1));
  TRY(mxf_set_boolean_item(sub, &g_AVCSubDescriptor_AVCConstantBPictureFlag_item_key, 1));
  TRY(mxf_set_uint8_item(sub, &g_AVCSubDescriptor_AVCCodedContentKind_item_key, 1));
  TRY(mxf_set_boolean_item(sub, &g_AVCSubDescriptor_AVCClosedGOPIndicator_item_key, 0));
  TRY(mxf_set_boolean_item(sub, &g_AVCSubDescriptor_AVCIdenticalGOPIndicator_item_key, 1));
  TRY(mxf_set_uint16_item(sub, &g_AVCSubDescriptor_AVCMaximumGOPSize_item_key, 30));
  TRY(mxf_set_uint16_item(sub, &g_AVCSubDescriptor_AVCMaximumBPictureCount_item_key, 2));
  TRY(mxf_set_uint8_item(sub, &g_AVCSubDescriptor_AVCProfile_item_key, 122));
  TRY(mxf_set_uint32_item(sub, &g_AVCSubDescriptor_AVCMaximumBitrate_item_key, 0x2FAF000));
  TRY(mxf_set_uint8_item(sub, &g_AVCSubDescriptor_AVCProfileConstraint_item_key, 0));
  TRY(mxf_set_uint8_item(sub, &g_AVCSubDescriptor_AVCLevel_item_key, 41));
  TRY(mxf_set_uint8_item(sub, &g_AVCSubDescriptor_AVCMaximumRefFrames_item_key, 2));
  TRY(mxf_set_uint8_item(sub, &g_AVCSubDescriptor_AVCSequenceParameterSetFlag_item_key, 0x30));
  TRY(mxf_set_uint8_item(sub, &g_AVCSubDescriptor_AVCPictureParameterSetFlag_item_key, 0x30));
  TRY(mxf_set_uint32_item(sub, &g_AVCSubDescriptor_AVCAverageBitrate_item_key, 0x2FAF000));
  return true;
}

// Searches a byte stream for its first sequence parameter set and copies the profile, constraint
// and level bytes into the sub-descriptor. This changes the metadata in memory; the header already
// on the disk gets the values with its next rewrite.
bool XdcamWriter::noteAvcProfile(const uint8_t* data, uint32_t size, std::string* error)
{
  // profile_idc, the constraint flags and level_idc follow the SPS unit's
  // header; no emulation byte can fall among them (profile_idc is not 0).
  for (uint32_t i = 0; i + 7 <= size; ++i) {
    // The low five bits of the unit header give the type, 7 being a sequence parameter set. For 00
    // 00 01 67 7A 10 29 the profile is 122, the constraints 0x10 and the level 41.
    if (data[i] || data[i + 1] || data[i + 2] != 1 || (data[i + 3] & 0x1f) != 7) continue;
    TRY(mxf_set_uint8_item(m_avcSub, &g_AVCSubDescriptor_AVCProfile_item_key, data[i + 4]));
    TRY(mxf_set_uint8_item(m_avcSub, &g_AVCSubDescriptor_AVCProfileConstraint_item_key, data[i + 5]));
    TRY(mxf_set_uint8_item(m_avcSub, &g_AVCSubDescriptor_AVCLevel_item_key, data[i + 6]));
    // With the pointer cleared, writePicture no longer searches. A picture without a parameter set
    // leaves it in place, so the next one is searched too.
    m_avcSub = nullptr; // the first one says
    break;
  }
  return true;
}

// Parses the picture for its display position, key-frame distance and flags, and adds an index
// entry. The offsets of that entry are filled in by writePicture after the picture is written. A
// refused picture adds no entry.
bool XdcamWriter::noteMpegPicture(const uint8_t* data, uint32_t size, std::string* error)
{
  Mpeg2GopIndex::Entry g{};
  if (!m_gops.note(m_frames, data, size, 0, 0, &g, error)) return false;
  Entry e{};
  e.display = g.display;
  e.keyOffset = g.keyOffset;
  e.flags = g.flags;
  m_entries.push_back(e);
  return true;
}

// Does for H.264 what noteMpegPicture does for MPEG-2, but the display order of a period is known
// only at its end, so it is settled later. A refusal adds nothing and does not mark the writer as
// failed.
bool XdcamWriter::noteH264Picture(const uint8_t* data, uint32_t size, std::string* error)
{
  H264Order::Picture p;
  std::string why;
  const uint64_t frame = m_frames;
  // A frame the parser refuses leaves the order state as it was.
  if (!m_h264.parse(data, size, &p, &why)) {
    if (error) *error = "picture " + std::to_string(frame) + " " + why;
    return false;
  }
  if (frame == 0 && !p.idr) {
    if (error) *error = "picture 0 does not open the stream with an IDR picture";
    return false;
  }
  if (p.idr) {
    // An IDR picture ends the period before it, so the display positions from the last IDR up to
    // this frame can now be fixed. For frame 0 the range is empty.
    settleH264Display(m_entries, m_h264Order, m_idr, frame);
    m_idr = frame;
  }
  // Random access at an IDR picture (with its sequence set), forward and
  // backward prediction, the kind; shown in the order of its period.
  Entry e{};
  // A provisional position equal to the stored one; settling the period replaces it.
  e.display = int64_t(frame);
  e.flags = p.idr ? uint8_t(0x80 | (p.sequenceSet ? 0x40 : 0)) : p.sliceType == 0 ? 0x22 : p.sliceType == 1 ? 0x13 : 0;
  // The distance back to the period's IDR picture: frame 35 after an IDR at 30 gets -5, the IDR
  // itself 0. The field has one signed byte, so longer distances stay at -128.
  e.keyOffset = int8_t(std::max<int64_t>(-128, int64_t(m_idr) - int64_t(frame)));
  m_entries.push_back(e);
  // Runs parallel to m_entries, one order value for each entry.
  m_h264Order.push_back(p.order);
  return true;
}

// Checks and indexes the picture first, then writes the sound still owed to the previous frame,
// then a body partition if one is due, and last this picture. Refused input returns false with the
// file still usable, whereas a write error goes through fail() and ends writing.
bool XdcamWriter::writePicture(const uint8_t* data, uint32_t size, int64_t timecode, uint32_t userBits,
                               std::string* error)
{
  if (!m_file || m_failed) return fail(error, m_failWhy.empty() ? "the file is not open" : m_failWhy);
  if (!size || size > 0x7FFFFFF0u) {
    if (error) *error = "a picture of " + std::to_string(size) + " bytes";
    return false;
  }
  if ((m_s.xavc && !m_s.hdcamSr) || m_s.avcLongGop) {
    // Movie files keep H.264 as length-prefixed units, their parameter
    // sets aside: the file holds a byte stream.
    if (!h264ByteStream(data, size, m_s.h264Sets, &m_avcFrame)) {
      if (error) *error = "picture " + std::to_string(m_frames) + " is not an H.264 frame";
      return false;
    }
    // From here on `data` points into m_avcFrame, and the size checks below apply to the converted
    // stream.
    data = m_avcFrame.data();
    size = uint32_t(m_avcFrame.size());
    if (m_avcSub && !noteAvcProfile(data, size, error)) return false;
  }
  // Either a fill item still fits behind the picture or the picture fills the slot exactly. With a
  // slot of 51200, sizes up to 51160 pass and so does 51180; those in between leave a gap that no
  // fill item can take.
  if ((m_s.d10 || m_s.xavc) && kKL + size + kKL > m_s.pictureSlot && kKL + size != m_s.pictureSlot) {
    if (error) *error = "a picture of " + std::to_string(size) + " bytes does not fit its slot of " + std::to_string(m_s.pictureSlot);
    return false;
  }
  std::string why;
  if (m_s.avcIntra) {
    // An H.264 byte stream with its parameter sets, zero-padded to the
    // slot (trailing zero bytes end a byte stream).
    if (!avcIntraByteStream(data, size, &m_avcFrame)) m_avcFrame.clear();
    // Done only when the frame is too large for the slot; other frames keep their units.
    if (kKL + m_avcFrame.size() > m_s.pictureSlot) dropSeiAndFiller(&m_avcFrame);
    if (m_avcFrame.empty() || kKL + m_avcFrame.size() > m_s.pictureSlot) {
      if (error) *error = "a picture of " + std::to_string(size) + " bytes is no AVC-Intra frame of its slot";
      return false;
    }
    // Each element must have the same size because the index of these files has no entry for
    // single frames.
    m_avcFrame.resize(m_s.pictureSlot - kKL, 0);
    data = m_avcFrame.data();
    size = uint32_t(m_avcFrame.size());
    // An empty entry keeps m_entries at one for each frame, as recoverCut expects when it shortens
    // the list.
    m_entries.push_back(Entry{});
  } else if (m_s.xavc) {
    m_entries.push_back(Entry{}); // (a constant-size index)
  } else if (m_s.avcLongGop ? !noteH264Picture(data, size, &why) : !noteMpegPicture(data, size, &why)) {
    if (error) *error = why; // refused before anything is written
    return false;
  }
  // The sound was left open so that samples could still arrive after the picture. It must go out
  // before a partition starts, because a partition may stand only between packages.
  if (m_soundOwed && !flushSound(error)) return false;
  // With indexSize 600 a new partition opens before frames 600, 1200 and so on, not before frame
  // 0. Constant-size files have no such partitions.
  if (!m_s.cbr() && m_frames && m_frames % m_s.indexSize == 0 && !writeBodyPartition(error)) return false;

  const uint64_t start = uint64_t(mxf_file_tell(m_file));
  // AVC-Intra packages have no system item; the padded picture fills its slot exactly and needs no
  // fill behind it.
  if (m_s.avcIntra) {
    // The file position of the picture's value, past its key and length.
    m_pictureValues.push_back(start + kKL);
    TRY(mxf_write_essence_element(m_file, &m_pictureKey, 4, data, size));
    ++m_frames;
    m_soundOwed = true;
    return true;
  }
  // System item: the metadata pack, the package set and a fill to 512.
  uint8_t item[512];
  memset(item, 0, sizeof item);
  // 57 bytes: 7 of flags and counter, a 16-byte label, 17 left at zero and 17 for the timecode and
  // user bits.
  putKL(item, kSystemPackKey, 57);
  uint8_t* v = item + kKL;
  v[0] = m_s.systemBitmap;
  v[1] = m_s.rateByte;
  // The low 16 bits of a running package counter, high byte first.
  v[5] = uint8_t(m_continuity >> 8);
  v[6] = uint8_t(m_continuity);
  ++m_continuity;
  memcpy(v + 7, kMultipleMappings.octet, 16);
  uint8_t* user = v + 7 + 16 + 17;
  user[0] = 0x81;
  // A negative timecode counts as 0, and a failed conversion is written as 0 too, so neither stops
  // the picture.
  const uint32_t word = tcconvFramesToBcd(uint32_t(timecode < 0 ? 0 : timecode), m_s.timecodeType);
  const uint32_t packed = word == TCCONV_ERROR ? 0 : word;
  // The packed word goes out lowest byte first: 0x01020304 becomes 04 03 02 01. The drop-frame
  // flag is bit 0x40 of the first of these bytes. The user bits below go out the other way round,
  // highest byte first.
  user[1] = uint8_t(packed) | (m_s.dropFrame ? 0x40 : 0);
  user[2] = uint8_t(packed >> 8);
  user[3] = uint8_t(packed >> 16);
  user[4] = uint8_t(packed >> 24);
  for (int b = 0; b < 4; ++b) user[5 + b] = uint8_t(userBits >> (24 - 8 * b));
  uint8_t* pkg = item + kKL + 57;
  // 35 bytes: a one-byte tag, a two-byte length of 0x0020 and the 32 bytes of the source package's
  // UMID.
  putKL(pkg, kPackageSetKey, 35);
  pkg[kKL] = 0x83;
  pkg[kKL + 1] = 0x00;
  pkg[kKL + 2] = 0x20;
  memcpy(pkg + kKL + 3, m_sourceUmid.octet, 32);
  uint8_t* fill = pkg + kKL + 35;
  // The parts before it take 20 + 57 + 20 + 35 = 132 bytes, so 380 remain: the 20-byte head of the
  // fill and 360 zeros left by the memset.
  const uint32_t fillLen = uint32_t(item + sizeof item - fill);
  putKL(fill, g_KLVFill_key, fillLen - kKL);

  if (mxf_file_write(m_file, item, sizeof item) != sizeof item) return fail(error, "writing a system item failed");
  m_pictureValues.push_back(start + sizeof item + kKL);
  TRY(mxf_write_essence_element(m_file, &m_pictureKey, 4, data, size));
  // In slot layouts the sound must begin at a fixed distance from the package start; otherwise the
  // next KAG boundary will do.
  if (m_s.d10 || m_s.xavc)
    TRY(mxf_fill_to_position(m_file, start + kKag + m_s.pictureSlot));
  else
    TRY(mxf_fill_to_position(m_file, uint64_t(mxf_file_tell(m_file)) + fillAfter(uint64_t(mxf_file_tell(m_file)))));
  // The entry added by the note functions, or the empty one for XAVC, earlier in this call.
  Entry& e = m_entries.back();
  // Counted in essence bytes: m_essenceStart has already been moved past the packs and indexes of
  // the body partitions.
  e.streamOffset = start - m_essenceStart;
  // Where the sound slice starts within the package: the system item, the picture and its fill.
  // The index needs it because it varies with the picture size.
  e.sliceOffset = uint32_t(uint64_t(mxf_file_tell(m_file)) - start);
  // Raised before the sound is written, which is why flushSound works on frame m_frames - 1.
  ++m_frames;
  m_soundOwed = true;
  return true;
}

// Stores the ancillary data for the package whose sound is still owed. Call it after writePicture
// for its frame and before the next one, since that next call writes and clears it. A second call
// in between replaces the first value, and a refused value leaves the stored one as it was.
bool XdcamWriter::setAnc(const std::vector<uint8_t>& value, std::string* error)
{
  // The element and, unless it takes the slot exactly, a fill item after it.
  const uint64_t bytes = kKL + value.size();
  if (!m_s.hasAnc() || value.size() > kMaxAncValue ||
      (m_s.cbr() && bytes != m_s.ancSlot && bytes + kKL > m_s.ancSlot)) {
    if (!m_s.hasAnc()) {
      if (error) *error = "the file has no ancillary-data track";
      return false;
    }
    if (error)
      *error = "ancillary data of " + std::to_string(value.size()) + " bytes does not fit " +
               (m_s.cbr() ? "the slot of " + std::to_string(m_s.ancSlot) : std::string("the 8192 bytes of a frame's"));
    return false;
  }
  m_ancValue = value;
  return true;
}

// Takes interleaved 32-bit samples and appends them as 24-bit ones to the buffers of the named
// channels. Channels may arrive in separate calls and ahead of their pictures, up to the size of a
// buffer.
bool XdcamWriter::addSound(uint32_t first, uint32_t channels, const uint8_t* data, uint32_t samples,
                           std::string* error)
{
  if (!m_file || m_failed) return fail(error, m_failWhy.empty() ? "the file is not open" : m_failWhy);
  if (first + channels > m_s.channels) {
    if (error) *error = "channel " + std::to_string(first + channels) + " is not in the file";
    return false;
  }
  // All channels are checked before any is filled, so a refused call does not leave some channels
  // further ahead than others.
  for (uint32_t c = 0; c < channels; ++c)
    if (size_t(m_soundFill[first + c]) + size_t(samples) * 3 > kChannelBufferBytes) {
      if (error) *error = "sound too far ahead of the pictures (more than the channel buffers hold)";
      return false;
    }
  // One pass: each 32-bit container's top three bytes go to its channel.
  const size_t stride = size_t(channels) * 4;
  for (uint32_t c = 0; c < channels; ++c) {
    uint8_t* out = m_sound[first + c].data() + m_soundFill[first + c];
    // Skips the lowest byte of a little-endian sample: 0x12345600 lies as 00 56 34 12, and 56 34
    // 12 is kept.
    const uint8_t* in = data + size_t(c) * 4 + 1;
    for (uint32_t k = 0; k < samples; ++k, out += 3, in += stride) {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
    }
    m_soundFill[first + c] += samples * 3;
  }
  return true;
}

// Completes the package of the last picture and must run once for each. Samples beyond the frame's
// share stay in the buffers for the next package.
bool XdcamWriter::flushSound(std::string* error)
{
  // The package's samples from each channel's buffer; a channel short of
  // them is made up with silence, never with older samples.
  if (m_s.d10) {
    // One AES3 element: the header, then each sample's eight slots.
    const uint32_t samples = xdcamSamplesForFrame(m_frames - 1, m_s.framesPerSecond);
    // At 25 frames a second 4 + 32 x 1920 = 61444 bytes.
    const uint32_t len = 4 + 32 * samples;
    uint8_t* out = m_soundOut.data();
    putKL(out, m_soundKeys[0], len);
    KVAudioAES3ElementHeader(out + kKL, samples, m_s.framesPerSecond != 25);
    uint8_t* slots = out + kKL + 4;
    // The interleaving call takes two channels at a time, so each pair is first put side by side
    // in m_pair.
    for (uint32_t pair = 0; pair < 4; ++pair) {
      for (uint32_t k = 0; k < 2; ++k) {
        const uint32_t c = pair * 2 + k;
        // Whole samples on hand for this channel, at most the frame's share; from this index on
        // the loop writes zeros.
        const uint32_t have = std::min(samples, m_soundFill[c] / 3);
        const uint8_t* in = m_sound[c].data();
        for (uint32_t i = 0; i < samples; ++i) {
          // Each sample time has 8 bytes, the first channel in bytes 0 to 3 and the second in 4 to
          // 7. The lowest byte of each stays 0, which turns the 24-bit sample back into a 32-bit
          // one.
          uint8_t* w = &m_pair[size_t(i) * 8 + k * 4];
          w[0] = 0;
          w[1] = i < have ? in[i * 3] : 0;
          w[2] = i < have ? in[i * 3 + 1] : 0;
          w[3] = i < have ? in[i * 3 + 2] : 0;
        }
        // Moves the unused rest to the front, so that addSound can go on appending at m_soundFill.
        memmove(m_sound[c].data(), m_sound[c].data() + have * 3, m_soundFill[c] - have * 3);
        m_soundFill[c] -= have * 3;
      }
      KVAudioInterleave32toAES324(slots, m_pair.data(), pair * 2, samples, 1);
    }
    // The slot less two heads and the element gives the length of the fill; the check in open()
    // keeps it from going below zero for the longest frame.
    putKL(out + kKL + len, g_KLVFill_key, m_s.soundSlot - 2 * kKL - len);
    memset(out + 2 * kKL + len, 0, m_s.soundSlot - 2 * kKL - len);
    const uint64_t at = uint64_t(mxf_file_tell(m_file)) + kKL;
    if (mxf_file_write(m_file, out, m_s.soundSlot) != m_s.soundSlot)
      return fail(error, "writing the sound of frame " + std::to_string(m_frames - 1) + " failed");
    m_soundValues.push_back(at);
    if (m_s.hasAnc() && !writeAnc(error)) return false;
    m_soundOwed = false;
    // Noted only once the last byte of the package has been handed over, as recoverCut uses this
    // list to find whole packages.
    m_packageEnds.push_back(uint64_t(mxf_file_tell(m_file)));
    return true;
  }
  const uint32_t n = xdcamSamplesForFrame(m_frames - 1, m_s.framesPerSecond) * 3;
  uint8_t* out = m_soundOut.data();
  for (uint32_t c = 0; c < m_s.channels; ++c, out += m_s.soundSlot) {
    // The element states the full length of the frame even if the channel has fewer bytes; the
    // silence below makes up the difference.
    putKL(out, m_soundKeys[c], n);
    const uint32_t have = std::min(n, m_soundFill[c]);
    memcpy(out + kKL, m_sound[c].data(), have);
    memset(out + kKL + have, 0, n - have);
    memmove(m_sound[c].data(), m_sound[c].data() + have, m_soundFill[c] - have);
    m_soundFill[c] -= have;
    if (m_s.soundSlot == kKL + n) continue; // (KAG 1: no fill)
    // With a slot of 6144 and 5760 bytes of samples the fill has 6144 - 40 - 5760 = 344 bytes.
    putKL(out + kKL + n, g_KLVFill_key, m_s.soundSlot - 2 * kKL - n);
    memset(out + 2 * kKL + n, 0, m_s.soundSlot - 2 * kKL - n);
  }
  const uint64_t at = uint64_t(mxf_file_tell(m_file)) + kKL;
  if (mxf_file_write(m_file, m_soundOut.data(), uint32_t(m_soundOut.size())) != m_soundOut.size())
    return fail(error, "writing the sound of frame " + std::to_string(m_frames - 1) + " failed");
  m_soundValues.push_back(at);
  if (m_s.hasAnc()) {
    if (!writeAnc(error)) return false;
  } else if (m_s.xavc) {
    // XAVC packages without ancillary data end in 512 bytes of fill, which writeCbrIndex counts in
    // its edit unit.
    TRY(mxf_fill_to_position(m_file, uint64_t(mxf_file_tell(m_file)) + kKag));
  }
  m_soundOwed = false;
  m_packageEnds.push_back(uint64_t(mxf_file_tell(m_file)));
  return true;
}

// Written for each package, even with no data, so that every package has the element its index
// describes.
bool XdcamWriter::writeAnc(std::string* error)
{
  // The element (empty before captions start) and its fill: to the
  // slot's end, or to the next KAG boundary, the one after when fewer
  // bytes than a fill item's key and length remain.
  const uint64_t start = uint64_t(mxf_file_tell(m_file));
  const uint32_t n = uint32_t(m_ancValue.size());
  uint8_t kl[kKL];
  putKL(kl, kAncKey, n);
  if (mxf_file_write(m_file, kl, kKL) != kKL || (n && mxf_file_write(m_file, m_ancValue.data(), n) != n))
    return fail(error, "writing the ancillary data of frame " + std::to_string(m_frames - 1) + " failed");
  m_ancValues.push_back(start + kKL);
  // Cleared so that a frame without new data does not repeat the captions of the one before.
  m_ancValue.clear();
  const uint64_t end = start + kKL + n;
  // In a file without fixed sizes, 100 bytes from an aligned start end at 120 and are filled to
  // 512; 480 bytes end at 500, too close to the boundary, and are filled to 1024. An end already
  // on the grid gets no fill.
  const uint64_t to = m_s.cbr() ? start + m_s.ancSlot : end % kKag ? end + fillAfter(end) : end;
  if (end != to) TRY(mxf_fill_to_position(m_file, to));
  return true;
}

// Makes the segment head for pictures of variable size; the caller frees it, and a failure gives
// null. The picture's delta entry has -1 in the position field, which tells readers to apply the
// temporal offset, as it is stored in coding order.
MXFIndexTableSegment* XdcamWriter::newSegment(uint64_t first, uint64_t count)
{
  MXFIndexTableSegment* seg = nullptr;
  if (!mxf_create_index_table_segment(&seg)) return nullptr;
  seg->indexEditRate = m_s.editRate;
  seg->indexStartPosition = int64_t(first);
  seg->indexDuration = int64_t(count);
  // Zero means that edit units differ in size and are found through the entries.
  seg->editUnitByteCount = 0;
  seg->indexSID = kIndexSID;
  seg->bodySID = kBodySID;
  seg->sliceCount = 1;
  // The system item, the picture after it, each channel's slot in the
  // sound slice.
  bool ok = mxf_add_delta_entry(seg, 0, 0, 0) && mxf_add_delta_entry(seg, -1, 0, kKag);
  // Sound offsets count from the entry's slice offset, so only that one number varies. With slots
  // of 6144 bytes, channel 2 starts 12288 bytes into the slice.
  for (uint32_t i = 0; i < m_s.channels; ++i) ok = ok && mxf_add_delta_entry(seg, 0, 1, i * m_s.soundSlot);
  if (m_s.hasAnc()) ok = ok && mxf_add_delta_entry(seg, 0, 1, m_s.channels * m_s.soundSlot);
  if (!ok) mxf_free_index_table_segment(&seg);
  return seg;
}

// A rehearsal of writeIndex that adds up segment and fill sizes without writing. Both must split
// and pad in the same way, or writeBodyPartition will find a size other than the one it stated.
// 1000 frames with 600 a segment give segments of 600 and 400. A failure returns 0.
uint64_t XdcamWriter::indexBytes(uint64_t first, uint64_t count, uint64_t perSegment)
{
  uint64_t bytes = 0;
  for (uint64_t at = first; at < first + count; at += perSegment) {
    const uint64_t n = std::min(perSegment, first + count - at);
    MXFIndexTableSegment* seg = newSegment(at, n);
    if (!seg) return 0;
    bytes += mxf_index_table_segment_size(m_file, seg, uint32_t(n));
    mxf_free_index_table_segment(&seg);
    // Measured from the start of the index, as in writeIndex, and at least a fill head even when
    // the segment ends on the grid.
    bytes += fillAfter(bytes);
  }
  return bytes;
}

// Writes the entries of `count` frames from `first` on, in segments of indexSize, each followed by
// its fill. The display positions must be settled before the call.
bool XdcamWriter::writeIndex(uint64_t first, uint64_t count, bool footer, std::string* error)
{
  // Temporal offsets: where each display position is stored.
  std::vector<int8_t> temporal(count, 0);
  // Goes through all entries, since a picture shown in this range may be stored outside it.
  for (uint64_t i = 0; i < m_entries.size(); ++i) {
    // For pictures stored as 0, 3, 1, 2 in display order, the one shown at 1 is stored at 2, so
    // position 1 gets +1, and position 3 gets -2.
    const int64_t d = m_entries[i].display;
    if (d >= int64_t(first) && d < int64_t(first + count)) temporal[d - int64_t(first)] = int8_t(int64_t(i) - d);
  }
  const uint64_t perSegment = m_s.indexSize;
  const uint64_t indexStart = uint64_t(mxf_file_tell(m_file));
  for (uint64_t at = first; at < first + count; at += perSegment) {
    const uint64_t n = std::min(perSegment, first + count - at);
    MXFIndexTableSegment* seg = newSegment(at, n);
    TRY(seg);
    const bool ok = mxf_write_index_table_segment_header(m_file, seg, uint32_t(n));
    mxf_free_index_table_segment(&seg);
    TRY(ok);
    for (uint64_t f = at; f < at + n; ++f) {
      const Entry& src = m_entries[f];
      MXFIndexEntry e{};
      // The temporal offset belongs to display position f, while the other fields of this entry
      // describe the picture stored at f.
      e.temporalOffset = temporal[f - first];
      e.keyFrameOffset = src.keyOffset;
      e.flags = src.flags;
      e.streamOffset = src.streamOffset;
      e.sliceCount = 1;
      e.sliceOffset[0] = src.sliceOffset;
      TRY(mxf_write_index_entry(m_file, &e));
    }
    const uint64_t here = uint64_t(mxf_file_tell(m_file));
    TRY(mxf_fill_to_position(m_file, here + fillAfter(here - indexStart)));
  }
  (void)footer;
  return true;
}

// Runs twice on the same place: before the essence with a duration of 0 and from close() with the
// final count. It must take the same number of bytes each time, or it would overwrite what
// follows.
bool XdcamWriter::writeCbrIndex(std::string* error)
{
  // Every edit unit of one size: the system item, the picture's slot, the
  // sound's.
  MXFIndexTableSegment* seg = nullptr;
  TRY(mxf_create_index_table_segment(&seg));
  seg->indexEditRate = m_s.editRate;
  seg->indexStartPosition = 0;
  seg->indexDuration = int64_t(m_frames);
  seg->indexSID = kIndexSID;
  seg->bodySID = kBodySID;
  bool ok = mxf_add_delta_entry(seg, 0, 0, 0);
  if (m_s.avcIntra) {
    // The picture, then each channel's element.
    seg->editUnitByteCount = m_s.pictureSlot + m_s.channels * m_s.soundSlot + (m_s.anc ? m_s.ancSlot : 0);
    // The picture lies at offset 0 and channel c at the picture slot plus c sound slots.
    for (uint32_t c = 0; c < m_s.channels; ++c) ok = ok && mxf_add_delta_entry(seg, 0, 0, m_s.pictureSlot + c * m_s.soundSlot);
    if (m_s.anc) ok = ok && mxf_add_delta_entry(seg, 0, 0, m_s.pictureSlot + m_s.channels * m_s.soundSlot);
  } else if (m_s.xavc) {
    // System item, picture, each channel's slot, the closing 512 bytes
    // (HDCAM SR: the ancillary block).
    const uint32_t sound = kKag + m_s.pictureSlot;
    // Must equal exactly what writePicture and flushSound put out for one package, because a
    // reader finds frame n by multiplying this number by n.
    seg->editUnitByteCount = sound + m_s.channels * m_s.soundSlot + (m_s.hasAnc() ? m_s.ancSlot : kKag);
    ok = ok && mxf_add_delta_entry(seg, 0, 0, kKag);
    for (uint32_t c = 0; c < m_s.channels; ++c) ok = ok && mxf_add_delta_entry(seg, 0, 0, sound + c * m_s.soundSlot);
    if (m_s.hasAnc()) ok = ok && mxf_add_delta_entry(seg, 0, 0, sound + m_s.channels * m_s.soundSlot);
  } else {
    // D-10 has a single sound slot for its eight channels.
    seg->editUnitByteCount = kKag + m_s.pictureSlot + m_s.soundSlot + (m_s.anc ? m_s.ancSlot : 0);
    ok = ok && mxf_add_delta_entry(seg, 0, 0, kKag) && mxf_add_delta_entry(seg, 0, 0, kKag + m_s.pictureSlot);
    if (m_s.anc) ok = ok && mxf_add_delta_entry(seg, 0, 0, kKag + m_s.pictureSlot + m_s.soundSlot);
  }
  // No entries are passed: the edit unit size and the delta entries are enough.
  ok = ok && mxf_write_index_table_segment_header(m_file, seg, 0);
  mxf_free_index_table_segment(&seg);
  TRY(ok);
  if (m_s.avcIntra || m_s.xavc) return true; // KAG 1, or XAVC's fill to its essence
  const uint64_t here = uint64_t(mxf_file_tell(m_file));
  uint32_t gap = kKag - uint32_t(here % kKag);
  if (gap < kKL) gap += kKag;
  TRY(mxf_fill_to_position(m_file, here + gap));
  return true;
}

// Opens the partition for the coming packages and puts into it the index of the pictures since the
// last one. Called between packages, with no sound owed.
bool XdcamWriter::writeBodyPartition(std::string* error)
{
  const uint64_t first = m_indexed, count = m_frames - m_indexed;
  if (m_s.avcLongGop) settleH264Display(m_entries, m_h264Order, m_idr, m_frames); // (the period so far)
  MXFPartition* body = nullptr;
  TRY(mxf_append_new_from_partition(m_partitions, m_header, &body));
  mxf_set_partition_key(body, MXF_BODY_PARTITION, MXF_CLOSED_COMPLETE);
  body->bodySID = kBodySID;
  body->indexSID = kIndexSID;
  const uint64_t here = uint64_t(mxf_file_tell(m_file));
  // The essence bytes written so far, without the packs and indexes in between.
  body->bodyOffset = here - m_essenceStart;
  // The pack states its index's size, known before it is written.
  body->indexByteCount = indexBytes(first, count, m_s.indexSize);
  TRY(mxf_write_partition(m_file, m_partitions, body));
  const uint64_t afterPack = uint64_t(mxf_file_tell(m_file));
  TRY(mxf_fill_to_position(m_file, afterPack + fillAfter(afterPack)));
  const uint64_t indexAt = uint64_t(mxf_file_tell(m_file));
  if (!writeIndex(first, count, false, error)) return false;
  // The pack with the stated size is already on the disk, so a difference would mislead readers
  // and counts as a failure.
  if (uint64_t(mxf_file_tell(m_file)) - indexAt != body->indexByteCount)
    return fail(error, "a body partition's index is not of its stated size");
  // Takes the partition's own bytes out of the essence count. With essence from 8704 and a
  // partition of 10240 bytes at 1032704, the start becomes 18944, so the next package at 1042944
  // has offset 1024000, the same as this partition's body offset.
  m_essenceStart += uint64_t(mxf_file_tell(m_file)) - here;
  m_indexed = m_frames;
  // Keeps the header on the disk at the number of frames written so far while the file still
  // grows.
  if (m_s.liveDurations && !m_s.noSeeks && !rewriteHeader(int64_t(m_frames), error)) return false;
  return true;
}

// Puts the final or current frame count into every collected set. A source origin that is not
// between 0 and the duration is replaced by 0.
void XdcamWriter::setDurations(int64_t duration)
{
  const int64_t origin = m_sourceOrigin > 0 && m_sourceOrigin < duration ? m_sourceOrigin : 0;
  for (MXFMetadataSet* t : m_sourceTracks) mxf_set_int64_item(t, &MXF_ITEM_K(Track, Origin), origin);
  for (MXFMetadataSet* s : m_durationSets) {
    // The list mixes sequences and components, which have Duration, with descriptors, which have
    // ContainerDuration, so each set is asked which item it holds.
    if (mxf_get_item(s, &MXF_ITEM_K(StructuralComponent, Duration), nullptr))
      mxf_set_int64_item(s, &MXF_ITEM_K(StructuralComponent, Duration), duration);
    if (mxf_get_item(s, &MXF_ITEM_K(FileDescriptor, ContainerDuration), nullptr))
      mxf_set_int64_item(s, &MXF_ITEM_K(FileDescriptor, ContainerDuration), duration);
  }
}

// Overwrites the metadata where it stands and returns to the old position, so writing can go on at
// the end. It needs a file that allows seeking; the callers check that.
bool XdcamWriter::rewriteHeader(int64_t duration, std::string* error)
{
  setDurations(duration);
  const int64_t end = mxf_file_tell(m_file);
  TRY(mxf_file_seek(m_file, int64_t(m_headerMetadataPos), SEEK_SET));
  TRY(mxf_write_header_metadata(m_file, m_hm));
  TRY(mxf_file_seek(m_file, end, SEEK_SET));
  return true;
}

// After a failed write (a full disk, a size limit): the file is cut after
// the last package wholly on the disk, and the index, footer and header
// are written for those packages. False when not even that is possible.
bool XdcamWriter::recoverCut()
{
  // The real size counts, since a failed write may have left part of a package behind.
  const int64_t disk = mxf_file_size(m_file);
  if (disk < 0 || m_s.noSeeks) return false;
  // Counts the packages whose end lies within the file. With ends at 1000, 2000 and 3000 and a
  // size of 2500, two are whole and the cut comes at 2000.
  size_t whole = 0;
  while (whole < m_packageEnds.size() && m_packageEnds[whole] <= uint64_t(disk)) ++whole;
  // With no whole package the file is cut back to where the essence begins.
  const uint64_t end = whole ? m_packageEnds[whole - 1] : m_firstEssence;
  // Partitions that began past the cut go with it.
  while (m_partitions->count > 1 && m_partitions->items[m_partitions->count - 1]->thisPartition >= end)
    free(m_partitions->items[--m_partitions->count]);
  if (!mxf_file_truncate(m_file, int64_t(end)) || !mxf_file_seek(m_file, int64_t(end), SEEK_SET)) return false;
  // Kept for close(), which returns to this point if the footer does not fit either.
  m_cutEnd = end;
  // Lets the writing functions run again; m_failWhy stays, so close() still reports the original
  // reason.
  m_failed = false;
  m_frames = whole;
  // Also drops an entry that was added for a picture whose writing never finished.
  m_entries.resize(whole);
  m_indexed = std::min<uint64_t>(m_indexed, whole);
  m_soundOwed = false;
  return true;
}

// Writes the owed sound, the footer and the final header, then releases everything. Returns false
// with the first reason if anything failed, even when the cut left a shorter file that is
// complete. A second call finds no file and returns true.
bool XdcamWriter::close(std::string* error)
{
  if (!m_file) return true;
  bool ok = !m_failed;
  std::string why = m_failWhy;
  const bool cut = !ok && recoverCut();
  // Passes its argument through and records the first failure alone, so problems during recovery
  // do not hide the original reason.
  const auto step = [&](bool done) {
    if (!done && ok) {
      ok = false;
      why = m_failWhy;
    }
    return done;
  };
  bool recovered = cut;
  // The last picture has no successor to write its sound, so that happens here. The null argument
  // is enough because the reason is read from m_failWhy.
  if (ok && m_soundOwed && !step(flushSound(nullptr))) recovered = recoverCut(); // cut before that package
  if (ok || recovered) {
    // Footer: the index of every frame, then the random index pack.
    const auto footer = [&](std::string* error) -> bool {
      MXFPartition* foot = nullptr;
      TRY(mxf_append_new_from_partition(m_partitions, m_header, &foot));
      mxf_set_partition_key(foot, MXF_FOOTER_PARTITION, MXF_CLOSED_COMPLETE);
      if (m_s.cbr()) {
        // The index stands before the essence: only its duration changes.
        TRY(mxf_write_partition(m_file, m_partitions, foot));
        // What follows a partition pack starts on the KAG: readers step to
        // it (mediainfo took a file without this fill for a cut one).
        const uint64_t afterPack = uint64_t(mxf_file_tell(m_file));
        if (!m_s.avcIntra && afterPack % kKag) TRY(mxf_fill_to_position(m_file, afterPack + fillAfter(afterPack)));
        TRY(mxf_write_rip(m_file, m_partitions));
        // A file that allows no seeking ends here; its index and header keep what was written at
        // the start.
        if (m_s.noSeeks) return true;
        const int64_t end = mxf_file_tell(m_file);
        // m_frames now holds the final count, so the same index is written over the first one with
        // the real duration.
        TRY(mxf_file_seek(m_file, int64_t(m_cbrIndexPos), SEEK_SET));
        if (!writeCbrIndex(error)) return false;
        TRY(mxf_file_seek(m_file, end, SEEK_SET));
        if (!rewriteHeader(int64_t(m_frames), error)) return false;
        // Rewrites the packs, which could not know the later partitions when they were first
        // written.
        TRY(mxf_update_partitions(m_file, m_partitions));
        return true;
      }
      foot->indexSID = kIndexSID;
      // The last period has no following IDR picture to settle it, so its display order is fixed
      // here.
      if (m_s.avcLongGop) settleH264Display(m_entries, m_h264Order, m_idr, m_frames);
      // Covers all frames from 0, while each body partition holds only its own stretch. Offsets
      // for H.264 periods split by a partition are complete only here.
      foot->indexByteCount = indexBytes(0, m_frames, m_s.indexSize);
      TRY(mxf_write_partition(m_file, m_partitions, foot));
      const uint64_t afterPack = uint64_t(mxf_file_tell(m_file));
      TRY(mxf_fill_to_position(m_file, afterPack + fillAfter(afterPack)));
      if (!writeIndex(0, m_frames, true, error)) return false;
      TRY(mxf_write_rip(m_file, m_partitions));
      if (!m_s.noSeeks) {
        // The header turns from open to closed only now that the durations about to be written are
        // final.
        mxf_set_partition_key(m_header, MXF_HEADER_PARTITION, MXF_CLOSED_COMPLETE);
        if (!rewriteHeader(int64_t(m_frames), error)) return false;
        TRY(mxf_update_partitions(m_file, m_partitions));
      }
      return true;
    };
    if (!step(footer(nullptr)) && recovered) {
      // No room for the footer either: the file ends with its packages and
      // the header, rewritten in place, gives their durations.
      while (m_partitions->count > 1 && m_partitions->items[m_partitions->count - 1]->thisPartition >= m_cutEnd)
        free(m_partitions->items[--m_partitions->count]);
      // fail() set this again when the footer failed; it is cleared for the last attempt at the
      // header, whose own result is not checked.
      m_failed = false;
      if (mxf_file_truncate(m_file, int64_t(m_cutEnd)) && mxf_file_seek(m_file, int64_t(m_cutEnd), SEEK_SET))
        rewriteHeader(int64_t(m_frames), nullptr);
    }
  }
  // A close can report an error that earlier writes did not, so it counts as a failure of its own
  // if nothing failed before.
  if (!mxf_file_close(&m_file) && ok) {
    ok = false;
    why = "closing the file failed";
  }
  mxf_free_header_metadata(&m_hm);
  mxf_free_data_model(&m_dm);
  mxf_free_file_partitions(&m_partitions);
  m_header = nullptr;
  // These lists and the pointers below refer to sets of the metadata just freed and must not
  // outlive it.
  m_durationSets.clear();
  m_sourceTracks.clear();
  m_pictureSet = nullptr;
  m_avcSub = nullptr;
  if (!ok && error) *error = why;
  return ok;
}

} // namespace mxfw

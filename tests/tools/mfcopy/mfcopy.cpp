// mfcopy: copies a media file into a new file of another type through the
// host: the source is read with mfReadFrame, the target created by the
// plug-in that offers TYPE and written with mfWriteFrame.
//   mfcopy [options] SRC DST TYPE
//   -v FCC      video handler code of the target (four characters)
//   -a FCC      sound code of the target (four characters: "sowt" writes
//               compressed sound as PCM)
//   -p          write the sound pair by pair (else all channels at once)
//   -k          keep what was written when the copy fails (else removed)
//   -i          interleaved: frame by frame, the picture, then the samples
//               of its time pair by pair (else all pictures, then the sound)
//   -u FCC      pictures decoded by the host into FCC ("yuv2" 8-bit 4:2:2,
//               "BGRA" 32-bit) and written as such (else stored frames);
//               with -v the host encodes them into that compression
//   -re         at the pictures' rate, as a recorder hands them on: picture
//               n is written no sooner than n frame durations after the first
//   -speed N    with -re, at N times the pictures' rate (a whole number)
//   -b BITS     bits of the written samples (16, 24 or 32; else the source's)
//   -t TC -y T  start timecode "HH:MM:SS:FF" of timecode type T (8 for 25,
//               4 for 29.97 drop frame, 1 for 24 ...)
//   -m ID=TEXT  an information text (19 project, 67 take, 25 originator ...)
//   -o N=VALUE  codec option N of the target set to VALUE before the
//               formats (7 data rate, 8 key-frame interval, 35 audio bit rate;
//               for a live H.264 publisher 34 the profile: 66, 77, 100)
// Sound is copied in the sample counts of 29.97 frames; AAC sound passes as
// the source stores it, unit by unit, to a target that takes such units
// (unless -a or -b asks for samples).
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "clipcore.h"
#include "kvutil.h"
#include "tcconv.h"

namespace {

// A name as the messages show it: no passwords or keys.
std::string shown(const char* name)
{
  std::string out(mfLogName(name, nullptr, 0) + 1, '\0');
  out.resize(mfLogName(name, &out[0], out.size()));
  return out;
}

int usage()
{
  fprintf(stderr, "usage: mfcopy [-v FCC] [-a FCC] [-p] [-i] [-re [-speed N]] [-k] [-b BITS] [-t HH:MM:SS:FF -y TYPE] [-m ID=TEXT] [-o N=VALUE] [-u yuv2|BGRA] SRC DST TYPE\n");
  return 2;
}

void setText(XJQINFO* info, int id, const char* text)
{
  if (id < 0 || id >= XJQINFO_TEXT_COUNT) return;
  KVFree(info->text[id]);
  const size_t n = strlen(text) + 1;
  info->text[id] = static_cast<char*>(KVAlloc(n));
  if (info->text[id]) memcpy(info->text[id], text, n);
}

} // namespace

int main(int argc, char** argv)
{
  const char* fcc = nullptr;
  const char* afcc = nullptr;
  const char* ufcc = nullptr;
  const char* tc = nullptr;
  uint32_t tcType = 0, bits = 0;
  bool pairs = false, interleave = false, keep = false, realtime = false;
  uint64_t speed = 1;
  std::vector<std::pair<int, std::string>> texts;
  std::vector<std::pair<uint32_t, uint32_t>> options;
  std::vector<const char*> args;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-v") == 0 && i + 1 < argc) fcc = argv[++i];
    else if (strcmp(argv[i], "-a") == 0 && i + 1 < argc) afcc = argv[++i];
    else if (strcmp(argv[i], "-u") == 0 && i + 1 < argc) ufcc = argv[++i];
    else if (strcmp(argv[i], "-p") == 0) pairs = true;
    else if (strcmp(argv[i], "-i") == 0) interleave = pairs = true;
    else if (strcmp(argv[i], "-k") == 0) keep = true;
    else if (strcmp(argv[i], "-re") == 0) realtime = true;
    else if (strcmp(argv[i], "-speed") == 0 && i + 1 < argc) {
      char* end = nullptr;
      speed = strtoull(argv[++i], &end, 10);
      if (!speed || speed > 100 || !end || *end) return usage();
    }
    else if (strcmp(argv[i], "-b") == 0 && i + 1 < argc) bits = uint32_t(strtoul(argv[++i], nullptr, 10));
    else if (strcmp(argv[i], "-t") == 0 && i + 1 < argc) tc = argv[++i];
    else if (strcmp(argv[i], "-y") == 0 && i + 1 < argc) tcType = uint32_t(strtoul(argv[++i], nullptr, 10));
    else if (strcmp(argv[i], "-m") == 0 && i + 1 < argc) {
      const char* eq = strchr(argv[++i], '=');
      if (!eq) return usage();
      texts.emplace_back(atoi(argv[i]), eq + 1);
    } else if (strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long option = strtoul(argv[++i], &end, 10);
      if (!end || *end != '=' || end == argv[i]) return usage();
      const char* value = end + 1;
      const unsigned long v = strtoul(value, &end, 10);
      if (!*value || *end) return usage();
      options.emplace_back(uint32_t(option), uint32_t(v));
    } else args.push_back(argv[i]);
  }
  // A file over the size limit answers EFBIG, which is reported, rather
  // than ending the program.
  signal(SIGXFSZ, SIG_IGN);
  if (args.size() != 3 || (fcc && strlen(fcc) != 4) || (afcc && strlen(afcc) != 4) ||
      (ufcc && strcmp(ufcc, "yuv2") != 0 && strcmp(ufcc, "BGRA") != 0))
    return usage();
  const uint32_t type = uint32_t(strtoul(args[2], nullptr, 0));

  MFHANDLE src = mfOpen(args[0], KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  if (!src) {
    fprintf(stderr, "mfcopy: cannot open %s\n", shown(args[0]).c_str());
    return 1;
  }
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  XJQAUDIO aud{};
  XJQINFO info;
  xjqInfoInit(&info);
  uint32_t videoMask = 0, audioMask = 0;
  mfChannels(&src, &videoMask, &audioMask, nullptr);
  mfGetFileInfo(&src, videoMask | audioMask, &sys, &vid, &aud, &info);
  // The source's description belongs to the source; a new one is made.
  setText(&info, 29, "");
  KVFree(info.text[29]);
  info.text[29] = nullptr;
  for (const auto& t : texts) setText(&info, t.first, t.second.c_str());
  if (tc) {
    uint32_t frames = 0;
    if (tcconvTextToFrames(tc, TCCONV_FMT_TEXT | (tcType & 0xFF), &frames) == TCCONV_ERROR) {
      fprintf(stderr, "mfcopy: bad timecode %s\n", tc);
      mfClose(&src);
      return 2;
    }
    xjqInfoSetNumber(&info, XJQID_TIMECODE, int32_t(frames));
    xjqInfoSetNumber(&info, XJQID_USERBITS, 0);
    xjqInfoSetNumber(&info, XJQID_TIMECODE_TYPE, int32_t(tcType));
  }
  const uint32_t srcBits = aud.wfx.bitsPerSample;
  if (bits) aud.wfx.bitsPerSample = uint16_t(bits);
  if (fcc) {
    memcpy(&vid.fccHandler, fcc, 4);
    memcpy(&vid.bmi.compression, fcc, 4);
  }
  if (afcc) memcpy(&aud.fccHandler, afcc, 4);
  XJQVIDEO encodeFrom{};
  if (ufcc && videoMask) {
    // The host decodes the pictures into the layout asked for.
    const bool rgb = strcmp(ufcc, "BGRA") == 0;
    XJQVIDEO want = vid;
    want.bmi.size = 40;
    want.bmi.bitCount = rgb ? 32 : 16;
    want.bmi.compression = rgb ? 0 : XJQ_FCC('y', 'u', 'v', '2');
    want.fccHandler = want.bmi.compression;
    const uint32_t h = uint32_t(want.bmi.height < 0 ? -want.bmi.height : want.bmi.height);
    // RGB rows top first, as the 4:2:2 ones are.
    if (rgb) want.bmi.height = -int32_t(h);
    want.bmi.sizeImage = h * uint32_t(want.bmi.width) * (rgb ? 4 : 2);
    want.bytesPerLine = uint32_t(want.bmi.width) * (rgb ? 4 : 2);
    if (mfSetSysInfo(&src, videoMask, nullptr, &want, nullptr, nullptr) != 0) {
      fprintf(stderr, "mfcopy: the source cannot give %s pictures\n", ufcc);
      mfClose(&src);
      return 1;
    }
    // With -v the file keeps that compression and the host encodes the
    // pictures into it; else the file stores them as they come.
    if (fcc) {
      vid.bmi.sizeImage = want.bmi.sizeImage;
      encodeFrom = want;
    } else {
      vid = want;
    }
  }

  MFHANDLE dst = mfOpen(args[1], KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, type);
  if (!dst) {
    fprintf(stderr, "mfcopy: cannot create %s as type %u\n", shown(args[1]).c_str(), type);
    mfClose(&src);
    return 1;
  }
  int status = 0;
  // Codec options through the host (its encoder for a live publisher
  // takes them too): the number in both words the writers read it from.
  for (const auto& o : options) {
    CODEC_DESCRIPTION desc{};
    mfSetCodecOption(&dst, 0x7FFFFFFFu, o.first, o.first, o.second, &desc);
  }
  // AAC sound passes as the source stores it when the target takes such
  // units and nothing asks for other samples: every pair a track of its
  // own, all of one configuration and priming. Else it is decoded here and
  // encoded there.
  const uint32_t soundPairs = (aud.wfx.channels + 1u) / 2u;
  const auto pairMask = [&](uint32_t p) { return (aud.wfx.channels - 2 * p >= 2 ? 3u : 1u) << (2 * p); };
  std::vector<uint8_t> unit(1 << 16);
  bool storedUnits = false;
  {
    CAMediaFile* target = mfGetObject(&dst);
    storedUnits = audioMask && aud.wfx.samplesPerSec && !afcc && !bits && soundPairs && soundPairs <= 16 &&
                  target && target->GetAudItem(MF_AUDITEM_STORED_AAC, 0) == 1;
    std::vector<uint8_t> config;
    int64_t priming = 0;
    for (uint32_t p = 0; p < soundPairs && storedUnits; ++p) {
      uint8_t asc[64];
      DFRAME rec;
      memset(&rec, 0, sizeof rec);
      rec.version = DFRAME_VERSION;
      rec.data = unit.data();
      rec.capacity = uint32_t(unit.size());
      // A reader that does not know the request leaves the room as given.
      rec.aux = asc;
      rec.auxSize = sizeof asc;
      rec.position = 1;
      storedUnits = mfReadFrame(&src, 0, 1, pairMask(p), MF_READ_AUDIO | MF_READ_STORED_UNIT, &rec, nullptr) == 0 &&
                    rec.auxSize >= 2 && rec.auxSize < sizeof asc && rec.position <= 0 && rec.framesLeft > 0;
      if (!storedUnits) break;
      if (p == 0) config.assign(asc, asc + rec.auxSize), priming = -rec.position;
      storedUnits = config == std::vector<uint8_t>(asc, asc + rec.auxSize) && priming == -rec.position;
    }
    if (storedUnits) {
      aud.wfx.formatTag = MF_WAVE_RAW_AAC;
      aud.wfx.extraSize = uint16_t(config.size());
      memcpy(aud.extra, config.data(), config.size());
      aud.start = uint32_t(priming);
    }
  }
  if (mfSetFileInfo(&dst, videoMask | audioMask, &sys, videoMask ? &vid : nullptr, audioMask ? &aud : nullptr, &info) != 0) {
    fprintf(stderr, "mfcopy: the target refuses the format\n");
    status = 1;
  }
  if (!status && encodeFrom.bmi.size && mfSetSysInfo(&dst, videoMask, nullptr, &encodeFrom, nullptr, nullptr) != 0) {
    fprintf(stderr, "mfcopy: the target cannot encode %s pictures\n", ufcc);
    status = 1;
  }
  for (char*& t : info.text) {
    KVFree(t);
    t = nullptr;
  }

  // Video, frame by frame.
  // A reader may want more room than the picture (a stored frame read
  // whole wants a sector beyond it): its size answer says how much.
  uint32_t uncBytes = ufcc ? vid.bmi.sizeImage : 0;
  if (ufcc && videoMask) {
    const uint32_t asked = mfReadFrameUnc(&src, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr, 0);
    if (asked > uncBytes && asked < 0xFFFFFFF0u) uncBytes = asked;
  }
  const uint32_t firstSize = !videoMask ? 0 : ufcc ? uncBytes : mfReadFrame(&src, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
  std::vector<uint8_t> buf(firstSize ? firstSize : 1);
  uint32_t nextPicture = 0;
  const auto started = std::chrono::steady_clock::now();
  const auto copyPicture = [&](uint32_t f) {
    if (realtime && vid.rate && vid.scale)
      std::this_thread::sleep_until(started +
                                    std::chrono::microseconds(uint64_t(f) * vid.scale * 1000000 / vid.rate / speed));
    DFRAME rec;
    memset(&rec, 0, sizeof rec);
    rec.version = DFRAME_VERSION;
    // Each frame's own size: a later frame may be larger than the first.
    const uint32_t need = ufcc ? uncBytes : mfReadFrame(&src, f, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
    if (need > buf.size() && need < 0xFFFFFFF0u) buf.resize(need);
    rec.data = buf.data();
    rec.capacity = uint32_t(buf.size());
    uint32_t e = ufcc ? mfReadFrameUnc(&src, f, 1, 1, MF_READ_VIDEO, &rec, nullptr, 0)
                      : mfReadFrame(&src, f, 1, 1, MF_READ_VIDEO, &rec, nullptr);
    if (!e)
      e = encodeFrom.bmi.size ? mfWriteFrameUnc(&dst, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, &rec, nullptr, 0)
                              : mfWriteFrame(&dst, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, &rec, nullptr);
    if (e) {
      fprintf(stderr, "mfcopy: video frame %u: error 0x%08X\n", f, e);
      status = 1;
    }
    nextPicture = f + 1;
  };
  const bool withSound = audioMask && aud.wfx.samplesPerSec;
  if (!status && videoMask && !(interleave && withSound && vid.rate && vid.scale))
    for (uint32_t f = 0; f < vid.length && !status; ++f) copyPicture(f);

  // Stored units, pair by pair; interleaved, each picture is followed by
  // the units that start before the next picture's time.
  if (!status && storedUnits) {
    const bool together = interleave && videoMask && vid.rate && vid.scale;
    std::vector<uint32_t> next(soundPairs, 0);
    std::vector<bool> ended(soundPairs, false);
    // Units of pair p up to (not including) sample `until` (all: -1).
    const auto copyUnits = [&](uint32_t p, int64_t until) {
      while (!status && !ended[p]) {
        DFRAME rec;
        memset(&rec, 0, sizeof rec);
        rec.version = DFRAME_VERSION;
        rec.data = unit.data();
        rec.capacity = uint32_t(unit.size());
        const uint32_t e = mfReadFrame(&src, next[p], 1, pairMask(p), MF_READ_AUDIO | MF_READ_STORED_UNIT, &rec, nullptr);
        if (e == MF_END_OF_SOUND) {
          ended[p] = true;
          break;
        }
        if (e == 0xFFFFFFFEu && unit.size() < (1u << 24)) {
          unit.resize(unit.size() * 4); // a unit larger than the room
          continue;
        }
        if (e) {
          fprintf(stderr, "mfcopy: sound unit %u of channels %u and %u: error 0x%08X\n", next[p], 2 * p + 1, 2 * p + 2, e);
          status = 1;
          break;
        }
        if (until >= 0 && rec.position >= until) break;
        const uint32_t w = mfWriteFrame(&dst, next[p], 1, pairMask(p), MF_READ_AUDIO | MF_READ_STORED_UNIT, &rec, nullptr);
        if (w) {
          fprintf(stderr, "mfcopy: writing sound unit %u: error 0x%08X\n", next[p], w);
          status = 1;
        }
        ++next[p];
      }
    };
    const uint64_t rate = aud.wfx.samplesPerSec;
    if (together)
      for (uint32_t f = 0; f < vid.length && !status; ++f) {
        copyPicture(f);
        const int64_t until = int64_t((uint64_t(f) + 1) * vid.scale * rate / vid.rate);
        for (uint32_t p = 0; p < soundPairs && !status; ++p) copyUnits(p, until);
      }
    for (uint32_t p = 0; p < soundPairs && !status; ++p) copyUnits(p, -1);
  }

  // Sound: in 29.97 frame steps (interleaved: the steps of the pictures'
  // rate, each after its picture), all channels or pair by pair. Samples
  // pass in the source's width (16 or 32 bits); a narrower target keeps
  // their top bits.
  if (!status && !storedUnits && audioMask && aud.wfx.samplesPerSec) {
    const uint32_t inBytes = srcBits > 16 ? 4 : 2;
    const uint32_t outBytes = aud.wfx.bitsPerSample > 16 ? 4 : 2;
    // The channel mask names every channel; a record may describe one pair.
    uint32_t channels = aud.wfx.channels;
    for (uint32_t b = 0; b < 32; ++b)
      if (audioMask & (1u << b)) channels = std::max(channels, b + 1);
    const bool whole = !pairs && channels > 2;
    const uint32_t rate = aud.wfx.samplesPerSec;
    std::vector<uint8_t> in(size_t(rate) * channels * 4), out(in.size()), pair(size_t(rate) * 2 * 4);
    // A source that answers a read of every channel with one pair (as
    // sources of tracks of pairs do), or with only the channels it has (an
    // odd count, the mask naming a last whole pair), is read pair by pair
    // and its pairs joined; one that answers neither way is not copied.
    bool joinPairs = false;
    if (whole) {
      const uint32_t probe = 16;
      DFRAME rec;
      memset(&rec, 0, sizeof rec);
      rec.version = DFRAME_VERSION;
      rec.data = in.data();
      rec.capacity = uint32_t(in.size());
      const uint32_t e = mfReadFrame(&src, 0, probe, audioMask, MF_READ_AUDIO, &rec, nullptr);
      if (e == 0 && (rec.length == probe * 2 * inBytes ||
                     (aud.wfx.channels < channels && rec.length == probe * aud.wfx.channels * inBytes))) {
        joinPairs = true;
      } else if (e == 0 && rec.length != probe * channels * inBytes) {
        fprintf(stderr, "mfcopy: the source gives %u bytes for %u samples of %u channels; sound not copied\n",
                rec.length, probe, channels);
        status = 1;
      }
    }
    // Every channel of `count` samples at `pos`, joined from the source's
    // pairs into `in`: the samples read, or -1 after an error.
    const auto readJoined = [&](uint64_t at, uint32_t count) -> int64_t {
      uint32_t got = count;
      for (uint32_t p = 0; p * 2 < channels; ++p) {
        DFRAME rec;
        memset(&rec, 0, sizeof rec);
        rec.version = DFRAME_VERSION;
        rec.data = pair.data();
        rec.capacity = uint32_t(pair.size());
        const uint32_t e = mfReadFrame(&src, uint32_t(at), count, 3u << (2 * p), MF_READ_AUDIO, &rec, nullptr);
        if (e == 0xE802400Du) return 0;
        if (e) {
          fprintf(stderr, "mfcopy: samples at %llu of channels %u and %u: error 0x%08X\n", (unsigned long long)at,
                  2 * p + 1, 2 * p + 2, e);
          return -1;
        }
        const uint32_t n = rec.length / (2 * inBytes);
        got = std::min(got, n);
        for (uint32_t i = 0; i < n; ++i)
          for (uint32_t side = 0; side < 2 && p * 2 + side < channels; ++side)
            memcpy(&in[(size_t(i) * channels + p * 2 + side) * inBytes], &pair[(size_t(i) * 2 + side) * inBytes], inBytes);
      }
      return got;
    };
    const bool together = interleave && videoMask && vid.rate && vid.scale;
    const uint64_t stepNum = together ? uint64_t(rate) * vid.scale : uint64_t(rate) * 1001;
    const uint64_t stepDen = together ? vid.rate : 30000;
    // Interleaved: each frame's samples end where the broadcast sequences
    // end them (1602, 1601, 1602, 1601, 1602 at 29.97: the nearest sample;
    // 800, 801, 801, 801, 801 at 59.94: the sample before).
    const bool fiveNinetyFour = uint64_t(vid.rate) * 1001 == uint64_t(vid.scale) * 60000;
    const auto frameEnd = [&](uint64_t clock) {
      return together && !fiveNinetyFour ? (2 * clock + stepDen) / (2 * stepDen) : clock / stepDen;
    };
    uint64_t pos = 0, clock = 0;
    while (!status && !(aud.length && pos >= aud.length)) {
      if (together) {
        if (nextPicture >= vid.length) break;
        copyPicture(nextPicture);
        if (status) break;
      }
      clock += stepNum;
      const uint32_t count = uint32_t(frameEnd(clock) - pos);
      bool end = false;
      for (uint32_t p = 0; p * 2 < channels && !status; ++p) {
        const uint32_t mask = whole ? audioMask : (3u << (2 * p));
        const uint32_t ch = whole ? channels : 2;
        DFRAME rec;
        memset(&rec, 0, sizeof rec);
        rec.version = DFRAME_VERSION;
        rec.data = in.data();
        rec.capacity = uint32_t(in.size());
        uint32_t got = 0;
        if (joinPairs) {
          const int64_t n = readJoined(pos, count);
          if (n < 0) {
            status = 1;
            break;
          }
          got = uint32_t(n);
          if (!got) {
            end = true;
            break;
          }
        } else {
          const uint32_t e = mfReadFrame(&src, uint32_t(pos), count, mask, MF_READ_AUDIO, &rec, nullptr);
          if (e == 0xE802400Du) {
            end = true;
            break;
          }
          if (e) {
            fprintf(stderr, "mfcopy: samples at %llu: error 0x%08X\n", (unsigned long long)pos, e);
            status = 1;
            break;
          }
          got = rec.length / (ch * inBytes);
        }
        // Samples of the target's width pass as read; others are widened
        // or narrowed on the way.
        const bool same = inBytes == outBytes;
        for (size_t k = 0; !same && k < size_t(got) * ch; ++k) {
          int32_t v;
          if (inBytes == 2) {
            int16_t s;
            memcpy(&s, &in[k * 2], 2);
            v = int32_t(uint32_t(int32_t(s)) << 16);
          } else {
            memcpy(&v, &in[k * 4], 4);
          }
          if (outBytes == 2) {
            const int16_t s = int16_t(v >> 16);
            memcpy(&out[k * 2], &s, 2);
          } else {
            memcpy(&out[k * 4], &v, 4);
          }
        }
        rec.data = same ? in.data() : out.data();
        rec.length = got * ch * outBytes;
        rec.capacity = uint32_t(same ? in.size() : out.size());
        const uint32_t w = mfWriteFrame(&dst, uint32_t(pos), got, mask, MF_READ_AUDIO, &rec, nullptr);
        if (w) {
          fprintf(stderr, "mfcopy: writing samples at %llu: error 0x%08X\n", (unsigned long long)pos, w);
          status = 1;
        }
        if (got < count) end = true;
        if (whole) break;
      }
      if (end) break;
      pos = frameEnd(clock);
    }
  }
  // Pictures after the end of the sound.
  if (!status && !storedUnits && interleave && withSound && videoMask && vid.rate && vid.scale)
    while (nextPicture < vid.length && !status) copyPicture(nextPicture);
  if (mfClose(&dst) != 0 && !status) {
    fprintf(stderr, "mfcopy: closing %s failed\n", shown(args[1]).c_str());
    status = 1;
  }
  mfClose(&src);
  // A copy that failed is no copy: nothing half-written is left behind,
  // unless asked for (a target that closes what it wrote).
  if (status && !keep) remove(args[1]);
  return status;
}

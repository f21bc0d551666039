// Transport-stream listing (scope type 32): the programs of the received
// stream's PAT, the elementary streams of its PMT with their types, PIDs
// and first descriptors, and the latest stream events.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>

#include "kvlist.h"
#include "kvlog.h"
#include "tstools.h"
#include "wavevector.h"

namespace {

// Stored table sections come in through SetTsTables, and DrawTsListing copies them under m_tsLock,
// parses the copies and draws text rows from them. The event list has its own lock and is read
// straight from its nodes, through the struct here that gives their layout. Each pass replaces
// m_tsLines with its rows and sets m_tsCharWidth, a width per character that decides where long
// rows are cut.
struct StreamEventView {
  d_ListLink link;
  int64_t time;
  int64_t value;
  char* text;
};

// An unlisted type gives an empty string, never null, so the result can go straight to a %s.
const char* streamTypeName(uint32_t t)
{
  static const struct {
    uint8_t type;
    const char* name;
  } kNames[] = {
      {0x01, "MPEG1"}, {0x02, "MPEG2"}, {0x03, "MPEG1 Audio"}, {0x04, "MPEG2 Audio"}, {0x06, "Dolby Audio"},
      {0x0A, "OPUS"}, {0x0F, "ADTS"}, {0x10, "MPEG4"}, {0x11, "LATM"}, {0x1B, "AVC"}, {0x1C, "AAC Audio"},
      {0x20, "H264"}, {0x21, "jp2000"}, {0x24, "H265/HEVC"}, {0x32, "jpegXS"}, {0x42, "AVS"}, {0x7A, "DVB Audio"},
      {0x80, "BDPCM"}, {0x81, "ATSC"}, {0x82, "DTS"}, {0x83, "TRUEHD Audio"}, {0x84, "EAC3 Audio"},
      {0x85, "DTS-HD"}, {0x86, "SCTE 35"}, {0x87, "Dolby Digital"}, {0x8A, "DTS-Alt"}, {0x90, "BluerayJ2K"},
      {0x92, "Text Subtitle"}, {0xA1, "EAC3 Master"}, {0xA2, "Dts E2 master"}, {0xB0, "Prores422"},
      {0xB1, "ProresHQ"}, {0xB2, "ProResProxy"}, {0xB3, "ProResLT"}, {0xB4, "ProRes4444"}, {0xB5, "PreResXQ"},
      {0xB6, "ProresRaw"}, {0xD1, "DIRAC"}, {0xEA, "VC1"},
  };
  for (const auto& n : kNames)
    if (n.type == t) return n.name;
  return "";
}

// Indexed by descriptor tag, so the order is the data: an entry added or dropped in the middle
// shifts the names after it. Tags of 64 and up must be kept out by the caller.
const char* const kDescriptorNames[64] = {
    "Reserved", "Forbidden", "Video stream", "Audio stream", "Hierarchy", "Registration", "Data stream alignment",
    "Target background grid", "Video window", "CA", "ISO 639 language", "System clock",
    "Multiplex buffer utilization", "Copyright", "Maximum bitrate", "Private data indicator", "Smoothing buffer",
    "STD", "IBP", "Defined in ISO/IEC 13818-6", "Defined in ISO/IEC 13818-6", "Defined in ISO/IEC 13818-6",
    "Defined in ISO/IEC 13818-6", "Defined in ISO/IEC 13818-6", "Defined in ISO/IEC 13818-6",
    "Defined in ISO/IEC 13818-6", "Defined in ISO/IEC 13818-6", "MPEG-4 video", "MPEG-4 audio", "IOD", "SL",
    "FMC", "External ES ID", "MuxCode", "FmxBufferSize", "MultiplexBuffer", "Content labeling",
    "Metadata pointer", "Metadata", "Metadata STD", "AVC video descriptor",
    "IPMP (defined in ISO/IEC 13818-11, MPEG-2 IPMP)", "AVC timing and HRD descriptor", "MPEG-2 AAC audio",
    "FlexMuxTiming", "MPEG-4 text", "MPEG-4 audio extension", "auxiliary video stream", "SVC extension",
    "MVC extension", "J2K video descriptor", "MVC operation point descriptor", "MPEG2 stereoscopic video format",
    "Stereoscopic_program_info_descriptor", "Stereoscopic_video_info_descriptor", "Transport_profile_descriptor",
    "HEVC video descriptor", "Reserved (57)", "Reserved (58)", "Reserved (59)", "Reserved (60)", "Reserved (61)",
    "Reserved (62)", "Extension descriptor"};

// Texts from the stream are drawn and logged without control characters.
std::string printable(const char* t)
{
  std::string s;
  // The cast matters where char is signed: bytes from 0x80 up would compare as negative and be
  // blanked, breaking UTF-8 text. A null pointer gives an empty string.
  for (; t && *t; ++t) s += (static_cast<unsigned char>(*t) < 0x20 || *t == 0x7F) ? ' ' : *t;
  return s;
}

std::string cut(const std::string& row, int32_t p)
{
  // The dots count towards the limit: with p = 26, a longer row keeps 23 characters plus "...". A
  // limit of 3 or less leaves the row whole, as p - 3 would leave no text or go negative.
  if (p > 3 && int32_t(row.size()) > p) return row.substr(0, size_t(p - 3)) + "...";
  return row;
}

} // namespace

// A null table leaves the stored one as it was, while a non-null one of length 0 empties it. The
// version goes up on every call.
void CWaveVector::SetTsTables(const uint8_t* pat, uint32_t patLength, const uint8_t* pmt, uint32_t pmtLength)
{
  std::lock_guard<std::mutex> g(m_tsLock);
  // A table is kept only as long as a section can be (the PSI limit).
  if (pat) m_tsPat.assign(pat, pat + std::min<uint32_t>(patLength, tstools::kMaxSection));
  if (pmt) m_tsPmt.assign(pmt, pmt + std::min<uint32_t>(pmtLength, tstools::kMaxSection));
  ++m_tsVersion;
}

int32_t CWaveVector::DrawTsListing(int32_t W, int32_t H, KVDrawSurface* d)
{
  if (!d || W <= 0 || H <= 0) return 0;
  std::vector<uint8_t> pat, pmt;
  {
    // Copying under the lock lets parsing and drawing run without holding up SetTsTables.
    std::lock_guard<std::mutex> g(m_tsLock);
    pat = m_tsPat;
    pmt = m_tsPmt;
  }
  std::vector<std::string> lines;
  // Row height: 720 lines give 17, and 840 gives 20 by either branch, so there is no jump at the
  // limit.
  const int32_t h = H >= 840 ? 20 : std::max(H / 42, 7);
  kvdrawSetColor(d, 0.8f, 0.8f, 0.8f, 1, 1);
  double top = 2 * h, bottom = 3 * h;
  const double left = 0, right = W;
  // Draws at the current position without moving it; down() does the moving, so each caller sets
  // its own spacing.
  auto draw = [&](const std::string& t) {
    const XJQRECT rc{int32_t(left), int32_t(top), int32_t(right), int32_t(bottom)};
    kvdrawDrawText(d, t.c_str(), -1, &rc, 0x100400);
    lines.push_back(t);
  };
  auto down = [&](double by) {
    top = int32_t(top + by);
    bottom = int32_t(bottom + by);
  };
  tstools::ProgramList programs;
  const bool havePat = !pat.empty() && tstools::ExtractProgramList(pat.data(), uint32_t(pat.size()), &programs);
  tstools::Pmt table;
  const bool havePmt = !pmt.empty() && tstools::ExtractPmt(pmt.data(), uint32_t(pmt.size()), &table);
  d_ListLock(&m_streamEvents);
  // This count serves only the layout and the heading; the walk at the end takes the lock again
  // and draws what the list holds then.
  const uint32_t events = d_ListCount(&m_streamEvents);
  d_ListUnLock(&m_streamEvents);
  if (havePmt && !table.streams.empty()) {
    // Moves the start up by half the estimated rows, so the listing sits around the middle. With H
    // = 720, h = 17, 3 streams and 2 events, (3 + 2 + 4) / 2 = 4 rows, so top = 360 - 68 = 292.
    top = H / 2 - int32_t((table.streams.size() + events + 4) / 2) * h;
    bottom = top + h;
  }
  if (havePat) {
    for (const auto& p : programs) {
      char t[64];
      snprintf(t, sizeof(t), "Program %d PID %d", int(p.number), int(p.pmtPid));
      draw(t);
      down(1.5 * h);
      // The lower bound of 1 keeps the later W / m_tsCharWidth from dividing by zero.
      m_tsCharWidth = std::max<int32_t>(int32_t((right - left) / std::max<size_t>(strlen(t), 1)), 1);
    }
  }
  if (havePmt && !table.streams.empty()) {
    draw("  #   Type   PID      Info");
    down(h);
    // The heading above is 26 characters long. At W = 1920 the width is 73 and rows are cut at
    // 1920 / 73 = 26 characters; number, type and PID normally take 17 of them.
    m_tsCharWidth = std::max<int32_t>(int32_t(right / 26), 1);
    int r = 0;
    for (const auto& s : table.streams) {
      down(1.5 * h);
      char row[160];
      const auto& es = s.esInfo;
      // The first byte of the stream's info is the tag of its first descriptor. Without a
      // descriptor, or with a tag beyond the name table, the row falls back to the stream type's
      // name.
      if (!es.empty() && es[0] < 64) {
        if (es[0] == 43) {
          snprintf(row, sizeof(row), "%3d. %5d %5d %s (%s)", r + 1, int(s.streamType), int(s.pid), kDescriptorNames[43],
                   "aac");
        } else {
          // Bytes 0 and 1 are tag and length, so 2 to 5 are the first four of the content: a
          // registration descriptor 05 04 43 55 45 49 shows as (CUEI). Missing or unprintable
          // bytes become spaces.
          auto at = [&](size_t i) { return i < es.size() && es[i] >= 0x20 && es[i] < 0x7F ? char(es[i]) : ' '; };
          snprintf(row, sizeof(row), "%3d. %5d %5d %s (%c%c%c%c)", r + 1, int(s.streamType), int(s.pid),
                   kDescriptorNames[es[0]], at(2), at(3), at(4), at(5));
        }
      } else {
        snprintf(row, sizeof(row), "%3d. %5d %5d %s", r + 1, int(s.streamType), int(s.pid), streamTypeName(s.streamType));
      }
      const std::string text = cut(row, W / m_tsCharWidth);
      draw(text);
      ErrOut("%s\n", text.c_str());
      ++r;
    }
  }
  if (events) {
    down(1.5 * h);
    draw("Event List");
    m_tsCharWidth = std::max<int32_t>(int32_t(right / 10), 1);
  } else if (!havePat) {
    const int32_t e = m_tsCharWidth;
    // The message is 24 characters long, so the box spans 12 character widths each side of the
    // centre, using the width left by an earlier pass.
    const XJQRECT rc{W / 2 - 12 * e, H / 2 - h, W / 2 + 12 * e, H / 2};
    kvdrawDrawText(d, "No Information Available", -1, &rc, 0x100400);
    lines.push_back("No Information Available");
    m_tsCharWidth = std::max<int32_t>((rc.right - rc.left) / 24, 1);
  }
  d_ListLock(&m_streamEvents);
  // Runs from the tail back to the head, with the lock held throughout because the nodes and their
  // texts are read in place.
  for (auto* e = static_cast<StreamEventView*>(d_ListTail(&m_streamEvents)); e;
       e = static_cast<StreamEventView*>(d_ListPrev(&m_streamEvents, e))) {
    down(1.5 * h);
    char when[32] = "";
    const time_t t = time_t(e->time);
    struct tm lt;
    // If the time can't be converted, the row is still drawn with an empty time.
    if (localtime_r(&t, &lt)) strftime(when, sizeof(when), "%H:%M:%S", &lt);
    char row[320];
    snprintf(row, sizeof(row), "  %lld %s %s", static_cast<long long>(e->value + 1), when, printable(e->text).c_str());
    draw(cut(row, W / m_tsCharWidth));
  }
  d_ListUnLock(&m_streamEvents);
  m_tsLines = lines;
  return 0;
}

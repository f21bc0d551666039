// Non-real-time metadata: the "NonRealTimeMeta" XML document of a top-level
// "meta" atom (handler "dhlr"/"nrtm") gives the clip's timecode rate and
// start, which the timecode reads use for movies without a timecode track.
#include "kvqt_private.h"

#include <tcconv.h>

#include <stdio.h>

#include <algorithm>
#include <string>

// Documents larger than this are refused, not cut.
static const int64_t kMaxXml = 1 << 20;

static uint32_t reader_rate_bits(int fps)
{
  switch (fps) {
    case 23: return 0x84;
    case 24: return 0x01;
    case 25: return 0x08;
    case 29:
    case 30: return 0x04;
    case 50: return 0x10;
    case 59:
    case 60: return 0x20;
    default: return 0;
  }
}

// Reads the document and sets the movie's start frame count and rate flags.
void kvqt_parse_nrt_xml(kvquicktime_t* file, const std::string& text)
{
  uint32_t flags = 0x21100;
  size_t at = text.find('<');
  while (at != std::string::npos) {
    size_t next = text.find('<', at + 1);
    if (next == std::string::npos) break;   // the part after the last '<' is not looked at
    std::string piece = text.substr(at, next - at);
    at = next;
    if (piece.find("<TargetMaterial umidRef") != std::string::npos || piece.find("<Duration value=") != std::string::npos)
      continue;
    size_t table = piece.find("<LtcChangeTable tcFps=");
    if (table != std::string::npos) {
      int fps = atoi(piece.c_str() + table + 23);
      flags |= reader_rate_bits(fps);
      file->nrt_rate_flags = (int32_t)(flags & 0xFF);
      continue;
    }
    if (piece.find("<LtcChange frameCount=") != std::string::npos && piece.find("increment") != std::string::npos) {
      size_t value = piece.find("value=");
      if (value == std::string::npos || value + 7 > piece.size()) continue;
      uint32_t frames = 0;
      if (tcconvTextToFrames(piece.c_str() + value + 7, flags, &frames) != TCCONV_ERROR)
        file->nrt_start_frames = (int32_t)frames;
    }
  }
}

extern "C" void kvquicktime_read_nrt_meta(kvquicktime_t* file, kvquicktime_atom_t* meta)
{
  int64_t here = file->file_position;
  const int32_t damaged = file->damaged;
  kvquicktime_read_uint32(file);
  kvquicktime_atom_t child;
  if (!kvqt_more_children(file, meta) || kvqt_read_child(file, meta, &child)) {
    file->damaged = damaged;
    kvquicktime_set_position(file, here);
    kvquicktime_atom_skip(file, meta);
    return;
  }
  if (kvquicktime_atom_is(&child, "hdlr")) {
    kvquicktime_hdlr_t hdlr;
    kvquicktime_init_hdlr(&hdlr);
    kvquicktime_read_hdlr(file, &hdlr, &child);
    if (kvqt_more_children(file, meta) && !kvqt_read_child(file, meta, &child) && kvquicktime_atom_is(&child, "xml ")) {
      kvquicktime_read_uint32(file);
      int64_t n = kvqt_left(file, &child);
      if (n > kMaxXml) {
        kvquicktime_log_message(file, LKVQT_LOG_WARNING, "meta", "Metadata document of %lld bytes passed over",
                                (long long)n);
      } else if (n > 0) {
        std::string text((size_t)n, '\0');
        if (kvquicktime_read_data(file, &text[0], n) == n) {
          text.resize(strnlen(text.c_str(), text.size()));
          kvqt_parse_nrt_xml(file, text);
        }
      }
    }
  }
  // A damaged metadata atom is passed over: the movie still opens.
  file->damaged = damaged;
  file->io_eof = 0;
  kvquicktime_set_position(file, here);
  kvquicktime_atom_skip(file, meta);
}

// Movies written through the library for the tests of its second half: raw
// 2vuy pictures (each frame a flat grey whose level is its number) and
// 16-bit PCM sound, and probes of what ffprobe makes of a file.
#pragma once

#include "kvqt_test_util.h"

#include <map>

namespace kvqttest {

inline lkvqt_codec_info_t* OwnVideoDescription(const char* tag)
{
  auto* info = static_cast<lkvqt_codec_info_t*>(calloc(1, sizeof(lkvqt_codec_info_t)));
  info->name = strdup(tag);
  info->type = LKVQT_CODEC_VIDEO;
  info->direction = LKVQT_DIRECTION_ENCODE;
  info->num_fourccs = 1;
  info->fourccs = static_cast<char**>(calloc(2, sizeof(char*)));
  info->fourccs[0] = strdup(tag);
  return info;
}

inline std::vector<uint8_t> GreyFrame(int width, int height, int n)
{
  std::vector<uint8_t> frame((size_t)width * height * 2);
  for (size_t i = 0; i < frame.size(); i += 2) {
    frame[i] = 128;
    frame[i + 1] = (uint8_t)(16 + (n * 7) % 220);
  }
  return frame;
}

// A movie open for writing with one 2vuy video track (rate/scale as given)
// and, when `sound`, one stereo 16-bit twos track at 48 kHz.
inline kvquicktime_t* OpenRawMovie(const std::string& path, int file_type, int width, int height, int frame_duration,
                                   int time_scale, bool sound)
{
  kvquicktime_t* file = kvquicktime_open_write(path.c_str(), file_type, 0);
  if (!file) return nullptr;
  lkvqt_codec_info_t* video = OwnVideoDescription("2vuy");
  int rc = lkvqt_add_video_tracks(file, 1, width, height, frame_duration, time_scale, video);
  lkvqt_codec_info_free(video);
  if (rc == 0 && sound) {
    lkvqt_codec_info_t** codec = lkvqt_find_audio_codec("twos");
    rc = codec ? lkvqt_add_audio_track(file, 2, 48000, 16, codec[0]) : 1;
    if (codec) lkvqt_codec_info_list_free(codec);
  }
  if (rc) {
    kvquicktime_close(file);
    return nullptr;
  }
  return file;
}

// Writes `frames` grey frames (and their share of silence when there is a
// sound track); false on the first failed write.
inline bool WriteFrames(kvquicktime_t* file, int width, int height, int frames, int sound_per_frame = 0)
{
  std::vector<int16_t> silence((size_t)std::max(sound_per_frame, 1));
  for (int n = 0; n < frames; n++) {
    std::vector<uint8_t> f = GreyFrame(width, height, n);
    if (kvquicktime_write_frame(file, f.data(), (int64_t)f.size(), 0, 32)) return false;
    if (sound_per_frame) {
      int16_t* ch[2] = {silence.data(), silence.data()};
      if (kvquicktime_encode_audio_track(file, ch, nullptr, nullptr, sound_per_frame, 0)) return false;
    }
  }
  return true;
}

// key=value lines of an ffprobe section (e.g. "-show_format", or
// "-select_streams d:0 -show_streams"), TAG: prefixes kept.
inline std::map<std::string, std::string> ProbeFacts(const std::string& path, const std::string& what)
{
  std::map<std::string, std::string> facts;
  for (const std::string& line : Lines(Shell("ffprobe -v error " + what + " '" + path + "' 2>/dev/null"))) {
    size_t eq = line.find('=');
    if (eq != std::string::npos && !facts.count(line.substr(0, eq))) facts[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return facts;
}

// Top-level atoms of a file: type and offset, in order.
inline std::vector<std::pair<std::string, uint64_t>> TopAtoms(const std::vector<uint8_t>& bytes)
{
  std::vector<std::pair<std::string, uint64_t>> atoms;
  uint64_t at = 0;
  while (at + 8 <= bytes.size()) {
    uint64_t size = ((uint64_t)bytes[at] << 24) | ((uint64_t)bytes[at + 1] << 16) | ((uint64_t)bytes[at + 2] << 8) |
                    bytes[at + 3];
    std::string type(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
    if (size == 1 && at + 16 <= bytes.size()) {
      size = 0;
      for (int i = 0; i < 8; i++) size = (size << 8) | bytes[at + 8 + i];
    } else if (size == 0) {
      size = bytes.size() - at;
    }
    atoms.push_back({type, at});
    if (size < 8) break;
    at += size;
  }
  return atoms;
}

inline void PutBE32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
  b[at] = (uint8_t)(v >> 24);
  b[at + 1] = (uint8_t)(v >> 16);
  b[at + 2] = (uint8_t)(v >> 8);
  b[at + 3] = (uint8_t)v;
}

inline std::vector<uint8_t> Atom(const std::string& type, const std::vector<uint8_t>& body)
{
  std::vector<uint8_t> a(8);
  PutBE32(a, 0, (uint32_t)(8 + body.size()));
  memcpy(&a[4], type.data(), 4);
  a.insert(a.end(), body.begin(), body.end());
  return a;
}

// Appends `child` to the movie atom of a file whose movie atom is its last
// top-level atom (as ffmpeg writes without fast start); false otherwise.
inline bool AppendToMoov(std::vector<uint8_t>& bytes, const std::vector<uint8_t>& child)
{
  auto atoms = TopAtoms(bytes);
  if (atoms.empty() || atoms.back().first != "moov") return false;
  size_t at = (size_t)atoms.back().second;
  uint32_t size = ((uint32_t)bytes[at] << 24) | ((uint32_t)bytes[at + 1] << 16) | ((uint32_t)bytes[at + 2] << 8) |
                  bytes[at + 3];
  if (at + size != bytes.size()) return false;
  bytes.insert(bytes.end(), child.begin(), child.end());
  PutBE32(bytes, at, size + (uint32_t)child.size());
  return true;
}

}  // namespace kvqttest

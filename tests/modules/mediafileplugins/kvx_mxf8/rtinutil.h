// Helpers of the writers' real-time index tests: ffprobe's packets of a
// file as (value position, size), and an index track's entries the same.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mxf8util.h"
#include "realtimeindex.h"
#include "tcconv.h"
#include "toolrun.h"

namespace mxf8test {

using Places = std::vector<std::pair<uint64_t, uint64_t>>;

// ffprobe's packets of the selected streams, per stream index below
// `streams`: position + key and length, size; in file order.
inline std::vector<Places> packetsOf(const std::string& file, const char* select, int streams)
{
  std::vector<Places> out{size_t(streams)};
  for (const std::string& l :
       lines(lumrixtest::run(std::string("ffprobe -v error -select_streams ") + select +
                             " -show_entries packet=stream_index,pos,size -of csv=p=0 '" + file + "'"))) {
    const size_t a = l.find(','), b = l.find(',', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    const int stream = std::stoi(l.substr(0, a));
    if (stream < 0 || stream >= streams) continue;
    out[size_t(stream)].push_back({std::stoull(l.substr(b + 1)) + 20, std::stoull(l.substr(a + 1, b - a - 1))});
  }
  return out;
}

// The first `count` entries of one track of an open index (fewer when it
// lacks one).
inline Places indexEntries(RuZuvorFile* index, uint32_t track, size_t count)
{
  Places out;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t offset = 0, size = 0, pts = 0;
    uint32_t tc1, a, flags, b, c, tc2, d;
    uint16_t e;
    if (ruZuvorReadEntry(index, track, i, &offset, &size, &tc1, &a, &flags, &b, &c, &tc2, &d, &e, &pts) != 0)
      return out;
    out.push_back({offset, size});
  }
  return out;
}

// The profile writers' index beside `out` (`rtin`): track 0 one entry a
// picture at ffprobe's video packets, then `tracks` sound tracks of
// `channels` 24-bit 48 kHz channels (file type `soundType`) one entry a
// frame at the audio streams' packets; `aes3`: each entry is the SMPTE 331
// element of the eight channels ffmpeg gives as plain samples.
inline void expectIndexAtPackets(const std::string& out, const std::string& rtin, size_t frames, int tracks,
                                 uint16_t channels, uint32_t soundType, bool aes3)
{
  const int streams = 1 + tracks;
  const auto pictures = packetsOf(out, "v", streams);
  ASSERT_EQ(pictures[0].size(), frames);
  const auto sound = packetsOf(out, "a", streams);
  RuZuvorFile* index = ruZuvorOpen(rtin.c_str(), RUZUVOR_READ, nullptr);
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(indexEntries(index, 0, frames), pictures[0]) << "pictures";
  for (int t = 1; t < streams; ++t) {
    Places want = sound[size_t(t)];
    EXPECT_EQ(want.size(), frames) << "track " << t;
    if (aes3)
      for (auto& p : want) p.second = 4 + 32 * (p.second / 24);
    EXPECT_EQ(indexEntries(index, uint32_t(t), want.size()), want) << "track " << t;
  }
  XJQWAVEFORMAT wf{};
  uint32_t scale = 0, rate = 0, type = 0;
  char name[4096];
  EXPECT_EQ(ruZuvorGetAudioTrack(index, 0, &wf, &scale, &rate, name, &type), 1);
  EXPECT_EQ(wf.channels, channels);
  EXPECT_EQ(wf.bitsPerSample, 24);
  EXPECT_EQ(wf.samplesPerSec, 48000u);
  EXPECT_EQ(type, soundType);
  EXPECT_LT(ruZuvorGetAudioTrack(index, uint32_t(tracks), &wf, &scale, &rate, name, &type), 0);
  ruZuvorClose(index);
}

// A store of the test's own with WriteRUZuvorFile set as asked.
class IndexStore : public ScratchStore {
public:
  IndexStore(const char* name, uint32_t on) : ScratchStore(name) { set("Brantor\\Advanced", "WriteRUZuvorFile", on); }
};

// `mfcopy -i src out type` with WriteRUZuvorFile 1 in a store of its
// own; mfcopy's exit status.
inline int copyWithIndex(const std::string& src, const std::string& out, uint32_t type)
{
  IndexStore store("rtincopy", 1);
  return system(("'" + tool("mfcopy") + "' -i '" + src + "' '" + out + "' " + std::to_string(type) + " >/dev/null 2>&1")
                    .c_str());
}

// The index's ancillary track `dataTrack`: each frame's ancillary
// element value where ffprobe puts the data packet (plus key and length);
// that entry and the picture's (track 0) carry the frame's timecode
// (`firstFrame` on) packed with `type`, the picture's (and with
// `ancType` the ancillary one's) flags name the type. The entries seen.
inline uint32_t expectAncEntriesAtDataPackets(const std::string& out, const std::string& rtin, uint32_t dataTrack,
                                              uint32_t firstFrame, uint32_t type, bool ancType)
{
  RuZuvorFile* index = ruZuvorOpen(rtin.c_str(), RUZUVOR_READ, nullptr);
  EXPECT_NE(index, nullptr) << rtin;
  if (!index) return 0;
  uint32_t entry = 0;
  for (const std::string& l : lines(lumrixtest::run(
           "ffprobe -v error -select_streams d -show_entries packet=pos,size -of csv=p=0 '" + out + "'"))) {
    const size_t comma = l.find(',');
    if (comma == std::string::npos) continue;
    uint64_t offset = 0, size = 0, pts = 0;
    uint32_t tc1, a, flags, b, c, tc2, d;
    uint16_t e;
    if (ruZuvorReadEntry(index, dataTrack, entry, &offset, &size, &tc1, &a, &flags, &b, &c, &tc2, &d, &e, &pts) != 0) {
      ADD_FAILURE() << "no ancillary entry " << entry;
      break;
    }
    EXPECT_EQ(offset, std::stoull(l.substr(comma + 1)) + 20) << entry;
    EXPECT_EQ(size, std::stoull(l.substr(0, comma))) << entry;
    const uint32_t want = tcconvFramesToBcd(firstFrame + entry, type);
    EXPECT_EQ(tc1, want) << entry;
    if (ancType) {
      EXPECT_EQ(flags & 0xFF, type) << entry;
    }
    EXPECT_EQ(ruZuvorReadEntry(index, 0, entry, &offset, &size, &tc1, &a, &flags, &b, &c, &tc2, &d, &e, &pts), 0);
    EXPECT_EQ(tc1, want) << entry;
    EXPECT_EQ(flags & 0xFF, type) << entry;
    ++entry;
  }
  ruZuvorClose(index);
  return entry;
}

} // namespace mxf8test

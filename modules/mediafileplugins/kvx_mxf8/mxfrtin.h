// The `.rtin` real-time index beside a written MXF file ("clip.rtin" for
// "clip.mxf"): a picture track first, then the sound tracks, then the
// ancillary track, each entry the place of an element's value in the file
// and its size. An index that cannot be made or written is logged and
// left off; the MXF file goes on.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "mediafile.h"
#include "realtimeindex.h"

namespace mxfw {

class RtinIndex {
public:
  RtinIndex() = default;
  ~RtinIndex() { close(); }
  RtinIndex(const RtinIndex&) = delete;
  RtinIndex& operator=(const RtinIndex&) = delete;

  // Makes the index for the media file `mediaPath` (an older index of that
  // name is replaced) with its picture track; `who` names the plug-in in
  // the log. Nothing when one is open.
  void open(const std::string& mediaPath, const XJQVIDEO& vid, uint32_t fileType, const char* who);
  bool isOpen() const { return m_file != nullptr; }
  // Sound tracks up to `tracks`, each `channels` channels of 24-bit samples;
  // `shared`: one track of every channel, whose entries also carry the
  // picture-kind bits.
  void addSoundTracks(uint32_t tracks, uint32_t channels, uint32_t sampleRate, uint32_t scale, uint32_t rate,
                      uint32_t fileType, bool shared = false);
  void addDataTrack(uint32_t scale, uint32_t rate, uint32_t fileType);
  bool hasData() const { return m_data >= 0; }
  size_t soundTracks() const { return m_sound.size(); }

  // How the entries carry timecodes: as the frames' records hold them, or
  // packed as the index keeps them with their type in the flags (the
  // pictures' type, and the two the ancillary entries pack with). Packed,
  // a frame's sound entries carry its picture's timecodes and type.
  struct Timecodes {
    bool packed = false;
    uint32_t type = 2, ancType1 = 2, ancType2 = 2;
  };
  void setTimecodes(const Timecodes& t) { m_tc = t; }
  // The packing of a file described by `info` at the pictures' rate: its
  // type is the record's first timecode type, else its second, else its
  // third, else `fallback` (above 30 frames a second the high rate's
  // count); the ancillary entries pack with the second and third (the
  // file's where not given).
  static Timecodes packedFor(const XJQINFO& info, const XJQVIDEO& vid, uint32_t fallback = 2);

  // A picture's entry with its timecodes and picture-kind bits.
  void picture(uint32_t frame, uint64_t at, uint64_t bytes, const DFRAME& rec) { picture(frame, at, bytes, rec, rec.tc1, rec.tc2); }
  void picture(uint32_t frame, uint64_t at, uint64_t bytes, const DFRAME& rec, uint32_t tc1, uint32_t tc2);
  // The ancillary element's, with the frame's caption kind bits; one
  // written without sound names the timecode type as a picture does.
  void anc(uint32_t frame, uint64_t at, uint64_t bytes, const DFRAME& rec) { anc(frame, at, bytes, rec, rec.tc1, rec.tc2, true); }
  void anc(uint32_t frame, uint64_t at, uint64_t bytes, const DFRAME& rec, uint32_t tc1, uint32_t tc2, bool withSound);
  // Sound entries of the units now whole in the file `w` writes, in
  // frame order (w: unitWritten, soundValueAt, soundBytes).
  template <class Writer> void soundUpTo(const Writer& w, bool bigEndian)
  {
    if (!m_file || m_sound.empty()) return;
    for (; w.unitWritten(m_soundNext); ++m_soundNext) {
      for (uint32_t t = 0; t < m_sound.size(); ++t)
        if (!sound(t, m_soundNext, w.soundValueAt(m_soundNext, t), w.soundBytes(m_soundNext), bigEndian)) return;
      if (!m_stamps.empty()) m_stamps.pop_front();
    }
  }
  void close();

private:
  // What a frame's sound entries take from its picture's.
  struct Stamp {
    uint32_t tc1 = 0xFFFFFFFFu, tc2 = 0xFFFFFFFFu, flags = 0;
  };
  bool sound(uint32_t track, uint64_t frame, uint64_t at, uint64_t bytes, bool bigEndian);
  Stamp stampOf(uint64_t frame) const;
  void drop(const char* why);

  RuZuvorFile* m_file = nullptr;
  std::string m_mediaPath;
  const char* m_who = "";
  int32_t m_picture = -1;       // the picture track's number
  std::vector<int32_t> m_sound; // each sound track's number
  int32_t m_data = -1;          // the ancillary track's
  uint64_t m_soundNext = 0;     // the first frame whose sound is not in it yet
  bool m_sharedSound = false;
  // The pictures' stamps from frame m_soundNext on (sound follows them).
  std::deque<Stamp> m_stamps;
  Timecodes m_tc;
};

} // namespace mxfw

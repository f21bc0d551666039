// Writing a fragmented MP4 (video, one file): the initialisation part, one
// moof + mdat per group of frames, an HLS playlist that addresses the
// segments by byte range and a DASH manifest with a segment list.
#include <stdio.h>
#include <string.h>

#include <limits.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "fmp4Class.h"
#include "fmp4write.h"
#include "kvlog.h"
#include "kvos.h"
#include "tcconv.h"

namespace fmp4 {

namespace {

// Returned when a write names a stream, channel or data type that has no track here.
constexpr uint32_t kNoStream = 0xE802300Fu;
// The index room, the playlist's target duration and the manifests' nominal segment duration are
// all derived from this count, so they change together with it.
constexpr uint32_t kFragmentsPerSegment = 10;
// A segment index of version 1 with one reference a fragment: the room
// kept for it at a segment's start (what it does not fill becomes 'free').
constexpr uint32_t IndexBoxSize(uint32_t references) { return 40 + 12 * references; }
// One more than a full segment's: the sound after the last picture joins
// the segment before it rather than making one that lasts no time.
constexpr uint32_t kIndexRoom = IndexBoxSize(kFragmentsPerSegment + 1);

// The lists refer to the media by bare name, as they are written beside it. A path without a slash
// comes back whole.
std::string NameOf(const std::string& path)
{
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A dot before the last slash belongs to a directory and is left alone: "/a.b/clip" with ".mpd"
// gives "/a.b/clip.mpd". An empty ext just strips the old extension.
std::string WithExtension(const std::string& path, const char* ext)
{
  const size_t slash = path.rfind('/'), dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ext;
  return path.substr(0, dot) + ext;
}

} // namespace

// An ISO 8601 duration as the manifest wants it. 5400 frames at 30000/1001 last 180.18 seconds and
// give "PT0H3M0.18S"; a rate of 0 gives zero seconds instead of a division by zero.
std::string DurationText(uint64_t frames, uint32_t rate, uint32_t scale)
{
  const double seconds = rate ? double(frames) * scale / rate : 0;
  const unsigned long hours = (unsigned long)(seconds / 3600);
  const unsigned long minutes = (unsigned long)((seconds - hours * 3600.0) / 60);
  char text[64];
  snprintf(text, sizeof text, "PT%luH%luM%.2fS", hours, minutes, seconds - hours * 3600.0 - minutes * 60.0);
  return text;
}

// Creates the output and writes only the file type box. The movie box waits for startWriting,
// since its tracks depend on SetFileInfo and on the first frame. Returns 0 or kNoOutput.
uint32_t CMFFmp4::openWrite()
{
  m_created = true;
  m_growing.store(true, std::memory_order_release);
  m_audioMask = 0;
  std::string name = m_fileName;
  // Two files, video and sound: the video one is the .m4v.
  if (!m_useSingleFile && !(m_openFileType & kAudioPart) && strstr(name.c_str(), ".mp4"))
    name = WithExtension(name, ".m4v");
  // The writer's presence is what marks this object as writing: SetFileInfo, writeVideo and
  // writeAudio all test it. That is why it is dropped again when the file cannot be created.
  m_writer = std::make_unique<WriterState>();
  WriterState& w = *m_writer;
  const bool live = IsLiveName(m_fileName);
  if (live) {
    // Video and sound in one memory file of this object's own (two outputs
    // of one name on two ports stay apart).
    static std::atomic<uint32_t> serial{0};
    // With a single file SetFileInfo makes no companion object, so the sound tracks join the
    // pictures in the one stream.
    m_useSingleFile = true;
    w.live = true;
    name = "mem://fmp4live/" + ParseLiveName(m_fileName).file + "." + std::to_string(++serial);
  }
  w.file = kvOSCreateFile(name.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, KV_FILE_SHARE_READ, nullptr,
                          KV_CREATE_ALWAYS, 0, nullptr);
  if (w.file == KV_INVALID_HANDLE_VALUE && live) {
    ErrFmtOut(0x80000000u, 0, 0, "WARNING(kvx_fmp4): %s\n", "Unable to open websocket mp4 stream for write (kvx_fmp4)");
    ErrOut("fmp4OpenWrite(0x%lX)", (unsigned long)kNoOutput);
    m_writer.reset();
    return kNoOutput;
  }
  if (w.file == KV_INVALID_HANDLE_VALUE) {
    ErrFmtOut(0x80000000u, 0, 0, "WARNING(kvx_fmp4): %s\n", "Unable to open video mp4 file for write (kvx_fmp4)");
    ErrOut("fmp4OpenWrite(0x%lX)", (unsigned long)kNoOutput);
    m_writer.reset();
    return kNoOutput;
  }
  w.path = name;
  w.audioOnly = (m_openFileType & kAudioPart) != 0;
  if (w.audioOnly) {
    // The sound part: its playlist beside it (clip.m4a: clipA.m3u8); the
    // clip's manifest is the video object's.
    w.playlist = WithExtension(name, "") + "A.m3u8";
  } else {
    // Built from the name the caller gave, not from the .m4v name, because this manifest covers
    // the sound file as well.
    w.manifest = WithExtension(m_fileName, strstr(m_fileName, ".ism") ? ".xml" : ".mpd");
    w.playlist = WithExtension(name, ".m3u8");
  }
  BoxWriter out(w.file);
  FileTypeRecord ft;
  InitFileTypeBox(&ft);
  if (!WriteFileTypeBox(out, ft)) return kNoOutput;
  if (live) {
    // A live stream keeps no lists on disk. Its fragments are also never counted into segments, so
    // endSegment returns before it would save any.
    w.playlist.clear(), w.manifest.clear();
    w.server = std::make_unique<LiveOutput>();
    if (!takeLiveChunk()) return kNoOutput;
    w.server->setFileType(w.chunk.data(), w.chunk.size());
    const LiveName ln = ParseLiveName(m_fileName);
    std::string error;
    if (!w.server->start(ln, ReadLiveSettings(), &error)) {
      ErrFmtOut(0xC0000000u, 0, 0, "ERROR(tva): %s\n", error.c_str());
      w.server.reset();
      // Without a port the stream is only written (into memory); any
      // other refusal fails the open.
      if (ln.port >= 0) return kNoOutput;
    }
  }
  return 0;
}

// Reads everything from the file's start to the current position into w.chunk, then empties the
// file. Each chunk therefore holds just what was written since the last call, and the memory file
// never grows past one chunk. Gathered fields must have reached the file before this, and the
// position must be at the end of the data.
bool CMFFmp4::takeLiveChunk()
{
  WriterState& w = *m_writer;
  const int64_t end = kvOSTell(w.file);
  uint32_t done = 0;
  w.chunk.resize(size_t(std::max<int64_t>(end, 0)));
  // The read count is 32 bits wide, hence the upper limit. A short read counts as a failure.
  const bool ok = end >= 0 && end <= INT32_MAX && kvOSSeek(w.file, 0) == 0 &&
                  kvOSReadFile(w.file, w.chunk.data(), uint32_t(end), &done, nullptr) && done == uint32_t(end);
  // Done after a failed read too, so the next chunk does not begin with leftovers of this one.
  kvOSSeek(w.file, 0);
  kvOSSetEndOfFile(w.file);
  if (!ok) {
    ErrFmtOut(0x80000000u, 0, 0, "WARNING(kvx_fmp4): %s\n", "Unable to read back memory chunk");
    w.chunk.clear();
  }
  return ok;
}

// Sets up the tracks before the first write. The movie box lists them once and for all, so sound
// has to be announced before the first picture arrives. Without a writer the call is the base
// class's.
uint32_t CMFFmp4::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (!m_writer) return CAMediaFile::SetFileInfo(channel, sys, vid, aud, info);
  if (!sys && !vid && !aud) return kFail;
  // The sound format is withheld from the base class; it is set up below, either here or in the
  // companion.
  CAMediaFile::SetFileInfo(channel, sys, vid, nullptr, info);
  if (vid) {
    m_vidInfo = *vid;
    // The scale is mended first, so a rate of 25 with scale 0 becomes 25/1, while a missing rate
    // replaces both and gives 30000/1001. m_fps can then be divided out without a zero.
    if (!m_vidInfo.scale) m_vidInfo.scale = 1;
    if (!m_vidInfo.rate) m_vidInfo.rate = 30000, m_vidInfo.scale = 1001;
    m_fps = double(m_vidInfo.rate) / m_vidInfo.scale;
    m_vidInfo.fccHandler = m_vidInfo.bmi.compression = XJQ_FCC('a', 'v', 'c', '1');
    if (!m_streams[0]) m_streams[0] = m_AllocAStream();
    if (!m_streams[0]) {
      ErrOut("Open(0x%lX)", (unsigned long)kNoHolder);
      return kNoHolder;
    }
    m_streams[0]->kind = MFSTREAM_VIDEO;
    m_streams[0]->format.video = m_vidInfo;
    m_videoMask = 1;
    m_length = 0;
  }
  // The companion is opened with kAudioPart, which makes its own writer audioOnly. Its SetFileInfo
  // therefore takes the other branch below and does not create a further companion.
  if (aud && aud->wfx.channels && aud->wfx.samplesPerSec && !m_useSingleFile && !m_writer->audioOnly &&
      strstr(m_writer->path.c_str(), ".m4v")) {
    // The sound goes to the .m4a beside it, written by a companion object.
    auto companion = std::make_unique<CMFFmp4>(kFileType);
    const std::string name = WithExtension(m_writer->path, ".m4a");
    // Set before the companion's SetFileInfo, which hands the rate to its encoders.
    companion->m_audioBitRate = m_audioBitRate;
    if (companion->Open(name.c_str(), m_openAccess, m_openShare, m_openSecurity, m_openCreation,
                        m_openFlagsAndAttributes, kFileType | kAudioPart) != 0 ||
        companion->SetFileInfo(channel, nullptr, nullptr, aud, nullptr) != 0) {
      ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_fmp4): %s\n", "The sound file beside the video cannot be written");
      if (companion->m_writer) companion->Close();
      return kNoOutput;
    }
    m_companion = std::move(companion);
    // The companion's format and channel mask are taken over, so this object describes the sound
    // although another one writes it.
    m_audInfo = m_companion->m_audInfo;
    m_audioMask = m_companion->m_audioMask;
    publishAudio();
  } else if (aud && aud->wfx.channels && aud->wfx.samplesPerSec) {
    // Every pair of channels becomes an AAC track of its own.
    WriterState& w = *m_writer;
    w.audioRate = aud->wfx.samplesPerSec;
    // Anything deeper than 16 bits is taken as 4-byte samples, of which writeAudio keeps the upper
    // half.
    w.sampleBytes = aud->wfx.bitsPerSample > 16 ? 4 : 2;
    // An odd last channel still gets a track: 5 channels make 3 pairs. The limit of 16 comes from
    // the 32-bit channel mask, which spends two bits on each pair.
    const uint32_t pairs = std::min<uint32_t>((aud->wfx.channels + 1) / 2, 16);
    // AAC units as a source stores them, with their configuration: written
    // as they come, unless a bit rate was asked for.
    const uint32_t configBytes = std::min<uint32_t>(aud->wfx.extraSize, sizeof aud->extra);
    // At least two configuration bytes are required, and startWriting relies on that when it reads
    // the object type from the first one.
    w.storedUnits = aud->wfx.formatTag == MF_WAVE_RAW_AAC && configBytes >= 2;
    if (w.storedUnits && m_audioBitRate) {
      ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_fmp4): %s\n",
                "Stored AAC units cannot be written at another bit rate");
      w.storedUnits = false;
      return kFail;
    }
    w.soundConfig.assign(aud->extra, aud->extra + (w.storedUnits ? configBytes : 0));
    w.soundPriming = w.storedUnits ? aud->start : 0;
    // Only stored units can be mono. Samples are always encoded as a stereo pair, a missing side
    // being filled with silence.
    w.soundChannels = w.storedUnits && aud->wfx.channels == 1 ? 1 : 2;
    XJQAUDIO a{};
    // The encoders get 16-bit stereo whatever the source's layout is; writeAudio does the
    // conversion.
    xjqAudioInitPcm(&a, w.audioRate, 2, 16);
    a.fccHandler = XJQ_FCC('a', 'a', 'c', ' ');
    w.sound.clear();
    m_audioMask = 0;
    for (uint32_t p = 0; p < pairs; ++p) {
      WriterState::Sound s;
      if (w.storedUnits) {
        w.sound.push_back(std::move(s));
        // Pair p owns bits 2p and 2p+1: pair 0 is 0x3, pair 2 is 0x30. Stored units need no
        // encoder, so the track's encoder stays null and finishWrite skips it.
        m_audioMask |= 3u << (2 * p);
        continue;
      }
      s.encoder = std::make_unique<KV_Audio_Encode>();
      s.encoder->SetBitRate(m_audioBitRate);
      if (s.encoder->Init(&a) != 0) {
        ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_fmp4): %s\n", "The AAC encoder does not open");
        w.sound.clear();
        m_audioMask = 0;
        return kNoOutput;
      }
      w.sound.push_back(std::move(s));
      m_audioMask |= 3u << (2 * p);
    }
    if (aud->wfx.channels > 32)
      ErrFmtOut(0x80000000u, 0, 0, "WARNING(kvx_fmp4): %s\n", "only the first 16 pairs of channels are written");
    m_audInfo = a;
    m_audInfo.fileType = kFileType;
    publishAudio();
  }
  return 0;
}

// Runs once, at the first picture, or at the first sound record of a sound-only file (first is
// then null). It fixes the time scale, the fragment length and the set of tracks, then writes the
// movie box. Sound that came before the first picture is already encoded and waits for the first
// fragment.
bool CMFFmp4::startWriting(const DFRAME* first)
{
  WriterState& w = *m_writer;
  w.framesPerFragment = m_keyInterval > 1 ? m_keyInterval : 30;
  // Frame duration and time scale belong together: 30000/1001 gives 1001 ticks at 30000 a second,
  // 25/1 gives 1000 ticks at 25000.
  w.duration = m_vidInfo.scale == 1001 ? 1001 : 1000;
  w.timeScale = m_vidInfo.rate > 1000 ? m_vidInfo.rate : m_vidInfo.rate * 1000;
  if (w.audioOnly) {
    w.timeScale = w.audioRate;
    // Rounded up to whole AAC units of 1024 samples: at 48000 Hz that is 47 units, or 1.003
    // seconds.
    w.unitsPerFragment = (w.audioRate + 1023) / 1024;
  }
  StreamFormats f;
  f.width = m_vidInfo.bmi.width;
  f.height = m_vidInfo.bmi.height;
  f.rate = m_vidInfo.rate;
  f.scale = m_vidInfo.scale;
  f.audioRate = w.audioRate;
  MovieWriteRecord mv;
  const bool audio = !w.sound.empty();
  // The first frame decides about caption tracks for the whole file, because tracks cannot be
  // added once the movie box is out. Captions that begin later get no track.
  w.cc608 = !w.audioOnly && first && (first->captionFlags & 0x300u);
  w.cc708 = !w.audioOnly && first && (first->captionFlags & 0x1000u);
  InitMovieRecord(&mv, f, !w.audioOnly, audio, w.cc608, w.cc708);
  uint32_t objectType = 2;
  if (audio) {
    // AAC LC: object type 2, the rate's index, two channels.
    static const uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
    uint8_t index = 3;
    for (uint8_t i = 0; i < 13; ++i)
      if (kRates[i] == w.audioRate) index = i;
    TrackWriteRecord& a = mv.tracks[kWriteAudio];
    a.hasEsds = true;
    a.esds.esId = 2;
    a.esds.bufferSize = 6144;
    // The encoder's rate when one was asked for (the peak in the same
    // proportion), else the usual figures.
    const uint32_t rate = m_audioBitRate;
    // The product is formed in 64 bits since it exceeds 32. A rate of 256000 gives a peak of
    // 308000.
    a.esds.maxBitrate = rate ? uint32_t(uint64_t(rate) * 154000 / 128000) : 154000;
    a.esds.avgBitrate = rate ? rate : 128000;
    // Five bits of object type, four of rate index, four of channel count. For 48000 Hz (index 3)
    // this is 0x11 0x90, for 44100 Hz (index 4) 0x12 0x10.
    a.esds.specificInfo = {uint8_t(2 << 3 | index >> 1), uint8_t((index & 1) << 7 | 2 << 3)};
    if (w.storedUnits) {
      // The source's configuration and priming, as its units need them.
      a.esds.specificInfo = w.soundConfig;
      a.editMediaTime = w.soundPriming;
      a.channels = w.soundChannels;
      // The type is the top five bits, so 0x12 gives 2. The value 31 is an escape: six more bits,
      // three from each byte, are added to 32, so 0xF9 0x40 gives 42.
      objectType = w.soundConfig[0] >> 3;
      if (objectType == 31 && w.soundConfig.size() >= 2)
        objectType = 32 + ((w.soundConfig[0] & 7u) << 3 | w.soundConfig[1] >> 5);
    } else {
      // The edit list makes players skip the encoder's lead-in, which keeps sound and pictures
      // aligned. All pairs are encoded alike, so the first encoder's delay stands for every track.
      a.editMediaTime = uint32_t(std::max(0, w.sound[0].encoder->Delay()));
    }
    // Must come after the first sound track is filled in, because the further ones are modelled on
    // it.
    for (size_t p = 1; p < w.sound.size(); ++p) AddSoundTrack(&mv);
  }
  // A timecode of all ones means the frame has none. The texts then stay empty and are left out of
  // the movie box.
  if (first && first->tc1 != 0xFFFFFFFFu) {
    // The first frame's timecode, its user bits and the rate as texts.
    uint32_t type = m_tcType > 0 ? uint32_t(m_tcType) : TimecodeTypeOfRate(m_vidInfo.rate);
    // Above 30 frames a second the types 2, 4 and 8 turn into 0x40, 0x20 and 0x10, and the next
    // line turns them back below 50. At 59.94 a type of 4 ends as 0x20; at 48 both lines apply and
    // it ends as 4.
    if (m_fps > 30) type = type == 2 ? 0x40 : type == 4 ? 0x20 : type == 8 ? 0x10 : type;
    if (type >= 9 && m_fps < 50) type = type == 0x10 ? 8 : type == 0x20 ? 4 : type == 0x40 ? 2 : type;
    char text[TCCONV_TEXT_MAX + 4] = {};
    tcconvFramesToText(first->tc1, type | 0x000B0100u, text);
    mv.userTexts[0] = text;
    mv.userTexts[1] = std::to_string(m_vidInfo.rate);
    mv.userTexts[2] = std::to_string(m_vidInfo.scale);
    char bits[TCCONV_TEXT_MAX + 4] = {};
    tcconvCodeToText(first->ub1, 0x00020100u, bits);
    mv.userTexts[3] = bits;
  }
  // The configuration box behind the picture header becomes the entry's.
  const uint8_t* box = reinterpret_cast<const uint8_t*>(m_vidInfo.palette);
  // The picture header takes 40 bytes of bmi.size and the box follows it, so a size of 88 means a
  // box of 48. The box is accepted only if its own big-endian size agrees, and its 8-byte header
  // is cut off.
  const uint32_t boxSize = m_vidInfo.bmi.size > 48 ? m_vidInfo.bmi.size - 40 : 0;
  if (boxSize >= 8 && boxSize <= sizeof m_vidInfo.palette && memcmp(box + 4, "avcC", 4) == 0 &&
      (uint32_t(box[0]) << 24 | uint32_t(box[1]) << 16 | uint32_t(box[2]) << 8 | box[3]) == boxSize)
    mv.tracks[kWriteVideo].avcC.assign(box + 8, box + boxSize);
  const std::vector<uint8_t>& c = mv.tracks[kWriteVideo].avcC;
  char codecs[32];
  // Bytes 1 to 3 of the configuration are profile, compatibility flags and level: 64 00 28 gives
  // "avc1.640028". Without a configuration the digits are zeros.
  snprintf(codecs, sizeof codecs, "avc1.%02x%02x%02x", c.size() > 1 ? c[1] : 0, c.size() > 2 ? c[2] : 0,
           c.size() > 3 ? c[3] : 0);
  w.codecs = w.audioOnly ? "" : codecs;
  if (audio) w.codecs += (w.audioOnly ? "mp4a.40." : ",mp4a.40.") + std::to_string(objectType);
  BoxWriter out(w.file);
  if (!WriteMovieBox(out, mv)) return false;
  // The end of ftyp and moov. Both lists give the bytes before it as the initialisation range.
  w.initEnd = out.tell();
  w.segmentStart = w.initEnd;
  w.started = true;
  if (w.live) {
    if (!takeLiveChunk()) return false;
    if (w.server) {
      w.server->setCodecs(w.codecs);
      w.server->setMovie(w.chunk.data(), w.chunk.size());
    }
  }
  return true;
}

// Turns all that was gathered since the last call into one moof and one mdat. Pictures, sound,
// caption pairs and caption packets are appended to w.bytes in that order, and the start of each
// is noted for the runs' data offsets. It returns true with nothing to do when neither pictures
// nor sound are waiting.
bool CMFFmp4::writeFragment()
{
  WriterState& w = *m_writer;
  bool anySound = false;
  for (const WriterState::Sound& s : w.sound) anySound = anySound || !s.entries.empty();
  if (w.entries.empty() && !anySound) return true;
  BoxWriter out(w.file);
  // Only a segment's first fragment reserves room. When finishWrite reopens a segment the count is
  // above zero, so its room and its references are kept.
  if (w.fragmentsInSegment == 0 && !w.live) {
    // Room for the segment's index box, a 'free' box until it is written.
    w.indexAt = out.tell();
    w.segmentStart = w.indexAt;
    // The index box states the segment's start time, so it is taken before the decode times
    // advance.
    w.segmentTime = w.audioOnly ? w.sound[0].decodeTime : w.decodeTime;
    w.references.clear();
    std::vector<uint8_t> room(kIndexRoom, 0);
    room[0] = uint8_t(kIndexRoom >> 24), room[1] = uint8_t(kIndexRoom >> 16), room[2] = uint8_t(kIndexRoom >> 8);
    room[3] = uint8_t(kIndexRoom);
    memcpy(room.data() + 4, "free", 4);
    out.bytes(room.data(), room.size());
  }
  // Taken after the index room, because a reference's size covers only the moof and mdat.
  const int64_t start = out.tell();
  FragmentWriteRecord fr;
  const bool captions = w.cc608 && !w.cdat.empty();
  const bool packets = w.cc708 && !w.ccdpEntries.empty();
  InitMovieFragmentRecord(&fr, w.sequence++, !w.entries.empty(), !w.sound.empty() && !w.sound[0].entries.empty(),
                          captions, packets);
  TrackFragmentWriteRecord& t = fr.tracks[kWriteVideo];
  t.decodeTime = w.decodeTime;
  t.tfdtVersion = 1;
  // A moved-from vector has no guaranteed content, so the clear below is what makes it empty for
  // the next fragment.
  t.entries = std::move(w.entries);
  w.entries.clear();
  // One mdat: the pictures, then the sound pair by pair.
  const uint32_t audioStart = uint32_t(w.bytes.size());
  for (size_t p = 0; p < w.sound.size(); ++p) {
    WriterState::Sound& s = w.sound[p];
    if (s.entries.empty()) continue;
    // Sound alone: a fragment of about a second, the rest for the next.
    const size_t take = w.audioOnly ? std::min<size_t>(s.entries.size(), w.unitsPerFragment) : s.entries.size();
    // What does not fit stays queued, split between whole units. The byte count to take along is
    // the sum of the taken units' sizes, so entries and bytes stay in step.
    std::vector<RunEntry> rest(s.entries.begin() + ptrdiff_t(take), s.entries.end());
    s.entries.resize(take);
    size_t bytes = 0;
    for (const RunEntry& e : s.entries) bytes += e.size;
    // Pair 1 gets track number 5, the first after the four fixed kinds. The reference holds for
    // this pass only: the next AddSoundTrackFragment may move the records.
    TrackFragmentWriteRecord& a =
        p == 0 ? fr.tracks[kWriteAudio]
               : AddSoundTrackFragment(&fr, kMoreSoundTrackId + uint32_t(p) - 1, uint32_t(w.bytes.size()));
    a.decodeTime = s.decodeTime;
    a.tfdtVersion = 1;
    for (const RunEntry& e : s.entries) {
      s.decodeTime += e.duration;
      // Units of another length than the default say theirs.
      if (e.duration != 1024) a.trunFlags |= 0x100;
    }
    a.entries = std::move(s.entries);
    s.entries = std::move(rest);
    w.bytes.insert(w.bytes.end(), s.bytes.begin(), s.bytes.begin() + ptrdiff_t(bytes));
    s.bytes.erase(s.bytes.begin(), s.bytes.begin() + ptrdiff_t(bytes));
  }
  // The fragment's caption pairs: one 'cdat' box, one sample as long as
  // the fragment's pictures.
  const uint32_t start608 = uint32_t(w.bytes.size());
  if (captions) {
    TrackFragmentWriteRecord& c = fr.tracks[kWrite608];
    const uint32_t size = uint32_t(w.cdat.size()) + 8;
    c.decodeTime = w.captionTime;
    c.tfdtVersion = 1;
    // Two bytes stand for one frame: 30 frames give 60 bytes, a box of 68 and, at 1001 ticks each,
    // a sample of 30030.
    c.defaultDuration = uint32_t(w.cdat.size() / 2) * w.duration;
    c.defaultSize = size;
    c.entries.resize(1);
    w.captionTime += c.defaultDuration;
    const uint8_t header[8] = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size),
                               'c', 'd', 'a', 't'};
    w.bytes.insert(w.bytes.end(), header, header + 8);
    w.bytes.insert(w.bytes.end(), w.cdat.begin(), w.cdat.end());
    w.cdat.clear();
  }
  const uint32_t start708 = uint32_t(w.bytes.size());
  if (packets) {
    TrackFragmentWriteRecord& c = fr.tracks[kWrite708];
    c.decodeTime = w.decodeTime;
    c.tfdtVersion = 1;
    c.entries = std::move(w.ccdpEntries);
    w.ccdpEntries.clear();
    w.bytes.insert(w.bytes.end(), w.ccdp.begin(), w.ccdp.end());
    w.ccdp.clear();
  }
  const FragmentWriteRecord* const records[kWriteTracks] = {&fr, &fr, &fr, &fr};
  bool ok;
  if (t.present) {
    ok = WriteMovieFragmentSet(out, records, audioStart, start608, start708) != 0;
  } else {
    // Sound after the last picture: its own fragment, numbered by the
    // video record's header all the same.
    fr.tracks[kWriteVideo].present = false;
    ok = WriteMovieFragment(out, fr, audioStart, start608, start708, false, true, captions, packets) != 0;
  }
  ok = ok && WriteMediaDataBox(out, w.bytes.data(), w.bytes.size());
  SegmentReference ref;
  // Everything is written by now, so the difference is the fragment's full size without the index
  // room.
  ref.size = uint32_t(out.tell() - start);
  ref.duration = uint32_t(t.entries.size()) * w.duration;
  // Bit 0x00010000 marks a sample that is not a sync sample, so the fragment counts as a key
  // fragment when its first picture lacks it.
  ref.key = !t.entries.empty() && !(t.entries[0].flags & 0x00010000u);
  if (w.audioOnly) {
    ref.duration = 0;
    for (const RunEntry& e : fr.tracks[kWriteAudio].entries) ref.duration += e.duration;
    ref.key = true; // every AAC unit starts a stream
  }
  w.references.push_back(ref);
  w.decodeTime += uint64_t(t.entries.size()) * w.duration;
  w.bytes.clear();
  if (!ok) {
    ErrOut("fmp4 - the fragment at %lld could not be written", (long long)start);
    // The failure sticks: every later video or sound write reports kNoOutput, and so does
    // finishWrite.
    w.failed = true;
    return false;
  }
  // A live fragment leaves the memory file at once. One that cannot be read back is not sent, and
  // writing goes on with the next.
  if (w.live) {
    // The fragment goes to the browsers (which begin at key fragments).
    if (!takeLiveChunk()) return true;
    if (w.server) w.server->addFragment(w.chunk.data(), w.chunk.size(), ref.key);
    return true;
  }
  if (++w.fragmentsInSegment >= kFragmentsPerSegment) endSegment();
  return true;
}

// Encodes one pair's 16-bit stereo samples and appends the finished units to the track. A null pcm
// ends the stream and drains what the encoder still holds.
bool CMFFmp4::encodeAudio(WriterState::Sound& s, const uint8_t* pcm, uint32_t bytes)
{
  WriterState& w = *m_writer;
  KV_Audio_Encode& encoder = *s.encoder;
  if (!pcm) encoder.Finish();
  w.unit.resize(8192);
  // One unit is 1024 samples of two 16-bit channels, 4096 bytes, so a piece is at most 16384
  // bytes.
  const uint32_t unitBytes = 1024 * 4, pieceMax = unitBytes * 4;
  uint32_t at = 0;
  do {
    // Pieces of a few units, each drained before the next, so the
    // encoder's queue never overflows.
    const uint32_t piece = pcm ? std::min(bytes - at, pieceMax) : 0;
    // The first pass hands the piece over; the later ones pass no input and only fetch finished
    // units.
    for (bool first = true;; first = false) {
      // The length goes in as the buffer's capacity and comes back as the unit's size, so it is
      // set anew on each pass.
      uint32_t len = uint32_t(w.unit.size());
      uint64_t queued = 0;
      if (encoder.EncodeFrameAudio(w.unit.data(), &len, first && piece ? pcm + at : nullptr, first ? piece : 0,
                                     &queued) != 0) {
        ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_fmp4): %s\n", "AAC encoding failed");
        return false;
      }
      // MP4 holds bare units, with their parameters in the esds, so the ADTS header is cut off. It
      // has 7 bytes, or 9 when a checksum follows: a 379-byte unit without one is stored as 372.
      if (len >= 7 && w.unit[0] == 0xFF && (w.unit[1] & 0xF0) == 0xF0) {
        const uint32_t header = (w.unit[1] & 1) ? 7 : 9; // without its ADTS header
        RunEntry e;
        e.duration = 1024;
        e.size = len - header;
        s.entries.push_back(e);
        s.bytes.insert(s.bytes.end(), w.unit.begin() + header, w.unit.begin() + len);
      } else if (len == 0 && (pcm ? queued < unitBytes : encoder.Finished())) {
        // Less than one unit of input may remain queued; it is completed by the next call, or
        // flushed when the stream ends.
        break;
      }
      if (!pcm && encoder.Finished()) break;
    }
    at += piece;
  } while (pcm && at < bytes);
  return true;
}

// Queues one AAC unit as it is. The mask must lie within a single pair and include its lower
// channel: 0xC is pair 1, 0x4 its mono form, while 0x6 spans two pairs and is refused. writeAudio
// has already ruled out an empty mask, for which counting trailing zeros is undefined.
uint32_t CMFFmp4::writeStoredUnit(const DFRAME* rec, uint32_t channelMask)
{
  WriterState& w = *m_writer;
  // One pair's unit (or a mono track's).
  const uint32_t first = uint32_t(__builtin_ctz(channelMask));
  const uint32_t p = first / 2;
  const uint32_t pair = 3u << (2 * p);
  if ((first & 1) || (channelMask & ~pair) || p >= w.sound.size()) {
    ErrOut("fmp4 - a stored unit names channels 0x%X, not one pair", channelMask);
    return kNoStream;
  }
  WriterState::Sound& s = w.sound[p];
  RunEntry e;
  // framesLeft gives the unit's length in samples when it lies in 1 to 65536; otherwise the usual
  // 1024 is assumed.
  e.duration = rec->framesLeft > 0 && rec->framesLeft <= 0x10000 ? uint32_t(rec->framesLeft) : 1024;
  e.size = rec->length;
  try {
    s.bytes.insert(s.bytes.end(), rec->data, rec->data + rec->length);
  } catch (...) {
    ErrOut("fmp4 - Failed to allocate audio buffer for writing");
    return kFail;
  }
  // Added only once the bytes are in, so a failed allocation leaves no entry without data.
  s.entries.push_back(e);
  s.samplesIn += e.duration;
  // Only a sound-only file cuts fragments here. Beside pictures the units wait until writeVideo
  // completes a fragment.
  if (w.audioOnly)
    while (!w.sound.empty() && w.sound[0].entries.size() >= w.unitsPerFragment)
      if (!writeFragment()) return kNoOutput;
  return w.failed ? kNoOutput : 0;
}

// Takes samples or stored units for the tracks the mask names. A null record is accepted quietly
// even without a track; an empty one is ignored.
uint32_t CMFFmp4::writeAudio(const DFRAME* rec, uint32_t channelMask, uint32_t type)
{
  if (!m_writer || !(channelMask & m_audioMask)) {
    if (!rec) return 0;
    ErrOut("fmp4 write(0x%lX)", (unsigned long)kNoStream);
    return kNoStream;
  }
  if (!rec || !rec->data || !rec->length) return 0;
  WriterState& w = *m_writer;
  // Units and samples each go only to tracks set up for them.
  const bool unit = (type & MF_READ_STORED_UNIT) != 0;
  if (unit != w.storedUnits) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_fmp4): %s\n",
              unit ? "Stored AAC units given to a track set up for samples"
                   : "Samples given to a track set up for stored AAC units");
    return kFail;
  }
  if (!w.started && w.audioOnly && !startWriting(nullptr)) {
    w.failed = true;
    return kNoOutput;
  }
  if (unit) return writeStoredUnit(rec, channelMask);
  // The record holds the channels its mask names, interleaved, in the
  // width set up; each pair is taken out as 16-bit samples.
  const uint32_t channels = uint32_t(__builtin_popcount(channelMask));
  // A mask of 0x33 names four channels, so 16-bit samples make frames of 8 bytes. An incomplete
  // frame at the record's end is dropped.
  const uint32_t frameBytes = channels * w.sampleBytes;
  const uint32_t samples = rec->length / frameBytes;
  if (!samples) return 0;
  w.pairPcm.resize(size_t(samples) * 2);
  for (uint32_t p = 0; p < w.sound.size(); ++p) {
    if (!(channelMask & (3u << (2 * p)))) continue;
    int32_t at[2]; // the pair's channels in the record, -1 when not given
    for (uint32_t side = 0; side < 2; ++side) {
      const uint32_t bit = 2 * p + side;
      // A channel's place in the record is the number of mask bits below its own: with mask 0x33,
      // bit 4 is the third channel, at index 2.
      at[side] = (channelMask >> bit & 1) ? int32_t(__builtin_popcount(channelMask & ((1u << bit) - 1))) : -1;
    }
    for (uint32_t i = 0; i < samples; ++i)
      for (uint32_t side = 0; side < 2; ++side) {
        int16_t v = 0;
        if (at[side] >= 0) {
          const uint8_t* q = rec->data + size_t(i) * frameBytes + size_t(at[side]) * w.sampleBytes;
          if (w.sampleBytes == 2) {
            memcpy(&v, q, 2);
          } else {
            int32_t wide;
            memcpy(&wide, q, 4);
            // The upper half is kept, so 0x12345678 becomes 0x1234.
            v = int16_t(wide >> 16);
          }
        }
        w.pairPcm[size_t(i) * 2 + side] = v;
      }
    WriterState::Sound& s = w.sound[p];
    // Positions advance by the samples delivered.
    s.samplesIn += samples;
    if (!encodeAudio(s, reinterpret_cast<const uint8_t*>(w.pairPcm.data()), samples * 4)) return kNoOutput;
  }
  if (w.audioOnly)
    while (!w.sound.empty() && w.sound[0].entries.size() >= w.unitsPerFragment)
      if (!writeFragment()) return kNoOutput;
  return w.failed ? kNoOutput : 0;
}

// Closes the current segment: writes its index box into the room kept at its start, records its
// range and length for the lists, and saves them. Without a fragment since the last close it does
// nothing.
void CMFFmp4::endSegment()
{
  WriterState& w = *m_writer;
  if (w.fragmentsInSegment == 0) return;
  const int64_t end = kvOSTell(w.file);
  // The segment index box over the fragments written, then what is left
  // of the room as a 'free' box.
  const uint32_t n = uint32_t(w.references.size());
  // Ten references take 160 of the 172 bytes and leave a 'free' box of 12; eleven fill the room
  // exactly. The rest is a multiple of 12, so it is either nothing or enough for a box header.
  // More than eleven references would make the subtraction wrap.
  const uint32_t size = IndexBoxSize(n), rest = kIndexRoom - size;
  BoxWriter out(w.file);
  if (w.indexAt >= 0 && out.seek(w.indexAt)) {
    out.u32(size), out.fcc("sidx");
    out.u8(1), out.u24(0);
    out.u32(TrackIdOf(w.audioOnly ? kWriteAudio : kWriteVideo));
    out.u32(w.timeScale);
    out.u64(w.segmentTime);
    out.u64(rest); // from the end of this box to the first fragment
    out.u16(0), out.u16(uint16_t(n));
    for (const SegmentReference& r : w.references) {
      // The cleared top bit says that the reference points to media and not to another index; the
      // size has the other 31 bits.
      out.u32(r.size & 0x7FFFFFFFu);
      out.u32(r.duration);
      // The top bit and the type value 1 after it say that the fragment starts with a stream
      // access point of type 1.
      out.u32(r.key ? 0x90000000u : 0);
    }
    if (rest >= 8) out.u32(rest), out.fcc("free");
    // The next fragment is appended at the file position, so it has to go back to the end.
    out.seek(end);
    if (!out.ok()) w.failed = true;
  }
  Segment s;
  // The segment begins at its index room, so the index range in the manifest starts at the same
  // byte as the media range.
  s.start = uint64_t(w.segmentStart);
  s.size = uint64_t(end - w.segmentStart);
  s.indexSize = size;
  // The segment lasts what its fragments hold.
  uint64_t ticks = 0;
  for (const SegmentReference& r : w.references) ticks += r.duration;
  // 300 pictures of 1001 ticks at 30000 a second give 10.01 seconds.
  s.seconds = w.timeScale ? double(ticks) / w.timeScale : 0;
  w.segments.push_back(s);
  w.segmentStart = end;
  w.fragmentsInSegment = 0;
  // The lists follow each segment, so a file being written can be played.
  saveLists(false);
}

// Queues one encoded picture with its captions and writes a fragment when enough have gathered.
// The first picture also triggers the movie box.
uint32_t CMFFmp4::writeVideo(DFRAME* rec)
{
  if (!m_writer || !m_streams[0] || !(m_videoMask & 1)) {
    ErrOut("fmp4 write(0x%lX)", (unsigned long)kNoStream);
    return kNoStream;
  }
  WriterState& w = *m_writer;
  if (!rec) return 0;
  if (!w.started && !startWriting(rec)) {
    w.failed = true;
    return kNoOutput;
  }
  RunEntry e;
  e.duration = w.duration;
  e.size = rec->length;
  // The two listed kinds are marked as depending on other pictures and as no sync samples. Any
  // other value is taken as a key picture.
  const uint32_t kind = rec->flags & 0xB0000000u;
  e.flags = (kind == 0x20000000u || kind == 0x80000000u) ? 0x01010000u : 0x02000000u;
  // A stored frame read from a file with reordered pictures carries its
  // composition offset in frames after the data length.
  int64_t offsetFrames = 0;
  if (rec->flags & kCompositionStored) memcpy(&offsetFrames, rec->reserved8444, sizeof offsetFrames);
  // An offset outside 0 to 64 frames is treated as none. An offset of 2 becomes 2002 ticks with
  // frames of 1001.
  if (offsetFrames < 0 || offsetFrames > 64) offsetFrames = 0;
  e.compositionOffset = uint32_t(offsetFrames) * w.duration;
  try {
    w.bytes.insert(w.bytes.end(), rec->data, rec->data + rec->length);
  } catch (...) {
    ErrOut("fmp4 - Failed to allocate video buffer for writing");
    return kFail;
  }
  w.entries.push_back(e);
  // Every frame adds exactly one pair, padded if need be, because writeFragment derives the
  // caption sample's duration from the number of pairs.
  if (w.cc608) {
    // The frame's field-1 pair, else padding.
    const bool pair = (rec->captionFlags & 0x300u) && rec->captionLength >= 2;
    w.cdat.push_back(pair ? rec->caption[0] : 0x80);
    w.cdat.push_back(pair ? rec->caption[1] : 0x80);
  }
  if (w.cc708) {
    // The frame's caption distribution packet: the area past its four
    // leading bytes (an empty box without one).
    const uint32_t length = std::min<uint32_t>(rec->captionLength, sizeof rec->caption);
    // The four leading bytes are not stored, so a caption area of 5 bytes yields a box with a
    // payload of 1.
    const uint32_t stored = (rec->captionFlags & 0x1000u) && length >= 5 ? length - 4 : 0;
    const uint32_t size = 8 + stored;
    const uint8_t header[8] = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size),
                               'c', 'c', 'd', 'p'};
    w.ccdp.insert(w.ccdp.end(), header, header + 8);
    w.ccdp.insert(w.ccdp.end(), rec->caption + 4, rec->caption + 4 + stored);
    RunEntry c;
    c.size = size;
    w.ccdpEntries.push_back(c);
  }
  ++m_length;
  m_vidInfo.length = m_sysInfo.length = m_sysInfo.totalFrames = m_length;
  // Fragments are cut by count and not by picture type. They begin at key pictures as long as
  // those come at the interval taken in startWriting.
  if (w.entries.size() >= w.framesPerFragment && !writeFragment()) return kNoOutput;
  return w.failed ? kNoOutput : 0;
}

uint32_t CMFFmp4::Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                        KV_OVERLAPPED* ov)
{
  (void)frame, (void)count, (void)channelMask, (void)ov;
  std::lock_guard<std::mutex> l(m_lock);
  if ((type & MF_READ_TYPE_MASK) == MF_READ_VIDEO) return writeVideo(rec);
  if ((type & MF_READ_TYPE_MASK) == MF_READ_AUDIO) {
    // The companion is locked in its turn, after this object's own lock.
    if (m_companion && m_companion->m_writer) {
      std::lock_guard<std::mutex> c(m_companion->m_lock);
      return m_companion->writeAudio(rec, channelMask, type);
    }
    return writeAudio(rec, channelMask, type);
  }
  ErrOut("fmp4 write(0x%lX)", (unsigned long)kNoStream);
  return kNoStream;
}

// Builds the whole playlist anew from the closed segments, so it can be saved after each of them.
// Fragments of a segment still open are not listed.
std::string CMFFmp4::playlistText(bool ended) const
{
  const WriterState& w = *m_writer;
  const std::string media = NameOf(w.path);
  std::string m3u8 = "#EXTM3U\n#EXT-X-VERSION:7\n";
  char line[512];
  // The nominal length, from which the target duration is rounded: 30 frames at 29.97 last 1.001
  // seconds, and ten such fragments give 10.
  const double fragmentSeconds =
      w.audioOnly ? double(w.unitsPerFragment) * 1024 / w.audioRate : double(w.framesPerFragment) / m_fps;
  snprintf(line, sizeof line, "#EXT-X-TARGETDURATION:%lu\n",
           (unsigned long)(fragmentSeconds * kFragmentsPerSegment + 0.5));
  m3u8 += line;
  m3u8 += "#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-INDEPENDENT-SEGMENTS\n";
  snprintf(line, sizeof line, "#EXT-X-MAP:URI=\"%s\",BYTERANGE=\"%llu@0\"\n", media.c_str(),
           (unsigned long long)w.initEnd);
  m3u8 += line;
  for (const Segment& s : w.segments) {
    snprintf(line, sizeof line, "#EXTINF:%.3f,\n#EXT-X-BYTERANGE:%llu@%llu\n%s\n", s.seconds,
             (unsigned long long)s.size, (unsigned long long)s.start, media.c_str());
    m3u8 += line;
  }
  // Without the end mark players treat the list as still growing and load it again.
  if (ended) m3u8 += "#EXT-X-ENDLIST\n";
  return m3u8;
}

// The DASH counterpart of the playlist, with a set for the pictures and, if a companion writes the
// sound, one more from soundAdaptationText.
std::string CMFFmp4::manifestText() const
{
  const WriterState& w = *m_writer;
  const std::string media = NameOf(w.path);
  char line[1024];
  std::string mpd = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                    "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" minBufferTime=\"PT1.500000S\" type=\"static\" "
                    "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\" mediaPresentationDuration=\"" +
                    DurationText(m_length, m_vidInfo.rate, m_vidInfo.scale) + "\">\n";
  mpd += "  <Period start=\"" + DurationText(0, m_vidInfo.rate, m_vidInfo.scale) + "\" id=\"1\">\n";
  // The end of the last segment, so the initialisation part counts towards the bandwidth:
  // 12,500,000 bytes for 300 frames at 30 a second give 10,000,000 bits a second.
  const uint64_t bytes = w.segments.empty() ? 0 : w.segments.back().start + w.segments.back().size;
  // The height may be negative, as in bitmap headers stored top-down, and is written as a positive
  // number. The temporary sampling rate text lives until the call returns, so its pointer stays
  // valid.
  snprintf(line, sizeof line,
           "    <AdaptationSet mimeType=\"video/mp4\" segmentAlignment=\"true\" startWithSAP=\"1\">\n"
           "      <Representation id=\"1\" mimeType=\"video/mp4\" codecs=\"%s\" width=\"%d\" height=\"%d\" "
           "frameRate=\"%u/%u\" bandwidth=\"%llu\"%s>\n",
           w.codecs.c_str(), m_vidInfo.bmi.width, std::abs(m_vidInfo.bmi.height), m_vidInfo.rate, m_vidInfo.scale,
           (unsigned long long)(m_length ? uint64_t(double(bytes) * 8 * m_fps / m_length) : 0),
           !w.sound.empty() ? (" audioSamplingRate=\"" + std::to_string(w.audioRate) + "\"").c_str() : "");
  mpd += line;
  mpd += "        <BaseURL>" + media + "</BaseURL>\n";
  snprintf(line, sizeof line, "        <SegmentList timescale=\"%u\" duration=\"%llu\">\n", w.timeScale,
           (unsigned long long)(uint64_t(w.framesPerFragment) * kFragmentsPerSegment * w.duration));
  mpd += line;
  // Byte ranges here include their last byte, hence the 1 taken off; the playlist gives a length
  // and a start instead.
  snprintf(line, sizeof line, "          <Initialization range=\"0-%llu\"/>\n", (unsigned long long)(w.initEnd - 1));
  mpd += line;
  for (const Segment& s : w.segments) {
    snprintf(line, sizeof line, "          <SegmentURL mediaRange=\"%llu-%llu\" indexRange=\"%llu-%llu\"/>\n",
             (unsigned long long)s.start, (unsigned long long)(s.start + s.size - 1), (unsigned long long)s.start,
             (unsigned long long)(s.start + s.indexSize - 1));
    mpd += line;
  }
  mpd += "        </SegmentList>\n      </Representation>\n    </AdaptationSet>\n";
  if (m_companion && m_companion->m_writer) mpd += m_companion->soundAdaptationText();
  mpd += "  </Period>\n</MPD>\n";
  return mpd;
}

// Called by the video object on its companion, so w and the segments here are the sound file's.
// Times count in samples, the time scale of a sound-only file.
std::string CMFFmp4::soundAdaptationText() const
{
  const WriterState& w = *m_writer;
  char line[1024];
  uint64_t bytes = 0;
  double seconds = 0;
  // Segments lie one after another, so the last one's end is the size so far, while the lengths
  // have to be summed.
  for (const Segment& s : w.segments) bytes = s.start + s.size, seconds += s.seconds;
  snprintf(line, sizeof line,
           "    <AdaptationSet mimeType=\"audio/mp4\" segmentAlignment=\"true\" startWithSAP=\"1\">\n"
           "      <Representation id=\"2\" mimeType=\"audio/mp4\" codecs=\"%s\" audioSamplingRate=\"%u\" "
           "bandwidth=\"%llu\">\n        <BaseURL>%s</BaseURL>\n"
           "        <SegmentList timescale=\"%u\" duration=\"%llu\">\n          <Initialization range=\"0-%llu\"/>\n",
           w.codecs.c_str(), w.audioRate, (unsigned long long)(seconds > 0 ? uint64_t(double(bytes) * 8 / seconds) : 0),
           NameOf(w.path).c_str(), w.audioRate,
           (unsigned long long)(uint64_t(w.unitsPerFragment) * 1024 * kFragmentsPerSegment),
           (unsigned long long)(w.initEnd - 1));
  std::string set = line;
  for (const Segment& s : w.segments) {
    snprintf(line, sizeof line, "          <SegmentURL mediaRange=\"%llu-%llu\" indexRange=\"%llu-%llu\"/>\n",
             (unsigned long long)s.start, (unsigned long long)(s.start + s.size - 1), (unsigned long long)s.start,
             (unsigned long long)(s.start + s.indexSize - 1));
    set += line;
  }
  return set + "        </SegmentList>\n      </Representation>\n    </AdaptationSet>\n";
}

bool CMFFmp4::saveLists(bool ended)
{
  // Each list is replaced whole (written beside it, then renamed over it),
  // so a reader never sees half of one.
  bool ok = true;
  std::vector<std::pair<std::string, std::string>> files{{m_writer->playlist, playlistText(ended)}};
  if (!m_writer->manifest.empty()) files.emplace_back(m_writer->manifest, manifestText());
  for (const auto& file : files) {
    const std::string part = file.first + ".part";
    FILE* f = fopen(part.c_str(), "wb");
    bool written = f && fwrite(file.second.data(), 1, file.second.size(), f) == file.second.size();
    // Buffered data may reach the disk only on closing, so a failed close counts as a failed write
    // and the old list stays in place.
    if (f && fclose(f) != 0) written = false;
    if (!written || rename(part.c_str(), file.first.c_str()) != 0) {
      ErrOut("fmp4 - %s could not be written", file.first.c_str());
      // The incomplete copy is removed, and the other list is still attempted.
      remove(part.c_str());
      ok = false;
    }
  }
  return ok;
}

// Drains the encoders, writes the last fragments, closes the segment and the file, then saves the
// final lists or stops the live server. It carries on after an error, so that the file is closed
// in any case, and reports it at the end.
uint32_t CMFFmp4::finishWrite()
{
  WriterState& w = *m_writer;
  // A repeated call returns the first result. The companion depends on it, as it is finished from
  // here and may be closed by itself later.
  if (w.finished) return w.result;
  // The sound file first: the manifest lists its last segments.
  uint32_t result = w.failed ? kNoOutput : 0;
  if (m_companion && m_companion->m_writer && m_companion->finishWrite() != 0) result = kNoOutput;
  if (w.started) {
    for (WriterState::Sound& s : w.sound)
      if (s.encoder && !encodeAudio(s, nullptr, 0)) result = kNoOutput;
    auto soundLeft = [&w] {
      for (const WriterState::Sound& s : w.sound)
        if (!s.entries.empty()) return true;
      return false;
    };
    // Sound alone after the last picture, with the last segment just
    // closed: it is reopened, its index box rewritten with one more entry.
    if (!w.audioOnly && !w.live && w.entries.empty() && soundLeft() && w.fragmentsInSegment == 0 &&
        !w.segments.empty() && w.indexAt >= 0 && w.references.size() < kFragmentsPerSegment + 1) {
      // The references of the closed segment are still held, because only a new segment clears
      // them. With 10 of them the count returns to 10, the sound becomes the eleventh fragment,
      // and writeFragment closes the segment again at its old start.
      w.segmentStart = int64_t(w.segments.back().start);
      w.segments.pop_back();
      w.fragmentsInSegment = uint32_t(w.references.size());
    }
    // A sound-only file may hold more than one fragment's worth, so it repeats until the queue is
    // empty. With pictures, one pass takes all the sound there is. The test for failure keeps an
    // error from looping.
    do
      if (!writeFragment()) result = kNoOutput;
    while (w.audioOnly && !w.failed && soundLeft());
    // Closes a partly filled last segment; it has no effect if writeFragment has just closed it.
    endSegment();
  }
  kvOSCloseFile(w.file);
  w.file = KV_INVALID_HANDLE_VALUE;
  if (w.live) {
    // Browsers get what was queued for them, then the server stops.
    if (w.server) w.server->stop();
    // The memory file served only to pass chunks on, so it goes once the server has stopped.
    kvOSDeleteFile(w.path.c_str());
  } else if (w.started && !saveLists(true)) {
    result = kNoOutput;
  }
  w.finished = true;
  w.result = result;
  return result;
}

} // namespace fmp4

// Serialization of the writer's box records.
#include "fmp4write.h"

#include <string.h>
#include <time.h>

#include <algorithm>

#include "kvlog.h"

namespace fmp4 {

// ---------------------------------------------------------------------------
// Primitives.

namespace {

// Writes of this size or more go straight out (the media data).
constexpr size_t kGatherMost = 1 << 16;

} // namespace

// A non-negative m_base means that bytes are being gathered for that file position, with m_at as
// the write point among them. At -1 nothing is gathered and the file's own position counts.
int64_t BoxWriter::tell() const { return m_base >= 0 ? m_base + int64_t(m_at) : kvOSTell(m_file); }

// A target within the gathered bytes, their end included, only moves m_at. That lets endBox fill
// in sizes without touching the file; other targets write the gathered bytes out first.
bool BoxWriter::seek(int64_t at)
{
  if (m_base >= 0 && at >= m_base && at <= m_base + int64_t(m_gathered.size())) {
    m_at = size_t(at - m_base);
    return m_ok;
  }
  flush();
  if (kvOSSeek(m_file, at) != at) m_ok = false;
  return m_ok;
}

// Writes the gathered bytes and leaves the file at the logical write point, so tell() gives the
// same answer before and after. A failure sticks in m_ok, and only the first one is logged.
bool BoxWriter::flush()
{
  if (m_base < 0) return m_ok;
  // Nothing moved the file while gathering: it stands at m_base.
  uint32_t done = 0;
  const size_t n = m_gathered.size();
  if (n && (!kvOSWriteFile(m_file, m_gathered.data(), uint32_t(n), &done, nullptr) || done != n)) {
    if (m_ok) ErrOut("fmp4 file_write failure, error: %lu\n", (unsigned long)kvOSGetLastError());
    m_ok = false;
  }
  const int64_t at = m_base + int64_t(m_at);
  // The write leaves the file at the end of the gathered bytes, which is wrong when the write
  // point was moved back: with base 1000, 500 bytes and m_at 40, the file must stand at 1040.
  if (m_ok && m_at != n && kvOSSeek(m_file, at) != at) m_ok = false;
  // Gathering ends even after a failed write; the bytes are dropped and m_ok keeps the failure.
  m_base = -1;
  m_at = 0;
  m_gathered.clear();
  return m_ok;
}

// Small writes are collected in memory and large ones go straight to the file. The gathered bytes
// are flushed before a large write, or the two would land in the wrong order.
bool BoxWriter::bytes(const void* p, size_t n)
{
  if (!n) return m_ok;
  if (n >= kGatherMost) {
    flush();
    uint32_t done = 0;
    if (!kvOSWriteFile(m_file, p, uint32_t(n), &done, nullptr) || done != n) {
      if (m_ok) ErrOut("fmp4 file_write failure, error: %lu\n", (unsigned long)kvOSGetLastError());
      m_ok = false;
    }
    return m_ok;
  }
  if (m_base < 0) {
    // Gathering starts at the file's present position, which must be known for later seeks and for
    // tell().
    m_base = kvOSTell(m_file);
    if (m_base < 0) {
      m_ok = false;
      return false;
    }
  }
  // The buffer grows only when the write runs past its end, so filling in an earlier field
  // overwrites it and keeps what follows.
  if (m_gathered.size() < m_at + n) m_gathered.resize(m_at + n);
  memcpy(m_gathered.data() + m_at, p, n);
  m_at += n;
  if (m_gathered.size() >= kGatherMost) flush();
  return m_ok;
}

// The box format stores numbers with the highest byte first, so the bytes are split out by hand,
// whatever the machine's order: 0x1234 is written as 12 34.
bool BoxWriter::u16(uint16_t v)
{
  const uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
  return bytes(b, 2);
}

bool BoxWriter::u24(uint32_t v)
{
  const uint8_t b[3] = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  return bytes(b, 3);
}

bool BoxWriter::u32(uint32_t v)
{
  const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  return bytes(b, 4);
}

bool BoxWriter::u64(uint64_t v) { return u32(uint32_t(v >> 32)) && u32(uint32_t(v)); }

// Writes a box header with size 0 and remembers where it starts. The size is unknown until the
// contents are written, so each call needs an endBox with the same mark, inner boxes before outer
// ones.
bool BoxWriter::beginBox(int64_t* mark, const char* type)
{
  *mark = tell();
  if (*mark < 0) m_ok = false;
  return u32(0) && fcc(type);
}

// Goes back to the mark, writes the real size, header included, and returns to the end so that the
// next box follows on. A box begun at 100 and ended at 144 gets 44.
bool BoxWriter::endBox(int64_t mark)
{
  const int64_t end = tell();
  // Even an empty box has 8 header bytes, so a smaller distance means that a position could not be
  // read or the mark is wrong.
  if (end < mark + 8) return m_ok = false;
  if (end - mark > int64_t(0xFFFFFFFFu)) {
    ErrOut("fmp4 - a box of %lld bytes is too large for its size field\n", (long long)(end - mark));
    return m_ok = false;
  }
  return seek(mark) && u32(uint32_t(end - mark)) && seek(end);
}

// Descriptor lengths hold 7 bits a byte: 127 takes one byte, 128 to 16383 take two, and 16384
// starts the third. Without `shortest` the length field has a fixed four bytes.
uint32_t BoxWriter::DescriptorLengthSize(uint32_t value, bool shortest)
{
  if (!shortest) return 4;
  return value < 0x80 ? 1 : value <= 0x3FFF ? 2 : value < 0x200000 ? 3 : 4;
}

// Writes the highest 7-bit group first and sets the top bit on every byte but the last to say that
// more follow. 200 becomes 81 48, or 80 80 81 48 in the fixed form.
bool BoxWriter::descriptorLength(uint32_t value, bool shortest)
{
  const uint32_t n = DescriptorLengthSize(value, shortest);
  for (uint32_t i = n; i-- > 0;) {
    uint8_t b = uint8_t((value >> (7 * i)) & 0x7F);
    if (i) b |= 0x80;
    if (!u8(b)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Records.

namespace {

// MP4 times count seconds from the start of 1904, and the constant is the distance from there to
// the 1970 epoch of time().
uint64_t Now1904() { return uint64_t(time(nullptr)) + 2082844800ull; }

// The unit matrix of the movie and video track headers. Its last entry is 1.0 in 2.30 fixed point,
// unlike the 16.16 of the other two ones.
constexpr int32_t kIdentity[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};

// The two flag words choose which optional fields WriteTrackFragment writes for a kind, so a
// changed bit changes the layout of the box as well as its meaning.
struct KindDefaults {
  const char* handler;
  const char* name;
  uint32_t tfhdFlags, trunFlags;
};
// Rows stand in the order of the write track indices. Video carries a default duration, and a
// size, flags and composition offset for each sample; 608 captions carry default duration and
// size, so their run lists no fields for a sample.
constexpr KindDefaults kKinds[kWriteTracks] = {
    {"vide", "Corvane Video Handler", 0x020008, 0x000E01},
    {"soun", "Corvane Audio Handler", 0x020020, 0x000201},
    {"clcp", "Corvane 608 Closed Captions Media Handler", 0x020018, 0x000001},
    {"clcp", "Corvane 708 Closed Captions Media Handler", 0x020000, 0x000201},
};

bool FullBoxHeader(BoxWriter& w, uint8_t version, uint32_t flags) { return w.u8(version) && w.u24(flags); }

// Writes the one 'stsd' entry of a track. As in the other record writers, most results are
// ignored: a failed write leaves m_ok false, and the closing endBox reports it.
bool WriteSampleEntry(BoxWriter& w, uint32_t kind, const TrackWriteRecord& t)
{
  int64_t m;
  static const char* const kTypes[kWriteTracks] = {"avc1", "mp4a", "c608", "c708"};
  w.beginBox(&m, kTypes[kind]);
  const uint8_t reserved[6] = {};
  w.bytes(reserved, 6);
  w.u16(1); // data reference index
  if (kind == kWriteVideo) {
    w.u16(0), w.u16(0);
    w.u32(0), w.u32(0), w.u32(0);
    w.u16(t.width), w.u16(t.height);
    // The resolution is 72 dots an inch in 16.16 fixed point, once for each direction.
    w.u32(0x00480000), w.u32(0x00480000);
    w.u32(0);
    w.u16(1);
    const uint8_t name[32] = {};
    w.bytes(name, 32);
    w.u16(0x0018);
    // This is -1 as a signed 16-bit value, the fixed value the format asks for after the depth of
    // 24.
    w.u16(0xFFFF);
    int64_t c;
    w.beginBox(&c, "avcC");
    if (!t.avcC.empty()) {
      w.bytes(t.avcC.data(), t.avcC.size());
    } else {
      const uint8_t def[6] = {1, 1, 1, 1, 0xFC | 3, 0xE0 | 0};
      w.bytes(def, 6);
    }
    w.endBox(c);
  } else if (kind == kWriteAudio) {
    w.u32(0), w.u32(0);
    w.u16(t.channels), w.u16(t.sampleSize), w.u16(0), w.u16(0);
    // The rate is 16.16 fixed point: 48000 is written as 0xBB800000.
    w.u32(t.sampleRate << 16);
    if (t.hasEsds) {
      const EsConfig& e = t.esds;
      const uint32_t L = uint32_t(e.specificInfo.size());
      // The descriptors are nested and each length precedes its contents, so the sizes are worked
      // out from the inside. For 2 bytes of specific info, s1 is 1, the decoder descriptor holds 2
      // + 1 + 14 = 17, s2 is 1 and the outer one holds 2 + 1 + 1 + 21 = 25. A field added below
      // must be counted here.
      const uint32_t s1 = BoxWriter::DescriptorLengthSize(L, true);
      const uint32_t s2 = BoxWriter::DescriptorLengthSize(L + s1 + 14, true);
      int64_t c;
      w.beginBox(&c, "esds");
      FullBoxHeader(w, 0, 0);
      w.u8(0x03);
      w.descriptorLength(L + s1 + s2 + 21, true);
      w.u16(e.esId);
      w.u8(e.esFlags);
      w.u8(0x04);
      w.descriptorLength(L + s1 + 14, true);
      w.u8(e.objectType);
      w.u8(e.streamType);
      w.u24(e.bufferSize);
      w.u32(e.maxBitrate);
      w.u32(e.avgBitrate);
      w.u8(0x05);
      w.descriptorLength(L, true);
      w.bytes(e.specificInfo.data(), L);
      w.u8(0x06), w.u8(0x01), w.u8(0x02);
      w.endBox(c);
    }
  }
  return w.endBox(m);
}

// Writes the description of one track without any samples, which follow in the movie fragments.
// The mark m is reused for each innermost box, while a box that contains others needs a mark of
// its own.
bool WriteTrackBox(BoxWriter& w, const MovieWriteRecord& mv, const TrackWriteRecord& t, uint32_t kind)
{
  int64_t trak, m;
  w.beginBox(&trak, "trak");
  w.beginBox(&m, "tkhd");
  // The flags mark the track as enabled and used in the movie. Version 0 means that the times and
  // the duration are 32-bit fields.
  FullBoxHeader(w, 0, 0x000003);
  w.u32(uint32_t(mv.creationTime)), w.u32(uint32_t(mv.modificationTime));
  w.u32(t.trackId);
  w.u32(0);
  w.u32(uint32_t(t.duration));
  w.u32(0), w.u32(0);
  w.u16(0), w.u16(0), w.u16(0), w.u16(0); // layer, group, volume, reserved
  for (int32_t v : t.matrix) w.u32(uint32_t(v));
  w.u32(t.width16), w.u32(t.height16);
  w.endBox(m);
  if (t.editMediaTime) {
    // One edit from the first real sample to the end, however long the
    // fragments make it (duration 0), so players drop the encoder's priming.
    int64_t edts;
    w.beginBox(&edts, "edts");
    w.beginBox(&m, "elst");
    FullBoxHeader(w, 0, 0);
    w.u32(1);
    w.u32(0), w.u32(t.editMediaTime);
    // The edit plays at normal speed: a rate of 1 with a fraction of 0.
    w.u16(1), w.u16(0);
    w.endBox(m);
    w.endBox(edts);
  }
  int64_t mdia;
  w.beginBox(&mdia, "mdia");
  w.beginBox(&m, "mdhd");
  FullBoxHeader(w, 0, 0);
  w.u32(uint32_t(mv.creationTime)), w.u32(uint32_t(mv.modificationTime));
  w.u32(t.timeScale);
  w.u32(uint32_t(t.mediaDuration));
  w.u16(t.language), w.u16(0);
  w.endBox(m);
  w.beginBox(&m, "hdlr");
  FullBoxHeader(w, 0, 0);
  w.u32(0);
  w.fcc(t.handlerType);
  w.u32(0), w.u32(0), w.u32(0);
  // The added byte is the terminating zero that ends the name in the box.
  w.bytes(t.handlerName.c_str(), t.handlerName.size() + 1);
  w.endBox(m);
  int64_t minf;
  w.beginBox(&minf, "minf");
  // The media header depends on the kind: video, sound, or the null header for both caption kinds.
  // Each branch leaves its box open for the endBox after the chain.
  if (kind == kWriteVideo) {
    w.beginBox(&m, "vmhd");
    FullBoxHeader(w, 0, 1);
    w.u16(0), w.u16(0), w.u16(0), w.u16(0);
  } else if (kind == kWriteAudio) {
    w.beginBox(&m, "smhd");
    FullBoxHeader(w, 0, 0);
    w.u16(0), w.u16(0);
  } else {
    w.beginBox(&m, "nmhd");
    FullBoxHeader(w, 0, 0);
  }
  w.endBox(m);
  int64_t dinf, dref, url;
  w.beginBox(&dinf, "dinf");
  w.beginBox(&dref, "dref");
  FullBoxHeader(w, 0, 0);
  w.u32(1);
  w.beginBox(&url, "url ");
  FullBoxHeader(w, 0, 1); // media in this file
  w.endBox(url);
  w.endBox(dref);
  w.endBox(dinf);
  int64_t stbl;
  w.beginBox(&stbl, "stbl");
  w.beginBox(&m, "stsd");
  FullBoxHeader(w, 0, 0);
  w.u32(1);
  WriteSampleEntry(w, kind, t);
  w.endBox(m);
  // The format requires these tables even in a fragmented file, so they are present with zero
  // entries.
  for (const char* table : {"stts", "stsc", "stco"}) {
    w.beginBox(&m, table);
    FullBoxHeader(w, 0, 0);
    w.u32(0);
    w.endBox(m);
  }
  w.beginBox(&m, "stsz");
  FullBoxHeader(w, 0, 0);
  // 'stsz' has two fields, a common sample size and a count, so it needs one zero more than the
  // tables above.
  w.u32(0), w.u32(0);
  w.endBox(m);
  w.endBox(stbl);
  w.endBox(minf);
  w.endBox(mdia);
  return w.endBox(trak);
}

// Writes one 'traf': header, decode time and sample run. The fields are tested in the order the
// format lays them down. offsetAt receives the position of the run's data offset, or -1 when the
// run has none, so that WriteMovieFragmentSet can fill it in later.
bool WriteTrackFragment(BoxWriter& w, const TrackFragmentWriteRecord& t, int64_t* offsetAt)
{
  int64_t traf, m;
  w.beginBox(&traf, "traf");
  w.beginBox(&m, "tfhd");
  FullBoxHeader(w, 0, t.tfhdFlags);
  w.u32(t.trackId);
  if (t.tfhdFlags & 0x01) w.u64(t.baseDataOffset);
  if (t.tfhdFlags & 0x02) w.u32(t.sampleDescriptionIndex);
  if (t.tfhdFlags & 0x08) w.u32(t.defaultDuration);
  if (t.tfhdFlags & 0x10) w.u32(t.defaultSize);
  if (t.tfhdFlags & 0x20) w.u32(t.defaultFlags);
  w.endBox(m);
  w.beginBox(&m, "tfdt");
  FullBoxHeader(w, t.tfdtVersion, 0);
  // Version 1 stores the decode time in 64 bits; version 0 keeps only the low 32.
  if (t.tfdtVersion == 1) w.u64(t.decodeTime);
  else w.u32(uint32_t(t.decodeTime));
  w.endBox(m);
  w.beginBox(&m, "trun");
  FullBoxHeader(w, 0, t.trunFlags);
  w.u32(uint32_t(t.entries.size()));
  *offsetAt = -1;
  if (t.trunFlags & 0x001) {
    *offsetAt = w.tell();
    w.u32(uint32_t(t.dataOffset));
  }
  if (t.trunFlags & 0x004) w.u32(t.firstSampleFlags);
  // Every sample repeats the same chosen fields, so an entry must hold a value for each flag set:
  // with 0x000201, one 4-byte size a sample.
  for (const RunEntry& e : t.entries) {
    if (t.trunFlags & 0x100) w.u32(e.duration);
    if (t.trunFlags & 0x200) w.u32(e.size);
    if (t.trunFlags & 0x400) w.u32(e.flags);
    if (t.trunFlags & 0x800) w.u32(e.compositionOffset);
  }
  w.endBox(m);
  return w.endBox(traf);
}

} // namespace

void InitFileTypeBox(FileTypeRecord* r) { *r = FileTypeRecord{}; }

bool WriteFileTypeBox(BoxWriter& w, const FileTypeRecord& r)
{
  int64_t m;
  w.beginBox(&m, "ftyp");
  w.fcc(r.majorBrand);
  w.u32(r.minorVersion);
  // Exactly four bytes are taken from each brand whatever its length, so none may be shorter.
  for (const std::string& b : r.brands) w.bytes(b.data(), 4);
  return w.endBox(m) && w.flush();
}

// Fills the movie record from the stream formats for the kinds asked for and leaves the others not
// present. Sizes, durations and codec data that are not set here keep their defaults for the
// caller to fill.
void InitMovieRecord(MovieWriteRecord* r, const StreamFormats& f, bool video, bool audio, bool cc608, bool cc708)
{
  *r = MovieWriteRecord{};
  r->creationTime = r->modificationTime = Now1904();
  r->volume = video ? 0 : 0x0100;
  const bool present[kWriteTracks] = {video, audio, cc608, cc708};
  // Whole rates are multiplied so that a frame lasts 1000 ticks: 25 becomes 25000. A rate such as
  // 30000 is used as it is, and with a scale of 1001 its frames last 1001 ticks.
  const uint32_t videoScale = f.rate > 1000 ? f.rate : f.rate * 1000;
  uint32_t tracks = 0;
  for (uint32_t k = 0; k < kWriteTracks; ++k) {
    TrackWriteRecord& t = r->tracks[k];
    if (!present[k]) continue;
    ++tracks;
    t.present = true;
    t.trackId = TrackIdOf(k);
    // Copies the four characters and their terminating zero.
    memcpy(t.handlerType, kKinds[k].handler, 5);
    t.handlerName = kKinds[k].name;
    t.timeScale = k == kWriteAudio ? f.audioRate : videoScale;
    if (k == kWriteVideo) {
      memcpy(t.matrix, kIdentity, sizeof t.matrix);
      t.width16 = uint32_t(f.width) << 16;
      // A negative height, the mark of a top-down picture, is turned positive. The track header
      // takes sizes in 16.16, so a width of 1920 is stored as 0x07800000.
      t.height16 = uint32_t(f.height < 0 ? -f.height : f.height) << 16;
      t.width = uint16_t(f.width);
      t.height = uint16_t(f.height < 0 ? -f.height : f.height);
    }
    if (k == kWriteAudio) {
      t.channels = f.audioChannels ? f.audioChannels : 2;
      t.sampleRate = f.audioRate;
    }
    // These become the defaults in 'trex'. The 608 track gets 0 here because its fragments state a
    // duration themselves through the 0x08 flag.
    t.defaultDuration = (k == kWriteVideo || k == kWrite708) ? (f.scale == 1001 ? 1001 : 1000)
                        : k == kWriteAudio                   ? 1024
                                                             : 0;
  }
  // The next free track number: one past the highest in use (a reader adds
  // a track under it).
  uint32_t highest = 0;
  // The last kind present wins, which yields the highest number only as long as TrackIdOf rises
  // with the index.
  for (uint32_t k = 0; k < kWriteTracks; ++k)
    if (present[k]) highest = TrackIdOf(k);
  r->nextTrackId = tracks ? highest + 1 : 1;
}

// Writes the header, the tracks, the defaults for the fragments and the optional user texts, then
// flushes so that the whole box has been handed to the file on return.
bool WriteMovieBox(BoxWriter& w, const MovieWriteRecord& r)
{
  int64_t moov, m;
  w.beginBox(&moov, "moov");
  w.beginBox(&m, "mvhd");
  FullBoxHeader(w, 0, 0);
  w.u32(uint32_t(r.creationTime)), w.u32(uint32_t(r.modificationTime));
  w.u32(r.timeScale);
  w.u32(uint32_t(r.duration));
  w.u32(0x00010000);
  w.u16(r.volume);
  w.u16(0);
  w.u32(0), w.u32(0);
  for (int32_t v : kIdentity) w.u32(uint32_t(v));
  for (int i = 0; i < 6; ++i) w.u32(0);
  w.u32(r.nextTrackId);
  w.endBox(m);
  for (uint32_t k = 0; k < kWriteTracks; ++k)
    if (r.tracks[k].present) WriteTrackBox(w, r, r.tracks[k], k);
  // Further sound tracks have no slot among the fixed kinds and are written with the layout of the
  // first one.
  for (const TrackWriteRecord& t : r.moreSound) WriteTrackBox(w, r, t, kWriteAudio);
  int64_t mvex;
  // 'mvex' tells a reader to expect fragments, and each track needs a 'trex' in it, the further
  // sound tracks included.
  w.beginBox(&mvex, "mvex");
  if (r.hasMehd) {
    w.beginBox(&m, "mehd");
    FullBoxHeader(w, 1, 0);
    w.u64(r.fragmentDuration);
    w.endBox(m);
  }
  std::vector<const TrackWriteRecord*> all;
  for (const TrackWriteRecord& t : r.tracks)
    if (t.present) all.push_back(&t);
  for (const TrackWriteRecord& t : r.moreSound) all.push_back(&t);
  for (const TrackWriteRecord* p : all) {
    const TrackWriteRecord& t = *p;
    w.beginBox(&m, "trex");
    FullBoxHeader(w, 0, 0);
    w.u32(t.trackId);
    // Sample description 1 is the single entry that WriteTrackBox puts into 'stsd'.
    w.u32(1);
    w.u32(t.defaultDuration);
    w.u32(t.defaultSize);
    w.u32(t.defaultFlags);
    w.endBox(m);
  }
  w.endBox(mvex);
  static const char* const kUser[4] = {"@TIM", "@TSC", "@TSZ", "@UBS"};
  bool anyText = false;
  // The outer box is left out altogether when every text is empty; otherwise only the texts that
  // have content get a box.
  for (const std::string& s : r.userTexts) anyText = anyText || !s.empty();
  if (anyText) {
    int64_t udta;
    w.beginBox(&udta, "udta");
    for (int i = 0; i < 4; ++i) {
      if (r.userTexts[i].empty()) continue;
      w.beginBox(&m, kUser[i]);
      w.bytes(r.userTexts[i].data(), r.userTexts[i].size());
      w.endBox(m);
    }
    w.endBox(udta);
  }
  return w.endBox(moov) && w.flush();
}

// Starts the new track as a copy of the first sound track, so that one must be filled in before
// the call and the caller changes only what differs. The first added track gets kMoreSoundTrackId,
// the second one more, and nextTrackId is kept above them.
TrackWriteRecord& AddSoundTrack(MovieWriteRecord* r)
{
  r->moreSound.push_back(r->tracks[kWriteAudio]);
  TrackWriteRecord& t = r->moreSound.back();
  t.trackId = kMoreSoundTrackId + uint32_t(r->moreSound.size()) - 1;
  r->nextTrackId = std::max(r->nextTrackId, t.trackId + 1);
  return t;
}

// mediaStart is where this track's data begins within the media data, and it later goes into the
// run's offset. The returned reference lasts only until the next addition, since the vector may
// move its elements.
TrackFragmentWriteRecord& AddSoundTrackFragment(FragmentWriteRecord* r, uint32_t trackId, uint32_t mediaStart)
{
  TrackFragmentWriteRecord t;
  t.present = true;
  t.trackId = trackId;
  t.tfhdFlags = kKinds[kWriteAudio].tfhdFlags;
  t.trunFlags = kKinds[kWriteAudio].trunFlags;
  t.mediaStart = mediaStart;
  r->moreSound.push_back(std::move(t));
  return r->moreSound.back();
}

// Sets track numbers and field flags for the kinds present. The samples, decode times and default
// values those flags call for are left to the caller.
void InitMovieFragmentRecord(FragmentWriteRecord* r, uint32_t sequence, bool video, bool audio, bool cc608,
                             bool cc708)
{
  *r = FragmentWriteRecord{};
  r->sequenceNumber = sequence;
  const bool present[kWriteTracks] = {video, audio, cc608, cc708};
  for (uint32_t k = 0; k < kWriteTracks; ++k) {
    if (!present[k]) continue;
    TrackFragmentWriteRecord& t = r->tracks[k];
    t.present = true;
    t.trackId = TrackIdOf(k);
    t.tfhdFlags = kKinds[k].tfhdFlags;
    t.trunFlags = kKinds[k].trunFlags;
  }
}

// Writes one 'moof' whose tracks may come from different records. The video record must be given,
// as it supplies the sequence number. Data offsets depend on the size of the finished box, so they
// are filled in afterwards. Returns that size, or 0 when there is no video record or a write
// failed.
uint32_t WriteMovieFragmentSet(BoxWriter& w, const FragmentWriteRecord* const records[kWriteTracks],
                               uint32_t audioStart, uint32_t start608, uint32_t start708)
{
  if (!records[kWriteVideo]) return 0;
  int64_t moof, m;
  w.beginBox(&moof, "moof");
  w.beginBox(&m, "mfhd");
  FullBoxHeader(w, 0, 0);
  w.u32(records[kWriteVideo]->sequenceNumber);
  w.endBox(m);
  int64_t offsetAt[kWriteTracks] = {-1, -1, -1, -1};
  const TrackFragmentWriteRecord* written[kWriteTracks] = {};
  for (uint32_t k = 0; k < kWriteTracks; ++k) {
    if (!records[k] || !records[k]->tracks[k].present) continue;
    // A copy, so that filling in the defaults does not change the caller's record.
    TrackFragmentWriteRecord t = records[k]->tracks[k];
    if (k == kWriteVideo && !t.entries.empty()) {
      // Defaults that are 0 take the first sample's values.
      if (!t.defaultDuration) t.defaultDuration = t.entries[0].duration;
      if (!t.defaultSize) t.defaultSize = t.entries[0].size;
      if (!t.defaultFlags) t.defaultFlags = t.entries[0].flags;
    }
    WriteTrackFragment(w, t, &offsetAt[k]);
    written[k] = &records[k]->tracks[k];
  }
  const std::vector<TrackFragmentWriteRecord> none;
  const std::vector<TrackFragmentWriteRecord>& more = records[kWriteAudio] ? records[kWriteAudio]->moreSound : none;
  std::vector<int64_t> moreAt(more.size(), -1);
  for (size_t i = 0; i < more.size(); ++i) WriteTrackFragment(w, more[i], &moreAt[i]);
  w.endBox(moof);
  const int64_t end = w.tell();
  const uint32_t n = uint32_t(end - moof);
  // Offsets from the moof (base is moof, no explicit base): the mdat's
  // header (8) and the run's start in it.
  auto patch = [&](const TrackFragmentWriteRecord& t, int64_t at, uint32_t start) {
    // With a moof of 600 bytes and sound starting 5000 into the media data, the offset is 5000 +
    // 600 + 8 = 5608. A track with an explicit base, or without the moof-relative flag, keeps the
    // offset from its record.
    if (at >= 0 && (t.tfhdFlags & 0x020000) && !(t.tfhdFlags & 0x000001)) w.seek(at) && w.u32(start + n + 8);
  };
  const uint32_t starts[kWriteTracks] = {0, audioStart, start608, start708};
  for (uint32_t k = 0; k < kWriteTracks; ++k)
    if (written[k]) patch(*written[k], offsetAt[k], starts[k]);
  for (size_t i = 0; i < more.size(); ++i) patch(more[i], moreAt[i], more[i].mediaStart);
  // Filling in the offsets moved the write point back; the media data box must begin right after
  // the moof, as the offsets assume.
  w.seek(end);
  return w.flush() ? n : 0;
}

// The form for a single record: it clears the unwanted kinds in a copy and passes that copy for
// all four. With video false the moof is still written, because the record that carries the
// sequence number is there.
uint32_t WriteMovieFragment(BoxWriter& w, FragmentWriteRecord& r, uint32_t audioStart, uint32_t start608,
                            uint32_t start708, bool video, bool audio, bool cc608, bool cc708)
{
  const bool wanted[kWriteTracks] = {video, audio, cc608, cc708};
  FragmentWriteRecord copy = r;
  for (uint32_t k = 0; k < kWriteTracks; ++k)
    if (!wanted[k]) copy.tracks[k].present = false;
  // The further sound tracks are kept outside the fixed slots, so clearing the present flags does
  // not reach them.
  if (!audio) copy.moreSound.clear();
  const FragmentWriteRecord* const all[kWriteTracks] = {&copy, &copy, &copy, &copy};
  return WriteMovieFragmentSet(w, all, audioStart, start608, start708);
}

bool WriteMediaDataBoxHeader(BoxWriter& w, uint64_t length)
{
  // The size field counts its own 8-byte header, so the short form holds up to 0xFFFFFFF7 bytes of
  // data. The flush puts the header in the file before the data is written.
  if (length + 8 <= 0xFFFFFFFFull) return w.u32(uint32_t(length + 8)) && w.fcc("mdat") && w.flush();
  // The 64-bit form: size 1, the type, then the size of all 16 + length.
  return w.u32(1) && w.fcc("mdat") && w.u64(length + 16) && w.flush();
}

bool WriteMediaDataBox(BoxWriter& w, const uint8_t* bytes, uint64_t length)
{
  if (!WriteMediaDataBoxHeader(w, length)) return false;
  for (uint64_t at = 0; at < length;) {
    // A file write takes a 32-bit count, so the data goes out in pieces of at most 1 GiB.
    const uint32_t n = uint32_t(std::min<uint64_t>(length - at, 1u << 30));
    if (!w.bytes(bytes + at, n)) return false;
    at += n;
  }
  return w.flush();
}

} // namespace fmp4

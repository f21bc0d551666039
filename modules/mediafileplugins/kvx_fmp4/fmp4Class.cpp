// Opening, the small operations and closing of the fragmented MP4 reader.
#include "fmp4Class.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "clipcore.h"
#include "hevcps.h"
#include "kvcfg.h"
#include "kvlog.h"
#include "fmp4manifest.h"
#include "kvos.h"

namespace fmp4 {

namespace {

void LogError(const char* text) { ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_fmp4): %s\n", text); }
void LogWarning(const char* text) { ErrFmtOut(0x80000000u, 0, 0, "WARNING(kvx_fmp4): %s\n", text); }

// The parameter takes only a four-letter literal with its terminator, so a code of the wrong
// length does not compile. "vids" gives 0x73646976.
constexpr uint32_t Le(const char (&s)[5]) // stream-type codes: first letter lowest
{
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// Looks at direct children only and in file order, so the first of several equal boxes wins. A
// null node gives null, which lets lookups be chained without a test between them.
const BoxNode* FirstChild(const BoxNode* n, uint32_t type)
{
  if (!n) return nullptr;
  for (const auto& c : n->children)
    if (c->type == type) return c.get();
  return nullptr;
}

// The box of `type` among an entry's children (walked, not looked up: an
// 'hvcC' has no reader of its own).
const BoxNode* ConfigBox(const BoxNode* entry, uint32_t type) { return FirstChild(entry, type); }

bool HasExtension(const char* name, const char* ext)
{
  // The last dot of the whole path may belong to a folder: in "/a.mp4/clip" a slash follows it, so
  // the name has no extension. Case does not matter.
  const char* dot = strrchr(name, '.');
  return dot && !strchr(dot, '/') && strcasecmp(dot, ext) == 0;
}

// A folder of that name does not count, only a regular file (or a link to one).
bool Exists(const std::string& path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

// Turns a measured frame rate into a rate and scale pair, and hands back in `kept` the quotient of
// that pair, not the measured value. An fps of 0 (duration unknown) or one that no branch takes
// gives 30000/1001.
void RateAndScale(double fps, uint32_t* rate, uint32_t* scale, double* kept)
{
  *rate = 30000;
  *scale = 1001;
  // A whole rate, or one of the 1000/1001 family, is the file's own (23 and
  // 48 frames a second stay 23 and 48).
  const double whole = std::round(fps), ntsc = std::round(fps * 1.001);
  // The tolerance of 0.001 keeps the two families apart: 29.97 is 0.03 away from 30 and fails
  // here, but 29.97 * 1.001 = 29.99997 rounds to 30 and gives 30000/1001 in the next branch.
  if (fps > 0 && std::fabs(fps - whole) < 1e-3 && whole >= 1 && whole <= 240) {
    *rate = uint32_t(whole);
    *scale = 1;
  } else if (fps > 0 && std::fabs(fps * 1.001 - ntsc) < 1e-3 && ntsc >= 12 && ntsc <= 240) {
    *rate = uint32_t(ntsc) * 1000;
    *scale = 1001;
  } else if (fps > 23.0 && fps <= 60.0) {
    struct Band {
      double from, to;
      uint32_t rate, scale;
    };
    // For rates between the standard ones, such as those of a rounded sample duration. The bands
    // are half open and do not overlap, so at most one matches: 23.5 becomes 24000/1001, 24.5
    // becomes 24 and 27 becomes 25.
    static constexpr Band kBands[] = {{23, 24, 24000, 1001}, {24, 25, 24, 1},  {25, 29, 25, 1},
                                      {29, 30, 30000, 1001}, {30, 50, 30, 1},  {50, 59, 50, 1},
                                      {59, 60, 60000, 1001}, {60, 61, 60, 1}};
    for (const Band& b : kBands)
      if (fps >= b.from && fps < b.to) {
        *rate = b.rate;
        *scale = b.scale;
      }
  }
  *kept = double(*rate) / double(*scale);
}

// Decides from the cheapest evidence first: the request, then the name, and only then the
// contents. A name to be created is taken without a look at the disk, since there may be no file
// yet.
uint32_t ProbeFile(const char* path, uint32_t flags)
{
  if (!path || !*path || (flags & MF_CHECK_CREATE)) return MF_CHECK_TAKE;
  if (strncasecmp(path, "tva:/", 5) == 0 || strncasecmp(path, "tvas:", 5) == 0) return 1;
  for (const char* ext : {".ismv", ".isma", ".mpd", ".ism", ".ismc"})
    if (HasExtension(path, ext)) return MF_CHECK_TAKE;
  if (HasExtension(path, ".xml")) return IsManifest(path) ? MF_CHECK_TAKE : MF_CHECK_REFUSE;
  BoxIo io;
  if (!io.open(path, 1)) return MF_CHECK_REFUSE;
  // Only the top-level headers: a movie with fragments is this plug-in's,
  // any other MP4 the QuickTime/MP4 plug-in's.
  const int64_t size = io.size();
  bool movie = false;
  // Steps from header to header by the box sizes, so a large media box costs one seek. A size
  // below 8 would keep the walk from moving on and ends it. The movie box has to come before the
  // first fragment: "ftyp", "moov", "moof" is taken, while a "moof" met first is refused at once.
  for (int64_t at = 0; at + 8 <= size && io.seek(at);) {
    BoxNode n;
    if (!ReadBoxHeader(io, &n) || n.size < 8) break;
    if (n.type == Fcc("moov")) movie = true;
    if (n.type == Fcc("moof")) return movie ? MF_CHECK_TAKE : MF_CHECK_REFUSE;
    at += int64_t(n.size);
  }
  return MF_CHECK_REFUSE;
}

// Fills the records with a 720 x 480, 24-bit picture so that they are consistent before a file is
// open: 720 * 3 = 2160 bytes a line, and 2160 * 480 = 1036800 bytes a picture. openRead replaces
// these values with the file's.
CMFFmp4::CMFFmp4(uint32_t openArg) : CAMediaFile(openArg)
{
  XJQVIDEO& v = m_vidInfo;
  v.bmi.size = 40;
  v.bmi.width = 720;
  v.bmi.height = 480;
  v.bmi.bitCount = 24;
  v.bmi.planes = 1;
  v.bmi.sizeImage = 1036800;
  v.suggestedBufferSize = 1296000;
  v.bytesPerLine = 2160;
  v.rate = 30000;
  v.scale = 1001;
  v.quality = -1;
  v.fccType = Le("vids");
  snprintf(v.name, sizeof v.name, "Fmp4");
  xjqAudioInitPcm(&m_audInfo, 48000, 2, 16);
  snprintf(m_audInfo.name, sizeof m_audInfo.name, "Fmp4");
  m_sysInfo.framePeriodUs = uint32_t(1e6 / (30000.0 / 1001.0));
  m_sysInfo.ioAlignment = 2048;
  snprintf(m_sysInfo.typeName, sizeof m_sysInfo.typeName, "Fmp4");
  m_sysInfo.fileType = m_vidInfo.fileType = m_audInfo.fileType = kFileType;
  m_fileType = kFileType;
  // -1 stands for no timecode type yet; setRecords derives the real one from the frame rate.
  m_tcType = m_ltcTcType = m_vitcTcType = -1;
  uint32_t single = 1;
  // When the first call does not return 0, the value is put back to 1 before the second call, so
  // whatever the first left in it does not count.
  if (kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\fMP4", "UseSingleFile", &single, 0) != 0) {
    single = 1;
    kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\fMP4", "UseSingleFile", &single, 1);
  }
  m_useSingleFile = single != 0;
}

// Close joins the watcher thread; destroying a std::thread that is still joinable would end the
// process.
CMFFmp4::~CMFFmp4() { Close(); }

// Judges by the numerator alone, so the caller's pair has to be in the form RateAndScale gives: 30
// means 30/1, while 30000 means 30000/1001. Rates without an entry, such as 23 or 48, get type 1,
// the same as 24.
uint32_t TimecodeTypeOfRate(uint32_t r)
{
  return r == 24 ? 1 : r == 24000 ? 0x80 : (r == 25 || r == 50) ? 8 : (r == 30 || r == 60) ? 2
         : (r == 30000 || r == 60000) ? 4 : 1;
}

// The base class keeps the arguments first, because m_fCreateFile, openRead and openWrite work
// from what it stored. A failed openRead may leave the file and box tree set up; Close, at the
// latest from the destructor, releases them.
uint32_t CMFFmp4::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                       uint32_t flagsAndAttributes, uint32_t fileType)
{
  if (m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType) != 0) return kFail;
  if (m_fCreateFile()) {
    return openWrite();
  }
  const uint32_t r = openRead();
  if (r != 0) return r;
  uint32_t show = 1;
  if (kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "ShowFilePlugin", &show, 0) != 0) {
    show = 1;
    kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "ShowFilePlugin", &show, 1);
  }
  if (show) ErrOut("\nkvx_fmp4(%s)  ", m_fileName);
  return 0;
}

// Builds everything a read needs, in an order that matters: file names, box tree, tracks, fragment
// index, lengths, companion, records. Tracks come before fragments because the index needs their
// ids, and lengths before records because these carry them. The watcher starts last, so no failing
// return leaves a thread running.
uint32_t CMFFmp4::openRead()
{
  const bool audioPart = (m_openFileType & kAudioPart) != 0;
  // The files of the clip: a manifest names them, else the name is the
  // video (or, for the sound part, the audio) file.
  std::string name = m_fileName, folder = ".", base = name;
  // Splits the name into folder and stem for finding neighbours: "/a/b/clip.mpd" gives
  // "/a/b/clip", and a bare "clip.mp4" gives "./clip". The dot is searched in the base name only,
  // so a dot in a folder's name cuts nothing.
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos) folder = name.substr(0, slash), base = name.substr(slash + 1);
  const size_t dot = base.rfind('.');
  const std::string stem = folder + "/" + (dot == std::string::npos ? base : base.substr(0, dot));
  std::string videoFile, audioFile;
  Manifest manifest;
  const bool isManifest = !audioPart && (HasExtension(m_fileName, ".mpd") || HasExtension(m_fileName, ".xml"));
  if (isManifest) {
    if (!ReadManifest(name, &manifest)) return kFail;
    videoFile = manifest.video.file;
    audioFile = manifest.audio.file;
    // A manifest that names no video file falls back to one with its own stem, ".mp4" before
    // ".m4v". If neither exists the name stays empty and the open fails below.
    if (videoFile.empty()) videoFile = Exists(stem + ".mp4") ? stem + ".mp4" : Exists(stem + ".m4v") ? stem + ".m4v" : "";
    if (audioFile.empty() && Exists(stem + ".m4a")) audioFile = stem + ".m4a";
    m_indexStarts = manifest.video.indexStarts;
  } else if (audioPart) {
    audioFile = name;
  } else {
    videoFile = name;
    // Only a candidate so far: it is opened further down if the video file turns out to have no
    // sound track of its own.
    if (Exists(stem + ".m4a")) audioFile = stem + ".m4a";
  }
  const std::string own = audioPart ? audioFile : videoFile;
  // With segment index offsets from a manifest only the initialisation part
  // is read now; the fragments come through their index boxes.
  m_wholeTree = m_indexStarts.empty();
  if (own.empty() || !m_io.open(own.c_str(), 1)) {
    LogError("Cannot open file");
    return kFail;
  }
  m_dataFile = own;
  m_root = CreateRootBox(m_io, m_wholeTree);
  if (!m_root || m_root->children.empty()) {
    LogError("Cannot find file root");
    return kFail;
  }
  m_index.attach(&m_io, m_root.get(), m_wholeTree);
  if (!GetBox(m_io, m_root.get(), true, "moov")) {
    LogError("Cannot find the movie box (the file is cut or is no MP4 file)");
    return kFail;
  }
  if (!readTracks()) return kFail;
  // The manifest's rate is used only while the record still says 30000, which is also what
  // RateAndScale answers when the track gives no sample duration. Any other rate found in the
  // track stands.
  if (!m_index.cursor(kVideo).positioned() && manifest.video.frameRate > 0 &&
      m_index.cursor(kVideo).trackId != kNoTrack && m_vidInfo.rate == 30000)
    RateAndScale(manifest.video.frameRate, &m_vidInfo.rate, &m_vidInfo.scale, &m_fps);
  // The fragments: through segment index boxes (the manifest's, else the
  // file's own), else every top-level fragment.
  for (uint64_t at : m_indexStarts)
    if (m_index.ReadSegmentIndexAt(at) != 0) {
      LogError("The segment index the manifest names cannot be read");
      break;
    }
  // Reached also when the manifest's offsets gave no fragment. The first box is asked for by its
  // plain name and later ones as "sidx[1]", "sidx[2]" and so on, until one is missing or cannot be
  // read.
  if (m_index.count() == 0 && GetBox(m_io, m_root.get(), true, "sidx")) {
    for (uint32_t i = 0;; ++i) {
      const BoxNode* sidx = i ? GetBox(m_io, m_root.get(), true, "sidx[%u]", i) : GetBox(m_io, m_root.get(), true, "sidx");
      if (!sidx || m_index.ReadSegmentIndexFragments(sidx) != 0) break;
    }
  }
  // Has to be noted before the top-level fragments are added, since afterwards the count no longer
  // tells where they came from. catchUp relies on it to decide whether to add new fragments.
  m_fromSegmentIndex = m_index.count() != 0;
  if (m_index.count() == 0) m_index.AddTopLevelFragments();
  // Starts at 1 because the first sound track shares m_index, which is filled already. The others
  // have an index each and fill it from the same kind of source.
  for (size_t t = 1; t < m_sounds.size(); ++t) {
    FragmentIndex& x = *m_sounds[t]->index;
    if (m_fromSegmentIndex) {
      for (uint64_t at : m_indexStarts)
        if (x.ReadSegmentIndexAt(at) != 0) break;
      if (x.count() == 0)
        for (uint32_t i = 0;; ++i) {
          const BoxNode* sidx = i ? GetBox(m_io, m_root.get(), true, "sidx[%u]", i) : GetBox(m_io, m_root.get(), true, "sidx");
          if (!sidx || x.ReadSegmentIndexFragments(sidx) != 0) break;
        }
    } else {
      x.AddTopLevelFragments();
    }
  }
  FragmentCursor& v = m_index.cursor(kVideo);
  if (audioPart) {
    if (!m_audioCode) {
      LogError("The audio file holds no AAC or AC-3 track");
      return kFail;
    }
  } else if (v.trackId != kNoTrack) {
    // Finding frame 0 now makes a clip without reachable video fail at open, not at the first
    // read. A name containing ".ismv" is let through with only the log line.
    if (m_index.LocateVideoFrame(0, true, v) != 0) {
      LogError("Unable to find correct video chunk");
      if (!strstr(m_fileName, ".ismv")) return kFail;
    }
  } else {
    LogError("The file holds no H.264 or HEVC video track");
    return kFail;
  }
  // Held below the top of the 32-bit range, which keeps 0xFFFFFFFF free; FindKeyFrame takes that
  // value as nothing found.
  m_length = uint32_t(std::min<uint64_t>(m_index.totalVideoSamples(), 0xFFFFFFF0u));
  m_audioLength = m_index.totalAudioDuration();
  indexSoundTracks();
  m_indexedSize = m_io.size();
  // The sound in a file of its own, read by a companion object.
  if (!audioPart && !m_audioCode && !audioFile.empty() && audioFile != own) {
    // The kAudioPart bit makes the companion treat the name as a sound file and keeps it from
    // looking for a companion in turn. If its open fails the object is dropped and the clip opens
    // without sound.
    auto companion = std::make_unique<CMFFmp4>(kFileType);
    companion->m_indexStarts = manifest.audio.indexStarts;
    if (companion->Open(audioFile.c_str(), m_openAccess, m_openShare, m_openSecurity, m_openCreation,
                        m_openFlagsAndAttributes, kFileType | kAudioPart) == 0)
      m_companion = std::move(companion);
  }
  setRecords();
  mfSetMediaInfo(m_fileName, this);
  // The watcher notes growth; the reads index what has completed.
  m_seenSize.store(m_indexedSize);
  // Both flags are set before the thread exists: watch tests m_watchStop on entry and clears
  // m_growing on its way out, so setting them later could undo what it did.
  m_growing.store(true, std::memory_order_release);
  m_watchStop = false;
  m_watcher = std::thread([this] { watch(); });
  return 0;
}

namespace {

// Channels of an AAC track: its AudioSpecificConfig's channel configuration
// (a sample entry of AAC says 2 whatever the track holds), else the entry's.
uint32_t AacChannels(const std::vector<uint8_t>& config, uint32_t entry)
{
  static const uint32_t kByConfiguration[8] = {0, 1, 2, 3, 4, 5, 6, 8};
  if (config.size() >= 2) {
    // The channel configuration is four bits, after five of object type and four of rate index.
    // The bytes 0x11 0x90 give (0x90 >> 3) & 15 = 2, stereo; a configuration of 7 means 8
    // channels. Zero or a value above 7 falls back to the sample entry.
    const uint32_t c = (config[1] >> 3) & 0x0Fu;
    if (c >= 1 && c <= 7) return kByConfiguration[c];
  }
  return entry ? entry : 2;
}

} // namespace

// Goes through the tracks in file order and gives the first video, sound and caption track of each
// sort its cursor in m_index; a cursor still at kNoTrack is free. The caller must have found the
// movie box already. True does not mean that a usable track exists: openRead checks that by the
// track id and m_audioCode.
bool CMFFmp4::readTracks()
{
  BoxNode* moov = GetBox(m_io, m_root.get(), true, "moov");
  const BoxNode* mvex = FirstChild(moov, Fcc("mvex"));
  const BoxNode* firstMoof = FirstChild(m_root.get(), Fcc("moof"));
  uint32_t running = 0;
  for (const auto& trak : moov->children) {
    if (trak->type != Fcc("trak")) continue;
    ++running;
    BoxNode* t = trak.get();
    const BoxNode* stsd = GetBox(m_io, t, true, "mdia/minf/stbl/stsd");
    const BoxNode* entry = stsd && !stsd->children.empty() ? stsd->children[0].get() : nullptr;
    if (!entry) continue;
    const BoxNode* tkhd = FirstChild(t, Fcc("tkhd"));
    const MovieHeaderRecord* th = tkhd ? tkhd->as<MovieHeaderRecord>() : nullptr;
    // Without a track header the track's place in the movie serves as its id. That is why the
    // count goes up before tracks without a sample entry are skipped.
    const uint32_t id = th ? th->trackId : running;
    const BoxNode* mdhd = GetBox(m_io, t, true, "mdia/mdhd");
    const MovieHeaderRecord* mh = mdhd ? mdhd->as<MovieHeaderRecord>() : nullptr;
    const uint32_t timeScale = mh ? mh->timeScale : 0;
    TrexRecord trex;
    // The movie's defaults for this track's fragments, matched by track id. Without a match the
    // record keeps its initial values.
    if (mvex)
      for (const auto& c : mvex->children)
        if (const TrexRecord* x = c->as<TrexRecord>())
          if (x->trackId == id) trex = *x;
    TrackKind kind;
    const uint32_t code = entry->type;
    if (code == Fcc("avc1") || code == Fcc("hvc1") || code == Fcc("avc3") || code == Fcc("hev1")) kind = kVideo;
    else if (code == Fcc("mp4a") || code == Fcc("ac-3")) kind = kAudio;
    else if (code == Fcc("c608")) kind = kCc608;
    else if (code == Fcc("c708")) kind = kCc708;
    else continue;
    if (kind == kAudio && m_index.cursor(kAudio).trackId != kNoTrack) {
      // A sound track past the first: an index of its own over the same
      // fragments, its pairs after the tracks before it.
      if (m_sounds.empty() || m_sounds.size() >= 16) continue;
      auto extra = std::make_unique<SoundTrack>();
      extra->ownIndex = std::make_unique<FragmentIndex>();
      extra->index = extra->ownIndex.get();
      extra->index->attach(&m_io, m_root.get(), m_wholeTree);
      FragmentCursor& xc = extra->index->cursor(kAudio);
      xc.path = m_fileName;
      xc.trackId = id;
      xc.trex = trex;
      xc.kind = kAudio;
      xc.timeScale = timeScale;
      const SoundEntryRecord* se = entry->as<SoundEntryRecord>();
      extra->code = code;
      // Samples in one coded frame: 1536 for AC-3, 1024 for AAC.
      extra->index->audioFrameSamples = code == Fcc("ac-3") ? 1536 : 1024;
      extra->rate = timeScale ? timeScale : se ? se->rateInteger : 48000;
      if (const BoxNode* esds = ConfigBox(entry, Fcc("esds")))
        if (const EsdsRecord* e = esds->as<EsdsRecord>()) extra->config = e->specificInfo;
      extra->channels = code == Fcc("mp4a") ? AacChannels(extra->config, se ? se->channels : 0)
                                            : se && se->channels ? se->channels : 2;
      const SoundTrack& before = *m_sounds.back();
      // Pairs are numbered through all tracks, and an odd channel takes a whole pair. After a
      // first track of 6 channels (pairs 0 to 2) a mono track gets firstPair 3 and (1 + 1) / 2 = 1
      // pair.
      extra->firstPair = before.firstPair + before.pairs;
      extra->pairs = (extra->channels + 1) / 2;
      // All pairs are published with one audio record, which has room for a single rate. A skipped
      // track takes no pair numbers, as the next one counts from the last track kept.
      if (extra->rate != m_audioRate) {
        LogWarning("A sound track at another rate than the first is not read");
        continue;
      }
      // There are 16 stereo pairs, 32 bits of channel mask. A track that would pass the end is
      // left out whole, but a smaller one after it may still fit.
      if (extra->firstPair + extra->pairs > 16) continue;
      m_sounds.push_back(std::move(extra));
      continue;
    }
    FragmentCursor& c = m_index.cursor(kind);
    if (c.trackId != kNoTrack) continue; // one track of each other kind
    c.path = m_fileName;
    c.trackId = id;
    c.trex = trex;
    c.kind = kind;
    c.timeScale = timeScale;
    if (kind == kVideo) {
      // Default sample duration: the first fragment's, else the track's.
      uint32_t duration = trex.defaultSampleDuration;
      if (const BoxNode* traf = m_index.FindTrackFragment(const_cast<BoxNode*>(firstMoof), id)) {
        const BoxNode* tf = FirstChild(traf, Fcc("tfhd"));
        const TfhdRecord* h = tf ? tf->as<TfhdRecord>() : nullptr;
        const BoxNode* tr = FirstChild(traf, Fcc("trun"));
        const TrunRecord* run = tr ? tr->as<TrunRecord>() : nullptr;
        // Flag 0x08 says that the fragment header carries a default duration, flag 0x100 that the
        // run gives one for each sample; the fields mean nothing without their flags. With a time
        // scale of 30000 and a duration of 1001 the rate comes to 29.97.
        if (h && (h->flags & 0x08u)) duration = h->defaultSampleDuration;
        else if (run && (run->flags & 0x100u) && !run->entries.empty()) duration = run->entries[0].duration;
      }
      const double fps = duration ? double(timeScale) / duration : 0;
      RateAndScale(fps, &m_vidInfo.rate, &m_vidInfo.scale, &m_fps);
      m_index.frameRate = m_fps;
      const VideoEntryRecord* ve = entry->as<VideoEntryRecord>();
      XJQVIDEO& v = m_vidInfo;
      v.bmi.width = ve ? ve->width : 0;
      v.bmi.height = ve ? ve->height : 0;
      const bool hevc = code == Fcc("hvc1") || code == Fcc("hev1");
      const uint32_t fcc = hevc ? XJQ_FCC('h', 'v', 'c', '1') : XJQ_FCC('a', 'v', 'c', '1');
      v.bmi.compression = v.fccHandler = fcc;
      v.bmi.size = 40;
      // The configuration travels whole behind the picture header.
      if (const BoxNode* cfg = ConfigBox(entry, Fcc(hevc ? "hvcC" : "avcC"))) {
        std::vector<uint8_t> box = ReadBoxBytes(m_io, cfg, 1u << 20);
        // An HEVC configuration can outgrow the space behind the header because of extra units; it
        // is then cut down to its parameter sets. One that still does not fit is dropped whole,
        // since half a configuration is of no use to a decoder.
        if (hevc && box.size() > sizeof v.palette) box = hevcps::ConfigParameterSets(box.data(), uint32_t(box.size()));
        if (box.size() > sizeof v.palette) box.clear();
        if (!box.empty()) {
          memcpy(v.palette, box.data(), box.size());
          // The header size tells a reader how much configuration follows: 50 bytes give 90, and a
          // plain 40 means there is none.
          v.bmi.size = 40 + uint32_t(box.size());
        } else {
          LogWarning("The codec configuration of the video track does not fit the video record");
        }
      }
    } else if (kind == kAudio) {
      const SoundEntryRecord* se = entry->as<SoundEntryRecord>();
      m_audioCode = code;
      m_index.audioFrameSamples = code == Fcc("ac-3") ? 1536 : 1024;
      m_audioChannels = se && se->channels ? se->channels : 2;
      m_audioRate = timeScale ? timeScale : se ? se->rateInteger : 48000;
      if (const BoxNode* esds = ConfigBox(entry, Fcc("esds")))
        if (const EsdsRecord* e = esds->as<EsdsRecord>()) m_aacConfig = e->specificInfo;
      if (code == Fcc("mp4a") && m_aacConfig.empty()) LogWarning("Unable to find AAC extra data");
      // Comes after the configuration is read, because its channel count overrides the sample
      // entry's. The track record and its pairs below are built from the corrected number.
      if (code == Fcc("mp4a")) m_audioChannels = AacChannels(m_aacConfig, m_audioChannels);
      auto first = std::make_unique<SoundTrack>();
      // The first track borrows m_index and leaves ownIndex empty, so sound and video of the file
      // share one fragment list.
      first->index = &m_index;
      first->code = m_audioCode;
      first->channels = m_audioChannels;
      first->rate = m_audioRate;
      first->config = m_aacConfig;
      first->pairs = (m_audioChannels + 1) / 2;
      m_sounds.clear();
      m_sounds.push_back(std::move(first));
      // Positions count from the first sample of the fragments, as the
      // fragments' decode times do (an edit list's priming offset is not
      // taken, as in ffmpeg's decode of a fragmented file).
    }
  }
  return true;
}

// Brings the picture, sound and system records into line with what openRead found. It needs the
// final lengths, the frame rate and the companion, and must run before anyone asks for the file's
// information.
void CMFFmp4::setRecords()
{
  XJQVIDEO& v = m_vidInfo;
  // The height of a picture header may be negative to give the line order, so only its size is
  // used here.
  const uint32_t h = uint32_t(std::abs(v.bmi.height)), w = uint32_t(v.bmi.width);
  m_largestSample = 1728000;
  v.bmi.sizeImage = m_largestSample;
  v.suggestedBufferSize = m_largestSample;
  v.bmi.planes = 1;
  v.bmi.bitCount = 24;
  v.bytesPerLine = w * 4;
  v.frame = {0, 0, int32_t(w), int32_t(h)};
  v.fccType = Le("vids");
  v.length = m_length;
  v.fileType = kFileType;
  m_videoMask = 1;
  if (!m_streams[0]) m_streams[0] = m_AllocAStream();
  if (m_streams[0]) {
    m_streams[0]->kind = MFSTREAM_VIDEO;
    // The stream holds a copy of the record. Whoever changes m_vidInfo later has to change this
    // copy too, as catchUp does for the length.
    m_streams[0]->format.video = v;
    m_streams[0]->nextFrame = -1;
  }
  // Timecode type by rate.
  m_tcType = int32_t(TimecodeTypeOfRate(v.rate));
  m_ltcTcType = m_vitcTcType = m_tcType;
  if (m_startTC == -1) m_startTC = 0;
  if (m_startTC2 == -1) m_startTC2 = 0;
  uint32_t audioBytes = 0, audioBuffer = 0;
  if (m_companion) {
    // The companion's sound, under this object's pairs.
    m_audInfo = m_companion->m_audInfo;
    m_audInfo.fileType = kFileType;
    m_audioMask = m_companion->m_audioMask;
    publishAudio();
    audioBytes = m_audInfo.wfx.avgBytesPerSec;
    audioBuffer = m_audInfo.suggestedBufferSize;
  } else if (m_audioCode) {
    XJQAUDIO& a = m_audInfo;
    xjqAudioInitPcm(&a, m_audioRate, uint16_t(m_audioChannels), 16);
    // Every read hands one pair of 16-bit channels.
    a.wfx.blockAlign = 4;
    a.wfx.avgBytesPerSec = m_audioRate * 4;
    a.scale = a.sampleSize = 4;
    a.rate = a.wfx.avgBytesPerSec;
    a.fccHandler = m_audioCode;
    const uint64_t len = m_audioLength;
    // When the fragments give no sound duration, it is estimated from the picture: 300 frames at
    // 30 frames a second and 48000 Hz make 480000 samples.
    a.length = uint32_t(std::min<uint64_t>(len ? len : uint64_t(m_length / m_fps * m_audioRate), 0xFFFFFFF0u));
    // One frame's worth of sound with a sample to spare for rates that do not divide evenly: at 25
    // frames a second and 48000 Hz, (1920 + 1) * 4 = 7684 bytes.
    a.suggestedBufferSize = uint32_t((m_audioRate / m_fps + 1) * 4);
    a.fileType = kFileType;
    snprintf(a.name, sizeof a.name, "Fmp4");
    const SoundTrack* last = m_sounds.empty() ? nullptr : m_sounds.back().get();
    const uint32_t pairs = last ? last->firstPair + last->pairs : (m_audioChannels + 1) / 2;
    m_audioMask = 0;
    // Two bits a pair: 3 pairs give 0x3F. The limit of 16 keeps the shift within the 32-bit mask.
    for (uint32_t p = 0; p < pairs && p < 16; ++p) m_audioMask |= 3u << (2 * p);
    publishAudio();
    audioBytes = a.wfx.avgBytesPerSec;
    audioBuffer = a.suggestedBufferSize;
  } else {
    m_audioMask = 0;
  }
  XJQSYSTEM& s = m_sysInfo;
  s.framePeriodUs = uint32_t(1e6 / m_fps);
  s.dataRate = uint32_t(double(v.scale) * v.bmi.sizeImage / v.rate) + audioBytes;
  s.ioAlignment = 2048;
  s.length = s.totalFrames = m_length;
  s.largestFrame = v.suggestedBufferSize + audioBuffer;
  s.width = int32_t(w);
  s.height = int32_t(h);
  s.scale = v.scale;
  s.rate = v.rate;
  s.fileType = kFileType;
  snprintf(s.typeName, sizeof s.typeName, "Fmp4");
}

// Must follow each update of m_audioLength, which the first track takes over because it shares
// m_index; the others ask their own index.
void CMFFmp4::indexSoundTracks()
{
  for (size_t t = 0; t < m_sounds.size(); ++t) {
    SoundTrack& s = *m_sounds[t];
    s.length = t == 0 ? m_audioLength : s.index->totalAudioDuration();
  }
}

// Gives each pair in m_audioMask a stream with its own copy of m_audInfo, so both have to be final
// before the call. Holders that exist are reused, and a pair whose holder cannot be made is left
// out. The base class recounts afterwards.
void CMFFmp4::publishAudio()
{
  for (uint32_t p = 0; p < 16; ++p) {
    if (!(m_audioMask & (3u << (2 * p)))) continue;
    tagMFSTREAMHOLDER*& hd = m_streams[MF_AUDIO_STREAM_BASE + p];
    if (!hd) hd = m_AllocAStream();
    if (!hd) continue;
    hd->kind = MFSTREAM_AUDIO;
    hd->format.audio = m_audInfo;
    hd->nextFrame = -1;
  }
  m_recalcAudio();
}

// Takes in what was appended since the last pass. The watcher thread only reports a size; the box
// tree and index are changed here, on the caller's thread, and the caller must hold m_lock.
// Without growth it returns after one comparison, which makes it cheap enough for every Length
// call.
void CMFFmp4::catchUp()
{
  const int64_t seen = m_seenSize.load(std::memory_order_acquire);
  if (seen <= m_indexedSize || !m_root) return;
  m_indexedSize = seen;
  // Top-level boxes that completed since: read from the end of the last
  // whole one.
  m_root->size = uint64_t(m_io.size());
  if (!m_root->children.empty()) {
    const BoxNode* last = m_root->children.back().get();
    if (!m_io.seek(last->end())) return;
    for (;;) {
      std::unique_ptr<BoxNode> child = ReadBox(m_io, m_root.get());
      if (!child) break;
      // Taken before the push, because the move leaves `child` empty.
      const int64_t end = child->end();
      child->parent = m_root.get();
      m_root->children.push_back(std::move(child));
      // The loop ends when no further box can be read; a later pass starts again behind the last
      // one kept.
      if (!m_io.seek(end)) break;
    }
  }
  if (!m_fromSegmentIndex) {
    m_index.AddTopLevelFragments();
    for (size_t t = 1; t < m_sounds.size(); ++t) m_sounds[t]->index->AddTopLevelFragments();
  }
  const uint32_t before = m_length;
  m_length = uint32_t(std::min<uint64_t>(m_index.totalVideoSamples(), 0xFFFFFFF0u));
  m_audioLength = m_index.totalAudioDuration();
  indexSoundTracks();
  if (m_length != before) {
    // The length is kept in several places, and the stream holders have copies of their own, so
    // all are set together here.
    m_vidInfo.length = m_sysInfo.length = m_sysInfo.totalFrames = m_length;
    if (m_streams[0]) m_streams[0]->format.video.length = m_length;
    if (m_audioCode) {
      const uint64_t len = m_audioLength;
      m_audInfo.length = uint32_t(std::min<uint64_t>(len, 0xFFFFFFF0u));
      for (uint32_t p = 0; p < 16; ++p)
        if (tagMFSTREAMHOLDER* hd = m_streams[MF_AUDIO_STREAM_BASE + p]) hd->format.audio.length = m_audInfo.length;
    }
  }
}

// Body of the watcher thread. It asks for the file's size by name and stays away from m_io and the
// box tree, so it does not need m_lock and cannot hold up a read.
void CMFFmp4::watch()
{
  pthread_setname_np(pthread_self(), "fMP4::Growing");
  int quiet = 0;
  int64_t noted = m_seenSize.load();
  std::unique_lock<std::mutex> l(m_watchLock);
  while (!m_watchStop) {
    // Waits a second at most; the predicate lets stopWatcher end the wait at once and ignores
    // chance wake-ups.
    m_watchWake.wait_for(l, std::chrono::milliseconds(1000), [this] { return m_watchStop; });
    if (m_watchStop) break;
    const int64_t now = kvOSGetFileSizeName(m_dataFile.c_str());
    // Only growth past the largest size seen counts. A file that shrinks or cannot be measured
    // adds to the quiet rounds like one that stands still.
    if (now > noted) {
      noted = now;
      m_seenSize.store(now, std::memory_order_release);
      quiet = 0;
    } else if (++quiet >= 102) {
      break; // about 102 s without growth: the file is finished
    }
  }
  m_growing.store(false, std::memory_order_release);
}

// The flag is set under the lock so that the wake-up cannot fall between the thread's test and its
// wait. The join happens outside the lock, which the thread needs to leave its wait. Without a
// running thread the call does no harm.
void CMFFmp4::stopWatcher()
{
  {
    std::lock_guard<std::mutex> l(m_watchLock);
    m_watchStop = true;
  }
  m_watchWake.notify_all();
  if (m_watcher.joinable()) m_watcher.join();
  m_growing.store(false, std::memory_order_release);
}

// Finishes a write first, while everything it uses is still there, then stops the companion and
// the watcher before taking m_lock. The destructor calls it again after an explicit Close, so each
// step has to bear being repeated. An error from finishing the write outranks the result of the
// base class.
uint32_t CMFFmp4::Close()
{
  uint32_t written = 0;
  if (m_writer) {
    written = finishWrite();
    m_writer.reset();
  }
  if (m_companion) {
    m_companion->Close();
    m_companion.reset();
  }
  stopWatcher();
  std::lock_guard<std::mutex> l(m_lock);
  // The index was given plain pointers to the file and the box tree, so it lets go of them before
  // they are destroyed.
  m_index.attach(nullptr, nullptr, true);
  for (int k = 0; k < kKinds; ++k) FragmentIndex::ResetFragmentCursor(m_index.cursor(TrackKind(k)));
  m_root.reset();
  m_io.close();
  m_sounds.clear();
  const uint32_t closed = m_setClose();
  return written ? written : closed;
}

uint32_t CMFFmp4::GetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  // A growing file answers the lengths of the fragments completed so far.
  std::lock_guard<std::mutex> l(m_lock);
  catchUp();
  return CAMediaFile::GetFileInfo(channel, sys, vid, aud, info);
}

uint32_t CMFFmp4::SetSysInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  // Changes the caller's own record before the base class sees it: four bytes a pixel, 1920 x 1080
  // giving 8294400, whatever size was passed in.
  if (vid) vid->bmi.sizeImage = uint32_t(std::abs(vid->bmi.height)) * uint32_t(vid->bmi.width) * 4;
  return CAMediaFile::SetSysInfo(channel, sys, vid, aud, info);
}

uint32_t CMFFmp4::SetMode(MEDIACMD* cmd)
{
  // This one query is answered here, in three places at once: the value, bit 0x10000000 of the
  // flags, and the return value. Flag bits 0x140 are set for either answer. Everything else, a
  // null command included, goes to the base class.
  if (cmd && cmd->command == 14 && cmd->item == 150 && cmd->value == 4114) {
    const bool g = growing();
    cmd->value = g ? 0x10000000 : 0;
    cmd->flags = (g ? (cmd->flags | 0x10000000u) : (cmd->flags & ~0x10000000u)) | 0x140u;
    return g ? 0x10000000u : 0;
  }
  return CAMediaFile::SetMode(cmd);
}

// Answers 1 at once and leaves the byte count untouched, so a caller must not read it.
uint32_t CMFFmp4::GetOverlappedResult(KV_OVERLAPPED*, uint32_t*, int) { return 1; }

// Takes m_lock, which is not recursive: code of this class that holds it has to read m_length
// directly.
uint32_t CMFFmp4::Length()
{
  std::lock_guard<std::mutex> l(m_lock);
  catchUp();
  return m_length;
}

// Mode 1 searches forward, any other value backward. Where there is nothing to search (another
// stream type, a channel outside the video mask, no open file) or no key frame is found, the
// answer is the frame asked for.
uint32_t CMFFmp4::FindKeyFrame(uint32_t channelMask, uint32_t streamType, uint32_t frame, uint32_t mode)
{
  std::lock_guard<std::mutex> l(m_lock);
  if ((streamType & 0xFF) != 1 || !(channelMask & m_videoMask) || !m_root) return frame;
  // A search of its own, without sample bytes: the read cursor stays where
  // it is.
  const FragmentCursor& read = m_index.cursor(kVideo);
  // Only the track's identity and defaults are copied, not the position the reads have reached.
  FragmentCursor c;
  c.trackId = read.trackId;
  c.trex = read.trex;
  c.kind = kVideo;
  const uint32_t f = mode == 1 ? m_index.FindKeyFrameForward(frame, c) : m_index.FindKeyFrameBackward(frame, c);
  if (f == 0xFFFFFFFFu) return frame;
  // Keeps the promise of the direction: a forward search does not answer an earlier frame, nor a
  // backward one a later frame.
  return mode == 1 ? std::max(f, frame) : std::min(f, frame);
}

uint32_t CMFFmp4::GetCodecs(uint32_t index, uint32_t flag, char* name, char* description, uint32_t* flags,
                            uint32_t* code)
{
  if (flag != 0) return 0xFFFFFFFFu;
  // The top bit of the index asks for sound: 0x80000000 gives AAC, 0 gives H.264. Both text
  // buffers must hold 64 bytes, and any of the pointers may be null.
  const bool audio = int32_t(index) < 0;
  if (name) snprintf(name, 64, "%s", audio ? "AAC" : "AVC1 h.264");
  if (description) snprintf(description, 64, "%s", audio ? "AAC Audio Stream" : "AVC1 h.264");
  if (flags) *flags = audio ? 0x10000040u : 0x10000023u;
  const uint32_t c = audio ? Fcc("mp4a") : Fcc("avc1");
  if (code) *code = c;
  return c;
}

// A writer takes the source's AAC units as they are unless a bit rate was
// asked for (which only an encode can give).
uint32_t CMFFmp4::GetAudItem(uint32_t item, uint32_t channel)
{
  // Without a writer the answer is 0, so a file open for reading does not claim to take stored
  // units.
  if (item == MF_AUDITEM_STORED_AAC) return m_writer && !m_audioBitRate ? 1 : 0;
  return CAMediaFile::GetAudItem(item, channel);
}

// Options 0 to 3 and 8 only change the fields here, and take effect where those are next used.
// Each option, known or not, is also passed to the base class, whose result is returned.
uint32_t CMFFmp4::SetCodecOption(uint32_t codec, uint32_t option, uint32_t index, uint32_t value,
                                 CODEC_DESCRIPTION* desc)
{
  switch (option) {
  case 0: m_vidInfo.scale = value; break;
  case 1: m_vidInfo.rate = value; break;
  case 2: m_vidInfo.bmi.height = int32_t(value); break;
  case 3: m_vidInfo.bmi.width = int32_t(value); break;
  case 8: m_keyInterval = value; break;
  case 35:
    if (m_companion) m_companion->SetCodecOption(codec, option, index, value, desc);
    m_audioBitRate = KV_Audio_Encode::BitRateOption(value);
    // Encoders already set up take it while nothing went through them.
    if (m_writer)
      for (auto& s : m_writer->sound)
        if (s.encoder && s.samplesIn == 0) {
          // Init gets a copy, so nothing it may write into the record reaches m_audInfo.
          XJQAUDIO a = m_audInfo;
          s.encoder->SetBitRate(m_audioBitRate);
          if (s.encoder->Init(&a) != 0)
            ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_fmp4): %s\n", "The AAC encoder does not open");
        }
    break;
  default: break;
  }
  return CAMediaFile::SetCodecOption(codec, option, index, value, desc);
}

} // namespace fmp4

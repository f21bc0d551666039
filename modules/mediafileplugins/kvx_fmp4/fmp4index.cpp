// The fragment index: entries from the tree or from segment index boxes,
// cursors over one fragment's runs.
#include "fmp4index.h"

#include <algorithm>

#include "kvlog.h"

namespace fmp4 {

namespace {

void LookupError(const char* text) { ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_Fmp4): %s\n", text); }

constexpr const char* kVideoChunk = "Unable to find correct video chunk for this frame";
constexpr const char* kAudioChunk = "Unable to find correct audio chunk for this frame";

// The runs of a track fragment, in file order.
std::vector<const TrunRecord*> RunsOf(const BoxNode* traf)
{
  std::vector<const TrunRecord*> runs;
  for (const auto& c : traf->children)
    if (c->type == Fcc("trun")) {
      const TrunRecord* r = c->as<TrunRecord>();
      if (!r) break;
      runs.push_back(r);
    }
  return runs;
}

const BoxNode* ChildOf(const BoxNode* n, uint32_t type)
{
  for (const auto& c : n->children)
    if (c->type == type) return c.get();
  return nullptr;
}

// Reads position and size of the box at the file's position.
bool ReadBoxExtent(BoxIo& io, BoxNode* node)
{
  uint8_t h[16];
  node->position = io.tell();
  if (io.peek(h, 8) != 8) return false;
  node->shortSize = uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3];
  node->size = node->shortSize;
  if (node->shortSize == 1) {
    if (io.peek(h, 16) != 16) return false;
    node->size = 0;
    for (int i = 8; i < 16; ++i) node->size = node->size << 8 | h[i];
  }
  return true;
}

// The box ends inside a file of fileSize bytes (a size from the file may
// be anything up to 2^64: no sum that could overflow).
bool EndsWithin(const BoxNode& node, int64_t fileSize)
{
  return node.position >= 0 && node.position <= fileSize && node.size <= uint64_t(fileSize - node.position);
}

} // namespace

uint32_t FragmentCursor::size(uint32_t k) const
{
  const TrunRecord* r = run();
  if (r && (r->flags & 0x200u) && k < r->entries.size()) return r->entries[k].size;
  if (tfhd && (tfhd->flags & 0x10u)) return tfhd->defaultSampleSize;
  return trex.defaultSampleSize;
}

uint32_t FragmentCursor::duration(uint32_t k) const
{
  const TrunRecord* r = run();
  if (r && (r->flags & 0x100u) && k < r->entries.size()) return r->entries[k].duration;
  if (tfhd && (tfhd->flags & 0x08u)) return tfhd->defaultSampleDuration;
  return trex.defaultSampleDuration;
}

uint32_t FragmentCursor::flags(uint32_t k) const
{
  const TrunRecord* r = run();
  if (r && k == 0 && (r->flags & 0x004u)) return r->firstSampleFlags;
  if (r && (r->flags & 0x400u) && k < r->entries.size()) return r->entries[k].flags;
  if (tfhd && (tfhd->flags & 0x20u)) return tfhd->defaultSampleFlags;
  return trex.defaultSampleFlags;
}

int32_t FragmentCursor::compositionOffset(uint32_t k) const
{
  const TrunRecord* r = run();
  if (r && (r->flags & 0x800u) && k < r->entries.size()) return int32_t(r->entries[k].compositionOffset);
  return 0;
}

bool FragmentCursor::offset(uint32_t k, uint32_t* at) const
{
  const TrunRecord* r = run();
  if (!r || k >= r->sampleCount) return false;
  // The sizes listed, then the default one for the rest (a run without its
  // own sizes may count millions of samples: no walk over them).
  const uint32_t listed = (r->flags & 0x200u) ? uint32_t(std::min<uint64_t>(r->entries.size(), k)) : 0;
  uint64_t o = 0;
  for (uint32_t i = 0; i < listed; ++i) o += r->entries[i].size;
  o += uint64_t(k - listed) * size(k);
  if (o + size(k) > samples.size()) return false;
  *at = uint32_t(o);
  return true;
}

// ---------------------------------------------------------------------------

BoxNode* FragmentIndex::FindTrackFragment(BoxNode* moof, uint32_t trackId) const
{
  if (!moof) return nullptr;
  for (const auto& c : moof->children) {
    if (c->type != Fcc("traf")) continue;
    for (const auto& h : c->children)
      if (h->type == Fcc("tfhd") && h->as<TfhdRecord>() && h->as<TfhdRecord>()->trackId == trackId) return c.get();
  }
  return nullptr;
}

int FragmentIndex::AddMoofEntry(BoxNode* moof)
{
  if (!moof) return 0;
  // A fragment whose boxes could not all be read would number every frame
  // after it wrongly: the index ends before it.
  if (moof->damaged) {
    ErrOut("fmp4 - fragment at %lld is damaged; frames from it on are not indexed\n", (long long)moof->position);
    m_damaged = true;
    return 1;
  }
  const BoxNode* mfhd = moof ? ChildOf(moof, Fcc("mfhd")) : nullptr;
  const MfhdRecord* mr = mfhd ? mfhd->as<MfhdRecord>() : nullptr;
  if (!mr) return 0;
  const uint32_t s = mr->sequenceNumber;
  if (s == 0) {
    ErrOut("fmp4 - fragment at %lld has sequence number 0; frames from it on are not indexed\n",
           (long long)moof->position);
    m_damaged = true;
    return 1;
  }
  // Fragments are numbered upwards; a number again or backwards is damage
  // (an entry would be overwritten and the frames after it misnumbered).
  if (s <= m_lastSequence) {
    ErrOut("fmp4 - fragment at %lld has sequence number %u after %u; frames from it on are not indexed\n",
           (long long)moof->position, s, m_lastSequence);
    m_damaged = true;
    return 1;
  }
  // A fragment takes more than 24 bytes, so no file holds more fragments
  // than that: a larger number is damage, not a reason to allocate.
  const int64_t fileSize = m_io->size();
  if (uint64_t(s) > uint64_t(fileSize) / 24 + 1) {
    ErrOut("fmp4 - fragment at %lld has sequence number %u, more than the file can hold; frames from it on are "
           "not indexed\n",
           (long long)moof->position, s);
    m_damaged = true;
    return 1;
  }
  MoofEntry e;
  e.moof = moof;
  BoxNode following;
  if (!m_io->seek(moof->end()) || !ReadBoxExtent(*m_io, &following) || following.size < 8 ||
      !EndsWithin(following, fileSize)) {
    ErrOut("fmp4 - fragment %u at %lld has no whole media data after it (the file is cut); not indexed\n", s,
           (long long)moof->position);
    return 1;
  }
  e.followingPosition = uint64_t(following.position);
  e.followingSize = following.size;
  // A run without sizes of its own may count millions of empty samples in
  // a few bytes; every walk over them (a frame search, a read sample by
  // sample) would take that long. Each sample of a read track lies in the
  // media data behind the fragment, so no track holds more samples than it
  // has bytes.
  for (const FragmentCursor& c : m_cursors) {
    if (c.trackId == kNoTrack) continue;
    const BoxNode* traf = FindTrackFragment(moof, c.trackId);
    if (!traf) continue;
    uint64_t n = 0;
    for (const TrunRecord* r : RunsOf(traf)) n += r->sampleCount;
    if (n > following.size) {
      ErrOut("fmp4 - fragment %u at %lld claims %llu samples of track %u in %llu bytes of media data; frames from "
             "it on are not indexed\n",
             s, (long long)moof->position, (unsigned long long)n, c.trackId, (unsigned long long)following.size);
      m_damaged = true;
      return 1;
    }
  }
  const FragmentCursor& v = m_cursors[kVideo];
  if (v.trackId != kNoTrack)
    if (const BoxNode* traf = FindTrackFragment(moof, v.trackId)) {
      uint64_t n = 0;
      for (const TrunRecord* r : RunsOf(traf)) n += r->sampleCount;
      e.videoSamples = uint32_t(std::min<uint64_t>(n, 0xFFFFFFFFu));
    }
  auto durationOf = [&](const FragmentCursor& c, double scale, bool frames) -> uint64_t {
    const BoxNode* traf = FindTrackFragment(moof, c.trackId);
    if (!traf) return 0;
    const BoxNode* th = ChildOf(traf, Fcc("tfhd"));
    const TfhdRecord* tfhd = th ? th->as<TfhdRecord>() : nullptr;
    const uint32_t def = tfhd && (tfhd->flags & 0x08u) ? tfhd->defaultSampleDuration : c.trex.defaultSampleDuration;
    uint64_t total = 0;
    for (const TrunRecord* r : RunsOf(traf)) {
      if (r->flags & 0x100u) {
        for (const TrunEntry& x : r->entries)
          total += frames && scale > 0 ? uint64_t(double(x.duration) / scale * frameRate) : x.duration;
      } else {
        const uint32_t d = uint32_t(uint64_t(r->sampleCount) * def);
        total += frames && scale > 0 ? uint64_t(double(d) / scale * frameRate) : d;
      }
    }
    return total;
  };
  if (m_cursors[kAudio].trackId != kNoTrack) {
    uint64_t d = 0;
    if (audioFrameSamples) {
      if (const BoxNode* traf = FindTrackFragment(moof, m_cursors[kAudio].trackId))
        for (const TrunRecord* r : RunsOf(traf)) d += uint64_t(r->sampleCount) * audioFrameSamples;
    } else {
      d = durationOf(m_cursors[kAudio], 0, false);
    }
    e.audioDuration = uint32_t(std::min<uint64_t>(d, 0xFFFFFFFFu));
  }
  if (m_cursors[kCc608].trackId != kNoTrack)
    e.frames608 = uint32_t(durationOf(m_cursors[kCc608], m_cursors[kCc608].timeScale, true));
  if (m_cursors[kCc708].trackId != kNoTrack)
    e.frames708 = uint32_t(durationOf(m_cursors[kCc708], m_cursors[kCc708].timeScale, true));
  if (s > m_table.size()) {
    try {
      m_table.resize(s);
    } catch (...) {
      m_table.clear();
      ErrOut("Unable to allocate moof array");
      return -1;
    }
  }
  m_table[s - 1] = e;
  m_lastSequence = s;
  m_sumsValid = false;
  m_indexedEnd = std::max<int64_t>(m_indexedEnd, int64_t(e.followingPosition + e.followingSize));
  return 0;
}

int FragmentIndex::AddTopLevelFragments()
{
  if (!m_root) return -1;
  if (m_damaged) return 0;
  for (; m_topLevelSeen < m_root->children.size(); ++m_topLevelSeen) {
    BoxNode* c = m_root->children[m_topLevelSeen].get();
    if (c->type != Fcc("moof")) continue;
    // A fragment still being written is looked at again once it is whole.
    const int r = AddMoofEntry(c);
    if (r != 0) return r < 0 ? -1 : 0;
  }
  return 0;
}

int FragmentIndex::ReadSegmentIndexAt(uint64_t offset)
{
  if (!m_io->seek(int64_t(offset))) return -1;
  std::unique_ptr<BoxNode> box = ReadBox(*m_io, nullptr);
  if (!box) return -1;
  return ReadSegmentIndexFragments(box.get());
}

int FragmentIndex::ReadSegmentIndexFragments(const BoxNode* sidx)
{
  const SidxRecord* r = sidx ? sidx->as<SidxRecord>() : nullptr;
  if (!r) return -1;
  const int64_t fileSize = m_io->size();
  // Offsets past the file end the index: the sums below stay far from overflow.
  if (!EndsWithin(*sidx, fileSize) || r->firstOffset > uint64_t(fileSize - sidx->end())) return -1;
  int64_t at = sidx->end() + int64_t(r->firstOffset);
  for (const SidxReference& ref : r->references) {
    if (at > fileSize || !m_io->seek(at)) return -1;
    auto node = std::make_unique<BoxNode>();
    if (!ReadBoxExtent(*m_io, node.get()) || node->size < 8 || !EndsWithin(*node, fileSize)) return -1;
    node->type = Fcc("moof");
    ReadContainerBox(*m_io, node.get());
    if (AddMoofEntry(node.get()) != 0) return -1;
    m_ownedBoxes.push_back(std::move(node));
    at += ref.referencedSize;
  }
  return 0;
}

void FragmentIndex::rebuildSums()
{
  if (m_sumsValid) return;
  m_videoSums.assign(m_table.size() + 1, 0);
  m_audioSums.assign(m_table.size() + 1, 0);
  for (size_t i = 0; i < m_table.size(); ++i) {
    m_videoSums[i + 1] = m_videoSums[i] + m_table[i].videoSamples;
    m_audioSums[i + 1] = m_audioSums[i] + m_table[i].audioDuration;
  }
  m_sumsValid = true;
}

uint64_t FragmentIndex::totalVideoSamples() const
{
  uint64_t n = 0;
  for (const MoofEntry& e : m_table) n += e.videoSamples;
  return n;
}

uint64_t FragmentIndex::totalAudioDuration() const
{
  uint64_t n = 0;
  for (const MoofEntry& e : m_table) n += e.audioDuration;
  return n;
}

void FragmentIndex::ResetFragmentCursor(FragmentCursor& c)
{
  c.moof = nullptr;
  c.tfhd = nullptr;
  c.tfdt = nullptr;
  std::vector<uint8_t>().swap(c.samples);
  c.hasData = false;
  c.chunkPosition = 0;
  c.runs.clear();
  c.runIndex = 0;
  c.sampleIndex = 0;
}

int FragmentIndex::LoadTrackFragment(uint32_t m, uint32_t t, uint32_t trackId, bool withData, FragmentCursor& c)
{
  if (c.moofIndex == m && c.runIndex == t && c.moof && c.tfhd && !c.runs.empty() && (c.hasData || !withData))
    return 0;
  if (m >= m_table.size()) {
    ErrOut("fmp4 - Moof index beyond end");
    ResetFragmentCursor(c);
    return -1;
  }
  const MoofEntry& e = m_table[m];
  if (!e.moof) {
    ErrOut("fmp4 - No Moof box at this index");
    ResetFragmentCursor(c);
    return -1;
  }
  c.moof = e.moof;
  c.moofIndex = m;
  c.hasData = false;
  const BoxNode* traf = FindTrackFragment(e.moof, trackId);
  if (!traf) {
    ErrOut("fmp4 - fragment %u holds no samples of track %u", m + 1, trackId);
    ResetFragmentCursor(c);
    return -1;
  }
  const BoxNode* th = ChildOf(traf, Fcc("tfhd"));
  const BoxNode* td = ChildOf(traf, Fcc("tfdt"));
  c.tfhd = th ? th->as<TfhdRecord>() : nullptr;
  c.tfdt = td ? td->as<TfdtRecord>() : nullptr;
  c.runs = RunsOf(traf);
  if (!withData) {
    std::vector<uint8_t>().swap(c.samples);
    c.runIndex = t;
    return 0;
  }
  if (t >= c.runs.size()) return -1;
  c.runIndex = t;
  const TrunRecord* r = c.runs[t];
  uint64_t total = 0;
  const uint32_t listed = (r->flags & 0x200u) ? uint32_t(std::min<uint64_t>(r->entries.size(), r->sampleCount)) : 0;
  for (uint32_t k = 0; k < listed; ++k) total += r->entries[k].size;
  total += uint64_t(r->sampleCount - listed) * c.size(r->sampleCount);
  const uint32_t d = uint32_t(r->dataOffset);
  uint64_t at;
  if (c.tfhd && (c.tfhd->flags & 0x01u)) at = c.tfhd->baseDataOffset + d;
  else at = e.followingPosition + (d > e.moof->size ? d - e.moof->size : d);
  // The run's bytes must lie in the media data box behind the fragment.
  if (at < e.followingPosition || total > e.followingSize || at - e.followingPosition > e.followingSize - total) {
    ErrOut("fmp4 - samples of fragment %u run %u lie outside its media data", m + 1, t);
    ResetFragmentCursor(c);
    return -1;
  }
  // ... and in the file as it is now: a media data box may claim more than
  // the file holds (a cut or crafted file), and nothing is allocated for
  // bytes that are not there. One read takes at most 4 GiB.
  const int64_t fileSize = m_io ? m_io->size() : 0;
  if (total > UINT32_MAX || (fileSize > 0 && (at > uint64_t(fileSize) || total > uint64_t(fileSize) - at))) {
    ErrOut("fmp4 - samples of fragment %u run %u lie past the end of the file", m + 1, t);
    ResetFragmentCursor(c);
    return -1;
  }
  c.chunkPosition = at;
  try {
    c.samples.resize(size_t(total));
  } catch (...) {
    ResetFragmentCursor(c);
    ErrOut("fmp4 - Failed to allocate mdat buffer for reading");
    return -1;
  }
  if (!m_io->seek(int64_t(at)) || (total && m_io->read(c.samples.data(), uint32_t(total)) != total)) {
    ErrOut("fmp4 - short read of the samples of fragment %u", m + 1);
    ResetFragmentCursor(c);
    return -1;
  }
  c.hasData = true;
  return 0;
}

int FragmentIndex::reloadRun(uint32_t m, uint32_t t, bool withData, FragmentCursor& c)
{
  // The run index is made stale so that the load is not skipped.
  c.hasData = false;
  c.runIndex = t == 0 ? 1 : 0;
  if (LoadTrackFragment(m, t, c.trackId, withData, c) == 0) return 0;
  LookupError(kVideoChunk);
  return -1;
}

int FragmentIndex::LocateVideoFrame(uint32_t f, bool withData, FragmentCursor& c)
{
  rebuildSums();
  const uint32_t i = uint32_t(std::upper_bound(m_videoSums.begin(), m_videoSums.end(), uint64_t(f)) -
                              m_videoSums.begin()) - 1;
  uint64_t start = m_videoSums[std::min<size_t>(i, m_table.size())];
  if (LoadTrackFragment(i, 0, c.trackId, false, c) != 0) {
    LookupError(kVideoChunk);
    return -1;
  }
  uint32_t t = 0;
  for (; t < c.runs.size(); ++t) {
    if (start + c.runs[t]->sampleCount > f) break;
    start += c.runs[t]->sampleCount;
  }
  if (t >= c.runs.size()) {
    LookupError(kVideoChunk);
    return -1;
  }
  if (reloadRun(i, t, withData, c) != 0) return -1;
  c.sampleIndex = uint32_t(f - start);
  return 0;
}

int FragmentIndex::LocateAudioSample(uint64_t p, bool withData, FragmentCursor& c, uint64_t* sampleStart)
{
  rebuildSums();
  const uint32_t i =
      uint32_t(std::upper_bound(m_audioSums.begin(), m_audioSums.end(), p) - m_audioSums.begin()) - 1;
  uint64_t start = m_audioSums[std::min<size_t>(i, m_table.size())];
  if (LoadTrackFragment(i, 0, c.trackId, false, c) != 0) {
    LookupError(kAudioChunk);
    return -1;
  }
  uint32_t t = 0, k = 0;
  bool found = false;
  for (; t < c.runs.size() && !found; ++t) {
    c.runIndex = t;
    for (k = 0; k < c.runs[t]->sampleCount; ++k) {
      const uint32_t d = audioDuration(c, k);
      if (start + d > p) {
        found = true;
        break;
      }
      start += d;
    }
    if (found) break;
  }
  if (!found) {
    LookupError(kVideoChunk);
    return -1;
  }
  if (reloadRun(i, t, withData, c) != 0) return -1;
  c.sampleIndex = k;
  if (sampleStart) *sampleStart = start;
  return 0;
}

int FragmentIndex::Advance(FragmentCursor& c, bool withData)
{
  const TrunRecord* r = c.run();
  if (!r) return -1;
  if (++c.sampleIndex < r->sampleCount) return 0;
  c.sampleIndex = 0;
  if (c.runIndex + 1 < c.runs.size()) return LoadTrackFragment(c.moofIndex, c.runIndex + 1, c.trackId, withData, c);
  // The next fragment that holds samples of this track.
  for (uint32_t m = c.moofIndex + 1; m < m_table.size(); ++m) {
    const MoofEntry& e = m_table[m];
    const bool has = c.kind == kVideo ? e.videoSamples != 0 : c.kind == kAudio ? e.audioDuration != 0
                     : c.kind == kCc608 ? e.frames608 != 0 : e.frames708 != 0;
    if (e.moof && has) return LoadTrackFragment(m, 0, c.trackId, withData, c);
  }
  return -1;
}

uint32_t FragmentIndex::FindKeyFrameBackward(uint32_t f, FragmentCursor& c)
{
  if (LocateVideoFrame(f, false, c) != 0) return 0xFFFFFFFFu;
  while (SampleFlagsToFrameFlag(c.flags(c.sampleIndex)) != kKeyFrameFlag) {
    if (f == 0) return 0;
    // A run without flags of its own: every sample above its first (or
    // from its first, without first-sample flags) shares these.
    const TrunRecord* r = c.run();
    const uint32_t shared = r && !(r->flags & 0x004u) ? 0 : 1;
    if (r && !(r->flags & 0x400u) && c.sampleIndex > shared) {
      const uint32_t back = c.sampleIndex - shared;
      if (f < back) return 0;
      f -= back;
      c.sampleIndex = shared;
      continue;
    }
    --f;
    if (c.sampleIndex > 0) {
      --c.sampleIndex;
    } else if (c.runIndex > 0) {
      --c.runIndex;
      c.sampleIndex = c.runs[c.runIndex]->sampleCount ? c.runs[c.runIndex]->sampleCount - 1 : 0;
    } else if (c.moofIndex == 0) {
      return 0;
    } else {
      // The fragment before (gaps and fragments without this track skipped).
      uint32_t m = c.moofIndex;
      while (m > 0 && (!m_table[m - 1].moof || m_table[m - 1].videoSamples == 0)) --m;
      if (m == 0 || LoadTrackFragment(m - 1, 0, c.trackId, false, c) != 0 || c.runs.empty()) {
        LookupError(kVideoChunk);
        return 0xFFFFFFFFu;
      }
      c.runIndex = uint32_t(c.runs.size() - 1);
      c.sampleIndex = c.runs.back()->sampleCount ? c.runs.back()->sampleCount - 1 : 0;
    }
  }
  return f;
}

uint32_t FragmentIndex::FindKeyFrameForward(uint32_t f, FragmentCursor& c)
{
  if (LocateVideoFrame(f, false, c) != 0) return 0xFFFFFFFFu;
  while (SampleFlagsToFrameFlag(c.flags(c.sampleIndex)) != kKeyFrameFlag) {
    // The rest of a run without flags of its own shares these: no key
    // frame in it.
    const TrunRecord* r = c.run();
    if (r && !(r->flags & 0x400u) && (c.sampleIndex > 0 || !(r->flags & 0x004u)) && r->sampleCount > c.sampleIndex + 1) {
      const uint32_t skip = r->sampleCount - 1 - c.sampleIndex;
      f += skip;
      c.sampleIndex += skip;
    }
    ++f;
    if (Advance(c, false) != 0) {
      LookupError(kVideoChunk);
      return 0xFFFFFFFFu;
    }
  }
  return f;
}

} // namespace fmp4

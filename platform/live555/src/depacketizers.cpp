/*
 * Turns RTP payloads into whole frames in the reader's buffer: H.264 access units with start
 * codes, and AAC access units without their AU headers. A read enters through doGetNextFrame(),
 * which first serves what is left from an earlier packet by a zero-delay task and otherwise lets
 * RTPSource read. processPayload() then takes one packet and returns true only when a frame is
 * ready in fTo, with fFrameSize and fNumTruncatedBytes describing it. Between packets of one frame
 * it returns false and keeps its state, so those two counters must survive until the frame ends or
 * is dropped.
 */
#include "rtsp.h"

#include <string.h>

// ---- H.264 (RFC 6184) ----

H264VideoRTPSource* H264VideoRTPSource::createNew(UsageEnvironment& env, Groupsock* RTPgs, uint8_t rtpPayloadFormat,
                                                  unsigned rtpTimestampFrequency)
{
  if (!RTPgs || RTPgs->socketNum() < 0) {
    env.setResultMsg("H264VideoRTPSource: no socket to read");
    return nullptr;
  }
  return new H264VideoRTPSource(env, RTPgs, rtpPayloadFormat, rtpTimestampFrequency);
}

// Type 5 is a slice of an IDR picture. An FU-A counts under its rebuilt type, not as 28, because
// beginNAL() records the type after the header is restored.
bool H264VideoRTPSource::lastUnitIsIDR() const
{
  for (uint8_t t : fLastTypes)
    if (t == 5) return true;
  return false;
}

// Forgets the unit in progress and rewinds the write position to the start of fTo. The sequence
// state, the held packet and fLastTypes stay, as they outlive a unit.
void H264VideoRTPSource::resetUnit()
{
  fInUnit = fDamaged = fInFU = false;
  fDamage.clear();
  fTypes.clear();
  fFrameSize = 0;
  fNumTruncatedBytes = 0;
}

void H264VideoRTPSource::doGetNextFrame()
{
  resetUnit();
  if (!fHeld.empty()) {
    // The packet that began this unit is in hand; no socket read until it
    // is taken.
    envir().taskScheduler().turnOffBackgroundReadHandling(RTPgs()->socketNum());
    // Delivery goes through the event loop rather than happening inside the reader's own request
    // for a frame.
    fHeldTask = envir().taskScheduler().scheduleDelayedTask(0, heldPacketTask, this);
    return;
  }
  RTPSource::doGetNextFrame();
}

void H264VideoRTPSource::heldPacketTask(void* source)
{
  H264VideoRTPSource* s = static_cast<H264VideoRTPSource*>(source);
  s->fHeldTask = nullptr;
  // The reader may have stopped waiting between the scheduling and this call; the packet then
  // stays in fHeld for a later read.
  if (!s->isCurrentlyAwaitingData()) return;
  std::vector<uint8_t> packet;
  // The swap empties fHeld, so the next read does not take the same packet again, while the local
  // copy keeps the bytes alive during processPayload().
  packet.swap(s->fHeld);
  if (s->processPayload(packet.data(), packet.size(), s->fHeldMarker, s->fHeldSeq, s->fHeldTimestamp)) {
    s->deliverFrame(s->fUnitTimestamp);
    return;
  }
  // Calls the base version on purpose: this class's doGetNextFrame() would reset the unit that the
  // held packet has just begun.
  s->RTPSource::doGetNextFrame();
}

// Copies what fits and counts the rest as truncated, so an oversized unit is still delivered, cut
// short. With fMaxSize 100 and fFrameSize 98, a start code puts 2 bytes in the buffer and adds 2
// to fNumTruncatedBytes.
void H264VideoRTPSource::append(const uint8_t* data, size_t size)
{
  const size_t room = fMaxSize > fFrameSize ? fMaxSize - fFrameSize : 0;
  const size_t n = size < room ? size : room;
  if (n) memcpy(fTo + fFrameSize, data, n);
  fFrameSize += unsigned(n);
  fNumTruncatedBytes += unsigned(size - n);
}

void H264VideoRTPSource::beginNAL(uint8_t header)
{
  static const uint8_t kStart[4] = {0, 0, 0, 1};
  append(kStart, 4);
  append(&header, 1);
  fTypes.push_back(header & 0x1F);
}

bool H264VideoRTPSource::endUnit(const char* why)
{
  // A unit that ends with an FU-A still open is incomplete. An earlier damage reason is kept, so
  // the log names the first cause.
  if (fInFU && !fDamaged) {
    fDamaged = true;
    fDamage = why;
  }
  const bool whole = fInUnit && !fDamaged;
  if (fInUnit && fDamaged) {
    ++fUnitsDropped;
    Live555Log("H264VideoRTPSource: access unit at RTP time %u dropped: %s", fUnitTimestamp, fDamage.c_str());
  }
  if (whole) {
    ++fUnitsDelivered;
    fPresentationTime = presentationTimeOf(fUnitTimestamp);
    fFrameTimestamp = fUnitTimestamp;
    fOwnPresentationTime = true;
    fLastTypes = fTypes;
    // No resetUnit() here: it would zero fFrameSize before the finished frame is delivered. The
    // next doGetNextFrame() does the full reset.
    fInUnit = fInFU = false;
    return true;
  }
  resetUnit();
  return false;
}

bool H264VideoRTPSource::processPayload(const uint8_t* p, size_t size, bool marker, uint16_t seq, uint32_t timestamp)
{
  // Order: a packet older than the last one is late; the unit it belonged
  // to is incomplete either way.
  if (fHaveSeq) {
    // The signed 16-bit difference survives wrap-around: 0 after 65535 gives 1, and 65535 after 0
    // gives -1. A repeated number gives 0 and is handled like a late packet.
    const int16_t delta = int16_t(uint16_t(seq - fLastSeq));
    if (delta <= 0) {
      if (fInUnit && timestamp == fUnitTimestamp && !fDamaged) {
        fDamaged = true;
        fDamage = "packet " + std::to_string(seq) + " out of order";
      }
      return false;
    }
    if (delta > 1 && fInUnit && !fDamaged) {
      fDamaged = true;
      fDamage = std::to_string(delta - 1) + " packet(s) lost before " + std::to_string(seq);
    }
  }
  fHaveSeq = true;
  fLastSeq = seq;
  if (fInUnit && timestamp != fUnitTimestamp) {
    // The last unit's marker never came: it ends here and this packet
    // begins the next one (kept for the next read when that one goes out).
    const bool delivered = endUnit("its last FU-A fragment is missing");
    if (delivered) {
      fHeld.assign(p, p + size);
      fHeldMarker = marker;
      fHeldSeq = seq;
      fHeldTimestamp = timestamp;
      // Its order was checked already.
      fHaveSeq = true;
      // Set one back so that the held packet gives a difference of exactly 1 when it passes
      // through here again; with fLastSeq equal to seq it would be refused as a repeat.
      fLastSeq = uint16_t(seq - 1);
      return true;
    }
  }
  // The type is read from the first byte, so an empty payload stops here. Its sequence number is
  // already recorded, so the next packet does not see a gap.
  if (size < 1) return false;
  if (!fInUnit) {
    fInUnit = true;
    fUnitTimestamp = timestamp;
  }
  const uint8_t type = p[0] & 0x1F;
  if (type >= 1 && type <= 23) {
    if (fInFU && !fDamaged) {
      fDamaged = true;
      fDamage = "an FU-A ended without its last fragment";
    }
    fInFU = false;
    beginNAL(p[0]);
    append(p + 1, size - 1);
  } else if (type == 24) {  // STAP-A: 16-bit size, NAL unit, ...
    size_t at = 1;
    // Needs both size bytes before reading them; a single byte left over at the end is ignored.
    while (at + 2 <= size) {
      const size_t n = size_t(p[at]) << 8 | p[at + 1];
      at += 2;
      // A size of 0 is refused too, since the NAL header byte is read and n - 1 would wrap.
      if (n == 0 || at + n > size) {
        if (!fDamaged) {
          fDamaged = true;
          fDamage = "a STAP-A unit size runs past its packet";
        }
        break;
      }
      beginNAL(p[at]);
      append(p + at + 1, n - 1);
      at += n;
    }
  } else if (type == 28) {  // FU-A: indicator, header (S, E, type), fragment
    if (size < 2) {
      if (!fDamaged) {
        fDamaged = true;
        fDamage = "an FU-A packet without its header";
      }
    } else {
      const bool start = (p[1] & 0x80) != 0, stop = (p[1] & 0x40) != 0;
      if (start) {
        if (fInFU && !fDamaged) {
          fDamaged = true;
          fDamage = "an FU-A began before the last one ended";
        }
        // Rebuilds the original NAL header from the indicator's top three bits and the FU header's
        // type: 0x7C and 0x85 give 0x60 | 0x05 = 0x65, an IDR slice.
        beginNAL(uint8_t((p[0] & 0xE0) | (p[1] & 0x1F)));
        fInFU = true;
      } else if (!fInFU && !fDamaged) {
        fDamaged = true;
        fDamage = "an FU-A fragment came without its first fragment";
      }
      // Later fragments add only their data, past both FU bytes, so the NAL unit gets one start
      // code and one header.
      if (fInFU) append(p + 2, size - 2);
      if (stop) fInFU = false;
    }
  } else if (!fDamaged) {
    // STAP-B, MTAP and FU-B belong to the interleaved mode, not offered.
    fDamaged = true;
    fDamage = "packetization type " + std::to_string(type) + " is not supported";
  }
  if (marker) return endUnit("its last FU-A fragment is missing");
  return false;
}

// ---- AAC (RFC 3640) ----

MPEG4GenericRTPSource* MPEG4GenericRTPSource::createNew(UsageEnvironment& env, Groupsock* RTPgs,
                                                        uint8_t rtpPayloadFormat, unsigned rtpTimestampFrequency,
                                                        const char*, const char*, unsigned sizeLength,
                                                        unsigned indexLength, unsigned indexDeltaLength)
{
  if (!RTPgs || RTPgs->socketNum() < 0) {
    env.setResultMsg("MPEG4GenericRTPSource: no socket to read");
    return nullptr;
  }
  // bitsAt() gathers a field in 32 bits, which these limits fit easily.
  if (sizeLength > 16 || indexLength > 16 || indexDeltaLength > 16) {
    env.setResultMsg("MPEG4GenericRTPSource: AU header fields longer than 16 bits");
    return nullptr;
  }
  return new MPEG4GenericRTPSource(env, RTPgs, rtpPayloadFormat, rtpTimestampFrequency, sizeLength, indexLength,
                                   indexDeltaLength);
}

void MPEG4GenericRTPSource::doGetNextFrame()
{
  // A fragmented AU in progress keeps its counters, as its next part is written at fFrameSize.
  if (!fFragmenting) {
    fFrameSize = 0;
    fNumTruncatedBytes = 0;
  }
  if (fNextAU < fAUs.size()) {
    // The rest of the last packet first; its buffer stays as long as no
    // further packet is read.
    envir().taskScheduler().turnOffBackgroundReadHandling(RTPgs()->socketNum());
    fTask = envir().taskScheduler().scheduleDelayedTask(0, nextAUTask, this);
    return;
  }
  RTPSource::doGetNextFrame();
}

void MPEG4GenericRTPSource::nextAUTask(void* source)
{
  MPEG4GenericRTPSource* s = static_cast<MPEG4GenericRTPSource*>(source);
  s->fTask = nullptr;
  if (!s->isCurrentlyAwaitingData()) return;
  if (s->takeNextAU()) {
    s->deliverFrame(s->fPacketTimestamp);
    return;
  }
  s->RTPSource::doGetNextFrame();
}

bool MPEG4GenericRTPSource::takeNextAU()
{
  if (fNextAU >= fAUs.size()) return false;
  // Each AU of one packet is 1,024 samples on from the one before (AAC).
  const size_t i = fNextAU++;
  const size_t n = fAUs[i].second < fMaxSize ? fAUs[i].second : fMaxSize;
  memcpy(fTo, fPayload + fAUs[i].first, n);
  fFrameSize = unsigned(n);
  fNumTruncatedBytes = unsigned(fAUs[i].second - n);
  // The first AU keeps the packet's timestamp and later ones advance it: three AUs in a packet
  // stamped 5000 go out as 5000, 6024 and 7048.
  if (i > 0) fPacketTimestamp += 1024;
  ++fUnitsDelivered;
  return true;
}

bool MPEG4GenericRTPSource::processPayload(const uint8_t* p, size_t size, bool marker, uint16_t seq,
                                           uint32_t timestamp)
{
  // The unsigned 16-bit difference makes 0 after 65535 a normal step. The gap matters only to a
  // fragmented AU.
  const bool gap = fHaveSeq && uint16_t(seq - fLastSeq) != 1;
  fHaveSeq = true;
  fLastSeq = seq;
  fAUs.clear();
  fNextAU = 0;
  // AU headers: their length in bits, then per AU its size and index (or
  // index delta) in the lengths the description gives.
  size_t headerBytes = 0;
  std::vector<size_t> sizes;
  if (fSizeLength > 0) {
    if (size < 2) {
      ++fPacketsDropped;
      Live555Log("MPEG4GenericRTPSource: packet %u without its AU headers dropped", seq);
      return false;
    }
    const unsigned bits = unsigned(p[0]) << 8 | p[1];
    // Rounds the bit count up to whole bytes and adds the two length bytes: 32 bits give 2 + 4 =
    // 6.
    headerBytes = 2 + (bits + 7) / 8;
    if (headerBytes > size) {
      ++fPacketsDropped;
      Live555Log("MPEG4GenericRTPSource: packet %u: AU headers run past its end; dropped", seq);
      return false;
    }
    unsigned at = 0;
    const uint8_t* h = p + 2;
    auto bitsAt = [&](unsigned count) {
      uint32_t v = 0;
      for (unsigned b = 0; b < count; ++b, ++at) v = v << 1 | ((h[at / 8] >> (7 - at % 8)) & 1);
      return v;
    };
    bool first = true;
    while (true) {
      const unsigned need = fSizeLength + (first ? fIndexLength : fIndexDeltaLength);
      // Stops before a header that is not complete within the announced bits. With headerBytes
      // checked against size, this also keeps bitsAt() inside the packet.
      if (need == 0 || at + need > bits) break;
      // With 13 size bits and 3 index bits, the bytes 0x0A 0x40 give size 328 and index 0.
      sizes.push_back(bitsAt(fSizeLength));
      // The index value is not used, but reading it moves `at` on to the next AU's size.
      bitsAt(first ? fIndexLength : fIndexDeltaLength);
      first = false;
    }
  } else {
    // Without a size field there are no AU headers, and the whole payload is one AU.
    sizes.push_back(size);
  }
  size_t offset = headerBytes;
  // Each fragment's own AU header is skipped through offset, and its size is not used. All parts
  // must follow in sequence and share the first one's timestamp; a damaged AU is still gathered up
  // to the marker and only then dropped.
  if (fFragmenting) {
    // The rest of one AU: appended to what came before.
    if (gap || timestamp != fPacketTimestamp) fFragmentDamaged = true;
    const size_t n = size - offset;
    const size_t room = fMaxSize > fFrameSize ? fMaxSize - fFrameSize : 0;
    const size_t c = n < room ? n : room;
    memcpy(fTo + fFrameSize, p + offset, c);
    fFrameSize += unsigned(c);
    fNumTruncatedBytes += unsigned(n - c);
    if (!marker) return false;
    fFragmenting = false;
    if (fFragmentDamaged) {
      fFragmentDamaged = false;
      ++fPacketsDropped;
      Live555Log("MPEG4GenericRTPSource: a fragmented AU lost a part; dropped");
      fFrameSize = 0;
      fNumTruncatedBytes = 0;
      return false;
    }
    ++fUnitsDelivered;
    return true;
  }
  for (size_t s : sizes) {
    fAUs.emplace_back(offset, s);
    offset += s;
  }
  // Example: an AU of 2000 bytes in a packet of 1404 with 4 header bytes makes offset 2004, so
  // 1400 bytes are taken now and the rest awaited. With the marker set, nothing more would come
  // and the packet is dropped below.
  if (sizes.size() == 1 && offset > size && !marker) {
    // One AU larger than the packet: it goes on in the next ones.
    fAUs.clear();
    fFragmenting = true;
    fFragmentDamaged = false;
    fPacketTimestamp = timestamp;
    const size_t n = size - headerBytes;
    const size_t c = n < fMaxSize ? n : fMaxSize;
    memcpy(fTo, p + headerBytes, c);
    fFrameSize = unsigned(c);
    fNumTruncatedBytes = unsigned(n - c);
    return false;
  }
  // One size too many rejects the whole packet, including AUs that would have fitted.
  if (offset > size || sizes.empty()) {
    fAUs.clear();
    ++fPacketsDropped;
    Live555Log("MPEG4GenericRTPSource: packet %u: AU sizes exceed its payload; dropped", seq);
    return false;
  }
  fPayload = p;
  fPacketTimestamp = timestamp;
  // Hands over the first AU at once; the following reads fetch the others through nextAUTask().
  return takeNextAU();
}

// libFuzzer target over the transport-stream layer and the unit assembly:
// the input is split into packets, PAT and PMT sections are gathered and
// parsed, every PES payload of the first video PID goes to an H.264, an
// H.265 (with its parameter-set parser) and an MPEG-2 stream object whose
// units are then copied into frame records of their own size, and every
// payload of the first audio PID to the five audio splitters, whose units
// are decoded. The program log is off (log_off.cpp).
#include <string.h>

#include <vector>

#include "tsraudio.h"
#include "tsrhls.h"
#include "tsrestream.h"
#include "tstools.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  // The input as a playlist too (segments listed, never fetched).
  {
    tsr::CHLSClient hls;
    hls.SetProbing(false);
    std::string variant;
    hls.ParsePlaylist(std::string(reinterpret_cast<const char*>(data), size), "http://127.0.0.1:9/a/b/index.m3u8",
                      &variant);
  }
  tstools::SectionBuffer pat, pmt;
  tstools::ProgramList programs;
  tstools::Pmt table;
  uint32_t pmtPid = 0x1FFF, videoPid = 0x1FFF, pcrPid = 0x1FFF, audioPid = 0x1FFF;
  tsr::CH264EStream h264;
  tsr::CH265EStream h265;
  tsr::CMPEG2EStream mpeg2;
  tsr::CAACEStream aac;
  tsr::CAC3EStream ac3;
  tsr::CMP3EStream mpa;
  tsr::CAES302EStream aes;
  tsr::CBDPCMEStream lpcm;
  tsr::CSMPTE291EStream anc;
  tsr::CEStream* const video[] = {&h264, &h265, &mpeg2};
  tsr::CAudioEStream* const audio[] = {&aac, &ac3, &mpa, &aes, &lpcm};
  uint64_t pcr = 0, index = 0;
  // 192-byte packets when the input says so.
  const size_t step = (size > 196 && data[4] == 0x47 && data[196] == 0x47) ? 192 : 188;
  size_t first = step == 192 ? 4 : 0;
  // An input cut at any byte: from its first sync byte that the next
  // packet's confirms.
  if (size > first && data[first] != 0x47)
    for (size_t o = 0; o < step && o + step < size; ++o)
      if (data[o] == 0x47 && data[o + step] == 0x47) {
        first = o;
        break;
      }
  for (size_t at = first; at + 188 <= size; at += step, ++index) {
    tstools::Packet pk;
    if (tstools::SplitPacket(data + at, size - at, &pk) != tstools::kSplitOk) continue;
    if (pk.pid == pcrPid && pk.adaptation) tstools::GetPcr(pk.adaptation, pk.adaptationLength, &pcr);
    if (!pk.payload) continue;
    if (pk.pid == 0) {
      if (pat.Add(pk.payload, pk.payloadLength, pk.unitStart) == tstools::SectionBuffer::kComplete &&
          tstools::ExtractProgramList(pat.Data(), pat.Size(), &programs) && !programs.empty())
        pmtPid = programs[0].pmtPid;
      continue;
    }
    if (pk.pid == pmtPid) {
      if (pmt.Add(pk.payload, pk.payloadLength, pk.unitStart) == tstools::SectionBuffer::kComplete &&
          tstools::ExtractPmt(pmt.Data(), pmt.Size(), &table)) {
        pcrPid = table.pcrPid;
        for (const auto& e : table.streams) {
          if (videoPid == 0x1FFF && (e.streamType == 0x1B || e.streamType == 0x02 || e.streamType == 0x24)) {
            videoPid = e.pid;
            h264.SetDescriptor(e.esInfo.data(), uint32_t(e.esInfo.size()));
          } else if (audioPid == 0x1FFF && e.pid != videoPid) {
            audioPid = e.pid;
          }
        }
      }
      continue;
    }
    const bool isAudio = pk.pid == audioPid || (audioPid == 0x1FFF && pk.pid != videoPid);
    if (pk.pid != videoPid && videoPid != 0x1FFF && !isAudio) continue;
    int32_t start = pk.unitStart ? 1 : 0;
    if (start) {
      tstools::PesHeader h;
      if (tstools::ParsePesHeader(pk.payload, pk.payloadLength, &h) != tstools::kPesOk && pk.payload[0] == 0) continue;
    }
    if (isAudio) {
      for (int again = 0; again < 2; ++again)
        if (anc.AddPayload(pk.pid, start, pk.payload, int32_t(pk.payloadLength), uint32_t(index), 3600, 0, pcr, index,
                           0) != tsr::kAddCompleted)
          break;
      for (tsr::CAudioEStream* s : audio)
        for (int again = 0; again < 2; ++again)
          if (s->AddPayload(pk.pid, start, pk.payload, int32_t(pk.payloadLength), uint32_t(index), 3600, 0, pcr, index,
                            0) != tsr::kAddCompleted)
            break;
      if (audioPid != 0x1FFF) continue;
    }
    for (tsr::CEStream* s : video) {
      for (int again = 0; again < 2; ++again)
        if (s->AddPayload(pk.pid, start, pk.payload, int32_t(pk.payloadLength), uint32_t(index), 3600, 0, pcr, index,
                          0) != tsr::kAddCompleted)
          break;
    }
  }
  // The time-stamp scan of the reader's open: jumps and damaged stamps of
  // the video and sound PIDs, then every stamp through the corrections.
  {
    std::vector<tsr::PesStamp> vs, as;
    uint64_t n = 0;
    for (size_t at = first; at + 188 <= size; at += step, ++n) {
      tstools::Packet pk;
      if (tstools::SplitPacket(data + at, size - at, &pk) != tstools::kSplitOk || !pk.unitStart || !pk.payload) continue;
      if (pk.pid != videoPid && pk.pid != audioPid) continue;
      uint64_t pts, dts;
      tsr::PesTimes(pk.payload, pk.payloadLength, &pts, &dts);
      if (pts == tsr::kNoTime && dts == tsr::kNoTime) continue;
      (pk.pid == videoPid ? vs : as).push_back(tsr::PesStamp{n, pts, dts});
    }
    const std::vector<tsr::PesStamp> raw = vs;
    const tsr::TimeFixes vf = tsr::MakeTimeFixes(videoPid, vs, nullptr);
    const tsr::TimeFixes af = tsr::MakeTimeFixes(audioPid, as, &vf);
    for (const tsr::PesStamp& st : raw) {
      uint64_t pts = st.pts, dts = st.dts;
      vf.Apply(st.packet, &pts, &dts);
      af.Apply(st.packet, &pts, &dts);
    }
  }
  for (tsr::CAudioEStream* s : audio) {
    s->FinishUnit();
    s->PcmRestart(0);
    for (int n = 0; n < 16; ++n) {
      tsr::EsFrame* u = s->Head();
      if (!u) break;
      if (u->aux <= 48000) s->PcmDecode(u);
      s->Drop(u);
    }
    if (s->PcmFrames()) {
      std::vector<uint8_t> out(size_t(s->PcmFrames()) * 8);
      s->PcmCopy(s->PcmStart(), s->PcmFrames(), 0, s->Channels() > 1 ? 2 : 1, out.data());
    }
    XJQAUDIO aud;
    memset(&aud, 0, sizeof aud);
    s->GetFormat(nullptr, nullptr, &aud, nullptr);
  }
  anc.FinishUnit();
  while (tsr::EsFrame* u = anc.Head()) {
    DFRAME rec;
    memset(&rec, 0, sizeof rec);
    anc.ReadFrame(u, 0, 0, 1, nullptr, nullptr, &rec);
    anc.Drop(u);
  }
  for (tsr::CEStream* s : video) s->FinishUnit();
  for (tsr::CEStream* s : video) {
    while (tsr::EsFrame* u = s->Head()) {
      std::vector<uint8_t> buf(u->length + 1);
      DFRAME rec;
      memset(&rec, 0, sizeof rec);
      rec.data = buf.data();
      rec.capacity = uint32_t(buf.size());
      s->ReadFrame(u, 0, 0, 1, nullptr, nullptr, &rec);
      s->Drop(u);
    }
    XJQVIDEO vid;
    memset(&vid, 0, sizeof vid);
    s->GetFormat(nullptr, &vid, nullptr, nullptr);
  }
  return 0;
}

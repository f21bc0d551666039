// Scope worker: one thread per slot turns the newest frame into the slot's
// scope: pixel planes in the renderer's target for the OpenGL scopes,
// pictures on the slot's published-picture list for the others.
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>

#include "framemem.h"
#include "kvlog.h"
#include "kvos.h"
#include "pixconv_scope.h"
#include "kvqc.h"
#include "wavevector.h"

namespace {

void logError(const char* text) { ErrFmtOut(0xC0000000u, 0, 0, "ERROR(DevIO): %s\n", text); }

enum class Plane { Chroma, YCbCr, Rgb, RgbPicture, None };

Plane groupOf(uint32_t type)
{
  switch (type) {
  case 2: return Plane::Chroma;
  case 3: case 5: case 22: case 24: case 25: return Plane::YCbCr;
  case 4: case 26: return Plane::Rgb;
  case 23: case 29: return Plane::RgbPicture;
  default: return Plane::None;
  }
}

const char* sourceName(uint32_t pixelType)
{
  switch (pixelType) {
  case 1: return "RGBA32";
  case 11: return "YCbCr8";
  case 14: case 31: return "YCbCr10";
  case 20: return "RGB30";
  default: return "RGB(A)16";
  }
}

bool hasConversion(uint32_t t) { return t == 1 || t == 11 || t == 14 || t == 31 || t == 20 || t == 32; }

// A conversion into the slot's target, stamped under the slot lock that
// covered it: the renderer, making a new pair under the same lock, tells a
// conversion into the pair it replaces from one into the new pair. Each
// stamp differs from the last, even within a millisecond.
void stampContent(ScopeSlot& s)
{
  uint32_t now = kvOSGetMs();
  const uint32_t last = s.contentStamp;
  if (now == last || now == 0) now = last + 1;
  if (now == 0) now = 1;
  s.contentStamp = now;
}

} // namespace

void CWaveVector::WorkerLoop(int32_t slot)
{
  ScopeSlot& s = m_slots[slot];
  ScopeSource src{};
  ScopePicture* out = nullptr;
  ScopePicture* inter = nullptr; // planes of the vector and of the canvas waveforms
  DFRAME* frame = nullptr;
  DFRAME* audio[WV_AUDIO_PAIRS] = {};
  uint32_t audioStamps[WV_AUDIO_PAIRS] = {};
  int64_t lastKind = -1;
  bool emptyPicture = true;
  bool statusSeeded = false; // the slot shows the status scope and had the newest frame queued
  const uint8_t* refusedTarget = nullptr; // the renderer's target last found too small
  uint32_t refilledPair = 0;               // the renderer's pair last given the newest frame again
  uint32_t seenType = s.type, seenH = s.height, seenW = s.width, seenSettings = s.settings;

  while (Running()) {
    uint32_t sleep = 100;
    if (s.type != seenType || uint32_t(s.height) != seenH || uint32_t(s.width) != seenW || s.settings != seenSettings) {
      emptyPicture = true;
      std::lock_guard<std::recursive_mutex> g(s.scopeLock);
      CleanUpScope(slot);
      seenType = s.type;
      seenH = uint32_t(s.height);
      seenW = uint32_t(s.width);
      seenSettings = s.settings;
      s.contentStamp = 0;
    }
    if ((s.type & 0xFFFFFFu) == WV_STATUS && s.enabled && !statusSeeded) SeedAnalysis(s.lastFrameStamp);
    statusSeeded = (s.type & 0xFFFFFFu) == WV_STATUS && s.enabled;
    const uint32_t type = s.type & 0xFFFFFFu;
    const bool audioType = WvIsAudioType(type) && type != 12 && type != 31;
    // Audio scopes run on audio alone; the video ones wait for a frame.
    // The packet timing needs packet records only.
    const bool packetType = type == 16 || type == 17 || type == 32;
    if (!s.enabled || (!audioType && !packetType && d_ListCount(&m_videoQ) == 0)) {
      sleepMs(100);
      continue;
    }
    const uint32_t start = kvOSGetMs();
    uint32_t bits = 0;
    VideoTraits(nullptr, &bits);
    bool heldInput = false;
    sleep = 10;
    const Plane group = groupOf(type);
    if (group != Plane::None) {
      bool hasRecord, refill;
      uint32_t refillSerial = 0;
      // Asked before the slot lock: the engine lock is never taken under it.
      const bool overlay = type >= 2 && type <= 5 && OverlayWanted(slot);
      {
        std::lock_guard<std::recursive_mutex> g(s.scopeLock);
        // The luma-qualified vector and the colour cube have no graticule
        // record of their own: they must not wait for one.
        // A vector slot with a rectangle on the shared canvas draws there
        // without a record.
        hasRecord = type == 2 ? (s.vector != nullptr || overlay)
                    : (type == 25 || type == 26) ? true
                    : (type >= 3 && type <= 5)   ? (s.wave != nullptr || overlay)
                                                 : s.wave != nullptr;
        // The renderer's new pair has no picture yet: the newest frame goes
        // into it (once) even when it went into the pair it replaced (a
        // paused picture is never queued again).
        refill = s.glContextBuffers && s.target != nullptr && !s.pairFilled && s.pairSerial != refilledPair;
        if (refill) refillSerial = s.pairSerial;
      }
      // A frame taken before the renderer made its target is taken again
      // once the target is there (a paused picture is shown too).
      // Into the OpenGL renderer's buffers the planes are converted when it
      // asks for them: a view drawing a frame a second does not pay for
      // sixty conversions.
      const uint32_t asked = s.glAsked.load();
      const bool wanted = asked != s.glAnswered.load();
      if (!wanted && !overlay) {
        bool glTarget;
        {
          std::lock_guard<std::recursive_mutex> g(s.scopeLock);
          glTarget = s.target != nullptr && s.glContextBuffers;
        }
        if (glTarget) {
          std::unique_lock<std::mutex> w(s.answerLock);
          s.askWake.wait_for(w, std::chrono::milliseconds(20),
                             [&] { return s.glAsked.load() != s.glAnswered.load() || !Running(); });
          continue;
        }
      }
      const uint32_t prevStamp = s.lastFrameStamp;
      bool noTarget = false;
      if (hasRecord) {
        uint32_t stamp = refill ? 0 : s.lastFrameStamp.load();
        frame = TakeVideoFrame(&src, &stamp);
        if (frame || !refill) s.lastFrameStamp = stamp;
      }
      if (wanted && !frame) AnswerPlanes(s, asked);
      if (frame) {
        heldInput = true;
        NoteFrameTaken(s, frame);
        const uint32_t w = src.width, h = src.height;
        const size_t wh = size_t(w) * h;
        const int32_t matrix = WvConverterMatrix(ColourOf(h));
        const uint8_t* sp = src.data;
        const int32_t pitch = int32_t(src.pitch);
        bool converted = false;
        if (!hasConversion(src.pixelType)) {
          ReleaseScopeSource(&src, &frame, false);
          continue; // no sleep: the next frame may convert
        }
        if (group == Plane::Chroma) {
          // Converted only for a target or a canvas that has not had this
          // frame yet: a frame taken again while no renderer has made its
          // target costs nothing.
          const uint32_t stamp = s.lastFrameStamp;
          bool chromaWanted;
          {
            std::lock_guard<std::recursive_mutex> g(s.scopeLock);
            chromaWanted = s.target != nullptr;
          }
          if (!chromaWanted && type == 2 && overlay) chromaWanted = OverlayLacks(slot, stamp);
          if (!chromaWanted) noTarget = true;
          else MakeScopePicture(&inter, h, w, slot, false);
          if (chromaWanted && inter && inter->bytes >= 4 * wh) {
            uint8_t* B = inter->buf;
            switch (src.pixelType) {
            case 11: cycbcr_uyvy_to_p422(B, sp, int32_t(w), int32_t(h), int32_t(w), pitch); break;
            case 14: case 31:
              cycbcr_012v_to_planar422_16(B, B + 2 * wh, B + 3 * wh, sp, int32_t(w), int32_t(h), int32_t(2 * w), pitch);
              break;
            case 20:
              cycbcr_RGB10_to_YCbCrPlanar16(B, B + 3 * wh, B + 2 * wh, sp, int32_t(w), int32_t(h), int32_t(2 * w),
                                            pitch, matrix, 2, 10);
              break;
            case 1: cycbcr_RGB32_to_p422(B, sp, int32_t(w), int32_t(h), int32_t(w), pitch, matrix, 2); break;
            default:
              cycbcr_RGB64_to_YCbCrPlanar16(B, B + 2 * wh, B + 3 * wh, sp, int32_t(w), int32_t(h), int32_t(2 * w),
                                            pitch, matrix, 2, bits == 64 ? 64 : 48);
              break;
            }
            const bool eightBit = src.pixelType == 11 || src.pixelType == 1;
            if (type == 2) PaintChromaOnOverlay(slot, B, w, h, eightBit, s.lastFrameStamp.load());
            std::lock_guard<std::recursive_mutex> g(s.scopeLock);
            if (s.target) {
              // The chroma planes follow the luma plane; kind 5 holds 8-bit
              // samples, 31 and 32 16-bit ones. A target from another
              // format is left alone rather than over- or under-read.
              const size_t from = s.targetKind == 5 ? wh : 2 * wh;
              const size_t have = eightBit ? 2 * wh : 4 * wh;
              if ((s.targetKind == 5) == eightBit && (s.targetKind == 5 || s.targetKind == 31 || s.targetKind == 32) &&
                  from + s.targetSize <= have)
                memcpy(s.target, B + from, s.targetSize);
              converted = true;
              stampContent(s);
              if (refill) refilledPair = refillSerial;
            } else {
              noTarget = true;
            }
          }
        } else {
          if (type == 4) {
            std::lock_guard<std::recursive_mutex> g(s.scopeLock);
            if (s.wave && int64_t(s.targetKind) != lastKind) {
              // The graticule follows the target's sample size; a parade
              // with the luma-only bit is a stacked scale (and a settings
              // change for the next cycle).
              const uint32_t st = s.settings;
              const int32_t W = s.width, H = s.height;
              if ((st & WV_SET_PARADE) && !(st & WV_SET_ONLYLUMA)) {
                if (W > 0 && H > 0) BuildParadeGraticule(W, H, st | 1u, slot);
              } else {
                if (st & WV_SET_PARADE) s.settings = st & ~WV_SET_PARADE;
                if (W > 0 && H > 0) BuildWaveGraticule(W, H, (s.settings & 0x00FFFFFEu) | 1u, slot);
              }
            }
          }
          // The planes go to the renderer's target, and for a slot on the
          // shared canvas first to the slot's own buffer, plotted there.
          const bool eightIn = src.pixelType == 11 || src.pixelType == 1;
          const size_t need = group == Plane::YCbCr ? (eightIn ? 2 * wh : 4 * wh) : (eightIn ? 3 * wh : 6 * wh);
          auto convertInto = [&](uint8_t* T, size_t size) -> bool {
            if (group == Plane::YCbCr) {
              // The target must hold what this source writes: after a format
              // change the renderer may not have re-sized it yet.
              const bool eight = src.pixelType == 11 || src.pixelType == 1;
              if (size < (eight ? 2 * wh : 4 * wh)) {
                char text[96];
                snprintf(text, sizeof(text), "Waveform  %s target buffer too small, unable to convert",
                         sourceName(src.pixelType));
                logError(text);
                return false;
              } else {
                switch (src.pixelType) {
                case 11: cycbcr_uyvy_to_p422(T, sp, int32_t(w), int32_t(h), int32_t(w), pitch); break;
                case 14: case 31:
                  cycbcr_012v_to_yuv422p16(T, T + 2 * wh, T + 3 * wh, sp, int32_t(w), int32_t(h), int32_t(2 * w), pitch);
                  break;
                case 20:
                  cycbcr_RGB10_to_YCbCrPlanar16(T, T + 3 * wh, T + 2 * wh, sp, int32_t(w), int32_t(h), int32_t(2 * w),
                                                pitch, matrix, 2, 10);
                  break;
                case 1: cycbcr_RGB32_to_p422(T, sp, int32_t(w), int32_t(h), int32_t(w), pitch, matrix, 2); break;
                default:
                  cycbcr_RGB64_to_YCbCrPlanar16(T, T + 2 * wh, T + 3 * wh, sp, int32_t(w), int32_t(h), int32_t(2 * w),
                                                pitch, matrix, 2, bits == 64 ? 64 : 48);
                  break;
                }
              }
            } else {
              const bool eightOut = src.pixelType == 1 || src.pixelType == 11;
              const size_t need = eightOut ? 3 * wh : 6 * wh;
              if (size < need) {
                char text[96];
                snprintf(text, sizeof(text), "Waveform  %s target buffer too small, unable to convert",
                         sourceName(src.pixelType));
                logError(text);
                return false;
              } else if (src.pixelType == 11) {
                if (group == Plane::Rgb)
                  cycbcr_ToRGBPlanar(T, T + wh, T + 2 * wh, sp + 1, sp, sp + 2, int32_t(w), int32_t(h), int32_t(w), pitch,
                                     matrix, 2, 1, 0, int32_t(w));
                else
                  cycbcr_uyvy_to_rgb24(T, sp, int32_t(w), int32_t(h), int32_t(3 * w), pitch, matrix, 0);
              } else if (src.pixelType == 14 || src.pixelType == 31) {
                cycbcr_v210ToRGBPlanarInt16(T, T + 2 * wh, T + 4 * wh, sp, int32_t(w), int32_t(h), int32_t(2 * w), pitch,
                                            matrix, 2);
              } else if (src.pixelType == 20) {
                uint16_t* p0 = reinterpret_cast<uint16_t*>(T);
                uint16_t* p1 = p0 + wh;
                uint16_t* p2 = p1 + wh;
                for (uint32_t y = 0; y < h; ++y) {
                  const uint8_t* row = sp + size_t(y) * pitch;
                  for (uint32_t x = 0; x < w; ++x) {
                    const uint32_t v = uint32_t(row[4 * x]) << 24 | uint32_t(row[4 * x + 1]) << 16 |
                                       uint32_t(row[4 * x + 2]) << 8 | row[4 * x + 3];
                    const size_t i = size_t(y) * w + x;
                    p0[i] = uint16_t((v >> 22) << 6);
                    p1[i] = uint16_t(((v >> 12) & 1023) << 6);
                    p2[i] = uint16_t(((v >> 2) & 1023) << 6);
                  }
                }
              } else if (src.pixelType == 1) {
                for (uint32_t y = 0; y < h; ++y) {
                  const uint8_t* row = sp + size_t(y) * pitch;
                  for (uint32_t x = 0; x < w; ++x) {
                    const size_t i = size_t(y) * w + x;
                    T[i] = row[4 * x];
                    T[wh + i] = row[4 * x + 1];
                    T[2 * wh + i] = row[4 * x + 2];
                  }
                }
              } else {
                const uint32_t step = bits == 64 ? 4 : 3;
                uint16_t* p0 = reinterpret_cast<uint16_t*>(T);
                for (uint32_t y = 0; y < h; ++y) {
                  const uint8_t* row = sp + size_t(y) * pitch;
                  for (uint32_t x = 0; x < w; ++x) {
                    uint16_t c[3];
                    memcpy(c, row + size_t(x) * step * 2, 6);
                    const size_t i = size_t(y) * w + x;
                    p0[i] = c[0];
                    p0[wh + i] = c[1];
                    p0[2 * wh + i] = c[2];
                  }
                }
              }
            }
            return true;
          };
          bool onCanvas = false;
          const uint32_t stamp = s.lastFrameStamp;
          if (type >= 3 && type <= 5 && OverlayWanted(slot) && OverlayLacks(slot, stamp)) {
            MakeScopePicture(&inter, h, w, slot, false);
            if (inter && convertInto(inter->buf, inter->bytes)) {
              onCanvas = true;
              PaintWaveOnOverlay(slot, inter->buf, w, h, eightIn, group == Plane::Rgb, stamp);
            }
          }
          std::lock_guard<std::recursive_mutex> g(s.scopeLock);
          lastKind = s.targetKind;
          uint8_t* T = s.target;
          const uint32_t size = s.targetSize;
          if (T && size >= need) {
            if (onCanvas) memcpy(T, inter->buf, need);
            else convertInto(T, size);
            converted = true;
            stampContent(s);
            if (refill) refilledPair = refillSerial;
          } else {
            // No target, or one of the previous source's size (the renderer
            // makes a pair of the new size on its next call): the frame is
            // taken again for it. A small target is logged once.
            if (T && T != refusedTarget) convertInto(T, size);
            refusedTarget = T;
            noTarget = true;
          }
        }
        if (noTarget) s.lastFrameStamp = prevStamp;
        if (converted) {
          sleep = 5;
          noteWork();
        }
        if (wanted) AnswerPlanes(s, asked);
      }
    } else if (type == WV_HISTOGRAM) {
      const bool single = (s.settings & WV_SET_ONLYLUMA) != 0;
      bool hasRecord;
      {
        std::lock_guard<std::recursive_mutex> g(s.scopeLock);
        hasRecord = s.histogram != nullptr;
      }
      if (hasRecord) {
        uint32_t stamp = s.lastFrameStamp;
        frame = TakeVideoFrame(&src, &stamp);
        s.lastFrameStamp = stamp;
      }
      if (frame) {
        heldInput = true;
        NoteFrameTaken(s, frame);
        // 8-bit sources, YCbCr or 32-bit RGB, count 256 codes (4096 bins
        // for a 32-bit RGB picture would make pictures of 400 MB).
        const uint32_t bins = (IsEightBitYCbCrSource() || src.pixelType == 1)                       ? 256
                              : (src.pixelType == 14 || bits == 30 || bits == 10) ? 1024
                                                                                                   : 4096;
        std::unique_lock<std::recursive_mutex> kindLock(s.scopeLock);
        if (int64_t(s.targetKind) != lastKind) {
          if (s.histogram) {
            s.histogram->width = 0;
            BuildHistogramGraticule(int32_t(bins), int32_t(bins), slot, IsEightBitYCbCrSource());
          }
          lastKind = s.targetKind;
        }
        kindLock.unlock();
        MakeScopePicture(&out, single ? bins : 3 * bins, bins, slot, true);
        if (out) {
          DrawHistogramScope(bins, single ? bins : 3 * bins, slot, out, &src);
          PublishScopePicture(slot, &out, s.type);
          sleep = 5;
        } else {
          s.contentStamp = 0;
        }
      }
    } else if (type == WV_CHROMATICITY) {
      bool hasRecord;
      {
        std::lock_guard<std::recursive_mutex> g(s.scopeLock);
        hasRecord = s.chroma != nullptr;
      }
      if (hasRecord) {
        uint32_t stamp = s.lastFrameStamp;
        frame = TakeVideoFrame(&src, &stamp);
        s.lastFrameStamp = stamp;
      }
      if (frame) {
        heldInput = true;
        NoteFrameTaken(s, frame);
        MakeScopePicture(&out, 1024, 1024, slot, true);
        if (out && DrawChromaticity(1024, 1024, slot, out, &src) == 0) {
          PublishScopePicture(slot, &out, s.type);
          sleep = 5;
        }
      }
    } else if (type == WV_STATUS) {
      // Every frame the feed queued for the analysis, oldest first, is
      // judged and its events written; the picture shows the last of them.
      // Nothing is analysed without a picture to show it in.
      if (s.width > 0 && s.height > 0 && d_ListCount(&m_analysisQ) > 0)
        MakeScopePicture(&out, uint32_t(s.height), uint32_t(s.width), slot, true);
      if (out) {
        while (Running()) {
          DFRAME* next = TakeAnalysisFrame();
          if (!next) break;
          ReleaseScopeSource(&src, &frame, false);
          uint32_t stamp = 0;
          frame = TakeVideoFrame(&src, &stamp, next);
          s.lastFrameStamp = stamp;
          heldInput = true;
          NoteFrameTaken(s, frame);
          const bool judged = AnalyzeQuality(&src, slot) == 0;
          std::lock_guard<std::mutex> q(m_qualityLock);
          ReportQualityEvents(m_quality, frame);
          TrackAncPresence(frame, stamp);
          if (judged && m_quality) {
            if (m_analysedFrames.size() >= kAnalysedFramesKept) m_analysedFrames.erase(m_analysedFrames.begin());
            m_analysedFrames.push_back(
                {frame->frameNumber, m_quality->yMax, m_quality->yOver, m_quality->illegalPercent, m_lastQualityEvents});
            m_framesAnalysed.fetch_add(1);
          }
        }
        if (frame) {
          {
            std::lock_guard<std::mutex> q(m_qualityLock);
            std::lock_guard<std::recursive_mutex> g(s.scopeLock);
            DrawSignalStatistics(slot, out, m_quality);
          }
          PublishScopePicture(slot, &out, s.type);
          sleep = 5;
        }
      }
    } else if (type == 30) {
      uint32_t stamp = s.lastFrameStamp;
      frame = TakeVideoFrame(&src, &stamp);
      s.lastFrameStamp = stamp;
      if (frame) {
        heldInput = true;
        NoteFrameTaken(s, frame);
        // Nothing is analysed without a picture to show it in.
        if (s.width > 0 && s.height > 0) MakeScopePicture(&out, uint32_t(s.height), uint32_t(s.width), slot, true);
        if (out) {
          AnalyzeQuality(&src, slot);
          {
            std::lock_guard<std::mutex> q(m_qualityLock);
            std::lock_guard<std::recursive_mutex> g(s.scopeLock);
            DrawComponentRangeBars(slot, out, m_quality);
          }
          PublishScopePicture(slot, &out, s.type);
          sleep = 5;
        }
      }
    } else if (type == 32) {
      // The page is drawn again when the tables or the events change.
      const uint32_t version = m_tsVersion.load() + 1;
      if (version != s.lastFrameStamp && s.width > 0 && s.height > 0) {
        MakeScopePicture(&out, uint32_t(s.height), uint32_t(s.width), slot, true);
        KVDrawSurface* d = nullptr;
        if (out && out->kind == 1 && GetDrawType(1, out->width, out->height, out->pitch, out->buf, &d) == 0 && d) {
          s.lastFrameStamp = version;
          {
            std::lock_guard<std::recursive_mutex> g(s.scopeLock);
            DrawTsListing(s.width, s.height, d);
          }
          ReleaseDraw(d);
          PublishScopePicture(slot, &out, s.type);
          sleep = 5;
        }
      }
    } else if (packetType) {
      // A single queued record stays for the next cycle; of more, the
      // oldest is taken. A record already shown is not shown again.
      DFRAME* rec = nullptr;
      d_ListLock(&m_packetQ);
      for (;;) {
        DFRAME* t = static_cast<DFRAME*>(d_ListTail(&m_packetQ));
        if (!t) break;
        uint32_t stamp;
        memcpy(&stamp, t->reserved8444, 4);
        if (d_ListCount(&m_packetQ) == 1) {
          if (stamp != s.lastFrameStamp) {
            s.lastFrameStamp = stamp;
            if (DFrameMem(DFM_SHARE, 0, uintptr_t(&t), &rec) != 0) rec = nullptr;
            if (rec) rec->link[0] = rec->link[1] = rec->link[2] = 0;
          }
          break;
        }
        rec = static_cast<DFRAME*>(d_ListRemoveTail(&m_packetQ));
        if (stamp != s.lastFrameStamp) {
          s.lastFrameStamp = stamp;
          break;
        }
        if (DFrameMem(DFM_FREE, 0, 0, &rec) != 0) logError("Failed Free RTPInfo after display");
        rec = nullptr;
      }
      d_ListUnLock(&m_packetQ);
      if (rec) {
        heldInput = true;
        if (s.width > 0 && s.height > 0) MakeScopePicture(&out, uint32_t(s.height), uint32_t(s.width), slot, true);
        KVDrawSurface* d = nullptr;
        if (out && out->kind == 1 && GetDrawType(1, out->width, out->height, out->pitch, out->buf, &d) == 0 && d) {
          {
            std::lock_guard<std::recursive_mutex> g(s.scopeLock);
            DrawPacketTiming(s.width, s.height, d, slot, rec);
          }
          ReleaseDraw(d);
          PublishScopePicture(slot, &out, s.type);
          sleep = 5;
        }
        if (DFrameMem(DFM_FREE, 0, 0, &rec) != 0) logError("Failed Free RTPInfo after display");
      }
    } else if (type == 18) {
      uint32_t stamp = s.lastFrameStamp;
      frame = TakeVideoFrame(&src, &stamp);
      s.lastFrameStamp = stamp;
      if (frame) {
        heldInput = true;
        NoteFrameTaken(s, frame);
        if (s.width > 0 && s.height > 0) MakeScopePicture(&out, uint32_t(s.height), uint32_t(s.width), slot, true);
        KVDrawSurface* d = nullptr;
        if (out && out->kind == 1 && GetDrawType(1, out->width, out->height, out->pitch, out->buf, &d) == 0 && d) {
          {
            std::lock_guard<std::recursive_mutex> g(s.scopeLock);
            DrawAncList(slot, d, frame);
          }
          ReleaseDraw(d);
          PublishScopePicture(slot, &out, s.type);
          sleep = 5;
        }
      }
    } else if (type == 31) {
      uint32_t stamp = s.lastFrameStamp;
      frame = TakeVideoFrame(&src, &stamp);
      s.lastFrameStamp = stamp;
      if (frame) {
        heldInput = true;
        NoteFrameTaken(s, frame);
        TakeAudioFrames(audio, audioStamps);
        // A pass needs the frame and audio of the first pair.
        if (audio[0] && s.width > 0 && s.height > 0)
          MakeScopePicture(&out, uint32_t(s.height), uint32_t(s.width), slot, true);
        KVDrawSurface* d = nullptr;
        if (audio[0] && out && out->kind == 1 &&
            GetDrawType(1, out->width, out->height, out->pitch, out->buf, &d) == 0 && d) {
          {
            std::lock_guard<std::recursive_mutex> g(s.scopeLock);
            DrawAvSyncOverlay(slot, d, frame);
          }
          ReleaseDraw(d);
          PublishScopePicture(slot, &out, s.type);
          sleep = 5;
        }
      }
    } else if (audioType) {
      const int32_t r = TakeAudioFrames(audio, audioStamps);
      (void)r;
      if (!audio[0]) {
        if (emptyPicture) {
          emptyPicture = false;
          sleep = PublishEmptyScope(slot, out, s.type);
          out = nullptr;
        } else {
          sleep = 10;
        }
      } else {
        heldInput = true;
        ComputeAudioLevels(audio, slot);
        sleep = 10;
        if ((type == WV_AUDIO_METERS || type == 20 || type == 21) && s.width > 0 && s.height > 0) {
          MakeScopePicture(&out, uint32_t(s.height), uint32_t(s.width), slot, true);
          KVDrawSurface* d = nullptr;
          if (out && out->kind == 1 && GetDrawType(1, out->width, out->height, out->pitch, out->buf, &d) == 0 && d) {
            {
              std::lock_guard<std::recursive_mutex> g(s.scopeLock);
              const uint32_t k = type - WV_AUDIO_METERS;
              if (!s.meters[k]) s.meters[k] = new (std::nothrow) MeterLayout();
              if (type == WV_AUDIO_METERS) BuildStereoMeterLayout(s.width, s.height, slot);
              else if (type == 20) BuildSurroundMeterLayout(s.width, s.height, slot);
              else BuildLoudnessMeterLayout(s.width, s.height, slot);
              if (type == 21) DrawLoudness(slot, d);
              else DrawAudioMeters(0, 0, s.width, s.height, s.settings, d, s.meters[k], m_overStamps[k], m_muteStamps[k]);
            }
            ReleaseDraw(d);
            PublishScopePicture(slot, &out, s.type);
            sleep = 5;
          }
        }
        if (type == WV_AUDIO_WAVE || type == WV_AUDIO_VECTOR || type == WV_AUDIO_PHASE) {
          const uint32_t side = type == WV_AUDIO_WAVE ? 256 : 1024;
          MakeScopePicture(&out, side, side, slot, true);
          KVDrawSurface* d = nullptr;
          if (out && out->kind == 1 && GetDrawType(1, out->width, out->height, out->pitch, out->buf, &d) == 0 && d) {
            {
              std::lock_guard<std::recursive_mutex> g(s.scopeLock);
              if (type == WV_AUDIO_WAVE) DrawAudioWave(int32_t(side), int32_t(side), d, audio);
              else if (type == WV_AUDIO_VECTOR) DrawAudioVector(int32_t(side), int32_t(side), s.settings, d, audio);
              else DrawAudioPhase(int32_t(side), int32_t(side), d, audio);
            }
            ReleaseDraw(d);
          }
          // A target of another kind gets the picture as made (black).
          if (out) {
            PublishScopePicture(slot, &out, s.type);
            sleep = 5;
          }
        }
        if (type == WV_AUDIO_SPECTRUM || type == WV_AUDIO_HISTOGRAM) {
          const bool hist = type == WV_AUDIO_HISTOGRAM;
          const uint32_t w = hist ? 1024 : uint32_t(std::max<int32_t>(s.width, 0));
          const uint32_t h = hist ? 1024 : uint32_t(std::max<int32_t>(s.height, 0));
          if (w && h) MakeScopePicture(&out, h, w, slot, true);
          KVDrawSurface* d = nullptr;
          if (out && out->kind == 1 && GetDrawType(1, out->width, out->height, out->pitch, out->buf, &d) == 0 && d) {
            {
              std::lock_guard<std::recursive_mutex> g(s.scopeLock);
              if (hist) DrawAudioHistogram(0, 0, int32_t(w), int32_t(h), s.settings, d, audio);
              else DrawAudioSpectrum(0, 0, int32_t(w), int32_t(h), s.settings, d, audio);
            }
            ReleaseDraw(d);
            PublishScopePicture(slot, &out, s.type);
            sleep = 5;
          }
        }
      }
    } else if (type == WV_IDLE) {
      sleep = 50;
    } else {
      CleanUpScope(slot);
      sleep = 50;
    }
    if (heldInput) {
      s.cycleMs[s.cycleCount % 50] = kvOSGetMs() - start;
      ++s.cycleCount;
    }
    ReleaseScopeSource(&src, &frame, false);
    ReleaseAudioFrames(audio);
    sleepMs(sleep);
  }
  CleanUpScope(slot);
  FreeScopePicture(out);
  FreeScopePicture(inter);
  ReleaseScopeSource(&src, &frame, false);
  ReleaseAudioFrames(audio);
}

// Loudness metering of a board's audio: the group settings, the rebuild of
// the groups' EBU R128 meters and the measurement of each interleaved audio
// block. The meters themselves are thin objects over libebur128.
//
// Integrated loudness and loudness range use libebur128's histogram mode so
// that a meter running for days keeps a fixed amount of memory. The true
// peak is ours: libebur128's polyphase interpolator (49-tap Hann-windowed
// sinc, 4x below 96 kHz, 2x below 192 kHz, the samples themselves above)
// run over blocks of each channel with vector arithmetic, where libebur128
// runs it sample by sample and took nearly all of a meter's time. Unlike
// libebur128 it does not read the filter's ringing on the silence it would
// assume before the first sample.
#include "devioloudness.h"

#include <math.h>
#include <new>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <ebur128.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <exception>
#include <vector>

#include "deviobase.h"
#include "kvutil.h"

#define DEVIO_TAG "DevIOBase"

namespace {

const char* const kMetersKey = "XJQ\\Advanced\\AudioMeters";

void logError(const char* text) { ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(" DEVIO_TAG "): %s\n", text); }

struct LayoutName {
  const char* text;
  int32_t code;
};
const LayoutName kLayouts[] = {
    {"mono", DEVIO_LOUD_MONO},
    {"stereo1", DEVIO_LOUD_STEREO},
    {"stereo2", DEVIO_LOUD_STEREO},
    {"stereo-post", DEVIO_LOUD_STEREO_POST},
    {"stereo-pre", DEVIO_LOUD_STEREO_PRE},
    {"5.1-smpte", DEVIO_LOUD_51_SMPTE},
    {"5.1", DEVIO_LOUD_51_SMPTE},
    {"5.1-protools", DEVIO_LOUD_51_PROTOOLS},
    {"5.1-aac", DEVIO_LOUD_51_AAC},
    {"5.1-dts", DEVIO_LOUD_51_DTS},
    {"7.1-protools", DEVIO_LOUD_71_PROTOOLS},
    {"7.1-ext", DEVIO_LOUD_71_EXT},
    {"7.1-smpte", DEVIO_LOUD_71_SMPTE},
    {"7.1", DEVIO_LOUD_71_SMPTE},
    {"7.1-dolby", DEVIO_LOUD_71_DOLBY},
};

// The true peak of each channel: the largest magnitude of the oversampled
// signal and of the samples themselves, as libebur128 reports it once the
// filter holds real samples (see add for the start).
class TruePeak {
public:
  void init(int32_t channels, uint32_t rate)
  {
    m_channels = channels;
    m_phases.clear();
    m_history = 0;
    const unsigned factor = rate < 96000 ? 4 : rate < 192000 ? 2 : 1;
    if (factor > 1) {
      const unsigned taps = 49;
      m_phases.resize(factor);
      for (unsigned j = 0; j < taps; ++j) {
        const double m = double(j) - double(taps - 1) / 2.0;
        double c = 1.0;
        if (fabs(m) > 1e-8) c = sin(m * M_PI / factor) / (m * M_PI / factor);
        c *= 0.5 * (1 - cos(2 * M_PI * j / (taps - 1)));
        if (fabs(c) > 1e-8) {
          m_phases[j % factor].push_back({float(c), j / factor});
          m_history = std::max(m_history, j / factor);
        }
      }
    }
    m_samples.assign((size_t)channels, std::vector<float>(m_history, 0.0f));
    m_peak = std::vector<std::atomic<float>>((size_t)channels);
    for (std::atomic<float>& p : m_peak) p.store(0.0f, std::memory_order_relaxed);
    m_unknown = m_history;
  }

  void add(const int16_t* in, uint32_t frames)
  {
    // The meter joins a sound already running (a board meters from its
    // first picture on, mid-waveform), so what came before the first sample
    // is unknown. Read as silence it is a step the sound never had, and the
    // filter's ringing on it reads up to 1 dB over the signal; mirrored (as
    // FFmpeg's resampler starts) it rings on high tones instead. The
    // outputs that reach before the first sample are not read; the samples
    // themselves are.
    const uint32_t skip = std::min(m_unknown, frames);
    for (int32_t c = 0; c < m_channels; ++c) {
      std::vector<float>& x = m_samples[(size_t)c];
      x.resize(m_history + frames);
      float* px = x.data() + m_history;
      float top = m_peak[(size_t)c].load(std::memory_order_relaxed);
      for (uint32_t i = 0; i < frames; ++i) {
        px[i] = float(in[(size_t)i * (size_t)m_channels + (size_t)c]) * (1.0f / 32768.0f);
        top = std::max(top, fabsf(px[i]));
      }
      for (const std::vector<Tap>& phase : m_phases)
        top = std::max(top, filterPeak(phase, px + skip, frames - skip));
      m_peak[(size_t)c].store(top, std::memory_order_relaxed);
      // The newest samples stay as the next block's history.
      std::copy(x.end() - m_history, x.end(), x.begin());
      x.resize(m_history);
    }
    m_unknown -= skip;
  }

  double peak(int32_t c) const
  {
    return c >= 0 && c < m_channels ? double(m_peak[(size_t)c].load(std::memory_order_relaxed)) : 0.0;
  }

private:
  struct Tap {
    float coeff;
    unsigned delay; // samples back from the newest
  };

  // Largest |output| of one phase over frames outputs; x[-m_history] valid.
  static float filterPeak(const std::vector<Tap>& phase, const float* x, uint32_t frames)
  {
    uint32_t i = 0;
    float best = 0.0f;
#if defined(__SSE2__)
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 top = _mm_setzero_ps();
    for (; i + 8 <= frames; i += 8) {
      __m128 a = _mm_setzero_ps(), b = _mm_setzero_ps();
      for (const Tap& t : phase) {
        const __m128 c = _mm_set1_ps(t.coeff);
        const float* at = x + i - t.delay;
        a = _mm_add_ps(a, _mm_mul_ps(_mm_loadu_ps(at), c));
        b = _mm_add_ps(b, _mm_mul_ps(_mm_loadu_ps(at + 4), c));
      }
      top = _mm_max_ps(top, _mm_max_ps(_mm_and_ps(a, magnitude), _mm_and_ps(b, magnitude)));
    }
    float lanes[4];
    _mm_storeu_ps(lanes, top);
    for (float v : lanes) best = std::max(best, v);
#endif
    for (; i < frames; ++i) {
      float acc = 0.0f;
      for (const Tap& t : phase) acc += x[(ptrdiff_t)i - (ptrdiff_t)t.delay] * t.coeff;
      best = std::max(best, fabsf(acc));
    }
    return best;
  }

  int32_t m_channels = 0;
  unsigned m_history = 0;
  std::vector<std::vector<Tap>> m_phases;
  std::vector<std::vector<float>> m_samples; // per channel: history, then the block
  // Read by a caller beside the board thread that measures.
  std::vector<std::atomic<float>> m_peak;
  uint32_t m_unknown = 0; // outputs still to come whose taps reach before the first sample
};

struct Meter {
  ebur128_state* state = nullptr;
  int32_t channels = 0;
  int32_t mode = 0;
  TruePeak truePeak;
};

// Channel roles per layout, in the channel order the layout's name gives
// ("5.1-dts": L R Ls Rs C Lfe; "7.1-dolby": L C R Ls Rs Lfe Bsl Bsr). Every surround (side or rear) is weighted as a
// surround channel (+1.5 dB), as broadcast meters do; LFE is not counted.
constexpr int L = EBUR128_LEFT, R = EBUR128_RIGHT, C = EBUR128_CENTER, F = EBUR128_UNUSED,
              SL = EBUR128_LEFT_SURROUND, SR = EBUR128_RIGHT_SURROUND;
struct ExactLayout {
  int32_t code;
  int32_t channels;
  int roles[8];
};
const ExactLayout kExact[] = {
    {DEVIO_LOUD_51_SMPTE, 6, {L, R, C, F, SL, SR}},
    {DEVIO_LOUD_51_PROTOOLS, 6, {L, C, R, SL, SR, F}},
    {DEVIO_LOUD_51_AAC, 6, {C, L, R, SL, SR, F}},
    {DEVIO_LOUD_51_DTS, 6, {L, R, SL, SR, C, F}},
    {DEVIO_LOUD_71_PROTOOLS, 8, {L, C, R, SL, SR, SL, SR, F}},
    {DEVIO_LOUD_71_EXT, 8, {L, R, C, F, SL, SR, SL, SR}},
    {DEVIO_LOUD_71_SMPTE, 8, {L, R, C, F, SL, SR, SL, SR}},
    {DEVIO_LOUD_71_DOLBY, 8, {L, C, R, SL, SR, F, SL, SR}},
};

int32_t toReading(double v)
{
  if (!isfinite(v) || v < DEVIO_LOUD_NO_VALUE / 100.0) return DEVIO_LOUD_NO_VALUE;
  if (v > 1000.0) v = 1000.0;
  return (int32_t)lround(v * 100.0);
}

// Meter channels of a layout code.
int32_t layoutChannels(int32_t code)
{
  if (code >= DEVIO_LOUD_51_SMPTE && code <= DEVIO_LOUD_51_DTS) return 6;
  if (code >= DEVIO_LOUD_71_PROTOOLS && code <= DEVIO_LOUD_71_DOLBY) return 8;
  return 2;
}

} // namespace

int32_t devioLoudnessLayoutCode(const char* text)
{
  if (!text) return 0;
  for (const LayoutName& l : kLayouts)
    if (strcasecmp(text, l.text) == 0) return l.code;
  return 0;
}

int32_t devioLoudnessModeCode(const char* text)
{
  if (!text) return 0;
  if (strcasecmp(text, "momentary") == 0) return DEVIO_LOUD_MODE_MOMENTARY;
  if (strcasecmp(text, "short-term") == 0) return DEVIO_LOUD_MODE_SHORT_TERM;
  if (strcasecmp(text, "integrated") == 0) return DEVIO_LOUD_MODE_INTEGRATED;
  return 0;
}

void* ebu_r128_new() { return new (std::nothrow) Meter(); }

int32_t ebu_r128_init(void* meter, int32_t channels, int32_t bits, uint32_t rate4, int32_t mode,
                      int32_t inputChannels)
{
  Meter* m = static_cast<Meter*>(meter);
  if (!m) return -1;
  ebu_r128_delete(m);
  uint32_t rate = rate4 / 4;
  if (channels <= 0 || channels > 8 || inputChannels != channels || bits != 16 || rate < 8000 || rate > 384000)
    return -1;
  int flags = EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_HISTOGRAM;
  m->state = ebur128_init((unsigned)channels, rate, flags);
  if (!m->state) return -1;
  try {
    m->truePeak.init(channels, rate);
  } catch (const std::exception&) {
    ebur128_destroy(&m->state);
    m->state = nullptr;
    return -1;
  }
  m->channels = channels;
  m->mode = mode;
  ebu_r128_set_flat(m);
  return 0;
}

void ebu_r128_set_flat(void* meter)
{
  Meter* m = static_cast<Meter*>(meter);
  if (!m || !m->state) return;
  for (int32_t c = 0; c < m->channels; ++c) ebur128_set_channel(m->state, (unsigned)c, EBUR128_LEFT);
}

int32_t ebu_r128_set_exact(void* meter, int32_t layout)
{
  Meter* m = static_cast<Meter*>(meter);
  if (!m || !m->state) return -1;
  for (const ExactLayout& e : kExact) {
    if (e.code != layout) continue;
    if (e.channels != m->channels) return -1;
    for (int32_t c = 0; c < e.channels; ++c) ebur128_set_channel(m->state, (unsigned)c, e.roles[c]);
    return 0;
  }
  return -1;
}

double ebu_r128_reading(const void* meter, int32_t what)
{
  const Meter* m = static_cast<const Meter*>(meter);
  if (!m || !m->state) return -HUGE_VAL;
  double v = -HUGE_VAL;
  int rc = EBUR128_ERROR_INVALID_MODE;
  switch (what) {
  case DEVIO_LOUD_MODE_MOMENTARY: rc = ebur128_loudness_momentary(m->state, &v); break;
  case DEVIO_LOUD_MODE_SHORT_TERM: rc = ebur128_loudness_shortterm(m->state, &v); break;
  case DEVIO_LOUD_MODE_INTEGRATED: rc = ebur128_loudness_global(m->state, &v); break;
  case DEVIO_LOUD_MODE_RANGE: rc = ebur128_loudness_range(m->state, &v); break;
  case DEVIO_LOUD_READ_TRUE_PEAK: {
    double peak = 0.0;
    rc = EBUR128_SUCCESS;
    for (int32_t c = 0; c < m->channels; ++c) peak = std::max(peak, m->truePeak.peak(c));
    v = peak > 0.0 ? 20.0 * log10(peak) : -HUGE_VAL;
    break;
  }
  default: break;
  }
  return rc == EBUR128_SUCCESS ? v : -HUGE_VAL;
}

int32_t ebu_r128_process_and_calculate(void* meter, uint32_t samples, const int16_t* buffer, int32_t* value,
                                       int32_t type)
{
  Meter* m = static_cast<Meter*>(meter);
  if (!m || !m->state || (!buffer && samples)) return -1;
  if (samples && ebur128_add_frames_short(m->state, buffer, samples) != EBUR128_SUCCESS) return -1;
  if (samples) {
    try {
      m->truePeak.add(buffer, samples);
    } catch (const std::exception&) {
      return -1;
    }
  }
  if (value) {
    int32_t what = type == DEVIO_LOUD_TYPE_TRUE_PEAK ? DEVIO_LOUD_READ_TRUE_PEAK
                   : (m->mode >= DEVIO_LOUD_MODE_MOMENTARY && m->mode <= DEVIO_LOUD_MODE_INTEGRATED)
                       ? m->mode
                       : DEVIO_LOUD_MODE_RANGE;
    *value = toReading(ebu_r128_reading(m, what));
  }
  return 0;
}

void ebu_r128_delete(void* meter)
{
  Meter* m = static_cast<Meter*>(meter);
  if (!m) return;
  if (m->state) ebur128_destroy(&m->state);
  m->state = nullptr;
  m->channels = 0;
}

void ebu_r128_free(void* meter)
{
  ebu_r128_delete(meter);
  delete static_cast<Meter*>(meter);
}

int32_t ebu_r128_channels(const void* meter)
{
  const Meter* m = static_cast<const Meter*>(meter);
  return m && m->state ? m->channels : 0;
}

// A previous meter still holds its state when the board goes, whatever
// destroy says: release it in every case (deleting twice is harmless).
void devioLoudnessMeterDelete(void* meter, int32_t /*destroy*/) { ebu_r128_free(meter); }

namespace {
// The board destructor reaches the meters through the service table.
struct RegisterMeterService {
  RegisterMeterService()
  {
    if (!g_devioServices.meterDelete) g_devioServices.meterDelete = devioLoudnessMeterDelete;
  }
} g_registerMeterService;
} // namespace

void CDevio::LoadLoudnessConfig()
{
  for (int n = 1; n <= DEVIO_LOUD_GROUPS; ++n) {
    const int i = n - 1;
    char name[40];
    char text[13];
    uint32_t len = sizeof(text);

    snprintf(name, sizeof(name), "LoudnessMeterFormat%d", n);
    text[0] = 0;
    if (kvCFGValueString(KV_CFG_SHARED, kMetersKey, name, text, &len, 0) == 0) {
      memcpy(m_loudNameB[i], text, sizeof(text));
      m_loudChannels[i] = devioLoudnessLayoutCode(text);
    } else {
      snprintf(m_loudNameB[i], sizeof(m_loudNameB[i]), "%s", i == 0 ? "stereo1" : "unknown");
      m_loudChannels[i] = i == 0 ? DEVIO_LOUD_STEREO : 0;
    }

    snprintf(name, sizeof(name), "LoudnessMeterMode%d", n);
    len = sizeof(text);
    text[0] = 0;
    if (kvCFGValueString(KV_CFG_SHARED, kMetersKey, name, text, &len, 0) == 0) {
      memcpy(m_loudNameA[i], text, sizeof(text));
      m_loudParam[i] = devioLoudnessModeCode(text);
    } else {
      snprintf(m_loudNameA[i], sizeof(m_loudNameA[i]), "%s", "integrated");
      m_loudParam[i] = DEVIO_LOUD_MODE_INTEGRATED;
    }
  }
  // Cleared to "no reading": 0 LU and 0 dBTP are readings of their own.
  for (int i = 0; i < DEVIO_LOUD_GROUPS; ++i) m_loudValue[i] = DEVIO_LOUD_NO_VALUE;
}

void CDevio::InitLoudness()
{
  LoadLoudnessConfig();
  const uint32_t rate4 = m_aud.wfx.samplesPerSec * 4u;
  for (int i = 0; i < DEVIO_LOUD_GROUPS && (m_audioChannels & (1u << i)); ++i) {
    // The previous meter may still be in use by a block being measured
    // now; it lives one more generation.
    if (m_loudMeterA[i]) ebu_r128_free(m_loudMeterA[i]);
    m_loudMeterA[i] = m_loudMeterB[i];
    m_loudMeterB[i] = nullptr;

    void* meter = ebu_r128_new();
    m_loudRef[i] = m_loudType[i] == 1 ? 59.0f : 41.0f;
    if (!meter) {
      logError("Loudness meter: out of memory");
      continue;
    }
    const int32_t code = m_loudChannels[i];
    const int32_t k = layoutChannels(code);
    int32_t rc = ebu_r128_init(meter, k, 16, rate4, m_loudParam[i], k);
    if (rc == 0) {
      if (k == 2)
        ebu_r128_set_flat(meter);
      else
        rc = ebu_r128_set_exact(meter, code);
    }
    if (rc != 0) {
      ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(" DEVIO_TAG "): Loudness meter %d not made (layout %d, rate %u)\n", i,
                code, m_aud.wfx.samplesPerSec);
      ebu_r128_free(meter);
      continue;
    }
    m_loudMeterB[i] = meter;
  }
}

void CDevio::MeasureLoudness(uint32_t samples, uint32_t stride, int32_t bits, const void* data)
{
  if (m_flag64023 || samples == 0) return;
  if (!data || stride == 0 || (bits != 16 && bits != 32)) {
    logError("MeasureLoudness: bad audio block");
    return;
  }
  try {
    thread_local std::vector<int16_t> buffer;
    if (buffer.size() < (size_t)samples * 16u) buffer.resize((size_t)samples * 16u);
    const int16_t* s16 = static_cast<const int16_t*>(data);
    const int32_t* s32 = static_cast<const int32_t*>(data);
    uint32_t c = 0;
    for (int i = 0; i < DEVIO_LOUD_GROUPS && m_loudChannels[i] != 0 && m_loudMeterB[i]; ++i) {
      void* meter = m_loudMeterB[i];
      const uint32_t k = (uint32_t)ebu_r128_channels(meter);
      // A group beyond the channels of the block has nothing to read.
      if (k == 0 || c + k > stride) break;
      int16_t* out = buffer.data();
      for (uint32_t s = 0; s < samples; ++s) {
        const size_t base = (size_t)c + (size_t)stride * s;
        for (uint32_t j = 0; j < k; ++j)
          *out++ = bits == 16 ? s16[base + j] : (int16_t)((uint32_t)s32[base + j] >> 16);
      }
      ebu_r128_process_and_calculate(meter, samples, buffer.data(), &m_loudValue[i], m_loudType[i]);
      c += k;
    }
  } catch (const std::exception& e) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR: Exception MeasureLoudness\n%s(%d) %s\n", __FILE__, __LINE__, e.what());
  }
}

// The wave device calls over ALSA: one worker thread per open device moves
// queued headers to or from the PCM and reports each finished header
// through the open's callback, as the multimedia interface does.
#include "wavedev.h"

#include <alsa/asoundlib.h>
#include <errno.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvutil.h"

namespace {

std::atomic<IWaveSystem*> g_system{nullptr};
std::atomic<bool> g_noDeviceOutput{false};

const char* kMapperPcm = "default";
// Takes every sample and plays none: the output without a sound device.
const char* kSilentPcm = "null";

void logAlsa(const char* what, const char* pcm, int err)
{
  ErrFmtOut(0x80000000u, 0, 0, "WARNING(DevIOWave): %s %s: %s\n", what, pcm, snd_strerror(err));
}

class AlsaStream final : public IWaveStream {
public:
  AlsaStream(snd_pcm_t* pcm, bool input, uint32_t blockAlign, uint32_t rate, WaveCallback callback,
             uintptr_t instance)
      : m_pcm(pcm), m_input(input), m_blockAlign(blockAlign), m_rate(rate ? rate : 48000), m_callback(callback),
        m_instance(instance)
  {
    snd_pcm_uframes_t buffer = 0, period = 0;
    if (snd_pcm_get_params(pcm, &buffer, &period) == 0 && buffer) m_bufferFrames = (int64_t)buffer;
    else m_bufferFrames = m_rate / 5;
    m_thread = std::thread([this] { run(); });
  }

  ~AlsaStream() override { shutdown(); }

  uint32_t Submit(WAVEHDR* h) override
  {
    if (!h || !(h->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    std::lock_guard<std::mutex> lock(m_mutex);
    waveHdrSetFlags(h, (h->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE);
    h->dwBytesRecorded = 0;
    m_queue.push_back(h);
    m_cv.notify_all();
    return MMSYSERR_NOERROR;
  }

  uint32_t Start() override
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_started = true;
    m_cv.notify_all();
    return MMSYSERR_NOERROR;
  }

  uint32_t Reset() override
  {
    std::vector<WAVEHDR*> returned;
    {
      m_abort = true;
      std::unique_lock<std::mutex> lock(m_mutex);
      m_cv.wait(lock, [this] { return !m_busy; });
      returned.assign(m_queue.begin(), m_queue.end());
      m_queue.clear();
      if (m_input) m_started = false;
      snd_pcm_drop(m_pcm);
      snd_pcm_prepare(m_pcm);
      m_frames = 0;
      m_delay = 0;
      m_anchorFrames = 0;
      m_anchorUs = -1;
      for (WAVEHDR* h : returned) waveHdrSetFlags(h, (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE);
      m_abort = false;
    }
    for (size_t i = 0; i < returned.size(); ++i) notify(returned[i]);
    return MMSYSERR_NOERROR;
  }

  uint32_t GetPosition(MMTIME* t) override
  {
    if (!t) return MMSYSERR_INVALPARAM;
    int64_t frames = (int64_t)m_frames.load() - (m_input ? 0 : m_delay.load());
    if (!m_input && m_clockless.load()) frames = clockPlayed(nowUs());
    if (frames < 0) frames = 0;
    if (t->wType == TIME_BYTES) t->value = (uint32_t)(frames * m_blockAlign);
    else {
      t->wType = TIME_SAMPLES;
      t->value = (uint32_t)frames;
    }
    return MMSYSERR_NOERROR;
  }

  uint32_t Close() override
  {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_queue.empty() || m_busy) return WAVERR_STILLPLAYING;
    }
    delete this;
    return MMSYSERR_NOERROR;
  }

private:
  void shutdown()
  {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
      m_abort = true;
      m_cv.notify_all();
    }
    if (m_thread.joinable()) m_thread.join();
    if (m_pcm) {
      if (!m_input) snd_pcm_drain(m_pcm);
      snd_pcm_close(m_pcm);
      m_pcm = nullptr;
    }
  }

  static int64_t nowUs()
  {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  // A device without a clock of its own (ALSA's null and file devices take
  // every sample at once) is played at its sample rate by the system clock:
  // the samples it has taken count as played as time passes, from the
  // moment of the write that found it starved; the writer stays at most a
  // device buffer ahead, as a real device's full buffer would hold it.
  int64_t clockPlayed(int64_t now) const
  {
    const int64_t since = m_anchorUs.load();
    const int64_t written = (int64_t)m_frames.load();
    if (since < 0) return 0;
    const int64_t played = m_anchorFrames.load() + (now - since) * (int64_t)m_rate / 1000000;
    return played < written ? played : written;
  }

  void paceClockless()
  {
    const int64_t now = nowUs();
    const int64_t written = (int64_t)m_frames.load();
    if (m_anchorUs.load() < 0 || clockPlayed(now) >= written) {
      // Starved (or first write): the device plays on from here.
      m_anchorFrames = written;
      m_anchorUs = now;
      return;
    }
    while (!m_abort.load()) {
      const int64_t ahead = written - clockPlayed(nowUs());
      if (ahead <= m_bufferFrames) return;
      const int64_t us = (ahead - m_bufferFrames) * 1000000 / (int64_t)m_rate;
      std::this_thread::sleep_for(std::chrono::microseconds(us < 10000 ? (us > 500 ? us : 500) : 10000));
    }
  }

  void notify(WAVEHDR* h)
  {
    if (m_callback) m_callback(this, m_input ? WIM_DATA : WOM_DONE, m_instance, (uintptr_t)h, 0);
  }

  // Moves one header's bytes; false when the PCM failed for good.
  bool transfer(WAVEHDR* h)
  {
    const uint32_t total = h->dwBufferLength / m_blockAlign;
    uint32_t done = 0;
    while (done < total && !m_abort) {
      if (!m_input && m_clockless.load()) paceClockless();
      if (m_abort) break;
      snd_pcm_sframes_t n = m_input
                                ? snd_pcm_readi(m_pcm, h->lpData + (size_t)done * m_blockAlign, total - done)
                                : snd_pcm_writei(m_pcm, h->lpData + (size_t)done * m_blockAlign, total - done);
      if (n == -EAGAIN) {
        snd_pcm_wait(m_pcm, 50); // bounded, so a reset or stop is seen
        continue;
      }
      if (n < 0) {
        n = snd_pcm_recover(m_pcm, (int)n, 1);
        if (n < 0) {
          logAlsa(m_input ? "capture failed on" : "playback failed on", snd_pcm_name(m_pcm), (int)n);
          h->dwBytesRecorded = done * m_blockAlign;
          return false;
        }
        if (m_input) snd_pcm_start(m_pcm);
        continue;
      }
      done += (uint32_t)n;
      m_frames += (uint64_t)n;
      if (!m_input) {
        snd_pcm_sframes_t d = 0;
        if (snd_pcm_delay(m_pcm, &d) == 0) {
          m_delay = d;
          // Frames just taken and none of them waiting: a device that
          // plays nothing in time.
          if (d <= 0 && n > 0 && !m_clockless.load()) {
            m_anchorFrames = (int64_t)m_frames.load() - n;
            m_anchorUs = nowUs();
            m_clockless = true;
          }
        }
      }
    }
    h->dwBytesRecorded = done * m_blockAlign;
    return true;
  }

  void run()
  {
    for (;;) {
      WAVEHDR* h = nullptr;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_stop || (!m_queue.empty() && (!m_input || m_started)); });
        if (m_stop) return;
        h = m_queue.front();
        m_queue.pop_front();
        m_busy = true;
      }
      bool ok = transfer(h);
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        waveHdrSetFlags(h, (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE);
        m_busy = false;
        m_cv.notify_all();
      }
      notify(h);
      if (!ok) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // A failed device returns what is queued rather than stalling the caller.
        std::vector<WAVEHDR*> rest(m_queue.begin(), m_queue.end());
        m_queue.clear();
        for (WAVEHDR* r : rest) waveHdrSetFlags(r, (r->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE);
        lock.unlock();
        for (WAVEHDR* r : rest) notify(r);
      }
    }
  }

  snd_pcm_t* m_pcm;
  const bool m_input;
  const uint32_t m_blockAlign;
  const uint32_t m_rate;
  int64_t m_bufferFrames = 0;
  WaveCallback m_callback;
  uintptr_t m_instance;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<WAVEHDR*> m_queue;
  bool m_started = false;
  bool m_stop = false;
  bool m_busy = false;
  std::atomic<bool> m_abort{false};
  std::atomic<uint64_t> m_frames{0};
  std::atomic<int64_t> m_delay{0};
  // The system clock's play position of a device without a clock: samples
  // played at m_anchorUs (-1: not started).
  std::atomic<bool> m_clockless{false};
  std::atomic<int64_t> m_anchorFrames{0}, m_anchorUs{-1};
  std::thread m_thread;
};

class AlsaSystem final : public IWaveSystem {
public:
  // A count lists the devices anew; the numbers given by a count name the
  // same devices until the next one (a device is looked up by number).
  uint32_t NumDevs(bool input) override { return (uint32_t)names(input, true).size(); }

  uint32_t GetDevCaps(bool input, uint32_t id, WAVECAPS* caps) override
  {
    if (!caps) return MMSYSERR_INVALPARAM;
    std::string name;
    if (!pcmName(input, id, &name)) return MMSYSERR_BADDEVICEID;
    snd_pcm_t* pcm = nullptr;
    if (openPcm(input, &name, &pcm) < 0) return MMSYSERR_BADDEVICEID;
    snd_pcm_close(pcm);
    memset(caps, 0, sizeof *caps);
    snprintf(caps->szPname, sizeof caps->szPname, "%s", name.c_str());
    caps->wChannels = 2;
    caps->dwFormats = 0xFFFFFu;
    return MMSYSERR_NOERROR;
  }

  uint32_t Open(bool input, uint32_t id, const XJQWAVEFORMAT* f, WaveCallback callback, uintptr_t instance,
                IWaveStream** stream) override
  {
    if (!f || !stream || f->blockAlign == 0 || f->channels == 0) return MMSYSERR_INVALPARAM;
    std::string name;
    if (!pcmName(input, id, &name)) return MMSYSERR_BADDEVICEID;
    snd_pcm_format_t format = f->bitsPerSample == 16   ? SND_PCM_FORMAT_S16_LE
                              : f->bitsPerSample == 32 ? SND_PCM_FORMAT_S32_LE
                              : f->bitsPerSample == 24 ? SND_PCM_FORMAT_S24_3LE
                              : f->bitsPerSample == 8  ? SND_PCM_FORMAT_U8
                                                       : SND_PCM_FORMAT_UNKNOWN;
    if (f->formatTag != 1 || format == SND_PCM_FORMAT_UNKNOWN) return WAVERR_BADFORMAT;
    snd_pcm_t* pcm = nullptr;
    const int err = openPcm(input, &name, &pcm);
    if (err < 0) return err == -EBUSY ? MMSYSERR_ALLOCATED : MMSYSERR_BADDEVICEID;
    uint32_t result = setParams(pcm, format, f);
    if (result != MMSYSERR_NOERROR) {
      snd_pcm_close(pcm);
      return result;
    }
    *stream = new AlsaStream(pcm, input, f->blockAlign, f->samplesPerSec, callback, instance);
    return MMSYSERR_NOERROR;
  }

  uint32_t MixerName(bool input, uint32_t id, char* name, size_t capacity) override
  {
    if (!name || capacity == 0) return MMSYSERR_INVALPARAM;
    Mixer m(input, id);
    if (!m.handle) return MMSYSERR_NODRIVER;
    snd_ctl_card_info_t* info = nullptr;
    snd_ctl_card_info_alloca(&info);
    snd_ctl_t* ctl = nullptr;
    const char* text = m.device.c_str();
    if (snd_ctl_open(&ctl, m.device.c_str(), SND_CTL_NONBLOCK) == 0) {
      if (snd_ctl_card_info(ctl, info) == 0) text = snd_ctl_card_info_get_mixername(info);
      snprintf(name, capacity, "%s", text && *text ? text : m.device.c_str());
      snd_ctl_close(ctl);
    } else {
      snprintf(name, capacity, "%s", m.device.c_str());
    }
    return MMSYSERR_NOERROR;
  }

  // Mute = the line's capture switch off (input) or playback switch off.
  uint32_t MixerGetMute(bool input, uint32_t id, uint32_t* mute) override
  {
    if (!mute) return MMSYSERR_INVALPARAM;
    Mixer m(input, id);
    if (!m.line) return m.handle ? MMSYSERR_INVALPARAM : MMSYSERR_NODRIVER;
    int on = 1;
    const bool has = input ? snd_mixer_selem_has_capture_switch(m.line) : snd_mixer_selem_has_playback_switch(m.line);
    if (!has) return MMSYSERR_INVALPARAM;
    const int err = input ? snd_mixer_selem_get_capture_switch(m.line, SND_MIXER_SCHN_FRONT_LEFT, &on)
                          : snd_mixer_selem_get_playback_switch(m.line, SND_MIXER_SCHN_FRONT_LEFT, &on);
    if (err < 0) return MMSYSERR_ERROR;
    *mute = on ? 0u : 1u;
    return MMSYSERR_NOERROR;
  }

  uint32_t MixerSetMute(bool input, uint32_t id, uint32_t mute) override
  {
    Mixer m(input, id);
    if (!m.line) return m.handle ? MMSYSERR_INVALPARAM : MMSYSERR_NODRIVER;
    const int on = mute ? 0 : 1;
    if (input ? !snd_mixer_selem_has_capture_switch(m.line) : !snd_mixer_selem_has_playback_switch(m.line))
      return MMSYSERR_INVALPARAM;
    const int err = input ? snd_mixer_selem_set_capture_switch_all(m.line, on)
                          : snd_mixer_selem_set_playback_switch_all(m.line, on);
    return err < 0 ? MMSYSERR_ERROR : MMSYSERR_NOERROR;
  }

  uint32_t MixerGetVolume(bool input, uint32_t id, uint32_t* volume) override
  {
    if (!volume) return MMSYSERR_INVALPARAM;
    Mixer m(input, id);
    if (!m.line) return m.handle ? MMSYSERR_INVALPARAM : MMSYSERR_NODRIVER;
    if (input ? !snd_mixer_selem_has_capture_volume(m.line) : !snd_mixer_selem_has_playback_volume(m.line))
      return MMSYSERR_INVALPARAM;
    long lo = 0, hi = 0, v = 0;
    int err = input ? snd_mixer_selem_get_capture_volume_range(m.line, &lo, &hi)
                    : snd_mixer_selem_get_playback_volume_range(m.line, &lo, &hi);
    if (err == 0)
      err = input ? snd_mixer_selem_get_capture_volume(m.line, SND_MIXER_SCHN_FRONT_LEFT, &v)
                  : snd_mixer_selem_get_playback_volume(m.line, SND_MIXER_SCHN_FRONT_LEFT, &v);
    if (err < 0 || hi <= lo) return MMSYSERR_ERROR;
    *volume = (uint32_t)((v - lo) * 65535 / (hi - lo));
    return MMSYSERR_NOERROR;
  }

  uint32_t MixerSetVolume(bool input, uint32_t id, uint32_t volume) override
  {
    Mixer m(input, id);
    if (!m.line) return m.handle ? MMSYSERR_INVALPARAM : MMSYSERR_NODRIVER;
    if (input ? !snd_mixer_selem_has_capture_volume(m.line) : !snd_mixer_selem_has_playback_volume(m.line))
      return MMSYSERR_INVALPARAM;
    long lo = 0, hi = 0;
    int err = input ? snd_mixer_selem_get_capture_volume_range(m.line, &lo, &hi)
                    : snd_mixer_selem_get_playback_volume_range(m.line, &lo, &hi);
    if (err < 0 || hi <= lo) return MMSYSERR_ERROR;
    const long v = lo + (long)((int64_t)(volume > 65535u ? 65535u : volume) * (hi - lo) / 65535);
    err = input ? snd_mixer_selem_set_capture_volume_all(m.line, v) : snd_mixer_selem_set_playback_volume_all(m.line, v);
    return err < 0 ? MMSYSERR_ERROR : MMSYSERR_NOERROR;
  }

private:
  // The mixer of a device's card and its line: for input the line-in
  // element (else an auxiliary one), for output the PCM (wave) element.
  struct Mixer {
    snd_mixer_t* handle = nullptr;
    snd_mixer_elem_t* line = nullptr;
    std::string device;
    Mixer(bool input, uint32_t id)
    {
      std::string pcm;
      if (!pcmName(input, id, &pcm)) return;
      device = ctlName(pcm);
      if (snd_mixer_open(&handle, 0) < 0) {
        handle = nullptr;
        return;
      }
      if (snd_mixer_attach(handle, device.c_str()) < 0 || snd_mixer_selem_register(handle, nullptr, nullptr) < 0 ||
          snd_mixer_load(handle) < 0) {
        snd_mixer_close(handle);
        handle = nullptr;
        return;
      }
      static const char* const kIn[] = {"Line", "Line In", "Aux", "Line Capture"};
      static const char* const kOut[] = {"PCM", "Wave", "Master"};
      const char* const* names = input ? kIn : kOut;
      const size_t count = input ? sizeof kIn / sizeof *kIn : sizeof kOut / sizeof *kOut;
      snd_mixer_selem_id_t* sid = nullptr;
      snd_mixer_selem_id_alloca(&sid);
      for (size_t i = 0; i < count && !line; ++i) {
        snd_mixer_selem_id_set_index(sid, 0);
        snd_mixer_selem_id_set_name(sid, names[i]);
        line = snd_mixer_find_selem(handle, sid);
      }
    }
    ~Mixer()
    {
      if (handle) snd_mixer_close(handle);
    }
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;
  };

  // The control device of a PCM: its card ("hw:N" from "plughw:N,M",
  // "hw:CARD=x" from "...:CARD=x,DEV=y"), else the default control.
  static std::string ctlName(const std::string& pcm)
  {
    const size_t card = pcm.find("CARD=");
    if (card != std::string::npos) {
      const size_t end = pcm.find_first_of(",:", card);
      return "hw:" + pcm.substr(card, end == std::string::npos ? std::string::npos : end - card);
    }
    const size_t colon = pcm.find(':');
    if (colon != std::string::npos && (pcm.compare(0, colon, "hw") == 0 || pcm.compare(0, colon, "plughw") == 0)) {
      const size_t end = pcm.find(',', colon);
      return "hw:" + pcm.substr(colon + 1, end == std::string::npos ? std::string::npos : end - colon - 1);
    }
    return "default";
  }

  // Opens a PCM (its name becomes the one opened). Output to the default
  // PCM on a machine without a sound device goes, when the program asked for
  // it (WaveSetNoDeviceOutput), to ALSA's discarding null PCM instead: a
  // stream on it is paced by the system clock (AlsaStream), so the board
  // plays at the sound's own rate and meters what it plays as with a
  // device. A busy device is not missing, and recording from nothing would
  // be silence passed off as sound: both stay errors.
  static int openPcm(bool input, std::string* name, snd_pcm_t** pcm)
  {
    const snd_pcm_stream_t dir = input ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
    int err = snd_pcm_open(pcm, name->c_str(), dir, SND_PCM_NONBLOCK);
    if (err >= 0) return err;
    logAlsa("cannot open", name->c_str(), err);
    if (input || err == -EBUSY || *name != kMapperPcm || !g_noDeviceOutput.load()) return err;
    err = snd_pcm_open(pcm, kSilentPcm, dir, SND_PCM_NONBLOCK);
    if (err < 0) {
      logAlsa("cannot open", kSilentPcm, err);
      return err;
    }
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
      ErrFmtOut(0x80000000u, 0, 0,
                "WARNING(DevIOWave): no sound device: sound plays to ALSA's null output, measured but not heard\n");
    *name = kSilentPcm;
    return err;
  }

  static uint32_t setParams(snd_pcm_t* pcm, snd_pcm_format_t format, const XJQWAVEFORMAT* f)
  {
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    if (snd_pcm_hw_params_any(pcm, hw) < 0) return MMSYSERR_ERROR;
    if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) return WAVERR_BADFORMAT;
    if (snd_pcm_hw_params_set_format(pcm, hw, format) < 0) return WAVERR_BADFORMAT;
    if (snd_pcm_hw_params_set_channels(pcm, hw, f->channels) < 0) return MMSYSERR_INVALPARAM;
    if (snd_pcm_hw_params_set_rate(pcm, hw, f->samplesPerSec, 0) < 0) return WAVERR_BADFORMAT;
    unsigned int bufferUs = 200000, periodUs = 20000;
    snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferUs, nullptr);
    snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodUs, nullptr);
    int err = snd_pcm_hw_params(pcm, hw);
    if (err < 0) {
      logAlsa("cannot set the format of", snd_pcm_name(pcm), err);
      return WAVERR_BADFORMAT;
    }
    return MMSYSERR_NOERROR;
  }

  // The default PCM comes first, as the system's preferred device does in
  // the multimedia interface; the discarding "null" PCM is not a device.
  // The device list of each direction, as the last count made it (ALSA's
  // name hints take milliseconds: a look-up of each device by number would
  // list them all again each time).
  struct NameList {
    std::mutex lock;
    bool known[2] = {false, false};
    std::vector<std::string> names[2];
  };
  static NameList& nameList()
  {
    static NameList* list = new NameList; // used until the process ends
    return *list;
  }

  static std::vector<std::string> names(bool input, bool fresh)
  {
    NameList& l = nameList();
    std::lock_guard<std::mutex> g(l.lock);
    if (fresh || !l.known[input]) {
      l.names[input] = listNames(input);
      l.known[input] = true;
    }
    return l.names[input];
  }

  static std::vector<std::string> listNames(bool input)
  {
    std::vector<std::string> out{kMapperPcm};
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) return out;
    for (void** h = hints; *h; ++h) {
      char* name = snd_device_name_get_hint(*h, "NAME");
      char* io = snd_device_name_get_hint(*h, "IOID");
      bool fits = !io || strcmp(io, input ? "Input" : "Output") == 0;
      if (name && fits && strcmp(name, kSilentPcm) != 0 && strcmp(name, kMapperPcm) != 0) out.push_back(name);
      free(name);
      free(io);
    }
    snd_device_name_free_hint(hints);
    return out;
  }

  static bool pcmName(bool input, uint32_t id, std::string* name)
  {
    if (id == WAVE_MAPPER) {
      *name = kMapperPcm;
      return true;
    }
    std::vector<std::string> all = names(input, false);
    if (id >= all.size()) return false;
    *name = all[id];
    return true;
  }
};

IWaveSystem* sys() { return WaveGetSystem(); }

uint32_t prepare(WAVEHDR* h)
{
  if (!h || !h->lpData) return MMSYSERR_INVALPARAM;
  h->dwFlags = (h->dwFlags & ~WHDR_DONE) | WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

uint32_t unprepare(WAVEHDR* h)
{
  if (!h) return MMSYSERR_INVALPARAM;
  if (waveHdrFlags(h) & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  h->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

uint32_t open(bool input, IWaveStream** out, uint32_t id, const XJQWAVEFORMAT* f, WaveCallback cb, uintptr_t inst)
{
  if (!out) return MMSYSERR_INVALPARAM;
  *out = nullptr;
  return sys()->Open(input, id, f, cb, inst, out);
}

} // namespace

void WaveSetNoDeviceOutput(bool on) { g_noDeviceOutput = on; }
void WaveSetSystem(IWaveSystem* system) { g_system = system; }

IWaveSystem* WaveAlsaSystem()
{
  static AlsaSystem alsa;
  return &alsa;
}

IWaveSystem* WaveGetSystem()
{
  IWaveSystem* s = g_system.load();
  return s ? s : WaveAlsaSystem();
}

uint32_t waveOutGetNumDevs() { return sys()->NumDevs(false); }
uint32_t waveOutGetDevCapsA(uint32_t id, WAVECAPS* caps) { return sys()->GetDevCaps(false, id, caps); }
uint32_t waveOutOpen(HWAVEOUT* out, uint32_t id, const XJQWAVEFORMAT* f, WaveCallback cb, uintptr_t inst, uint32_t)
{
  return open(false, out, id, f, cb, inst);
}
uint32_t waveOutPrepareHeader(HWAVEOUT h, WAVEHDR* header) { return h ? prepare(header) : MMSYSERR_INVALHANDLE; }
uint32_t waveOutUnprepareHeader(HWAVEOUT h, WAVEHDR* header) { return h ? unprepare(header) : MMSYSERR_INVALHANDLE; }
uint32_t waveOutWrite(HWAVEOUT h, WAVEHDR* header) { return h ? h->Submit(header) : MMSYSERR_INVALHANDLE; }
uint32_t waveOutReset(HWAVEOUT h) { return h ? h->Reset() : MMSYSERR_INVALHANDLE; }
uint32_t waveOutGetPosition(HWAVEOUT h, MMTIME* t) { return h ? h->GetPosition(t) : MMSYSERR_INVALHANDLE; }
uint32_t waveOutClose(HWAVEOUT h) { return h ? h->Close() : MMSYSERR_INVALHANDLE; }

uint32_t waveInGetNumDevs() { return sys()->NumDevs(true); }
uint32_t waveInGetDevCapsA(uint32_t id, WAVECAPS* caps) { return sys()->GetDevCaps(true, id, caps); }
uint32_t waveInOpen(HWAVEIN* in, uint32_t id, const XJQWAVEFORMAT* f, WaveCallback cb, uintptr_t inst, uint32_t)
{
  return open(true, in, id, f, cb, inst);
}
uint32_t waveInPrepareHeader(HWAVEIN h, WAVEHDR* header) { return h ? prepare(header) : MMSYSERR_INVALHANDLE; }
uint32_t waveInUnprepareHeader(HWAVEIN h, WAVEHDR* header) { return h ? unprepare(header) : MMSYSERR_INVALHANDLE; }
uint32_t waveInAddBuffer(HWAVEIN h, WAVEHDR* header) { return h ? h->Submit(header) : MMSYSERR_INVALHANDLE; }
uint32_t waveInStart(HWAVEIN h) { return h ? h->Start() : MMSYSERR_INVALHANDLE; }
uint32_t waveInReset(HWAVEIN h) { return h ? h->Reset() : MMSYSERR_INVALHANDLE; }
uint32_t waveInGetPosition(HWAVEIN h, MMTIME* t) { return h ? h->GetPosition(t) : MMSYSERR_INVALHANDLE; }
uint32_t waveInClose(HWAVEIN h) { return h ? h->Close() : MMSYSERR_INVALHANDLE; }

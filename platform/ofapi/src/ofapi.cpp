// The media fabric client over the simulated device farm (see ofapi.h).
#include "ofapi.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "boardsim.h"

using boardsim::Device;

namespace {

// One record a thread, so a failure on the clock's thread does not overwrite the one an
// application thread is about to read. Successful calls do not clear it; it only means something
// after a call has failed.
struct LastError {
  uint32_t code = AMF_OK;
  std::string text;
  uint8_t detail[16] = {};
};
thread_local LastError t_last;

// Records the failure and hands the code back, so that callers can write return fail(...). The
// detail holds where in bytes 0 to 3, the code in bytes 4 to 7 and zeros in the rest.
uint32_t fail(uint32_t code, const std::string& text, uint32_t where = 0)
{
  t_last.code = code;
  t_last.text = text;
  memset(t_last.detail, 0, sizeof t_last.detail);
  memcpy(t_last.detail, &where, sizeof where);
  memcpy(t_last.detail + 4, &code, sizeof code);
  return code;
}

// Looked up afresh on each call, so a device that has gone is passed over. An OF_Api keeps the
// device it found at creation.
std::shared_ptr<Device> fabricDevice()
{
  for (const auto& d : boardsim::BoardSimDevices(boardsim::Kit::Matrox))
    if (d->Present() && d->Feature("fabric", 0) != 0) return d;
  return nullptr;
}

// A call the device is told to refuse.
bool refused(const std::shared_ptr<Device>& dev, const char* call)
{
  // No device means no refusal, so video formats can be created before any fabric exists. A device
  // that is known but no longer present refuses every call tested here.
  if (!dev) return false;
  if (!dev->Present()) return true;
  return dev->Feature(std::string("fail.") + call, 0) != 0;
}

// The count starts at 1 for the creator, whose own release therefore balances the create call.
struct Counted {
  std::atomic<int> refs{1};
  virtual ~Counted() = default;
};

uint32_t addRef(Counted* c)
{
  if (!c) return fail(AMF_E_INVALID_ARG, "null handle");
  c->refs.fetch_add(1);
  return AMF_OK;
}

template <class T> uint32_t release(T* c)
{
  if (!c) return fail(AMF_E_INVALID_ARG, "null handle");
  // fetch_sub answers the count before the subtraction, so 1 marks the last holder, and exactly
  // one thread sees it and deletes.
  if (c->refs.fetch_sub(1) == 1) delete c;
  return AMF_OK;
}

// Bytes of one picture line.
uint64_t lineBytes(uint32_t width, uint32_t pixel)
{
  // v210 rows come in groups of 48 pixels and 128 bytes, with a started group counted whole: a
  // width of 1920 gives 5120 bytes.
  if (pixel == 4) return uint64_t((width + 47) / 48) * 128u;
  return uint64_t(width) * (pixel == 1 ? 4u : 2u);
}

// The display channel of an output and the capture channel of an input
// belong to one track list at a time: the newest one.
std::mutex g_ownerLock;
// Keyed by device id and channel number. The pointer is only compared with a list's own address,
// never followed, so an entry needs no reference.
std::map<std::pair<int, int>, const void*> g_owners;

} // namespace

struct OF_MediaFormat : Counted {
  bool video = false;
  OF_VideoFormatDesc v{};
  OF_AudioFormatDesc a{};
};

using Bytes = std::shared_ptr<std::vector<uint8_t>>;

// Each track list and clock holds a reference to its API, so the API outlives them. The set holds
// plain pointers without a reference; a list takes itself out in its destructor, and lock guards
// the set.
struct OF_Api : Counted {
  std::shared_ptr<Device> dev;
  std::mutex lock;
  std::set<OF_TrackList*> lists;
  ~OF_Api() override = default;
};

struct OF_TrackList : Counted {
  OF_Api* api = nullptr;
  bool output = false;
  std::string source;
  int port = 1;
  std::vector<bool> isVideo;   // by track
  OF_VideoFormatDesc video{};
  bool hasVideo = false;
  bool interlaced = false;
  std::mutex lock;
  std::map<uint64_t, std::vector<Bytes>> frames;    // input: by frame number, a buffer a track
  std::map<uint64_t, std::vector<Bytes>> pending;   // output: committed, by frame number
  int channel() const { return port - 1; }
  // The size of a whole woven picture. The format's height is that of one field when interlaced:
  // 540 v210 rows of 1920 pixels give 5120 * 540 * 2 = 5529600 bytes.
  uint64_t frameBytes() const
  {
    return lineBytes(video.width, video.pixel) * uint64_t(video.height) * (interlaced ? 2u : 1u);
  }
  // Undoes createList in an order that matters: leave the API's set, give up the channel, and
  // release the API last, because its lock and its device are used until then.
  ~OF_TrackList() override
  {
    if (!api) return;   // refused before it held its API
    {
      std::lock_guard<std::mutex> g(api->lock);
      api->lists.erase(this);
    }
    {
      std::lock_guard<std::mutex> g(g_ownerLock);
      auto it = g_owners.find({api->dev->Id(), channel()});
      // A newer list may have taken the channel over since. Stopping it without this test would
      // cut off the new owner.
      if (it != g_owners.end() && it->second == this) {
        api->dev->CircStop(channel());
        g_owners.erase(it);
      }
    }
    release(api);
  }
};

// Shares the stored bytes instead of copying them, so the data stays valid for the holder even
// after the list has dropped that frame number.
struct OF_ReadBuffer {
  Bytes data;
  uint32_t result = AMF_E_NOT_FOUND;
};

// Holds a reference to its list from OF_TrackList_getWriteBuffers until OF_WriteBuffer_release, so
// a commit can still reach the list after the application has released it.
struct OF_WriteBuffer {
  OF_TrackList* list = nullptr;
  size_t track = 0;
  uint64_t frame = 0;
  std::vector<uint8_t> data;
  bool committed = false;
};

struct OF_Clock;
namespace {
// Guards g_clocks and goes with g_clockCv: ofsim::WaitTickHandled sleeps on the pair, and a clock
// signals it after each tick and when it stops.
std::mutex g_clockLock;
std::condition_variable g_clockCv;
std::set<OF_Clock*> g_clocks;
} // namespace

struct OF_Clock : Counted {
  OF_Api* api = nullptr;
  std::atomic<int64_t> handled{-1};   // the last tick whose calls are made
  OF_ClockCallbackRecord cb{};
  OF_ClockConfig config{};
  std::atomic<bool> stop{false};
  std::thread thread;
  std::mutex stopLock;
  void Run();
  void Tick(int64_t tick);
  // May be called more than once, as OF_Clock_stop and the destructor both do; after the first
  // call the thread is no longer joinable and nothing is left to wait for.
  void Stop()
  {
    std::lock_guard<std::mutex> g(stopLock);
    stop = true;
    {
      std::lock_guard<std::mutex> c(g_clockLock);
      // Taken out of the set before the join, and the waiters are woken, so that WaitTickHandled
      // does not wait for ticks this clock will no longer handle.
      g_clocks.erase(this);
    }
    g_clockCv.notify_all();
    if (thread.joinable()) {
      // A thread cannot join itself. When a callback stops its own clock the thread is detached,
      // and Run ends once the callback has returned and the loop sees stop.
      if (thread.get_id() == std::this_thread::get_id()) thread.detach();
      else thread.join();
    }
  }
  ~OF_Clock() override
  {
    // The thread uses api in every tick, so it has to end before the reference is given back.
    Stop();
    release(api);
  }
};

namespace {

// The first 8 bytes carry the farm tick and the last 8 a steady-clock reading in nanoseconds, so
// two times of the same tick can still differ.
OF_Time timeOf(int64_t tick)
{
  OF_Time t{};
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  memcpy(t.bytes, &tick, 8);
  memcpy(t.bytes + 8, &ns, 8);
  return t;
}

// The lists of an API in one direction, each with a reference the caller drops.
std::vector<OF_TrackList*> listsOf(OF_Api* api, bool output)
{
  std::vector<OF_TrackList*> out;
  std::lock_guard<std::mutex> g(api->lock);
  for (OF_TrackList* l : api->lists)
    if (l->output == output) {
      l->refs.fetch_add(1);
      out.push_back(l);
    }
  return out;
}

// An input frame split into the tracks of a list: frame numbers and buffers.
void storeFrame(OF_TrackList* l, const boardsim::SimFrame& f, std::vector<uint64_t>* ready)
{
  const size_t n = l->isVideo.size();
  // One slot a track, null where there is no data. For interlaced video, first goes with the even
  // field and second with the odd one; second gets no sound, so its audio slots stay null and read
  // as not found.
  std::vector<Bytes> first(n), second(n);
  const auto video = std::make_shared<std::vector<uint8_t>>(f.video);
  Bytes fieldA, fieldB;
  if (l->interlaced && l->video.height) {
    const size_t rows = size_t(l->video.height) * 2u;
    // The line length comes from the captured bytes, not from the track's format: 5529600 bytes
    // over 2 * 540 rows make 5120. Row 1 of fieldA is then picture row 2, and row 1 of fieldB is
    // row 3.
    const size_t line = f.video.size() / rows;
    fieldA = std::make_shared<std::vector<uint8_t>>(line * l->video.height);
    fieldB = std::make_shared<std::vector<uint8_t>>(line * l->video.height);
    for (size_t r = 0; r < l->video.height; ++r) {
      memcpy(fieldA->data() + r * line, f.video.data() + (2 * r) * line, line);
      memcpy(fieldB->data() + r * line, f.video.data() + (2 * r + 1) * line, line);
    }
  }
  size_t pair = 0;
  const size_t channels = size_t(f.audioChannels > 0 ? f.audioChannels : 0);
  const size_t samples = channels ? f.audio.size() / channels : 0;
  for (size_t t = 0; t < n; ++t) {
    if (l->isVideo[t]) {
      first[t] = l->interlaced ? fieldA : video;
      second[t] = fieldB;
      continue;
    }
    // pair counts audio tracks only, so video tracks do not shift the channels: in a list of one
    // video and two audio tracks the last one gets c = 2, that is channels 2 and 3.
    const size_t c = 2 * pair++;
    if (c >= channels) continue;   // the frame carries no such pair
    auto a = std::make_shared<std::vector<uint8_t>>(samples * 8u);
    int32_t* o = reinterpret_cast<int32_t*>(a->data());
    for (size_t s = 0; s < samples; ++s) {
      o[2 * s] = f.audio[s * channels + c];
      // With an odd channel count the last pair has no right-hand channel and gets silence there.
      o[2 * s + 1] = c + 1 < channels ? f.audio[s * channels + c + 1] : 0;
    }
    first[t] = a;
  }
  // Buffers are built before the lock is taken, so readers wait only while the map changes. The
  // map keeps the 16 highest frame numbers: 16 progressive frames, but only 8 interlaced ones at
  // two numbers each.
  std::lock_guard<std::mutex> g(l->lock);
  const uint64_t tick = uint64_t(f.tick < 0 ? 0 : f.tick);
  if (l->interlaced) {
    l->frames[2 * tick] = first;
    l->frames[2 * tick + 1] = second;
    // Both fields become ready together, so tick 10 leads to the input calls 20 and 21 within one
    // pass of the clock.
    ready->push_back(2 * tick);
    ready->push_back(2 * tick + 1);
  } else {
    l->frames[tick] = first;
    ready->push_back(tick);
  }
  while (l->frames.size() > 16) l->frames.erase(l->frames.begin());
}

} // namespace

// The work of one tick, in fixed order: store the captured frames, announce them, ask for the next
// output frame, then send what was committed for it. Because sending comes last, a commit made
// inside the output callback still goes out in the same tick.
void OF_Clock::Tick(int64_t tick)
{
  const OF_Time now = timeOf(tick);
  // An unhealthy answer skips this tick entirely, including frames already committed; the question
  // is asked again at the next tick.
  if (cb.healthy && !cb.healthy(cb.context)) return;
  // Input: what each input list's channel captured.
  std::vector<uint64_t> ready;
  for (OF_TrackList* l : listsOf(api, false)) {
    boardsim::SimFrame f;
    while (api->dev->CircTake(l->channel(), &f)) storeFrame(l, f, &ready);
    release(l);
  }
  std::sort(ready.begin(), ready.end());
  // Several input lists may have stored the same frame number. The callback hears of each number
  // once, in rising order, when all lists have their data.
  ready.erase(std::unique(ready.begin(), ready.end()), ready.end());
  for (uint64_t n : ready) {
    // Tested before each call because the previous callback may itself have stopped the clock.
    if (stop) return;
    // An exception that left the thread function would end the process, so a callback's failure is
    // reported and the clock goes on with the next frame.
    try {
      if (cb.input) cb.input(cb.context, &now, n);
    } catch (const std::exception& e) {
      fprintf(stderr, "ofapi: input transfer of frame %llu failed: %s\n", (unsigned long long)n, e.what());
    }
  }
  // Output: the frame the next tick sends.
  const std::vector<OF_TrackList*> outs = listsOf(api, true);
  bool interlaced = false;
  for (OF_TrackList* l : outs) interlaced = interlaced || l->interlaced;
  // Output is asked for one tick ahead. At tick 10 the number is 11, or 22 as soon as one output
  // list is interlaced, and the application has to commit under that very number.
  const uint64_t n = uint64_t(tick + 1) * (interlaced ? 2u : 1u);
  if (!stop) {
    try {
      if (cb.output) cb.output(cb.context, &now, n, 0);
    } catch (const std::exception& e) {
      fprintf(stderr, "ofapi: output transfer of frame %llu failed: %s\n", (unsigned long long)n, e.what());
    }
    if (cb.timing) cb.timing(cb.context, n, 0);
  }
  for (OF_TrackList* l : outs) {
    std::vector<Bytes> tracks;
    {
      std::lock_guard<std::mutex> g(l->lock);
      auto it = l->pending.find(n);
      if (it != l->pending.end()) tracks = it->second;
      // Drops the number being sent and everything older, so late commits do not pile up. With 20,
      // 22 and 24 pending and n = 22, 22 is sent, 20 is discarded and 24 stays.
      l->pending.erase(l->pending.begin(), l->pending.upper_bound(n));
    }
    boardsim::SimFrame f;
    bool video = false;
    std::vector<Bytes> pairs;
    for (size_t t = 0; t < tracks.size() && t < l->isVideo.size(); ++t) {
      if (l->isVideo[t]) {
        if (tracks[t]) {
          f.video = *tracks[t];
          video = true;
        }
      } else {
        // A track that was not committed goes in as null, which keeps the later pairs on their own
        // channels.
        pairs.push_back(tracks[t]);
      }
    }
    // A picture is required: sound committed without video is dropped, and nothing is sent for
    // this list.
    if (video) {
      size_t samples = 0;
      for (const Bytes& p : pairs)
        if (p) samples = std::max(samples, p->size() / 8u);
      f.audioChannels = pairs.empty() ? 16 : int(2 * pairs.size());
      // Sized for the longest pair and filled with zeros, so shorter or missing pairs end in
      // silence. A list without audio tracks sends no samples at all.
      f.audio.assign(samples * size_t(pairs.empty() ? 0 : f.audioChannels), 0);
      for (size_t p = 0; p < pairs.size(); ++p) {
        if (!pairs[p]) continue;
        const int32_t* s = reinterpret_cast<const int32_t*>(pairs[p]->data());
        const size_t have = pairs[p]->size() / 8u;
        for (size_t i = 0; i < have; ++i) {
          // Pairs are interleaved again into the frame's channels. With two pairs there are 4
          // channels, so sample 3 of pair 1 lands at indexes 14 and 15.
          f.audio[i * size_t(f.audioChannels) + 2 * p] = s[2 * i];
          f.audio[i * size_t(f.audioChannels) + 2 * p + 1] = s[2 * i + 1];
        }
      }
      f.cookie = n;
      if (!api->dev->CircPut(l->channel(), f)) fprintf(stderr, "ofapi: output %d is full, frame %llu lost\n", l->port, (unsigned long long)n);
    }
    // Balances the reference taken in listsOf. If the application has released the list in the
    // meantime, it is destroyed here, on the clock's thread.
    release(l);
  }
}

void OF_Clock::Run()
{
  if (cb.threadStart) {
    const OF_Time t = timeOf(boardsim::BoardSimNow());
    cb.threadStart(cb.context, &t);
  }
  // OF_Api_createClock sets handled to the tick of creation, so the first tick worked on is the
  // one after it.
  int64_t last = handled;
  while (!stop) {
    // The short wait brings the loop back to the stop test even when a stepped farm clock stands
    // still.
    if (!boardsim::BoardSimWaitTick(last, 20)) continue;
    const int64_t now = boardsim::BoardSimNow();
    // Ticks that went by during slow callbacks are made up one by one: with last at 10 and now at
    // 13, ticks 11, 12 and 13 each get their calls.
    for (int64_t t = last + 1; t <= now && !stop; ++t) {
      Tick(t);
      {
        // The store is made under the lock so that a waiter cannot test the old value and then
        // fall asleep after the notification has gone by.
        std::lock_guard<std::mutex> g(g_clockLock);
        handled = t;
      }
      g_clockCv.notify_all();
    }
    last = now;
  }
  if (cb.threadEnd) cb.threadEnd(cb.context);
}

extern "C" {

uint32_t OF_Api_create(OF_ApiHandle* api)
{
  if (!api) return fail(AMF_E_INVALID_ARG, "no handle address");
  *api = nullptr;
  auto dev = fabricDevice();
  if (!dev) return fail(AMF_E_NO_FABRIC, "no media fabric reachable");
  if (refused(dev, "OF_Api_create")) return fail(AMF_E_FAILED, "the fabric refused the client");
  auto* a = new OF_Api;
  a->dev = dev;
  *api = a;
  return AMF_OK;
}

uint32_t OF_Api_addRef(OF_ApiHandle api) { return addRef(api); }
uint32_t OF_Api_release(OF_ApiHandle api) { return release(api); }

uint32_t OF_MediaFormat_createVideoFormat(const OF_VideoFormatDesc* desc, OF_MediaFormatHandle* format)
{
  if (!desc || !format) return fail(AMF_E_INVALID_ARG, "no video format");
  *format = nullptr;
  // Only size, pixel code and scan code are tested; colour and rate are stored as given.
  if (!desc->width || !desc->height || (desc->pixel != 1 && desc->pixel != 2 && desc->pixel != 4) || desc->scan < 1 ||
      desc->scan > 3)
    return fail(AMF_E_INVALID_ARG, "video format not carried by the fabric");
  if (refused(fabricDevice(), "OF_MediaFormat_createVideoFormat")) return fail(AMF_E_FAILED, "video format refused");
  auto* f = new OF_MediaFormat;
  f->video = true;
  f->v = *desc;
  *format = f;
  return AMF_OK;
}

uint32_t OF_MediaFormat_createAudioFormat(const OF_AudioFormatDesc* desc, OF_MediaFormatHandle* format)
{
  if (!desc || !format) return fail(AMF_E_INVALID_ARG, "no audio format");
  *format = nullptr;
  if (desc->sampleFormat != 1 || desc->layout != 1 || desc->channels != 2)
    return fail(AMF_E_INVALID_ARG, "audio format not carried by the fabric");
  auto* f = new OF_MediaFormat;
  f->a = *desc;
  *format = f;
  return AMF_OK;
}

uint32_t OF_MediaFormat_addRef(OF_MediaFormatHandle format) { return addRef(format); }
uint32_t OF_MediaFormat_release(OF_MediaFormatHandle format) { return release(format); }

namespace {
uint32_t createList(OF_ApiHandle api, const OF_TrackDefinitionList* defs, OF_TrackListHandle* list, bool output)
{
  if (!api || !defs || !list || (defs->count && !defs->tracks)) return fail(AMF_E_INVALID_ARG, "bad track list");
  *list = nullptr;
  if (refused(api->dev, output ? "OF_Api_createOutputTrackList" : "OF_Api_createInputTrackList"))
    return fail(AMF_E_FAILED, "track list refused");
  auto* l = new OF_TrackList;
  for (uint32_t i = 0; i < defs->count; ++i) {
    const OF_TrackDefinition& d = defs->tracks[i];
    if (!d.format || !d.kind.data || !d.name.data) {
      // With api still null the destructor returns at once, so a rejected list touches neither
      // channel nor reference count.
      delete l;   // api not held yet
      return fail(AMF_E_INVALID_ARG, "bad track definition");
    }
    const std::string kind(d.kind.data, d.kind.length), name(d.name.data, d.name.length);
    const bool video = kind == "Video";
    // The kind text and the format have to agree, and a kind other than the two known ones is
    // refused even if the format is an audio one.
    if (video != d.format->video || (!video && kind != "Audio")) {
      delete l;
      return fail(AMF_E_INVALID_ARG, "track kind does not match its format");
    }
    // The first track's name alone chooses the source for the whole list, and likewise the first
    // video track alone sets the picture format.
    if (i == 0) l->source = name;
    if (video && !l->hasVideo) {
      l->hasVideo = true;
      l->video = d.format->v;
      l->interlaced = d.format->v.scan != 1;
    }
    l->isVideo.push_back(video);
  }
  const int64_t port = api->dev->Feature("source." + l->source, 1);
  if (port < 1 || port > 8 || (output ? port > api->dev->Desc().sdiOutputs : port > api->dev->Desc().sdiInputs)) {
    delete l;
    return fail(AMF_E_NOT_FOUND, "no such fabric source: " + l->source);
  }
  l->port = int(port);
  l->output = output;
  l->api = api;
  // Matches the release in the list's destructor, which does its full clean-up from here on
  // because api is set.
  addRef(api);
  {
    // Restarting the channel and recording the new owner form one step under the lock. Otherwise
    // the destructor of the former owner could stop the channel just after it was started here.
    std::lock_guard<std::mutex> g(g_ownerLock);
    api->dev->CircStop(l->channel());
    api->dev->CircInit(l->channel(), !output, 0, output ? 7 : 15);
    api->dev->CircStart(l->channel());
    g_owners[{api->dev->Id(), l->channel()}] = l;
  }
  {
    std::lock_guard<std::mutex> g(api->lock);
    // Entered last, so a running clock sees the list only when its port, tracks and channel are
    // ready.
    api->lists.insert(l);
  }
  *list = l;
  return AMF_OK;
}
} // namespace

uint32_t OF_Api_createInputTrackList(OF_ApiHandle api, const OF_TrackDefinitionList* defs, OF_TrackListHandle* list)
{
  return createList(api, defs, list, false);
}
uint32_t OF_Api_createOutputTrackList(OF_ApiHandle api, const OF_TrackDefinitionList* defs, OF_TrackListHandle* list)
{
  return createList(api, defs, list, true);
}

uint32_t OF_TrackList_addRef(OF_TrackListHandle list) { return addRef(list); }
uint32_t OF_TrackList_release(OF_TrackListHandle list) { return release(list); }

uint32_t OF_TrackList_getMediaTrackCount(OF_TrackListHandle list, uint32_t* count)
{
  if (!list || !count) return fail(AMF_E_INVALID_ARG, "bad track count call");
  *count = uint32_t(list->isVideo.size());
  return AMF_OK;
}

// Writes one handle for each track, so the array must have room for the count from
// OF_TrackList_getMediaTrackCount. An unknown or already dropped frame number is no failure of the
// call: it shows in each buffer's result.
uint32_t OF_TrackList_getReadBuffers(OF_TrackListHandle list, uint64_t frame, OF_ReadBufferHandle* buffers, void*)
{
  if (!list || !buffers) return fail(AMF_E_INVALID_ARG, "bad read buffer call");
  if (list->output) return fail(AMF_E_INVALID_ARG, "an output track list has no read buffers");
  if (refused(list->api->dev, "OF_TrackList_getReadBuffers")) return fail(AMF_E_FAILED, "read buffers refused");
  std::lock_guard<std::mutex> g(list->lock);
  auto it = list->frames.find(frame);
  for (size_t t = 0; t < list->isVideo.size(); ++t) {
    auto* b = new OF_ReadBuffer;
    if (it != list->frames.end() && t < it->second.size() && it->second[t]) {
      b->data = it->second[t];
      b->result = AMF_OK;
    }
    buffers[t] = b;
  }
  return AMF_OK;
}

uint32_t OF_TrackList_getWriteBuffers(OF_TrackListHandle list, uint64_t frame, OF_WriteBufferHandle* buffers, void*)
{
  if (!list || !buffers) return fail(AMF_E_INVALID_ARG, "bad write buffer call");
  if (!list->output) return fail(AMF_E_INVALID_ARG, "an input track list has no write buffers");
  if (refused(list->api->dev, "OF_TrackList_getWriteBuffers")) return fail(AMF_E_FAILED, "write buffers refused");
  for (size_t t = 0; t < list->isVideo.size(); ++t) {
    auto* b = new OF_WriteBuffer;
    b->list = list;
    addRef(list);
    b->track = t;
    b->frame = frame;
    // Video: one frame of the track's format; sound: a frame's pair at the
    // slowest rate.
    b->data.assign(size_t(list->isVideo[t] ? list->frameBytes() : 2002u * 8u), 0);
    buffers[t] = b;
  }
  return AMF_OK;
}

uint32_t OF_ReadBuffer_getResult(OF_ReadBufferHandle buffer, uint32_t* result)
{
  if (!buffer || !result) return fail(AMF_E_INVALID_ARG, "bad buffer call");
  *result = buffer->result;
  return AMF_OK;
}

uint32_t OF_ReadBuffer_getData(OF_ReadBufferHandle buffer, const uint8_t** data, uint64_t* size)
{
  if (!buffer || !data || !size) return fail(AMF_E_INVALID_ARG, "bad buffer call");
  // A track without data has the result AMF_E_NOT_FOUND, but asking for its bytes answers
  // AMF_E_NOT_READY. The pointer given below is good until the buffer is released.
  if (!buffer->data) return fail(AMF_E_NOT_READY, "the buffer holds no data");
  *data = buffer->data->data();
  *size = buffer->data->size();
  return AMF_OK;
}

uint32_t OF_ReadBuffer_release(OF_ReadBufferHandle buffer)
{
  if (!buffer) return fail(AMF_E_INVALID_ARG, "null handle");
  delete buffer;
  return AMF_OK;
}

uint32_t OF_WriteBuffer_getResult(OF_WriteBufferHandle buffer, uint32_t* result)
{
  if (!buffer || !result) return fail(AMF_E_INVALID_ARG, "bad buffer call");
  *result = AMF_OK;
  return AMF_OK;
}

uint32_t OF_WriteBuffer_getData(OF_WriteBufferHandle buffer, uint8_t** data, uint64_t* capacity)
{
  if (!buffer || !data || !capacity) return fail(AMF_E_INVALID_ARG, "bad buffer call");
  *data = buffer->data.data();
  *capacity = buffer->data.size();
  return AMF_OK;
}

// Files the buffer's bytes under the frame number given here, from which Tick takes them. A
// shorter length is allowed: 15360 of an audio buffer's 16016 bytes deliver 1920 samples.
uint32_t OF_WriteBuffer_commit(OF_WriteBufferHandle buffer, uint64_t frame, uint64_t length, uint32_t, uint32_t)
{
  if (!buffer) return fail(AMF_E_INVALID_ARG, "null handle");
  if (length > buffer->data.size()) return fail(AMF_E_TOO_LARGE, "commit longer than the buffer");
  if (buffer->committed) return fail(AMF_E_INVALID_ARG, "buffer already committed");
  // Tested before the buffer is marked, so after a refusal the same buffer can be committed again.
  if (refused(buffer->list->api->dev, "OF_WriteBuffer_commit")) return fail(AMF_E_FAILED, "commit refused");
  buffer->committed = true;
  OF_TrackList* l = buffer->list;
  std::lock_guard<std::mutex> g(l->lock);
  auto& tracks = l->pending[frame];
  // The first commit for a frame number makes the slots of all tracks, null until their own
  // commits arrive, so tracks may be committed in any order.
  tracks.resize(l->isVideo.size());
  // The bytes are copied, so later writes to the buffer do not reach the output. Another buffer
  // committed for the same track and number replaces this one.
  tracks[buffer->track] = std::make_shared<std::vector<uint8_t>>(buffer->data.begin(), buffer->data.begin() + ptrdiff_t(length));
  return AMF_OK;
}

uint32_t OF_WriteBuffer_release(OF_WriteBufferHandle buffer)
{
  if (!buffer) return fail(AMF_E_INVALID_ARG, "null handle");
  // Releasing without a commit simply discards the contents; the list's reference is given back in
  // either case.
  release(buffer->list);
  delete buffer;
  return AMF_OK;
}

uint32_t OF_Api_createClock(OF_ApiHandle api, const OF_ClockConfig* config, const OF_ClockCallbackRecord* callbacks,
                            OF_ClockHandle* clock)
{
  if (!api || !config || !callbacks || !clock) return fail(AMF_E_INVALID_ARG, "bad clock call");
  *clock = nullptr;
  if (config->kind != 12 || config->mode != 2) return fail(AMF_E_INVALID_ARG, "clock configuration not known");
  if (refused(api->dev, "OF_Api_createClock")) return fail(AMF_E_FAILED, "clock refused");
  auto* c = new OF_Clock;
  c->api = api;
  addRef(api);
  // The record is copied but its context is not, so the object behind context has to live until
  // the clock has stopped.
  c->cb = *callbacks;
  c->config = *config;
  // Set before the clock joins g_clocks and before its thread starts: WaitTickHandled then does
  // not wait for older ticks, and Run reads its starting point from here.
  c->handled = boardsim::BoardSimNow();
  {
    std::lock_guard<std::mutex> g(g_clockLock);
    g_clocks.insert(c);
  }
  c->thread = std::thread([c] { c->Run(); });
  *clock = c;
  return AMF_OK;
}

uint32_t OF_Clock_now(OF_ClockHandle clock, OF_Time* now)
{
  if (!clock || !now) return fail(AMF_E_INVALID_ARG, "bad clock call");
  if (refused(clock->api->dev, "OF_Clock_now")) return fail(AMF_E_FAILED, "the fabric clock does not answer");
  *now = timeOf(boardsim::BoardSimNow());
  return AMF_OK;
}

uint32_t OF_Clock_stop(OF_ClockHandle clock)
{
  if (!clock) return fail(AMF_E_INVALID_ARG, "null handle");
  // The clock is stopped before the refusal is tested, so a failure answer still means that the
  // callbacks have ended.
  clock->Stop();
  if (refused(clock->api->dev, "OF_Clock_stop")) return fail(AMF_E_FAILED, "clock stop refused");
  return AMF_OK;
}

uint32_t OF_Clock_addRef(OF_ClockHandle clock) { return addRef(clock); }
uint32_t OF_Clock_release(OF_ClockHandle clock) { return release(clock); }

uint32_t AMF_GetLastError(const char** text, uint8_t detail[16])
{
  // Points into the thread's own record, which the next failing call on this thread overwrites.
  // Either output may be null if it is not wanted.
  if (text) *text = t_last.text.c_str();
  if (detail) memcpy(detail, t_last.detail, 16);
  return t_last.code;
}

const char* AMF_errorCodeToString(uint32_t code)
{
  switch (code) {
  case AMF_OK: return "no error";
  case AMF_E_INVALID_ARG: return "invalid argument";
  case AMF_E_NO_FABRIC: return "no media fabric";
  case AMF_E_NOT_FOUND: return "not found";
  case AMF_E_NOT_READY: return "not ready";
  case AMF_E_FAILED: return "failed";
  case AMF_E_TOO_LARGE: return "too large";
  case AMF_E_STOPPED: return "stopped";
  default: return "unknown fabric error";
  }
}

} // extern "C"

// With no running clock the condition holds at once and the answer is true. A clock stopped during
// the wait leaves the set and no longer counts.
bool ofsim::WaitTickHandled(int64_t tick, int timeoutMs)
{
  std::unique_lock<std::mutex> g(g_clockLock);
  return g_clockCv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
    for (OF_Clock* c : g_clocks)
      if (c->handled < tick) return false;
    return true;
  });
}

AMF::Exception::Exception(const std::string& text, const uint8_t detail[16], uint32_t code)
    : std::runtime_error(text), m_code(code)
{
  if (detail) memcpy(m_detail, detail, 16);
  else memset(m_detail, 0, 16);
}

namespace {
// The context was stored as a ClockCallbacks pointer and has to be cast back to that same type,
// not to the derived class.
OF::ClockCallbacks* self(void* ctx) { return static_cast<OF::ClockCallbacks*>(ctx); }
} // namespace

OF::ClockCallbacks::ClockCallbacks()
{
  // The record points at this very object, so it has to stay at its address while a clock uses the
  // record. The entries are plain functions that pass each call on to the virtual method.
  m_record.context = this;
  m_record.input = [](void* c, const OF_Time* t, uint64_t n) {
    // The override gets a copy of the time, so it does not refer to the clock's own value.
    OF_Time copy = *t;
    self(c)->InputReady(copy, n);
  };
  m_record.output = [](void* c, const OF_Time* t, uint64_t n, int64_t late) {
    OF_Time copy = *t;
    self(c)->OutputDue(copy, n, late);
  };
  m_record.dropped = [](void* c, const OF_Time* t, uint64_t n) { self(c)->Dropped(*t, n); };
  m_record.threadStart = [](void* c, const OF_Time* t) { self(c)->ThreadStart(*t); };
  m_record.threadEnd = [](void* c) { self(c)->ThreadEnd(); };
  m_record.healthy = [](void* c) { return self(c)->Healthy(); };
  m_record.late = [](void* c, uint64_t n) { self(c)->Late(n); };
  m_record.timing = [](void* c, uint64_t n, int64_t us) { self(c)->Timing(n, us); };
  m_record.reserved = [](void* c) { self(c)->Reserved(); };
}
// The derived class has to stop its clock before it is destroyed, because the clock's thread calls
// its virtual methods until then.
OF::ClockCallbacks::~ClockCallbacks() = default;
void OF::ClockCallbacks::InputReady(const OF_Time&, uint64_t) {}
void OF::ClockCallbacks::OutputDue(const OF_Time&, uint64_t, int64_t) {}
void OF::ClockCallbacks::Dropped(const OF_Time&, uint64_t) {}
void OF::ClockCallbacks::ThreadStart(const OF_Time&) {}
void OF::ClockCallbacks::ThreadEnd() {}
void OF::ClockCallbacks::Late(uint64_t) {}
void OF::ClockCallbacks::Reserved() {}
// True by default, because false would make the clock skip every tick for a back-end that does not
// override it.
bool OF::ClockCallbacks::Healthy() { return true; }
void OF::ClockCallbacks::Timing(uint64_t, int64_t) {}

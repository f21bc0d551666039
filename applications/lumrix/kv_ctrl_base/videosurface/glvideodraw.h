// A video surface's frame clock: a thread that ticks at the frame rate of
// the source open in the preview engine and hands every tick to the
// surface on the GUI thread (send_draw -> receive_draw, queued). It reads
// only the engine's rate and scale, under the engine guard, and never
// touches OpenGL or the surface.
#pragma once

#include <QMutex>
#include <QObject>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <stdint.h>

class GLVideoDraw : public QThread {
  Q_OBJECT
public:
  GLVideoDraw();
  // Stops the loop and waits until run has returned.
  ~GLVideoDraw() override;

  // Connects send_draw to target's receive_draw(int) (null: disconnects).
  void setTarget(QObject* target);
  QObject* target() const { return m_target.load(); }
  // Clears or sets the running flag; clearing it wakes a sleeping loop, and
  // a clear before the thread runs is kept.
  void setRunning(int running);
  int running() const { return m_running.load(); }
  // Tick interval in ms; 0 selects one tick per frame, any other value two.
  void setInterval(int ms) { m_interval.store(ms); }
  int interval() const { return m_interval.load(); }
  void setDrawTimes(int start, int end);
  int lastDrawStart() const { return m_lastDrawStart.load(); }
  int lastDrawEnd() const { return m_lastDrawEnd.load(); }
  void setReady(int ready);
  int ready() const { return m_ready.load(); }
  // Ends a wait for an engine or for the surface to show again at once (an
  // engine was opened, the surface was shown): the first picture does not
  // wait for the next look. The ticks of a running clock keep their times.
  void wake();
  // The display has a new source's first picture ready: the clock ticks at
  // once, due now, and goes on a step after it, so that the picture is
  // fetched without waiting for the next tick; a wait for an engine or for
  // the surface ends too. Any thread (the display board's, through
  // pictureReadyHook).
  void pictureReady();
  static void pictureReadyHook(void* clock) { static_cast<GLVideoDraw*>(clock)->pictureReady(); }
  // pictureReady calls the loop has taken (each sends a tick now, or
  // leaves it to the tick still waiting to be taken).
  uint64_t pictureWakes() const { return m_pictureWakes.load(); }
  // How long the clock waits between looks while no engine is open or the
  // surface is hidden (1000 and 500 ms by default; at most this long).
  void setIdleWaitMs(unsigned ms) { m_idleWaitMs.store(ms); }
  // Looks taken while waiting so (no engine open, or the surface hidden).
  uint64_t idleLooks() const { return m_idleLooks.load(); }
  // The frame period in ns the loop ticks at (the last good one).
  uint64_t period() const { return m_period.load(); }
  // Ticks emitted so far.
  uint64_t ticks() const { return m_ticks.load(); }
  // The receiver has taken the tick it was sent: the next may be emitted.
  // One tick at most waits in the GUI thread's queue, so a surface slower
  // than the clock never builds up a backlog of stale ticks.
  void tickTaken() { m_pending.store(false); }

  // Frame period in ns for a rate and scale from the engine; 0 when they
  // name no rate (0, -1 or a period outside 1 ms .. 10 s).
  static uint64_t periodFor(uint32_t rate, uint32_t scale);

signals:
  void send_draw(int sync);

protected:
  void run() override;

private:
  // Waits up to ms, woken early when the running flag is cleared, and when
  // wakeable also by wake(); forPicture (a tick's wait) also by
  // pictureReady.
  void nap(unsigned ms, bool wakeable = false, bool forPicture = false);
  // Whether pictureReady came since the last call.
  bool takeTickNow();

  std::atomic<int> m_running{1};
  std::atomic<int> m_interval{100};
  std::atomic<int> m_lastDrawStart;
  std::atomic<int> m_lastDrawEnd;
  std::atomic<QObject*> m_target{nullptr};
  std::atomic<int> m_ready{1};
  std::atomic<uint64_t> m_period{0};
  std::atomic<uint64_t> m_ticks{0};
  std::atomic<bool> m_pending{false};
  std::atomic<unsigned> m_idleWaitMs{1000};
  std::atomic<uint64_t> m_idleLooks{0};
  std::atomic<uint64_t> m_pictureWakes{0};
  bool m_woken = false;   // under m_napLock
  bool m_tickNow = false; // under m_napLock
  QMutex m_napLock;
  QWaitCondition m_wake;
};

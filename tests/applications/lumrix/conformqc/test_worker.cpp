// The profile export worker on its own thread: steps in order, each only
// after the previous one finished; a master copy first hands its file on;
// jobs in the order added; abort and a failed step; shutdown joins.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "profileworker.h"

namespace {

// What the worker asked for, gathered from its thread.
class Receiver {
public:
  explicit Receiver(QProfileWorker& w)
  {
    QObject::connect(&w, &QProfileWorker::exportProcess,
                     [this](QString file, long, long, long, QExportValues step, QString, QString) {
                       std::lock_guard<std::mutex> l(m_mutex);
                       m_files.push_back(file.toStdString() + "|" + step.profile.toStdString());
                       m_changed.notify_all();
                     });
  }
  // Waits (generously) until n steps were asked for; their texts.
  std::vector<std::string> waitFor(size_t n)
  {
    std::unique_lock<std::mutex> l(m_mutex);
    m_changed.wait_for(l, std::chrono::seconds(60), [&] { return m_files.size() >= n; });
    return m_files;
  }
  size_t count()
  {
    std::lock_guard<std::mutex> l(m_mutex);
    return m_files.size();
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_files;
};

QExportGroup profile(bool firstLocal, int steps)
{
  QExportGroup p;
  p.name = "p";
  for (int i = 0; i < steps; ++i) {
    QExportValues v;
    v.master = i == 0 && firstLocal;
    v.profile = QString("s%1").arg(i + 1);
    v.target = "/out";
    p.steps.append(v);
  }
  return p;
}

// Waits until the worker's run ended.
bool ended(QProfileWorker& w) { return w.wait(60000); }

TEST(ProfileWorker, StepsRunInOrderOneAtATime)
{
  const struct {
    bool local;
    std::vector<std::string> files;
  } cases[] = {
      {true, {"/media/clip.mxf|s1", "/out/clip.mxf|s2", "/out/clip.mxf|s3"}},
      // A master copy and three further steps: all three read the copy.
      {true, {"/media/clip.mxf|s1", "/out/clip.mxf|s2", "/out/clip.mxf|s3", "/out/clip.mxf|s4"}},
      {false, {"/media/clip.mxf|s1", "/media/clip.mxf|s2", "/media/clip.mxf|s3"}},
  };
  for (const auto& c : cases) {
    QProfileWorker w;
    Receiver r(w);
    const size_t n = c.files.size();
    w.addJob("/media/clip.mxf", 10, 20, 1, profile(c.local, int(n)), "", "");
    for (size_t i = 1; i <= n; ++i) {
      EXPECT_EQ(r.waitFor(i).size(), i);
      // Nothing more is asked for until this step is reported finished.
      EXPECT_EQ(r.count(), i);
      w.onExportProcessComplete();
    }
    EXPECT_TRUE(ended(w));
    EXPECT_EQ(r.waitFor(n), c.files);
    EXPECT_FALSE(w.failed());
  }
}

TEST(ProfileWorker, JobsInTheOrderAddedEmptyProfilesSkipped)
{
  QProfileWorker w;
  Receiver r(w);
  w.addJob("/a.mxf", 0, -1, 0, profile(false, 1), "", "");
  ASSERT_EQ(r.waitFor(1).size(), 1u);
  w.addJob("/empty.mxf", 0, -1, 0, profile(false, 0), "", "");
  w.addJob("/b.mxf", 0, -1, 0, profile(false, 2), "", "");
  w.addJob("/c.mxf", 0, -1, 0, profile(false, 1), "", "");
  EXPECT_EQ(w.queuedJobs(), 3);
  for (size_t i = 1; i <= 4; ++i) {
    ASSERT_EQ(r.waitFor(i).size(), i);
    w.onExportProcessComplete();
  }
  EXPECT_TRUE(ended(w));
  EXPECT_EQ(r.waitFor(4), (std::vector<std::string>{"/a.mxf|s1", "/b.mxf|s1", "/b.mxf|s2", "/c.mxf|s1"}));
}

TEST(ProfileWorker, AbortDropsWhatIsLeftAndANewJobRuns)
{
  QProfileWorker w;
  Receiver r(w);
  w.addJob("/a.mxf", 0, -1, 0, profile(false, 3), "", "");
  w.addJob("/b.mxf", 0, -1, 0, profile(false, 2), "", "");
  ASSERT_EQ(r.waitFor(1).size(), 1u);
  w.abort();
  EXPECT_TRUE(ended(w));
  EXPECT_EQ(r.count(), 1u);
  EXPECT_EQ(w.queuedJobs(), 0);
  // The next run clears the flag.
  w.addJob("/c.mxf", 0, -1, 0, profile(false, 1), "", "");
  ASSERT_EQ(r.waitFor(2).size(), 2u);
  w.onExportProcessComplete();
  EXPECT_TRUE(ended(w));
  EXPECT_EQ(r.waitFor(2).back(), "/c.mxf|s1");
}

TEST(ProfileWorker, AFailedStepEndsEveryJob)
{
  QProfileWorker w;
  Receiver r(w);
  QString failedFile;
  QObject::connect(&w, &QProfileWorker::exportFailed, [&](QString f) { failedFile = f; });
  w.addJob("/a.mxf", 0, -1, 0, profile(true, 3), "", "");
  w.addJob("/b.mxf", 0, -1, 0, profile(false, 2), "", "");
  ASSERT_EQ(r.waitFor(1).size(), 1u);
  w.onExportProcessFailed(); // returns when the run ended
  EXPECT_TRUE(w.isFinished());
  EXPECT_TRUE(w.failed());
  EXPECT_EQ(failedFile, QString("/a.mxf"));
  EXPECT_EQ(r.count(), 1u);
  EXPECT_EQ(w.queuedJobs(), 0);
  w.addJob("/c.mxf", 0, -1, 0, profile(false, 1), "", "");
  ASSERT_EQ(r.waitFor(2).size(), 2u);
  EXPECT_FALSE(w.failed());
  w.onExportProcessComplete();
  EXPECT_TRUE(ended(w));
}

TEST(ProfileWorker, StepsReachAReceiverOfAnotherThreadQueued)
{
  // The export view lives in the user-interface thread: the steps come to
  // it as queued calls carrying QExportValues.
  static int argc = 1;
  static char name[] = "test_conformqc";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  (void)app;
  QProfileWorker w;
  QObject view;
  std::vector<std::string> seen;
  QObject::connect(
      &w, &QProfileWorker::exportProcess, &view,
      [&](QString file, long in, long out, long, QExportValues step, QString cc, QString audio) {
        seen.push_back(file.toStdString() + "|" + step.profile.toStdString() + "|" + std::to_string(in) + "-" +
                       std::to_string(out) + "|" + cc.toStdString() + "|" + audio.toStdString());
        w.onExportProcessComplete();
      },
      Qt::QueuedConnection);
  w.addJob("/media/clip.mxf", 5, 9, 2, profile(true, 2), "/cc.scc", "/a.wav");
  QElapsedTimer t;
  t.start();
  while (seen.size() < 2 && t.elapsed() < 60000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  EXPECT_TRUE(ended(w));
  EXPECT_EQ(seen, (std::vector<std::string>{"/media/clip.mxf|s1|5-9|/cc.scc|/a.wav", "/out/clip.mxf|s2|5-9|/cc.scc|/a.wav"}));
}

TEST(ProfileWorker, ShutdownJoins)
{
  {
    QProfileWorker idle;
    idle.closing(); // returns at once
    EXPECT_EQ(idle.queuedJobs(), 0);
  }
  // Destroyed while a step is running: the destructor joins the thread.
  auto w = std::make_unique<QProfileWorker>();
  Receiver r(*w);
  w->addJob("/a.mxf", 0, -1, 0, profile(false, 2), "", "");
  ASSERT_EQ(r.waitFor(1).size(), 1u);
  w.reset();
  EXPECT_EQ(r.count(), 1u);
}

} // namespace

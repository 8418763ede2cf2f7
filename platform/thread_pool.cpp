// The pool's threads and its chunked loop.

#include "platform/thread_pool.h"

#include <algorithm>

namespace zormesh {

int ThreadPool::maximumThreads() {
  constexpr unsigned int kPerHardwareThread = 4;
  constexpr unsigned int kAtLeast = 16;
  // hardware_concurrency() is 0 when unknown; beyond a million hardware
  // threads the cap stays at four million.
  const unsigned int hardware = std::min(std::thread::hardware_concurrency(), 1u << 20);
  return static_cast<int>(std::max(kAtLeast, kPerHardwareThread * hardware));
}

int ThreadPool::cappedCount(int threads) { return threads < 1 ? 1 : std::min(threads, maximumThreads()); }

ThreadPool::ThreadPool(int threads) {
  // Several threads: that many workers, and the caller watches them (it
  // reports the progress as chunks finish, which a caller busy with chunks
  // of its own could do only between them, late when it is slow).
  const int count = cappedCount(threads);
  const int workers = count > 1 ? count : 0;
  workers_.reserve(static_cast<std::size_t>(workers));
  try {
    for (int k = 0; k < workers; ++k) workers_.emplace_back([this] { workerMain(); });
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
    throw;
  }
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

ChunkPlan ThreadPool::plan(std::size_t count, std::size_t minimum) const {
  // A hundred chunks per thread, where the minimum size allows: a stop
  // waits for the chunks in hand only (a hundredth of the work per thread),
  // the reports can come about every hundredth, and a thread that met
  // slower chunks (cache misses, a larger star) is made up for by the
  // others taking more.
  const std::size_t wanted = 100 * static_cast<std::size_t>(threadCount());
  std::size_t size = (count + wanted - 1) / wanted;
  size = std::max<std::size_t>(size, std::max<std::size_t>(minimum, 1));
  return ChunkPlan{count, size};
}

bool ThreadPool::stopped() const {
  return loop_.failed || (loop_.progress != nullptr && loop_.progress->stopRequested());
}

bool ThreadPool::chunksLeft() const { return loop_.nextChunk < loop_.plan.chunks() && !stopped(); }

void ThreadPool::work(std::unique_lock<std::mutex>& lock, const LoopProgress* watch) {
  while (loop_.nextChunk < loop_.plan.chunks() && !stopped()) {
    const std::size_t chunk = loop_.nextChunk++;
    const std::size_t begin = loop_.plan.begin(chunk), end = loop_.plan.end(chunk);
    const ChunkFunction function = loop_.function;
    void* context = loop_.context;
    const bool reports = watch != nullptr && watch->report && watch->progress != nullptr;
    lock.unlock();
    std::exception_ptr error;
    try {
      function(context, chunk, begin, end);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    if (error) {
      fail(error);
      continue;
    }
    loop_.doneIndices += end - begin;
    // The watching caller hears of every chunk done.
    if (watch == nullptr) finished_.notify_all();
    if (reports) report(lock, *watch, loop_.doneIndices);
  }
}

void ThreadPool::fail(const std::exception_ptr& error) {
  if (!loop_.error) loop_.error = error;
  loop_.failed = true;
}

void ThreadPool::report(std::unique_lock<std::mutex>& lock, const LoopProgress& watch, std::size_t done) {
  lock.unlock();
  std::exception_ptr error;
  // A host that asks to stop makes advance throw; the stop flag it set ends
  // the loop on every thread, and the loop throws once they are idle, so
  // the exception is not needed here.
  try {
    // Every hundredth passed since the last report is reported, late when
    // the caller was not running as it passed: the host hears each one.
    const uint64_t units = watch.base + done;
    Progress& progress = *watch.progress;
    while (progress.nextReportAt() < units) progress.advance(progress.nextReportAt());
    progress.advance(units);
  } catch (const RunCancelled&) {
  } catch (...) {
    error = std::current_exception();
  }
  lock.lock();
  if (error) fail(error);
}

void ThreadPool::watchWorkers(std::unique_lock<std::mutex>& lock, const LoopProgress& watch) {
  const bool reports = watch.report && watch.progress != nullptr;
  std::size_t reported = 0;
  while (busy_ > 0 || chunksLeft()) {
    finished_.wait(lock);
    if (!reports || loop_.doneIndices == reported) continue;
    reported = loop_.doneIndices;
    report(lock, watch, reported);
  }
  // The last chunks may finish before the caller wakes: what they did is
  // reported now, so the host hears every hundredth of the loop.
  if (reports && loop_.doneIndices != reported) report(lock, watch, loop_.doneIndices);
}

void ThreadPool::workerMain() {
  std::unique_lock<std::mutex> lock(mutex_);
  uint64_t seen = 0;
  for (;;) {
    wake_.wait(lock, [&] { return closing_ || generation_ != seen; });
    if (closing_) return;
    seen = generation_;
    // A worker that wakes after the others took every chunk (on a busy
    // machine, a thread may wait long for a core) has nothing to do, and
    // the caller need not wait for it.
    if (!chunksLeft()) continue;
    ++busy_;
    work(lock, nullptr);
    if (--busy_ == 0) finished_.notify_all();
  }
}

void ThreadPool::runLoop(const ChunkPlan& plan, ChunkFunction function, void* context, const LoopProgress& watch) {
  std::unique_lock<std::mutex> lock(mutex_);
  loop_ = Loop{};
  loop_.plan = plan;
  loop_.function = function;
  loop_.context = context;
  loop_.progress = watch.progress;
  // A worker takes part in a loop from the moment it takes its first
  // chunk, counted in busy_: the caller waits until no chunk is left to
  // take and no worker is inside a chunk, so that no worker can still be
  // inside this loop when the next one starts. A worker woken for a loop
  // that is over by the time it runs finds no chunk and sleeps again.
  busy_ = 0;
  ++generation_;
  if (workers_.empty()) {
    work(lock, &watch);
  } else {
    wake_.notify_all();
    watchWorkers(lock, watch);
  }
  const std::exception_ptr error = loop_.error;
  loop_ = Loop{};
  lock.unlock();
  if (error) std::rethrow_exception(error);
  if (watch.progress != nullptr) watch.progress->throwIfStopped();
}

}  // namespace zormesh

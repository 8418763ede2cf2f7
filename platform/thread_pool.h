// A small pool of threads owned by the object that makes it, and a parallel
// loop over index ranges in fixed chunks.
//
// A host runs the library inside its own process, beside its own threads
// and runtime: the library keeps no global pool and starts no thread behind
// the host's back. Each run makes its pool with the count the host gave and
// joins its threads when the pool goes out of scope.
//
// Results do not depend on the scheduling: the loop only says which chunk of
// indices to do, never in which order or on which thread. Callers keep their
// results deterministic by letting each chunk write only its own outputs
// (one slot per index, or one buffer per chunk, joined in chunk order
// afterwards), so that any thread count gives the same bits.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/progress.h"

namespace zormesh {

/// The chunks of a loop over [0, count): chunk k covers
/// [k * size, min(count, (k + 1) * size)).
struct ChunkPlan {
  std::size_t count = 0;  ///< indices of the loop
  std::size_t size = 1;   ///< indices per chunk (the last may have fewer)
  std::size_t chunks() const { return count == 0 ? 0 : (count + size - 1) / size; }
  std::size_t begin(std::size_t chunk) const { return chunk * size; }
  std::size_t end(std::size_t chunk) const { return chunk * size + size < count ? chunk * size + size : count; }
};

/// How a loop takes part in the progress of its stage.
struct LoopProgress {
  Progress* progress = nullptr;  ///< null: the loop neither reports nor stops early
  uint64_t base = 0;             ///< units of the stage done before the loop
  bool report = true;            ///< false: the loop only watches for a stop (a preparatory pass)
};

class ThreadPool {
 public:
  /// The most threads a pool starts: four per hardware thread, and at least
  /// 16 (when the hardware count is unknown, 16). More threads than the
  /// machine runs at once only wait their turn, and each costs a stack: a
  /// host's count far beyond the machine (a million, say) would otherwise
  /// fail the run when the system refuses to start them all.
  static int maximumThreads();
  /// `threads` lowered to maximumThreads(); counts below 1 are 1.
  static int cappedCount(int threads);

  /// A pool that runs loops on cappedCount(threads) worker threads, started
  /// now, while the caller watches them. A count below 2 starts no thread:
  /// every loop then runs inline, chunk after chunk, on the caller.
  /// @throws std::system_error when a thread cannot be started (the
  ///         threads already started are joined first)
  explicit ThreadPool(int threads);
  /// Joins the workers. No loop may be running.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  /// Threads a loop runs its chunks on (at least 1: the caller alone).
  int threadCount() const { return workers_.empty() ? 1 : static_cast<int>(workers_.size()); }

  /// The plan of a loop over `count` indices: about a hundred chunks per
  /// thread, so that a stop asked by the host takes effect within about a
  /// hundredth of the work, the caller's reports come about every
  /// hundredth, and the threads share the work evenly; but chunks of at
  /// least `minimum` indices, so that taking a chunk costs little beside
  /// its work.
  ChunkPlan plan(std::size_t count, std::size_t minimum = 256) const;

  /// Runs body(chunk, begin, end) once for every chunk of `plan`, on the
  /// pool's threads, and returns when all have run (or the loop stopped).
  ///
  /// Progress: when `watch.progress` is given, every thread checks its
  /// stopRequested() before taking a chunk: a stop leaves the chunks not yet
  /// taken undone, and once the threads are idle the loop throws
  /// RunCancelled on the caller. With `watch.report`, the caller's thread
  /// (and only it) also calls advance(watch.base + indices done so far) as
  /// chunks finish (inline: between chunks).
  ///
  /// Exceptions: the first exception a chunk throws (std::bad_alloc, say)
  /// stops the taking of chunks and is rethrown on the caller once every
  /// thread has left the loop.
  ///
  /// Precondition: not called from inside a body (loops do not nest).
  template <class Body>
  void forEachChunk(const ChunkPlan& plan, Body&& body, const LoopProgress& watch = {}) {
    auto call = [](void* context, std::size_t chunk, std::size_t begin, std::size_t end) {
      (*static_cast<Body*>(context))(chunk, begin, end);
    };
    runLoop(plan, call, &body, watch);
  }

 private:
  using ChunkFunction = void (*)(void* context, std::size_t chunk, std::size_t begin, std::size_t end);

  /// The loop being run, shared by the caller and the workers.
  struct Loop {
    ChunkPlan plan;
    ChunkFunction function = nullptr;
    void* context = nullptr;
    Progress* progress = nullptr;
    std::size_t nextChunk = 0;     ///< next chunk to take (under the mutex)
    std::size_t doneIndices = 0;   ///< indices of the chunks finished
    bool failed = false;           ///< a chunk threw: take no more
    std::exception_ptr error;      ///< the first exception thrown
  };

  void runLoop(const ChunkPlan& plan, ChunkFunction function, void* context, const LoopProgress& watch);
  /// Takes and runs chunks of the current loop until none is left or the
  /// loop stops; the caller running a loop inline passes its watch, which it
  /// reports to, the workers none (they wake the watching caller after each
  /// chunk). Called with the lock held; returns with it held.
  void work(std::unique_lock<std::mutex>& lock, const LoopProgress* watch);
  /// The caller's part of a loop on workers: reports the progress as chunks
  /// finish, until no chunk is left to take and every worker that took
  /// part has left the loop. Lock held throughout,
  /// but while waiting and while calling the host.
  void watchWorkers(std::unique_lock<std::mutex>& lock, const LoopProgress& watch);
  /// Calls the host with `done` indices of the loop done, the lock
  /// released meanwhile.
  void report(std::unique_lock<std::mutex>& lock, const LoopProgress& watch, std::size_t done);
  /// Records a chunk's or the host's exception (the first one is kept) and
  /// stops the taking of chunks. Lock held.
  void fail(const std::exception_ptr& error);
  void workerMain();
  /// Whether the current loop should take no more chunks.
  bool stopped() const;
  /// Whether the current loop has chunks that are still to be taken.
  bool chunksLeft() const;

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;      ///< a loop started, or the pool closes
  std::condition_variable finished_;  ///< a chunk finished, or a worker left the current loop
  Loop loop_;
  uint64_t generation_ = 0;  ///< counts the loops started
  int busy_ = 0;             ///< workers that took part in the current loop and have not left it
  bool closing_ = false;
};

}  // namespace zormesh

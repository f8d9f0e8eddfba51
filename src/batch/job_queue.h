// job_queue.h -- work items run on several threads, their results handed on in order.
//
// run_in_order runs work(0), work(1), ... work(count - 1) on `workers` threads and gives
// each result to deliver(i, result) on the calling thread, in index order, whatever order
// the items finish in. No item is started more than `window` places ahead of the next one
// to be delivered, so at most `window` results are held at once (a delivered result is
// freed when its slot is next filled), however many items there are. While it waits the
// calling thread calls tick(finished) about every 100 ms and after every delivery, for a
// progress display.
//
// With one worker the items run on the calling thread, one after the other. With more, the
// results wait in a ring of `window` slots, item i in slot i % window, each with its
// own ready flag: a worker takes the next index with one atomic step and publishes its
// result by setting the flag; the calling thread takes the results in order by reading
// the flags. Nothing is locked on that path. A thread sleeps only when it has nothing to
// do (the calling thread when the next result is not ready, a worker when the window is
// full), and the others wake it only when it sleeps: items of a few microseconds (a data
// set without a bootstrap) then cost no system call each, where one mutex and two
// condition variables made every item a round of futex calls and context switches and
// made more threads slower than one.
#ifndef QUILMERA_BATCH_JOB_QUEUE_H
#define QUILMERA_BATCH_JOB_QUEUE_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace quilmera {

// Returns true when every result was delivered, false when deliver returned false (the
// run then stops: no further item is started, the ones running finish and are dropped).
// workers >= 1, window >= 1.
template <class Result>
bool run_in_order(std::size_t count, int workers, std::size_t window,
                  const std::function<Result(std::size_t)>& work,
                  const std::function<bool(std::size_t, Result&)>& deliver,
                  const std::function<void(std::size_t)>& tick) {
  if (workers <= 1) {
    // One worker: the calling thread itself, with nothing to hand over or wait for.
    for (std::size_t index = 0; index < count; ++index) {
      Result result = work(index);
      const bool delivered = deliver(index, result);
      tick(index + 1);
      if (!delivered) return false;
    }
    return true;
  }
  struct Slot {
    std::optional<Result> result;
    std::atomic<bool> ready{false};
  };
  const std::unique_ptr<Slot[]> slots(new Slot[window]);
  // Every atomic below is accessed sequentially consistently: the sleeping protocol
  // relies on it (a thread that goes to sleep stores its flag and then reads the
  // condition; the thread that makes the condition true stores it and then reads the
  // flag; one of the two sees the other's store).
  std::atomic<std::size_t> next_start{0};    // the next index a worker takes
  std::atomic<std::size_t> next_deliver{0};  // the next index to be delivered
  std::atomic<std::size_t> done{0};          // items finished
  std::atomic<bool> stop{false};
  std::atomic<bool> deliverer_sleeping{false};
  std::atomic<int> workers_sleeping{0};
  std::mutex sleep_mutex;                  // held only to go to sleep and to wake a sleeper
  std::condition_variable result_ready;    // the calling thread sleeps on it
  std::condition_variable room_in_window;  // workers sleep on it

  const auto wake_workers = [&] {
    if (workers_sleeping.load() == 0) return;
    std::lock_guard<std::mutex> lock(sleep_mutex);
    room_in_window.notify_all();
  };
  // Waking the sleeping workers after every delivery would wake them once per item when
  // the calling thread is the slower side; every quarter of the window lets each of them
  // take several items per wake, and they are woken at once whenever the calling thread
  // itself has to wait.
  const std::size_t wake_step = std::max<std::size_t>(1, window / 4);

  const auto worker = [&] {
    for (;;) {
      std::size_t index = next_start.load();
      for (;;) {
        if (stop.load() || index >= count) return;
        if (index >= next_deliver.load() + window) {
          std::unique_lock<std::mutex> lock(sleep_mutex);
          workers_sleeping.fetch_add(1);
          room_in_window.wait(lock, [&] {
            const std::size_t start = next_start.load();
            return stop.load() || start >= count || start < next_deliver.load() + window;
          });
          workers_sleeping.fetch_sub(1);
          index = next_start.load();
          continue;
        }
        if (next_start.compare_exchange_weak(index, index + 1)) break;
      }
      Slot& slot = slots[index % window];
      Result result = work(index);
      slot.result.reset();  // the result delivered window places before
      slot.result.emplace(std::move(result));
      slot.ready.store(true);
      done.fetch_add(1);
      if (deliverer_sleeping.load()) {
        std::lock_guard<std::mutex> lock(sleep_mutex);
        result_ready.notify_one();
      }
    }
  };

  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(workers));
  for (int t = 0; t < workers; ++t) threads.emplace_back(worker);

  bool complete = true;
  for (std::size_t index = 0; index < count;) {
    Slot& slot = slots[index % window];
    // A result of a few microseconds is often about to come: a few microseconds of
    // reading the flag first, which costs less than going to sleep and being woken.
    for (int spin = 0; spin < 4096 && !slot.ready.load(); ++spin) {
    }
    if (!slot.ready.load()) {
      wake_workers();
      {
        std::unique_lock<std::mutex> lock(sleep_mutex);
        deliverer_sleeping.store(true);
        result_ready.wait_for(lock, std::chrono::milliseconds(100),
                              [&] { return slot.ready.load(); });
        deliverer_sleeping.store(false);
      }
      tick(done.load());
      continue;
    }
    // The result stays in its slot until the worker that takes the slot next replaces it:
    // its memory is freed there, not on this thread, which all the others wait for.
    const bool delivered = deliver(index, *slot.result);
    slot.ready.store(false);
    tick(done.load());
    ++index;
    next_deliver.store(index);
    if (!delivered) {
      stop.store(true);
      complete = false;
      break;
    }
    if (index % wake_step == 0) wake_workers();
  }
  stop.store(true);
  {
    std::lock_guard<std::mutex> lock(sleep_mutex);
    room_in_window.notify_all();
  }
  for (std::thread& thread : threads) thread.join();
  return complete;
}

}  // namespace quilmera

#endif  // QUILMERA_BATCH_JOB_QUEUE_H

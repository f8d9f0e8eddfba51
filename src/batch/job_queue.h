// job_queue.h -- work items run on several threads, their results handed on in order.
//
// run_in_order runs work(0), work(1), ... work(count - 1) on `workers` threads and gives
// each result to deliver(i, result) on the calling thread, in index order, whatever order
// the items finish in. A reorder buffer holds the results that finished before an
// earlier one; no item is started more than `window` places ahead of the next one to be
// delivered, so at most `window` results are held at once, however many items there are.
// While it waits the calling thread calls tick(finished) about every 100 ms and after
// every delivery, for a progress display.
#ifndef QUILMERA_BATCH_JOB_QUEUE_H
#define QUILMERA_BATCH_JOB_QUEUE_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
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
  std::mutex mutex;
  std::condition_variable may_start;  // a worker waits for room in the window
  std::condition_variable finished;   // the calling thread waits for the next result
  std::size_t next_start = 0;
  std::size_t next_deliver = 0;
  std::size_t done = 0;
  bool stop = false;
  std::map<std::size_t, Result> ready;

  auto worker = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      may_start.wait(lock, [&] {
        return stop || next_start >= count || next_start < next_deliver + window;
      });
      if (stop || next_start >= count) return;
      const std::size_t index = next_start++;
      lock.unlock();
      Result result = work(index);
      lock.lock();
      ready.emplace(index, std::move(result));
      ++done;
      finished.notify_one();
    }
  };

  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(workers));
  for (int t = 0; t < workers; ++t) threads.emplace_back(worker);

  bool complete = true;
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (next_deliver < count) {
      const auto found = ready.find(next_deliver);
      if (found == ready.end()) {
        finished.wait_for(lock, std::chrono::milliseconds(100));
        const std::size_t finished_so_far = done;
        lock.unlock();
        tick(finished_so_far);
        lock.lock();
        continue;
      }
      Result result = std::move(found->second);
      ready.erase(found);
      const std::size_t index = next_deliver;
      const std::size_t finished_so_far = done;
      lock.unlock();
      const bool delivered = deliver(index, result);
      tick(finished_so_far);
      lock.lock();
      ++next_deliver;
      if (!delivered) {
        stop = true;
        complete = false;
        may_start.notify_all();
        break;
      }
      may_start.notify_all();
    }
  }
  for (std::thread& thread : threads) thread.join();
  return complete;
}

}  // namespace quilmera

#endif  // QUILMERA_BATCH_JOB_QUEUE_H

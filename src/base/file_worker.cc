/*
 * Hands jobs from any thread to one detached worker through a locked queue, which is what keeps
 * them in order.
 */
#include "base/file_worker.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quarvel::base {
namespace {

struct Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Job> jobs;
};

void serve(Queue& queue) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(queue.mutex);
      // The condition is checked under the lock, so a job posted before the wait begins is not
      // missed.
      queue.ready.wait(lock, [&] { return !queue.jobs.empty(); });
      job = std::move(queue.jobs.front());
      queue.jobs.pop_front();
    }
    // Runs with the lock released, so others can post meanwhile, even the job itself.
    job();
  }
}

}  // namespace

void post_to_file_worker(Job job) {
  // Never destroyed: the thread may still wait on it while the process ends.
  static Queue* const queue = [] {
    auto* made = new Queue;
    std::thread([made] { serve(*made); }).detach();
    return made;
  }();
  {
    std::lock_guard lock(queue->mutex);
    queue->jobs.push_back(std::move(job));
  }
  queue->ready.notify_one();
}

}  // namespace quarvel::base

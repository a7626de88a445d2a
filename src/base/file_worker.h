#pragma once

// Whole-file reads and writes that a page asks for can take seconds (a
// large file, a slow disk); they run here, away from the UI thread, one at a
// time in the order posted, so a page's file calls keep their order and only
// one large file is held in memory at once.

#include <functional>

namespace quarvel::base {

using Job = std::function<void()>;
// Where such work runs: the file worker in the shell, the caller's own
// thread in tests (an empty function means the same).
using RunJob = std::function<void(Job)>;

// Runs `job` where `where` says, or at once when it is empty.
inline void run_job(const RunJob& where, Job job) {
  if (where) return where(std::move(job));
  job();
}

// Posts to the process's one file worker thread, started on first use and
// left to end with the process. A job must not throw.
void post_to_file_worker(Job job);

}  // namespace quarvel::base

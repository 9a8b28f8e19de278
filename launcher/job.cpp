#include "launcher/job.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/os/job_process.h"
#include "runtime/log.h"

namespace nx::launcher {

namespace {

// The caption of the line being handled, kept between lines so that it is not made anew
// for each.
thread_local std::string t_caption;

void handle_line(Job& job, std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  if (text.empty()) return;
  float value = 0.0f;
  if (text.compare(0, 8, "progress") == 0 && parse_progress(std::string(text), value, t_caption)) {
    // NaN compares false both ways and would slip past the clamp.
    value = std::isnan(value) ? 0.0f : value < 0.0f ? 0.0f : value > 1.0f ? 1.0f : value;
    job.progress.store(value);
    if (!t_caption.empty()) {
      std::lock_guard lock(job.mutex);
      job.caption.assign(t_caption);
    }
    return;
  }
  std::string line(text);
  nx::log("launcher: setup: %s", line.c_str());
  std::lock_guard lock(job.mutex);
  job.last_lines.push_back(std::move(line));
  if (job.last_lines.size() > Job::kKeptLines) job.last_lines.erase(job.last_lines.begin());
}

struct WorkerArgs {
  Job* job;
  std::vector<std::string> args;
};

// Hands every complete line of `pending` from `from` on to the job and drops them.
void drain_lines(Job& job, std::string& pending, std::size_t from) {
  std::size_t start = 0;
  const std::string_view all(pending);
  for (std::size_t lf; (lf = all.find('\n', from)) != std::string::npos; from = start) {
    handle_line(job, all.substr(start, lf - start));
    start = lf + 1;
  }
  // A child that never ends its line must not fill our memory.
  while (pending.size() - start >= Job::kMaxPending) {
    handle_line(job, all.substr(start, Job::kMaxPending));
    start += Job::kMaxPending;
  }
  pending.erase(0, start);
}

void worker(void* p) {
  WorkerArgs* w = static_cast<WorkerArgs*>(p);
  Job& job = *w->job;
  int result = 1;
  plat::JobChild child;
  int error = 0;
  if (!plat::job_start(w->args, child, error)) {
    job.line("error: couldn't start " + w->args[0] + " (error " + std::to_string(error) + ")");
  } else {
    job.job_object.store(child.pid);
    // A cancel that came before the child existed found nothing to end.
    if (job.cancel_requested.load()) plat::job_kill(child.pid);
    std::string pending;
    char block[4096];
    for (std::uint64_t n; (n = plat::job_read(child, block, sizeof block)) > 0;) {
      const std::size_t scanned = pending.size();
      pending.append(block, n);
      drain_lines(job, pending, scanned);
    }
    if (!pending.empty()) handle_line(job, pending);
    result = plat::job_wait(child);
    job.job_object.store(0);
  }
  job.exit_code.store(job.cancel_requested.load() ? 2 : result);
  delete w;
  job.running.store(0);
}

}  // namespace

Job::~Job() {
  if (running.load()) cancel();
  if (thread) plat::join_thread(thread);
  thread = nullptr;
}

void Job::start(const std::vector<std::string>& args) {
  if (running.load()) return;
  if (thread) {
    plat::join_thread(thread);
    thread = nullptr;
  }
  {
    std::lock_guard lock(mutex);
    caption = "Starting";
    last_lines.clear();
  }
  progress.store(0.0f);
  exit_code.store(-1);
  running.store(1);
  cancel_requested.store(0);
  started_ns = plat::monotonic_ns();
  std::vector<std::string> copy = args;
  if (copy.empty()) copy.push_back("");
  const std::string program = copy[0];
  auto* w = new WorkerArgs{this, std::move(copy)};
  thread = plat::start_thread(worker, w, 0);
  if (!thread) {
    delete w;
    line("error: couldn't start " + program + " (no worker thread)");
    exit_code.store(1);
    running.store(0);
  }
}

void Job::line(std::string text) { handle_line(*this, text); }

void Job::cancel() {
  cancel_requested.store(1);
  if (int pid = job_object.load(); pid > 0) plat::job_kill(pid);
}

}  // namespace nx::launcher

#include "qelm/arm_stop_lane.h"

#include <pthread.h>
#include <sched.h>

#include <system_error>

namespace orvane::qelm {

ArmStopLane::ArmStopLane(std::atomic<uint64_t>& ended) : ended_(ended) {
  AddThread();
  std::unique_lock<std::mutex> lock(mu_);
  ready_.wait(lock, [&] { return waiting_ > 0; });
}

ArmStopLane::~ArmStopLane() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closing_ = true;
  }
  work_.notify_all();
  // No thread is added any more: Start is not called during destruction.
  for (auto& thread : threads_) thread.join();
}

// The thread is made outside the lock, which the lane's stops need.
void ArmStopLane::AddThread() {
  std::thread thread([this] { Serve(); });
  std::lock_guard<std::mutex> lock(mu_);
  threads_.push_back(std::move(thread));
}

void ArmStopLane::Serve() {
  // Where the process may, a stop's thread runs ahead of every ordinary
  // thread: beside a busy loop on every core, a woken thread of ordinary
  // priority still waits tens of milliseconds for a core now and then. It only
  // sends, waits and polls, so it never keeps a core from the others. Where
  // the process may not, it keeps the ordinary priority.
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_FIFO);
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    ++waiting_;
    ready_.notify_all();
    work_.wait(lock, [&] { return closing_ || !queue_.empty(); });
    --waiting_;
    if (queue_.empty()) return;  // closing, with nothing left to send
    auto [number, stop] = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    std::exception_ptr error;
    try {
      stop();
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    done_.emplace_back(number, error);
  }
}

void ArmStopLane::Start(std::function<void()> stop) {
  bool spare;
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.emplace_back(++last_, std::move(stop));
    ++untaken_;
    spare = waiting_ > queue_.size();
  }
  work_.notify_one();
  if (spare) return;
  // Made once the stop is handed over. Without it the next stop waits for a
  // thread of this lane to end its stop, as it still can.
  try {
    AddThread();
  } catch (const std::system_error&) {
  }
}

std::optional<bool> ArmStopLane::Ended(std::vector<std::exception_ptr>& errors) {
  std::vector<std::pair<uint64_t, std::exception_ptr>> done;
  uint64_t last;
  {
    std::lock_guard<std::mutex> lock(mu_);
    done.swap(done_);
    untaken_ -= done.size();
    last = last_;
  }
  std::optional<bool> last_stopped;
  for (auto& [number, error] : done) {
    if (error) errors.push_back(error);
    if (number == last) last_stopped = !error;
    ended_.fetch_add(1);
  }
  return last_stopped;
}

bool ArmStopLane::InFlight() const {
  std::lock_guard<std::mutex> lock(mu_);
  return untaken_ > 0;
}

std::vector<std::thread::id> ArmStopLane::thread_ids() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::thread::id> ids;
  for (const auto& thread : threads_) ids.push_back(thread.get_id());
  return ids;
}

std::size_t ArmStopLane::waiting() const {
  std::lock_guard<std::mutex> lock(mu_);
  return waiting_;
}

}  // namespace orvane::qelm

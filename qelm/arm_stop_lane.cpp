#include "qelm/arm_stop_lane.h"

#include <algorithm>
#include <system_error>

#include "base/realtime.h"

namespace orvane::qelm {

ArmStopLane::ArmStopLane(std::atomic<uint64_t>& ended) : ended_(ended) {
  AddThread();
  std::unique_lock<std::mutex> lock(mu_);
  ready_.wait(lock, [&] { return !waiters_.empty(); });
}

ArmStopLane::~ArmStopLane() {
  Close();
  // No thread is added any more: Start is not called during destruction.
  for (auto& thread : threads_) thread.join();
}

void ArmStopLane::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  closing_ = true;
  // Under the lock: a waiter that wakes leaves, and its record with it.
  for (Waiter* waiter : waiters_) waiter->wake.notify_one();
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
  // the process may not, it keeps the ordinary priority, and a thread made
  // for the next stop may well run before a waiting one that was woken: hence
  // each stop is handed to a waiting thread of its own.
  base::RunAtRealTime();
  base::NameThread(pthread_self(), "qelm-stop");
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    Job job;
    if (!queue_.empty()) {  // asked for while every thread was busy
      job = std::move(queue_.front());
      queue_.pop_front();
    } else {
      if (closing_) return;
      Waiter me;
      waiters_.push_back(&me);
      ready_.notify_all();
      me.wake.wait(lock, [&] { return me.job || closing_; });
      if (!me.job) {  // closing, with nothing handed over
        waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &me));
        return;
      }
      job = std::move(*me.job);
    }
    lock.unlock();
    const uint64_t number = job.first;
    bool gave_up = false;
    std::exception_ptr error;
    try {
      job.second([&] { return gave_up = gave_up || GiveUpSending(number); });
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    done_.push_back({number, gave_up ? nullptr : error, gave_up});
  }
}

bool ArmStopLane::GiveUpSending(uint64_t number) {
  std::lock_guard<std::mutex> lock(mu_);
  if (closing_ && sending_ != number) return true;
  sending_ = number;
  return false;
}

void ArmStopLane::Start(Stop stop) {
  bool spare;
  {
    std::lock_guard<std::mutex> lock(mu_);
    Job job(++last_, std::move(stop));
    ++untaken_;
    if (waiters_.empty()) {
      queue_.push_back(std::move(job));
      spare = false;
    } else {
      Waiter* waiter = waiters_.front();
      waiters_.pop_front();
      waiter->job = std::move(job);
      waiter->wake.notify_one();
      spare = !waiters_.empty();
    }
  }
  if (spare) return;
  // Made once the stop is handed over. Without it the next stop waits for a
  // thread of this lane to end its stop, as it still can.
  try {
    AddThread();
  } catch (const std::system_error&) {
  }
}

std::optional<bool> ArmStopLane::Ended(std::vector<std::exception_ptr>& errors) {
  std::vector<Outcome> done;
  uint64_t last;
  {
    std::lock_guard<std::mutex> lock(mu_);
    done.swap(done_);
    untaken_ -= done.size();
    last = last_;
  }
  std::optional<bool> last_stopped;
  for (const Outcome& outcome : done) {
    if (outcome.error) errors.push_back(outcome.error);
    if (outcome.number == last) last_stopped = !outcome.error && !outcome.gave_up;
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
  return waiters_.size();
}

}  // namespace orvane::qelm

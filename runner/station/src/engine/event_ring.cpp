#include "event_ring.h"

namespace kt5810station {

namespace {

// Ids are taken from the database a block at a time, so that an event costs no write of the counter; a
// station that ends gives the rest back, one that is killed leaves it unused (its readers are told of a
// gap, as some of the ids it gave may be lost with it).
constexpr std::uint64_t kIdBlock = 10000;

}  // namespace

void EventRing::seed(std::vector<Event> newestFirst) {
  std::lock_guard<std::mutex> lock(mutex_);
  next_ = reserve_(kIdBlock);
  reservedEnd_ = next_ + kIdBlock;
  std::deque<Event> tail;
  size_t bytes = 0;
  std::uint64_t expect = next_ - 1;
  for (Event& e : newestFirst) {
    const size_t size = e.data.size() + e.type.size();
    if (e.id != expect || tail.size() >= capacity_ || bytes + size > maxBytes_) break;
    bytes += size;
    tail.push_front(std::move(e));
    --expect;
  }
  if (tail.empty()) return;
  held_ = std::move(tail);
  bytes_ = bytes;
  firstHeld_ = held_.front().id;
}

std::uint64_t EventRing::push(const std::string& type, std::string data) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (next_ == reservedEnd_) {
    next_ = reserve_(kIdBlock);
    reservedEnd_ = next_ + kIdBlock;
  }
  Event e{next_++, type, std::move(data)};
  bytes_ += e.data.size() + e.type.size();
  held_.push_back(std::move(e));
  while (held_.size() > capacity_ || (bytes_ > maxBytes_ && held_.size() > 1)) {
    bytes_ -= held_.front().data.size() + held_.front().type.size();
    held_.pop_front();
  }
  firstHeld_ = held_.front().id;
  added_.notify_all();
  return held_.back().id;
}

Events EventRing::after(std::uint64_t after, size_t max, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto newer = [&] { return !held_.empty() && held_.back().id > after; };
  if (!newer()) added_.wait_for(lock, wait, [&] { return newer() || woken_; });
  Events out;
  if (held_.empty()) return out;
  // Ids run on without a hole inside the ring; the asked id is older than what is held when the one after
  // it is gone.
  if (after + 1 < firstHeld_) {
    out.gap = true;
    out.firstHeld = firstHeld_;
  }
  const std::uint64_t from = after < firstHeld_ ? firstHeld_ : after + 1;
  for (size_t i = static_cast<size_t>(from - firstHeld_); i < held_.size() && out.events.size() < max; ++i)
    out.events.push_back(held_[i]);
  return out;
}

std::uint64_t EventRing::lastId() {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_.empty() ? 0 : held_.back().id;
}

void EventRing::wake() {
  std::lock_guard<std::mutex> lock(mutex_);
  woken_ = true;
  added_.notify_all();
}

}  // namespace kt5810station

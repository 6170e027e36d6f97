// A fixed byte buffer allocated once (at open or by viSetBuf): data lives in [head, tail).
#pragma once

#include <cstring>
#include <memory>

#include "visa.h"

namespace visa {

class ByteBuffer {
 public:
  void allocate(size_t capacity) {
    data_.reset(new ViByte[capacity]);
    capacity_ = capacity;
    clear();
  }
  size_t capacity() const { return capacity_; }
  size_t size() const { return tail_ - head_; }
  bool empty() const { return head_ == tail_; }
  bool full() const { return size() == capacity_; }
  void clear() { head_ = tail_ = 0; }

  const ViByte* data() const { return data_.get() + head_; }
  void consume(size_t n) {
    head_ += n;
    if (head_ == tail_) clear();
  }
  ViByte take() {
    ViByte b = data_[head_];
    consume(1);
    return b;
  }

  // Free room at the end, after moving the data to the front when that makes room.
  ViByte* space() {
    if (tail_ == capacity_ && head_ > 0) {
      std::memmove(data_.get(), data_.get() + head_, size());
      tail_ -= head_;
      head_ = 0;
    }
    return data_.get() + tail_;
  }
  size_t spaceSize() {
    space();
    return capacity_ - tail_;
  }
  void commit(size_t n) { tail_ += n; }
  size_t append(const ViByte* p, size_t n) {
    size_t room = spaceSize();
    if (n > room) n = room;
    std::memcpy(space(), p, n);
    commit(n);
    return n;
  }

 private:
  std::unique_ptr<ViByte[]> data_;
  size_t capacity_ = 0;
  size_t head_ = 0;
  size_t tail_ = 0;
};

}  // namespace visa

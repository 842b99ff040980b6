// Request bodies that are read piece by piece while they are sent (file
// uploads), so that a large body is never held in memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace client {

class BodySource {
 public:
  virtual ~BodySource() = default;
  // The exact number of bytes the body holds (the Content-Length).
  virtual int64_t size() const = 0;
  // Starts (again) from the first byte, before every attempt. False when
  // that is impossible; failure() then says why.
  virtual bool rewind() = 0;
  // Copies up to `n` next bytes into `buf` and returns how many; 0 once
  // size() bytes were given; -1 aborts the transfer (failure() says why).
  virtual long long read(char* buf, size_t n) = 0;
  // Why the body could not be given whole; empty when it was not refused.
  virtual std::string failure() const = 0;
};

// A body held in memory.
class StringBody final : public BodySource {
 public:
  explicit StringBody(std::string data) : data_(std::move(data)) {}
  int64_t size() const override { return static_cast<int64_t>(data_.size()); }
  bool rewind() override {
    pos_ = 0;
    return true;
  }
  long long read(char* buf, size_t n) override {
    const size_t k = std::min(n, data_.size() - pos_);
    data_.copy(buf, k, pos_);
    pos_ += k;
    return static_cast<long long>(k);
  }
  std::string failure() const override { return ""; }

 private:
  std::string data_;
  size_t pos_ = 0;
};

}  // namespace client

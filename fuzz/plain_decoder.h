// A second decoder, written apart from the codec and kept deliberately plain:
// one byte at a time, positions as 64-bit indexes, every read of the packed
// stream and every store into the output checked, no fast path and no shared
// code with the library beyond the status type. The differential target holds
// the library's decoder to it, so that speed work on the library can never
// change a result or a damage verdict unnoticed.
//
// The damage rule it implements is the library's contract: decoding stops
// with status::damaged at the first point where a byte would be taken at an
// offset at or past the end of the packed stream (the load of the next flag
// byte right after bit 7 is taken counts as taking a byte, even when no
// further bit is needed), or stored at a position at or past the declared
// size plus the 65,536 bytes of slack. The extension bytes of a length code
// are summed in 64 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec.h"
#include "fuzz_support.h"

namespace zpk_fuzz {

struct plain_result {
  zpk::status st = zpk::status::ok;
  std::uint32_t bufall = 0;
  std::size_t consumed = 0;       // packed bytes taken
  std::vector<std::uint8_t> out;  // every position stored, tail byte included
};

class plain_decoder {
 public:
  // table is workspace of 65,536 entries, reused from call to call.
  plain_decoder(const std::uint8_t* packed, std::size_t size, std::uint64_t* table)
      : in_(packed), size_(size), table_(table) {}

  plain_result run() {
    plain_result r;
    if (size_ < 9) {
      r.st = zpk::status::too_small;
      return r;
    }
    if (in_[0] != 0) {
      r.st = zpk::status::unknown_method;
      return r;
    }
    r.bufall = declared_size(in_);
    capacity_ = std::uint64_t{r.bufall} + 65536;
    std::memset(table_, 0, 65536 * sizeof *table_);
    cp_ = 5;
    r.st = decode(r.bufall) ? zpk::status::ok : zpk::status::damaged;
    r.consumed = cp_;
    r.out = std::move(out_);
    return r;
  }

 private:
  bool take(std::uint8_t& b) {
    if (cp_ >= size_) return false;
    b = in_[cp_++];
    return true;
  }

  bool store(std::uint8_t b) {
    if (out_.size() >= capacity_) return false;
    out_.push_back(b);
    return true;
  }

  bool copy_from(std::uint64_t mp) {
    FUZZ_CHECK(mp < out_.size());  // a prediction only names bytes already produced
    return store(out_[mp]);
  }

  bool bit(unsigned& b) {
    b = (byteb_ >> cbit_) & 1u;
    if (++cbit_ == 8) {
      cbit_ = 0;
      if (!take(byteb_)) return false;
    }
    return true;
  }

  std::uint32_t context() const {
    const std::size_t rp = out_.size();
    return std::uint32_t{out_[rp - 2]} * 256 + out_[rp - 1];
  }

  // A literal: its position is entered in the table, then its byte is taken.
  bool literal() {
    table_[context()] = out_.size();
    std::uint8_t b = 0;
    return take(b) && store(b);
  }

  bool length(std::uint64_t& n) {
    unsigned b = 0;
    if (!bit(b)) return false;
    if (b == 0) {
      n = 0;
      return true;
    }
    unsigned a = 0;
    for (int i = 0; i < 2; ++i) {
      if (!bit(b)) return false;
      a = a * 2 + b;
    }
    if (a < 3) {
      n = a + 1;
      return true;
    }
    unsigned c = 0;
    for (int i = 0; i < 3; ++i) {
      if (!bit(b)) return false;
      c = c * 2 + b;
    }
    if (c < 7) {
      n = c + 4;
      return true;
    }
    n = 11;
    std::uint8_t e = 0;
    do {
      if (!take(e)) return false;
      n += e;
    } while (e == 255);
    return true;
  }

  bool run_from_prediction() {
    const std::uint32_t cq = context();
    std::uint64_t mp = table_[cq];
    table_[cq] = out_.size();
    if (!copy_from(mp++)) return false;
    std::uint64_t extra = 0;
    if (!length(extra)) return false;
    for (std::uint64_t i = 0; i < extra; ++i) {
      if (!copy_from(mp++)) return false;
    }
    return true;
  }

  bool decode(std::uint32_t bufall) {
    std::uint8_t b = 0;
    for (int i = 0; i < 3; ++i) {
      if (!take(b) || !store(b)) return false;
    }
    if (!take(byteb_)) return false;
    cbit_ = 0;
    while (out_.size() < bufall) {
      unsigned first = 0;
      if (!bit(first)) return false;
      if (first == 0) {
        if (!literal() || !literal()) return false;
        continue;
      }
      unsigned second = 0;
      if (!bit(second)) return false;
      if (second == 0 && !literal()) return false;
      if (!run_from_prediction()) return false;
    }
    return true;
  }

  const std::uint8_t* in_;
  std::size_t size_;
  std::size_t cp_ = 0;
  std::uint64_t capacity_ = 0;
  std::uint64_t* table_;
  std::vector<std::uint8_t> out_;
  std::uint8_t byteb_ = 0;
  unsigned cbit_ = 0;
};

inline plain_result plain_unpack(const std::uint8_t* packed, std::size_t size) {
  static std::vector<std::uint64_t> table(65536);
  return plain_decoder(packed, size, table.data()).run();
}

}  // namespace zpk_fuzz

#pragma once
// What a thread keeps for its connections between uses, so that serving request after request
// allocates nothing while an idle connection holds none of it: the exchanges a busy connection
// borrows, and the blocks a parked one lives in.
#include <cstddef>
#include <memory>

#include "http/request_reader.hpp"
#include "http/response_writer.hpp"
#include "server/input_buffer.hpp"

namespace server {

// What a busy connection needs besides its socket. A connection borrows one when it wakes and
// gives it back when it parks or ends: the thread keeps a few, emptied and with their small room
// only.
struct Exchanges {
  InputBuffer input;
  http::RequestReader reader;
  http::BufferedResponseWriter writer{false, 11};
};

class SpareExchanges {
 public:
  static std::unique_ptr<Exchanges> borrow();
  // Empties `exchanges`, giving its large room back, and keeps it when there are few spare.
  static void giveBack(std::unique_ptr<Exchanges> exchanges);
};

// The blocks a parked connection lives in (its idle state and its wait), given back when it wakes
// and kept by the thread for the next connection to park: clients that send request after
// request then cost no allocation, however many the loop wakes in one turn. A block is only
// handed out again for exactly its own size, so a parked connection never holds more than it
// needs; the thread keeps a bounded number of each size.
class ParkingBlocks {
 public:
  static void* take(std::size_t size);
  static void giveBack(void* memory, std::size_t size);
};

// Allocates exactly what is asked for, from the thread's parking blocks. Asio otherwise hands an
// operation a recycled block of any larger earlier one, which a parked connection's wait would
// then hold for as long as it is idle.
template <typename T>
struct ExactAllocator {
  using value_type = T;
  ExactAllocator() = default;
  template <typename U>
  ExactAllocator(const ExactAllocator<U>&) {}
  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    return static_cast<T*>(ParkingBlocks::take(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) { ParkingBlocks::giveBack(p, n * sizeof(T)); }
  bool operator==(const ExactAllocator&) const = default;
};

}  // namespace server

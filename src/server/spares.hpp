#pragma once
// What a thread keeps for its connections between uses, so that serving request after request
// allocates nothing while an idle connection holds none of it: the exchanges a busy connection
// borrows, and the blocks a parked one lives in.
#include <boost/asio/bind_allocator.hpp>
#include <cstddef>
#include <memory>
#include <utility>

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
  http::BufferedResponseWriter writer{/*head=*/false, /*version=*/11};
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
  // How many blocks the thread has handed out and not had back: two per parked connection (the
  // connection and its read or wait), for a test to count.
  static std::size_t held();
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

// `handler`, for an operation a parked connection waits on: its memory comes from the parking
// blocks, exactly as large as the operation. Every parked operation is made with it
// (tests/server/parking_test.cpp counts what an idle connection holds).
template <typename Handler>
auto whileParked(Handler&& handler) {
  return boost::asio::bind_allocator(ExactAllocator<void>(), std::forward<Handler>(handler));
}

}  // namespace server

#include "server/spares.hpp"

#include <array>
#include <new>
#include <vector>

namespace server {
namespace {

// ---- spare exchanges ------------------------------------------------------------------------

// As many as connections of one thread are usually busy at once.
constexpr std::size_t kExchangesKept = 8;

std::vector<std::unique_ptr<Exchanges>>& spareExchanges() {
  thread_local std::vector<std::unique_ptr<Exchanges>> spare = [] {
    std::vector<std::unique_ptr<Exchanges>> empty;
    empty.reserve(kExchangesKept);
    return empty;
  }();
  return spare;
}

// ---- parking blocks -------------------------------------------------------------------------

// Enough for every connection one turn of the loop can wake (Asio takes up to 128 events per
// wait) to wake and park again before any block is freed.
constexpr std::size_t kBlocksPerSize = 256;

struct Stack {
  std::size_t size = 0;  // 0: not used yet
  std::vector<void*> blocks;
};

struct KeptBlocks {
  std::array<Stack, 4> stacks;  // a parked connection, its read, its wait, its turn's end
  std::size_t handedOut = 0;    // blocks taken and not given back
  Stack* stackFor(std::size_t size) {
    for (Stack& stack : stacks)
      if (stack.size == size) return &stack;
    for (Stack& stack : stacks) {
      if (stack.size == 0) {
        stack.size = size;
        stack.blocks.reserve(kBlocksPerSize);
        return &stack;
      }
    }
    return nullptr;
  }
  ~KeptBlocks() {
    for (Stack& stack : stacks)
      for (void* block : stack.blocks) ::operator delete(block, stack.size);
  }
};

KeptBlocks& keptBlocks() {
  thread_local KeptBlocks blocks;
  return blocks;
}

}  // namespace

std::unique_ptr<Exchanges> SpareExchanges::borrow() {
  std::vector<std::unique_ptr<Exchanges>>& spare = spareExchanges();
  if (spare.empty()) return std::make_unique<Exchanges>();
  std::unique_ptr<Exchanges> taken = std::move(spare.back());
  spare.pop_back();
  return taken;
}

void SpareExchanges::giveBack(std::unique_ptr<Exchanges> exchanges) {
  exchanges->input.release();
  exchanges->reader.next();
  exchanges->writer.reset({.head = false, .version = 11});
  std::vector<std::unique_ptr<Exchanges>>& spare = spareExchanges();
  if (spare.size() < kExchangesKept) spare.push_back(std::move(exchanges));
}

void* ParkingBlocks::take(std::size_t size) {
  KeptBlocks& kept = keptBlocks();
  ++kept.handedOut;
  for (Stack& stack : kept.stacks) {
    if (stack.size == size && !stack.blocks.empty()) {
      void* block = stack.blocks.back();
      stack.blocks.pop_back();
      return block;
    }
  }
  return ::operator new(size);
}

void ParkingBlocks::giveBack(void* memory, std::size_t size) {
  KeptBlocks& kept = keptBlocks();
  --kept.handedOut;
  if (Stack* stack = kept.stackFor(size); stack != nullptr && stack->blocks.size() < kBlocksPerSize) {
    stack->blocks.push_back(memory);
    return;
  }
  ::operator delete(memory, size);
}

std::size_t ParkingBlocks::held() {
  return keptBlocks().handedOut;
}

}  // namespace server

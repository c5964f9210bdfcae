#pragma once
// The one rule for the room a reader, writer or field list keeps between requests: emptied, it
// keeps its room for the next request, so that a connection answers request after request without
// allocating, unless that room grew past kKeptRoom bytes, which goes back at once: a rare large
// request leaves no large block behind in the exchanges its thread keeps (server/spares.hpp).
#include <cstddef>

namespace http {

inline constexpr std::size_t kKeptRoom = 4096;

// The bytes `container`'s room takes.
template <typename Container>
std::size_t roomOf(const Container& container) {
  return container.capacity() * sizeof(typename Container::value_type);
}

// Empties `container` (a std::string or std::vector), keeping its room unless it is too large.
template <typename Container>
void emptyKeepingRoom(Container& container) {
  if (roomOf(container) > kKeptRoom)
    Container().swap(container);
  else
    container.clear();
}

// Gives back what `container` holds beyond its contents when its room is too large to keep.
template <typename Container>
void shrinkToKeptRoom(Container& container) {
  if (roomOf(container) > kKeptRoom) container.shrink_to_fit();
}

}  // namespace http

#pragma once
// The decoder's one failure result.
#include <string>

namespace descriptor {

// Why a descriptor could not be decoded.
struct DecodeError {
  std::string message;  // one of the decoder's messages, e.g. "EOF"
};

}  // namespace descriptor

#pragma once
// Conditional request headers for content that carries no validators: no entity tag and no
// modification time, so only the "*" forms can ever match.
#include "http/handler.hpp"

namespace file_server {

enum class Precondition {
  Proceed,      // serve the content
  NotModified,  // answer 304
  Failed,       // answer 412
};

struct PreconditionResult {
  Precondition outcome = Precondition::Proceed;
  bool useRange = true;  // false when an If-Range makes the Range header moot
};

// If-Match, then If-None-Match, then If-Range. If-Modified-Since and If-Unmodified-Since have no
// date to compare against and are ignored.
PreconditionResult checkPreconditions(const http::Request& request);

}  // namespace file_server

#pragma once
// Which characters a quoted value may show as they are: Unicode letters, marks, numbers,
// punctuation and symbols. The table is generated; see unicode_printable_table.cpp.
#include <span>

namespace descriptor {

struct CodeRange {
  char32_t first;
  char32_t last;  // inclusive
};

// Sorted, disjoint ranges of the general categories L, M, N, P and S.
std::span<const CodeRange> printableRanges();

}  // namespace descriptor

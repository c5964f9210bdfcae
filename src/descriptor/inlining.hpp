#pragma once
// The reader's two inlining controls, spelt here alone.
//
// A start tag, its attributes, their names and values are read in one pass: the scanners
// (xml_scan.hpp) and the reader's attribute steps are forced inline into that loop so that
// positions and the parts of a name stay in registers across them, where GCC's own choice leaves
// some out of line. The rare paths that leave the loop (a name that is not plain ASCII, a value
// that needs decoding, a buffer that must grow) are kept out of line so that they do not crowd
// it. Measured by callgrind on a warm pass over the 1 MB benchmark descriptor: 13 % more
// instructions with the first left to GCC, 0.3 % more with the second.
#define APIDOC_FORCE_INLINE [[gnu::always_inline]] inline
#define APIDOC_NO_INLINE [[gnu::noinline]]

/*
 * Builds multipart delimiters in the caller's buffer, drawing each random digit from the shared
 * R250 generator.
 */
#include "toolkit/http/multipart_boundary.h"

#include "toolkit/core/char_builder.h"
#include "toolkit/crypto/r250.h"

void generateBoundary(CharBuilder& out) {
  out.clear();
  out.appendFill('-', 12);
  for (int i = 0; i < 12; ++i) {
    out.appendChar('0');
    out.appendChar(static_cast<char>('0' + R250::randomInRange(0, 9)));
  }
}

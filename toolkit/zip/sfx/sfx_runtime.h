#pragma once
// SfxRuntime: the built-in housing of the self-extracting executables, a
// Windows GUI program (PE32) kept in this library as raw deflate data.
class ByteBuffer;

class SfxRuntime {
 public:
  virtual ~SfxRuntime() = default;
  // Appends the inflated housing to out; false when it cannot be inflated.
  static bool getHousing(ByteBuffer& out);
};

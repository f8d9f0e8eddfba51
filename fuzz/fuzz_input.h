// fuzz_input.h -- reading a fuzzer's bytes as a data file, shared by both fuzz targets.
#ifndef QUILMERA_FUZZ_FUZZ_INPUT_H
#define QUILMERA_FUZZ_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "input/data_file.h"
#include "records.h"

namespace fuzz_input {

// Aborts, so that libFuzzer records the input, when an invariant does not hold.
inline void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant violated: %s\n", what);
    std::abort();
  }
}

// Reads data[0 .. size) as a data file. fmemopen reads the bytes in place and stops at
// size; an empty input is read from /dev/null, since fmemopen refuses a buffer of size 0.
inline quilmera::DataFile read_bytes(const std::uint8_t* data, std::size_t size) {
  std::FILE* in = size == 0 ? std::fopen("/dev/null", "r")
                            : fmemopen(const_cast<std::uint8_t*>(data), size, "r");
  require(in != nullptr, "the input stream opens");
  const quilmera::DataFile result = quilmera::read_data_stream(in);
  std::fclose(in);
  return result;
}

}  // namespace fuzz_input

#endif  // QUILMERA_FUZZ_FUZZ_INPUT_H

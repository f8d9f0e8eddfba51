// arguments.cpp -- conversion of the replication-count argument.
#include "driver/arguments.h"

#include <cstdint>
#include <cstring>

#include "driver/data_file.h"

int parse_replications(const char* text) {
  // atol reads what "%d" reads: leading white space, an optional sign and the digits up
  // to the first other character. The data file reader's integer conversion does exactly
  // that and saturates at the int limits instead of overflowing, so any number of further
  // digits changes nothing; a text without leading digits gives 0, as atol does.
  std::int32_t value = 0;
  bool overflow = false;
  if (scan_int_text(text, std::strlen(text), value, overflow) < 0) return 0;
  return value;
}

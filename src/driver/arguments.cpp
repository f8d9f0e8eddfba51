// arguments.cpp -- conversion of the replication-count argument and of the thread setting.
#include "driver/arguments.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "input/scan.h"

namespace quilmera {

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

bool parse_thread_count(const char* text, int& threads) {
  if (text == nullptr || *text == '\0') return false;
  long long value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + (*c - '0');
    if (value > INT_MAX) value = INT_MAX;  // held there: nothing overflows
  }
  if (value < 1) return false;
  threads = static_cast<int>(value);
  return true;
}

}  // namespace quilmera

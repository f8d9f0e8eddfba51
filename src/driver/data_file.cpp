// data_file.cpp -- the reader of the data file.
//
// Layout: the first line holds the level count and the criterion, converted as the scanf
// format "%d %f" converts them; whatever follows the criterion on that line is ignored,
// however long the line is. Then one record per level, converted as "%f %d %d" converts
// it: white space of any kind, line ends included, separates fields and records. A UTF-8
// byte-order mark at the very start is skipped. Everything after the last announced record
// is ignored.
//
// The conversions are this file's own, not scanf's: "%d" has undefined behaviour when the
// number does not fit an int, and the reader must be safe on any bytes. They follow the
// GNU C library's scanf character by character (which characters a conversion takes, which
// it leaves for the next one, and when it fails), and a number is converted to float by
// strtof, the library's correctly rounded conversion, so every value equals what scanf
// would store. Integers saturate at the limits of a 32-bit int and say so. Nothing is
// allocated: a number of any length is reduced, as it is read, to a fixed-size string of
// the same float value (see Mantissa below).
#include "driver/data_file.h"

#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

// White space as isspace() knows it in the "C" locale: what scanf skips.
bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

bool is_hex_digit(int c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// ASCII lower case only, as in the "C" locale.
int to_lower(int c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

// The bytes being read: a stream, or a piece of memory (for tests). Keeps a few bytes of
// push-back of its own, so a conversion can give back the character that ended it and
// the byte-order-mark check can give back what was not a mark.
//
// In line mode (the header) the source ends at the line end. (A NUL byte, where sscanf on
// the line would see the end of the string, stops every conversion just the same: it is
// neither white space nor part of a number.)
class Source {
 public:
  explicit Source(std::FILE* file) : file_(file) {}
  Source(const char* text, std::size_t length) : text_(text), length_(length) {}

  int get() {
    if (!line_mode_) return raw();
    if (line_end_read_) return EOF;
    const int c = raw();
    if (c == '\n' || c == EOF) {
      line_end_read_ = true;
      return EOF;
    }
    return c;
  }

  void unget(int c) {
    if (c != EOF && pending_count_ < pending_capacity) pending_[pending_count_++] = c;
  }

  // Skips the UTF-8 byte-order mark EF BB BF if the source starts with it.
  void skip_byte_order_mark() {
    constexpr int mark[3] = {0xEF, 0xBB, 0xBF};
    int seen[3];
    int count = 0;
    while (count < 3) {
      const int c = raw();
      if (c != mark[count]) {
        unget(c);
        break;
      }
      seen[count++] = c;
    }
    if (count == 3) return;
    while (count > 0) unget(seen[--count]);
  }

  void begin_line() { line_mode_ = true; }

  // Leaves line mode and discards what is left of the line, up to and including its end.
  void end_line() {
    line_mode_ = false;
    if (line_end_read_) return;
    int c;
    do c = raw();
    while (c != '\n' && c != EOF);
  }

  // Bytes taken from a memory source and not given back.
  long consumed() const { return static_cast<long>(position_) - pending_count_; }

 private:
  int raw() {
    if (pending_count_ > 0) return pending_[--pending_count_];
    if (file_ != nullptr) return std::getc(file_);
    if (position_ < length_) return static_cast<unsigned char>(text_[position_++]);
    return EOF;
  }

  static constexpr int pending_capacity = 4;
  std::FILE* file_ = nullptr;
  const char* text_ = nullptr;
  std::size_t length_ = 0;
  std::size_t position_ = 0;
  int pending_[pending_capacity] = {};
  int pending_count_ = 0;
  bool line_mode_ = false;
  bool line_end_read_ = false;
};

void skip_space(Source& in) {
  int c;
  do c = in.get();
  while (is_space(c));
  in.unget(c);
}

// The conversion "%d": optional sign, then decimal digits up to the first other character.
// The magnitude is held at one past the limit once it gets there, so nothing overflows.
bool scan_int(Source& in, std::int32_t& value, bool& overflow) {
  skip_space(in);
  int c = in.get();
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    c = in.get();
  }
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  long long magnitude = 0;
  bool any_digit = false;
  overflow = false;
  for (; is_digit(c); c = in.get()) {
    any_digit = true;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > limit) {
      overflow = true;
      magnitude = limit + 1;
    }
  }
  in.unget(c);
  if (!any_digit) return false;
  if (overflow) magnitude = limit;
  value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return true;
}

// The significant digits of a number being read, reduced to a fixed size without changing
// the float it rounds to. Leading zeros are dropped and counted; the first kept_digits
// significant digits are kept; of the rest only whether one is nonzero is kept, as one
// extra digit 1 after the kept ones. Every float and every point halfway between two
// adjacent floats (the overflow threshold included) has at most about 110 significant
// decimal digits (or 8 hexadecimal), so a number and its reduced form lie strictly inside
// the same interval between such points and round alike.
class Mantissa {
 public:
  void add(int digit, bool after_point) {
    if (!nonzero_seen_) {
      if (digit == 0) {
        if (after_point) leading_fraction_zeros_ = saturated_increment(leading_fraction_zeros_);
        return;
      }
      nonzero_seen_ = true;
    }
    if (!after_point) integer_digits_ = saturated_increment(integer_digits_);
    if (count_ < kept_digits) {
      digits_[count_++] = static_cast<char>(digit);
    } else if (digit != 0) {
      sticky_ = true;
    }
  }

  bool zero() const { return !nonzero_seen_; }

  // The power of the radix by which the digits, read as the fraction 0.d1 d2 d3 ..., are
  // to be scaled.
  long long scale() const {
    return integer_digits_ > 0 ? integer_digits_ : -leading_fraction_zeros_;
  }

  // Writes the digits as an integer (the sticky digit included), returns their number.
  int write_digits(char* out) const {
    static constexpr char symbol[] = "0123456789abcdef";
    for (int i = 0; i < count_; ++i) out[i] = symbol[static_cast<int>(digits_[i])];
    if (!sticky_) return count_;
    out[count_] = '1';
    return count_ + 1;
  }

  static constexpr int kept_digits = 200;

 private:
  static long long saturated_increment(long long n) { return n < counter_limit ? n + 1 : n; }

  // Far beyond any exponent that leaves a float finite and nonzero, far below overflow.
  static constexpr long long counter_limit = 1000000000000LL;
  char digits_[kept_digits] = {};
  int count_ = 0;
  bool sticky_ = false;
  bool nonzero_seen_ = false;
  long long integer_digits_ = 0;
  long long leading_fraction_zeros_ = 0;
};

// Reads the letters of word after its first one, ignoring case; false at the first
// character that differs (scanf then fails, having taken that character).
bool expect_word(Source& in, const char* rest) {
  for (; *rest != '\0'; ++rest) {
    if (to_lower(in.get()) != *rest) return false;
  }
  return true;
}

// scan_float -- the scanf conversion "%f" of the GNU C library, on the source.
// Algorithm:  after white space, the characters the library's scanf takes for "%f":
//               [sign] "nan" | [sign] "inf" | [sign] "infinity"   (any case; a partial
//                                                                    "infinity" fails),
//               [sign] digits [. digits] [e [sign] digits]         (e only after a digit),
//               [sign] 0x hexdigits [. hexdigits] [p [sign] digits] (p only after one),
//             stopping at the first character that cannot continue the number, which is
//             left for the next conversion. What was taken is worth what strtof makes of
//             it, which reads the longest valid prefix: "1e+" gives 1 and "0x." gives 0.
//             It fails when nothing but a sign was taken, when only "0x" was taken, and
//             when the digits are missing (".").
// Accuracy:   the value is strtof's, correctly rounded, so equal to what sscanf stores;
//             tests/driver/data_file_test.cpp compares value bits and characters taken
//             with sscanf on tables, 300000 generated texts and numbers of any length.
// Precision:  the digits are kept as text (Mantissa) and converted once, by strtof.
// Domain:     any bytes; numbers of any length in fixed space. Overflow gives an infinity
//             and underflow zero, as strtof gives them.
// Deviations: none in the result; the reduction of long numbers (Mantissa) is exact in
//             its effect, and the text handed to strtof has no decimal point, so the
//             locale does not matter.
bool scan_float(Source& in, float& value) {
  skip_space(in);
  int c = in.get();
  if (c == EOF) return false;
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    c = in.get();
  }

  if (to_lower(c) == 'n') {
    if (!expect_word(in, "an")) return false;
    value = std::strtof(negative ? "-nan" : "nan", nullptr);
    return true;
  }
  if (to_lower(c) == 'i') {
    if (!expect_word(in, "nf")) return false;
    c = in.get();
    if (to_lower(c) == 'i') {
      if (!expect_word(in, "nity")) return false;
    } else {
      in.unget(c);
    }
    value = std::strtof(negative ? "-inf" : "inf", nullptr);
    return true;
  }

  bool hex = false;
  bool took_any = false;        // something after the sign
  bool took_after_prefix = false;  // something after "0x"
  bool got_digit = false;
  bool got_dot = false;
  bool got_exponent = false;
  bool last_was_exponent_char = false;
  bool exponent_negative = false;
  bool exponent_digits = false;
  long long exponent = 0;
  Mantissa mantissa;

  if (c == '0') {
    took_any = true;
    c = in.get();
    if (to_lower(c) == 'x') {
      hex = true;
      c = in.get();
    } else {
      got_digit = true;
      mantissa.add(0, false);
    }
  }
  const int exponent_char = hex ? 'p' : 'e';

  while (true) {
    bool exponent_char_now = false;
    if (is_digit(c) || (hex && !got_exponent && is_hex_digit(c))) {
      if (got_exponent) {
        exponent_digits = true;
        // Held far beyond any exponent that leaves a float finite and nonzero.
        if (exponent < 1000000000000LL) exponent = exponent * 10 + (c - '0');
      } else {
        mantissa.add(hex_value(c), got_dot);
        got_digit = true;
      }
    } else if (last_was_exponent_char && (c == '+' || c == '-')) {
      exponent_negative = c == '-';
    } else if (got_digit && !got_exponent && to_lower(c) == exponent_char) {
      got_exponent = true;
      got_dot = true;
      exponent_char_now = true;
    } else if (!got_dot && c == '.') {
      got_dot = true;
    } else {
      in.unget(c);
      break;
    }
    took_any = true;
    if (hex) took_after_prefix = true;
    last_was_exponent_char = exponent_char_now;
    c = in.get();
    if (c == EOF) break;
  }

  if (!took_any) return false;
  if (hex && !took_after_prefix) return false;
  if (!hex && !got_digit) return false;  // "." or a sign and "." alone: strtof takes nothing

  // The same value as a short string for strtof: sign, the significant digits as an
  // integer, and the exponent that puts the point back. Written without a decimal point,
  // so the conversion does not depend on the locale.
  if (mantissa.zero()) {
    value = negative ? -0.0f : 0.0f;
    return true;
  }
  const long long explicit_exponent =
      exponent_digits ? (exponent_negative ? -exponent : exponent) : 0;
  char text[Mantissa::kept_digits + 40];
  int length = 0;
  if (negative) text[length++] = '-';
  if (hex) {
    text[length++] = '0';
    text[length++] = 'x';
  }
  const int digit_count = mantissa.write_digits(text + length);
  length += digit_count;
  // Value = 0.d1 d2 ... * radix^scale * base^explicit = (d1 d2 ... as integer) *
  // radix^(scale - digit_count) * base^explicit, with radix 16 = 2^4 and base 2 for hex.
  long long power = hex ? 4 * (mantissa.scale() - digit_count) + explicit_exponent
                        : mantissa.scale() - digit_count + explicit_exponent;
  // Any power beyond these bounds overflows or underflows exactly as the bound does.
  constexpr long long power_bound = 100000;
  if (power > power_bound) power = power_bound;
  if (power < -power_bound) power = -power_bound;
  std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), "%c%lld",
                hex ? 'p' : 'e', power);
  value = std::strtof(text, nullptr);
  return true;
}

}  // namespace

ReadStatus read_data_stream(std::FILE* in, std::FILE* echo, LevelTable& table,
                            float& criterion, int* record) {
  Source source(in);
  source.skip_byte_order_mark();

  // The header: the first line, converted as "%d %f"; the count saturates.
  std::int32_t count = 0;
  bool count_overflow = false;
  float p = 0.0f;
  source.begin_line();
  const bool header_read = scan_int(source, count, count_overflow) && scan_float(source, p);
  source.end_line();
  table.count = 0;
  if (!header_read) return ReadStatus::header_missing;

  std::fprintf(echo, "\nInput data:\n");
  std::fprintf(echo, "  number of levels: %d, criterion level of performance: %4.2f\n", count,
               static_cast<double>(p));
  if (count > NLEVEL) return ReadStatus::too_many_levels;
  if (count < 1) return ReadStatus::too_few_levels;
  // Both bounds excluded; a NaN fails both comparisons and is replaced too.
  if (!(p > 0.0f && p < 1.0f)) {
    p = 0.5f;
    std::fprintf(echo, "assuming that criterion p = 0.5\n");
  }
  criterion = p;

  // The records, read and echoed one after the other, "%f %d %d" each.
  for (int i = 0; i < count; ++i) {
    float level = 0.0f;
    std::int32_t trials = 0;
    std::int32_t positive = 0;
    bool trials_overflow = false;
    bool positive_overflow = false;
    const bool read = scan_float(source, level) && std::isfinite(level) &&
                      scan_int(source, trials, trials_overflow) && !trials_overflow &&
                      scan_int(source, positive, positive_overflow) && !positive_overflow;
    if (!read) {
      if (record != nullptr) *record = i + 1;
      return ReadStatus::record_invalid;
    }
    table.level[i] = level;
    table.trials[i] = trials;
    table.positive[i] = positive;
    table.count = i + 1;
    std::fprintf(echo, "  %8.4f %3d %3d\n", static_cast<double>(level), trials, positive);
    if (trials < 1 || positive < 0 || positive > trials) {
      if (record != nullptr) *record = i + 1;
      return ReadStatus::counts_invalid;
    }
  }
  return ReadStatus::ok;
}

ReadStatus read_data_file(const char* path, std::FILE* echo, LevelTable& table,
                          float& criterion, int* record) {
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return ReadStatus::open_failed;
  ReadStatus status = read_data_stream(file, echo, table, criterion, record);
  // A path that opens but cannot be read (a directory) is a file that cannot be opened,
  // not an empty one.
  if (status == ReadStatus::header_missing && std::ferror(file)) status = ReadStatus::open_failed;
  std::fclose(file);
  return status;
}

long scan_float_text(const char* text, std::size_t length, float& value) {
  Source source(text, length);
  if (!scan_float(source, value)) return -1;
  return source.consumed();
}

long scan_int_text(const char* text, std::size_t length, std::int32_t& value, bool& overflow) {
  Source source(text, length);
  if (!scan_int(source, value, overflow)) return -1;
  return source.consumed();
}

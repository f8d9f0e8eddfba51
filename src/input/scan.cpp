// scan.cpp -- the scanf-compatible number conversions of the data file reader.
//
// They follow the GNU C library's scanf character by character (which characters a
// conversion takes, which it leaves for the next one, and when it fails), and a number is
// converted to float by strtof, the library's correctly rounded conversion, so every value
// equals what scanf would store. Nothing is allocated: a number of any length is reduced,
// as it is read, to a fixed-size string of the same float value (see Mantissa below).
#include "input/scan.h"

#include <charconv>
#include <climits>
#include <cstdlib>
#include <system_error>

namespace quilmera {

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

void skip_space(ScanSource& in) {
  int c;
  do c = in.get();
  while (is_space(c));
  in.unget(c);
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
bool expect_word(ScanSource& in, const char* rest) {
  for (; *rest != '\0'; ++rest) {
    if (to_lower(in.get()) != *rest) return false;
  }
  return true;
}

}  // namespace

// The conversion "%d": optional sign, then decimal digits up to the first other character.
// The magnitude is held at one past the limit once it gets there, so nothing overflows.
bool scan_int(ScanSource& in, std::int32_t& value, bool& overflow) {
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
bool scan_float(ScanSource& in, float& value) {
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
  text[length++] = hex ? 'p' : 'e';
  length = static_cast<int>(std::to_chars(text + length, text + sizeof text, power).ptr - text);
  // std::from_chars rounds correctly, as strtof does, and takes a fraction of its time;
  // strtof takes what it leaves (hexadecimal digits, a result out of range).
  float parsed = 0.0f;
  const std::from_chars_result read = std::from_chars(text, text + length, parsed);
  value = read.ec == std::errc() && read.ptr == text + length
              ? parsed
              : (text[length] = '\0', std::strtof(text, nullptr));
  return true;
}


long scan_float_text(const char* text, std::size_t length, float& value) {
  ScanSource source(text, length);
  if (!scan_float(source, value)) return -1;
  return source.consumed();
}

long scan_int_text(const char* text, std::size_t length, std::int32_t& value, bool& overflow) {
  ScanSource source(text, length);
  if (!scan_int(source, value, overflow)) return -1;
  return source.consumed();
}

}  // namespace quilmera

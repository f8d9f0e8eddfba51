// scan.h -- the number conversions of the data file reader: "%d" and "%f" as the GNU C
// library's scanf performs them, character by character, on a stream or on memory.
//
// They are this project's own, not scanf's: "%d" has undefined behaviour when the number
// does not fit an int, and the reader must be safe on any bytes. Integers saturate at the
// limits of a 32-bit int and say so; a number of any length is converted in fixed space.
#ifndef QUILMERA_INPUT_SCAN_H
#define QUILMERA_INPUT_SCAN_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace quilmera {

// The bytes being read: a stream, or a piece of memory (for tests). Keeps a few bytes of
// push-back of its own, so a conversion can give back the character that ended it and
// the byte-order-mark check can give back what was not a mark.
//
// In line mode (the header) the source ends at the line end. (A NUL byte, where sscanf on
// the line would see the end of the string, stops every conversion just the same: it is
// neither white space nor part of a number.)
class ScanSource {
 public:
  explicit ScanSource(std::FILE* file) : file_(file) {}
  ScanSource(const char* text, std::size_t length) : text_(text), length_(length) {}

  int get() {
    if (!line_mode_) return raw();
    if (line_end_read_) return EOF;
    const int c = raw();
    if (c == '\n' || c == EOF) {
      line_end_read_ = true;
      return EOF;
    }
    return over_line_limit() ? EOF : c;
  }

  void unget(int c) {
    if (c != EOF && pending_count_ < pending_capacity) {
      pending_[pending_count_++] = c;
      if (line_mode_ && line_bytes_ > 0) --line_bytes_;  // counted again when read again
    }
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

  // A line in line mode may hold at most limit bytes before its end (0: no limit); the
  // byte after them is the last read, it ends the line as its end would, and
  // line_too_long() says so.
  void set_line_limit(std::size_t limit) { line_limit_ = limit; }
  bool line_too_long() const { return line_too_long_; }

  // Leaves line mode and discards what is left of the line, up to and including its end.
  void end_line() {
    line_mode_ = false;
    if (line_end_read_) return;
    int c;
    do {
      c = raw();
    } while (c != '\n' && c != EOF && !over_line_limit());
  }

  // Bytes taken from a memory source and not given back.
  long consumed() const { return static_cast<long>(position_) - pending_count_; }

 private:
  // Counts a byte of the line just read (not its end); true, with the line ended, when it
  // is one past the limit.
  bool over_line_limit() {
    if (line_limit_ == 0 || ++line_bytes_ <= line_limit_) return false;
    line_too_long_ = true;
    line_end_read_ = true;
    return true;
  }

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
  std::size_t line_limit_ = 0;
  std::size_t line_bytes_ = 0;
  bool line_too_long_ = false;
};

// The conversion "%d": after white space, an optional sign and decimal digits up to the
// first other character, which is left for the next conversion. Returns false when there
// is no digit. A number outside the range of a 32-bit int saturates and sets overflow.
bool scan_int(ScanSource& in, std::int32_t& value, bool& overflow);

// The conversion "%f" (see scan.cpp): returns false when the characters taken are no
// number; value is what strtof makes of them, so what sscanf would store.
bool scan_float(ScanSource& in, float& value);

// The two conversions on the bytes text[0 .. length), for tests and (the integer one) for
// the replication-count argument. Returns the number of bytes consumed (those a following
// conversion would not see), or -1 when the conversion fails.
long scan_float_text(const char* text, std::size_t length, float& value);
long scan_int_text(const char* text, std::size_t length, std::int32_t& value, bool& overflow);

}  // namespace quilmera

#endif  // QUILMERA_INPUT_SCAN_H

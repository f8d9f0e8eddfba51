// plot_record.cpp -- the plot data of a figure as text.
#include "plot/plot_record.h"

#include <charconv>
#include <cstring>

namespace quilmera {

namespace {

// Turns a PlotData into a string of tokens and back, and cuts such a string out of SVG text. Both
// directions run the same field templates: with a RecordWriter they append tokens, with a
// RecordReader they consume them, and the item overloads recurse through optionals, lists and
// nested records. Tokens carry no field names, so position alone gives them meaning. plot_record
// puts the version token first and read_plot_record checks it before any field. A read error stays
// in the reader while the remaining fields run out on empty input, and is reported after the last
// one.
constexpr const char* metadata_open = "<metadata id=\"quilmera-plot-data\">";
constexpr const char* metadata_close = "</metadata>";

// Shared by writer and reader, so the bytes left raw are the bytes accepted raw. The percent sign
// is not among them and is itself escaped, which keeps decoding unambiguous.
bool plain_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '.' || c == '_' || c == '-' || c == '/';
}

// The fields of each record of PlotData, in one order for writing and reading: Io is a
// RecordWriter (with const records) or a RecordReader, and a field added to a record is
// added here once.
template <typename Io, typename T>
void bounds_fields(Io& io, T& bounds) {
  io.item(bounds.lower);
  io.item(bounds.upper);
}
template <typename Io, typename T>
void level_fields(Io& io, T& level) {
  io.item(level.x);
  io.item(level.trials);
  io.item(level.positive);
  io.item(level.proportion);
  io.item(level.interval);
  io.item(level.pooled);
}
template <typename Io, typename T>
void curve_point_fields(Io& io, T& point) {
  io.item(point.x);
  io.item(point.p);
}
template <typename Io, typename T>
void band_point_fields(Io& io, T& point) {
  io.item(point.x);
  io.item(point.lower);
  io.item(point.upper);
}
template <typename Io, typename T>
void mark_fields(Io& io, T& mark) {
  io.item(mark.criterion);
  io.item(mark.threshold);
  io.item(mark.interval95);
}
template <typename Io, typename T>
void series_fields(Io& io, T& series) {
  io.item(series.label);
  io.item(series.levels);
  io.item(series.curve);
  io.item(series.band);
  io.item(series.thresholds);
  io.item(series.lapse);
}
// The axis scale comes in separately because neither class has an item overload for AxisScale: the
// writer gets an int of 0 or 1, the reader a bool. Adding, moving or removing a line here changes
// the format, so plot_record_version has to change with it, or older records are misread or
// rejected.
template <typename Io, typename T, typename Scale>
void plot_fields(Io& io, T& plot, Scale& scale) {
  io.item(plot.name);
  io.item(plot.group);
  io.item(plot.file);
  io.item(plot.status);
  io.item(plot.message);
  io.item(plot.x_label);
  io.item(plot.y_label);
  io.item(scale);
  io.item(plot.levels);
  io.item(plot.distinct_levels);
  io.item(plot.guess);
  io.item(plot.lapse);
  io.item(plot.lapse_estimated);
  io.item(plot.lapse_max);
  io.item(plot.sigmoid);
  io.item(plot.interval);
  io.item(plot.curve);
  io.item(plot.band);
  io.item(plot.band_replicates);
  io.item(plot.thresholds);
  io.item(plot.gradient);
  io.item(plot.gradient_interval95);
  io.item(plot.deviance);
  io.item(plot.deviance_p);
  io.item(plot.degrees_of_freedom);
  io.item(plot.deviance_p_mc);
  io.item(plot.gof_samples);
  io.item(plot.cautions);
  io.item(plot.overlay);
  io.item(plot.overlay_column);
  io.item(plot.dispersion);
}

// Appends to a string the caller owns, which must outlive the writer.
class RecordWriter {
 public:
  explicit RecordWriter(std::string& out) : out_(out) {}

  void token(const char* text, std::size_t length) {
    // No space at the start of the text or of a line, so a list's closing line end is the only
    // separator before the next token.
    if (!out_.empty() && out_.back() != '\n') out_ += ' ';
    out_.append(text, length);
  }
  void line() { out_ += '\n'; }

  void item(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    // The prefix gives an empty string a token of its own, and keeps the text "-" (written s-)
    // apart from an empty optional. For example, "a b%" becomes sa%20b%25.
    std::string encoded = "s";
    // Unsigned, so that a byte of 128 or more gives table indexes from 0 to 15: byte 233 is
    // written %E9.
    for (unsigned char c : text) {
      if (plain_byte(c)) {
        encoded += static_cast<char>(c);
      } else {
        encoded += '%';
        encoded += hex[c >> 4];
        encoded += hex[c & 15];
      }
    }
    token(encoded.data(), encoded.size());
  }
  void item(double value) {
    char text[64];
    // Without a precision this gives the shortest exact form, with no 0x: 0.5 is 1p-1 and -1.5 is
    // -1.8p+0. The longest double fits well within the buffer.
    const std::to_chars_result r =
        std::to_chars(text, text + sizeof text, value, std::chars_format::hex);
    token(text, static_cast<std::size_t>(r.ptr - text));
  }
  void item(float value) { item(static_cast<double>(value)); }
  void item(long long value) {
    char text[32];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
    token(text, static_cast<std::size_t>(r.ptr - text));
  }
  void item(int value) { item(static_cast<long long>(value)); }
  void item(std::size_t value) { item(static_cast<long long>(value)); }
  void item(bool value) { item(value ? 1 : 0); }
  void item(const Bounds& bounds) { bounds_fields(*this, bounds); }
  void item(const PlotLevel& level) { level_fields(*this, level); }
  void item(const CurvePoint& point) { curve_point_fields(*this, point); }
  void item(const BandPoint& point) { band_point_fields(*this, point); }
  void item(const ThresholdMark& mark) { mark_fields(*this, mark); }
  void item(const OverlaySeries& series) { series_fields(*this, series); }
  template <typename T>
  void item(const std::optional<T>& value) {
    if (value) {
      item(*value);
    } else {
      token("-", 1);
    }
  }
  template <typename T>
  void item(const std::vector<T>& values) {
    // A list of 1.0 and 0.5 gives 2 1p+0 1p-1 and a line end; an empty list gives just 0 and a
    // line end.
    item(values.size());
    for (const T& value : values) item(value);
    line();
  }

 private:
  std::string& out_;
};

// Keeps a reference to the text, which must outlive the reader. Items can be read without checking
// each one: after a failure the position is at the end, so later reads find empty tokens and the
// first problem is kept.
class RecordReader {
 public:
  explicit RecordReader(const std::string& text) : text_(text) {}

  bool failed() const { return failed_; }
  const std::string& problem() const { return problem_; }
  bool at_end() {
    skip_space();
    return position_ == text_.size();
  }

  // The next token, or an empty one at the end.
  std::string token() {
    skip_space();
    const std::size_t start = position_;
    while (position_ < text_.size() && !is_space(text_[position_])) ++position_;
    return text_.substr(start, position_ - start);
  }

  void item(std::string& value) {
    const std::string t = token();
    if (t.empty() || t[0] != 's') return fail("a string was expected");
    value.clear();
    for (std::size_t i = 1; i < t.size(); ++i) {
      if (t[i] != '%') {
        if (!plain_byte(static_cast<unsigned char>(t[i]))) return fail("a string holds a raw byte");
        value += t[i];
        continue;
      }
      int byte = 0;
      // Both digits must lie inside the token, so a string ending in % or %4 fails here before
      // anything past its end is read.
      if (i + 2 >= t.size() || !hex_digit(t[i + 1]) || !hex_digit(t[i + 2])) {
        return fail("a string holds a malformed %XX escape");
      }
      // For example, %2F gives 2 * 16 + 15 = 47, the slash.
      byte = hex_value(t[i + 1]) * 16 + hex_value(t[i + 2]);
      value += static_cast<char>(byte);
      i += 2;
    }
  }
  void item(double& value) {
    const std::string t = token();
    const char* end = t.data() + t.size();
    const std::from_chars_result r = std::from_chars(t.data(), end, value, std::chars_format::hex);
    // The whole token must be consumed: 0x1p+0 fails because parsing stops at the x.
    if (t.empty() || r.ec != std::errc() || r.ptr != end) fail("a number was expected");
  }
  void item(float& value) {
    double wide = 0.0;
    item(wide);
    // Written from a float, so exactly a float (or an infinity or NaN): the conversion
    // is exact.
    value = static_cast<float>(wide);
  }
  void item(long long& value, long long low, long long high) {
    const std::string t = token();
    const char* end = t.data() + t.size();
    const std::from_chars_result r = std::from_chars(t.data(), end, value);
    if (t.empty() || r.ec != std::errc() || r.ptr != end || value < low || value > high) {
      fail("a whole number in range was expected");
    }
  }
  void item(int& value) {
    long long wide = 0;
    item(wide, -2147483647LL - 1, 2147483647LL);
    value = static_cast<int>(wide);
  }
  void item(bool& value) {
    long long wide = 0;
    item(wide, 0, 1);
    value = wide == 1;
  }
  void item(Bounds& bounds) { bounds_fields(*this, bounds); }
  void item(PlotLevel& level) { level_fields(*this, level); }
  void item(CurvePoint& point) { curve_point_fields(*this, point); }
  void item(BandPoint& point) { band_point_fields(*this, point); }
  void item(ThresholdMark& mark) { mark_fields(*this, mark); }
  void item(OverlaySeries& series) { series_fields(*this, series); }
  template <typename T>
  void item(std::optional<T>& value) {
    // The position must be on the token's first character before peeking. Nothing is consumed
    // unless the token is a lone minus sign, so -1.8p+0 still reaches item as a number.
    skip_space();
    if (position_ < text_.size() && text_[position_] == '-' &&
        (position_ + 1 == text_.size() || is_space(text_[position_ + 1]))) {
      ++position_;
      value.reset();
      return;
    }
    T inner{};
    item(inner);
    value = inner;
  }
  template <typename T>
  void item(std::vector<T>& values) {
    long long count = 0;
    // Each element takes at least two bytes of the record: a longer list is malformed,
    // and no list is made larger than the record could hold.
    item(count, 0, static_cast<long long>(text_.size() / 2));
    values.clear();
    // A count out of range is still stored in count, but fail has set failed_, so the loop does
    // not start. A count too large for the tokens present stops at the first missing element.
    for (long long i = 0; i < count && !failed_; ++i) {
      values.emplace_back();
      item(values.back());
    }
  }

 private:
  // These are the two separators the writer uses. A carriage return stays part of its token and
  // makes it fail, so a record does not survive conversion to CR LF line ends.
  static bool is_space(char c) { return c == ' ' || c == '\n'; }
  // Upper case only, matching the writer's digit table; %2f is rejected. hex_value relies on this
  // check having passed.
  static bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
  static int hex_value(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }
  void skip_space() {
    while (position_ < text_.size() && is_space(text_[position_])) ++position_;
  }
  void fail(const char* problem) {
    if (!failed_) problem_ = problem;
    failed_ = true;
    position_ = text_.size();  // nothing more is read
  }

  const std::string& text_;
  std::size_t position_ = 0;
  bool failed_ = false;
  std::string problem_;
};

}  // namespace

std::string plot_record(const PlotData& plot) {
  // The text starts with the version, so the first field is set off by a space.
  std::string text = plot_record_version;
  RecordWriter writer(text);
  const int scale = plot.x_scale == AxisScale::logarithmic ? 1 : 0;
  plot_fields(writer, plot, scale);
  text += '\n';
  return text;
}

bool read_plot_record(const std::string& text, PlotData& plot, std::string& error) {
  RecordReader reader(text);
  if (reader.token() != plot_record_version) {
    error = std::string("not a plot record of this version (") + plot_record_version + ")";
    return false;
  }
  // Drops whatever the caller's plot held, so a field that plot_fields does not list ends with its
  // default value.
  plot = PlotData();
  bool logarithmic = false;
  plot_fields(reader, plot, logarithmic);
  plot.x_scale = logarithmic ? AxisScale::logarithmic : AxisScale::linear;
  // Only meaningful without a failure, since fail moves the position to the end and at_end would
  // then be true.
  if (!reader.failed() && !reader.at_end()) {
    error = "the plot record goes on after its last field";
    return false;
  }
  if (reader.failed()) {
    error = "malformed plot record: " + reader.problem();
    return false;
  }
  return true;
}

bool find_plot_record(const std::string& svg, std::string& record) {
  // The opening tag must match character for character, including its attribute; the first match
  // is taken.
  const std::size_t open = svg.find(metadata_open);
  if (open == std::string::npos) return false;
  const std::size_t start = open + std::strlen(metadata_open);
  // Searching from start passes over closing tags of earlier metadata elements. The record
  // contains no < of its own, so the first closing tag found ends it. record is assigned only once
  // both tags are found.
  const std::size_t close = svg.find(metadata_close, start);
  if (close == std::string::npos) return false;
  record = svg.substr(start, close - start);
  return true;
}

}  // namespace quilmera

// plot.cpp -- the plot of one data set, drawn with cairo.
//
// The layout is measured first on a scratch context (plot_size), then drawn with the same
// measurements on the target surface, so the SVG, the PNG and the PDF place every mark
// alike. Font metrics are taken unhinted, which makes the text's advances the same on a
// vector and an image surface at any scale.
#include "plot/plot.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <png.h>
#include <zlib.h>

#include "output/row_writer.h"
#include "plot/fonts.h"
#include "plot/plot_record.h"

namespace quilmera {

namespace {

// ---- Layout, in points ---------------------------------------------------------------
constexpr double figure_width = 252.0;
constexpr double margin_left = 40.0;     // the y tick labels and the y axis label
constexpr double margin_right = 10.0;
constexpr double plot_top = 20.0;        // below the title
constexpr double plot_height = 150.0;
constexpr double title_baseline = 12.0;
constexpr double caption_margin = 8.0;   // left and right of the caption lines
constexpr double caption_gap = 32.0;     // from the plot's bottom to the first caption line
constexpr double caption_line = 9.0;     // baseline to baseline
constexpr double bottom_margin = 5.0;
constexpr double tick_length = 3.0;
constexpr double message_top = 24.0;     // from the plot's top to a message's first baseline
constexpr double tick_label_gap = 3.0;   // the least space between two x tick labels
constexpr double x_tick_baseline = 11.0; // from the plot's bottom
// The most an x tick label may reach beyond the plot's ends: within the right margin,
// with a point to spare before the figure's edge.
constexpr double tick_label_overhang = margin_right - 1.0;

// Every font of an SVG -- each face, size and weight, and each direction of the text --
// carries its own copy of each glyph it draws, most of the file's size. So the ticks, the
// axis labels and the caption share one font, 7 pt regular (the y axis label its turned
// copy), the cautions are 7 pt bold, and the title alone, which has few distinct letters,
// is 8 pt bold.
constexpr double title_size = 8.0;
constexpr double label_size = 7.0;
constexpr double tick_size = 7.0;
constexpr double caption_size = 7.0;

constexpr double largest_point_radius = 3.6;  // the level with the most trials
constexpr double smallest_point_radius = 1.0;

constexpr unsigned axis_colour = 0x000000;
constexpr unsigned grid_colour = 0xE6E6E6;
constexpr unsigned error_bar_colour = 0x555555;
constexpr unsigned caption_colour = 0x000000;
// The opacity of each band of several sigmoids, over white and over each other.
constexpr double series_band_opacity = 0.18;
// The vertical distance between the threshold marks of two conditions of an overlay: a
// mark's diamond (3.2 pt from its centre) and a white rim.
constexpr double threshold_dodge = 7.0;

constexpr const char* font_family = "DejaVu Sans";

double plot_left() { return margin_left; }
double plot_right() { return figure_width - margin_right; }
double plot_bottom() { return plot_top + plot_height; }

unsigned overlay_colour(std::size_t i) {
  return overlay_colours[i % (sizeof overlay_colours / sizeof overlay_colours[0])];
}

// Circle, square, triangle, diamond, triangle down: a new shape with each colour round.
int overlay_marker(std::size_t i) {
  constexpr std::size_t colours = sizeof overlay_colours / sizeof overlay_colours[0];
  return static_cast<int>((i + i / colours) % 5);
}

void set_colour(cairo_t* cr, unsigned rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0,
                       (rgb & 0xff) / 255.0);
}

// The thread's own face of the font (plot/fonts.h: cairo's shared toy faces are not safe
// on many threads at once); the toy face only when the font files cannot be loaded.
void set_font(cairo_t* cr, double size, bool bold) {
  if (cairo_font_face_t* face = plot_font_face(bold)) {
    cairo_set_font_face(cr, face);
  } else {
    cairo_select_font_face(cr, font_family, CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  }
  cairo_set_font_size(cr, size);
}

// Unhinted metrics and outlines: the same advances on every surface and at every scale.
void set_font_options(cairo_t* cr) {
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
}

double text_width(cairo_t* cr, const std::string& text) {
  keep_scaled_font(cr);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  return extents.x_advance;
}

// ---- Text in the SVG -------------------------------------------------------------------
// cairo's SVG surface writes the outline of every glyph a document uses into that
// document, formatting each coordinate with snprintf; for a plot that is some 4700
// numbers for its 60 or so glyphs, two thirds of the plot's time, and the same outlines
// again in every plot. SvgText writes the text of an SVG instead, as cairo would (a
// symbol per glyph in <defs>, a <use> per glyph drawn, in the text's colour), but takes
// each outline from a per-thread cache, formatted once for the thread's life.
//
// A font is known by its weight and its scale matrix in device space (size and rotation);
// its outlines do not depend on the thread, so an SVG's bytes never depend on which plots
// its thread drew before. Symbols are numbered in each document in order of first use.
// Text is placed after everything cairo drew (nothing is drawn over text in a plot).

// std::to_chars in fixed notation with three decimals (or as many as asked), trailing
// zeros dropped: the precision of a thousandth of a point, without the locale.
void append_number(std::string& out, double value, int decimals = 3) {
  const double half = decimals >= 3 ? 0.0005 : 0.005;
  if (value > -half && value < half) value = 0.0;  // no "-0"
  // Room for any double: a sign, 309 integer digits, the point and three decimals.
  char text[320];
  const std::to_chars_result r =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  char* end = r.ptr;
  while (end > text && end[-1] == '0') --end;
  if (end > text && end[-1] == '.') --end;
  out.append(text, static_cast<std::size_t>(end - text));
}

struct SvgFontKey {
  bool bold = false;
  std::array<double, 4> scale{};  // xx, yx, xy, yy of the scaled font's scale matrix
  bool operator<(const SvgFontKey& other) const {
    return bold != other.bold ? bold < other.bold : scale < other.scale;
  }
};

// The current path of cr in device space, less (ox, oy), as SVG path data ("M x y L x y
// C ... Z") with the given decimals.
std::string svg_path_data(cairo_t* cr, double ox, double oy, int decimals) {
  cairo_path_t* path = cairo_copy_path(cr);
  std::string d;
  auto point = [&](const cairo_path_data_t& p) {
    double x = p.point.x;
    double y = p.point.y;
    cairo_user_to_device(cr, &x, &y);
    d += ' ';
    append_number(d, x - ox, decimals);
    d += ' ';
    append_number(d, y - oy, decimals);
  };
  for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
    const cairo_path_data_t* data = &path->data[i];
    if (!d.empty()) d += ' ';
    switch (data->header.type) {
      case CAIRO_PATH_MOVE_TO:
        d += 'M';
        point(data[1]);
        break;
      case CAIRO_PATH_LINE_TO:
        d += 'L';
        point(data[1]);
        break;
      case CAIRO_PATH_CURVE_TO:
        d += 'C';
        point(data[1]);
        point(data[2]);
        point(data[3]);
        break;
      case CAIRO_PATH_CLOSE_PATH:
        d += 'Z';
        break;
    }
  }
  cairo_path_destroy(path);
  return d;
}

// FNV-1a, 64 bits (G. Fowler, L. C. Noll, K.-P. Vo): a name for a symbol of the report's
// page that depends only on what the symbol draws, whichever thread drew it first.
std::string content_name(const std::string& prefix, const std::string& bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char text[24];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return prefix + text;
}

class SvgText {
 public:
  // With page symbols, each string drawn is one <use> of a symbol of the page (the
  // string's glyphs, each a <use> of a glyph symbol), left in symbols for the page to
  // define once for all its plots; without, the document carries its glyphs itself.
  explicit SvgText(std::map<std::string, std::string>* symbols = nullptr) : page_(symbols) {}

  // Draws text at the current point with the current font and source colour, as
  // cairo_show_text would; leaves no current point.
  void show(cairo_t* cr, const std::string& text) {
    double x = 0.0;
    double y = 0.0;
    cairo_get_current_point(cr, &x, &y);
    cairo_scaled_font_t* font = cairo_get_scaled_font(cr);
    cairo_glyph_t* glyphs = nullptr;
    int count = 0;
    cairo_status_t status = cairo_scaled_font_status(font);
    if (status == CAIRO_STATUS_SUCCESS) {
      status = cairo_scaled_font_text_to_glyphs(font, x, y, text.data(),
                                                static_cast<int>(text.size()), &glyphs, &count,
                                                nullptr, nullptr, nullptr);
    }
    if (status != CAIRO_STATUS_SUCCESS) {
      if (status_ == CAIRO_STATUS_SUCCESS) status_ = status;
      cairo_new_path(cr);
      return;
    }
    SvgFontKey key;
    key.bold = plot_font_is_bold(cairo_scaled_font_get_font_face(font));
    cairo_matrix_t scale;
    cairo_scaled_font_get_scale_matrix(font, &scale);
    key.scale = {scale.xx, scale.yx, scale.xy, scale.yy};
    if (page_ != nullptr) {
      show_on_page(cr, key, glyphs, count, text);
      cairo_glyph_free(glyphs);
      cairo_new_path(cr);
      return;
    }
    std::size_t font_number = 0;
    for (; font_number < fonts_.size(); ++font_number) {
      const SvgFontKey& known = fonts_[font_number].first;
      if (known.bold == key.bold && known.scale == key.scale) break;
    }
    if (font_number == fonts_.size()) fonts_.emplace_back(key, std::vector<unsigned long>());
    std::map<unsigned long, std::string>& outlines = outline_cache()[key];
    std::vector<unsigned long>& used = fonts_[font_number].second;
    open_fill(cr);
    for (int i = 0; i < count; ++i) {
      const unsigned long index = glyphs[i].index;
      if (std::find(used.begin(), used.end(), index) == used.end()) {
        auto cached = outlines.find(index);
        if (cached == outlines.end()) cached = outlines.emplace(index, outline(cr, index)).first;
        used.push_back(index);
        defs_ += "<symbol overflow=\"visible\" id=\"" + symbol_id(font_number, index) +
                 "\">\n<path style=\"stroke:none;\" d=\"" + cached->second +
                 "\"/>\n</symbol>\n";
      }
      double gx = glyphs[i].x;
      double gy = glyphs[i].y;
      cairo_user_to_device(cr, &gx, &gy);
      uses_ += "<use xlink:href=\"#" + symbol_id(font_number, index) + "\" x=\"";
      append_number(uses_, gx);
      uses_ += "\" y=\"";
      append_number(uses_, gy);
      uses_ += "\"/>\n";
    }
    cairo_glyph_free(glyphs);
    cairo_new_path(cr);
  }

  // The text drawn as uses of the page's symbols, grouped by colour.
  std::string page_uses() const {
    return uses_.empty() ? std::string() : uses_ + "</g>\n";
  }

  bool failed(std::string& error) const {
    if (status_ == CAIRO_STATUS_SUCCESS) return false;
    error = std::string("cairo: ") + cairo_status_to_string(status_);
    return true;
  }

  // Puts the text into cairo's finished SVG, before its closing tag; false with error set
  // when a glyph could not be laid out or the document has no closing tag.
  bool insert_into(std::string& svg, std::string& error) const {
    if (status_ != CAIRO_STATUS_SUCCESS) {
      error = std::string("cairo: ") + cairo_status_to_string(status_);
      return false;
    }
    if (uses_.empty()) return true;
    const std::size_t end = svg.rfind("</svg>");
    if (end == std::string::npos) {
      error = "cairo wrote no </svg>";
      return false;
    }
    svg.insert(end, "<defs>\n" + defs_ + "</defs>\n" + uses_ + "</g>\n");
    return true;
  }

 private:
  static std::map<SvgFontKey, std::map<unsigned long, std::string>>& outline_cache() {
    thread_local std::map<SvgFontKey, std::map<unsigned long, std::string>> cache;
    return cache;
  }

  static std::string symbol_id(std::size_t font, unsigned long index) {
    return "text" + std::to_string(font) + "-" + std::to_string(index);
  }

  // "fill:rgb(R%,G%,B%);fill-opacity:1;", as cairo writes a colour.
  static std::string fill_style(double red, double green, double blue) {
    char text[96];
    std::snprintf(text, sizeof text, "fill:rgb(%g%%,%g%%,%g%%);fill-opacity:1;",
                  red * 100.0, green * 100.0, blue * 100.0);
    return text;
  }

  // The glyph's outline in device space, relative to its origin, as SVG path data.
  static std::string outline(cairo_t* cr, unsigned long index) {
    cairo_new_path(cr);
    const cairo_glyph_t glyph = {index, 0.0, 0.0};
    cairo_glyph_path(cr, &glyph, 1);
    double ox = 0.0;
    double oy = 0.0;
    cairo_user_to_device(cr, &ox, &oy);
    std::string d = svg_path_data(cr, ox, oy, 3);
    cairo_new_path(cr);
    return d;
  }

  void open_fill(cairo_t* cr) {
    double red = 0.0, green = 0.0, blue = 0.0, alpha = 1.0;
    cairo_pattern_get_rgba(cairo_get_source(cr), &red, &green, &blue, &alpha);
    const std::string fill = fill_style(red, green, blue);
    if (fill != open_fill_) {
      if (!open_fill_.empty()) uses_ += "</g>\n";
      uses_ += "<g style=\"" + fill + "\">\n";
      open_fill_ = fill;
    }
  }

  void show_on_page(cairo_t* cr, const SvgFontKey& key, const cairo_glyph_t* glyphs, int count,
                    const std::string& text) {
    if (count < 1) return;
    std::string font_bytes = key.bold ? "b" : "n";
    for (double v : key.scale) {
      append_number(font_bytes, v);
      font_bytes += ',';
    }
    const std::string word = content_name("qw", font_bytes + "|" + text);
    std::map<unsigned long, std::string>& outlines = outline_cache()[key];
    double ox = glyphs[0].x;
    double oy = glyphs[0].y;
    cairo_user_to_device(cr, &ox, &oy);
    if (page_->find(word) == page_->end()) {
      std::string symbol = "<symbol overflow=\"visible\" id=\"" + word + "\">";
      for (int i = 0; i < count; ++i) {
        const unsigned long index = glyphs[i].index;
        auto cached = outlines.find(index);
        if (cached == outlines.end()) cached = outlines.emplace(index, outline(cr, index)).first;
        const std::string glyph =
            content_name("qg", font_bytes + "|" + std::to_string(index));
        if (page_->find(glyph) == page_->end()) {
          (*page_)[glyph] = "<symbol overflow=\"visible\" id=\"" + glyph + "\"><path d=\"" +
                            cached->second + "\"/></symbol>";
        }
        double gx = glyphs[i].x;
        double gy = glyphs[i].y;
        cairo_user_to_device(cr, &gx, &gy);
        symbol += "<use href=\"#" + glyph + "\" x=\"";
        append_number(symbol, gx - ox);
        symbol += "\" y=\"";
        append_number(symbol, gy - oy);
        symbol += "\"/>";
      }
      (*page_)[word] = symbol + "</symbol>";
    }
    open_fill(cr);
    uses_ += "<use href=\"#" + word + "\" x=\"";
    append_number(uses_, ox, 1);
    uses_ += "\" y=\"";
    append_number(uses_, oy, 1);
    uses_ += "\"/>\n";
  }

  std::map<std::string, std::string>* page_ = nullptr;
  std::vector<std::pair<SvgFontKey, std::vector<unsigned long>>> fonts_;  // in first use
  std::string defs_;
  std::string uses_;
  std::string open_fill_;
  cairo_status_t status_ = CAIRO_STATUS_SUCCESS;
};

// The SvgText of a context that draws an SVG (render_plot attaches it); none otherwise.
const cairo_user_data_key_t svg_text_key{};

// Draws text at the current point: through cairo, or into the SVG's own text.
void show_text(cairo_t* cr, const std::string& text) {
  keep_scaled_font(cr);
  if (auto* svg = static_cast<SvgText*>(cairo_get_user_data(cr, &svg_text_key))) {
    svg->show(cr, text);
  } else {
    cairo_show_text(cr, text.c_str());
  }
}

// ---- Paths in the SVG ------------------------------------------------------------------
// The SVG is this program's own: each path the drawing fills or strokes is written as one
// <path> element with its colour, width and dashes as attributes and its coordinates to
// a hundredth of a point (a thirtieth of a pixel at three times the printed size), a
// circle's four Bezier arcs included. cairo's SVG surface wrote each with its full style
// and six decimals, five times the bytes, and numbered its surfaces by a process-wide
// counter; and a path can carry an id (the curve, the band) where it is drawn.
class SvgPaths {
 public:
  explicit SvgPaths(int decimals = 2) : decimals_(decimals) {}

  // The current path filled with the current source colour; the path is kept when
  // preserve, else cleared (as cairo_fill_preserve and cairo_fill leave it).
  void fill(cairo_t* cr, bool preserve, const char* id) {
    body_ += "<path";
    add_id(id);
    body_ += " fill=\"" + colour(cr) + "\"";
    double red = 0.0, green = 0.0, blue = 0.0, alpha = 1.0;
    cairo_pattern_get_rgba(cairo_get_source(cr), &red, &green, &blue, &alpha);
    if (alpha < 1.0) {
      body_ += " fill-opacity=\"";
      append_number(body_, alpha, 2);
      body_ += "\"";
    }
    body_ += " d=\"" + path_data(cr, decimals_) + "\"/>\n";
    if (!preserve) cairo_new_path(cr);
  }

  // The current path stroked with the current source, line width, dashes and join.
  void stroke(cairo_t* cr, const char* id) {
    body_ += "<path";
    add_id(id);
    body_ += " fill=\"none\" stroke=\"" + colour(cr) + "\" stroke-width=\"";
    append_number(body_, cairo_get_line_width(cr), 2);  // widths keep two decimals
    body_ += "\"";
    const int dashes = cairo_get_dash_count(cr);
    if (dashes > 0) {
      std::vector<double> dash(static_cast<std::size_t>(dashes));
      double offset = 0.0;
      cairo_get_dash(cr, dash.data(), &offset);
      body_ += " stroke-dasharray=\"";
      for (int i = 0; i < dashes; ++i) {
        if (i > 0) body_ += ',';
        append_number(body_, dash[static_cast<std::size_t>(i)], 2);
      }
      body_ += "\"";
    }
    if (cairo_get_line_join(cr) == CAIRO_LINE_JOIN_ROUND) body_ += " stroke-linejoin=\"round\"";
    body_ += " d=\"" + path_data(cr, decimals_) + "\"/>\n";
    cairo_new_path(cr);
  }

  // A filled circle with a rim: one element where a path would need four arcs.
  void circle(double x, double y, double r, unsigned fill_rgb, unsigned rim_rgb, double rim) {
    body_ += "<circle cx=\"";
    append_number(body_, x, decimals_);
    body_ += "\" cy=\"";
    append_number(body_, y, decimals_);
    body_ += "\" r=\"";
    append_number(body_, r, 2);
    char style[96];
    std::snprintf(style, sizeof style, "\" fill=\"#%06x\" stroke=\"#%06x\" stroke-width=\"", fill_rgb,
                  rim_rgb);
    body_ += style;
    append_number(body_, rim, 2);
    body_ += "\"/>\n";
  }

  const std::string& body() const { return body_; }

 private:
  void add_id(const char* id) {
    if (id != nullptr) body_ += std::string(" id=\"") + id + "\"";
  }

  // "#rrggbb" of the current source colour.
  static std::string colour(cairo_t* cr) {
    double red = 0.0, green = 0.0, blue = 0.0, alpha = 1.0;
    cairo_pattern_get_rgba(cairo_get_source(cr), &red, &green, &blue, &alpha);
    char text[16];
    std::snprintf(text, sizeof text, "#%02x%02x%02x",
                  static_cast<unsigned>(std::lround(red * 255.0)),
                  static_cast<unsigned>(std::lround(green * 255.0)),
                  static_cast<unsigned>(std::lround(blue * 255.0)));
    return text;
  }

  static std::string path_data(cairo_t* cr, int decimals) {
    return svg_path_data(cr, 0.0, 0.0, decimals);
  }

  int decimals_;
  std::string body_;
};

// The SvgPaths of a context that draws an SVG (render_plot attaches it); none otherwise.
const cairo_user_data_key_t svg_paths_key{};

SvgPaths* svg_paths(cairo_t* cr) {
  return static_cast<SvgPaths*>(cairo_get_user_data(cr, &svg_paths_key));
}

// Fills, fills keeping the path, or strokes it: into the SVG's own paths, or through
// cairo. id names the SVG's element.
void fill(cairo_t* cr, const char* id = nullptr) {
  if (SvgPaths* paths = svg_paths(cr)) {
    paths->fill(cr, false, id);
  } else {
    cairo_fill(cr);
  }
}

void fill_preserve(cairo_t* cr) {
  if (SvgPaths* paths = svg_paths(cr)) {
    paths->fill(cr, true, nullptr);
  } else {
    cairo_fill_preserve(cr);
  }
}

void stroke(cairo_t* cr, const char* id = nullptr) {
  if (SvgPaths* paths = svg_paths(cr)) {
    paths->stroke(cr, id);
  } else {
    cairo_stroke(cr);
  }
}

// The byte length of the UTF-8 sequence starting at text[i], or 0 when it is not valid
// (overlong forms, surrogates and values above U+10FFFF are invalid).
std::size_t utf8_length(const std::string& text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) return 1;
  std::size_t length;
  unsigned value;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    value = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    value = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    value = c & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  if ((length == 3 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
      (length == 4 && (value < 0x10000 || value > 0x10FFFF))) {
    return 0;
  }
  return length;
}

// The longest prefix of text, cut at a character boundary, that with "..." appended fits
// width; text itself when it fits. The width of a prefix grows with its length, so the
// cut is found by bisection: some 17 measurements for a text of 100,000 characters, where
// trying every prefix from the longest down took time quadratic in the length.
std::string fit_text(cairo_t* cr, const std::string& text, double width) {
  if (text_width(cr, text) <= width) return text;
  std::vector<std::size_t> boundaries;
  for (std::size_t i = 0; i < text.size(); i += std::max<std::size_t>(1, utf8_length(text, i))) {
    boundaries.push_back(i);
  }
  const std::string ellipsis = "\xE2\x80\xA6";  // U+2026
  const auto cut = [&](std::size_t k) { return text.substr(0, boundaries[k]) + ellipsis; };
  // The first boundary (the empty prefix) and those below `low` fit; those from `high` on
  // do not.
  std::size_t low = 0;
  std::size_t high = boundaries.size();
  if (text_width(cr, cut(0)) > width) return ellipsis;
  while (high - low > 1) {
    const std::size_t middle = low + (high - low) / 2;
    if (text_width(cr, cut(middle)) <= width) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return cut(low);
}

// Splits text at spaces into lines that fit width (a word longer than the width is cut
// with fit_text). A line's width is the sum of its words' and spaces' widths: the toy
// text API neither kerns nor hints these metrics, so the advances simply add up, and each
// word is measured once rather than each line again with every word.
std::vector<std::string> wrap_text(cairo_t* cr, const std::string& text, double width) {
  std::vector<std::string> lines;
  std::string line;
  double line_width = 0.0;
  const double space_width = text_width(cr, " ");
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    const double word_width = text_width(cr, word);
    if (line.empty()) {
      line = word;
      line_width = word_width;
    } else if (line_width + space_width + word_width <= width) {
      line += " " + word;
      line_width += space_width + word_width;
    } else {
      lines.push_back(fit_text(cr, line, width));
      line = word;
      line_width = word_width;
    }
    start = end + 1;
  }
  if (!line.empty()) lines.push_back(fit_text(cr, line, width));
  return lines;
}

// ---- The caption ---------------------------------------------------------------------
enum class KeySymbol { point, curve, band, series_bands, threshold, threshold_interval, series };

struct KeyItem {
  KeySymbol symbol;
  std::string text;
  double x = 0.0;  // of the symbol's left edge
  int line = 0;
  std::size_t series = 0;  // for KeySymbol::series: the condition's number
};

constexpr double key_symbol_width = 12.0;
constexpr double key_symbol_gap = 3.0;
constexpr double key_item_gap = 8.0;

struct CaptionLine {
  std::string text;
  bool caution = false;  // bold vermilion
};

struct Layout {
  std::string title;
  std::vector<KeyItem> key;
  int key_lines = 0;
  std::vector<CaptionLine> lines;
  std::vector<std::string> message;  // wrapped, in the plot area (no line, or no file)
  double height = 0.0;
  bool axes = false;
  Axis x_axis;
  Axis y_axis;
};

std::string y_label_of(const PlotData& plot) {
  if (!plot.y_label.empty()) return display_text(plot.y_label);
  return plot.guess > 0.0f ? "Proportion correct" : "Proportion of positive responses";
}

std::string interval_text(const Bounds& bounds) {
  return "95% interval " + format_value(bounds.lower) + " to " + format_value(bounds.upper);
}

}  // namespace

std::vector<CaptionText> caption_texts(const PlotData& plot) {
  std::vector<CaptionText> texts;
  auto add = [&](const std::string& text, bool caution) { texts.push_back({text, caution}); };
  const bool binned = plot.distinct_levels > static_cast<int>(plot.levels.size());
  for (const ThresholdMark& mark : plot.thresholds) {
    std::string text = "Threshold at p = " + format_short(mark.criterion) + ": " +
                       format_value(mark.threshold);
    if (mark.interval95) text += ", " + interval_text(*mark.interval95);
    add(text, false);
  }
  if (plot.gradient) {
    // On a log axis the gradient is the slope of a + b log10 x: per log10 unit.
    std::string text = "Gradient " + format_value(*plot.gradient) +
                       (plot.x_scale == AxisScale::logarithmic ? " per log10 unit" : "");
    if (plot.gradient_interval95) text += ", " + interval_text(*plot.gradient_interval95);
    if (plot.deviance && plot.deviance_p) {
      text += "; deviance " + format_value(*plot.deviance) + " on " +
              std::to_string(plot.degrees_of_freedom) + " df, " +
              p_value_clause(*plot.deviance_p);
    }
    if (plot.deviance_p_mc) {
      text += ", Monte-Carlo " + p_value_clause(*plot.deviance_p_mc) + " (" +
              std::to_string(plot.gof_samples) + " simulated data sets)";
    }
    add(text, false);
  }
  if (plot.lapse) {
    std::string text = "Guess rate " + format_short(plot.guess) + " (fixed), " + lapse_text(plot);
    if (!plot.sigmoid.empty()) text += "; sigmoid: " + display_text(plot.sigmoid);
    add(text, false);
  }
  if (plot.dispersion) {
    add("Beta-binomial counts: dispersion \xCF\x81 " + format_value(*plot.dispersion) +
            " (variance n p (1 \xE2\x88\x92 p) (1 + (n \xE2\x88\x92 1) \xCF\x81))",
        false);
  }
  if (binned) {
    add("Points: " + std::to_string(plot.distinct_levels) + " levels pooled into " +
            std::to_string(plot.levels.size()) +
            " bins of consecutive levels; the fit uses every trial",
        false);
  }
  if (!plot.overlay.empty() && plot.guess > 0.0f) {
    add("Guess rate " + format_short(plot.guess) + " (fixed)", false);
  }
  for (const OverlaySeries& series : plot.overlay) {
    const std::string who = display_text(plot.overlay_column + " " + series.label) + ": ";
    for (const ThresholdMark& mark : series.thresholds) {
      std::string text = who + "threshold at p = " + format_short(mark.criterion) + ": " +
                         format_value(mark.threshold);
      if (mark.interval95) text += ", " + interval_text(*mark.interval95);
      add(text, false);
    }
    if (series.thresholds.empty()) add(who + "no threshold", false);
    if (!series.lapse.empty()) add(who + display_text(series.lapse), false);
  }
  const bool message_in_plot = plot.curve.empty() && plot.overlay.empty() && !plot.message.empty();
  if (!message_in_plot && !plot.message.empty()) add(display_text(plot.message), true);
  for (const std::string& caution : plot.cautions) add(caution, true);

  return texts;
}

namespace {

Layout measure(cairo_t* cr, const PlotData& plot, bool caption = true) {
  Layout layout;
  set_font_options(cr);
  set_font(cr, title_size, true);
  layout.title = fit_text(cr, display_text(plot.name), figure_width - 2 * caption_margin);

  set_font(cr, caption_size, false);
  const double caption_width = figure_width - 2 * caption_margin;
  const bool binned = plot.distinct_levels > static_cast<int>(plot.levels.size());
  if (!plot.levels.empty()) {
    layout.key.push_back({KeySymbol::point,
                          std::string(binned ? "k/n of a bin" : "k/n") +
                              " (area \xE2\x88\x9D n), 95% Wilson interval"});
  }
  if (!plot.curve.empty()) layout.key.push_back({KeySymbol::curve, "fitted curve"});
  if (!plot.band.empty()) {
    layout.key.push_back({KeySymbol::band, "95% pointwise bootstrap band (" +
                                               std::to_string(plot.band_replicates) +
                                               " replicates)"});
  }
  std::size_t bands = 0;
  for (std::size_t i = 0; i < plot.overlay.size(); ++i) {
    KeyItem item{KeySymbol::series,
                 display_text(plot.overlay_column + " " + plot.overlay[i].label)};
    item.series = i;
    layout.key.push_back(item);
    if (!plot.overlay[i].band.empty()) ++bands;
  }
  if (bands > 0) {
    layout.key.push_back({KeySymbol::series_bands,
                          std::string(bands > 1 ? "95% pointwise bootstrap bands ("
                                                : "95% pointwise bootstrap band (") +
                              std::to_string(plot.band_replicates) + " replicates)"});
  }
  if (!plot.thresholds.empty()) {
    const bool intervals = plot.thresholds.front().interval95.has_value();
    layout.key.push_back(intervals ? KeyItem{KeySymbol::threshold_interval,
                                             plot.interval == "bca"
                                                 ? "threshold, 95% BCa interval"
                                             : plot.interval == "studentized"
                                                 ? "threshold, 95% studentized interval"
                                                 : "threshold, 95% interval"}
                                   : KeyItem{KeySymbol::threshold, "threshold"});
  }
  double x = caption_margin;
  int line = 0;
  for (KeyItem& item : layout.key) {
    const double width = key_symbol_width + key_symbol_gap + text_width(cr, item.text);
    if (x > caption_margin && x + width > caption_margin + caption_width) {
      ++line;
      x = caption_margin;
    }
    item.x = x;
    item.line = line;
    x += width + key_item_gap;
  }
  layout.key_lines = layout.key.empty() ? 0 : line + 1;

  for (const CaptionText& text : caption_texts(plot)) {
    set_font(cr, caption_size, text.caution);
    for (const std::string& piece : wrap_text(cr, text.text, caption_width)) {
      layout.lines.push_back({piece, text.caution});
    }
  }
  if (!caption) {
    // A figure of the report's page: its caption is the page's text, but an overlay keeps
    // its legend (which is the first of its key).
    layout.lines.clear();
    std::vector<KeyItem> legend;
    for (const KeyItem& item : layout.key) {
      if (item.symbol == KeySymbol::series) legend.push_back(item);
    }
    layout.key = legend;
    layout.key_lines = legend.empty() ? 0 : legend.back().line + 1;
  }
  const bool message_in_plot = plot.curve.empty() && plot.overlay.empty() && !plot.message.empty();
  if (message_in_plot) {
    set_font(cr, label_size, true);
    layout.message = wrap_text(cr, display_text(plot.message), plot_right() - plot_left() - 16);
  }

  // The axes: the span of the levels and of the curve, positive values only on a log axis.
  const bool log_x = plot.x_scale == AxisScale::logarithmic;
  double low = INFINITY;
  double high = -INFINITY;
  auto include = [&](double v) {
    if (!std::isfinite(v) || (log_x && !(v > 0.0))) return;
    low = std::min(low, v);
    high = std::max(high, v);
  };
  for (const PlotLevel& level : plot.levels) include(level.x);
  for (const CurvePoint& point : plot.curve) include(point.x);
  for (const OverlaySeries& series : plot.overlay) {
    for (const PlotLevel& level : series.levels) include(level.x);
    for (const CurvePoint& point : series.curve) include(point.x);
  }
  layout.axes = low <= high;
  if (layout.axes) {
    layout.x_axis = make_axis(low, high, plot.x_scale, 0.04, 7);
    layout.y_axis = make_axis(0.0, 1.0, AxisScale::linear, 0.04, 6);
    set_font(cr, tick_size, false);
    thin_labels(layout.x_axis, [&](const std::string& label) { return text_width(cr, label); },
                plot_right() - plot_left(), tick_label_gap, tick_label_overhang);
  }

  if (!layout.axes) {
    // Nothing to plot: the title and the message alone.
    layout.height = plot_top + message_top + 10.0 * static_cast<double>(layout.message.size());
    return layout;
  }
  const int caption_lines = layout.key_lines + static_cast<int>(layout.lines.size());
  layout.height = caption_lines == 0
                      ? plot_bottom() + caption_gap - caption_line + bottom_margin
                      : plot_bottom() + caption_gap + caption_line * (caption_lines - 1) +
                            bottom_margin + 2.0;
  return layout;
}

// ---- Drawing -------------------------------------------------------------------------
double x_position(const Layout& layout, double value) {
  return plot_left() + layout.x_axis.fraction(value) * (plot_right() - plot_left());
}

double y_position(const Layout& layout, double value) {
  return plot_bottom() - layout.y_axis.fraction(value) * plot_height;
}

void draw_text_centred(cairo_t* cr, const std::string& text, double x, double baseline) {
  cairo_move_to(cr, x - text_width(cr, text) / 2.0, baseline);
  show_text(cr, text);
}

void draw_diamond(cairo_t* cr, double x, double y, double r) {
  cairo_move_to(cr, x, y - r);
  cairo_line_to(cr, x + r, y);
  cairo_line_to(cr, x, y + r);
  cairo_line_to(cr, x - r, y);
  cairo_close_path(cr);
}

void draw_arrowhead(cairo_t* cr, double x, double y, double direction) {
  cairo_move_to(cr, x, y);
  cairo_line_to(cr, x - direction * 3.0, y - 2.0);
  cairo_line_to(cr, x - direction * 3.0, y + 2.0);
  cairo_close_path(cr);
  fill(cr);
}

void draw_band(cairo_t* cr, const Layout& layout, const std::vector<BandPoint>& band,
               const char* id = "band") {
  bool first = true;
  for (const BandPoint& point : band) {
    const double x = x_position(layout, point.x);
    const double y = y_position(layout, point.upper);
    if (first) {
      cairo_move_to(cr, x, y);
    } else {
      cairo_line_to(cr, x, y);
    }
    first = false;
  }
  for (auto point = band.rbegin(); point != band.rend(); ++point) {
    cairo_line_to(cr, x_position(layout, point->x), y_position(layout, point->lower));
  }
  cairo_close_path(cr);
  fill(cr, id);
}

// A sigmoid's band among others: its curve's colour, translucent, so that where two
// bands overlap both stay visible (each at band_opacity, the overlap darker than either).
void set_series_band_colour(cairo_t* cr, std::size_t series) {
  const unsigned rgb = overlay_colour(series);
  cairo_set_source_rgba(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0,
                        (rgb & 0xff) / 255.0, series_band_opacity);
}

void draw_curve(cairo_t* cr, const Layout& layout, const std::vector<CurvePoint>& curve,
                unsigned colour = curve_colour, const char* id = "curve") {
  set_colour(cr, colour);
  cairo_set_line_width(cr, 1.5);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  bool first = true;
  for (const CurvePoint& point : curve) {
    const double x = x_position(layout, point.x);
    const double y = y_position(layout, point.p);
    if (first) {
      cairo_move_to(cr, x, y);
    } else {
      cairo_line_to(cr, x, y);
    }
    first = false;
  }
  stroke(cr, id);
}

// A data point's marker of the given shape (overlay_marker) centred at (x, y), r its
// circle's radius (the other shapes of about the same area), filled with colour inside
// a thin white rim that keeps overlapping points apart.
void draw_marker(cairo_t* cr, int shape, double x, double y, double r, unsigned colour) {
  SvgPaths* paths = svg_paths(cr);
  if (shape == 0 && paths != nullptr) {
    paths->circle(x, y, r, colour, 0xFFFFFF, 0.4);
    return;
  }
  switch (shape) {
    case 0:
      cairo_new_sub_path(cr);
      cairo_arc(cr, x, y, r, 0.0, 2.0 * M_PI);
      break;
    case 1: {  // square
      const double h = r * 0.886;
      cairo_rectangle(cr, x - h, y - h, 2 * h, 2 * h);
      break;
    }
    case 2:  // triangle, point up
    case 4: {  // triangle, point down
      const double d = shape == 2 ? 1.0 : -1.0;
      const double h = r * 1.35;
      cairo_move_to(cr, x, y - d * h);
      cairo_line_to(cr, x + h * 0.866, y + d * h * 0.5);
      cairo_line_to(cr, x - h * 0.866, y + d * h * 0.5);
      cairo_close_path(cr);
      break;
    }
    default:  // diamond
      draw_diamond(cr, x, y, r * 1.25);
  }
  set_colour(cr, colour);
  fill_preserve(cr);
  cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
  cairo_set_line_width(cr, 0.4);
  stroke(cr);
}

void draw_levels(cairo_t* cr, const Layout& layout, const std::vector<PlotLevel>& levels,
                 unsigned colour = data_colour, int shape = 0) {
  int most_trials = 1;
  for (const PlotLevel& level : levels) most_trials = std::max(most_trials, level.trials);
  // The error bars first, so no bar is drawn over another level's point.
  set_colour(cr, error_bar_colour);
  cairo_set_line_width(cr, 0.6);
  for (const PlotLevel& level : levels) {
    const double x = x_position(layout, level.x);
    if (!std::isfinite(x)) continue;
    const double top = y_position(layout, level.interval.upper);
    const double bottom = y_position(layout, level.interval.lower);
    cairo_move_to(cr, x, top);
    cairo_line_to(cr, x, bottom);
    cairo_move_to(cr, x - 1.5, top);
    cairo_line_to(cr, x + 1.5, top);
    cairo_move_to(cr, x - 1.5, bottom);
    cairo_line_to(cr, x + 1.5, bottom);
  }
  stroke(cr);
  for (const PlotLevel& level : levels) {
    const double x = x_position(layout, level.x);
    if (!std::isfinite(x)) continue;
    const double radius =
        std::max(smallest_point_radius,
                 largest_point_radius * std::sqrt(static_cast<double>(level.trials) /
                                                  most_trials));
    draw_marker(cr, shape, x, y_position(layout, level.proportion), radius, colour);
  }
}

// The thresholds' marks, each at its criterion's height moved down by offset points (the
// conditions of an overlay are set apart so, each mark and interval readable).
void draw_thresholds(cairo_t* cr, const Layout& layout, const std::vector<ThresholdMark>& marks,
                     unsigned colour = threshold_colour, double offset = 0.0) {
  set_colour(cr, colour);
  for (const ThresholdMark& mark : marks) {
    const double y = y_position(layout, mark.criterion) + offset;
    const double x = x_position(layout, mark.threshold);
    const bool inside = x >= plot_left() && x <= plot_right();
    if (inside) {
      // A dashed drop line to the stimulus axis.
      const double dash[] = {1.5, 1.5};
      cairo_set_dash(cr, dash, 2, 0.0);
      cairo_set_line_width(cr, 0.5);
      cairo_move_to(cr, x, y);
      cairo_line_to(cr, x, plot_bottom());
      stroke(cr);
      cairo_set_dash(cr, nullptr, 0, 0.0);
    }
    if (mark.interval95) {
      // The bar, cut at the plot's edges with an arrowhead where it goes on.
      double from = x_position(layout, mark.interval95->lower);
      double to = x_position(layout, mark.interval95->upper);
      if (!std::isfinite(from) || from < plot_left()) from = plot_left() - 1.0;
      if (!std::isfinite(to) || to > plot_right()) to = plot_right() + 1.0;
      const double left = std::max(from, plot_left());
      const double right = std::min(to, plot_right());
      if (left < right) {
        cairo_set_line_width(cr, 1.2);
        cairo_move_to(cr, left, y);
        cairo_line_to(cr, right, y);
        if (from >= plot_left()) {
          cairo_move_to(cr, left, y - 2.5);
          cairo_line_to(cr, left, y + 2.5);
        }
        if (to <= plot_right()) {
          cairo_move_to(cr, right, y - 2.5);
          cairo_line_to(cr, right, y + 2.5);
        }
        stroke(cr);
        if (from < plot_left()) draw_arrowhead(cr, plot_left(), y, -1.0);
        if (to > plot_right()) draw_arrowhead(cr, plot_right(), y, 1.0);
      }
    }
    if (inside) {
      draw_diamond(cr, x, y, 3.2);
      fill_preserve(cr);
      cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
      cairo_set_line_width(cr, 0.5);
      stroke(cr);
      set_colour(cr, colour);
    }
  }
}

void draw_axes(cairo_t* cr, const Layout& layout, const PlotData& plot) {
  if (!layout.axes) return;
  set_colour(cr, axis_colour);
  cairo_set_line_width(cr, 0.6);
  cairo_rectangle(cr, plot_left(), plot_top, plot_right() - plot_left(), plot_height);
  stroke(cr);
  set_font(cr, tick_size, false);
  for (const Tick& tick : layout.x_axis.ticks) {
    const double x = x_position(layout, tick.value);
    const double length = tick.label.empty() ? tick_length * 0.6 : tick_length;
    cairo_move_to(cr, x, plot_bottom());
    cairo_line_to(cr, x, plot_bottom() + length);
    stroke(cr);
    if (!tick.label.empty()) {
      draw_text_centred(cr, tick.label, x, plot_bottom() + x_tick_baseline);
    }
  }
  for (const Tick& tick : layout.y_axis.ticks) {
    const double y = y_position(layout, tick.value);
    cairo_move_to(cr, plot_left(), y);
    cairo_line_to(cr, plot_left() - tick_length, y);
    stroke(cr);
    cairo_move_to(cr, plot_left() - tick_length - 2.0 - text_width(cr, tick.label), y + 2.5);
    show_text(cr, tick.label);
  }
  set_font(cr, label_size, false);
  // The title says what the tick labels are in: their power of ten when they were
  // shortened to it, and a log scale.
  std::string x_label = display_text(plot.x_label);
  std::string note = label_note(layout.x_axis);
  if (plot.x_scale == AxisScale::logarithmic) note += note.empty() ? "log scale" : ", log scale";
  if (!note.empty()) x_label += " (" + note + ")";
  x_label = fit_text(cr, x_label, plot_right() - plot_left());
  draw_text_centred(cr, x_label, (plot_left() + plot_right()) / 2.0, plot_bottom() + 22.0);
  cairo_save(cr);
  cairo_translate(cr, 10.0, plot_top + plot_height / 2.0);
  cairo_rotate(cr, -M_PI / 2.0);
  draw_text_centred(cr, fit_text(cr, y_label_of(plot), plot_height), 0.0, 0.0);
  cairo_restore(cr);
}

// A dotted line across the plot at the guess rate, the curve's lower asymptote.
void draw_guess_line(cairo_t* cr, const Layout& layout, float guess) {
  set_colour(cr, error_bar_colour);
  const double dash[] = {0.6, 1.6};
  cairo_set_dash(cr, dash, 2, 0.0);
  cairo_set_line_width(cr, 0.6);
  const double y = y_position(layout, guess);
  cairo_move_to(cr, plot_left(), y);
  cairo_line_to(cr, plot_right(), y);
  stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0.0);
}

void draw_grid(cairo_t* cr, const Layout& layout) {
  set_colour(cr, grid_colour);
  cairo_set_line_width(cr, 0.4);
  for (const Tick& tick : layout.y_axis.ticks) {
    const double y = y_position(layout, tick.value);
    cairo_move_to(cr, plot_left(), y);
    cairo_line_to(cr, plot_right(), y);
  }
  stroke(cr);
}

void draw_key_symbol(cairo_t* cr, KeySymbol symbol, double x, double baseline,
                     std::size_t series = 0) {
  const double y = baseline - 2.5;  // the middle of the text's lower-case letters
  switch (symbol) {
    case KeySymbol::point:
      set_colour(cr, error_bar_colour);
      cairo_set_line_width(cr, 0.6);
      cairo_move_to(cr, x + 6.0, y - 4.0);
      cairo_line_to(cr, x + 6.0, y + 4.0);
      stroke(cr);
      set_colour(cr, data_colour);
      cairo_new_sub_path(cr);
      cairo_arc(cr, x + 6.0, y, 2.4, 0.0, 2.0 * M_PI);
      fill(cr);
      break;
    case KeySymbol::curve:
      set_colour(cr, curve_colour);
      cairo_set_line_width(cr, 1.5);
      cairo_move_to(cr, x, y);
      cairo_line_to(cr, x + key_symbol_width, y);
      stroke(cr);
      break;
    case KeySymbol::band:
      set_colour(cr, band_colour);
      cairo_rectangle(cr, x, y - 3.5, key_symbol_width, 7.0);
      fill(cr);
      break;
    case KeySymbol::series_bands:
      // Two overlapping translucent bands, as the first two sigmoids' are drawn.
      set_series_band_colour(cr, 0);
      cairo_rectangle(cr, x, y - 3.5, key_symbol_width * 0.65, 7.0);
      fill(cr);
      set_series_band_colour(cr, 1);
      cairo_rectangle(cr, x + key_symbol_width * 0.35, y - 3.5, key_symbol_width * 0.65, 7.0);
      fill(cr);
      break;
    case KeySymbol::threshold_interval:
      set_colour(cr, threshold_colour);
      cairo_set_line_width(cr, 1.2);
      cairo_move_to(cr, x, y);
      cairo_line_to(cr, x + key_symbol_width, y);
      stroke(cr);
      draw_diamond(cr, x + 6.0, y, 2.8);
      fill(cr);
      break;
    case KeySymbol::threshold:
      set_colour(cr, threshold_colour);
      draw_diamond(cr, x + 6.0, y, 2.8);
      fill(cr);
      break;
    case KeySymbol::series:
      set_colour(cr, overlay_colour(series));
      cairo_set_line_width(cr, 1.5);
      cairo_move_to(cr, x, y);
      cairo_line_to(cr, x + key_symbol_width, y);
      stroke(cr);
      draw_marker(cr, overlay_marker(series), x + 6.0, y, 2.6, overlay_colour(series));
      break;
  }
}

void draw_caption(cairo_t* cr, const Layout& layout) {
  const double first = plot_bottom() + caption_gap;
  set_font(cr, caption_size, false);
  for (const KeyItem& item : layout.key) {
    const double baseline = first + item.line * caption_line;
    draw_key_symbol(cr, item.symbol, item.x, baseline, item.series);
    set_colour(cr, caption_colour);
    cairo_move_to(cr, item.x + key_symbol_width + key_symbol_gap, baseline);
    show_text(cr, item.text);
  }
  double baseline = first + layout.key_lines * caption_line;
  for (const CaptionLine& line : layout.lines) {
    set_font(cr, caption_size, line.caution);
    set_colour(cr, line.caution ? threshold_colour : caption_colour);
    cairo_move_to(cr, caption_margin, baseline);
    show_text(cr, line.text);
    baseline += caption_line;
  }
}

void draw_layout(cairo_t* cr, const PlotData& plot, const Layout& layout) {
  set_font_options(cr);
  cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
  if (svg_paths(cr)) {
    cairo_rectangle(cr, 0.0, 0.0, figure_width, std::ceil(layout.height));
    fill(cr);
  } else {
    cairo_paint(cr);
  }
  if (layout.axes) {
    if (!plot.band.empty()) {
      set_colour(cr, band_colour);
      draw_band(cr, layout, plot.band);
    }
    for (std::size_t i = 0; i < plot.overlay.size(); ++i) {
      if (plot.overlay[i].band.empty()) continue;
      const std::string id = "band-" + std::to_string(i + 1);
      set_series_band_colour(cr, i);
      draw_band(cr, layout, plot.overlay[i].band, id.c_str());
    }
    draw_grid(cr, layout);
    if (plot.guess > 0.0f) draw_guess_line(cr, layout, plot.guess);
    if (!plot.curve.empty()) draw_curve(cr, layout, plot.curve);
    // The thresholds above the data, so no point hides a threshold's mark.
    draw_levels(cr, layout, plot.levels);
    draw_thresholds(cr, layout, plot.thresholds);
    // The conditions of an overlay: each curve, then each one's points and thresholds, in
    // its own colour and marker.
    for (std::size_t i = 0; i < plot.overlay.size(); ++i) {
      const std::string id = "curve-" + std::to_string(i + 1);
      if (!plot.overlay[i].curve.empty()) {
        draw_curve(cr, layout, plot.overlay[i].curve, overlay_colour(i), id.c_str());
      }
    }
    // Their thresholds at one criterion would lie on one another: each condition's marks
    // and intervals on a line of their own, threshold_dodge apart, centred on the
    // criterion's height.
    const double middle = (static_cast<double>(plot.overlay.size()) - 1.0) / 2.0;
    for (std::size_t i = 0; i < plot.overlay.size(); ++i) {
      draw_levels(cr, layout, plot.overlay[i].levels, overlay_colour(i), overlay_marker(i));
    }
    for (std::size_t i = 0; i < plot.overlay.size(); ++i) {
      draw_thresholds(cr, layout, plot.overlay[i].thresholds, overlay_colour(i),
                      (static_cast<double>(i) - middle) * threshold_dodge);
    }
  }
  draw_axes(cr, layout, plot);
  set_colour(cr, caption_colour);
  set_font(cr, title_size, true);
  draw_text_centred(cr, layout.title, figure_width / 2.0, title_baseline);
  if (!layout.message.empty()) {
    set_font(cr, label_size, true);
    if (layout.axes) {
      // Over the data points of a data set without a curve: on a white ground, mostly
      // opaque, so the message stays legible and the points show through.
      double widest = 0.0;
      for (const std::string& line : layout.message) widest = std::max(widest, text_width(cr, line));
      cairo_set_source_rgba(cr, 1.0, 1.0, 1.0, 0.85);
      cairo_rectangle(cr, (plot_left() + plot_right() - widest) / 2.0 - 3.0,
                      plot_top + message_top - 8.0, widest + 6.0,
                      10.0 * static_cast<double>(layout.message.size()) + 2.0);
      fill(cr);
    }
    set_colour(cr, threshold_colour);
    double baseline = plot_top + message_top;
    for (const std::string& line : layout.message) {
      draw_text_centred(cr, line, (plot_left() + plot_right()) / 2.0, baseline);
      baseline += 10.0;
    }
  }
  draw_caption(cr, layout);
}

// Every use of cairo in the process is made under this lock: from a surface's creation to
// its destruction. cairo keeps the small records it frees (contexts, clips, patterns) in
// process-wide pools for the next use, on whichever thread, handed over by atomic
// operations in a library not built for ThreadSanitizer, which cannot see them; under one
// lock each such handover is ordered by the lock itself. The PDF surface's creation date,
// read through localtime and gmtime (the C library's shared state), is taken under it too.
// What needs no cairo (the PNG encoding, the SVG document's text) is done outside it.
std::mutex& cairo_lock() {
  static std::mutex lock;
  return lock;
}

// A scratch context for measuring text.
Layout measure_plot(const PlotData& plot, bool caption = true) {
  std::lock_guard<std::mutex> lock(cairo_lock());
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(surface);
  Layout layout = measure(cr, plot, caption);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return layout;
}

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// ---- Writing the PNG ------------------------------------------------------------------
// cairo's own PNG writer leaves libpng at its defaults: every row tried with all five
// filters and the best kept by a heuristic, then deflated at level 6 -- about 35 ms for a
// plot of 1008 by 1000 pixels, ten times the analysis of its data set. A plot is large
// areas of one colour with antialiased lines and text, for which the Up filter (each row
// against the one above) alone leaves mostly runs of zeros, and zlib's fastest level
// deflates those to within 15% of the full search's size in a quarter of the time (most
// of what is left is deflating the 3 MB of pixels).
constexpr int png_filter = PNG_FILTER_UP;
constexpr int png_level = Z_BEST_SPEED;

void png_append(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))
      ->append(reinterpret_cast<const char*>(data), length);
}

void png_flush_nothing(png_structp) {}

// libpng reports an error by calling this, which must not return: it jumps back to the
// setjmp in encode_png with the message kept.
void png_fail(png_structp png, png_const_charp message) {
  std::string* error = static_cast<std::string*>(png_get_error_ptr(png));
  *error = message;
  png_longjmp(png, 1);
}

void png_warning_ignored(png_structp, png_const_charp) {}

// The image surface as an 8-bit RGB PNG appended to bytes; false with error set when
// libpng fails. cairo's RGB24 pixels are native-endian 32-bit words 0x??RRGGBB; each row
// is unpacked to R, G, B bytes before libpng takes it.
bool encode_png(cairo_surface_t* surface, std::string& bytes, std::string& error) {
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* pixels = cairo_image_surface_get_data(surface);
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, png_fail, png_warning_ignored);
  if (png == nullptr) {
    error = "libpng: cannot create the writer";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // Only plain locals above, none changed below before a jump could return here.
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    if (info == nullptr) error = "libpng: cannot create the image information";
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    return false;
  }
  png_set_write_fn(png, &bytes, png_append, png_flush_nothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, png_filter);
  png_set_compression_level(png, png_level);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    const unsigned char* source = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      std::uint32_t pixel;
      std::memcpy(&pixel, source + 4 * x, sizeof pixel);
      row[3 * x] = static_cast<unsigned char>(pixel >> 16);
      row[3 * x + 1] = static_cast<unsigned char>(pixel >> 8);
      row[3 * x + 2] = static_cast<unsigned char>(pixel);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// ---- Writing the SVG ------------------------------------------------------------------
cairo_status_t discard_bytes(void*, const unsigned char*, unsigned int) {
  return CAIRO_STATUS_SUCCESS;
}

std::string axis_attribute(const Axis& axis, double from, double to) {
  char text[160];
  std::snprintf(text, sizeof text, "%s %.17g %.17g %.17g %.17g",
                axis.scale == AxisScale::logarithmic ? "log10" : "linear", axis.low,
                axis.high, from, to);
  return text;
}

// Draws into an SVG surface of the figure's size that keeps nothing, the drawing's paths
// and text collected by paths and text instead: cairo gives no outline to a turned glyph
// (the y axis label) outside the surface, so the surface must be the figure's size.
bool draw_svg_parts(double width, double height, const std::function<void(cairo_t*)>& draw,
                    SvgPaths& paths, SvgText& text, std::string& error) {
  std::lock_guard<std::mutex> lock(cairo_lock());
  cairo_surface_t* surface =
      cairo_svg_surface_create_for_stream(discard_bytes, nullptr, width, std::ceil(height));
  cairo_t* cr = cairo_create(surface);
  cairo_set_user_data(cr, &svg_paths_key, &paths, nullptr);
  cairo_set_user_data(cr, &svg_text_key, &text, nullptr);
  draw(cr);
  const cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    error = std::string("cairo: ") + cairo_status_to_string(status);
    return false;
  }
  return true;
}

// A drawing as an SVG element inline in HTML, whose parser puts it in the SVG namespace:
// no declarations, and plain href (SVG 2) rather than xlink:href for the page's glyphs.
std::string inline_svg(double width, double height, const SvgPaths& paths, const SvgText& text) {
  std::string w, h;
  append_number(w, width);
  append_number(h, std::ceil(height));
  return "<svg viewBox=\"0 0 " + w + " " + h + "\" width=\"" + w + "\" height=\"" + h +
         "\">\n<g stroke-miterlimit=\"10\">\n" + paths.body() + "</g>\n" + text.page_uses() +
         "</svg>";
}

// The figure as an SVG document: drawn on a scratch context whose fills and strokes go to
// SvgPaths and whose text goes to SvgText, then written around them.
// With page symbols, the figure of the report's page: no XML declaration, no data-*
// attributes, coordinates to a tenth of a point and its text as uses of the page's
// symbols.
bool write_svg(const PlotData& plot, const Layout& layout, std::string& bytes,
               std::string& error, std::map<std::string, std::string>* page = nullptr) {
  SvgPaths paths(page != nullptr ? 1 : 2);
  SvgText text(page);
  if (!draw_svg_parts(figure_width, layout.height,
                      [&](cairo_t* cr) { draw_layout(cr, plot, layout); }, paths, text, error)) {
    return false;
  }
  if (page != nullptr) {
    if (text.failed(error)) return false;
    bytes = inline_svg(figure_width, layout.height, paths, text);
    return true;
  }
  const double height = std::ceil(layout.height);
  std::string size;
  append_number(size, figure_width);
  size += ' ';
  append_number(size, height);
  const std::size_t space = size.find(' ');
  bytes = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg";
  if (layout.axes) {
    bytes += " data-x-axis=\"" + axis_attribute(layout.x_axis, plot_left(), plot_right()) +
             "\" data-y-axis=\"" + axis_attribute(layout.y_axis, plot_bottom(), plot_top) + "\"";
  }
  bytes += " xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\""
           " width=\"" + size.substr(0, space) + "pt\" height=\"" + size.substr(space + 1) +
           "pt\" viewBox=\"0 0 " + size + "\" version=\"1.1\">\n";
  // What the figure shows, as values: the report subcommand draws the report's figure of
  // this file from them (plot_record.h).
  bytes += "<metadata id=\"quilmera-plot-data\">" + plot_record(plot) + "</metadata>\n";
  bytes += "<g stroke-miterlimit=\"10\">\n";
  bytes += paths.body();
  bytes += "</g>\n</svg>\n";
  return text.insert_into(bytes, error);
}

bool finish(cairo_t* cr, cairo_surface_t* surface, std::string& error) {
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    error = std::string("cairo: ") + cairo_status_to_string(status);
    return false;
  }
  return true;
}

}  // namespace

bool parse_plot_format(const std::string& text, PlotFormat& format) {
  for (PlotFormat f : {PlotFormat::svg, PlotFormat::png, PlotFormat::pdf}) {
    if (text == plot_format_extension(f)) {
      format = f;
      return true;
    }
  }
  return false;
}

const char* plot_format_extension(PlotFormat format) {
  switch (format) {
    case PlotFormat::svg:
      return "svg";
    case PlotFormat::png:
      return "png";
    case PlotFormat::pdf:
      return "pdf";
  }
  return "svg";
}

std::string display_text(const std::string& text) {
  const std::string escaped = table_field(text);
  std::string shown;
  shown.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size();) {
    const std::size_t length = utf8_length(escaped, i);
    if (length == 0) {
      shown += "\xEF\xBF\xBD";  // U+FFFD
      ++i;
    } else {
      shown.append(escaped, i, length);
      i += length;
    }
  }
  return shown;
}

bool render_page_figure(const PlotData& plot, PageFigure& figure,
                        std::map<std::string, std::string>& symbols, std::string& error) {
  figure.caption = caption_texts(plot);
  return write_svg(plot, measure_plot(plot, false), figure.svg, error, &symbols);
}

std::vector<TickLabelPlace> x_tick_labels(const PlotData& plot) {
  const Layout layout = measure_plot(plot);
  std::vector<TickLabelPlace> places;
  if (!layout.axes) return places;
  for (const Tick& tick : layout.x_axis.ticks) {
    if (tick.label.empty()) continue;
    places.push_back({tick.label, x_position(layout, tick.value), plot_bottom() + x_tick_baseline,
                      tick.value, layout.x_axis.label_exponent});
  }
  return places;
}

PlotSize plot_size(const PlotData& plot) {
  return {figure_width, measure_plot(plot).height};
}

void draw_plot(cairo_t* cr, const PlotData& plot) {
  const Layout layout = measure_plot(plot);
  std::lock_guard<std::mutex> lock(cairo_lock());
  draw_layout(cr, plot, layout);
}

bool render_plot(const PlotData& plot, PlotFormat format, std::string& bytes,
                 std::string& error) {
  bytes.clear();
  const Layout layout = measure_plot(plot);
  const double width = figure_width;
  const double height = std::ceil(layout.height);
  if (format == PlotFormat::svg) return write_svg(plot, layout, bytes, error);
  std::unique_lock<std::mutex> lock(cairo_lock());
  cairo_surface_t* surface = nullptr;
  switch (format) {
    case PlotFormat::svg:
    case PlotFormat::pdf: {
      // It writes its creation date through localtime and gmtime, under the lock.
      surface = cairo_pdf_surface_create_for_stream(append_bytes, &bytes, width, height);
      cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE,
                                     display_text(plot.name).c_str());
      cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "quilmera-batch");
      break;
    }
    case PlotFormat::png:
      surface = cairo_image_surface_create(
          CAIRO_FORMAT_RGB24, static_cast<int>(std::lround(width * png_pixels_per_point)),
          static_cast<int>(std::lround(height * png_pixels_per_point)));
      break;
  }
  cairo_t* cr = cairo_create(surface);
  if (format == PlotFormat::png) cairo_scale(cr, png_pixels_per_point, png_pixels_per_point);
  draw_layout(cr, plot, layout);
  if (format == PlotFormat::png) {
    cairo_surface_flush(surface);
    const cairo_status_t drawn = cairo_surface_status(surface);
    bool encoded = false;
    if (drawn == CAIRO_STATUS_SUCCESS) {
      // The pixels of this call's own surface, encoded without the lock.
      lock.unlock();
      encoded = encode_png(surface, bytes, error);
      lock.lock();
    }
    if (!encoded) {
      if (drawn != CAIRO_STATUS_SUCCESS) error = std::string("cairo: ") + cairo_status_to_string(drawn);
      cairo_destroy(cr);
      cairo_surface_destroy(surface);
      return false;
    }
  }
  const bool ok = finish(cr, surface, error);
  cairo_surface_destroy(surface);
  return ok;
}

bool render_page_drawing(double width, double height, const std::function<void(cairo_t*)>& draw,
                         std::string& svg, std::map<std::string, std::string>& symbols,
                         std::string& error) {
  SvgPaths paths(1);
  SvgText text(&symbols);
  const auto with_font_options = [&](cairo_t* cr) {
    set_font_options(cr);
    draw(cr);
  };
  if (!draw_svg_parts(width, height, with_font_options, paths, text, error)) return false;
  if (text.failed(error)) return false;
  svg = inline_svg(width, height, paths, text);
  return true;
}

void drawing_colour(cairo_t* cr, unsigned rgb) { set_colour(cr, rgb); }
void drawing_font(cairo_t* cr, double size, bool bold) { set_font(cr, size, bold); }
double drawing_text_width(cairo_t* cr, const std::string& text) { return text_width(cr, text); }
void drawing_text(cairo_t* cr, const std::string& text) { show_text(cr, text); }
void drawing_fill(cairo_t* cr) { fill(cr); }
void drawing_stroke(cairo_t* cr) { stroke(cr); }

}  // namespace quilmera

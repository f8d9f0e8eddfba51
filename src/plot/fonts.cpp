// fonts.cpp -- the plots' fonts: DejaVu Sans, regular and bold, as faces of each thread's own.
#include "plot/fonts.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

namespace quilmera {

namespace {

constexpr const char* font_family = "DejaVu Sans";

// The font file fontconfig gives for the family at a weight, as the toy face would use.
struct FontFile {
  std::string path;
  int index = 0;
};

FontFile find_font_file(FcConfig* config, int weight) {
  FontFile file;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(font_family));
  FcPatternAddInteger(pattern, FC_WEIGHT, weight);
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  FcChar8* path = nullptr;
  if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
    file.path = reinterpret_cast<const char*>(path);
    FcPatternGetInteger(match, FC_INDEX, 0, &file.index);
  }
  if (match != nullptr) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return file;
}

// Looked up once for the process, before any thread's first face, in a configuration of
// fontconfig's loaded for the lookup and released after it: the faces are opened from the
// files by FreeType, so nothing of fontconfig is kept (its default configuration, loaded
// on first use, would be kept for the life of the process).
const FontFile& font_file(bool bold) {
  static std::once_flag once;
  static FontFile files[2];
  std::call_once(once, [] {
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (config == nullptr) return;
    files[0] = find_font_file(config, FC_WEIGHT_REGULAR);
    files[1] = find_font_file(config, FC_WEIGHT_BOLD);
    FcConfigDestroy(config);
  });
  return files[bold ? 1 : 0];
}

const cairo_user_data_key_t bold_key{};

// One thread's fonts. Never freed: cairo's caches may still refer to the faces after the
// thread ends, and the set serves the next thread.
struct FontSet {
  FT_Library library = nullptr;
  FT_Face faces[2] = {nullptr, nullptr};
  cairo_font_face_t* cairo_faces[2] = {nullptr, nullptr};
  bool loaded = false;
  std::vector<cairo_scaled_font_t*> kept;  // each referenced once, never released
};

std::mutex pool_mutex;
std::vector<std::unique_ptr<FontSet>> every_set;  // keeps them reachable
std::vector<FontSet*> free_sets;

std::unique_ptr<FontSet> load_font_set() {
  auto set = std::make_unique<FontSet>();
  if (FT_Init_FreeType(&set->library) != 0) return set;
  for (int bold = 0; bold < 2; ++bold) {
    const FontFile& file = font_file(bold != 0);
    if (file.path.empty() ||
        FT_New_Face(set->library, file.path.c_str(), file.index, &set->faces[bold]) != 0) {
      return set;
    }
    cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(set->faces[bold], 0);
    if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) return set;
    if (bold != 0) cairo_font_face_set_user_data(face, &bold_key, set.get(), nullptr);
    set->cairo_faces[bold] = face;
  }
  set->loaded = true;
  return set;
}

// The calling thread's set, taken from the pool (or made) at its first use and given back
// when the thread ends.
class ThreadFonts {
 public:
  ~ThreadFonts() {
    if (set_ == nullptr) return;
    std::lock_guard<std::mutex> lock(pool_mutex);
    free_sets.push_back(set_);
  }

  FontSet* get() {
    if (set_ != nullptr) return set_;
    std::lock_guard<std::mutex> lock(pool_mutex);
    if (!free_sets.empty()) {
      set_ = free_sets.back();
      free_sets.pop_back();
    } else {
      every_set.push_back(load_font_set());
      set_ = every_set.back().get();
    }
    return set_;
  }

 private:
  FontSet* set_ = nullptr;
};

FontSet* thread_font_set() {
  thread_local ThreadFonts fonts;
  return fonts.get();
}

}  // namespace

cairo_font_face_t* plot_font_face(bool bold) {
  FontSet* set = thread_font_set();
  return set->loaded ? set->cairo_faces[bold ? 1 : 0] : nullptr;
}

void keep_scaled_font(cairo_t* cr) {
  cairo_scaled_font_t* font = cairo_get_scaled_font(cr);
  if (cairo_scaled_font_status(font) != CAIRO_STATUS_SUCCESS) return;
  std::vector<cairo_scaled_font_t*>& kept = thread_font_set()->kept;
  // A few fonts a thread: the sizes and weights of a plot, upright and turned, per
  // surface scale.
  for (cairo_scaled_font_t* known : kept) {
    if (known == font) return;
  }
  kept.push_back(cairo_scaled_font_reference(font));
}

bool plot_font_is_bold(cairo_font_face_t* face) {
  if (cairo_font_face_get_type(face) == CAIRO_FONT_TYPE_TOY) {
    return cairo_toy_font_face_get_weight(face) == CAIRO_FONT_WEIGHT_BOLD;
  }
  return cairo_font_face_get_user_data(face, &bold_key) != nullptr;
}

}  // namespace quilmera

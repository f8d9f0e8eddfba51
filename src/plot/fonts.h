// fonts.h -- the plots' fonts: DejaVu Sans, regular and bold, as faces of each thread's own.
//
// cairo's toy font faces (cairo_select_font_face) are shared by the whole process, and so
// are the scaled fonts made from them. With cairo 1.16, plots drawn on many threads at
// once then end now and then in "cairo_scaled_font_destroy: Assertion
// `! scaled_font->cache_frozen' failed" (2 of 200 runs of 3000 plots on 15 threads), one
// thread releasing a scaled font while another holds its glyph cache frozen; and the
// fonts' reference counts, changed by cairo's atomics, are shared data between the
// threads. So each thread draws with faces of its own: a FreeType library and two faces
// opened from the font files (FreeType's objects belong to one thread), each made into a
// cairo face. No cairo font object is then ever used by two threads. A thread's set goes
// back to a pool when the thread ends, for the next thread, so a process holds no more
// sets than it ever had threads drawing at once.
#ifndef QUILMERA_PLOT_FONTS_H
#define QUILMERA_PLOT_FONTS_H

#include <cairo.h>

namespace quilmera {

// The calling thread's face of the plots' font, regular or bold; nullptr when the font
// files cannot be found or loaded (the caller then uses cairo's toy face).
cairo_font_face_t* plot_font_face(bool bold);

// Holds a reference to the context's scaled font (its face, size and transformation) for
// as long as the thread's font set lives, before any text is measured or drawn with it.
// cairo 1.16 hands scaled fonts between threads even when their faces differ: the one
// most recently made is kept by the process-wide font map, and the thread that makes the
// next releases it; the holdovers of fonts no longer used are destroyed by whichever
// thread needs room. With a reference of its own thread held for good, no scaled font of
// the plots is ever destroyed, so none can be destroyed while its owner uses it.
void keep_scaled_font(cairo_t* cr);

// Whether face is a bold face: one of plot_font_face(true), or a bold toy face.
bool plot_font_is_bold(cairo_font_face_t* face);

}  // namespace quilmera

#endif  // QUILMERA_PLOT_FONTS_H

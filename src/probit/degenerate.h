// degenerate.h -- the screen for count patterns under which a probit fit is degenerate.
#ifndef QUILMERA_PROBIT_DEGENERATE_H
#define QUILMERA_PROBIT_DEGENERATE_H

namespace quilmera {

// Screens count levels of trial counts n and positive counts r, in file order, before the
// fit. Returns the code of the first pattern found:
//   0  none of the patterns below;
//   1  the last level is the only one with a positive response, or the first level is the
//      only one with fewer positive responses than trials;
//   2  no level has a positive response, or every level has r >= n (also count <= 0);
//   3  the last level with r < n does not come after the first level with r > 0;
//   4  the proportions are mirror-symmetric: each equals that of its mirror level,
//      counted from the other end, to within 0.0001.
// Trial counts must be at least 1. Prints nothing, keeps no state.
int check_degenerate(int count, const int n[], const int r[]);

}  // namespace quilmera

#endif  // QUILMERA_PROBIT_DEGENERATE_H

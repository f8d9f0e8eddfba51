// binomial.h -- binomial variates by inversion (mean below 30) or BTPE (mean 30 and up).
//
// A BinomialGenerator keeps the set-up of its latest (p, n) between calls and draws its
// deviates from the UniformGenerator it is handed; both are objects of the caller's. The
// set-up is a function of (p, n) alone, so a draw from the same deviates gives the same
// count whichever generator object performs it: a caller may keep one per stimulus level
// to save the set-up work without changing a single draw.
#ifndef QUILMERA_NUMERIC_BINOMIAL_H
#define QUILMERA_NUMERIC_BINOMIAL_H

#include "numeric/uniform.h"

namespace quilmera {

// The set-up kept between calls, valid for (last_p, last_n). The inversion values are
// set when mu < 30, the BTPE values when mu >= 30; rho and g are set for both, since
// the explicit evaluation of BTPE uses them too. The names are this file's; the paper's
// names are given beside them in binomial.cpp.
struct BinomialSetup {
  float last_p;  // p of the latest set-up, -1 before the first call
  int last_n;    // n of the latest set-up, -1 before the first call
  float ps;      // min(p, 1 - p)
  float qs;      // 1 - ps
  float mu;      // n ps
  float rho;     // ps / qs
  float g;       // (n + 1) rho
  float q0;      // qs^n, inversion only
  float mr;      // mu + ps, BTPE from here on
  int M;         // trunc(mr), the mode
  float fM;      // M as a real
  float s2;      // mu qs
  float h;       // trunc(2.195 sqrt(s2) - 4.6 qs) + 0.5, half-width and area of the triangle
  float xc;      // fM + 0.5, centre of the triangle
  float xlo;     // xc - h
  float xhi;     // xc + h
  float cp;      // 0.134 + 20.5 / (15.3 + fM), height factor of the parallelogram
  float ll;      // rate of the left exponential tail
  float lr;      // rate of the right exponential tail
  float a2;      // area of triangle and parallelogram
  float a3;      // plus the left tail
  float a4;      // plus the right tail: the total
};

// What a call recomputed: nothing, the n part only, or the whole set-up.
enum class BinomialSetupWork : unsigned char { none, n_part, full };

// How one inversion attempt or one BTPE trial ended.
enum class BinomialStep : unsigned char {
  inversion_accept,          // I2: u < f
  inversion_restart,         // I3: the search passed 110
  triangle_accept,           // B2
  parallelogram_reject,      // B3: v > 1 or v <= 0
  tail_zero_deviate_reject,  // B4 or B5 with v = 0, where ln(v) would be infinite
  left_tail_reject,          // B4: y < 0
  right_tail_reject,         // B5: y > n
  explicit_accept,           // B7: v <= f
  explicit_reject,           // B7
  squeeze_accept,            // B8: lnv < t - sq
  squeeze_reject,            // B8: lnv > t + sq
  stirling_accept,           // B9: lnv <= bound
  stirling_reject,           // B9
};

// The course of one traced draw.
constexpr int binomial_trace_capacity = 32;
struct BinomialTrace {
  int deviates = 0;       // deviates taken
  int trials = 0;         // inversion attempts or BTPE trials
  int search_steps = 0;   // inversion: executions of step I4, over all attempts
  int y = -1;             // the count before the mirror at p >= 0.5
  bool exhausted = false; // the draw needed more deviates than given (0 was used)
  BinomialStep steps[binomial_trace_capacity] = {};  // how the first trials ended
};

// The inversion's probabilities f(0) = q0, f(y) = f(y - 1) (g / y - rho), y = 0 .. 111,
// as far as a search under the current set-up has formed them.
// (112 = the inversion limit 110 + 2: the search forms f(111) before it restarts.)
struct BinomialInversionTerms {
  float f[112];
  int known = 0;
};

class BinomialGenerator {
 public:
  // One draw of the number of successes in n trials with success probability p, from the
  // deviates of uniform. p is clamped to [0, 1] (a NaN counts as 0) and a negative n to 0;
  // the bootstrap never passes such arguments.
  int draw(float p, int n, UniformGenerator& uniform);

  // draw() with the same kept set-up, but taking its deviates from deviates[0 .. count - 1]
  // and recording its course in trace. Past the end it uses 0, which ends either method
  // at once, and sets trace.exhausted. For tests and diagnostics.
  int draw_from(float p, int n, const double* deviates, int count, BinomialTrace& trace);

  // The set-up draw(p, n, ...) performs, without drawing: afterwards setup().mu tells
  // which method a draw with these arguments uses (inversion below 30).
  void prepare(float p, int n);

  // Steps B6 to B9 for the candidate y with ratio v under the kept BTPE set-up (whose n
  // is last_n): how the trial ends. For tests.
  BinomialStep test_candidate(int y, float v) const;

  // The kept set-up as the latest call left it, and what that call recomputed.
  const BinomialSetup& setup() const { return setup_; }
  BinomialSetupWork setup_work() const { return work_; }

 private:
  // last_p = -1 and last_n = -1 match no valid argument, so the first call performs the
  // full set-up.
  BinomialSetup setup_ = {-1.0f, -1, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0,
                          0.0f,  0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                          0.0f,  0.0f};
  BinomialSetupWork work_ = BinomialSetupWork::none;
  BinomialInversionTerms terms_;
};

}  // namespace quilmera

#endif  // QUILMERA_NUMERIC_BINOMIAL_H

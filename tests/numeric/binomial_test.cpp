// Tests of the binomial variate generator. Every test that draws from the process-wide
// generator seeds it explicitly and names its seed.
//
// Independent sources:
// - Exact draws and set-up values: tests/support/binomial_reference.py, a separate
//   computation of the algorithm in Python, written from the paper's steps, which rounds to
//   single precision through struct, steps the 48-bit generator in exact integer
//   arithmetic and uses the C library's double log, sqrt and pow through Python's math
//   module. It prints the FNV-1a digest, sum, first draws and final generator state of
//   each stream below, the set-up values as hexadecimal floats, and the searches that
//   found the sensitive cases. The same script, fed the deviates that the boundary tests
//   construct, ends each of those trials the way the tests expect.
// - The stream of deviates: the C library's srand48/drand48.
// - Distributions: exact binomial probabilities in double from lgamma
//   (tests/support/goodness_of_fit.h), binomial coefficients in integer arithmetic, and
//   the chi-squared distribution function, itself checked against closed forms here.
#include "numeric/binomial.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "numeric/uniform.h"
#include "support/default_generators.h"
#include "support/float_bits.h"
#include "support/goodness_of_fit.h"

using namespace quilmera;

namespace {

// The kept set-up before the first call: read during static initialisation of this
// program, before any test runs.
const BinomialSetup setup_at_start = binomial_setup();

// Deviates of the C library's drand48 after srand48(seed).
std::vector<double> drand48_deviates(long seed, int count) {
  srand48(seed);
  std::vector<double> u(static_cast<std::size_t>(count));
  for (double& x : u) x = drand48();
  return u;
}

bool is_inversion(BinomialStep s) {
  return s == BinomialStep::inversion_accept || s == BinomialStep::inversion_restart;
}

// FNV-1a over the 32-bit two's-complement draws, least significant byte first.
struct Digest {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  void add(int y) {
    std::uint32_t x = static_cast<std::uint32_t>(y);
    for (int b = 0; b < 4; ++b) {
      h ^= x & 0xFF;
      h *= 0x100000001b3ULL;
      x >>= 8;
    }
  }
};

std::uint64_t state_integer() {
  const UniformState s = current_uniform_state();
  return std::uint64_t{s.w0} | (std::uint64_t{s.w1} << 16) | (std::uint64_t{s.w2} << 32);
}

// A deviate U1 with float(U1 * a4) == u, so that a trial starts at the chosen u.
double deviate_for_u(float u, float a4) {
  double d = static_cast<double>(u) / a4;
  for (int i = 0; i < 64; ++i) {
    if (static_cast<float>(d * a4) == u) return d;
    d = static_cast<float>(d * a4) < u ? std::nextafter(d, 1.0) : std::nextafter(d, 0.0);
  }
  ADD_FAILURE() << "no deviate gives u = " << hex_float(u);
  return 0.0;
}

float float_log(float v) { return static_cast<float>(std::log(static_cast<double>(v))); }

// The smallest or the largest float v with float(ln v) == target, found from any one.
float extreme_v_with_log(float target, float v, bool largest) {
  const float toward = largest ? 2.0f : 0.0f;
  for (float next = std::nextafter(v, toward); float_log(next) == target;
       next = std::nextafter(v, toward))
    v = next;
  return v;
}

// A float v with float(ln v) == target.
float v_with_log(float target) {
  float v = static_cast<float>(std::exp(static_cast<double>(target)));
  for (int i = 0; i < 4096; ++i) {
    const float l = float_log(v);
    if (l == target) return v;
    v = l < target ? std::nextafter(v, 2.0f) : std::nextafter(v, 0.0f);
  }
  ADD_FAILURE() << "no v has ln v = " << hex_float(target);
  return 1.0f;
}

// Binomial coefficient in exact integer arithmetic (n <= 60 fits 64 bits).
double choose(int n, int k) {
  std::uint64_t c = 1;
  for (int i = 1; i <= k; ++i) c = c * static_cast<std::uint64_t>(n - k + i) / i;
  return static_cast<double>(c);
}

}  // namespace

TEST(goodness_of_fit, chi_squared_tails_match_closed_forms) {
  // Q(1/2, x/2) = erfc(sqrt(x/2)); Q(1, x/2) = exp(-x/2); Q(2, x/2) = exp(-x/2)(1 + x/2).
  const double xs[] = {0.01, 0.37, 1.0, 2.385, 3.0, 7.9, 16.0, 41.3, 90.0};
  for (double x : xs) {
    SCOPED_TRACE(x);
    const double closed[3] = {std::erfc(std::sqrt(x / 2)), std::exp(-x / 2),
                              std::exp(-x / 2) * (1 + x / 2)};
    const int dfs[3] = {1, 2, 4};
    for (int i = 0; i < 3; ++i) {
      const double q = goodness_of_fit::chi_squared_upper_tail(x, dfs[i]);
      const double p = goodness_of_fit::chi_squared_lower_tail(x, dfs[i]);
      EXPECT_NEAR(q / closed[i], 1.0, 1e-12) << "df " << dfs[i];
      EXPECT_NEAR(p + q, 1.0, 1e-14) << "df " << dfs[i];
    }
  }
  // Binomial probabilities against exact integer coefficients, n = 10, p = 0.3.
  const std::vector<double> pk = goodness_of_fit::binomial_probabilities(10, 0.3);
  for (int k = 0; k <= 10; ++k) {
    const double exact = choose(10, k) * std::pow(0.3, k) * std::pow(0.7, 10 - k);
    EXPECT_NEAR(pk[static_cast<std::size_t>(k)] / exact, 1.0, 1e-12) << "k " << k;
  }
}

TEST(binomial_setup, starts_unset_so_the_first_call_sets_up_fully) {
  // -1 equals no valid p or n, so the very first call, even for p = 0 and n = 0, does
  // the full set-up.
  EXPECT_TRUE(same_float(setup_at_start.last_p, -1.0f));
  EXPECT_EQ(setup_at_start.last_n, -1);
  BinomialTrace trace;
  const double u[] = {0.5};
  binomial_variate_from(0.25f, 3, u, 1, trace);
  EXPECT_EQ(binomial_variate_from(0.0f, 0, u, 1, trace), 0);
  EXPECT_EQ(binomial_setup_work(), BinomialSetupWork::full);
  EXPECT_TRUE(same_float(binomial_setup().q0, 1.0f));
}

TEST(binomial_setup, matches_the_python_recomputation) {
  // Set-up values from tests/support/binomial_reference.py, as hexadecimal floats.
  struct Btpe {
    float p;
    int n;
    float ps, qs, mu, mr;
    int M;
    float fM, s2, h, xc, xlo, xhi, cp, ll, lr, a2, a3, a4;
  };
  const Btpe btpe[] = {
      {0.3f, 1000, 0x1.333334p-2f, 0x1.666666p-1f, 0x1.2cp+8f, 0x1.2c4cccp+8f, 300,
       0x1.2cp+8f, 0x1.a4p+7f, 0x1.c8p+4f, 0x1.2c8p+8f, 0x1.1p+8f, 0x1.49p+8f,
       0x1.979676p-3f, 0x1.1a28dep-3f, 0x1.0f1ffap-3f, 0x1.3ec08p+5f, 0x1.4a4ee6p+5f,
       0x1.5655b4p+5f},
      {0.5f, 60, 0x1p-1f, 0x1p-1f, 0x1.ep+4f, 0x1.e8p+4f, 30, 0x1.ep+4f, 0x1.ep+3f,
       0x1.ap+2f, 0x1.e8p+4f, 0x1.8p+4f, 0x1.28p+5f, 0x1.2c4ecap-1f, 0x1.a6fd32p-2f,
       0x1.a6fd32p-2f, 0x1.c40004p+3f, 0x1.f17018p+3f, 0x1.0f7016p+4f},
      {0.75f, 120, 0x1p-2f, 0x1.8p-1f, 0x1.ep+4f, 0x1.e4p+4f, 30, 0x1.ep+4f, 0x1.68p+4f,
       0x1.ap+2f, 0x1.e8p+4f, 0x1.8p+4f, 0x1.28p+5f, 0x1.2c4ecap-1f, 0x1.29ed7p-2f,
       0x1.175feep-2f, 0x1.c40004p+3f, 0x1.024176p+4f, 0x1.24a746p+4f},
      {0.02f, 100000, 0x1.47ae14p-6f, 0x1.f5c29p-1f, 0x1.f4p+10f, 0x1.f40148p+10f, 2000,
       0x1.f4p+10f, 0x1.eap+10f, 0x1.72p+6f, 0x1.f42p+10f, 0x1.ddp+10f, 0x1.05ap+11f,
       0x1.2743bep-3f, 0x1.8940b8p-5f, 0x1.7bc472p-5f, 0x1.dcaffap+6f, 0x1.e8b35cp+6f,
       0x1.f523f4p+6f},
      {0.999f, 40000, 0x1.0624p-10f, 0x1.ff7ceep-1f, 0x1.3ffef2p+5f, 0x1.4000fep+5f, 40,
       0x1.4p+5f, 0x1.3fad08p+5f, 0x1.3p+3f, 0x1.44p+5f, 0x1.fp+4f, 0x1.9p+5f,
       0x1.0268bap-1f, 0x1.008cfcp-2f, 0x1.c30738p-3f, 0x1.316e2ep+4f, 0x1.51a986p+4f,
       0x1.765476p+4f},
      {0.3f, 100, 0x1.333334p-2f, 0x1.666666p-1f, 0x1.e00002p+4f, 0x1.e4cccep+4f, 30,
       0x1.ep+4f, 0x1.500002p+4f, 0x1.ap+2f, 0x1.e8p+4f, 0x1.8p+4f, 0x1.28p+5f,
       0x1.2c4ecap-1f, 0x1.3d5afcp-2f, 0x1.2b2886p-2f, 0x1.c40004p+3f, 0x1.0047f4p+4f,
       0x1.20676ep+4f},
      // Cases where one constant held in float instead of double would change the
      // set-up: 2.195 (n = 53298), 4.6 (n = 78400, where 2.195 sqrt(s2) - 4.6 qs is
      // 305 exactly), 0.134 (n = 110), 15.3 (n = 120), a float square root (n = 330444).
      {0.3f, 53298, 0x1.333334p-2f, 0x1.666666p-1f, 0x1.f3ab34p+13f, 0x1.f3ad9ap+13f, 15989,
       0x1.f3a8p+13f, 0x1.5dc4a4p+13f, 0x1.cbp+7f, 0x1.f3acp+13f, 0x1.ec8p+13f, 0x1.fad8p+13f,
       0x1.150e28p-3f, 0x1.5195eep-6f, 0x1.4e3ec6p-6f, 0x1.23980cp+8f, 0x1.2a28d6p+8f,
       0x1.30ca6cp+8f},
      {0.5f, 78400, 0x1p-1f, 0x1p-1f, 0x1.324p+15f, 0x1.3241p+15f, 39200, 0x1.324p+15f,
       0x1.324p+14f, 0x1.308p+8f, 0x1.3241p+15f, 0x1.2fep+15f, 0x1.34a2p+15f, 0x1.1380aap-3f,
       0x1.fd099cp-7f, 0x1.fd099cp-7f, 0x1.826ca2p+8f, 0x1.8b157ap+8f, 0x1.93be52p+8f},
      {0.3f, 110, 0x1.333334p-2f, 0x1.666666p-1f, 0x1.08p+5f, 0x1.0a6666p+5f, 33, 0x1.08p+5f,
       0x1.71999ap+4f, 0x1.ep+2f, 0x1.0cp+5f, 0x1.ap+4f, 0x1.48p+5f, 0x1.1dea9ep-1f,
       0x1.4f1ae6p-2f, 0x1.379606p-2f, 0x1.fc0bf4p+3f, 0x1.195382p+4f, 0x1.36b0ap+4f},
      {0.3f, 120, 0x1.333334p-2f, 0x1.666666p-1f, 0x1.2p+5f, 0x1.226666p+5f, 36, 0x1.2p+5f,
       0x1.933332p+4f, 0x1.ep+2f, 0x1.24p+5f, 0x1.dp+4f, 0x1.6p+5f, 0x1.11355ap-1f,
       0x1.32a884p-2f, 0x1.200002p-2f, 0x1.f02204p+3f, 0x1.14937p+4f, 0x1.32eeb2p+4f},
      {0.3f, 330444, 0x1.333334p-2f, 0x1.666666p-1f, 0x1.833d34p+16f, 0x1.833d8p+16f, 99133,
       0x1.833dp+16f, 0x1.0f113ep+16f, 0x1.1fcp+9f, 0x1.833d8p+16f, 0x1.80fep+16f,
       0x1.857dp+16f, 0x1.12dafep-3f, 0x1.10338cp-7f, 0x1.0f4cc6p-7f, 0x1.6cfc6ap+9f,
       0x1.751062p+9f, 0x1.7d2b3ap+9f},
  };
  BinomialTrace trace;
  const double u[] = {0.0, 0.0};
  for (const Btpe& c : btpe) {
    SCOPED_TRACE(::testing::Message() << "p " << c.p << " n " << c.n);
    binomial_variate_from(c.p, c.n, u, 2, trace);
    const BinomialSetup& k = binomial_setup();
    EXPECT_TRUE(same_float(k.ps, c.ps));
    EXPECT_TRUE(same_float(k.qs, c.qs));
    EXPECT_TRUE(same_float(k.mu, c.mu));
    EXPECT_TRUE(same_float(k.mr, c.mr));
    EXPECT_EQ(k.M, c.M);
    EXPECT_TRUE(same_float(k.fM, c.fM));
    EXPECT_TRUE(same_float(k.s2, c.s2));
    EXPECT_TRUE(same_float(k.h, c.h));
    EXPECT_TRUE(same_float(k.xc, c.xc));
    EXPECT_TRUE(same_float(k.xlo, c.xlo));
    EXPECT_TRUE(same_float(k.xhi, c.xhi));
    EXPECT_TRUE(same_float(k.cp, c.cp));
    EXPECT_TRUE(same_float(k.ll, c.ll));
    EXPECT_TRUE(same_float(k.lr, c.lr));
    EXPECT_TRUE(same_float(k.a2, c.a2));
    EXPECT_TRUE(same_float(k.a3, c.a3));
    EXPECT_TRUE(same_float(k.a4, c.a4));
  }
  struct Inversion {
    float p;
    int n;
    float ps, qs, mu, rho, g, q0;
  };
  const Inversion inversion[] = {
      {0.2f, 40, 0x1.99999ap-3f, 0x1.99999ap-1f, 0x1p+3f, 0x1p-2f, 0x1.48p+3f,
       0x1.16c26ep-13f},
      {0.7f, 40, 0x1.333334p-2f, 0x1.666666p-1f, 0x1.8p+3f, 0x1.b6db7p-2f, 0x1.192494p+4f,
       0x1.55d0a8p-21f},
      {0.01f, 2000, 0x1.47ae14p-7f, 0x1.fae148p-1f, 0x1.4p+4f, 0x1.4afd6ap-7f,
       0x1.4364dap+4f, 0x1.00285ep-29f},
      {0.5f, 59, 0x1p-1f, 0x1p-1f, 0x1.d8p+4f, 0x1p+0f, 0x1.ep+5f, 0x1p-59f},
      {0x1.333332p-2f, 100, 0x1.333332p-2f, 0x1.666668p-1f, 0x1.dffffep+4f, 0x1.b6db6ap-2f,
       0x1.5a4922p+5f, 0x1.74e98cp-52f},
      // Cases where the float pow of the C library gives another q0 than the double pow.
      {0.3f, 95, 0x1.333334p-2f, 0x1.666666p-1f, 0x1.c80002p+4f, 0x1.b6db7p-2f, 0x1.492494p+5f,
       0x1.1558bcp-49f},
      {0.05f, 58, 0x1.99999ap-5f, 0x1.e66666p-1f, 0x1.733334p+1f, 0x1.af286cp-5f,
       0x1.8d7944p+1f, 0x1.a22cf6p-5f},
  };
  for (const Inversion& c : inversion) {
    SCOPED_TRACE(::testing::Message() << "p " << c.p << " n " << c.n);
    binomial_variate_from(c.p, c.n, u, 1, trace);
    const BinomialSetup& k = binomial_setup();
    EXPECT_TRUE(same_float(k.ps, c.ps));
    EXPECT_TRUE(same_float(k.qs, c.qs));
    EXPECT_TRUE(same_float(k.mu, c.mu));
    EXPECT_TRUE(same_float(k.rho, c.rho));
    EXPECT_TRUE(same_float(k.g, c.g));
    EXPECT_TRUE(same_float(k.q0, c.q0));
  }
}

TEST(binomial_setup, is_kept_or_redone_in_part_or_whole_as_arguments_change) {
  struct Step {
    float p;
    int n;
    BinomialSetupWork expected;
  };
  const Step steps[] = {
      {0.3f, 100, BinomialSetupWork::full},   {0.3f, 100, BinomialSetupWork::none},
      {0.3f, 1000, BinomialSetupWork::n_part}, {0.3f, 1000, BinomialSetupWork::none},
      {0.3f, 50, BinomialSetupWork::n_part},  // BTPE to inversion by n alone
      {0.31f, 50, BinomialSetupWork::full},   {0.69f, 50, BinomialSetupWork::full},
      {0.69f, 0, BinomialSetupWork::n_part},  {0.69f, 0, BinomialSetupWork::none},
  };
  seed_uniform(20240601);
  binomial_variate(0.9f, 7);
  float ps_before = 0.0f;
  for (const Step& s : steps) {
    SCOPED_TRACE(::testing::Message() << "p " << s.p << " n " << s.n);
    binomial_variate(s.p, s.n);
    EXPECT_EQ(binomial_setup_work(), s.expected);
    EXPECT_TRUE(same_float(binomial_setup().last_p, s.p));
    EXPECT_EQ(binomial_setup().last_n, s.n);
    if (s.expected != BinomialSetupWork::full) {
      EXPECT_TRUE(same_float(binomial_setup().ps, ps_before));
    }
    ps_before = binomial_setup().ps;
  }
}

TEST(binomial_variate, gives_the_same_draw_whether_set_up_was_kept_or_redone) {
  struct Case {
    float p;
    int n;
    float other_p;
    int other_n;
  };
  const Case cases[] = {{0.3f, 1000, 0.4f, 999}, {0.2f, 40, 0.21f, 41},
                        {0.5f, 60, 0.25f, 59}, {0.8f, 120, 0.5f, 1}};
  const std::vector<double> u = drand48_deviates(31, 64);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "p " << c.p << " n " << c.n);
    BinomialTrace trace;
    binomial_variate_from(c.other_p, c.other_n, u.data(), 64, trace);
    const int full = binomial_variate_from(c.p, c.n, u.data(), 64, trace);
    ASSERT_EQ(binomial_setup_work(), BinomialSetupWork::full);
    const int kept = binomial_variate_from(c.p, c.n, u.data(), 64, trace);
    ASSERT_EQ(binomial_setup_work(), BinomialSetupWork::none);
    binomial_variate_from(c.p, c.other_n, u.data(), 64, trace);
    const int n_part = binomial_variate_from(c.p, c.n, u.data(), 64, trace);
    ASSERT_EQ(binomial_setup_work(), BinomialSetupWork::n_part);
    EXPECT_EQ(kept, full);
    EXPECT_EQ(n_part, full);
  }
}

TEST(binomial_variate, reproduces_the_python_recomputation_streams_bit_for_bit) {
  // Each stream seeds the generator, then draws calling binomial_variate with the pairs
  // in turn (so set-up is redone between different pairs). Expected values from the
  // tests/support/binomial_reference.py: digest and sum of the draws, the first draws and the generator
  // state afterwards (which shows that exactly the right number of deviates was taken).
  struct Pair {
    float p;
    int n;
  };
  struct Stream {
    std::int32_t seed;
    int draws;
    std::vector<Pair> pairs;
    std::uint64_t digest;
    long long sum;
    std::vector<int> first;
    std::uint64_t state;
  };
  const Stream streams[] = {
      {19961996, 100000, {{0.2f, 40}}, 0x7f8f2ff2e9aaeed2ULL, 800947, {7, 10, 8, 6, 8, 6},
       0x5857b4c72faeULL},
      {19961996, 100000, {{0.7f, 40}}, 0xb195f7bb0258616aULL, 2798863,
       {29, 26, 28, 30, 28, 30}, 0x5857b4c72faeULL},
      {12345, 100000, {{0.5f, 59}}, 0x057ec83c83beb67bULL, 2949892,
       {32, 24, 33, 27, 27, 24}, 0x145488f42faeULL},
      {12345, 100000, {{0.5f, 60}}, 0xf4fbc192c8a361a8ULL, 2999701,
       {32, 31, 30, 36, 33, 28}, 0xeaf8a27c1dc6ULL},
      {777, 100000, {{0.75f, 120}}, 0x97c15450d11e38b8ULL, 8999315,
       {102, 95, 92, 93, 95, 80}, 0x59c8a7fe3a1aULL},
      {777, 100000, {{0.25f, 120}}, 0x5900dc11aecd1a02ULL, 3000685,
       {18, 25, 28, 27, 25, 40}, 0x59c8a7fe3a1aULL},
      {4242, 100000, {{0.6f, 500}}, 0x2ef0024aa2bc6dc3ULL, 30001889,
       {310, 293, 304, 305, 304, 316}, 0x42bf081bf3c6ULL},
      {4242, 50000, {{0.02f, 100000}}, 0x73a02ebb73d0a298ULL, 100015707,
       {1957, 2017, 1973, 1975, 1975, 1929}, 0x3cae206bde1cULL},
      {99, 100000, {{0.3f, 1}}, 0x3ac706044ff17c65ULL, 30124, {0, 0, 0, 1, 0, 0},
       0x85499a1e2faeULL},
      {99, 100000, {{0.01f, 2000}}, 0x36b074fdde2b23a3ULL, 2002128,
       {18, 20, 16, 28, 19, 16}, 0x85499a1e2faeULL},
      {31337, 100000, {{0.5f, 5}}, 0x20c3d455886dba27ULL, 250020, {2, 2, 2, 1, 3, 2},
       0xf5998b242faeULL},
      {2024, 200000,
       {{0.3f, 1000}, {0.3f, 1000}, {0.31f, 1000}, {0.31f, 80}, {0.7f, 80}, {0.05f, 300},
        {0.95f, 300}, {0.5f, 61}, {0.0f, 10}, {1.0f, 10}, {0.4f, 0}, {0.999f, 40000}},
       0xf12d4417020437d0ULL, 688160599, {281, 303, 308, 20, 65, 15}, 0x84e1c14cc58aULL},
      // A bootstrap-like stream, long enough for faults that change one draw in a
      // million. Its 2.5 million trials pass through the triangle, the parallelogram,
      // both tails, the explicit evaluation, the squeeze and the Stirling test, and
      // include 2 inversion restarts and a left-tail rejection.
      {19961996, 2000000,
       {{0.1f, 200}, {0.3f, 200}, {0.5f, 200}, {0.7f, 200}, {0.9f, 200}, {0.3f, 1000},
        {0.45f, 5000}, {0.02f, 3000}},
       0x2f70e16ed03b6c14ULL, 777510585, {19, 61, 108, 138, 186, 300}, 0x5657f060f2b0ULL},
  };
  for (const Stream& s : streams) {
    SCOPED_TRACE(::testing::Message() << "seed " << s.seed << ", p " << s.pairs[0].p
                                      << ", n " << s.pairs[0].n);
    seed_uniform(s.seed);
    Digest digest;
    long long sum = 0;
    std::vector<int> first;
    for (int i = 0; i < s.draws; ++i) {
      const Pair& pair = s.pairs[static_cast<std::size_t>(i) % s.pairs.size()];
      const int y = binomial_variate(pair.p, pair.n);
      digest.add(y);
      sum += y;
      if (first.size() < s.first.size()) first.push_back(y);
    }
    EXPECT_EQ(first, s.first);
    EXPECT_EQ(sum, s.sum);
    EXPECT_EQ(digest.h, s.digest);
    EXPECT_EQ(state_integer(), s.state);
  }
}

TEST(binomial_variate_from, equals_binomial_variate_and_takes_one_or_two_deviates) {
  // The traced entry point fed with drand48's deviates draws what binomial_variate
  // draws after seed_uniform with the same seed, taking one deviate per inversion
  // attempt and two per BTPE trial; after all draws the generator stands exactly where
  // the traced draws ended.
  struct Case {
    float p;
    int n;
    bool btpe;
  };
  const Case cases[] = {{0.2f, 40, false}, {0.8f, 40, false}, {0.5f, 60, true},
                        {0.3f, 1000, true}, {0.95f, 2000, true}, {0.02f, 3000, true}};
  constexpr int draws = 20000;
  const std::vector<double> u = drand48_deviates(8675309, 5 * draws);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "p " << c.p << " n " << c.n);
    seed_uniform(8675309);
    std::size_t used = 0;
    for (int i = 0; i < draws; ++i) {
      BinomialTrace trace;
      const int expected = binomial_variate_from(c.p, c.n, u.data() + used,
                                                 static_cast<int>(u.size() - used), trace);
      ASSERT_FALSE(trace.exhausted);
      ASSERT_EQ(binomial_variate(c.p, c.n), expected) << "draw " << i;
      ASSERT_EQ(trace.deviates, c.btpe ? 2 * trace.trials : trace.trials);
      ASSERT_EQ(c.btpe, !is_inversion(trace.steps[0]));
      used += static_cast<std::size_t>(trace.deviates);
    }
    EXPECT_TRUE(same_double(next_uniform(), u[used]));
  }
}

TEST(binomial_variate, degenerate_and_clamped_arguments_give_fixed_counts) {
  // p = 0 gives 0, p = 1 gives n, n = 0 gives 0; p below 0 or NaN count as 0, p above 1
  // as 1, n below 0 as 0. Each call takes exactly one deviate (an inversion with q0 = 1).
  struct Case {
    float p;
    int n;
    int expected;
  };
  const Case cases[] = {
      {0.0f, 1, 0},          {0.0f, 1000000, 0},     {1.0f, 1, 1},
      {1.0f, 1000000, 1000000}, {0.3f, 0, 0},         {0.5f, 0, 0},
      {0.9f, 0, 0},          {-0.25f, 50, 0},        {1.5f, 50, 50},
      {std::numeric_limits<float>::quiet_NaN(), 50, 0}, {0.4f, -3, 0},
      {-std::numeric_limits<float>::infinity(), 9, 0},
      {std::numeric_limits<float>::infinity(), 9, 9},
  };
  constexpr int calls = 2000;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "p " << c.p << " n " << c.n);
    seed_uniform(271828);
    for (int i = 0; i < calls; ++i) ASSERT_EQ(binomial_variate(c.p, c.n), c.expected);
    const std::vector<double> u = drand48_deviates(271828, calls + 1);
    EXPECT_TRUE(same_double(next_uniform(), u[calls]));
  }
}

TEST(binomial_variate, uses_inversion_below_mean_30_and_btpe_from_30) {
  struct Case {
    float p;
    int n;
    bool btpe;
    const char* note;
  };
  const Case cases[] = {
      {0.5f, 59, false, "mu 29.5"},
      {0.5f, 60, true, "mu 30 exactly, at p = 0.5"},
      {0.25f, 119, false, "mu 29.75"},
      {0.25f, 120, true, "mu 30 exactly"},
      {0.75f, 120, true, "mu 30 exactly, mirrored"},
      {0x1.333332p-2f, 100, false, "mu 29.999998, one float below 0.3"},
      {0.3f, 100, true, "mu 30.000002"},
  };
  const std::vector<double> u = drand48_deviates(5, 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    BinomialTrace trace;
    binomial_variate_from(c.p, c.n, u.data(), 100, trace);
    EXPECT_EQ(binomial_setup().mu >= 30.0f, c.btpe);
    EXPECT_EQ(!is_inversion(trace.steps[0]), c.btpe);
    EXPECT_EQ(trace.deviates, c.btpe ? 2 * trace.trials : trace.trials);
  }
}

TEST(binomial_variate, mirrors_the_count_from_p_one_half_up) {
  // The result is n - y for p >= 0.5 (0.5 included), y below. 0.3f and 0.7f share
  // ps = 0x1.333334p-2, so the same deviates give mirrored results.
  const std::vector<double> u = drand48_deviates(17, 200);
  struct Case {
    float p;
    int n;
    bool mirrored;
  };
  const Case cases[] = {{0.5f, 60, true},          {0.5f, 59, true},
                        {0.5f, 1000, true},        {0x1.fffffep-2f, 1000, false},
                        {0x1.fffffep-2f, 59, false}, {0x1.000002p-1f, 1000, true},
                        {0.7f, 30, true},           {0.3f, 30, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "p " << hex_float(c.p) << " n " << c.n);
    for (int start = 0; start < 100; start += 10) {
      BinomialTrace trace;
      const int r = binomial_variate_from(c.p, c.n, u.data() + start, 100, trace);
      EXPECT_EQ(r, c.mirrored ? c.n - trace.y : trace.y);
    }
  }
  for (int n : {10, 80, 1000}) {
    for (int start = 0; start < 100; start += 7) {
      BinomialTrace trace;
      const int low = binomial_variate_from(0.3f, n, u.data() + start, 100, trace);
      const int high = binomial_variate_from(0.7f, n, u.data() + start, 100, trace);
      EXPECT_EQ(high, n - low) << "n " << n;
    }
  }
}

TEST(binomial_variate, inversion_restarts_after_passing_110_or_reaching_n) {
  // A deviate that rounds to u = 1 in single precision is never below the cumulative
  // probability. The search then restarts with the next deviate after I4 has run
  // min(n, 111) times: at y = 111 (the cut-off after 110) or at y = n, past which only
  // rounding residue is left. p = 0, n = 200: q0 = 1, then f = 0, so the search runs
  // to the cut-off. n = 0: q0 = 1, restart at once. n = 5, p = 0.5: the probabilities
  // k/32 are exact and sum to 1, restart at y = 5.
  struct Case {
    float p;
    int n;
    double first;
    double second;
    int restart_steps;
    int y;
  };
  const Case cases[] = {
      {0.0f, 200, 1.0 - 0x1p-48, 0.25, 111, 0},
      {0.3f, 0, 1.0 - 0x1p-48, 0.25, 0, 0},
      {0.5f, 5, 1.0 - 0x1p-48, 0.6, 5, 3},     // 0.6 < 26/32: y = 3, mirrored to 2
      {0.5f, 5, 1.0 - 0x1p-26, 0.03, 5, 0},    // 1 - 2^-26 rounds to 1 as well
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "p " << c.p << " n " << c.n << " U "
                                      << hex_float(c.first));
    const double u[] = {c.first, c.second};
    BinomialTrace trace;
    const int r = binomial_variate_from(c.p, c.n, u, 2, trace);
    EXPECT_FALSE(trace.exhausted);
    EXPECT_EQ(trace.deviates, 2);
    ASSERT_EQ(trace.trials, 2);
    EXPECT_EQ(trace.steps[0], BinomialStep::inversion_restart);
    EXPECT_EQ(trace.steps[1], BinomialStep::inversion_accept);
    EXPECT_EQ(trace.search_steps, c.restart_steps + c.y);
    EXPECT_EQ(trace.y, c.y);
    EXPECT_EQ(r, c.p >= 0.5f ? c.n - c.y : c.y);
  }
}

TEST(binomial_variate, inversion_never_returns_a_count_above_n) {
  // p = 0.543795347, n = 2 (ps = 0.456204653): U = 0.99999999 rounds to u = 1, and the
  // float probabilities of 0, 1 and 2 leave u - f(0) - f(1) - f(2) = 0 while the next
  // term f(2) (g / 3 - rho), 0 in real arithmetic, is a tiny positive float. Searching
  // on would accept y = 3 and return 2 - 3 = -1; the search restarts at y = n instead.
  // The second deviate, 0.5, lies between P(0) = 0.2957 and P(0) + P(1) = 0.7919 of the
  // count of the rarer outcome (binomial probabilities qs^2 and 2 ps qs), so y = 1 and
  // the mirrored count is 2 - 1 = 1.
  const double u[] = {0.99999999, 0.5};
  BinomialTrace trace;
  const int r = binomial_variate_from(0.543795347f, 2, u, 2, trace);
  EXPECT_FALSE(trace.exhausted);
  EXPECT_EQ(trace.deviates, 2);
  ASSERT_EQ(trace.trials, 2);
  EXPECT_EQ(trace.steps[0], BinomialStep::inversion_restart);
  EXPECT_EQ(trace.steps[1], BinomialStep::inversion_accept);
  EXPECT_EQ(trace.y, 1);
  EXPECT_EQ(r, 1);
}

namespace {

// Deviates that end a BTPE trial in the triangle at once (u = 0), so a draw whose
// chosen trials are rejected still ends: y = trunc(xc - h / 2).
constexpr double triangle_u1 = 0.0;
constexpr double triangle_u2 = 0.5;

struct BtpeBoundary {
  const char* note;
  double u1, u2;
  BinomialStep first;  // how the chosen trial ends
  int y;               // the count before the mirror, or -1 when a triangle trial follows
};

void check_boundaries(float p, int n, const std::vector<BtpeBoundary>& cases) {
  const BinomialSetup& k = binomial_setup();
  const int triangle_y = static_cast<int>(static_cast<double>(k.xc) - k.h * 0.5);
  for (const BtpeBoundary& c : cases) {
    SCOPED_TRACE(c.note);
    const double u[] = {c.u1, c.u2, triangle_u1, triangle_u2};
    BinomialTrace trace;
    const int r = binomial_variate_from(p, n, u, 4, trace);
    EXPECT_FALSE(trace.exhausted);
    EXPECT_EQ(trace.steps[0], c.first);
    if (c.y >= 0) {
      EXPECT_EQ(trace.trials, 1);
      EXPECT_EQ(trace.deviates, 2);
      EXPECT_EQ(trace.y, c.y);
    } else {
      EXPECT_EQ(trace.trials, 2);
      EXPECT_EQ(trace.deviates, 4);
      EXPECT_EQ(trace.steps[1], BinomialStep::triangle_accept);
      EXPECT_EQ(trace.y, triangle_y);
    }
    EXPECT_EQ(r, p >= 0.5f ? n - trace.y : trace.y);
  }
}

}  // namespace

TEST(binomial_variate, btpe_triangle_and_parallelogram_boundaries) {
  // p = 0.5, n = 60: h = 6.5, xc = 30.5, xlo = 24, xhi = 37, M = 30 (set-up values
  // checked above). Deviates are chosen so that u = float(U1 a4) hits each boundary.
  constexpr float p = 0.5f;
  constexpr int n = 60;
  BinomialTrace trace;
  const double zero[] = {0.0, 0.0};
  binomial_variate_from(p, n, zero, 2, trace);
  const BinomialSetup k = binomial_setup();
  ASSERT_EQ(k.M, 30);

  // u with x = float(xlo + (u - h) / cp) exactly at the centre xc of the triangle.
  float u_centre = static_cast<float>(static_cast<double>(k.h) * (1.0 + k.cp));
  auto x_of = [&](float u) {
    return static_cast<float>(static_cast<double>(k.xlo) + (static_cast<double>(u) - k.h) / k.cp);
  };
  for (int i = 0; i < 64 && x_of(u_centre) != k.xc; ++i)
    u_centre = std::nextafter(u_centre, x_of(u_centre) < k.xc ? 100.0f : 0.0f);
  ASSERT_TRUE(same_float(x_of(u_centre), k.xc));
  // At u = a2 the parallelogram ends at x = xhi, where |xc - x| / h = 1.
  ASSERT_TRUE(same_float(x_of(k.a2), k.xhi));

  const std::vector<BtpeBoundary> cases = {
      {"u = h is in the triangle", deviate_for_u(k.h, k.a4), 0.25,
       BinomialStep::triangle_accept,
       static_cast<int>(static_cast<double>(k.xc) - k.h * 0.25 + k.h)},
      {"u just above h is in the parallelogram at x = xlo: v = 0.1 cp, y = 24 accepted",
       deviate_for_u(std::nextafter(k.h, 100.0f), k.a4), 0.1, BinomialStep::explicit_accept,
       24},
      {"parallelogram at x = xc, v rounds to 1: on to B7 with d = 0, f = 1, v = f: accept",
       deviate_for_u(u_centre, k.a4), 1e-12, BinomialStep::explicit_accept, 30},
      {"parallelogram at x = xc, v = 1 + 0.5 cp > 1: reject", deviate_for_u(u_centre, k.a4),
       0.5, BinomialStep::parallelogram_reject, -1},
      {"u = a2 is in the parallelogram; x = xhi with v = 0 gives v = 0: reject",
       deviate_for_u(k.a2, k.a4), 0.0, BinomialStep::parallelogram_reject, -1},
      {"x = xhi with v > 0 gives a small v > 0: on to B7 at y = 37, accepted",
       deviate_for_u(k.a2, k.a4), 1e-6, BinomialStep::explicit_accept, 37},
  };
  check_boundaries(p, n, cases);
}

TEST(binomial_variate, btpe_rounds_both_deviates_of_a_trial_to_float) {
  // p = 0.5, n = 60, where a triangle candidate is y = trunc(30.5 - 6.5 v + u).
  constexpr float p = 0.5f;
  constexpr int n = 60;
  BinomialTrace trace;
  const double zero[] = {0.0, 0.0};
  binomial_variate_from(p, n, zero, 2, trace);
  const BinomialSetup k = binomial_setup();

  // u = float(U1 a4): a U1 with U1 a4 just above h in double, which rounds to h, stays
  // in the triangle.
  double u1 = std::nextafter(static_cast<double>(k.h) / k.a4, 1.0);
  while (!(u1 * k.a4 > k.h)) u1 = std::nextafter(u1, 1.0);
  ASSERT_TRUE(same_float(static_cast<float>(u1 * k.a4), k.h));
  {
    const double u[] = {u1, 0.5};
    binomial_variate_from(p, n, u, 2, trace);
    EXPECT_EQ(trace.steps[0], BinomialStep::triangle_accept);
    EXPECT_EQ(trace.trials, 1);
  }

  // v = float(U2): with u = 0, the candidate 30.5 - 6.5 v crosses 27 at v = 7/13. A U2
  // a hair from 7/13 on the other side than its nearest float gives 27 or 26 in double
  // and the other count once rounded.
  const float v_near = static_cast<float>(7.0 / 13.0);
  const bool float_above = 13.0 * v_near > 7.0;  // exact: 24 by 4 significant bits
  const double u2 = 7.0 / 13.0 + (float_above ? -1e-13 : 1e-13);
  ASSERT_TRUE(same_float(static_cast<float>(u2), v_near));
  const int y_float = static_cast<int>(30.5 - 6.5 * static_cast<double>(v_near));
  const int y_double = static_cast<int>(30.5 - 6.5 * u2);
  ASSERT_NE(y_float, y_double);
  {
    const double u[] = {0.0, u2};
    binomial_variate_from(p, n, u, 2, trace);
    EXPECT_EQ(trace.steps[0], BinomialStep::triangle_accept);
    EXPECT_EQ(trace.y, y_float);
  }
}

TEST(binomial_variate, btpe_tail_boundaries) {
  // p = 0.5, n = 60 again (the mean 30 lets both tails reach beyond 0 and n). The left
  // candidate is xlo + ln(v) / ll, the right one xhi - ln(v) / lr; v is chosen so that
  // the candidate lands half-way between integers on either side of the boundary.
  constexpr float p = 0.5f;
  constexpr int n = 60;
  BinomialTrace trace;
  const double zero[] = {0.0, 0.0};
  binomial_variate_from(p, n, zero, 2, trace);
  const BinomialSetup k = binomial_setup();
  const float u_left = static_cast<float>((static_cast<double>(k.a2) + k.a3) / 2);
  const float u_right = static_cast<float>((static_cast<double>(k.a3) + k.a4) / 2);
  auto left_v = [&](double candidate) { return std::exp((candidate - k.xlo) * k.ll); };
  auto right_v = [&](double candidate) { return std::exp((k.xhi - candidate) * k.lr); };
  auto left_candidate = [&](double v) {
    return k.xlo + std::log(static_cast<double>(static_cast<float>(v))) / k.ll;
  };
  auto right_candidate = [&](double v) {
    return k.xhi - std::log(static_cast<double>(static_cast<float>(v))) / k.lr;
  };
  ASSERT_GT(left_candidate(left_v(-0.5)), -1.0);
  ASSERT_LT(left_candidate(left_v(-0.5)), 0.0);
  ASSERT_LT(left_candidate(left_v(-1.5)), -1.0);
  ASSERT_GE(right_candidate(right_v(60.5)), 60.0);
  ASSERT_LT(right_candidate(right_v(60.5)), 61.0);
  ASSERT_GE(right_candidate(right_v(61.5)), 61.0);

  // y = 0 and y = 60 lie 30 from the mode, beyond s2 / 2 - 1 = 6.5: explicit
  // evaluation, which rejects them (f = 1 / C(60, 30) there).
  const std::vector<BtpeBoundary> cases = {
      {"left candidate -0.5 truncates to 0 and goes on to B6", deviate_for_u(u_left, k.a4),
       left_v(-0.5), BinomialStep::explicit_reject, -1},
      {"left candidate -1.5 gives y = -1: reject", deviate_for_u(u_left, k.a4),
       left_v(-1.5), BinomialStep::left_tail_reject, -1},
      {"right candidate 60.5 gives y = n and goes on to B6", deviate_for_u(u_right, k.a4),
       right_v(60.5), BinomialStep::explicit_reject, -1},
      {"right candidate 61.5 gives y = n + 1: reject", deviate_for_u(u_right, k.a4),
       right_v(61.5), BinomialStep::right_tail_reject, -1},
      {"left tail with U2 = 0: reject, new deviates", deviate_for_u(u_left, k.a4), 0.0,
       BinomialStep::tail_zero_deviate_reject, -1},
      {"right tail with U2 = 0: reject, new deviates", deviate_for_u(u_right, k.a4), 0.0,
       BinomialStep::tail_zero_deviate_reject, -1},
      {"u = a3 is in the left tail", deviate_for_u(k.a3, k.a4), left_v(-1.5),
       BinomialStep::left_tail_reject, -1},
      {"u just above a3 is in the right tail", deviate_for_u(std::nextafter(k.a3, 100.0f), k.a4),
       right_v(61.5), BinomialStep::right_tail_reject, -1},
  };
  check_boundaries(p, n, cases);
}

TEST(btpe_test_candidate, explicit_evaluation_accepts_v_equal_to_f) {
  // p = 0.5, n = 60: rho = 1, g = 61. f is the product of the factors g / i - rho,
  // each formed in double and the running product rounded to float; it approximates
  // the exact ratio C(60, y) / C(60, 30).
  BinomialTrace trace;
  const double zero[] = {0.0, 0.0};
  binomial_variate_from(0.5f, 60, zero, 2, trace);
  const BinomialSetup k = binomial_setup();
  ASSERT_TRUE(same_float(k.rho, 1.0f));
  ASSERT_TRUE(same_float(k.g, 61.0f));
  for (int y : {33, 27, 44, 16, 30}) {
    SCOPED_TRACE(y);
    float f = 1.0f;
    for (int i = 31; i <= y; ++i) f = static_cast<float>(f * (61.0 / i - 1.0));
    for (int i = y + 1; i <= 30; ++i) f = static_cast<float>(f / (61.0 / i - 1.0));
    EXPECT_NEAR(f / (choose(60, y) / choose(60, 30)), 1.0, 2e-6);
    EXPECT_EQ(btpe_test_candidate(y, f), BinomialStep::explicit_accept);
    EXPECT_EQ(btpe_test_candidate(y, std::nextafter(f, 2.0f)), BinomialStep::explicit_reject);
  }
}

TEST(btpe_test_candidate, takes_the_squeeze_only_beyond_20_and_below_half_the_variance) {
  // p = 0.3, n = 1000: M = 300, s2 = 210, so the squeeze takes 20 < d < 104. A tiny v
  // is accepted by whichever test is reached, which the step names.
  BinomialTrace trace;
  const double zero[] = {0.0, 0.0};
  binomial_variate_from(0.3f, 1000, zero, 2, trace);
  const BinomialSetup k = binomial_setup();
  ASSERT_EQ(k.M, 300);
  ASSERT_TRUE(same_float(k.s2, 210.0f));
  struct Case {
    int d;
    bool squeeze;
  };
  const Case cases[] = {{0, false}, {20, false}, {21, true}, {103, true}, {104, false}};
  for (const Case& c : cases) {
    for (int sign : {-1, 1}) {
      SCOPED_TRACE(::testing::Message() << "d " << c.d * sign);
      const BinomialStep step = btpe_test_candidate(k.M + sign * c.d, 1e-30f);
      EXPECT_EQ(step, c.squeeze ? BinomialStep::squeeze_accept : BinomialStep::explicit_accept);
    }
  }
}

TEST(btpe_test_candidate, squeeze_bounds_go_on_to_stirling_and_stirling_accepts_its_bound) {
  // p = 0.3, n = 1000. For y = 205 the lower squeeze bound t - sq, and for y = 197 the
  // upper one t + sq, are exactly single-precision values (found by
  // tests/support/binomial_reference.py), so lnv can equal them. sq and t are formed as
  // the generator forms them, in double from d and s2, and rounded to float.
  BinomialTrace trace;
  const double zero[] = {0.0, 0.0};
  binomial_variate_from(0.3f, 1000, zero, 2, trace);
  const BinomialSetup k = binomial_setup();
  constexpr int n = 1000;
  auto squeeze = [&](int y, float& t, float& sq) {
    const double d = std::abs(y - k.M);
    sq = static_cast<float>((d / k.s2) * ((d * (d / 3.0 + 0.625) + 0.1666666666666) / k.s2 + 0.5));
    t = static_cast<float>(-(d * d) / (2.0 * k.s2));
  };
  auto is_stirling = [](BinomialStep s) {
    return s == BinomialStep::stirling_accept || s == BinomialStep::stirling_reject;
  };
  {
    float t, sq;
    squeeze(205, t, sq);
    const double low = static_cast<double>(t) - sq;
    ASSERT_EQ(static_cast<double>(static_cast<float>(low)), low);
    EXPECT_TRUE(is_stirling(btpe_test_candidate(205, v_with_log(static_cast<float>(low)))));
    const float just_below = std::nextafter(static_cast<float>(low), -100.0f);
    EXPECT_EQ(btpe_test_candidate(205, v_with_log(just_below)), BinomialStep::squeeze_accept);
  }
  {
    float t, sq;
    squeeze(197, t, sq);
    const double high = static_cast<double>(t) + sq;
    ASSERT_EQ(static_cast<double>(static_cast<float>(high)), high);
    EXPECT_TRUE(is_stirling(btpe_test_candidate(197, v_with_log(static_cast<float>(high)))));
    const float just_above = std::nextafter(static_cast<float>(high), 0.0f);
    EXPECT_EQ(btpe_test_candidate(197, v_with_log(just_above)), BinomialStep::squeeze_reject);
  }
  // B9: the bound is ln(f(y) / f(M)) by Stirling's formula with all four corrections
  // added, so it exceeds the exact log ratio (from lgamma) by 2 (S(x1) + S(w)). The
  // float just below the bound is accepted, the one just above rejected. Each is given
  // by the v whose double ln v lies nearest the bound, so that for some y the double
  // ln v lies across the bound and only the float lnv decides rightly.
  auto S = [](double s) {
    return 1 / (12 * s) - 1 / (360 * s * s * s) + 1 / (1260 * std::pow(s, 5)) -
           1 / (1680 * std::pow(s, 7)) + 1 / (1188 * std::pow(s, 9));
  };
  int across = 0;
  for (int y : {197, 205, 230, 380}) {
    SCOPED_TRACE(y);
    const int m = k.M;
    const double exact = std::lgamma(m + 1.0) + std::lgamma(n - m + 1.0) - std::lgamma(y + 1.0) -
                         std::lgamma(n - y + 1.0) +
                         (y - m) * std::log(static_cast<double>(k.ps) / k.qs);
    const double bound = exact + 2 * (S(y + 1.0) + S(n - y + 1.0));
    float t, sq;
    squeeze(y, t, sq);
    ASSERT_GT(bound, static_cast<double>(t) - sq);
    ASSERT_LT(bound, static_cast<double>(t) + sq);
    // Floats more than 1e-9 from the bound on either side, so the lgamma value's own
    // error cannot blur the outcome.
    float below = static_cast<float>(bound);
    while (below > bound - 1e-9) below = std::nextafter(below, -100.0f);
    float above = static_cast<float>(bound);
    while (above < bound + 1e-9) above = std::nextafter(above, 0.0f);
    const float v_below = extreme_v_with_log(below, v_with_log(below), true);
    const float v_above = extreme_v_with_log(above, v_with_log(above), false);
    EXPECT_EQ(btpe_test_candidate(y, v_below), BinomialStep::stirling_accept);
    EXPECT_EQ(btpe_test_candidate(y, v_above), BinomialStep::stirling_reject);
    if (std::log(static_cast<double>(v_below)) > bound + 1e-9 ||
        std::log(static_cast<double>(v_above)) < bound - 1e-9)
      ++across;
  }
  EXPECT_GE(across, 1);
}

namespace {

struct Sample {
  std::vector<std::int64_t> histogram;  // counts of 0 .. n
  std::int64_t out_of_range = 0;
  double mean = 0.0;
  double variance = 0.0;  // with divisor N - 1
};

Sample draw_sample(float p, int n, std::int32_t seed, int draws) {
  Sample s;
  s.histogram.assign(static_cast<std::size_t>(n) + 1, 0);
  seed_uniform(seed);
  double sum = 0.0;
  double sum_sq = 0.0;
  for (int i = 0; i < draws; ++i) {
    const int y = binomial_variate(p, n);
    if (y < 0 || y > n) {
      ++s.out_of_range;
      continue;
    }
    ++s.histogram[static_cast<std::size_t>(y)];
    sum += y;
    sum_sq += static_cast<double>(y) * y;
  }
  s.mean = sum / draws;
  s.variance = (sum_sq - sum * sum / draws) / (draws - 1);
  return s;
}

// Significance of each goodness-of-fit check. With fixed seeds a check passes or fails
// every time; this level keeps chance failures out, and the controls fall far beyond it.
constexpr double fit_level = 1e-6;
// Mean and variance must lie within this many standard errors.
constexpr double moment_sigmas = 5.0;
// The negative controls shift p by this many standard deviations of one draw's p-hat,
// sqrt(p q / n): a chi-squared noncentrality of about 0.0025 per draw, 250 in 100,000.
constexpr double control_shift = 0.05;

}  // namespace

TEST(binomial_variate, draws_follow_the_binomial_distribution) {
  // Each case: 100,000 draws from a fixed seed; chi-squared over pooled bins of expected
  // count at least 10 against the exact probabilities for p, plus mean n p and variance
  // n p q. Negative control: the same counts against a p that moves the mean by a
  // twentieth of a standard deviation must fail, and so must their mean.
  struct Case {
    float p;
    int n;
    std::int32_t seed;
    const char* note;
  };
  const Case cases[] = {
      {0.3f, 1, 101, "inversion, n = 1"},
      {0.2f, 40, 102, "inversion"},
      {0.7f, 40, 103, "inversion, mirrored"},
      {0.5f, 59, 104, "inversion, mu 29.5, p = 0.5"},
      {0x1.333332p-2f, 100, 105, "inversion, mu just below 30"},
      {0.01f, 2000, 106, "inversion, small p"},
      {0.5f, 60, 107, "BTPE, mu = 30, p = 0.5, both tails reach 0 and n"},
      {0.25f, 120, 108, "BTPE, mu = 30"},
      {0.75f, 120, 109, "BTPE, mu = 30, mirrored"},
      {0.3f, 100, 110, "BTPE, mu just above 30"},
      {0.3f, 1000, 111, "BTPE, squeeze and Stirling test"},
      {0.6f, 500, 112, "BTPE, mirrored"},
      {0.45f, 5000, 113, "BTPE, near one half"},
      {0.999f, 40000, 114, "BTPE, mirrored, ps = 0.001"},
      {0.02f, 100000, 115, "BTPE, large n"},
  };
  constexpr int draws = 100000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    const Sample s = draw_sample(c.p, c.n, c.seed, draws);
    EXPECT_EQ(s.out_of_range, 0);
    const double p = c.p;
    const auto fit = goodness_of_fit::chi_squared_test(
        s.histogram, goodness_of_fit::binomial_probabilities(c.n, p));
    EXPECT_GT(fit.upper_tail, fit_level)
        << "chi-squared " << fit.statistic << " on " << fit.df << " df";

    const double mean = c.n * p;
    const double var = c.n * p * (1 - p);
    const double fourth = var * (1 + 3 * (c.n - 2) * p * (1 - p));  // central 4th moment
    EXPECT_NEAR(s.mean, mean, moment_sigmas * std::sqrt(var / draws));
    EXPECT_NEAR(s.variance, var, moment_sigmas * std::sqrt((fourth - var * var) / draws));

    const double shift = control_shift * std::sqrt(p * (1 - p) / c.n);
    const double wrong = p + shift <= 1.0 ? p + shift : p - shift;
    const auto control = goodness_of_fit::chi_squared_test(
        s.histogram, goodness_of_fit::binomial_probabilities(c.n, wrong));
    EXPECT_LT(control.upper_tail, fit_level)
        << "control chi-squared " << control.statistic << " on " << control.df << " df";
    EXPECT_GT(std::fabs(s.mean - c.n * wrong),
              moment_sigmas * std::sqrt(c.n * wrong * (1 - wrong) / draws));
  }
}

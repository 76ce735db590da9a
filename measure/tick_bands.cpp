#include "measure/tick_bands.h"

#include <cmath>
#include <algorithm>
#include <numbers>
#include <vector>

#include "measure/chip_render.h"

namespace kestro::measure {
namespace {

constexpr int dft_size = 4096;               // real samples, the tick and its padding
constexpr int half_size = dft_size / 2;      // the complex DFT that carries them
static_assert(tick_samples <= dft_size);

// What every tick's DFT shares: the window, the twiddle factors, the bit
// reversal of the half-size DFT, and the band of each bin.
struct Plan {
  std::vector<double> window;     // tick_samples
  std::vector<double> twiddle_re, twiddle_im;  // e^(-2 pi i k / dft_size), k < dft_size / 2
  std::vector<int> reversed;      // half_size
  std::vector<int> band_of_bin;   // half_size + 1, -1 outside the bands

  Plan() : window(tick_samples), twiddle_re(half_size), twiddle_im(half_size), reversed(half_size), band_of_bin(half_size + 1, -1) {
    for (int n = 0; n < tick_samples; ++n) {
      const double s = std::sin(std::numbers::pi * (n + 0.5) / tick_samples);
      window[static_cast<std::size_t>(n)] = s * s;
    }
    for (int k = 0; k < half_size; ++k) {
      twiddle_re[static_cast<std::size_t>(k)] = std::cos(2 * std::numbers::pi * k / dft_size);
      twiddle_im[static_cast<std::size_t>(k)] = -std::sin(2 * std::numbers::pi * k / dft_size);
    }
    int bits = 0;
    while ((1 << bits) < half_size) ++bits;
    for (int i = 0; i < half_size; ++i) {
      int r = 0;
      for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
      reversed[static_cast<std::size_t>(i)] = r;
    }
    for (int k = 1; k <= half_size; ++k) {
      const double hz = static_cast<double>(k) * render_rate / dft_size;
      const int band = static_cast<int>(std::floor(12 * std::log2(hz / lowest_band_hz)));
      if (band >= 0 && band < spectrum_bands) band_of_bin[static_cast<std::size_t>(k)] = band;
    }
  }
};

const Plan& plan() {
  static const Plan p;
  return p;
}

// In place, radix 2, on half_size points of (re, im); twiddle[k * stride]
// is e^(-2 pi i k / length). Written out in doubles: std::complex's product
// checks for infinities at every step.
void dft(double* re, double* im, const Plan& p) {
  for (int i = 0; i < half_size; ++i) {
    const int r = p.reversed[static_cast<std::size_t>(i)];
    if (i < r) {
      std::swap(re[i], re[r]);
      std::swap(im[i], im[r]);
    }
  }
  for (int length = 2; length <= half_size; length *= 2) {
    const int half = length / 2;
    const int stride = dft_size / length;  // into the twiddles of dft_size
    for (int k = 0; k < half; ++k) {
      const double wr = p.twiddle_re[static_cast<std::size_t>(k * stride)];
      const double wi = p.twiddle_im[static_cast<std::size_t>(k * stride)];
      for (int start = k; start < half_size; start += length) {
        const int a = start, b = start + half;
        const double tr = wr * re[b] - wi * im[b];
        const double ti = wr * im[b] + wi * re[b];
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
      }
    }
  }
}

}  // namespace

double band_edge_hz(int band) { return lowest_band_hz * std::exp2(band / 12.0); }

TickSpectrum tick_bands(const float* tick) {
  const Plan& p = plan();
  double mean = 0;
  for (int n = 0; n < tick_samples; ++n) mean += tick[n];
  mean /= tick_samples;

  // The real signal's even samples as the real parts, odd ones as the
  // imaginary parts: one DFT of half the size gives the whole spectrum.
  thread_local std::vector<double> re(half_size), im(half_size);
  std::fill(re.begin(), re.end(), 0.0);
  std::fill(im.begin(), im.end(), 0.0);
  for (int n = 0; n < tick_samples; ++n) {
    const double v = (tick[n] - mean) * p.window[static_cast<std::size_t>(n)];
    (n % 2 ? im : re)[static_cast<std::size_t>(n / 2)] = v;
  }
  dft(re.data(), im.data(), p);

  TickSpectrum s;
  for (int k = 1; k <= half_size; ++k) {
    const int band = p.band_of_bin[static_cast<std::size_t>(k)];
    if (band < 0) continue;
    const std::size_t i = static_cast<std::size_t>(k % half_size), j = static_cast<std::size_t>((half_size - k) % half_size);
    // Z[k] = E[k] + i O[k] with E, O the DFTs of the even and odd samples;
    // X[k] = E[k] + e^(-2 pi i k / dft_size) O[k].
    const double er = (re[i] + re[j]) / 2, ei = (im[i] - im[j]) / 2;
    const double or_ = (im[i] + im[j]) / 2, oi = (re[j] - re[i]) / 2;
    const double wr = k < half_size ? p.twiddle_re[static_cast<std::size_t>(k)] : -1;
    const double wi = k < half_size ? p.twiddle_im[static_cast<std::size_t>(k)] : 0;
    const double xr = er + wr * or_ - wi * oi, xi = ei + wr * oi + wi * or_;
    s.power[static_cast<std::size_t>(band)] += static_cast<float>(xr * xr + xi * xi);
  }
  return s;
}

double spectra_cosine(const TickSpectrum& a, const TickSpectrum& b) {
  double ab = 0, aa = 0, bb = 0;
  for (int i = 0; i < spectrum_bands; ++i) {
    const double x = std::sqrt(a.power[static_cast<std::size_t>(i)]);
    const double y = std::sqrt(b.power[static_cast<std::size_t>(i)]);
    ab += x * y;
    aa += x * x;
    bb += y * y;
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

}  // namespace kestro::measure

// What a 20 ms tick sounds like, as the ear groups it: the tick's power in
// semitone bands from 33 Hz to 8 kHz, and how alike two such spectra are.
//
// The tick's 960 samples (48 kHz) lose their mean (a DC offset is not heard,
// and the coupling capacitor of a real machine takes it out too), are shaped
// by a Hann window, so that a tone between the DFT's bins does not smear over
// every band, and are padded with zeros to 4096 for a DFT of 11.7 Hz bins. A
// bin's power goes to the band its frequency lies in: band b spans
// [33 * 2^(b/12), 33 * 2^((b+1)/12)) Hz. A window of 20 ms resolves about
// 50 Hz, so below some 900 Hz neighbouring bands share a tone's energy; a
// note's pitch is still told apart there by its harmonics, which lie far
// enough apart. Below 200 Hz a band may hold no bin at all: it stays empty in
// every spectrum alike.
//
// Two spectra are compared as vectors of band amplitudes (the square root of
// the power): their cosine, 1 for the same spectral shape at any level, 0 for
// shapes without a band in common. Amplitudes rather than power, so that a
// noise spread thinly over many bands weighs against a strong tone's few.
#pragma once

#include <array>

namespace kestro::measure {

constexpr int spectrum_bands = 95;            // 33 Hz up to 7.99 kHz
constexpr double lowest_band_hz = 33;

struct TickSpectrum {
  std::array<float, spectrum_bands> power{};  // per band, of the windowed tick
};

// The lower edge of band `band` (0..spectrum_bands), in Hz.
double band_edge_hz(int band);

// The spectrum of one tick: `tick` points at tick_samples samples at
// render_rate (chip_render.h).
TickSpectrum tick_bands(const float* tick);

// The cosine between the band amplitudes of two spectra; 0 when either holds
// no power.
double spectra_cosine(const TickSpectrum& a, const TickSpectrum& b);

}  // namespace kestro::measure

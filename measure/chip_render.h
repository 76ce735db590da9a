// What one IT channel sounds like, tick by tick: the channel rendered alone
// by libopenmpt, then cut into 50 Hz ticks, each given a pitch and a level.
//
// Timing. The IT modules kestro writes run at tempo 125, so one tick lasts
// 2.5 / 125 s = 20 ms, exactly 960 samples at the 48 kHz used here. libopenmpt
// plays row 0 on the first tick from the first sample on, so tick n covers
// samples [960 n, 960 n + 960). A PT3 player reads row 0 on its first frame and
// the chip sounds that frame's registers until the next frame's write, so IT
// tick n lines up with AY frame n (frame 0 of an ay-frames file is tick 0).
//
// Pitch. The signal is cut at the middle of its range with a hysteresis of a
// fifth of the range either side, and the pitch is the rate over the mean
// distance between like cuts (rising to rising, falling to falling). That
// holds for every waveform that crosses its middle twice a period: the AY's
// square tone and its envelope's sawtooth and triangle shapes. A tick with
// a whole period inside uses only its own samples; a lower tone (below about
// 50 to 100 Hz, by phase) is measured over the periods that overlap the tick, reaching
// at most 50 ms into the ticks around it, each period weighed by its share
// inside the tick. Periods that differ from their median by more than 5 % and
// a sample and a half (noise, or a tone mixed with noise) give no pitch, as do
// silence, a constant level and periods longer than 50 ms (20 Hz).
//
// Level. The RMS of the tick's 960 samples in dB below a full-scale square
// (dBFS); -120 for silence and anything quieter.
#pragma once

#include <cstdint>
#include <vector>

namespace kestro::measure {

struct TickSound {
  float pitch_hz;  // 0 when no pitch was found
  float level_db;  // RMS in dBFS, silence_db for silence
};

constexpr int render_rate = 48000;            // samples per second
constexpr int tick_samples = render_rate / 50;  // one tick of tempo 125: 20 ms
constexpr float silence_db = -120.0f;
// Below this level a tick is too quiet to carry a pitch worth measuring.
constexpr float quietest_pitched_db = -90.0f;
constexpr float lowest_pitch_hz = 20.0f;

// Pitch and level of `ticks` consecutive ticks of `samples_per_tick` samples
// of a mono signal; samples past the last tick, if any, serve as the context of
// low tones. `signal` must hold at least ticks * samples_per_tick samples.
std::vector<TickSound> analyse_ticks(const std::vector<float>& signal, int sample_rate, int samples_per_tick,
                                     int ticks);

// IT channel `channel` (0-based) rendered alone by libopenmpt, mono, at
// render_rate, from the song's start for at most `max_samples` samples or until
// the song ends (it is played once). Volume ramping is off, so that a note
// starts and stops on its own tick. A channel of IT's 64 that the patterns
// leave empty renders as silence. Throws std::runtime_error when libopenmpt
// cannot load the bytes or `channel` is not 0..63.
std::vector<float> render_channel(const std::vector<std::uint8_t>& it_file, int channel, long max_samples);

// Low tones are measured with up to 50 ms of the ticks around them, so a
// rendering runs that many ticks past the last one measured.
constexpr int render_context_ticks = 3;

// The ticks of a rendering of render_channel's, at most `max_ticks` of them
// (fewer where the song ended first; a last tick cut short is padded with
// silence), `signal` holding max_ticks + render_context_ticks ticks where the
// song lasts that long.
std::vector<TickSound> ticks_of_rendering(std::vector<float> signal, int max_ticks);

// Renders IT channel `channel` (0-based) alone, from the song's start, for at most `max_ticks` 50 Hz ticks
// (the IT modules kestro writes run at tempo 125: one tick is 20 ms), and returns one TickSound per tick.
// Fewer when the song ends first. Throws as render_channel does.
std::vector<TickSound> render_channel_ticks(const std::vector<std::uint8_t>& it_file, int channel, int max_ticks);

}  // namespace kestro::measure

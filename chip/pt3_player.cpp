/*
 * Plays a PT3 module frame by frame into AY register values. Starting a player clears its state
 * and points the channels at the first position. From then on each frame counts the tempo down,
 * reads the pattern rows that fall due into the channel and player state, and computes the
 * registers from that state, stepping every sounding channel's sample and ornament. Callbacks
 * report positions, notes and rows as they are read. Two-chip songs run two such players, with one
 * tempo between them when they share a module, and the row walkers read rows without computing
 * registers.
 */
#include "chip/pt3_player.h"

#include <algorithm>

namespace kestro::chip {
namespace {

// ---- Tables ----------------------------------------------------------------

// Note periods by table, for player notes 0..95.
constexpr std::uint16_t table0_old[player_notes] = {
    3105, 2931, 2766, 2611, 2464, 2326, 2195, 2072, 1956, 1846, 1742, 1645, 1552, 1465, 1383, 1305,
    1232, 1163, 1097, 1036, 978,  923,  871,  822,  776,  732,  691,  652,  616,  581,  548,  518,
    489,  461,  435,  411,  388,  366,  345,  326,  308,  290,  274,  259,  244,  230,  217,  205,
    194,  183,  172,  163,  154,  145,  137,  129,  122,  115,  108,  102,  97,   91,   86,   81,
    77,   72,   68,   64,   61,   57,   54,   51,   48,   45,   43,   40,   38,   36,   34,   32,
    30,   28,   27,   25,   24,   22,   21,   20,   19,   18,   17,   16,   15,   14,   13,   12};
// Versions from 4 up take this form; note_period keeps the old one for 3 and below.
constexpr std::uint16_t table0_new[player_notes] = {
    3106, 2931, 2767, 2611, 2465, 2327, 2196, 2073, 1956, 1847, 1743, 1645, 1553, 1466, 1383, 1306,
    1232, 1163, 1098, 1036, 978,  923,  871,  823,  776,  733,  692,  653,  616,  582,  549,  518,
    489,  462,  436,  411,  388,  366,  346,  326,  308,  291,  274,  259,  245,  231,  218,  206,
    194,  183,  173,  163,  154,  145,  137,  130,  122,  115,  109,  103,  97,   92,   86,   82,
    77,   73,   69,   65,   61,   58,   54,   51,   49,   46,   43,   41,   39,   36,   34,   32,
    31,   29,   27,   26,   24,   23,   22,   20,   19,   18,   17,   16,   15,   14,   13,   12};
// This table has a single form, played for every version.
constexpr std::uint16_t table1[player_notes] = {
    3832, 3600, 3424, 3200, 3032, 2856, 2696, 2544, 2400, 2272, 2136, 2016, 1916, 1800, 1712, 1600,
    1516, 1428, 1348, 1272, 1200, 1136, 1068, 1021, 958,  900,  856,  800,  758,  714,  674,  636,
    600,  568,  534,  504,  479,  450,  428,  400,  379,  357,  337,  318,  300,  284,  266,  252,
    239,  225,  214,  200,  189,  178,  168,  159,  150,  142,  133,  126,  119,  112,  107,  100,
    94,   89,   84,   79,   75,   71,   66,   63,   59,   56,   53,   50,   47,   44,   42,   39,
    37,   35,   33,   31,   29,   28,   26,   25,   23,   22,   21,   19,   18,   17,   16,   15};
constexpr std::uint16_t table2_old[player_notes] = {
    3390, 3200, 3020, 2850, 2690, 2540, 2396, 2262, 2136, 2016, 1902, 1796, 1695, 1600, 1510, 1425,
    1345, 1270, 1198, 1131, 1068, 1008, 951,  898,  847,  800,  755,  712,  673,  635,  599,  566,
    534,  504,  476,  449,  424,  400,  377,  356,  336,  317,  300,  283,  267,  252,  238,  224,
    212,  200,  189,  178,  168,  159,  150,  141,  133,  126,  119,  112,  106,  100,  94,   89,
    84,   80,   75,   71,   67,   63,   60,   56,   53,   50,   47,   45,   42,   40,   38,   36,
    34,   32,   30,   29,   27,   26,   25,   24,   21,   20,   19,   18,   17,   16,   15,   14};
constexpr std::uint16_t table2_new[player_notes] = {
    3344, 3157, 2980, 2812, 2655, 2506, 2365, 2232, 2107, 1989, 1877, 1772, 1672, 1578, 1490, 1406,
    1327, 1253, 1182, 1116, 1053, 994,  939,  886,  836,  789,  745,  703,  664,  626,  591,  558,
    527,  497,  469,  443,  418,  395,  372,  352,  332,  313,  296,  279,  263,  249,  235,  221,
    209,  197,  186,  176,  166,  157,  148,  140,  132,  124,  117,  111,  105,  99,   93,   88,
    83,   78,   74,   70,   66,   62,   59,   55,   52,   49,   47,   44,   41,   39,   37,   35,
    33,   31,   29,   28,   26,   25,   23,   22,   21,   20,   18,   17,   16,   15,   14,   13};

// Table 3 is table 0 (new) one semitone up, starting from 3290; the old
// form differs in note 43 alone.
constexpr std::uint16_t table3_first = 3290;
// Without this exception note 43 would take entry 42 of table 0 (new), which is 274; the old form
// plays 275.
constexpr int table3_old_note = 43;
constexpr std::uint16_t table3_old_period = 275;

// Out-of-file bytes read as `otherwise`: a sample or stream that runs off a
// broken module plays as silence instead of ending the conversion.
std::uint8_t byte_at(const ModuleImage& image, std::uint16_t offset, std::uint8_t otherwise = 0) {
  // The length is checked before module_byte is called, so every read through here may use an
  // offset taken from the module itself.
  return offset < image.length ? module_byte(image, offset) : otherwise;
}
// Low byte first. Each byte is checked on its own, so a word that straddles the end of the file
// keeps its low byte and gets 0 for the high one.
std::uint16_t word_at(const ModuleImage& image, std::uint16_t offset) {
  return static_cast<std::uint16_t>(byte_at(image, offset) | byte_at(image, static_cast<std::uint16_t>(offset + 1)) << 8);
}

}  // namespace

// The version is a digit character: '5' gives 5. Any other character counts as 6, which selects
// the new note tables, the newer volume rule and portamentos that go on from the slide already
// reached. Table numbers above 3 become 3.
TuningChoice tuning_of(const ModuleImage& image) {
  const std::uint8_t v = module_byte(image, pt3_header::version);
  const std::uint8_t version = v >= '0' && v <= '9' ? static_cast<std::uint8_t>(v - '0') : 6;
  const std::uint8_t table = module_byte(image, pt3_header::frequency_table);
  return TuningChoice{version, static_cast<std::uint8_t>(table > 3 ? 3 : table)};
}

// Notes outside 0..95 take the period of the nearest end note, so a note moved by an ornament
// cannot index past a table.
std::uint16_t note_period(const TuningChoice& tuning, int note) {
  note = std::clamp(note, 0, player_notes - 1);
  const bool old = tuning.version <= 3;
  switch (tuning.table) {
    case 0: return old ? table0_old[note] : table0_new[note];
    case 1: return table1[note];
    case 2: return old ? table2_old[note] : table2_new[note];
    default:
      if (note == 0) return table3_first;
      if (old && note == table3_old_note) return table3_old_period;
      // Table 3 is read one entry lower, which is why note 0 has to be answered before this line.
      return table0_new[note - 1];
  }
}

// Scales a sample's amplitude by the channel volume, both held to 0..15. Amplitude 10 at volume 10
// gives 10 × 11 / 16 = 6 up to version 4, and (10 × 171 + 128) / 256 = 7 after it.
std::uint8_t volume_level(const TuningChoice& tuning, int channel_volume, int amplitude) {
  const int v = std::clamp(channel_volume, 0, 15);
  const int a = std::clamp(amplitude, 0, 15);
  if (tuning.version <= 4) return static_cast<std::uint8_t>(a * (v + 1) / 16);
  // The extra 1 from volume 8 on makes volume 15 exactly 256, so full volume passes the amplitude
  // unchanged.
  const int d = v <= 7 ? 17 * v : 17 * v + 1;
  return static_cast<std::uint8_t>((a * d + 128) / 256);  // a·D/256 + 1/2, rounded down
}

// The table holds one two-byte offset per sample. The block it points to opens with two bytes that
// describe the sample, and its lines follow from offset + 2.
SampleRef sample_ref(const ModuleImage& image, int sample) {
  const std::uint16_t offset = word_at(image, static_cast<std::uint16_t>(pt3_header::sample_table + 2 * sample));
  return SampleRef{offset, byte_at(image, offset), byte_at(image, static_cast<std::uint16_t>(offset + 1))};
}

// Ornaments have the same two opening bytes as samples, so one struct and next_position serve
// both.
SampleRef ornament_ref(const ModuleImage& image, int ornament) {
  const std::uint16_t offset = word_at(image, static_cast<std::uint16_t>(pt3_header::ornament_table + 2 * ornament));
  return SampleRef{offset, byte_at(image, offset), byte_at(image, static_cast<std::uint16_t>(offset + 1))};
}

// A line takes four bytes, two of packed fields and then a signed tone word: position 3 begins at
// offset + 14.
SampleLine sample_line(const ModuleImage& image, const SampleRef& sample, std::uint8_t position) {
  const auto at = static_cast<std::uint16_t>(sample.offset + 2 + 4 * position);
  return SampleLine{byte_at(image, at), byte_at(image, static_cast<std::uint16_t>(at + 1)),
                    static_cast<std::int16_t>(word_at(image, static_cast<std::uint16_t>(at + 2)))};
}

// One signed byte per step, so 0xFF lowers the note by one.
std::int8_t ornament_step(const ModuleImage& image, const SampleRef& ornament, std::uint8_t position) {
  return static_cast<std::int8_t>(byte_at(image, static_cast<std::uint16_t>(ornament.offset + 2 + position)));
}

// With length 4 and loop 2 the positions run 0, 1, 2, 3, 2, 3. A position already past the end,
// which a row command can set, also goes to the loop.
std::uint8_t next_position(const SampleRef& ref, std::uint8_t position) {
  const auto next = static_cast<std::uint8_t>(position + 1);
  return next < ref.length ? next : ref.loop;
}

// Both positions, the amplitude slide and the tone, noise and envelope accumulators begin at 0, so
// nothing of the note before carries over.
NoteVoice start_voice(const SampleRef& sample, const SampleRef& ornament) {
  return NoteVoice{sample, ornament, 0, 0, 0, 0, 0, 0};
}

// Plays one frame of the sample and ornament, then moves both on. The result leaves out the note,
// the channel volume and the slides, which compute_registers adds, so one voice can be followed
// without a song around it.
VoiceFrame step_voice(const ModuleImage& image, NoteVoice& voice) {
  const SampleLine line = sample_line(image, voice.sample, voice.sample_position);
  VoiceFrame frame{};
  frame.ornament = ornament_step(image, voice.ornament, voice.ornament_position);

  // The line's own offset counts on this frame either way, and stays for later frames only if the
  // line accumulates. With 10 gathered and a line of 5 the frame plays 15, and the next starts
  // from 15 or from 10.
  frame.tone_offset = static_cast<std::int16_t>(line.w + voice.tone_accumulator);
  if (line.accumulates_tone()) voice.tone_accumulator = frame.tone_offset;

  // The slide moves before the amplitude is taken, so a line of amplitude 10 that slides down
  // already plays 9 on its first frame. The limits of ±15 are enough to cross the whole level
  // range.
  if (line.amplitude_slides()) {
    if (line.amplitude_slides_up()) {
      if (voice.amplitude_slide < 15) ++voice.amplitude_slide;
    } else if (voice.amplitude_slide > -15) {
      --voice.amplitude_slide;
    }
  }
  frame.amplitude = static_cast<std::uint8_t>(std::clamp(line.amplitude() + voice.amplitude_slide, 0, 15));
  frame.envelope_mode = !line.envelope_masked();

  // One field of the line serves two purposes: with the noise off it moves the envelope period,
  // with the noise on it moves the noise period. Each has its own accumulator, so switching
  // between them loses neither.
  if (line.noise_off()) {
    const auto sum = static_cast<std::int8_t>(line.envelope_field() + voice.envelope_accumulator);
    if (line.accumulates_noise_or_envelope()) voice.envelope_accumulator = sum;
    frame.envelope_offset = sum;
  } else {
    const auto noise = static_cast<std::uint8_t>(line.noise_field() + voice.noise_accumulator);
    if (line.accumulates_noise_or_envelope()) voice.noise_accumulator = noise;
    frame.sets_noise = true;
    frame.noise_offset = noise;
  }
  frame.tone_on = !line.tone_off();
  frame.noise_on = !line.noise_off();

  voice.sample_position = next_position(voice.sample, voice.sample_position);
  voice.ornament_position = next_position(voice.ornament, voice.ornament_position);
  return frame;
}

// ---- Rows ------------------------------------------------------------------

namespace {

// Ends the pattern only where channel A is about to read a row; inside a row the same byte is
// passed over.
constexpr std::uint8_t stream_end = 0x00;
constexpr int max_row_commands = 16;
// A channel-A stream that never ends (a broken module read leniently) ends
// its pattern here: more rows than any decoded pattern can hold.
constexpr int max_pattern_rows = 256;

// Whether the callbacks are told of what the player reads now.
bool tells(const PlayerState& player) { return !player.wrapped || player.told_past_wrap; }

// Looks a sample up in the module once and keeps the result. The remainder holds the index inside
// the arrays. The store is part of the player's state, which start_chip clears, so nothing found
// in one module is used for another.
const SampleRef& known_sample(const ModuleImage& image, VoiceRefs& refs, std::uint8_t sample) {
  const int n = sample % player_samples;
  if (!refs.sample_read[n]) {
    refs.samples[n] = sample_ref(image, n);
    refs.sample_read[n] = true;
  }
  return refs.samples[n];
}

// Works as known_sample does, with flags of its own.
const SampleRef& known_ornament(const ModuleImage& image, VoiceRefs& refs, std::uint8_t ornament) {
  const int n = ornament % player_ornaments;
  if (!refs.ornament_read[n]) {
    refs.ornaments[n] = ornament_ref(image, n);
    refs.ornament_read[n] = true;
  }
  return refs.ornaments[n];
}

// Starts the channel's current sample and ornament afresh and stops any tone slide and on/off
// switching. Volume and the envelope switch stay as they are. The slide value is lost here, so a
// portamento on the same row needs the copy that read_channel_row takes beforehand.
void restart_note(ChannelState& ch, const ModuleImage& image, VoiceRefs& refs) {
  ch.voice = start_voice(known_sample(image, refs, ch.sample), known_ornament(image, refs, ch.ornament));
  ch.slide_counter = 0;
  ch.slide_value = 0;
  ch.on_off_counter = 0;
  ch.sounding = true;
}

// The number is kept as well as the reference, because restart_note looks the sample up again by
// number.
void set_sample(ChannelState& ch, const ModuleImage& image, VoiceRefs& refs, std::uint8_t sample) {
  ch.sample = sample;
  ch.voice.sample = known_sample(image, refs, sample);  // read on from the current position
}

// Unlike a new sample, a new ornament begins at its first step even while the note goes on.
void set_ornament(ChannelState& ch, const ModuleImage& image, VoiceRefs& refs, std::uint8_t ornament) {
  ch.ornament = ornament;
  ch.voice.ornament = known_ornament(image, refs, ornament);
  ch.voice.ornament_position = 0;
}

std::uint8_t next_stream_byte(const ModuleImage& image, ChannelState& ch) {
  // A stream that runs off the file ends its rows there.
  return byte_at(image, ch.stream++, 0xD0);
}

// The chip has one envelope, so shape, period and slide belong to the player and the last channel
// to set them wins; only the switch is the channel's. The write is marked even when the shape is
// unchanged, since writing R13 restarts the envelope.
void set_envelope(PlayerState& player, ChannelState& ch, const ModuleImage& image, std::uint8_t shape) {
  player.envelope_shape = shape;
  player.r13_written = true;
  const std::uint8_t high = next_stream_byte(image, ch);
  const std::uint8_t low = next_stream_byte(image, ch);
  // High byte first, the reverse of stream_word: bytes 0x01, 0x20 give 288.
  player.envelope_base = static_cast<std::uint16_t>(high << 8 | low);
  ch.envelope_on = true;
  player.envelope_slide_value = 0;
  player.envelope_slide_counter = 0;
  ch.voice.ornament_position = 0;
}

// Low byte first and signed: bytes 0xF0, 0xFF give −16.
std::int16_t stream_word(const ModuleImage& image, ChannelState& ch) {
  const std::uint8_t low = next_stream_byte(image, ch);
  const std::uint8_t high = next_stream_byte(image, ch);
  return static_cast<std::int16_t>(low | high << 8);
}

// Reads one command's parameters from the stream, which must already stand past the byte that
// ended the row. The previous note and slide are those from before the row, as a note on it has
// overwritten both by now.
void read_special(const ModuleImage& image, PlayerState& player, ChannelState& ch, std::uint8_t command,
                  std::uint8_t previous_note, std::int16_t previous_slide) {
  switch (command) {
    case 1: {  // tone slide: delay, step
      ch.slide_delay = next_stream_byte(image, ch);
      // The slide moves after the frame on which this runs out: with a delay of 3, three frames
      // play unchanged and the fourth is the first to differ.
      ch.slide_counter = ch.slide_delay;
      ch.slide_step = stream_word(image, ch);
      ch.portamento = false;
      ch.on_off_counter = 0;
      ch.slide_read = true;
      // From version 7 a delay of 0 still makes one step. The counter is then reloaded with 0, so
      // the step is not repeated. In earlier versions such a slide never moves.
      if (ch.slide_counter == 0 && player.tuning.version >= 7) ch.slide_counter = 1;
      break;
    }
    case 2: {  // portamento: delay, two bytes passed over, step
      ch.portamento = true;
      ch.on_off_counter = 0;
      ch.slide_read = true;
      ch.slide_delay = next_stream_byte(image, ch);
      ch.slide_counter = ch.slide_delay;
      ch.stream = static_cast<std::uint16_t>(ch.stream + 2);
      std::int16_t step = stream_word(image, ch);
      // Only the size of the step is used; its direction comes from where the target lies.
      if (step < 0) step = static_cast<std::int16_t>(-step);
      // The distance to glide, in periods. In table 1, from note 36 (479) to note 48 (239) it is
      // −240, which a step of 16 covers in 15 moves.
      ch.target_difference = static_cast<std::int16_t>(note_period(player.tuning, ch.note) -
                                                       note_period(player.tuning, previous_note));
      ch.target_note = ch.note;
      // The channel goes back to the old note and the slide value carries it towards the target.
      // compute_registers puts the target note in place on arrival.
      ch.note = previous_note;
      // A portamento that interrupts another goes on from the pitch reached. The saved slide is
      // measured from the same previous note as the new distance, so the two can be compared.
      if (player.tuning.version >= 6) ch.slide_value = previous_slide;
      if (ch.target_difference - ch.slide_value < 0) step = static_cast<std::int16_t>(-step);
      ch.slide_step = step;
      break;
    }
    case 3:  // sample position
      ch.voice.sample_position = next_stream_byte(image, ch);
      break;
    case 4:  // ornament position
      ch.voice.ornament_position = next_stream_byte(image, ch);
      break;
    case 5:  // on/off: on time, off time
      ch.on_time = next_stream_byte(image, ch);
      ch.off_time = next_stream_byte(image, ch);
      // An on time of 0 leaves the counter at rest, and the channel does not switch.
      ch.on_off_counter = ch.on_time;
      ch.on_off_read = true;
      ch.slide_counter = 0;
      ch.slide_value = 0;
      break;
    case 8:  // envelope slide: delay, step
      player.envelope_slide_delay = next_stream_byte(image, ch);
      // The value already reached is kept, so a new slide goes on from there; only a new envelope
      // sets it back to 0.
      player.envelope_slide_counter = player.envelope_slide_delay;
      player.envelope_slide_step = stream_word(image, ch);
      break;
    case 9:  // tempo
      // Takes effect with this very row, because the tempo counter is loaded after all the
      // channels have read.
      player.tempo = next_stream_byte(image, ch);
      player.tempo_read = true;
      break;
    default:
      break;
  }
}

// Reads one row of a channel: settings are applied as their bytes come, until a note, a release or
// an end byte closes the row. Command bytes are only collected on the way, since their parameters
// stand after the closing byte.
void read_channel_row(const ModuleImage& image, PlayerState& player, int channel) {
  ChannelState& ch = player.channels[channel];
  // Both are taken before the loop, where a note would replace the one and clear the other.
  const std::uint8_t previous_note = ch.note;
  const std::int16_t previous_slide = ch.slide_value;
  std::uint8_t commands[max_row_commands];
  int command_count = 0;
  bool note_started = false;
  bool released = false;
  std::uint8_t row_note = 0;  // a portamento glides to it from the note before

  for (;;) {
    const std::uint8_t byte = next_stream_byte(image, ch);
    if (byte >= 0x01 && byte <= 0x09) {
      if (command_count < max_row_commands) commands[command_count++] = byte;
    } else if (byte == 0x00 || (byte >= 0x0A && byte <= 0x0F)) {
      // nothing; the row goes on
    } else if (byte == 0x10) {
      ch.sound_set |= sound_set_sample | sound_set_ornament | sound_set_envelope;
      ch.envelope_on = false;
      // The sample number is stored doubled: byte 6 means sample 3.
      set_sample(ch, image, player.refs, static_cast<std::uint8_t>(next_stream_byte(image, ch) / 2));
      ch.voice.ornament_position = 0;
    } else if (byte <= 0x1F) {
      ch.sound_set |= sound_set_sample | sound_set_ornament | sound_set_envelope;
      set_envelope(player, ch, image, static_cast<std::uint8_t>(byte - 0x10));
      set_sample(ch, image, player.refs, static_cast<std::uint8_t>(next_stream_byte(image, ch) / 2));
    } else if (byte <= 0x3F) {
      player.noise_base = static_cast<std::uint8_t>(byte - 0x20);
    } else if (byte <= 0x4F) {
      ch.sound_set |= sound_set_ornament;
      set_ornament(ch, image, player.refs, static_cast<std::uint8_t>(byte - 0x40));
    } else if (byte <= 0xAF) {
      // Bytes 0x50..0xAF are notes 0..95, so the note always lies within the tables.
      ch.note = static_cast<std::uint8_t>(byte - 0x50);
      row_note = ch.note;
      restart_note(ch, image, player.refs);
      note_started = true;
      break;
    } else if (byte == 0xB0) {
      ch.sound_set |= sound_set_ornament | sound_set_envelope;
      ch.envelope_on = false;
      ch.voice.ornament_position = 0;
    } else if (byte == 0xB1) {
      // The skip stays in force for the rows after this one until another such byte. With 4, the
      // channel reads again four rows later.
      ch.skip_count = next_stream_byte(image, ch);
      ch.grid_skip = ch.skip_count;
    } else if (byte <= 0xBF) {
      ch.sound_set |= sound_set_ornament | sound_set_envelope;
      // Bytes 0xB2..0xBF give shapes 1..14.
      set_envelope(player, ch, image, static_cast<std::uint8_t>(byte - 0xB1));
    } else if (byte == 0xC0) {
      // The voice goes back to its start before it is silenced, so on/off switching set on this
      // row would sound it from the first line.
      restart_note(ch, image, player.refs);
      ch.sounding = false;
      released = true;
      break;
    } else if (byte <= 0xCF) {
      // Gives volumes 1..15.
      ch.volume = static_cast<std::uint8_t>(byte - 0xC0);
    } else if (byte == 0xD0) {
      break;
    } else if (byte <= 0xEF) {
      ch.sound_set |= sound_set_sample;
      set_sample(ch, image, player.refs, static_cast<std::uint8_t>(byte - 0xD0));
    } else {
      ch.sound_set |= sound_set_sample | sound_set_ornament | sound_set_envelope;
      ch.envelope_on = false;
      // The ornament comes from the byte itself and the sample from the next one, doubled as
      // above.
      set_ornament(ch, image, player.refs, static_cast<std::uint8_t>(byte - 0xF0));
      set_sample(ch, image, player.refs, static_cast<std::uint8_t>(next_stream_byte(image, ch) / 2));
    }
  }
  // Parameters of the row's last command come first.
  for (int i = command_count - 1; i >= 0; --i) {
    // A row of bytes 0x01, 0x09 and a note stores 1, 9. The stream then holds the tempo's one
    // byte, and after it the three of the slide.
    read_special(image, player, ch, commands[i], previous_note, previous_slide);
  }

  if ((note_started || released) && player.on_note != nullptr && tells(player)) {
    // Told once all three channels have read their rows: a later channel's
    // envelope byte on the same row sets the envelope this note starts with.
    player.pending[channel] = NoteStart{released, player.frame, player.position, ch.grid_row, channel, row_note,
                                        ch.sample, ch.ornament, ch.envelope_on, 0, 0, ch.volume, 0};
    player.pending_note[channel] = true;
  }
  // Moved on only after the note is noted down, so a reported note carries the row it stands on.
  ch.grid_row += ch.grid_skip;
  ch.skip_counter = ch.skip_count;
}

// A pattern's entry is three words, one per channel: pattern 2, channel B lies 14 bytes into the
// table.
std::uint16_t stream_of(const ModuleImage& image, int pattern, int channel) {
  const std::uint16_t table = word_at(image, pt3_header::pattern_table);
  return word_at(image, static_cast<std::uint16_t>(table + 6 * pattern + 2 * channel));
}

// Points all three channels at the position's pattern. Voices, volumes, envelope, tempo and row
// skips carry over from the pattern before; the noise base does not.
void enter_position(const ModuleImage& image, const SongOrder& order, PlayerState& player, int position) {
  player.position = position;
  const std::uint8_t listed = order.order_list[position];
  const int pattern = player.mirrored_patterns ? second_chip_pattern(player.pattern_base, listed) : listed;
  for (int c = 0; c < ay_channels; ++c) {
    ChannelState& ch = player.channels[c];
    ch.stream = stream_of(image, pattern, c);
    ch.grid_row = 0;
    // Only the count of grid rows goes back to single steps. The skip that times the reading keeps
    // its value until the pattern sets another.
    ch.grid_skip = 1;
  }
  player.noise_base = 0;
  player.rows_in_pattern = 0;
  ++player.positions_entered;
  // Called last, so the callback finds the new position's streams and counters in place.
  if (player.on_position != nullptr && tells(player)) player.on_position(player, player.context);
}

// The rows due on this frame, channels A, B, C in turn.
void read_due_rows(const ModuleImage& image, const SongOrder& order, PlayerState& player) {
  player.tempo_read = false;
  for (int c = 0; c < ay_channels; ++c) {
    ChannelState& ch = player.channels[c];
    // A counter of 1 means due now; a channel still skipping keeps its voice playing.
    if (--ch.skip_counter != 0) continue;
    // Channel A alone ends a pattern, and only when its own row is due. It goes first, so B and C
    // already read from the new pattern on this same row.
    if (c == 0 && (byte_at(image, ch.stream) == stream_end || player.rows_in_pattern >= max_pattern_rows)) {
      int next = player.position + 1;
      if (next >= player.position_count) {
        // Set before the position is entered, so that the callbacks stay silent about the repeat
        // unless they were asked for. A loop position beyond the list goes back to 0.
        player.wrapped = true;
        next = order.loop_position < player.position_count ? order.loop_position : 0;
      }
      enter_position(image, order, player, next);
    }
    if (c == 0) ++player.rows_in_pattern;
    read_channel_row(image, player, c);
  }
  for (int c = 0; c < ay_channels; ++c) {
    if (!player.pending_note[c]) continue;
    player.pending_note[c] = false;
    NoteStart& start = player.pending[c];
    // Filled in here since any of the three channels may have changed the envelope or the noise
    // base on this row.
    start.envelope_shape = player.envelope_shape;
    start.envelope_period = player.envelope_base;
    start.noise_base = player.noise_base;
    player.on_note(start, player.context);
  }
  if (player.on_row != nullptr && tells(player)) player.on_row(player, player.context);
  ++player.rows_read;
  player.tempo_counter = player.tempo;  // 0 counts as 256
}

// The player at the song's start; a mirrored player plays a shared module's
// chip 2 patterns from the first position on.
void start_chip(const ModuleImage& image, const SongOrder& order, PlayerState& player, bool mirrored,
                std::uint8_t base) {
  // The reset below clears the whole state, so the callbacks and their context are carried across
  // it, and have to be set before the player is started.
  auto on_note = player.on_note;
  auto on_position = player.on_position;
  auto on_row = player.on_row;
  auto context = player.context;
  const bool told_past_wrap = player.told_past_wrap;
  player = PlayerState{};
  player.told_past_wrap = told_past_wrap;
  player.on_note = on_note;
  player.on_position = on_position;
  player.on_row = on_row;
  player.context = context;
  player.tuning = tuning_of(image);
  player.position_count = order.position_count;
  player.mirrored_patterns = mirrored;
  player.pattern_base = base;
  player.tempo = module_byte(image, pt3_header::tempo);
  // With 1 the first frame reads the first row at once; the channels' skip counters are set to 1
  // for the same reason.
  player.tempo_counter = 1;
  for (ChannelState& ch : player.channels) {
    ch.volume = 15;
    ch.skip_count = 1;
    ch.skip_counter = 1;
    // A note before any sample byte plays sample 1, as the players set it up.
    ch.sample = 1;
    ch.ornament = 0;
    ch.voice = start_voice(sample_ref(image, ch.sample), ornament_ref(image, ch.ornament));
  }
  // Done last, because it already reports position 0 and the callback may look at tuning and
  // tempo.
  enter_position(image, order, player, 0);
}

// The registers of a frame whose rows are read.
void compute_registers(const ModuleImage& image, PlayerState& player, AyFrame& frame) {
  // A set mixer bit turns a tone or noise off. A silent channel leaves its bits clear and is muted
  // by its level of 0 alone.
  std::uint8_t mixer = 0;
  std::int8_t envelope_offset = 0;
  for (int c = 0; c < ay_channels; ++c) {
    ChannelState& ch = player.channels[c];
    std::uint8_t level = 0;
    if (ch.sounding) {
      const VoiceFrame v = step_voice(image, ch.voice);
      const int note = ornament_note(ch.note, v.ornament);
      // Period registers hold 12 bits, so the sum wraps at 4096. The result stays in the channel,
      // and a silent one goes on showing its last period.
      ch.period = static_cast<std::uint16_t>((note_period(player.tuning, note) + v.tone_offset + ch.slide_value) & 0x0FFF);

      // Runs after the period is taken, so a step is first heard on the next frame.
      if (ch.slide_counter > 0 && --ch.slide_counter == 0) {
        ch.slide_value = static_cast<std::int16_t>(ch.slide_value + ch.slide_step);
        ch.slide_counter = ch.slide_delay;
        // A step may overshoot the target, so the test is for reaching or passing it in the
        // slide's direction. The target note with no slide then gives the exact pitch.
        if (ch.portamento && ((ch.slide_step < 0 && ch.slide_value <= ch.target_difference) ||
                              (ch.slide_step >= 0 && ch.slide_value >= ch.target_difference))) {
          ch.note = ch.target_note;
          ch.slide_counter = 0;
          ch.slide_value = 0;
        }
      }
      level = volume_level(player.tuning, ch.volume, v.amplitude);
      // Bit 4 of a volume register hands the level to the envelope, and the chip then ignores the
      // four level bits.
      if (ch.envelope_on && v.envelope_mode) level |= 0x10;
      if (v.sets_noise) {
        // The chip has one noise generator: the last channel to set an offset wins, and it stays
        // on frames where none does. Envelope offsets of the channels are added up instead.
        player.noise_offset = v.noise_offset;
      } else {
        envelope_offset = static_cast<std::int8_t>(envelope_offset + v.envelope_offset);
      }
      if (!v.tone_on) mixer |= static_cast<std::uint8_t>(1 << c);
      if (!v.noise_on) mixer |= static_cast<std::uint8_t>(8 << c);
    }
    // Counted outside the sounding test, or a channel switched off would never come back. The
    // switch follows this frame's output, so an on time of 3 gives three sounding frames. While
    // off, the voice and the tone slide stand still.
    if (ch.on_off_counter > 0 && --ch.on_off_counter == 0) {
      ch.sounding = !ch.sounding;
      ch.on_off_counter = ch.sounding ? ch.on_time : ch.off_time;
    }
    frame.r[2 * c] = static_cast<std::uint8_t>(ch.period);
    frame.r[2 * c + 1] = static_cast<std::uint8_t>(ch.period >> 8);
    frame.r[8 + c] = level;
  }
  // Five bits: base 20 and offset 15 make 35, which plays as 3.
  frame.r[6] = static_cast<std::uint8_t>((player.noise_base + player.noise_offset) & 0x1F);
  frame.r[7] = mixer;
  const auto envelope = static_cast<std::uint16_t>(player.envelope_base + envelope_offset + player.envelope_slide_value);
  frame.r[11] = static_cast<std::uint8_t>(envelope);
  frame.r[12] = static_cast<std::uint8_t>(envelope >> 8);
  // The shape is repeated on every frame; the flag beside it tells whether it was written on this
  // one.
  frame.r[13] = player.envelope_shape;
  frame.r13_written = player.r13_written;

  // Like the tone slide, moves after the registers are taken.
  if (player.envelope_slide_counter > 0 && --player.envelope_slide_counter == 0) {
    player.envelope_slide_counter = player.envelope_slide_delay;
    player.envelope_slide_value = static_cast<std::int16_t>(player.envelope_slide_value + player.envelope_slide_step);
  }
  // Counted at the end, so a note read on this frame was reported with the number of the frame it
  // first sounds on.
  ++player.frame;
}

}  // namespace

// Callbacks set beforehand are kept, and the one for positions is called from here for position 0.
void start_player(const ModuleImage& image, const SongOrder& order, PlayerState& player) {
  start_chip(image, order, player, false, 0);
}

// At tempo 3 rows are read on frames 0, 3 and 6. The mark of an envelope write is cleared first,
// so it stands only on a frame whose rows wrote one.
void play_frame(const ModuleImage& image, const SongOrder& order, PlayerState& player, AyFrame& frame) {
  player.r13_written = false;
  if (--player.tempo_counter == 0) read_due_rows(image, order, player);
  compute_registers(image, player, frame);
}

// With a shared module the second player reads the same order list but maps each entry to the
// pattern of chip 2; otherwise each plays its own module as it stands.
void start_two_chips(const TwoChipSong& song, TwoChipPlayer& player) {
  const bool shared = song.layout.form == shared_module;
  start_chip(*song.modules[0], *song.orders[0], player.chips[0], false, 0);
  start_chip(*song.modules[1], *song.orders[1], player.chips[1], shared, song.layout.base);
}

void play_two_chip_frame(const TwoChipSong& song, TwoChipPlayer& player, AyFrame (&frames)[turbosound_chips]) {
  // Separate modules keep separate tempos, so their rows may fall on different frames.
  if (song.layout.form != shared_module) {
    for (int c = 0; c < turbosound_chips; ++c) play_frame(*song.modules[c], *song.orders[c], player.chips[c], frames[c]);
    return;
  }
  // One speed: chip 1's counter times the rows of both, and the tempo chip 2
  // leaves after its rows (its own command, or chip 1's) is the tempo of both.
  PlayerState& first = player.chips[0];
  PlayerState& second = player.chips[1];
  first.r13_written = false;
  second.r13_written = false;
  if (--first.tempo_counter == 0) {
    read_due_rows(*song.modules[0], *song.orders[0], first);
    // Chip 2 starts from chip 1's tempo, so a tempo command on chip 1 holds unless chip 2 has one
    // on the same row.
    second.tempo = first.tempo;
    read_due_rows(*song.modules[1], *song.orders[1], second);
    first.tempo = second.tempo;
    // Replaces the count that chip 1 loaded before chip 2 had read its row.
    first.tempo_counter = second.tempo;
  }
  second.tempo_counter = first.tempo_counter;
  compute_registers(*song.modules[0], first, frames[0]);
  compute_registers(*song.modules[1], second, frames[1]);
}

// Jumps to the next frame on which either chip reads a row, without computing the registers
// between. Returns a bit for each chip that read: 1 for the first, 2 for the second, 3 for both.
int step_two_chip_rows(const TwoChipSong& song, TwoChipPlayer& player) {
  PlayerState& first = player.chips[0];
  PlayerState& second = player.chips[1];
  // Frames to the next row of each chip: the counter runs out then (0 counts as 256).
  const auto wait = [](const PlayerState& chip) { return chip.tempo_counter == 0 ? 256 : chip.tempo_counter; };
  if (song.layout.form == shared_module) {
    // One counter, one speed, as play_two_chip_frame plays them.
    first.frame = second.frame = first.frame + wait(first) - 1;  // the frame the rows are read on
    read_due_rows(*song.modules[0], *song.orders[0], first);
    second.tempo = first.tempo;
    read_due_rows(*song.modules[1], *song.orders[1], second);
    // Leaves the second chip's flag set when either chip gave a tempo on this row.
    second.tempo_read = second.tempo_read || first.tempo_read;
    first.tempo = second.tempo;
    first.tempo_counter = second.tempo_counter = second.tempo;
    ++first.frame;
    ++second.frame;
    return 3;
  }
  // With waits of 3 and 5 the step is 3: the first chip reads its row, the second has 2 frames
  // left, and both frame numbers move on by 3.
  const int step = std::min(wait(first), wait(second));
  int read = 0;
  for (int c = 0; c < turbosound_chips; ++c) {
    PlayerState& chip = player.chips[c];
    const int left = wait(chip) - step;
    // Stops one short, on the frame the row is read, so that callbacks get that number; the last
    // frame is added after the reading.
    chip.frame += step - 1;
    if (left == 0) {
      read_due_rows(*song.modules[c], *song.orders[c], chip);
      read |= 1 << c;
    } else {
      chip.tempo_counter = static_cast<std::uint8_t>(left);
    }
    ++chip.frame;
  }
  return read;
}

// Reads the song once through for its callbacks, ending when the order list wraps. The limit on
// rows in a pattern makes this end for a broken module too.
void walk_song_rows(const ModuleImage& image, const SongOrder& order, PlayerState& player) {
  start_player(image, order, player);
  // Rows only: the frames between them change nothing a row reads.
  while (!player.wrapped) {
    read_due_rows(image, order, player);
    // Taken after the row is read, since a tempo command on it already sets how long it lasts.
    player.frame += frames_per_row(player);
  }
}

}  // namespace kestro::chip

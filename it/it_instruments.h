// The IT instrument ("IMPI", 554 bytes) and sample ("IMPS", 80 bytes)
// records, field by field as the published Impulse Tracker format names
// them, and the sections a song with instruments adds to the module:
// instruments, sample headers, and the sample data after the patterns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "it/it_module_buffer.h"
#include "song/song.h"

namespace kestro {

struct ItEnvelope {
  std::uint8_t flags;      // bit 0 on, bit 1 loop, bit 2 sustain loop; bit 7 filter (pitch)
  std::uint8_t num;        // Num: nodes, at most 25
  std::uint8_t lpb, lpe;   // LpB, LpE: loop begin and end node
  std::uint8_t slb, sle;   // SLB, SLE: sustain loop begin and end node
  std::uint8_t nodes[25][3];  // value (1 byte), tick (2 bytes)
  std::uint8_t unused;
};
static_assert(sizeof(ItEnvelope) == 82, "an IT envelope is 82 bytes");

struct ItInstrument {
  char impi[4];                 // "IMPI"
  char dos_file_name[12];
  std::uint8_t zero;
  std::uint8_t nna;             // NNA: new note action
  std::uint8_t dct;             // DCT: duplicate check type
  std::uint8_t dca;             // DCA: duplicate check action
  std::uint8_t fade_out[2];     // FadeOut, 0..128
  std::int8_t pps;              // PPS: pitch-pan separation
  std::uint8_t ppc;             // PPC: pitch-pan centre
  std::uint8_t gbv;             // GbV: global volume, 0..128
  std::uint8_t dfp;             // DfP: default pan; bit 7 = not used
  std::uint8_t rv, rp;          // RV, RP: random volume and pan
  std::uint8_t trk_vers[2];     // TrkVers: instrument files only
  std::uint8_t nos;             // NoS: instrument files only
  std::uint8_t unused;
  char name[26];                // instrument name, 0-terminated
  std::uint8_t ifc, ifr;        // IFC, IFR: filter cut-off and resonance
  std::uint8_t mch, mpr;        // MCh, MPr: MIDI channel and program
  std::uint8_t midi_bank[2];    // MIDIBnk
  std::uint8_t keyboard[120][2];  // note-sample table: note to play, sample
  ItEnvelope volume_envelope;
  ItEnvelope panning_envelope;
  ItEnvelope pitch_envelope;
  std::uint8_t padding[4];
};
static_assert(sizeof(ItInstrument) == 554, "an IT instrument record is 554 bytes");
static_assert(offsetof(ItInstrument, keyboard) == 64 && offsetof(ItInstrument, volume_envelope) == 304);

struct ItSample {
  char imps[4];                 // "IMPS"
  char dos_file_name[12];
  std::uint8_t zero;
  std::uint8_t gvl;             // GvL: global volume, 0..64
  std::uint8_t flg;             // Flg: sample attached, 16-bit, stereo, compressed, loop, ...
  std::uint8_t vol;             // Vol: default volume, 0..64
  char name[26];                // sample name, 0-terminated
  std::uint8_t cvt;             // Cvt: bit 0 signed values
  std::uint8_t dfp;             // DfP: default pan; bit 7 = used
  std::uint8_t length[4];       // in samples
  std::uint8_t loop_begin[4];
  std::uint8_t loop_end[4];     // the sample after the loop's last
  std::uint8_t c5_speed[4];     // C5Speed: samples a second at C-5
  std::uint8_t sus_loop_begin[4];
  std::uint8_t sus_loop_end[4];
  std::uint8_t sample_pointer[4];  // file offset of the data, patched
  std::uint8_t vis, vid, vir, vit; // vibrato speed, depth, rate, waveform
};
static_assert(sizeof(ItSample) == 80, "an IT sample record is 80 bytes");

// Sample header field filled in once the data's place is known.
constexpr std::uint32_t sample_pointer_field = 72;  // 4 bytes
static_assert(offsetof(ItSample, sample_pointer) == sample_pointer_field);

constexpr std::uint8_t it_sample_attached = 0x01;
constexpr std::uint8_t it_sample_loop = 0x10;
constexpr std::uint8_t it_sample_16_bit = 0x02;
constexpr std::uint8_t it_sample_signed = 0x01;  // Cvt
constexpr std::uint8_t it_envelope_on = 0x01;
constexpr std::uint8_t it_envelope_loop = 0x02;

void put_instrument(ItModuleBuffer& out, const SongInstrument& instrument);
void put_sample_header(ItModuleBuffer& out, const SongSample& sample);
// Has every sample's data made and writes it after the module, in blocks.
void write_sample_data(std::FILE* file, const Song& song);

}  // namespace kestro

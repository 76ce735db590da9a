// Every text the program prints, spelled once.
//
// Messages that can follow the "Converting: " line begin with "\n"; those
// that can only come before it start at the left margin.
#pragma once

namespace kestro::messages {

// The banner's lines inside its box: the title, then what the program does,
// each line true with and without "/s".
inline constexpr char banner_lines[4][70] = {
    "KESTRO 1.01",
    "Music convertor: Pro Tracker 3 (ZX Spectrum) -> Impulse Tracker (PC)",
    "Turns AY-chip songs into IT patterns: notes, volumes, effects, flow",
    "Samples: bring your own, or /s adds ones that sound like the AY chip",
};

// "kestro --version", the version the banner's title shows.
inline constexpr char version[] = "kestro 1.01\n";

inline constexpr char usage[] =
    "Syntax: kestro.exe {options} pt3-file it-file {text-file}\n\n"
    "Options:\n\n"
    "/vN1,N2,...,N15 - define table for converting volume in patterns\n"
    "                  (each value from 0 to 64).\n"
    "/s              - add instruments and samples that sound like the AY chip.\n\n";

// "kestro --help": the usage text, then this.
inline constexpr char help_more[] =
    "A failed run changes no file: the IT module and the report are written to\n"
    "temporary files beside them and put in place only once both are whole.\n"
    "See kestro(1) for the messages and the rules that protect your files.\n\n";

inline constexpr char bad_volume_table[] = "Error: incorrect volume table!\n\n";
inline constexpr char no_current_directory[] = "Error: can't get current directory!\n\n";
inline constexpr char pt3_is_it[] = "Error: pt3-file=it-file!\n\n";
inline constexpr char pt3_is_txt[] = "Error: pt3-file=txt-file!\n\n";
inline constexpr char it_is_txt[] = "Error: it-file=txt-file!\n\n";
inline constexpr char it_is_pt3_module[] = "Error: it-file is a PT3 module!\n\n";
inline constexpr char txt_is_pt3_module[] = "Error: txt-file is a PT3 module!\n\n";

inline constexpr char converting[] = "Converting: %s  ";  // no line end: "OK" or a message follows
inline constexpr char ok[] = "OK\n\n";

inline constexpr char cant_open[] = "\nCan't open file \"%s\" for %s!\n\n";
inline constexpr char read_error[] = "\nRead error!\n\n";
inline constexpr char write_error[] = "\nWrite error!\n\n";
inline constexpr char close_error[] = "\nClose error!\n\n";
inline constexpr char bad_module[] = "\nIncorrect pt3-file!\n\n";

}  // namespace kestro::messages

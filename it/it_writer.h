// Writing the IT module of a Song, front to back:
//
//   offset 0          192   header
//   192               O     order list: N positions, then 255 (O = N+1);
//                           256 positions leave the 255 out (O = 256)
//   T = 192+O         4·P   pattern pointer table (P IT patterns)
//   M = T+4·P         L     song message, then a 0 byte
//   M+L               ...   the played patterns: 8-byte header, packed rows
//
// A song with instruments and samples (/s) has I instrument and S sample
// pointers before the P pattern pointers (T+4·(I+S+P) = M), the instruments
// (554 bytes each) and sample headers (80 bytes each) after the message, and
// the sample data after the patterns.
//
// The module is assembled in an ItModuleBuffer, where the pointers, every
// pattern's Length, MsgLgth and Message Offset are filled in once known,
// and goes to the file in one block.
#pragma once

#include <cstdio>

#include "base/checked_file.h"
#include "it/it_module_buffer.h"
#include "song/song.h"

namespace kestro {

// Opens the it-file as an output of the run (a temporary file beside it, or
// a device) without a stream buffer: the module goes to the system in one
// block, so a full disk fails that write, not the close.
std::FILE* open_it_file(const char* path, system::StagedOutput& output);

// The IT module of `song` into a file open for writing, left open.
void write_it_stream(std::FILE* file, const Song& song, ItModuleBuffer& buffer);

}  // namespace kestro

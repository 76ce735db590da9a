// Writing the IT module, front to back:
//
//   offset 0          192   header
//   192               O     order list: N positions, then 255 (O = N+1);
//                           256 positions leave the 255 out (O = 256)
//   T = 192+O         4·P   pattern pointer table (P IT patterns)
//   M = T+4·P         L     song message "Music: title\r   by: author\0"
//   M+L               ...   the played patterns: 8-byte header, packed rows
//
// With chip sounds (/s) the pointer table starts with I instrument and S
// sample pointers before the P pattern pointers (T+4·(I+S+P) = M), the
// instruments (554 bytes each) and sample headers (80 bytes each) follow the
// message, and the sample data follows the patterns.
//
// The module is assembled in an ItModuleBuffer, where the pointers, every
// pattern's Length, MsgLgth and Message Offset are filled in once known,
// and goes to the file in one block.
#pragma once

#include <cstdio>

#include "chip/chip_sounds.h"
#include "base/volume_table.h"
#include "it/it_module_buffer.h"
#include "pt3/module_image.h"
#include "pt3/row_grid.h"
#include "pt3/song_order.h"

namespace kestro {

// Opens the it-file ("wb"), writes the module and closes it. `sounds`, when
// given, adds the chip's instruments and samples.
void write_it_module(const char* path, const ModuleImage& image, const SongOrder& order, RowGrid& grid,
                     const VolumeTable& volumes, ItModuleBuffer& buffer, const chip::ChipSounds* sounds = nullptr);

// The same module into a file already open for writing, left open.
void write_it_stream(std::FILE* file, const ModuleImage& image, const SongOrder& order, RowGrid& grid,
                     const VolumeTable& volumes, ItModuleBuffer& buffer, const chip::ChipSounds* sounds = nullptr);

}  // namespace kestro

// The 192-byte IT module header ("IMPM"), field by field as the published
// Impulse Tracker format names them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestro {

struct ItHeader {
  char impm[4];                // "IMPM"
  char song_name[26];          // 25 characters at most, then 0 bytes
  std::uint8_t philigt[2];     // PHiligt: minor and major row highlight
  std::uint8_t ord_num[2];     // OrdNum: order list entries, end marker included
  std::uint8_t ins_num[2];     // InsNum: instruments, 0 for a song of patterns only
  std::uint8_t smp_num[2];     // SmpNum: samples, 0 for a song of patterns only
  std::uint8_t pat_num[2];     // PatNum: pattern pointer table entries
  std::uint8_t cwt_v[2];       // Cwt/v: created with tracker version
  std::uint8_t cmwt[2];        // Cmwt: compatible with tracker version
  std::uint8_t flags[2];       // Flags
  std::uint8_t special[2];     // Special
  std::uint8_t gv;             // GV: global volume
  std::uint8_t mv;             // MV: mix volume
  std::uint8_t is;             // IS: initial speed, ticks a row
  std::uint8_t it;             // IT: initial tempo
  std::uint8_t sep;            // Sep: panning separation
  std::uint8_t pwd;            // PWD: pitch wheel depth
  std::uint8_t msg_lgth[2];    // MsgLgth: song message length, patched
  std::uint8_t msg_offset[4];  // Message Offset, patched
  std::uint8_t reserved[4];
  std::uint8_t chnl_pan[64];   // Chnl Pan
  std::uint8_t chnl_vol[64];   // Chnl Vol
};
static_assert(sizeof(ItHeader) == 192, "the IT header is 192 bytes");

// Header fields filled in after the rest of the file is known.
constexpr std::int32_t msg_length_field = 54;  // MsgLgth, 2 bytes
constexpr std::int32_t msg_offset_field = 56;  // Message Offset, 4 bytes
static_assert(offsetof(ItHeader, msg_lgth) == msg_length_field);
static_assert(offsetof(ItHeader, msg_offset) == msg_offset_field);

// Flags: stereo, instruments, linear slides.
constexpr std::uint16_t it_flag_stereo = 0x0001;
constexpr std::uint16_t it_flag_instruments = 0x0004;
constexpr std::uint16_t it_flag_linear_slides = 0x0008;
// Special: song message attached; edit history and row highlights embedded,
// the two bits Impulse Tracker sets in every module it saves. There is no
// edit history after the pointer tables: readers pass over its claim.
constexpr std::uint16_t it_special_message = 0x0001;
constexpr std::uint16_t it_special_edit_history = 0x0002;
constexpr std::uint16_t it_special_highlights = 0x0004;

// Chnl Pan: 0..64 left to right, 100 surround; bit 7 set switches the channel off.
constexpr std::uint8_t it_channel_disabled = 0x80;

// The header as every module starts it, before the song's own fields.
ItHeader it_header_template();

}  // namespace kestro

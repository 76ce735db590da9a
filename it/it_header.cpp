/*
 * Builds the part of the module header that is the same for every song; the writer takes it, fills
 * in the song's own fields and then puts it in the buffer.
 */
#include "it/it_header.h"

#include <cstring>

#include "it/byte_order.h"

namespace kestro {

ItHeader it_header_template() {
  // Zeroed first: the message offset is patched as 2 bytes only, so its high half relies on this.
  ItHeader header{};
  std::memcpy(header.impm, "IMPM", 4);
  header.philigt[0] = 4;   // a beat every 4 rows
  header.philigt[1] = 16;  // a bar every 16 rows
  store_le16(header.cwt_v, 0x0217);
  store_le16(header.cmwt, 0x0214);
  store_le16(header.flags, it_flag_stereo | it_flag_instruments | it_flag_linear_slides);
  store_le16(header.special, it_special_message | it_special_edit_history | it_special_highlights);
  header.gv = 128;
  header.mv = 48;
  header.sep = 128;
  header.pwd = 0;
  const std::uint8_t reserved[4] = {0x4E, 0xAF, 0x09, 0xE4};
  std::memcpy(header.reserved, reserved, sizeof reserved);
  std::memset(header.chnl_pan, 32, sizeof header.chnl_pan);  // centre
  std::memset(header.chnl_vol, 64, sizeof header.chnl_vol);  // full
  return header;
}

}  // namespace kestro

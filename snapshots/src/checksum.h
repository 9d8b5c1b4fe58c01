// The checksum of the compact form: 64 bits over the whole body, four independent
// lanes so that it runs at memory speed. It tells accidental damage (a truncated
// file, a flipped byte) from the data written; it is no defence against bytes made
// on purpose, which the loader's checks of every field stop instead.
#pragma once

#include <cstdint>
#include <string_view>

namespace pelorix::snapshots {

uint64_t checksum(std::string_view bytes);

}  // namespace pelorix::snapshots

// The compact form of snapshots: what a sealed sheet (or a list of them, or one of
// their cells) becomes to leave the process, and the snapshot it loads back into.
// A header (magic, version, what it holds, size, checksum) and then the cells' data
// in one block and their text forms in another, laid out as a sealed index holds them,
// never an object per cell. Loading checks everything before it builds anything: data
// that is cut short, altered or inconsistent is refused with FormatError; what loads
// is sealed with the index it carries, its buffer copied whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "pelorix/cell.h"
#include "pelorix/sheet.h"

namespace pelorix::snapshots {

// Bytes that are not the compact form of what was asked for. The message says what
// is wrong, for the reader of the error.
struct FormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The compact form of sealed snapshots, of one of them, or of one of their cells,
// measured first and then written into a buffer of that size (so a caller can write
// straight into memory it owns). The records are read without their locks, on the
// snapshot guarantee: nothing writes them after seal_snapshot.
class Encoding {
 public:
  // What the header says the body holds.
  enum class Content : uint32_t { Sheets = 1, Sheet = 2, Cell = 3 };

  static Encoding of_sheets(std::vector<SheetHandle> sheets);
  static Encoding of_sheet(SheetHandle sheet);
  static Encoding of_cell(CellHandle cell);

  std::size_t size() const { return size_; }
  // Writes exactly size() bytes at `out`. Touches no shared state: callable without
  // any lock held, from any thread.
  void write_to(char* out) const;

 private:
  Encoding(Content content, std::vector<SheetHandle> sheets, CellHandle cell);

  // What is written (the snapshots, held) and each list of cells measured once.
  struct Plan;
  Content content_;
  std::shared_ptr<const Plan> plan_;
  std::size_t size_ = 0;
};

// Each loads bytes made by the matching Encoding into new sealed snapshots (equal to
// the originals: every search gives the same answer). Throws FormatError.
std::vector<SheetHandle> decode_sheets(std::string_view bytes);
SheetHandle decode_sheet(std::string_view bytes);
CellHandle decode_cell(std::string_view bytes);

}  // namespace pelorix::snapshots

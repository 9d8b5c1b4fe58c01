#include "pelorix/xlsx/worksheet.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "pelorix/base/parallel.h"
#include "pelorix/base/record_arena.h"
#include "pelorix/snapshot.h"
#include "pelorix/xlsx/error.h"
#include "pelorix/xlsx/references.h"
#include "pelorix/xlsx/sizes.h"
#include "pelorix/xlsx/xml.h"

namespace pelorix::xlsx {
namespace {

// The cells of the sheet in file order. The map is filled once the part is read:
// inserting a million cells one by one as they are parsed waits on a cache miss
// each, while a pass over them all can fetch the slots a few cells ahead.
class SheetCells {
 public:
  void reserve(std::size_t n) { handles_.reserve(n); }
  std::size_t size() const { return handles_.size(); }
  void add(Coordinate at, CellHandle cell) {
    note(at);
    handles_.push_back(std::move(cell));
  }
  // A place for a cell at `at` made later (set); returns its slot.
  std::size_t add_placeholder(Coordinate at) {
    note(at);
    handles_.emplace_back();
    return handles_.size() - 1;
  }
  void set(std::size_t slot, CellHandle cell) { handles_[slot] = std::move(cell); }
  // The cells of the part's next piece, after these.
  void append(SheetCells&& later) {
    if (later.handles_.empty()) return;
    ordered_ = ordered_ && later.ordered_ && (handles_.empty() || later.first_key_ > last_key_);
    if (handles_.empty()) first_key_ = later.first_key_;
    last_key_ = later.last_key_;
    handles_.insert(handles_.end(), std::make_move_iterator(later.handles_.begin()),
                    std::make_move_iterator(later.handles_.end()));
    later.handles_ = {};
  }

  // Seals the record with the cells (a later cell at the same place wins).
  void seal_into(SheetRecord& record) { seal_snapshot(record, std::move(handles_), ordered_); }
  // Files them in the map of a writable record (the same).
  void file_into(SheetRecord& record) { file_cells(record, std::move(handles_)); }

 private:
  void note(Coordinate at) {
    if (handles_.empty()) first_key_ = at.key();
    else ordered_ = ordered_ && at.key() > last_key_;
    last_key_ = at.key();
  }

  std::vector<CellHandle> handles_;
  uint64_t first_key_ = 0, last_key_ = 0;
  bool ordered_ = true;
};

// Copies are counted in batches, so that sheets read at once rarely touch the shared
// count; the last batch is counted when the sheet ends.
class CopyCounter {
 public:
  explicit CopyCounter(CountLimit* total) : total_(total) {}
  void add(std::size_t bytes) {
    pending_ += bytes;
    if (pending_ >= kBatch) flush();
  }
  void flush() {
    if (total_ && pending_) total_->add(pending_);
    pending_ = 0;
  }

 private:
  static constexpr uint64_t kBatch = uint64_t{1} << 20;
  CountLimit* total_;
  uint64_t pending_ = 0;
};

std::string undefined_shared_formula(Coordinate at, uint32_t index) {
  return "cell " + a1_text(at) + " uses shared formula " + std::to_string(index) + ", which no earlier cell defines";
}

// A formula as spreadsheet programs show it (files store it without the "=").
std::string as_shown(std::string_view formula) {
  std::string shown;
  shown.reserve(formula.size() + 1);
  shown += '=';
  shown += formula;
  return shown;
}

// The cell types of the format (the t attribute).
enum class CellType : uint8_t { Number, SharedString, InlineString, FormulaString, Bool, Error, Date };

// A stored number. Spreadsheet programs write 15 significant digits, so their largest
// number (1.797693134862316E+308) lies just past the largest double: it stands for it.
CellValue stored_number(std::string_view text, RecordArena* arena) {
  CellValue v = infer_value(text, arena);
  if (v.kind() == ValueKind::Number && std::isinf(v.as_number()) &&
      text.find_first_of("0123456789") != std::string_view::npos) {
    return CellValue::number(std::copysign(std::numeric_limits<double>::max(), v.as_number()));
  }
  return v;
}

CellType cell_type(std::string_view t) {
  if (t == "s") return CellType::SharedString;
  if (t == "str") return CellType::FormulaString;
  if (t == "inlineStr") return CellType::InlineString;
  if (t == "b") return CellType::Bool;
  if (t == "e") return CellType::Error;
  if (t == "d") return CellType::Date;
  return CellType::Number;  // "n", and what no writer writes
}

template <std::size_t N>
bool is(std::string_view name, const char (&literal)[N]) {
  return same_name(name, std::string_view(literal, N - 1));
}

struct SharedFormula {
  Coordinate origin;
  std::string text;

  // The copy in the cell at `at`, with its "=": the references moved by the distance.
  std::string copy_at(Coordinate at) const {
    std::string moved = "=";
    append_moved_formula(moved, text, int64_t{at.row} - origin.row, int64_t{at.column} - origin.column);
    return moved;
  }
};

// Where a piece read apart with its formulas puts a cell that uses a shared formula
// the piece has not defined: an earlier piece may, and the formula is made once the
// pieces are read.
class AwaitingFormulas {
 public:
  virtual void cell_awaiting_formula(Coordinate at, CellValue& value, uint32_t shared_index) = 0;

 protected:
  ~AwaitingFormulas() = default;
};

// Thrown where a piece read apart cannot go on alone: the part is read again whole.
struct PieceGaveUp {};

// Thrown out of a visit: the visitor stopped it, or the cells left file order.
struct VisitStopped {};
struct CellsOutOfOrder {};

class WorksheetHandler final : public XmlHandler {
 public:
  // Without `formulas_wanted`, formula cells reach the sink with an empty formula text.
  WorksheetHandler(const std::string& part, const WorkbookContext& context, CellSink& sink, bool formulas_wanted,
                   StopSignal stop = {})
      : part_(part), context_(context), sink_(sink), stop_(stop), formulas_wanted_(formulas_wanted) {}

  // For a piece that starts at a row, after the part's head (read by `head`'s handler):
  // rows numbered only by counting cannot be placed, and shared formulas defined in
  // the pieces before are not known yet (their uses are noted for later; with
  // `awaiting`, the cells that use them go there).
  void continue_after(const WorksheetHandler& head, AwaitingFormulas* awaiting = nullptr) {
    awaiting_ = awaiting;
    in_sheet_data_ = head.in_sheet_data_;
    row_known_ = false;
    earlier_pieces_ = true;
    in_pieces_ = true;
  }
  // For the piece that goes on from the head this handler read.
  void continue_head() { in_pieces_ = true; }

  void start(std::string_view name, const Attributes& a) override {
    if (stop_.raised()) throw Stopped{};  // a load of a line that is seldom written
    if (in_cell_) {
      ++cell_depth_;
      start_in_cell(name, a);
    } else if (is(name, "c") && in_sheet_data_) {
      begin_cell(a);
    } else if (is(name, "row") && in_sheet_data_) {
      begin_row(a);
    } else if (is(name, "sheetData")) {
      // Pieces start inside the sheet's data as the head leaves it: a second one, or
      // one inside a row, is read whole.
      if (in_pieces_) throw PieceGaveUp{};
      in_sheet_data_ = true;
    } else if (is(name, "mergeCell")) {
      const std::string_view ref = a.get("ref");
      auto range = parse_range_reference(ref);
      if (!range) fail("merged range '" + std::string(ref) + "' is not a range of the grid");
      merges_.push_back(*range);
    } else if (is(name, "dimension")) {
      reserve_for(a.get("ref"));
    } else if (context_.for_book) {
      start_size(name, a);
    }
  }

  void end(std::string_view name) override {
    if (!in_cell_) {
      if (is(name, "sheetData")) in_sheet_data_ = false;
      else if (is(name, "row")) in_row_ = false;
      return;
    }
    if (cell_depth_ == 0) {  // the cell's own end tag, whatever it held
      finish_cell();
      in_cell_ = false;
      return;
    }
    --cell_depth_;
    if (in_inline_) {
      if (is(name, "is")) {
        inline_text_ = inline_item_.take();
        has_inline_ = true;
        in_inline_ = wants_text_ = false;
      } else {
        wants_text_ = inline_item_.end(name);
      }
    } else if (is(name, "v") || is(name, "f")) {
      wants_text_ = false;
      target_ = nullptr;
    }
  }

  void text(std::string_view piece) override {
    if (in_inline_) inline_item_.text(piece);
    else if (target_) target_->append(piece);
  }

  // The merged ranges in file order, once the part is read.
  std::vector<MergedRange> finish() {
    copies_.flush();
    return std::move(merges_);
  }

  // Shared formulas this piece defines, and those it uses before any cell of it
  // defines them (first use of each, in file order).
  const absl::flat_hash_map<uint32_t, SharedFormula>& shared_formulas() const { return shared_; }
  const std::vector<std::pair<uint32_t, Coordinate>>& uses_before_definition() const { return early_uses_; }
  // The row and column sizes, read for a writable sheet only.
  const SheetSizes& sizes() const { return sizes_; }
  // Whether a cell lay outside a row element, in one of another number, or before a
  // cell of its row: the part then cannot be copied row by row into a write.
  bool cells_apart_from_rows() const { return cells_apart_; }
  // Takes the row sizes of the piece after the ones this handler read; false when
  // that piece held more than rows (its column ranges could not be checked alone).
  bool add_rows_of(const WorksheetHandler& later) { return sizes_.add_rows_of(later.sizes_); }

 private:
  [[noreturn]] void fail(const std::string& what) const { throw Error(part_ + ": " + what); }

  void reserve_for(std::string_view ref) {
    auto range = parse_range_reference(ref);
    if (!range || range->end_row < range->start_row || range->end_col < range->start_col) return;
    sink_.declared_cells(uint64_t{range->end_row - range->start_row + 1u} * (range->end_col - range->start_col + 1u));
  }

  void begin_row(const Attributes& a) {
    if (const std::string_view* r = a.find("r")) {
      auto row = parse_number<uint32_t>(*r);
      if (!row || *row < 1 || *row > kMaxRow) fail("row number '" + std::string(*r) + "' is not a row of the grid");
      row_ = *row;
    } else {
      if (!row_known_) throw PieceGaveUp{};
      if (row_ >= kMaxRow) fail("more rows than the grid has");
      ++row_;
    }
    row_known_ = true;
    next_column_ = 1;
    in_row_ = true;
    row_element_ = row_;
    if (context_.for_book) sizes_.row(row_, a);
  }

  void start_size(std::string_view name, const Attributes& a) {
    if (is(name, "col")) {
      if (!sizes_.column_range(a)) {
        fail("column range '" + std::string(a.get("min")) + ":" + std::string(a.get("max")) +
             "' is not a range of the grid after the ones before it");
      }
    } else if (is(name, "sheetFormatPr")) {
      sizes_.format(a);
    }
  }

  void begin_cell(const Attributes& a) {
    in_cell_ = true;
    cell_depth_ = 0;
    if (const std::string_view* r = a.find("r")) {
      auto at = parse_cell_reference(*r);
      if (!at) fail("cell reference '" + std::string(*r) + "' is not a cell of the grid");
      at_ = *at;
      cells_apart_ |= at_.row != row_element_ || at_.column < next_column_;
    } else {
      if (!row_known_) throw PieceGaveUp{};
      if (row_ == 0) row_ = 1;  // a cell outside any numbered row
      if (next_column_ > kMaxColumn) fail("more cells in row " + std::to_string(row_) + " than the grid has columns");
      at_ = Coordinate{row_, static_cast<uint16_t>(next_column_)};
    }
    cells_apart_ |= !in_row_;
    row_ = at_.row;
    next_column_ = at_.column + 1u;
    type_ = cell_type(a.get("t", "n"));
    const std::string_view* s = a.find("s");
    style_ = s ? parse_number<uint32_t>(*s).value_or(0) : 0;
    value_.clear();
    formula_.clear();
    formula_type_.clear();
    shared_index_.reset();
    has_value_ = has_formula_ = has_inline_ = awaiting_formula_ = false;
  }

  void start_in_cell(std::string_view name, const Attributes& a) {
    if (in_inline_) {
      wants_text_ = inline_item_.start(name);
    } else if (is(name, "v")) {
      has_value_ = true;
      target_ = &value_;
      wants_text_ = true;
    } else if (is(name, "f")) {
      has_formula_ = true;
      formula_type_.assign(a.get("t"));
      if (const std::string_view* si = a.find("si")) shared_index_ = parse_number<uint32_t>(*si);
      target_ = &formula_;
      wants_text_ = true;
    } else if (is(name, "is")) {
      in_inline_ = true;
      inline_text_.clear();
    }
  }

  // The cell's formula with its "=", or nullopt (an empty text when the sink wants
  // none). A shared formula is written out in full in its first cell only; the others
  // move its references by their distance.
  std::optional<std::string> formula() {
    if (!has_formula_) return std::nullopt;
    if (formula_type_ == "shared" && shared_index_) {
      if (!formula_.empty()) {
        shared_.try_emplace(*shared_index_, SharedFormula{at_, formula_});
      } else {
        auto found = shared_.find(*shared_index_);
        if (found == shared_.end()) {
          if (!earlier_pieces_) fail(undefined_shared_formula(at_, *shared_index_));
          if (std::none_of(early_uses_.begin(), early_uses_.end(), [&](const auto& u) { return u.first == *shared_index_; }))
            early_uses_.emplace_back(*shared_index_, at_);
          awaiting_formula_ = awaiting_ && formulas_wanted_;
          return std::string();  // made later, or not at all
        }
        if (!formulas_wanted_) return std::string();
        std::string moved = found->second.copy_at(at_);
        copies_.add(moved.size());
        return moved;
      }
    }
    if (formula_.empty()) return std::nullopt;  // e.g. the cells of a data table
    return formulas_wanted_ ? as_shown(formula_) : std::string();
  }

  struct Value {
    CellValue value;
    std::string_view data_type;
  };

  // The cached or stored value by the cell's type; nullopt when the cell holds none.
  std::optional<Value> value() {
    if (type_ == CellType::SharedString) {
      if (!has_value_ || value_.empty()) return std::nullopt;  // <v/>: other readers show an empty cell
      auto index = parse_number<std::size_t>(value_);
      if (!index || *index >= context_.strings->size()) {
        fail("cell " + a1_text(at_) + " refers to shared string '" + value_ + "', but the workbook has " +
             std::to_string(context_.strings->size()));
      }
      return Value{context_.strings->value(*index), "s"};  // a long one shared, not copied
    }
    if (type_ == CellType::InlineString) {
      if (has_inline_) return Value{CellValue::text(inline_text_, arena()), "s"};
      if (has_value_) return Value{CellValue::text(value_, arena()), "s"};
      return std::nullopt;
    }
    if (!has_value_) return std::nullopt;
    if (type_ == CellType::FormulaString) return Value{CellValue::text(value_, arena()), "s"};
    if (type_ == CellType::Error) return Value{CellValue::text(value_, arena()), "e"};
    if (type_ == CellType::Bool) {
      if (value_ == "1") return Value{CellValue::boolean(true), "b"};
      if (value_ == "0") return Value{CellValue::boolean(false), "b"};
      return Value{infer_value(value_, arena()), "b"};
    }
    if (type_ == CellType::Date) {
      if (auto dt = parse_iso_date_time(value_)) return Value{CellValue::date_time(*dt), "d"};
      return Value{CellValue::text(value_, arena()), "d"};
    }
    // A number, as written; shown as a date when its format is one.
    if (value_.empty()) return std::nullopt;
    if (context_.styles->is_date(style_)) {
      if (auto serial = parse_number<double>(value_)) {
        if (auto dt = serial_to_date_time(*serial, context_.date_system)) return Value{CellValue::date_time(*dt), "d"};
      }
    }
    return Value{stored_number(value_, arena()), "n"};
  }

  // The formula is made whatever the sink wants (a shared one defines the copies
  // after it, and its errors are those of a read); the value only when wanted.
  void finish_cell() {
    std::optional<std::string> formula = this->formula();
    if (!sink_.wants(at_, type_ == CellType::SharedString ? nullptr : &written_value())) return;
    std::optional<Value> value = this->value();
    if (!value && !formula) return;
    CellValue v = value ? std::move(value->value) : CellValue();
    if (awaiting_formula_) return awaiting_->cell_awaiting_formula(at_, v, *shared_index_);
    sink_.cell(at_, v, formula ? std::string_view("f") : value->data_type, formula);
  }

  // The text a value other than a shared string is made from.
  const std::string& written_value() const {
    return type_ == CellType::InlineString && has_inline_ ? inline_text_ : value_;
  }

  RecordArena* arena() { return sink_.arena(); }

  const std::string& part_;
  const WorkbookContext& context_;
  CellSink& sink_;
  const StopSignal stop_;
  const bool formulas_wanted_;
  bool row_known_ = true;        // see continue_after
  bool earlier_pieces_ = false;  // see continue_after
  bool in_pieces_ = false;       // read in pieces, after the head
  AwaitingFormulas* awaiting_ = nullptr;  // see continue_after
  std::vector<std::pair<uint32_t, Coordinate>> early_uses_;

  bool in_sheet_data_ = false;
  bool in_row_ = false;
  uint32_t row_ = 0;
  uint32_t row_element_ = 0;  // the number of the row element the cells are in
  uint32_t next_column_ = 1;
  bool cells_apart_ = false;  // see cells_apart_from_rows

  // The cell being read.
  bool in_cell_ = false;
  std::size_t cell_depth_ = 0;  // elements open inside it
  Coordinate at_;
  CellType type_ = CellType::Number;
  uint32_t style_ = 0;
  std::string value_, formula_, formula_type_;
  std::optional<uint32_t> shared_index_;
  bool has_value_ = false, has_formula_ = false;
  bool awaiting_formula_ = false;  // its shared formula is an earlier piece's
  std::string* target_ = nullptr;  // where character data goes
  bool in_inline_ = false, has_inline_ = false;
  StringItemText inline_item_;
  std::string inline_text_;

  absl::flat_hash_map<uint32_t, SharedFormula> shared_;
  CopyCounter copies_{context_.formula_copies};
  std::vector<MergedRange> merges_;
  SheetSizes sizes_;  // for a writable sheet only
};

// The records of a sheet: a sealed snapshot, or with `context.for_book` a writable
// sheet, its cells filed in its map. The cell blocks and long texts come from the
// arena (one parse, one thread) or, for a small sheet, from the heap, where the
// arena's last chunk, partly used, would outweigh them. A writable sheet's cells are
// changed in place and mostly go together with their sheet, where the arena frees a
// million of them in a few hundred steps; a text replaced or a cell deleted keeps its
// chunk until the chunk's last piece goes, so the sheet never holds more than it was
// loaded with.
class SheetSink final : public CellSink, public AwaitingFormulas {
 public:
  // A cell of a piece whose formula is made once the pieces before are read.
  struct Awaiting {
    std::size_t slot;  // among this sink's cells
    Coordinate at;
    CellValue value;
    uint32_t shared_index;
  };

  SheetSink(const WorkbookContext& context, uint64_t part_size) : context_(context), part_size_(part_size) {}

  RecordArena* arena() override {
    constexpr uint64_t kFewestBytesForArena = 128 * 1024;  // some thousands of cells
    return part_size_ >= kFewestBytesForArena ? &arena_ : nullptr;
  }
  // The declared dimension sizes the map once; a hostile one cannot claim more cells
  // than the part has room for (each takes well over 16 bytes of XML).
  void declared_cells(uint64_t n) override {
    cells_.reserve(static_cast<std::size_t>(std::min<uint64_t>(n, part_size_ / 16 + 1)));
  }
  void cell(Coordinate at, CellValue& value, std::string_view data_type, std::optional<std::string>& formula) override {
    CellHandle cell = CellHandle::make_in(arena(), at, std::move(value), data_type, std::move(formula));
    if (context_.for_book) cell.unshared().mark_as_loaded();
    cells_.add(at, std::move(cell));
  }
  void cell_awaiting_formula(Coordinate at, CellValue& value, uint32_t shared_index) override {
    awaiting_.push_back({cells_.add_placeholder(at), at, std::move(value), shared_index});
  }

  // For a part read in pieces: the cells awaiting their formulas, made with `formula`
  // (nullopt: the pieces cannot stand), then the cells of the next piece after these.
  template <class Formula>
  bool make_awaiting(Formula&& formula) {
    for (Awaiting& a : awaiting_) {
      std::optional<std::string> text = formula(a);
      if (!text) return false;
      CellHandle cell = CellHandle::make_in(arena(), a.at, std::move(a.value), "f", std::move(text));
      if (context_.for_book) cell.unshared().mark_as_loaded();
      cells_.set(a.slot, std::move(cell));
    }
    awaiting_.clear();
    return true;
  }
  void append(SheetSink&& later) { cells_.append(std::move(later.cells_)); }
  void reserve_cells(std::size_t n) { cells_.reserve(n); }
  std::size_t cells() const { return cells_.size(); }

  // `cells_apart`: the part cannot be copied row by row (cells_apart_from_rows); a
  // writable sheet is then written whole, as a restructured one is.
  SheetHandle finish(std::string name, std::string sheet_state, std::vector<MergedRange> merges,
                     const SheetSizes& sizes, bool cells_apart) {
    SheetHandle sheet = SheetHandle::make(std::move(name), std::move(sheet_state));
    auto record = sheet.write();  // not shared yet: nothing waits on this lock
    record->merge_cells = std::move(merges);
    if (!context_.for_book) {
      cells_.seal_into(*record);
      return sheet;
    }
    cells_.file_into(*record);
    record->origin.restructured = cells_apart;
    const std::size_t columns = sizes.apply(*record);
    if (context_.column_entries) context_.column_entries->add(columns);
    return sheet;
  }

 private:
  const WorkbookContext& context_;
  const uint64_t part_size_;
  RecordArena arena_;  // see arena()
  SheetCells cells_;
  std::vector<Awaiting> awaiting_;
};

// Shows a visitor the cells as they come. A cell not past the one before it ends the
// visit: a snapshot would sort such cells, a later one at a place replacing the
// earlier, whether or not the visitor wants its value.
class VisitingSink final : public CellSink {
 public:
  explicit VisitingSink(CellVisitor& visitor) : visitor_(visitor) {}

  bool wants(Coordinate at, const std::string* written) override {
    if (visited_any_ && at.key() <= last_visited_) throw CellsOutOfOrder{};
    visited_any_ = true;
    last_visited_ = at.key();
    return !written || visitor_.wants_value_of(*written);
  }
  void cell(Coordinate at, CellValue& value, std::string_view data_type, std::optional<std::string>& formula) override {
    if (visitor_.visit({at, value, data_type, formula})) throw VisitStopped{};
  }

 private:
  CellVisitor& visitor_;
  bool visited_any_ = false;
  uint64_t last_visited_ = 0;  // the key of the cell visited last
};

// A sheet sink and the handler feeding it, made afresh when expat reads the part
// again.
struct SheetReading {
  SheetReading(const std::string& part, const WorkbookContext& context, uint64_t part_size, StopSignal stop)
      : sink(context, part_size), handler(part, context, sink, true, stop) {}
  SheetSink sink;
  WorksheetHandler handler;
  SheetHandle finish(std::string name, std::string sheet_state) {
    std::vector<MergedRange> merges = handler.finish();
    return sink.finish(std::move(name), std::move(sheet_state), std::move(merges), handler.sizes(),
                       handler.cells_apart_from_rows());
  }
};

// What `make()` makes afresh (a unique_ptr to what holds a `handler`), fed all of
// `part`: the scanner first, expat when the scanner gives up.
template <class Make>
auto read_part(const Archive& archive, const std::string& part, Make&& make) -> decltype(make()) {
  auto reading = make();
  if (!scan_part(archive, part, reading->handler)) {
    reading = make();
    parse_part(archive, part, reading->handler);
  }
  return reading;
}

// The first row tag ("<row" ending its name) at or after `from`; npos when none.
std::size_t row_tag(std::string_view document, std::size_t from) {
  for (std::size_t at = document.find("<row", from); at != std::string_view::npos;
       at = document.find("<row", at + 1)) {
    if (at + 4 < document.size()) {
      const char next = document[at + 4];
      if (next == ' ' || next == '>' || next == '/' || next == '\t' || next == '\n') return at;
    }
  }
  return std::string_view::npos;
}

// How each piece of a part read apart ended.
enum class PieceOutcome : uint8_t { Read, GaveUp, Failed, Stopped };
struct PiecesRead {
  std::vector<PieceOutcome> outcomes;
  std::vector<std::exception_ptr> failures;  // of the pieces that failed
};

// Reads the head of `bytes` (before starts[0]) and its first piece with handlers[0],
// and piece i (from starts[i]) with handlers[i], the pieces at once. The memory of the
// pieces read goes back as they are read: a page across the cut between two pieces
// once both are. With `awaiting`, piece i's cells that use a shared formula it has not
// defined go to awaiting[i]. nullopt when the scanner gave up on the head (errors of
// the head are expat's to word).
std::optional<PiecesRead> read_pieces(PartBytes& bytes, const std::vector<std::size_t>& starts,
                                      const std::vector<WorksheetHandler*>& handlers,
                                      const std::vector<AwaitingFormulas*>& awaiting = {}) {
  const std::string_view document = bytes.view();
  const std::size_t n = starts.size();
  std::optional<OpenElements> open;
  try {
    open = scan_xml_head(document.substr(0, starts[0]), *handlers[0]);
  } catch (const PieceGaveUp&) {
  }
  if (!open) return std::nullopt;
  handlers[0]->continue_head();
  for (std::size_t i = 1; i < n; ++i) {
    handlers[i]->continue_after(*handlers[0], awaiting.empty() ? nullptr : awaiting[i]);
  }

  PiecesRead read{std::vector<PieceOutcome>(n, PieceOutcome::Read), std::vector<std::exception_ptr>(n)};
  const auto end_of = [&](std::size_t i) { return i + 1 < n ? starts[i + 1] : document.size(); };
  const std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[n]);
  for (std::size_t i = 0; i < n; ++i) done[i] = false;
  parallel_for_each_task(n, [&](std::size_t i) {
    const std::size_t begin = starts[i], end = end_of(i);
    try {
      if (!scan_xml_piece(document.substr(begin, end - begin), *open, i + 1 == n, *handlers[i]))
        read.outcomes[i] = PieceOutcome::GaveUp;
    } catch (const PieceGaveUp&) {
      read.outcomes[i] = PieceOutcome::GaveUp;
    } catch (const Stopped&) {
      read.outcomes[i] = PieceOutcome::Stopped;
    } catch (...) {
      read.failures[i] = std::current_exception();
      read.outcomes[i] = PieceOutcome::Failed;
    }
    // The run of pieces read around this one (of two neighbours ending at once, each
    // marks itself before it looks, so one of them sees the other).
    done[i] = true;
    std::size_t first = i, last = i;
    while (first > 0 && done[first - 1]) --first;
    while (last + 1 < n && done[last + 1]) ++last;
    bytes.release(starts[first], end_of(last));
  });
  return read;
}

// The part read in pieces without its formula texts; nullopt when a piece could not be
// read alone.
std::optional<std::vector<MergedRange>> read_in_pieces(PartBytes& bytes, const std::vector<std::size_t>& starts,
                                                       const std::string& part, const WorkbookContext& context,
                                                       PieceSinks& sinks) {
  const std::size_t n = starts.size();
  sinks.start(n);
  std::vector<std::unique_ptr<WorksheetHandler>> owned(n);
  std::vector<WorksheetHandler*> handlers(n);
  for (std::size_t i = 0; i < n; ++i) {
    owned[i] = std::make_unique<WorksheetHandler>(part, context, sinks.piece(i), false);
    handlers[i] = owned[i].get();
  }
  const std::optional<PiecesRead> read = read_pieces(bytes, starts, handlers);
  if (!read) return std::nullopt;

  // In file order: the first piece that gave up sends the part to be read whole; else
  // the first error, a use of a shared formula that no earlier piece defines included.
  absl::flat_hash_set<uint32_t> defined;
  std::vector<MergedRange> merges;
  for (std::size_t i = 0; i < n; ++i) {
    if (read->outcomes[i] == PieceOutcome::GaveUp) return std::nullopt;
    for (const auto& [index, at] : handlers[i]->uses_before_definition()) {
      if (!defined.contains(index)) throw Error(part + ": " + undefined_shared_formula(at, index));
    }
    if (read->failures[i]) std::rethrow_exception(read->failures[i]);
    for (const auto& [index, formula] : handlers[i]->shared_formulas()) defined.insert(index);
    std::vector<MergedRange> piece_merges = handlers[i]->finish();
    merges.insert(merges.end(), piece_merges.begin(), piece_merges.end());
  }
  return merges;
}

// A large part read in pieces at once with its formulas, each piece by a sheet
// reading of its own; a cell using a shared formula that an earlier piece defines
// gets it once the pieces are read. nullopt when the pieces cannot stand in for the
// part read whole, which then meets the same first error (or the same cells) in file
// order: a piece gave up or failed, passed the copies' limit, used a shared formula no
// piece before defines, or defined one a piece before had defined.
std::optional<SheetHandle> read_sheet_in_pieces(PartBytes& bytes, const std::vector<std::size_t>& starts,
                                                const std::string& part, const WorkbookContext& context,
                                                StopSignal stop, std::string& name, std::string& sheet_state) {
  const std::size_t n = starts.size();
  // The pieces count their copies apart: a part read again whole counts its own.
  CountLimit copies = context.formula_copies ? context.formula_copies->apart() : formula_copies_limit(UINT64_MAX);
  WorkbookContext piece_context = context;
  piece_context.formula_copies = &copies;
  std::vector<std::unique_ptr<SheetReading>> pieces(n);
  std::vector<WorksheetHandler*> handlers(n);
  std::vector<AwaitingFormulas*> awaiting(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t end = i + 1 < n ? starts[i + 1] : bytes.size();
    pieces[i] = std::make_unique<SheetReading>(part, piece_context, end - (i ? starts[i] : 0), stop);
    handlers[i] = &pieces[i]->handler;
    awaiting[i] = &pieces[i]->sink;
  }
  const std::optional<PiecesRead> read = read_pieces(bytes, starts, handlers, awaiting);
  if (!read) return std::nullopt;
  for (const PieceOutcome outcome : read->outcomes) {
    if (outcome == PieceOutcome::Stopped) throw Stopped{};
  }
  for (const PieceOutcome outcome : read->outcomes) {
    if (outcome != PieceOutcome::Read) return std::nullopt;
  }

  // The shared formulas in file order, the first definition of each: the one a read
  // of the whole part keeps.
  absl::flat_hash_map<uint32_t, SharedFormula> defined;
  SheetReading& whole = *pieces[0];
  std::size_t cells = 0;
  for (const auto& piece : pieces) cells += piece->sink.cells();
  whole.sink.reserve_cells(cells);
  std::vector<MergedRange> merges;
  bool cells_apart = false;
  CopyCounter awaiting_copies(&copies);
  try {
    for (std::size_t i = 0; i < n; ++i) {
      SheetReading& piece = *pieces[i];
      const bool made = piece.sink.make_awaiting([&](const SheetSink::Awaiting& a) -> std::optional<std::string> {
        const auto found = defined.find(a.shared_index);
        if (found == defined.end()) return std::nullopt;
        std::string moved = found->second.copy_at(a.at);
        awaiting_copies.add(moved.size());
        return moved;
      });
      if (!made) return std::nullopt;
      for (const auto& [index, formula] : piece.handler.shared_formulas()) {
        if (!defined.try_emplace(index, formula).second) return std::nullopt;
      }
      std::vector<MergedRange> piece_merges = piece.handler.finish();
      merges.insert(merges.end(), piece_merges.begin(), piece_merges.end());
      cells_apart |= piece.handler.cells_apart_from_rows();
      if (i == 0) continue;
      if (!whole.handler.add_rows_of(piece.handler)) return std::nullopt;
      whole.sink.append(std::move(piece.sink));
      pieces[i].reset();
    }
    awaiting_copies.flush();
  } catch (const Error&) {
    return std::nullopt;  // the copies passed the limit: the read whole says where
  }
  if (context.formula_copies) context.formula_copies->add(copies.total());
  return whole.sink.finish(std::move(name), std::move(sheet_state), std::move(merges), whole.handler.sizes(),
                          cells_apart);
}

}  // namespace

std::vector<std::size_t> worksheet_piece_starts(std::string_view document, std::size_t piece_bytes) {
  std::vector<std::size_t> starts;
  for (std::size_t at = row_tag(document, 0); at != std::string_view::npos;
       at = row_tag(document, at + piece_bytes)) {
    starts.push_back(at);
    if (document.size() - at <= piece_bytes) break;
  }
  return starts;
}

std::vector<MergedRange> read_worksheet_pieces(const Archive& archive, const std::string& part,
                                               const WorkbookContext& context, PieceSinks& sinks) {
  if (!sinks.wants_formulas()) {
    PartBytes bytes = archive.inflate(part);
    if (const std::vector<std::size_t> starts = worksheet_piece_starts(bytes.view()); starts.size() > 1) {
      if (auto merges = read_in_pieces(bytes, starts, part, context, sinks)) return std::move(*merges);
      // The pieces gave their memory back: the part is inflated again below.
    }
  }
  const auto read_whole = [&](auto&& parse) {
    sinks.start(1);
    WorksheetHandler handler(part, context, sinks.piece(0), sinks.wants_formulas());
    return parse(handler) ? std::optional(handler.finish()) : std::nullopt;
  };
  if (auto merges = read_whole([&](WorksheetHandler& h) { return scan_part(archive, part, h); })) return *merges;
  return *read_whole([&](WorksheetHandler& h) {
    parse_part(archive, part, h);
    return true;
  });
}

CountLimit CountLimit::apart() const { return CountLimit(limit_, message_); }

void CountLimit::add(uint64_t n) {
  const uint64_t total = total_.fetch_add(n, std::memory_order_relaxed) + n;
  if (total > limit_) throw Error(message_(limit_));
}

CountLimit formula_copies_limit(uint64_t limit) {
  return CountLimit(limit, [](uint64_t most) {
    return "the cells' copies of shared formulas come to more than " + std::to_string(most) +
           " bytes of text (max_formula_size)";
  });
}

CountLimit column_entries_limit() {
  // 256 sheets with every column hidden: some hundred MiB of entries.
  constexpr uint64_t kMost = uint64_t{1} << 22;
  return CountLimit(kMost, [](uint64_t most) {
    return "the worksheets' column ranges come to more than " + std::to_string(most) + " column entries";
  });
}

SheetHandle read_worksheet(const Archive& archive, const std::string& part, std::string name,
                           std::string sheet_state, const WorkbookContext& context, StopSignal stop) {
  const uint64_t size = archive.declared_size(part);
  if (size > kWorksheetPieceBytes) {
    PartBytes bytes = archive.inflate(part);
    if (const std::vector<std::size_t> starts = worksheet_piece_starts(bytes.view()); starts.size() > 1) {
      if (auto sheet = read_sheet_in_pieces(bytes, starts, part, context, stop, name, sheet_state)) return *sheet;
      // The pieces gave their memory back: the part is inflated again below.
    }
  }
  return read_part(archive, part, [&] { return std::make_unique<SheetReading>(part, context, size, stop); })
      ->finish(std::move(name), std::move(sheet_state));
}

Visit visit_worksheet(const Archive& archive, const std::string& part, const WorkbookContext& context,
                      CellVisitor& visitor, StopSignal stop) {
  struct Visiting {
    Visiting(const std::string& part, const WorkbookContext& context, CellVisitor& visitor, StopSignal stop)
        : sink(visitor), handler(part, context, sink, true, stop) {}
    VisitingSink sink;
    WorksheetHandler handler;
  };
  try {
    read_part(archive, part, [&] {
      visitor.restart();
      return std::make_unique<Visiting>(part, context, visitor, stop);
    })->handler.finish();  // counts the formula copies
  } catch (const VisitStopped&) {
    return Visit::Stopped;
  } catch (const CellsOutOfOrder&) {
    return Visit::OutOfOrder;
  }
  return Visit::Read;
}

SheetHandle read_worksheet_xml(std::string_view document, std::string name, const WorkbookContext& context,
                               bool fast, std::size_t piece_bytes) {
  const std::string part = "xl/worksheets/sheet1.xml";
  if (fast && document.size() > piece_bytes) {
    PartBytes bytes = PartBytes::view_of(document);
    if (const std::vector<std::size_t> starts = worksheet_piece_starts(document, piece_bytes); starts.size() > 1) {
      std::string state = "visible";
      if (auto sheet = read_sheet_in_pieces(bytes, starts, part, context, {}, name, state)) return *sheet;
    }
  }
  if (fast) {
    SheetReading reading(part, context, document.size(), {});
    if (scan_xml(document, reading.handler)) return reading.finish(std::move(name), "visible");
  }
  SheetReading reading(part, context, document.size(), {});
  parse_xml(document, part, reading.handler);
  return reading.finish(std::move(name), "visible");
}

}  // namespace pelorix::xlsx

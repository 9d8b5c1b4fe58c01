#include "pelorix/xlsx/worksheet.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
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
  void add(Coordinate at, CellHandle cell) {
    ordered_ = ordered_ && (handles_.empty() || at.key() > last_key_);
    last_key_ = at.key();
    handles_.push_back(std::move(cell));
  }

  // Seals the record with the cells (a later cell at the same place wins).
  void seal_into(SheetRecord& record) { seal_snapshot(record, std::move(handles_), ordered_); }
  // Files them in the map of a writable record (the same).
  void file_into(SheetRecord& record) { file_cells(record, std::move(handles_)); }

 private:
  std::vector<CellHandle> handles_;
  uint64_t last_key_ = 0;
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
};

class WorksheetHandler final : public XmlHandler {
 public:
  WorksheetHandler(const std::string& part, const WorkbookContext& context, uint64_t part_size, StopSignal stop)
      : part_(part), context_(context), part_size_(part_size), stop_(stop) {}

  void start(std::string_view name, const Attributes& a) override {
    if (stop_.raised()) throw Stopped{};  // a load of a line that is seldom written
    if (in_cell_) {
      start_in_cell(name, a);
    } else if (is(name, "c") && in_sheet_data_) {
      begin_cell(a);
    } else if (is(name, "row") && in_sheet_data_) {
      begin_row(a);
    } else if (is(name, "sheetData")) {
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
      return;
    }
    if (is(name, "c")) {
      finish_cell();
      in_cell_ = false;
    } else if (in_inline_) {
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

  SheetHandle finish(std::string name, std::string sheet_state) {
    copies_.flush();
    SheetHandle sheet = SheetHandle::make(std::move(name), std::move(sheet_state));
    auto record = sheet.write();  // not shared yet: nothing waits on this lock
    record->merge_cells = std::move(merges_);
    if (!context_.for_book) {
      cells_.seal_into(*record);
      return sheet;
    }
    cells_.file_into(*record);
    const std::size_t columns = sizes_.apply(*record);
    if (context_.column_entries) context_.column_entries->add(columns);
    return sheet;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const { throw Error(part_ + ": " + what); }

  // The declared dimension sizes the map once; a hostile one cannot claim more cells
  // than the part has room for (each takes well over 16 bytes of XML).
  void reserve_for(std::string_view ref) {
    auto range = parse_range_reference(ref);
    if (!range || range->end_row < range->start_row || range->end_col < range->start_col) return;
    const uint64_t declared = uint64_t{range->end_row - range->start_row + 1u} * (range->end_col - range->start_col + 1u);
    cells_.reserve(static_cast<std::size_t>(std::min<uint64_t>(declared, part_size_ / 16 + 1)));
  }

  void begin_row(const Attributes& a) {
    if (const std::string_view* r = a.find("r")) {
      auto row = parse_number<uint32_t>(*r);
      if (!row || *row < 1 || *row > kMaxRow) fail("row number '" + std::string(*r) + "' is not a row of the grid");
      row_ = *row;
    } else {
      if (row_ >= kMaxRow) fail("more rows than the grid has");
      ++row_;
    }
    next_column_ = 1;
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
    if (const std::string_view* r = a.find("r")) {
      auto at = parse_cell_reference(*r);
      if (!at) fail("cell reference '" + std::string(*r) + "' is not a cell of the grid");
      at_ = *at;
    } else {
      if (row_ == 0) row_ = 1;  // a cell outside any numbered row
      if (next_column_ > kMaxColumn) fail("more cells in row " + std::to_string(row_) + " than the grid has columns");
      at_ = Coordinate{row_, static_cast<uint16_t>(next_column_)};
    }
    row_ = at_.row;
    next_column_ = at_.column + 1u;
    type_ = cell_type(a.get("t", "n"));
    const std::string_view* s = a.find("s");
    style_ = s ? parse_number<uint32_t>(*s).value_or(0) : 0;
    value_.clear();
    formula_.clear();
    formula_type_.clear();
    shared_index_.reset();
    has_value_ = has_formula_ = has_inline_ = false;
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

  // The cell's formula with its "=", or nullopt. A shared formula is written out in
  // full in its first cell only; the others move its references by their distance.
  std::optional<std::string> formula() {
    if (!has_formula_) return std::nullopt;
    if (formula_type_ == "shared" && shared_index_) {
      if (!formula_.empty()) {
        shared_.try_emplace(*shared_index_, SharedFormula{at_, formula_});
      } else {
        auto found = shared_.find(*shared_index_);
        if (found == shared_.end()) {
          fail("cell " + a1_text(at_) + " uses shared formula " + std::to_string(*shared_index_) +
               ", which no earlier cell defines");
        }
        const SharedFormula& shared = found->second;
        std::string moved = "=";
        append_moved_formula(moved, shared.text, int64_t{at_.row} - shared.origin.row,
                             int64_t{at_.column} - shared.origin.column);
        copies_.add(moved.size());
        return moved;
      }
    }
    if (formula_.empty()) return std::nullopt;  // e.g. the cells of a data table
    return as_shown(formula_);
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
    return Value{infer_value(value_, arena()), "n"};
  }

  void finish_cell() {
    std::optional<std::string> formula = this->formula();
    std::optional<Value> value = this->value();
    if (!value && !formula) return;
    CellValue v = value ? std::move(value->value) : CellValue();
    CellHandle cell = formula ? CellHandle::make_in(arena(), at_, std::move(v), "f", std::move(*formula))
                              : CellHandle::make_in(arena(), at_, std::move(v), value->data_type, std::nullopt);
    if (context_.stop_at && (*context_.stop_at)(cell.unlocked())) throw ReadingStopped{};
    cells_.add(at_, std::move(cell));
  }

  // The sheet's cell blocks and long texts: from the arena (one parse, one thread), or
  // for a small sheet from the heap, where the arena's last chunk, partly used, would
  // outweigh them.
  // A writable sheet's cells come from the heap: they are replaced one by one.
  RecordArena* arena() {
    constexpr uint64_t kFewestBytesForArena = 128 * 1024;  // some thousands of cells
    return part_size_ >= kFewestBytesForArena && !context_.for_book ? &arena_ : nullptr;
  }

  const std::string& part_;
  const WorkbookContext& context_;
  RecordArena arena_;  // see arena()
  const uint64_t part_size_;
  const StopSignal stop_;

  bool in_sheet_data_ = false;
  uint32_t row_ = 0;
  uint32_t next_column_ = 1;

  // The cell being read.
  bool in_cell_ = false;
  Coordinate at_;
  CellType type_ = CellType::Number;
  uint32_t style_ = 0;
  std::string value_, formula_, formula_type_;
  std::optional<uint32_t> shared_index_;
  bool has_value_ = false, has_formula_ = false;
  std::string* target_ = nullptr;  // where character data goes
  bool in_inline_ = false, has_inline_ = false;
  StringItemText inline_item_;
  std::string inline_text_;

  absl::flat_hash_map<uint32_t, SharedFormula> shared_;
  CopyCounter copies_{context_.formula_copies};
  std::vector<MergedRange> merges_;
  SheetCells cells_;
  SheetSizes sizes_;  // for a writable sheet only
};

}  // namespace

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
  auto handler =
      parse_part_fast(archive, part, [&] { return std::make_unique<WorksheetHandler>(part, context, size, stop); });
  return handler->finish(std::move(name), std::move(sheet_state));
}

SheetHandle read_worksheet_xml(std::string_view document, std::string name, const WorkbookContext& context,
                               bool fast) {
  const std::string part = "xl/worksheets/sheet1.xml";
  if (fast) {
    WorksheetHandler handler(part, context, document.size(), {});
    if (scan_xml(document, handler)) return handler.finish(std::move(name), "visible");
  }
  WorksheetHandler handler(part, context, document.size(), {});
  parse_xml(document, part, handler);
  return handler.finish(std::move(name), "visible");
}

}  // namespace pelorix::xlsx

// A table of typed columns made from a region of a sheet snapshot: the memory the
// Arrow export hands out (arrow_export.h), laid out as the Arrow columnar format
// wants it, so that consumers read it in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelorix::tables {

// The types a column can have, each one Arrow type.
enum class ColumnType : uint8_t { Null, Int64, Float64, Bool, Timestamp, Utf8 };

// "null", "int64", "float64", "bool", "timestamp[ms]", "utf8": the names callers fix
// types by and tables report them with.
std::string_view type_name(ColumnType type);
std::optional<ColumnType> type_from_name(std::string_view name);

// Zeroed memory, aligned to 64 bytes as the columnar format recommends. A buffer made
// with a size is never null, even of size 0 (consumers may require an address); only
// a default one, which a column leaves unused, is.
class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(std::size_t size);
  std::byte* data() { return data_.get(); }
  const std::byte* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  template <class T>
  T* as() { return reinterpret_cast<T*>(data()); }
  template <class T>
  const T* as() const { return reinterpret_cast<const T*>(data()); }

 private:
  struct Free {
    void operator()(std::byte* p) const;
  };
  std::unique_ptr<std::byte[], Free> data_;
  std::size_t size_ = 0;
};

// One column of `Table::rows` values. `values` holds 64-bit values (int64, float64,
// milliseconds since 1970 for timestamps), bits for bool, or int32 offsets into
// `text` for utf8; `validity` one bit per row (set: a value), left empty when no
// row is null. A Null column has no buffers.
struct Column {
  std::string name;
  ColumnType type = ColumnType::Null;
  int64_t null_count = 0;
  Buffer validity;
  Buffer values;
  Buffer text;
};

struct Table {
  std::vector<Column> columns;
  int64_t rows = 0;
};

// Tables never change once built: the Python object and every Arrow structure
// exported from it share one.
using TableHandle = std::shared_ptr<const Table>;

}  // namespace pelorix::tables

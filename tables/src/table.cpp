#include "pelorix/tables/table.h"

#include <cstring>
#include <new>

namespace pelorix::tables {

namespace {
constexpr std::align_val_t kAlignment{64};
}

std::string_view type_name(ColumnType type) {
  switch (type) {
    case ColumnType::Null: return "null";
    case ColumnType::Int64: return "int64";
    case ColumnType::Float64: return "float64";
    case ColumnType::Bool: return "bool";
    case ColumnType::Timestamp: return "timestamp[ms]";
    case ColumnType::Utf8: return "utf8";
  }
  return {};
}

std::optional<ColumnType> type_from_name(std::string_view name) {
  // Null is what a column of empty cells is found to be, never a type to ask for.
  for (ColumnType type : {ColumnType::Int64, ColumnType::Float64, ColumnType::Bool, ColumnType::Timestamp,
                          ColumnType::Utf8}) {
    if (type_name(type) == name) return type;
  }
  return std::nullopt;
}

Buffer::Buffer(std::size_t size) : size_(size) {
  // Rounded up to whole 64-byte lines, at least one: consumers may read a line at once.
  const std::size_t bytes = (size + 63) / 64 * 64 + (size == 0 ? 64 : 0);
  data_.reset(static_cast<std::byte*>(::operator new(bytes, kAlignment)));
  std::memset(data_.get(), 0, bytes);
}

void Buffer::Free::operator()(std::byte* p) const { ::operator delete(p, kAlignment); }

}  // namespace pelorix::tables

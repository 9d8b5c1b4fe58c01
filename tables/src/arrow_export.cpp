/*
 * Builds Arrow C data interface structures that point at a table's own buffers without copying
 * them. Each schema, array or stream keeps its owned data in a node reached through
 * `private_data`: names and children for schemas, a buffer-pointer table plus a `TableHandle` for
 * arrays, and the table for the stream. Each release callback deletes that node, which first
 * releases any children that are still live. The stream hands out the whole table once as a struct
 * array, then reports the end with a released array.
 */
#include "pelorix/tables/arrow_export.h"

#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace pelorix::tables {
namespace {

// Format strings of the C data interface.
const char* format_of(ColumnType type) {
  switch (type) {
    case ColumnType::Null: return "n";
    case ColumnType::Int64: return "l";
    case ColumnType::Float64: return "g";
    case ColumnType::Bool: return "b";
    case ColumnType::Timestamp: return "tsm:";  // milliseconds, no time zone
    case ColumnType::Utf8: return "u";
  }
  // Reached only for a value outside the enumerators, which is then described as null.
  return "n";
}

// A consumer may move a child out (copying it and marking ours released), so each
// child is released on its own, and only if it still holds something.
template <class Node>
void release_children(std::vector<Node*>& children) {
  // Children were allocated individually and handed over with `release()`, so they are deleted
  // here whether or not the consumer already released them.
  for (Node* child : children) {
    if (child->release) child->release(child);
    delete child;
  }
}

// ---- Schemas -----------------------------------------------------------------------

struct SchemaNode {
  std::string name;
  std::vector<ArrowSchema*> children;
  ~SchemaNode() { release_children(children); }
};

void release_schema(ArrowSchema* schema) {
  delete static_cast<SchemaNode*>(schema->private_data);
  // A null `release` is how the interface marks a structure as released.
  schema->release = nullptr;
}

// The schema points into the node's string and vector, so the node must not change after this.
// Ownership moves to `private_data` only once `*out` is filled.
void set_schema(ArrowSchema* out, const char* format, int64_t flags, std::unique_ptr<SchemaNode> node) {
  *out = ArrowSchema{format,
                     node->name.c_str(),
                     nullptr,
                     flags,
                     static_cast<int64_t>(node->children.size()),
                     node->children.data(),
                     nullptr,
                     release_schema,
                     node.get()};
  node.release();
}

// ---- Arrays ------------------------------------------------------------------------

struct ArrayNode {
  TableHandle table;  // keeps the buffers alive
  // Slot 2 holds the text data. It is only read for utf8 columns, where `n_buffers` is 3.
  const void* buffers[3] = {};
  std::vector<ArrowArray*> children;
  ~ArrayNode() { release_children(children); }
};

void release_array(ArrowArray* array) {
  delete static_cast<ArrayNode*>(array->private_data);
  array->release = nullptr;
}

void set_array(ArrowArray* out, int64_t length, int64_t null_count, int64_t n_buffers,
               std::unique_ptr<ArrayNode> node) {
  *out = ArrowArray{length,
                    null_count,
                    0,
                    n_buffers,
                    static_cast<int64_t>(node->children.size()),
                    node->buffers,
                    node->children.data(),
                    nullptr,
                    release_array,
                    node.get()};
  node.release();
}

void export_column(const TableHandle& table, const Column& c, ArrowArray* out) {
  auto node = std::make_unique<ArrayNode>();
  node->table = table;
  int64_t n_buffers = 0;
  if (c.type != ColumnType::Null) {
    // With no nulls the validity pointer may be null, and the column leaves that buffer empty
    // anyway.
    node->buffers[0] = c.null_count ? c.validity.data() : nullptr;
    node->buffers[1] = c.values.data();
    node->buffers[2] = c.text.data();
    n_buffers = c.type == ColumnType::Utf8 ? 3 : 2;
  }
  // A Null column gets no buffers; its `null_count` is passed as the column holds it.
  set_array(out, table->rows, c.null_count, n_buffers, std::move(node));
}

void export_batch(const TableHandle& table, ArrowArray* out) {
  auto node = std::make_unique<ArrayNode>();
  node->table = table;
  // Reserving first means `push_back` cannot throw after `child.release()`, so no child leaks. If
  // `export_column` throws, the node's destructor releases the children already added.
  node->children.reserve(table->columns.size());
  for (const Column& c : table->columns) {
    auto child = std::make_unique<ArrowArray>();
    export_column(table, c, child.get());
    node->children.push_back(child.release());
  }
  // The parent struct has one buffer (validity), left null because `buffers` is zero-initialised.
  set_array(out, table->rows, 0, 1, std::move(node));
}

// ---- The stream --------------------------------------------------------------------

struct StreamState {
  TableHandle table;
  bool done = false;
  std::string error;
};

StreamState& state_of(ArrowArrayStream* stream) { return *static_cast<StreamState*>(stream->private_data); }

// Runs `work`; a failure to allocate is the stream's error, as the interface wants.
template <class F>
int reported(ArrowArrayStream* stream, F&& work) {
  try {
    work();
    return 0;
  } catch (const std::bad_alloc&) {
    state_of(stream).error = "out of memory";
    return ENOMEM;
  }
}

int stream_schema(ArrowArrayStream* stream, ArrowSchema* out) {
  return reported(stream, [&] { export_schema(state_of(stream).table, out); });
}

int stream_next(ArrowArrayStream* stream, ArrowArray* out) {
  return reported(stream, [&] {
    StreamState& state = state_of(stream);
    if (state.done) {
      // A released array is the interface's end-of-stream marker.
      out->release = nullptr;  // the end of the stream
      return;
    }
    export_batch(state.table, out);
    // Set only after a successful export, so a batch that failed to allocate is offered again on
    // the next call.
    state.done = true;
  });
}

const char* stream_error(ArrowArrayStream* stream) {
  const std::string& error = state_of(stream).error;
  // Null tells the consumer there is no message.
  return error.empty() ? nullptr : error.c_str();
}

void release_stream(ArrowArrayStream* stream) {
  delete static_cast<StreamState*>(stream->private_data);
  stream->release = nullptr;
}

}  // namespace

void export_schema(const TableHandle& table, ArrowSchema* out) {
  // Marking `out` released first means a `bad_alloc` thrown below leaves it released, as the
  // header promises.
  out->release = nullptr;
  auto node = std::make_unique<SchemaNode>();
  node->children.reserve(table->columns.size());
  for (const Column& c : table->columns) {
    auto child = std::make_unique<ArrowSchema>();
    auto child_node = std::make_unique<SchemaNode>();
    child_node->name = c.name;
    set_schema(child.get(), format_of(c.type), ARROW_FLAG_NULLABLE, std::move(child_node));
    node->children.push_back(child.release());
  }
  // The top-level struct is "+s" with flags 0, so it is not nullable, unlike its children.
  set_schema(out, "+s", 0, std::move(node));
}

void export_stream(const TableHandle& table, ArrowArrayStream* out) {
  auto state = std::make_unique<StreamState>();
  state->table = table;
  *out = ArrowArrayStream{stream_schema, stream_next, stream_error, release_stream, state.release()};
}

}  // namespace pelorix::tables

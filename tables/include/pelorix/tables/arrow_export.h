// Tables handed out through the Arrow C data interface: a schema, and a stream of
// one record batch. Every structure made here owns a share of the table, so it
// stays valid after the table's other owners are gone, until its release callback
// runs; the buffers are the table's own, never copied.
#pragma once

#include "pelorix/tables/arrow_c.h"
#include "pelorix/tables/table.h"

namespace pelorix::tables {

// Fills `out` (whose release the caller then owns) with the table's schema: a struct
// of one nullable child per column. Throws std::bad_alloc, leaving `out` released.
void export_schema(const TableHandle& table, ArrowSchema* out);

// Fills `out` with a stream whose schema is export_schema's and whose one batch is
// the whole table (a struct array of the columns).
void export_stream(const TableHandle& table, ArrowArrayStream* out);

}  // namespace pelorix::tables

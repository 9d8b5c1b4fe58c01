// The parallel forms of the whole system (searches, sheet order, snapshots, the file
// readers): loops, an order-preserving filter, a find-first with the lowest position
// and a sort. Results never depend on the number of workers or on timing. Everything
// runs on the process-wide work-stealing pool, in one arena every calling thread joins.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace pelorix {

// Calls body(begin, end) over pieces of [0, n) of at least `grain` positions, on many
// threads at once; the loop every other form is made of.
template <class Body>
void parallel_pieces(std::size_t n, std::size_t grain, Body&& body);

// Calls fn(i) for every i in [0, n), on many threads at once.
template <class Fn>
void parallel_for(std::size_t n, Fn&& fn);

// The same for few, large pieces of work (the sheets of a workbook): every position
// may run on a worker of its own.
template <class Fn>
void parallel_for_each_task(std::size_t n, Fn&& fn);

// Positions i in [0, n) for which keep(i) holds, in ascending order.
template <class Keep>
std::vector<std::size_t> parallel_filter(std::size_t n, Keep&& keep);

// The values produce(i) gives for i in [0, n), in ascending order of i, leaving out
// positions where it gives nullopt. produce runs on many threads at once.
template <class T, class Produce>
std::vector<T> parallel_collect(std::size_t n, Produce&& produce);

// The lowest position i in [0, n) for which match(i) holds. Pieces to the right of a
// match already found stop early; the work grows with the match's position.
template <class Match>
std::optional<std::size_t> parallel_find_first(std::size_t n, Match&& match);

// Sorts [first, last); `less` must order the elements strictly and totally, so that
// equal elements cannot be told apart and the result never depends on the workers.
template <class It, class Less>
void parallel_sort(It first, It last, Less less);

// Tasks that run on the pool while the caller goes on (the caller takes no part in
// them); wait() returns once every task run so far has ended, as does the destructor.
// A task must not throw.
class TaskGroup;

}  // namespace pelorix

#include "pelorix/base/parallel_impl.h"  // template definitions

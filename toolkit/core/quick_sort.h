#pragma once
// The toolkit's one sort: an engineered quicksort (Bentley and McIlroy) over
// fixed-size elements that asks a SortComparator object for the order. Not
// stable; allocates nothing; recurses only into the left part.
#include <cstddef>
#include <cstdint>

#include "toolkit/core/object_base.h"

void quickSort(void* base, std::size_t count, std::size_t elementSize, std::int32_t kind, SortComparator& comparator);

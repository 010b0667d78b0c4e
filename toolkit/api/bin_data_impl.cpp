/*
 * Allocates the byte-buffer object on the heap, giving null when memory runs out.
 */
#include "toolkit/api/bin_data_impl.h"

#include <new>

BinDataImpl* BinDataImpl::create() { return new (std::nothrow) BinDataImpl(); }

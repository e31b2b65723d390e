#pragma once
// Memory wrappers with the standard library's semantics. Memory from
// xmemAlloc/xmemCalloc (and xstrDup) is released with xmemFree.

#include <cstddef>

void* xmemAlloc(size_t size);
void* xmemCalloc(size_t count, size_t size);
void xmemFree(void* pointer);
void* xmemCpy(void* destination, const void* source, size_t size);
void* xmemSet(void* destination, int byte, size_t size);

/*
 * Passes each call unchanged to the C library, so malloc's uninitialised memory, calloc's zeroed
 * memory and memcpy's ban on overlapping ranges hold here too.
 */
#include "xpl/Xmem.h"

#include <cstdlib>
#include <cstring>

void* xmemAlloc(size_t size) { return malloc(size); }
void* xmemCalloc(size_t count, size_t size) { return calloc(count, size); }
void xmemFree(void* pointer) { free(pointer); }
void* xmemCpy(void* destination, const void* source, size_t size)
{
    return memcpy(destination, source, size);
}
void* xmemSet(void* destination, int byte, size_t size) { return memset(destination, byte, size); }

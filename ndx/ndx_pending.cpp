// Stand-ins for the index routines that the database routines call.
//
// index files not built yet: until the index routines exist, no database
// ever has an index file (its index list stays -1), so the database
// routines never reach these bodies.  They are weak definitions, so that the
// real routines replace them as soon as they are in the library; this file
// is then deleted.

#include "ndx/ndx.h"

#define QX_PENDING __attribute__((weak))

// index files not built yet
QX_PENDING int16_t izclose(int16_t) { return -1; }
// index files not built yet
QX_PENDING int16_t izunlock(int16_t) { return -1; }
// index files not built yet
QX_PENDING int16_t izlock(int16_t, int16_t) { return -1; }
// index files not built yet
QX_PENDING char iztype(int16_t) { return 0; }
// index files not built yet
QX_PENDING char *izeval(int16_t) { return nullptr; }
// index files not built yet
QX_PENDING int16_t izseek_ref() { return -1; }
// index files not built yet
QX_PENDING int16_t iztop(int16_t) { return -1; }
// index files not built yet
QX_PENDING int16_t izbottom(int16_t) { return -1; }
// index files not built yet
QX_PENDING int16_t izseek(int16_t, const void *) { return -1; }
// index files not built yet
QX_PENDING int16_t izgo(int16_t, const void *, int32_t) { return -1; }
// index files not built yet
QX_PENDING int32_t izskip(int16_t, int32_t n) { return -n; }
// index files not built yet
QX_PENDING int16_t izadd(int16_t, const void *, int32_t) { return -1; }
// index files not built yet
QX_PENDING int16_t izremove(int16_t, const void *, int32_t) { return -1; }
// index files not built yet
QX_PENDING int16_t izreindex(int16_t) { return -1; }
// index files not built yet
QX_PENDING char *bzentry(int16_t) { return nullptr; }
// index files not built yet
QX_PENDING int16_t izselect(int16_t) { return -1; }

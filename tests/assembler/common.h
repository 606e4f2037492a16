/* Defines COMMON as 1. shared.h includes it twice, and redefining a macro with the same body is
   allowed. */
#define COMMON 1

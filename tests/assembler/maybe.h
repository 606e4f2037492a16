/* Defines MAYBE as 1. shared.h includes it only when SOMETHING_THE_COMPILER_MAY_DEFINE is not
   defined. */
#define MAYBE 1

// Tables computed with the libm builtins: GCC evaluates them in constant expressions, so the
// tables are built at compile time; clang does not, and fills them when the library loads.
#pragma once

#if defined(__clang__)
#define SONAVEL_LIBM_CONSTEXPR
#else
#define SONAVEL_LIBM_CONSTEXPR constexpr
#endif

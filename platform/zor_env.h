// Environment lookup of the host library.
//
// The host CAD application normally provides ZORGetEnv; when zormesh is built
// on its own this small layer answers from the process environment instead.
#pragma once

/// Looks up the environment variable `name`.
///
/// @param name  NUL-terminated variable name; null is answered with null.
/// @return the variable's value as a NUL-terminated string owned by the
///         environment (do not free it, do not keep it across changes of the
///         environment), or null when the variable is not set.
const char* ZORGetEnv(const char* name);

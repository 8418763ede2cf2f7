// The one export macro of zormesh. The shared library is compiled with hidden
// visibility; only declarations marked ZOR_EXPORT are visible to a host.
#pragma once

#if defined(_WIN32)
#  if defined(ZORMESH_BUILDING_LIBRARY)
#    define ZOR_EXPORT __declspec(dllexport)
#  else
#    define ZOR_EXPORT __declspec(dllimport)
#  endif
#else
#  define ZOR_EXPORT __attribute__((visibility("default")))
#endif

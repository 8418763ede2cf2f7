/*
 * Answers lookups from the process environment, a null or empty name counting as not set.
 */
#include "platform/zor_env.h"

#include <cstdlib>

const char* ZORGetEnv(const char* name) {
  if (name == nullptr || *name == '\0') return nullptr;
  return std::getenv(name);
}

// The page's assets are taken into the object file by the assembler's
// .incbin, from the paths the build found (ZORMESH_PAGE_* definitions):
// three.js is nearly a megabyte, which a generated C++ array literal would
// make the compiler chew through on every build, and the package's file is
// read where it is installed, never copied into the sources.

#include "view/page_assets.h"

// Defines the symbols NAME (the first byte of FILE) and NAME_end (one past
// its last byte), local to this object (hidden: nothing outside the program
// or module links them by name).
#define ZORMESH_EMBED_FILE(NAME, FILE)                \
  __asm__(".pushsection .rodata\n"                    \
          ".global " #NAME "\n"                       \
          ".hidden " #NAME "\n"                       \
          #NAME ":\n"                                 \
          ".incbin \"" FILE "\"\n"                    \
          ".global " #NAME "_end\n"                   \
          ".hidden " #NAME "_end\n"                   \
          #NAME "_end:\n"                             \
          ".byte 0\n"                                 \
          ".popsection\n");                           \
  extern "C" const char NAME[];                       \
  extern "C" const char NAME##_end[]

ZORMESH_EMBED_FILE(zormesh_page_three, ZORMESH_PAGE_THREE_JS);
ZORMESH_EMBED_FILE(zormesh_page_orbit_controls, ZORMESH_PAGE_ORBIT_CONTROLS_JS);
ZORMESH_EMBED_FILE(zormesh_page_template, ZORMESH_PAGE_TEMPLATE);
ZORMESH_EMBED_FILE(zormesh_page_viewer, ZORMESH_PAGE_VIEWER_JS);

namespace zormesh::view {

namespace {

std::string_view between(const char* begin, const char* end) {
  return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

}  // namespace

const PageAssets& pageAssets() {
  static const PageAssets assets{
      between(zormesh_page_three, zormesh_page_three_end),
      between(zormesh_page_orbit_controls, zormesh_page_orbit_controls_end),
      between(zormesh_page_template, zormesh_page_template_end),
      between(zormesh_page_viewer, zormesh_page_viewer_end),
  };
  return assets;
}

}  // namespace zormesh::view

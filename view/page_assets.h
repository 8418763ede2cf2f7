// The texts a mesh page is made of, built into the program: three.js and its
// orbit control from the installed three.js package, and the page's own
// template and viewer script from this folder.
#pragma once

#include <string_view>

namespace zormesh::view {

struct PageAssets {
  std::string_view three;          ///< three.min.js
  std::string_view orbitControls;  ///< examples/js/controls/OrbitControls.js
  std::string_view page;           ///< mesh_page.html, with its @NAME@ slots
  std::string_view viewer;         ///< mesh_viewer.js
};

/// The assets, read from the files at build time.
const PageAssets& pageAssets();

}  // namespace zormesh::view

#pragma once
// The status page: one HTML document with its style and script inside.
#include <string>

namespace corvantis {

struct StatusPage {
  std::string html;
  std::string style_hash;   // "sha256-…" of its one style element's text
  std::string script_hash;  // "sha256-…" of its one script element's text
};

// Returns the page with the hashes its Content-Security-Policy allows.
const StatusPage& status_page();

}  // namespace corvantis

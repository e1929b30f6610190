#pragma once
// A quick first reading of JSON text (RapidJSON's reader, several times faster than
// nlohmann's lexer) that hands its events to nlohmann's SAX interface. It takes only what it
// can read exactly as nlohmann's parser would; at anything else it stops, and the caller reads
// the text again with nlohmann's parser, which gives the exact value or error.
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace corvantis {

// Returns true when `text` is one JSON value nesting at most `max_depth` deep and every event
// of it went to `sax` as nlohmann's sax_parse would send it. Returns false when the quick
// reading stopped anywhere (bad text, too deep, a number or string it leaves to nlohmann, or
// `sax` refusing): the events sent so far are then to be thrown away. Never raises by itself.
bool quick_sax_parse(std::string_view text, nlohmann::json_sax<nlohmann::ordered_json>& sax, int max_depth);

// Returns the value of `text` as nlohmann's parse would give it, or nothing whenever
// quick_sax_parse returns false. Never raises.
std::optional<nlohmann::ordered_json> quick_parse(std::string_view text, int max_depth);

}  // namespace corvantis

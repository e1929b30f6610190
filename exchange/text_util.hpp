#pragma once
// Small text helpers shared across the program.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace corvantis {

// Returns `text` without surrounding blanks.
std::string trim(std::string_view text);
// Returns `text` with ASCII letters lower-cased.
std::string lower(std::string_view text);
// Returns the first `n` code points of UTF-8 text.
std::string first_code_points(const std::string& text, std::size_t n);
// Returns the last n Unicode code points of UTF-8 text (all of it when shorter).
std::string last_code_points(const std::string& text, std::size_t n);
// Returns the number of Unicode code points of UTF-8 text (continuation bytes not counted).
std::size_t code_point_count(const std::string& text);

// The most of an answer's text that is kept in the journal or printed (code points).
inline constexpr std::size_t kAnswerTextKept = 2000;
// Returns `text` when it has at most `n` code points; otherwise its first `n` code points, cut
// back to before a bracket left open ("(", "（", "[", "【"), followed by "…". Raises nothing.
std::string shorten_text(const std::string& text, std::size_t n);
// Returns `value` written with `decimals` digits after the point, correctly rounded from the
// exact binary value (ties to even), with a "." whatever the locale; whole at any magnitude.
std::string fixed(double value, int decimals);
// Returns the number of decimal text in C notation ("0.801", " 1e-3 ", "+2"), whatever the
// locale: blanks around it and a leading "+" are allowed. Nothing for any other text.
std::optional<double> parse_double(std::string_view text);
// Returns a JSON value as text: a string as it is, anything else in its JSON form.
std::string text_of(const nlohmann::ordered_json& value);
// Returns `text` with every control character (C0, DEL, C1), every Unicode direction mark or
// override (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) and the line and
// paragraph separators (U+2028, U+2029) replaced by "�", so
// that text from outside prints as what it is. Raises nothing.
std::string visible_text(std::string_view text);
// Returns every URL in `text` cut to its scheme and host (with the port): its user, password,
// path (which often holds a provider's API key) and query are left out. What every message,
// log line, window text and exception text shows of a URL or a proxy. Raises nothing.
std::string mask_url_credentials(std::string_view text);
// Returns one URL cut the same way: "scheme://host:port" ("" for text without a host).
std::string url_shown(std::string_view url);

}  // namespace corvantis

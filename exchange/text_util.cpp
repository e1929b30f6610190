/*
 * Helpers for trimming, cutting, converting and displaying text. Lengths count UTF-8 code points
 * while positions stay in bytes, so cuts in valid text fall between characters. Number conversions
 * use the charconv functions, which ignore the locale. The display helpers reduce URLs to scheme
 * and host, and replace control and direction characters with a visible mark.
 */
#include "exchange/text_util.hpp"

#include <charconv>

#include <algorithm>
#include <cstdio>

namespace corvantis {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string lower(std::string_view text) {
  std::string s(text);
  // The unsigned parameter matters: passing tolower a negative char is undefined.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Steps from lead byte to lead byte, whose top bits give the sequence length: 0xC3 starts two
// bytes and 0xE2 three. With n = 2, "aéb" is cut after 3 bytes.
std::string first_code_points(const std::string& text, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    unsigned char c = text[i];
    i += c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    ++count;
  }
  // A sequence broken off at the end can carry `i` past the text, hence the minimum.
  return text.substr(0, std::min(i, text.size()));
}

std::size_t code_point_count(const std::string& text) {
  std::size_t count = 0;
  // Counts the bytes that are not continuation bytes (binary 10xxxxxx), one for each character.
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

std::string last_code_points(const std::string& text, std::size_t n) {
  std::size_t i = text.size(), count = 0;
  while (i > 0 && count < n) {
    --i;
    // Counting only on a lead byte makes the walk stop at the start of a character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++count;
  }
  return text.substr(i);
}

// Text within `n` code points is returned untouched. Otherwise a bracket left open by the cut is
// dropped too: "Will X win (final round)" with n = 15 is first cut to "Will X win (fin" and ends
// as "Will X win…". The ellipsis comes on top of `n`.
std::string shorten_text(const std::string& text, std::size_t n) {
  std::string head = first_code_points(text, n);
  if (head.size() == text.size()) return text;
  // The last opening bracket without its closing one: cut before it.
  static const std::pair<std::string_view, std::string_view> kBrackets[] = {{"(", ")"}, {"（", "）"}, {"[", "]"}, {"【", "】"}};
  std::size_t cut = head.size();
  for (const auto& [open, close] : kBrackets) {
    const std::size_t at = head.rfind(open);
    if (at != std::string::npos && head.find(close, at) == std::string::npos) cut = std::min(cut, at);
  }
  head = trim(head.substr(0, cut));
  return head + "…";
}

std::string fixed(double value, int decimals) {
  // The largest double has 309 digits before the point, which leaves room for about 200 decimals.
  // Beyond that the fallback writes six.
  char buf[512];  // the longest double written in full with a few decimals
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return std::to_string(value);
  return std::string(buf, end);
}

// The whole text must be a number apart from outer blanks, so "1.5x" gives nothing, as does a
// value out of range. "inf" and "nan" are accepted, so the result need not be finite.
std::optional<double> parse_double(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  // from_chars does not take a leading plus sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || (text.front() == '-' && text.size() > 1 && text[1] == '+')) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) return std::nullopt;
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A string comes back without quotes or escapes; other values come back as their JSON text.
std::string text_of(const nlohmann::ordered_json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

namespace {

// The characters that end a URL in running text (a password may hold '/', '?' or '#', so the
// user info runs to the last '@' before one of these).
constexpr std::string_view kUrlEnd = "'\" <>()\r\n\t";

// Returns the host (with port) of the authority-and-rest `rest` of a URL: after the last '@'
// and before the first '/', '?' or '#' that follows it.
std::string_view host_of(std::string_view rest) {
  const std::size_t at = rest.rfind('@');
  if (at != std::string_view::npos) rest.remove_prefix(at + 1);
  return rest.substr(0, rest.find_first_of("/?#"));
}

}  // namespace

std::string url_shown(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(host_of(url));
  return std::string(url.substr(0, scheme + 3)) + std::string(host_of(url.substr(scheme + 3)));
}

std::string mask_url_credentials(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t scheme = text.find("://", pos);
    if (scheme == std::string_view::npos) break;
    const std::size_t start = scheme + 3;
    std::size_t end = start;
    while (end < text.size() && kUrlEnd.find(text[end]) == std::string_view::npos) ++end;
    out.append(text.substr(pos, start - pos));
    out.append(host_of(text.substr(start, end - start)));
    // Continues at the character that ended the URL, so that character is copied with the next
    // stretch.
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

std::string visible_text(std::string_view text) {
  static const std::string kMark = "\xEF\xBF\xBD";  // U+FFFD
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Covers newlines and tabs as well, so the result stays on one line.
    if (c < 0x20 || c == 0x7F) {
      out += kMark;
      continue;
    }
    if (c == 0xC2 && i + 1 < text.size()) {
      const unsigned char d = static_cast<unsigned char>(text[i + 1]);
      if (d >= 0x80 && d <= 0x9F) {  // U+0080 to U+009F
        out += kMark;
        // Skips the second byte, so a character gives one mark and not one for each byte.
        ++i;
        continue;
      }
    }
    if (c == 0xD8 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x9C) {  // U+061C
      out += kMark;
      ++i;
      continue;
    }
    if (c == 0xE2 && i + 2 < text.size()) {
      const unsigned char d = static_cast<unsigned char>(text[i + 1]), e = static_cast<unsigned char>(text[i + 2]);
      // Direction marks and overrides, and the line and paragraph separators U+2028 and U+2029
      // (a new line in a log view).
      const bool direction = (d == 0x80 && (e == 0x8E || e == 0x8F || (e >= 0xA8 && e <= 0xAE))) ||
                             (d == 0x81 && e >= 0xA6 && e <= 0xA9);
      // For example, E2 80 AE is U+202E and E2 81 A6 is U+2066. Other characters starting with E2,
      // such as the ellipsis, are copied byte by byte below.
      if (direction) {
        out += kMark;
        i += 2;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  return out;
}

}  // namespace corvantis

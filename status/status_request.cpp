/*
 * Parses the text parts of a status request: the target into a decoded path and query, the
 * Authorization value into its token, and a query value into a number. A malformed target raises
 * std::invalid_argument, while an absent or unusable token or number gives nullopt.
 */
#include "status/status_request.hpp"

#include <stdexcept>

namespace corvantis {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decoded(std::string_view text, bool plus_is_blank) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Two characters must follow the percent sign: "%41" passes and becomes 4 * 16 + 1 = 65,
      // 'A', while "%4" is refused before anything is read past the end.
      if (i + 2 >= text.size()) throw std::invalid_argument("bad escape");
      const int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
      if (high < 0 || low < 0) throw std::invalid_argument("bad escape");
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (c == '+' && plus_is_blank) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

StatusTarget parse_status_target(std::string_view target) {
  if (target.empty() || target.front() != '/') throw std::invalid_argument("target is not a path");
  if (target.size() > kMaxStatusTargetBytes) throw std::invalid_argument("target too long");
  for (unsigned char c : target)
    if (c < 0x21 || c == 0x7f) throw std::invalid_argument("control character in target");
  StatusTarget out;
  const std::size_t question = target.find('?');
  // A plus sign stays a plus in the path; only in the query does it stand for a blank.
  out.path = decoded(target.substr(0, question), false);
  if (question == std::string_view::npos) return out;
  std::string_view query = target.substr(question + 1);
  const std::size_t fragment = query.find('#');
  if (fragment != std::string_view::npos) query = query.substr(0, fragment);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    // Decoding comes after the split at '&' and '=', so an escaped "%26" inside a value stays part
    // of it instead of starting a new pair.
    std::string name = decoded(pair.substr(0, eq), true);
    std::string value = eq == std::string_view::npos ? "" : decoded(pair.substr(eq + 1), true);
    out.query.emplace(std::move(name), std::move(value));
  }
  return out;
}

std::optional<std::string> bearer_token(std::string_view authorization) {
  constexpr std::string_view kScheme = "bearer ";
  if (authorization.size() <= kScheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(authorization[i])) != kScheme[i]) return std::nullopt;
  std::string_view token = authorization.substr(kScheme.size());
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

std::optional<long long> whole_number(const StatusTarget& target, const std::string& name) {
  auto it = target.query.find(name);
  // The limit of 18 digits keeps the sum below within long long, whose largest value has 19
  // digits, so it cannot overflow. Signs and blanks are refused too.
  if (it == target.query.end() || it->second.empty() || it->second.size() > 18) return std::nullopt;
  long long v = 0;
  for (char c : it->second) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace corvantis

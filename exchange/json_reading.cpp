#include "exchange/json_reading.hpp"

#include <fstream>
#include <sstream>

#include "exchange/file_reading.hpp"
#include "exchange/quick_json.hpp"

namespace corvantis {
namespace {

// Not derived from std::exception, so no handler for library errors can take it for one.
struct TooDeep {};

// `byte` counts from 1 and includes the offending character, so the loop steps past it and the
// column is reduced by one. For "{x" with byte 2 the column reaches 3 and 2 is reported; right
// after a line break it stays 1.
std::string position_text(std::string_view text, std::size_t byte) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < byte && i < text.size(); ++i) {
    if (text[i] == '\n') ++line, column = 1;
    else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;  // count characters, not bytes
  }
  return "第 " + std::to_string(line) + " 行，第 " + std::to_string(column > 1 ? column - 1 : 1) + " 列";
}

}  // namespace

nlohmann::ordered_json parse_json_bounded(std::string_view text, int max_depth) {
  // The move hands over the parsed tree; returning *quick would copy it.
  if (std::optional<nlohmann::ordered_json> quick = quick_parse(text, max_depth)) return std::move(*quick);
  return parse_json_plain(text, max_depth);
}

nlohmann::ordered_json parse_json_plain(std::string_view text, int max_depth) {
  using json = nlohmann::ordered_json;
  json::parser_callback_t limit = [max_depth](int depth, json::parse_event_t event, json&) {
    // The outermost container starts at depth 0. With max_depth 2, [[1]] passes and the third
    // bracket of [[[1]]] throws. Returning false would only drop the value and go on parsing.
    if (depth >= max_depth && (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start))
      throw TooDeep{};
    return true;
  };
  try {
    return json::parse(text.begin(), text.end(), limit);
  } catch (const TooDeep&) {
    throw JsonReadError("JSON 嵌套超过 " + std::to_string(max_depth) + " 层，不予处理");
  } catch (const json::parse_error& e) {
    // parse_error derives from json::exception, so this handler must stand before the general one.
    throw JsonReadError("JSON 格式错误: " + position_text(text, e.byte));
  } catch (const json::exception&) {
    throw JsonReadError("JSON 中的数字超出范围");  // 1e400 and the like
  }
}

// Only emptiness counts for text, so "0" and "false" are true. NaN is true as well, since it
// differs from 0.0.
bool json_truthy(const nlohmann::ordered_json& v) {
  switch (v.type()) {
    case nlohmann::ordered_json::value_t::null: return false;
    case nlohmann::ordered_json::value_t::boolean: return v.get<bool>();
    case nlohmann::ordered_json::value_t::number_integer: return v.get<std::int64_t>() != 0;
    case nlohmann::ordered_json::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
    case nlohmann::ordered_json::value_t::number_float: return v.get<double>() != 0.0;
    case nlohmann::ordered_json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case nlohmann::ordered_json::value_t::array:
    case nlohmann::ordered_json::value_t::object: return !v.empty();
    default: return true;
  }
}

nlohmann::ordered_json read_json_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (const auto size = std::filesystem::file_size(path, ec); !ec && size > kMaxJsonFileBytes)
    throw std::runtime_error(path.string() + " is larger than " + std::to_string(kMaxJsonFileBytes >> 20) +
                             " MB: not read (a configuration file is a few KB)");
  // Only a regular file, within the bound: a link to /dev/zero or a FIFO is refused at once.
  const std::string text = read_regular_file(path, kMaxJsonFileBytes);
  if (text.starts_with("\xEF\xBB\xBF"))
    throw std::runtime_error("Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)");
  return parse_json_bounded(text);
}

}  // namespace corvantis

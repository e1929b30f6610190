#include "exchange/quick_json.hpp"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <charconv>
#include <cstdint>
#include <string>

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;

// Hands RapidJSON's events to a sink with nlohmann's SAX operations. Numbers arrive as their
// text and are typed as nlohmann's lexer types them: a number without fraction or exponent is
// unsigned (or, with a minus, signed) while it fits 64 bits and a double beyond that.
template <class Sink>
class Relay : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Relay<Sink>> {
 public:
  Relay(Sink& sink, int max_depth) : sink_(sink), max_depth_(max_depth) {}

  bool Null() { return sink_.null(); }
  bool Bool(bool b) { return sink_.boolean(b); }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    const char* end = text + length;
    if (std::string_view(text, length).find_first_of(".eE") == std::string_view::npos) {
      if (*text == '-') {
        std::int64_t v = 0;
        if (auto [p, ec] = std::from_chars(text, end, v); ec == std::errc() && p == end) return sink_.number_integer(v);
      } else {
        std::uint64_t v = 0;
        if (auto [p, ec] = std::from_chars(text, end, v); ec == std::errc() && p == end) return sink_.number_unsigned(v);
      }
    }
    double d = 0;
    auto [p, ec] = std::from_chars(text, end, d);
    if (ec != std::errc() || p != end) return false;  // out of range either way: nlohmann's call
    number_text_.assign(text, length);
    return sink_.number_float(d, number_text_);
  }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    if (!take(text, length)) return false;
    return sink_.string(text_);
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    if (!take(text, length)) return false;
    return sink_.key(text_);
  }
  bool StartObject() { return open() && sink_.start_object(static_cast<std::size_t>(-1)); }
  bool EndObject(rapidjson::SizeType) {
    --depth_;
    return sink_.end_object();
  }
  bool StartArray() { return open() && sink_.start_array(static_cast<std::size_t>(-1)); }
  bool EndArray(rapidjson::SizeType) {
    --depth_;
    return sink_.end_array();
  }

 private:
  // Enters one more level; false past the bound (the text is then left to nlohmann).
  bool open() {
    if (depth_ >= max_depth_) return false;
    ++depth_;
    return true;
  }

  // Copies a decoded string. RapidJSON writes a lone low surrogate escape (\uDC00) as if it
  // were a character; nlohmann refuses it, so such a string is left to nlohmann. The raw text
  // was checked as UTF-8, so these bytes can only have come from an escape.
  bool take(const char* text, rapidjson::SizeType length) {
    for (rapidjson::SizeType i = 0; i + 1 < length; ++i)
      if (static_cast<unsigned char>(text[i]) == 0xED && static_cast<unsigned char>(text[i + 1]) >= 0xA0) return false;
    text_.assign(text, length);
    return true;
  }

  Sink& sink_;
  int max_depth_;
  int depth_ = 0;
  std::string text_, number_text_;
};

template <class Sink>
bool relay_parse(std::string_view text, Sink& sink, int max_depth) {
  constexpr unsigned kFlags =
      rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag;
  rapidjson::MemoryStream stream(text.data(), text.size());
  Relay<Sink> relay(sink, max_depth);
  rapidjson::Reader reader;
  return !reader.Parse<kFlags>(stream, relay).IsError();
}

}  // namespace

bool quick_sax_parse(std::string_view text, nlohmann::json_sax<json>& sax, int max_depth) {
  return relay_parse(text, sax, max_depth);
}

std::optional<json> quick_parse(std::string_view text, int max_depth) {
  json value;
  nlohmann::detail::json_sax_dom_parser<json> dom(value, false);
  if (!relay_parse(text, dom, max_depth) || dom.is_errored()) return std::nullopt;
  return value;
}

}  // namespace corvantis

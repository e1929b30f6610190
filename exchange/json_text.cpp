/*
 * Writes a JSON value as text by walking it recursively, with a Style that sets separators,
 * indentation and escaping. The public functions differ only in the Style they pass to render.
 * Keys and strings are decoded one code point at a time, so invalid UTF-8 raises
 * std::invalid_argument instead of reaching the output. All levels append to one string owned by
 * render, and a throw discards it, so a caller never gets partial text.
 */
#include "exchange/json_text.hpp"

#include <cstdio>
#include <stdexcept>

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;

struct Style {
  const char* item_sep;
  const char* key_sep;
  int indent;  // < 0: no line breaks
  bool ascii_only;
  const char* newline;
};

void append_u_escape(std::string& out, unsigned cp) {
  // Six characters and the terminator fit as long as cp is at most 0xffff; append_string splits
  // larger ones first.
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", cp);
  out += buf;
}

// Decodes one UTF-8 sequence starting at s[i]; advances i.
unsigned next_code_point(const std::string& s, std::size_t& i) {
  // The cast keeps bytes from 0x80 on positive where char is signed; the mask tests below rely on
  // that.
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned c = byte(i);
  int extra = 0;
  unsigned cp = 0;
  if (c < 0x80) {
    ++i;
    return c;
  } else if ((c & 0xe0) == 0xc0) {
    extra = 1, cp = c & 0x1f;
  } else if ((c & 0xf0) == 0xe0) {
    extra = 2, cp = c & 0x0f;
  } else if ((c & 0xf8) == 0xf0) {
    extra = 3, cp = c & 0x07;
  } else {
    throw std::invalid_argument("invalid UTF-8 in JSON text");
  }
  // i + extra is the index of the last byte needed. A three-byte lead with one byte after it gives
  // 0 + 2 >= 2 and throws before anything past the end is read.
  if (i + extra >= s.size()) throw std::invalid_argument("truncated UTF-8 in JSON text");
  for (int k = 1; k <= extra; ++k) {
    unsigned b = byte(i + k);
    if ((b & 0xc0) != 0x80) throw std::invalid_argument("invalid UTF-8 in JSON text");
    // Each continuation byte adds six bits: C3 A9 starts as 0x03 and becomes 0x03 << 6 | 0x29 =
    // 0xE9.
    cp = cp << 6 | (b & 0x3f);
  }
  // Smallest value that needs each length, indexed by `extra`. It refuses overlong forms: C0 80
  // decodes to 0, below 0x80. Surrogates and values above U+10FFFF are refused with them.
  static constexpr unsigned min_for[] = {0, 0x80, 0x800, 0x10000};
  if (cp < min_for[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
    throw std::invalid_argument("invalid UTF-8 in JSON text");
  i += extra + 1;
  return cp;
}

void append_string(std::string& out, const std::string& s, bool ascii_only) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t start = i;
    unsigned cp = next_code_point(s, i);
    switch (cp) {
      // `continue` goes to the next round of the while loop, past the general handling under the
      // switch.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (cp < 0x20) {
      append_u_escape(out, cp);
    } else if (ascii_only && cp >= 0x7f) {
      if (cp > 0xffff) {
        unsigned v = cp - 0x10000;
        append_u_escape(out, 0xd800 + (v >> 10));
        append_u_escape(out, 0xdc00 + (v & 0x3ff));
      } else {
        append_u_escape(out, cp);
      }
    } else {
      // Copies the original bytes from start up to i, which next_code_point has moved past the
      // character.
      out.append(s, start, i - start);
    }
  }
  out += '"';
}

void write(std::string& out, const json& v, const Style& st, int depth) {
  // Call only with indent >= 0: a negative product would turn into a huge std::size_t.
  auto line_break = [&](int level) {
    out += st.newline;
    out.append(static_cast<std::size_t>(st.indent * level), ' ');
  };
  switch (v.type()) {
    case json::value_t::object: {
      // Empty containers stay on one line in the indented forms too.
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += st.item_sep;
        first = false;
        if (st.indent >= 0) line_break(depth + 1);
        append_string(out, it.key(), st.ascii_only);
        out += st.key_sep;
        write(out, it.value(), st, depth + 1);
      }
      // The closing bracket lines up with the line that opened the container, one level above its
      // members.
      if (st.indent >= 0) line_break(depth);
      out += '}';
      return;
    }
    case json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += st.item_sep;
        first = false;
        if (st.indent >= 0) line_break(depth + 1);
        write(out, e, st, depth + 1);
      }
      if (st.indent >= 0) line_break(depth);
      out += ']';
      return;
    }
    case json::value_t::string:
      append_string(out, v.get_ref<const std::string&>(), st.ascii_only);
      return;
    default:
      out += v.dump();  // null, booleans and numbers in their shortest form
      return;
  }
}

std::string render(const json& v, const Style& st) {
  std::string out;
  write(out, v, st, 0);
  return out;
}

}  // namespace

// The value {"a":[1,2]} comes out as {"a":[1,2]} here and as {"a": [1, 2]} from json_spaced.
std::string json_compact(const json& value) { return render(value, {",", ":", -1, true, "\n"}); }
std::string json_spaced(const json& value) { return render(value, {", ", ": ", -1, true, "\n"}); }
std::string json_indented_ascii(const json& value) { return render(value, {",", ": ", 2, true, "\n"}); }
std::string json_indented_utf8(const json& value, const std::string& newline) {
  // Style keeps only the pointer, which is valid because `newline` outlives the call to render.
  return render(value, {",", ": ", 2, false, newline.c_str()});
}

}  // namespace corvantis

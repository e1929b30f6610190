/*
 * Encodes bytes as Base64 and decodes them in a lenient and a strict form. Both decoders collect
 * up to four 6-bit values in a group and hand it to flush_group(), which writes the bytes. They
 * differ in what they do with stray characters and misplaced padding: the lenient one skips much
 * of it, the strict one raises Base64Error.
 */
#include "exchange/base64.hpp"

namespace corvantis {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int standard_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Takes 2 to 4 values and writes count - 1 bytes, with missing values read as zero. "QQ==" has the
// values 16 and 16: 16 << 18 | 16 << 12 is 4259840, whose top byte is 65, "A".
void flush_group(Bytes& out, const int* group, int count) {
  std::uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits = bits << 6 | static_cast<std::uint32_t>(i < count ? group[i] : 0);
  out.push_back(static_cast<std::uint8_t>(bits >> 16));
  if (count > 2) out.push_back(static_cast<std::uint8_t>(bits >> 8));
  if (count > 3) out.push_back(static_cast<std::uint8_t>(bits));
}

}  // namespace

Bytes lenient_base64_decode(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) throw Base64Error("string argument should contain only ASCII characters");
  // The length counts characters that are later skipped. "QQ" becomes "QQ==" and decodes, while
  // "QQ" plus a newline gains a single "=" and ends as incorrect padding.
  std::string padded(text);
  while (padded.size() % 4 != 0) padded += '=';

  Bytes out;
  int group[4];
  int count = 0;  // data characters in the current group
  int pads = 0;   // padding counted since the group's last data character
  std::size_t data_chars = 0;
  for (unsigned char c : padded) {
    if (c == '=') {
      // ++pads runs only when the group holds two or more values, so an earlier "=" is not
      // counted. Two values need two pads and three need one; text after that is ignored.
      if (count >= 2 && count + ++pads >= 4) {
        flush_group(out, group, count);
        return out;
      }
      continue;
    }
    int v = standard_value(c);
    if (v < 0) continue;
    // Data after a lone "=" continues the group, so its padding count starts again.
    pads = 0;
    ++data_chars;
    group[count++] = v;
    if (count == 4) {
      flush_group(out, group, 4);
      count = 0;
    }
  }
  // One character carries 6 bits, too few for a byte, hence an error distinct from missing
  // padding.
  if (count == 1)
    throw Base64Error("Invalid base64-encoded string: number of data characters (" + std::to_string(data_chars) +
                      ") cannot be 1 more than a multiple of 4");
  if (count != 0) throw Base64Error("Incorrect padding");
  return out;
}

std::string base64_encode(const std::uint8_t* data, std::size_t size, bool url_safe) {
  const char* alphabet = url_safe ? kUrlSafe : kStandard;
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((size + 2) / 3 * 4);
  for (std::size_t i = 0; i < size; i += 3) {
    std::uint32_t bits = static_cast<std::uint32_t>(data[i]) << 16;
    if (i + 1 < size) bits |= static_cast<std::uint32_t>(data[i + 1]) << 8;
    if (i + 2 < size) bits |= data[i + 2];
    out += alphabet[bits >> 18 & 63];
    out += alphabet[bits >> 12 & 63];
    out += i + 1 < size ? alphabet[bits >> 6 & 63] : '=';
    out += i + 2 < size ? alphabet[bits & 63] : '=';
  }
  return out;
}

Bytes strict_base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) throw Base64Error("Base64 text length is not a multiple of 4");
  Bytes out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int group[4];
    int count = 0;
    for (int j = 0; j < 4; ++j) {
      unsigned char c = text[i + j];
      bool last_group = i + 4 == text.size();
      // Padding is accepted in the last group alone, at the fourth place, or at the third if the
      // fourth is "=" too. Elsewhere "=" falls through to the invalid character error, so "QQ=Q"
      // is refused.
      if (c == '=' && last_group && j >= 2 && (j == 3 || text[i + 3] == '=')) break;
      int v = standard_value(c);
      if (v < 0) throw Base64Error("invalid character in Base64 text");
      group[count++] = v;
    }
    flush_group(out, group, count);
  }
  return out;
}

}  // namespace corvantis

/*
 * Packs struct fields into consecutive 32-byte words and hashes them; the caller must append
 * fields in the order the type declares them, since nothing here checks it.
 */
#include "exchange/eip712.hpp"

#include "exchange/keccak.hpp"

namespace corvantis {

StructEncoder::StructEncoder(const Hash32& type_hash) {
  // Room for the type hash and 13 fields, 448 bytes; a longer struct still works but reallocates.
  buf_.reserve(32 * 14);
  word(type_hash);
}

StructEncoder& StructEncoder::word(const Hash32& w) {
  buf_.insert(buf_.end(), w.begin(), w.end());
  return *this;
}

StructEncoder& StructEncoder::uint(const Uint256& v) {
  std::size_t at = buf_.size();
  buf_.resize(at + 32);
  write_word(buf_.data() + at, v);
  return *this;
}

StructEncoder& StructEncoder::address(const Address& a) {
  buf_.insert(buf_.end(), 12, 0);
  buf_.insert(buf_.end(), a.begin(), a.end());
  return *this;
}

StructEncoder& StructEncoder::string(std::string_view s) { return word(keccak256(s)); }

Hash32 StructEncoder::hash() const { return keccak256(buf_); }

Hash32 eip712_digest(const Hash32& domain_separator, const Hash32& struct_hash) {
  std::uint8_t buf[66];
  buf[0] = 0x19;
  buf[1] = 0x01;
  std::copy(domain_separator.begin(), domain_separator.end(), buf + 2);
  // Two prefix bytes put the second hash at 2 + 32 = 34, ending at 66.
  std::copy(struct_hash.begin(), struct_hash.end(), buf + 34);
  return keccak256(buf, sizeof buf);
}

}  // namespace corvantis

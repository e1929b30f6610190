// Reading one log's shared fields: every field checked, nothing taken on trust.
#include "exchange/event_log.hpp"

#include <stdexcept>

#include "exchange/abi_calls.hpp"
#include "exchange/bytes.hpp"
#include "exchange/chain_rpc.hpp"
#include "exchange/eth_address.hpp"
#include "exchange/keccak.hpp"
#include "exchange/text_util.hpp"

namespace corvantis {

using json = nlohmann::ordered_json;

namespace {

const std::string& text_field(const json& log, const char* name) {
  auto it = log.find(name);
  if (it == log.end() || !it->is_string()) untrusted_log(std::string(name) + " missing or not text");
  return it->get_ref<const std::string&>();
}

bool is_hex_of_length(const std::string& s, std::size_t digits) {
  return s.size() == 2 + digits && s.starts_with("0x") && s.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos;
}

// Returns the 32-byte words of event data ("0x" + a multiple of 64 hex digits).
std::vector<std::string> data_words(const std::string& data) {
  if (data.size() < 2 || !data.starts_with("0x") || (data.size() - 2) % 64 != 0 ||
      data.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos)
    untrusted_log("data is not a sequence of 32-byte words");
  std::vector<std::string> words;
  for (std::size_t at = 2; at < data.size(); at += 64) words.push_back("0x" + data.substr(at, 64));
  return words;
}

// Returns the number a word holds, checked to be small enough to be an offset or a length.
std::size_t small_word(const std::string& word, std::size_t limit) {
  const BigInt v = read_abi_word(word);
  if (v > limit) untrusted_log("an offset or length is out of range");
  return static_cast<std::size_t>(v);
}

}  // namespace

std::string event_topic(std::string_view signature) { return to_hex_0x(keccak256(signature)); }

std::string address_topic(const std::string& address) {
  const Address a = parse_address(address);
  return "0x" + std::string(24, '0') + to_hex(a.data(), a.size());
}

std::string block_quantity(std::uint64_t v) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), digits[v % 16]);
    v /= 16;
  } while (v);
  return "0x" + out;
}

void untrusted_log(const std::string& what) { throw RpcAnswerError("eth_getLogs answer: " + what); }

EventLog read_event_log(const json& log, std::uint64_t from_block, std::uint64_t to_block) {
  if (!log.is_object()) untrusted_log("a log is not an object");
  if (auto removed = log.find("removed"); removed != log.end() && (!removed->is_boolean() || removed->get<bool>()))
    untrusted_log("a log was removed by a reorganisation");
  EventLog out;
  out.contract = lower(text_field(log, "address"));
  if (!is_address_text(out.contract)) untrusted_log("a log's address is not an address");
  auto topics = log.find("topics");
  if (topics == log.end() || !topics->is_array() || topics->empty() || topics->size() > 4) untrusted_log("a log's topics are missing");
  for (const json& t : *topics) {
    if (!t.is_string() || !is_hex_of_length(t.get_ref<const std::string&>(), 64)) untrusted_log("a topic is not a 32-byte word");
    out.topics.push_back(lower(t.get<std::string>()));
  }
  out.tx_hash = lower(text_field(log, "transactionHash"));
  if (!is_hex_of_length(out.tx_hash, 64)) untrusted_log("a transaction hash is not 32 bytes");
  try {
    out.block = read_quantity(text_field(log, "blockNumber"));
    out.log_index = read_quantity(text_field(log, "logIndex"));
  } catch (const std::invalid_argument&) {
    untrusted_log("a block number or log index is not a quantity");
  }
  if (out.block < from_block || out.block > to_block) untrusted_log("a log lies outside the blocks asked for");
  out.words = data_words(text_field(log, "data"));
  return out;
}

std::string address_in_word(const std::string& word) {
  if (!is_hex_of_length(word, 64) || word.compare(2, 24, std::string(24, '0')) != 0) untrusted_log("an address topic is not a padded address");
  return lower(std::string("0x") + word.substr(26));
}

std::vector<BigInt> uint_array_at(const std::vector<std::string>& words, std::size_t offset_word) {
  if (offset_word >= words.size()) untrusted_log("an array offset is missing");
  const std::size_t offset = small_word(words[offset_word], words.size() * 32);
  if (offset % 32 != 0) untrusted_log("an array offset is not word-aligned");
  const std::size_t at = offset / 32;
  if (at >= words.size()) untrusted_log("an array offset is past the data");
  const std::size_t length = small_word(words[at], words.size());
  if (at + 1 + length > words.size()) untrusted_log("an array runs past the data");
  std::vector<BigInt> out;
  for (std::size_t i = 0; i < length; ++i) out.push_back(read_abi_word(words[at + 1 + i]));
  return out;
}

}  // namespace corvantis

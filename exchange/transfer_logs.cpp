// Reading transfer events: every field checked, nothing taken on trust.
#include "exchange/transfer_logs.hpp"

#include <stdexcept>

#include "exchange/abi_calls.hpp"
#include "exchange/bytes.hpp"
#include "exchange/eth_address.hpp"
#include "exchange/keccak.hpp"
#include "exchange/text_util.hpp"

namespace corvantis {

using json = nlohmann::ordered_json;

namespace {

// The signature must be in canonical form, with no spaces or parameter names, since one different
// character gives another hash and the filter would match nothing.
std::string topic_of(std::string_view signature) {
  const Hash32 h = keccak256(signature);
  return "0x" + to_hex(h.data(), h.size());
}

// Pads the 20-byte address on the left to a 32-byte topic: 24 zero digits plus 40 address digits
// make 64. This is the form in which indexed addresses appear in logs, and the one
// address_in_word() undoes.
std::string address_topic(const std::string& wallet) {
  const Address a = parse_address(wallet);
  return "0x" + std::string(24, '0') + to_hex(a.data(), a.size());
}

std::string quantity_text(std::uint64_t v) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The loop body runs at least once, so 0 gives "0x0" rather than a bare "0x". Digits are
  // inserted at the front, without leading zeros: 26 yields "a", then "1", hence "0x1a".
  do {
    out.insert(out.begin(), digits[v % 16]);
    v /= 16;
  } while (v);
  return "0x" + out;
}

// Being noreturn, it lets the checks below go straight on to use what they tested, with no return
// after the call.
[[noreturn]] void untrusted(const std::string& what) { throw RpcAnswerError("eth_getLogs answer: " + what); }

const std::string& text_field(const json& log, const char* name) {
  auto it = log.find(name);
  if (it == log.end() || !it->is_string()) untrusted(std::string(name) + " missing or not text");
  return it->get_ref<const std::string&>();
}

// `digits` excludes the prefix, so a 32-byte word has 64 digits and 66 characters. Digits of
// either case pass, but the prefix must be a lower-case "0x".
bool is_hex_of_length(const std::string& s, std::size_t digits) {
  return s.size() == 2 + digits && s.starts_with("0x") && s.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos;
}

// Returns the address held by a 32-byte topic or word (its first 12 bytes zero).
std::string address_in_word(const std::string& word) {
  // Nonzero padding is refused rather than dropped, as cutting it off would turn a different word
  // into a plausible address. Position 26 skips "0x" and the 24 zeros, leaving 40 digits.
  if (!is_hex_of_length(word, 64) || word.compare(2, 24, std::string(24, '0')) != 0) untrusted("an address topic is not a padded address");
  return lower(std::string("0x") + word.substr(26));
}

// Returns the 32-byte words of event data ("0x" + a multiple of 64 hex digits).
std::vector<std::string> data_words(const std::string& data) {
  // Plain "0x" passes and gives no words; the event branches then decide whether their count fits.
  if (data.size() < 2 || !data.starts_with("0x") || (data.size() - 2) % 64 != 0 ||
      data.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos)
    untrusted("data is not a sequence of 32-byte words");
  std::vector<std::string> words;
  for (std::size_t at = 2; at < data.size(); at += 64) words.push_back("0x" + data.substr(at, 64));
  return words;
}

// Returns the number a word holds, checked to be small enough to be an offset or a length.
std::size_t small_word(const std::string& word, std::size_t limit) {
  const BigInt v = read_abi_word(word);
  // Compared while still a BigInt, because narrowing first could wrap a huge value into a small
  // one. The limit itself is allowed, so callers still check the exact bounds.
  if (v > limit) untrusted("an offset or length is out of range");
  return static_cast<std::size_t>(v);
}

// Returns the uint256[] at byte offset `offset` of the data's words.
std::vector<BigInt> uint_array(const std::vector<std::string>& words, std::size_t offset) {
  // Offsets count bytes from the start of the data, and the word found there holds the array's
  // length. For ids [5,7] and values [1,2] the eight words are 64, 160, 2, 5, 7, 2, 1, 2. Offset
  // 64 leads to word 2 and reads words 3 and 4; offset 160 leads to word 5 and reads words 6 and
  // 7.
  if (offset % 32 != 0) untrusted("an array offset is not word-aligned");
  const std::size_t at = offset / 32;
  if (at >= words.size()) untrusted("an array offset is past the data");
  const std::size_t length = small_word(words[at], words.size());
  // The length is already limited to the number of words, so this sum cannot overflow. In the
  // example the second array gives 5 + 1 + 2 = 8, which just fits.
  if (at + 1 + length > words.size()) untrusted("an array runs past the data");
  std::vector<BigInt> out;
  for (std::size_t i = 0; i < length; ++i) out.push_back(read_abi_word(words[at + 1 + i]));
  return out;
}

}  // namespace

const std::string kErc20TransferTopic = topic_of("Transfer(address,address,uint256)");
const std::string kErc1155TransferSingleTopic = topic_of("TransferSingle(address,address,address,uint256,uint256)");
const std::string kErc1155TransferBatchTopic = topic_of("TransferBatch(address,address,address,uint256[],uint256[])");

std::vector<RpcCall> transfer_log_calls(const ChainSettings& settings, const std::string& wallet, std::uint64_t from_block,
                                        std::uint64_t to_block) {
  if (from_block > to_block) throw std::invalid_argument("an empty block range");
  const std::string me = address_topic(wallet);
  // Each call asks for one contract and one topic filter over the same inclusive block range. The
  // filter is the single element of the parameter array, as eth_getLogs expects.
  auto call = [&](const std::string& contract, json topics) {
    json filter = {{"fromBlock", quantity_text(from_block)}, {"toBlock", quantity_text(to_block)},
                   {"address", lower(contract)}, {"topics", std::move(topics)}};
    return RpcCall{"eth_getLogs", json::array({std::move(filter)})};
  };
  // Topics match by position and null matches anything. An ERC-20 Transfer has the sender in the
  // second topic and the receiver in the third, and topics within one filter must all match, so
  // sent and received need separate calls. A transfer from the wallet to itself is found by both.
  std::vector<RpcCall> calls = {call(settings.usdt_contract, json::array({kErc20TransferTopic, me})),
                                call(settings.usdt_contract, json::array({kErc20TransferTopic, nullptr, me}))};
  if (!settings.outcome_token_contract.empty()) {
    // A nested list means either topic may match, so one call covers single and batch transfers.
    // ERC-1155 puts the operator in the second topic, which moves sender and receiver one place
    // further than in ERC-20.
    const json kinds = json::array({kErc1155TransferSingleTopic, kErc1155TransferBatchTopic});
    calls.push_back(call(settings.outcome_token_contract, json::array({kinds, nullptr, me})));
    calls.push_back(call(settings.outcome_token_contract, json::array({kinds, nullptr, nullptr, me})));
  }
  return calls;
}

// One bad log rejects the whole result, since leaving it out silently would make the record look
// complete. The general checks apply to every log, including those whose contract or kind is then
// skipped.
std::vector<TransferEvent> read_transfer_logs(const json& result, const ChainSettings& settings, std::uint64_t from_block,
                                              std::uint64_t to_block) {
  if (!result.is_array()) untrusted("the result is not a list");
  const std::string usdt = lower(settings.usdt_contract), outcome = lower(settings.outcome_token_contract);
  std::vector<TransferEvent> out;
  for (const json& log : result) {
    if (!log.is_object()) untrusted("a log is not an object");
    // An absent flag counts as not removed, but a value that is not a boolean is refused just like
    // true.
    if (auto removed = log.find("removed"); removed != log.end() && (!removed->is_boolean() || removed->get<bool>()))
      untrusted("a log was removed by a reorganisation");
    const std::string contract = lower(text_field(log, "address"));
    if (!is_address_text(contract)) untrusted("a log's address is not an address");
    // At least one topic is required because topics[0] selects the event below; the EVM allows no
    // more than four per log.
    auto topics_it = log.find("topics");
    if (topics_it == log.end() || !topics_it->is_array() || topics_it->empty() || topics_it->size() > 4)
      untrusted("a log's topics are missing");
    std::vector<std::string> topics;
    for (const json& t : *topics_it) {
      if (!t.is_string() || !is_hex_of_length(t.get_ref<const std::string&>(), 64)) untrusted("a topic is not a 32-byte word");
      topics.push_back(lower(t.get<std::string>()));
    }
    TransferEvent base;
    base.tx_hash = lower(text_field(log, "transactionHash"));
    if (!is_hex_of_length(base.tx_hash, 64)) untrusted("a transaction hash is not 32 bytes");
    try {
      // A malformed quantity raises std::invalid_argument, which is translated so that callers see
      // it as a bad answer and not as a bad argument of their own.
      base.block = read_quantity(text_field(log, "blockNumber"));
      base.log_index = read_quantity(text_field(log, "logIndex"));
    } catch (const std::invalid_argument&) {
      untrusted("a block number or log index is not a quantity");
    }
    if (base.block < from_block || base.block > to_block) untrusted("a log lies outside the blocks asked for");
    const std::vector<std::string> words = data_words(text_field(log, "data"));
    if (contract == usdt && topics[0] == kErc20TransferTopic) {
      // The two indexed addresses and the signature make three topics; the amount is the only data
      // word.
      if (topics.size() != 3 || words.size() != 1) untrusted("a Transfer event is not of its form");
      base.from = address_in_word(topics[1]);
      base.to = address_in_word(topics[2]);
      base.amount = read_abi_word(words[0]);
      out.push_back(std::move(base));
    } else if (!outcome.empty() && contract == outcome && topics[0] == kErc1155TransferSingleTopic) {
      // The operator in topics[1] is checked as a 32-byte word but not kept. The data holds the
      // token id first, then the amount.
      if (topics.size() != 4 || words.size() != 2) untrusted("a TransferSingle event is not of its form");
      base.from = address_in_word(topics[2]);
      base.to = address_in_word(topics[3]);
      base.token_id = decimal_text(read_abi_word(words[0]));
      base.amount = read_abi_word(words[1]);
      out.push_back(std::move(base));
    } else if (!outcome.empty() && contract == outcome && topics[0] == kErc1155TransferBatchTopic) {
      if (topics.size() != 4 || words.size() < 2) untrusted("a TransferBatch event is not of its form");
      // The first two words are byte offsets to the arrays, so their limit is the data's size in
      // bytes. uint_array() then rejects an offset equal to that size, as no length word lies
      // there.
      const std::vector<BigInt> ids = uint_array(words, small_word(words[0], words.size() * 32));
      const std::vector<BigInt> values = uint_array(words, small_word(words[1], words.size() * 32));
      if (ids.size() != values.size()) untrusted("a TransferBatch has as many ids as values");
      for (std::size_t i = 0; i < ids.size(); ++i) {
        // Every token of a batch shares its transaction hash and log index, so those two alone do
        // not identify an event returned here. Empty arrays add no events.
        TransferEvent e = base;
        e.from = address_in_word(topics[2]);
        e.to = address_in_word(topics[3]);
        e.token_id = decimal_text(ids[i]);
        e.amount = values[i];
        out.push_back(std::move(e));
      }
    }
  }
  return out;
}

// Matches any of the phrases anywhere in the text, ignoring case: "Block range exceeds 2000"
// counts through "block range". The match is broad because nodes word this error differently.
bool says_range_too_large(const std::string& error_text) {
  const std::string t = lower(error_text);
  for (const char* words : {"range too large", "too large", "too many results", "limit exceeded", "query returned more than",
                            "block range", "exceed maximum block range"})
    if (t.find(words) != std::string::npos) return true;
  return false;
}

}  // namespace corvantis

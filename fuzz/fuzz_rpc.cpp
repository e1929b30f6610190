// An answer of the chain's JSON-RPC endpoint: a batch of results, the words and quantities read
// from them, a list of transfer logs, a list of the exchange's fill events, and a block's number
// and time.
#include "exchange/abi_calls.hpp"
#include "exchange/chain_rpc.hpp"
#include "exchange/fill_logs.hpp"
#include "exchange/json_reading.hpp"
#include "exchange/transfer_logs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvantis;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::size_t calls : {1u, 2u, 3u}) {
    try {
      for (const std::string& result : read_batch_answer(text, calls)) {
        try {
          read_abi_word(result);
        } catch (const std::invalid_argument&) {
        }
        try {
          read_quantity(result);
        } catch (const std::invalid_argument&) {
        }
      }
    } catch (const RpcAnswerError&) {
    }
  }
  try {
    const ChainSettings settings{"https://node.example", "0x55d398326f99059fF775485246999027B3197955",
                                 "0x5F0b5B0f1fa5f26fCe30a6F5D29a4d6E5bD0C2A1", ""};
    for (const TransferEvent& e : read_transfer_logs(parse_json_bounded(text), settings, 0, ~0ull))
      if (e.amount < 0 || e.from.size() != 42 || e.to.size() != 42) __builtin_trap();
  } catch (const RpcAnswerError&) {
  } catch (const JsonReadError&) {
  }
  try {
    for (const FillEvent& f : read_fill_logs(parse_json_bounded(text), "0xF99F5367ce708c66F0860B77B4331301A5597c86", 0, ~0ull))
      if (f.fee < 0 || f.fee > f.taker_amount_filled || f.order_hash.size() != 66 || f.maker.size() != 42 ||
          (f.maker_asset_id == "0") == (f.taker_asset_id == "0"))
        __builtin_trap();
  } catch (const RpcAnswerError&) {
  } catch (const JsonReadError&) {
  }
  try {
    read_block_stamp(parse_json_bounded(text));
  } catch (const std::invalid_argument&) {
  } catch (const JsonReadError&) {
  }
  try {
    read_abi_word(text);
  } catch (const std::invalid_argument&) {
  }
  try {
    erc1155_balance_of("0xca71af068ee220f061632f497f6606eb8cc3b743", text);
  } catch (const std::invalid_argument&) {
  }
  return 0;
}

// An answer of the chain's JSON-RPC endpoint: a batch of results, and the words and quantities
// read from them.
#include "exchange/abi_calls.hpp"
#include "exchange/chain_rpc.hpp"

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
    read_abi_word(text);
  } catch (const std::invalid_argument&) {
  }
  try {
    erc1155_balance_of("0xca71af068ee220f061632f497f6606eb8cc3b743", text);
  } catch (const std::invalid_argument&) {
  }
  return 0;
}

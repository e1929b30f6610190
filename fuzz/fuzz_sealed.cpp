// Sealed private-key text as config.json may hold it.
#include "config/key_sealing.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvantis;
  static KeySealer* sealer = [] {
    std::vector<std::unique_ptr<MasterKeyStore>> stores;
    stores.push_back(make_file_store(fuzz::work_dir() / "master.key"));
    return new KeySealer(std::move(stores));
  }();
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const std::string& stored : {text, std::string(SEALED_PREFIX) + text}) {
    try {
      sealer->unseal(stored);
    } catch (const UnsealError&) {
    }
  }
  return 0;
}

// Sealed private-key text as config.json may hold it.
#include <cstring>

#include "config/key_sealing.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvantis;
  // Built once per process, with its key file in the process's own folder; this first seal comes
  // before any unseal.
  static KeySealer* sealer = [] {
    std::vector<std::unique_ptr<MasterKeyStore>> stores;
    stores.push_back(make_file_store(fuzz::work_dir() / "master.key"));
    auto* made = new KeySealer(std::move(stores));
    made->seal("0x00");  // a key to open with
    return made;
  }();
  // Uses sealer, so it has to stay below it. Only the prefix and the next 17 characters of a
  // really sealed text are kept, for the input to follow.
  static const std::string with_id = [] {
    const std::string sealed = sealer->seal("0x00");
    return sealed.substr(0, std::strlen(SEALED_PREFIX) + 17);
  }();
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const std::string& stored : {text, std::string(SEALED_PREFIX) + text, with_id + text, std::string(SEALED_PREFIX_V1) + text}) {
    try {
      sealer->unseal(stored);
    } catch (const UnsealError&) {
    }
  }
  return 0;
}

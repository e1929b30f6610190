// config.json as the user or another program may have left it: the loader, and the account
// edits that the account tab makes on the document.
#include <fstream>

#include "config/account_document.hpp"
#include "config/config_loader.hpp"
#include "exchange/http_client.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvantis::fuzz::silence_streams();
  ::setenv("XDG_CONFIG_HOME", corvantis::fuzz::work_dir().c_str(), 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvantis;
  const std::filesystem::path path = fuzz::work_dir() / "config.json";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  for (const AccountConfig& account : load_accounts(path)) {
    try {
      // The URL handed to libcurl (which its messages may quote) never holds the credentials.
      if (const auto proxies = account.get_requests_proxies(); proxies && !proxies->https.empty()) {
        const ProxyChoice route = proxy_route(proxies->https);
        const std::size_t scheme = route.url.find("://");
        if (route.url.find('@', scheme == std::string::npos ? 0 : scheme) != std::string::npos) __builtin_trap();
      }
    } catch (const std::invalid_argument&) {
    }
    mask_proxy_address(account.proxy_address);
    mask_url_credentials(account.proxy_address);
  }
  try {
    nlohmann::ordered_json doc = read_document_for_save(path);
    const std::string eoa = "0x55b023afbd378a433336a18c5a53231a2d433d6a";
    toggle_account(doc, eoa);
    save_account(doc, make_account_record("备注", eoa, "0x00", "0x0000000000000000000000000000000000000001", true, "HTTP", "u:p@h:1"));
    delete_accounts(doc, eoa);
  } catch (const std::exception&) {
  }
  return 0;
}

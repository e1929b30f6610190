// config.json as the user or another program may have left it: the loader, and the account
// edits that the account tab makes on the document.
#include <sys/stat.h>

#include <fstream>

#include "config/account_document.hpp"
#include "config/config_loader.hpp"
#include "config/key_sealing.hpp"
#include "exchange/alert_sender.hpp"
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
  const std::filesystem::path real = fuzz::work_dir() / "real.json";
  // An input starting with a byte from 0xF8 on (never JSON) puts something other than a regular
  // file in config.json's place: a link to /dev/zero, a FIFO without a writer, a folder, a link
  // to the rest of the input, a dangling link. Each must be refused at once, never read without
  // end or waited on; the master key's file likewise.
  int kind = -1;
  if (size > 0 && data[0] >= 0xF8) kind = data[0] - 0xF8, ++data, --size;
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  std::filesystem::remove(fuzz::work_dir() / "corvantis" / "master.key", ec);
  {
    std::ofstream out(kind == 3 ? real : path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  if (kind >= 0) {
    std::filesystem::remove(path, ec);
    std::filesystem::create_directories(fuzz::work_dir() / "corvantis", ec);
    const std::filesystem::path key = fuzz::work_dir() / "corvantis" / "master.key";
    switch (kind) {
      case 0: std::filesystem::create_symlink("/dev/zero", path, ec), std::filesystem::create_symlink("/dev/zero", key, ec); break;
      case 1: ::mkfifo(path.c_str(), 0600), ::mkfifo(key.c_str(), 0600); break;
      case 2: std::filesystem::create_directory(path, ec), std::filesystem::create_directory(key, ec); break;
      case 3: std::filesystem::create_symlink(real, path, ec); break;
      default: std::filesystem::create_symlink(fuzz::work_dir() / "nowhere", path, ec); break;
    }
    try {
      make_file_store(key)->load();
    } catch (const std::exception&) {
    }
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
  // The alerts' settings: refused with invalid_argument or taken, and the requests made of them.
  try {
    const nlohmann::ordered_json doc = read_document_for_save(path);
    if (doc.is_object() && doc.contains("alerts")) {
      const AlertSettings settings = parse_alert_settings(doc["alerts"]);
      for (const HttpRequest& request : alert_requests(settings, Alert{"limit", "甲", "标题", "正文"})) {
        alert_destination(request, settings);
        mask_alert_secrets(settings, request.url);
      }
    }
  } catch (const std::exception&) {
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

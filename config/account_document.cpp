#include "config/account_document.hpp"
#include "exchange/file_reading.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "config/config_loader.hpp"

namespace corvantis {
namespace {

using json = nlohmann::ordered_json;

// Indexing a missing key inserts null, which then becomes an empty list, so even a lookup that
// finds nothing can add `accounts` to the document. The returned reference points into `doc` and
// lives no longer than it.
json& account_list(json& doc) {
  if (!doc.is_object()) throw std::runtime_error("配置文件顶层不是对象");
  json& accounts = doc["accounts"];
  if (accounts.is_null()) accounts = json::array();
  if (!accounts.is_array()) throw std::runtime_error("accounts 不是列表");
  for (const json& a : accounts)
    if (!a.is_object()) throw std::runtime_error("accounts 中有不是对象的记录");
  return accounts;
}

// A value that is not text is compared by its JSON form, so the number 12 reads as "12". An absent
// or null address reads as "", which a blank search text equals.
std::string stored_eoa(const json& record) {
  auto it = record.find("eoa_address");
  if (it == record.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

json make_account_record(const std::string& note, const std::string& eoa_address, const std::string& sealed_private_key,
                         const std::string& proxy_wallet_address, bool enabled, const std::string& proxy_type,
                         const std::string& proxy_address) {
  // An ordered_json object keeps insertion order, so the order of these assignments is the order
  // in the file.
  json record = json::object();
  record["note"] = note;
  record["eoa_address"] = eoa_address;
  record["private_key"] = sealed_private_key;
  record["proxy_wallet_address"] = proxy_wallet_address;
  record["enabled"] = enabled;
  json proxy = json::object();
  proxy["type"] = proxy_type;
  proxy["address"] = proxy_address;
  record["proxy"] = std::move(proxy);
  return record;
}

json read_document_for_save(const std::filesystem::path& path) {
  json doc = json::object();
  doc["accounts"] = json::array();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return doc;
  std::string text;
  try {
    // A regular file within the bound only: a link to /dev/zero or a FIFO is refused at once.
    text = read_regular_file(path, kMaxJsonFileBytes);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("无法读取配置文件: ") + e.what());
  }
  if (trim(text).empty()) return doc;
  json parsed;
  try {
    parsed = read_json_file(path);
  } catch (const std::exception& e) {
    // The file and the place of the damage, never the text around it (it may hold secrets).
    throw std::runtime_error("配置文件 " + path.string() + " 不是有效的 JSON（" + e.what() + "），请先修正或移走该文件");
  }
  if (!parsed.is_object()) throw std::runtime_error("配置文件 " + path.string() + " 的顶层不是对象");
  if (!parsed.contains("accounts")) parsed["accounts"] = json::array();
  return parsed;
}

namespace {

// Returns the first record whose trimmed, lower-cased eoa_address is the trimmed, lower-cased
// `eoa`, or null.
json* record_of(json& doc, std::string_view eoa) {
  const std::string wanted = lower(trim(eoa));
  for (json& record : account_list(doc))
    if (lower(trim(stored_eoa(record))) == wanted) return &record;
  return nullptr;
}

}  // namespace

std::optional<json> find_account(json doc, std::string_view eoa) {
  // `doc` is this function's own copy, so moving the record out of it leaves the caller's document
  // as it was.
  if (json* record = record_of(doc, eoa)) return std::move(*record);
  return std::nullopt;
}

std::optional<bool> toggle_account(json& doc, std::string_view eoa) {
  json* record = record_of(doc, eoa);
  if (record == nullptr) return std::nullopt;
  // Looked up with find, because indexing would insert a null and hide that the flag was absent.
  auto it = record->find("enabled");
  // An absent flag counts as on and becomes false; a stored false becomes true. Whatever type was
  // stored, a plain boolean replaces it.
  bool now_enabled = !(it == record->end() || json_truthy(*it));
  (*record)["enabled"] = now_enabled;
  return now_enabled;
}

void save_account(json& doc, json record) {
  const std::string wanted = lower(trim(stored_eoa(record)));
  json& accounts = account_list(doc);
  json kept = json::array();
  bool matched = false;
  for (json& existing : accounts) {
    if (lower(stored_eoa(existing)) == wanted) {
      // Only the first match hands over its flag; further duplicates are just dropped. With A, B,
      // A stored, saving A leaves B, A, the new record last. Without a match the record keeps the
      // flag it came with.
      if (!matched) {
        matched = true;
        auto it = existing.find("enabled");
        record["enabled"] = it == existing.end() ? json(true) : *it;
      }
      continue;
    }
    kept.push_back(std::move(existing));
  }
  kept.push_back(std::move(record));
  // The old list holds moved-from entries by now, so it must be replaced as a whole.
  accounts = std::move(kept);
}

std::size_t delete_accounts(json& doc, std::string_view eoa) {
  const std::string wanted = lower(trim(eoa));
  json& accounts = account_list(doc);
  json kept = json::array();
  std::size_t removed = 0;
  for (json& existing : accounts) {
    if (lower(trim(stored_eoa(existing))) == wanted)
      ++removed;
    else
      kept.push_back(std::move(existing));
  }
  accounts = std::move(kept);
  return removed;
}

std::string mask_proxy_address(std::string_view address) {
  std::size_t at = address.rfind('@');
  if (at == std::string_view::npos) return std::string(address);
  std::size_t start = address.find("://");
  start = (start == std::string_view::npos || start > at) ? 0 : start + 3;
  std::size_t colon = address.find(':', start);
  // A first colon beyond the '@' belongs to the port, as in "user@host:80": there is no password
  // to mask.
  if (colon == std::string_view::npos || colon > at) return std::string(address);
  return std::string(address.substr(0, colon + 1)) + "***" + std::string(address.substr(at));
}

std::vector<std::string> stored_private_keys(const nlohmann::ordered_json& doc) {
  std::vector<std::string> out;
  // Does not use account_list, which would raise or alter the document; whatever has the wrong
  // shape is passed over instead.
  auto accounts = doc.is_object() ? doc.find("accounts") : doc.end();
  if (!doc.is_object() || accounts == doc.end() || !accounts->is_array()) return out;
  for (const auto& record : *accounts)
    if (record.is_object())
      if (auto key = record.find("private_key"); key != record.end() && key->is_string()) out.push_back(key->get<std::string>());
  return out;
}

}  // namespace corvantis

#pragma once
// The account tab's changes to a config.json document: toggle, save (add or replace), delete.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/text_util.hpp"

namespace corvantis {

// Returns the record the tab writes: note, eoa_address, private_key (already sealed),
// proxy_wallet_address, enabled, proxy{type, address}, in that order.
nlohmann::ordered_json make_account_record(const std::string& note, const std::string& eoa_address,
                                           const std::string& sealed_private_key,
                                           const std::string& proxy_wallet_address, bool enabled,
                                           const std::string& proxy_type, const std::string& proxy_address);

// Returns the document to save into: the file's object (an `accounts` list added when
// missing), or {"accounts": []} when the file is missing, empty or blank.
// Raises std::runtime_error when the file cannot be read, is not JSON or not an object.
nlohmann::ordered_json read_document_for_save(const std::filesystem::path& path);

// Flips `enabled` of the first record whose trimmed, lower-cased eoa_address matches the
// trimmed, lower-cased `eoa`; an absent `enabled` counts as true and is added last.
// Returns the new flag, or nothing when no record matches.
// Raises std::runtime_error when `accounts` is not a list of objects.
std::optional<bool> toggle_account(nlohmann::ordered_json& doc, std::string_view eoa);

// Returns a copy of the first record whose trimmed, lower-cased eoa_address matches the
// trimmed, lower-cased `eoa` (the record toggling would change), or nothing when none does.
// Raises std::runtime_error when `accounts` is not a list of objects.
std::optional<nlohmann::ordered_json> find_account(nlohmann::ordered_json doc, std::string_view eoa);

// Removes every record whose lower-cased eoa_address equals the record's trimmed, lower-cased
// eoa_address and appends `record`, which takes the first match's stored `enabled` (true when
// it had none). Raises std::runtime_error when `accounts` is not a list of objects.
void save_account(nlohmann::ordered_json& doc, nlohmann::ordered_json record);

// Removes every record whose trimmed, lower-cased eoa_address matches. Returns how many.
// Raises std::runtime_error when `accounts` is not a list of objects.
std::size_t delete_accounts(nlohmann::ordered_json& doc, std::string_view eoa);

// Returns the stored private_key text of every record (sealed or not). Raises nothing.
std::vector<std::string> stored_private_keys(const nlohmann::ordered_json& doc);

// Returns a proxy address with its password masked ("user:***@host:port").
std::string mask_proxy_address(std::string_view address);

}  // namespace corvantis

#pragma once
// The checks the account form passes before anything is written.
#include <optional>
#include <string>
#include <vector>

namespace corvantis {

// What the form holds, each text trimmed except the proxy type.
struct AccountForm {
  std::string note, eoa_address, private_key, proxy_wallet_address, proxy_type, proxy_address;
};

// The first problem found, naming the field in the form's words.
struct FormProblem {
  std::string field;    // the form's label without its colon, e.g. "钱包私钥"
  std::string message;  // what is wrong and what is expected
  std::optional<std::string> derived_eoa;  // set when the EOA does not match the key: the key's address
};

// Returns every problem of `form` in the order the form shows its fields (note, EOA, key, proxy
// wallet, proxy address), one per field at most; empty when it may be saved: the note, the key and
// both addresses are given; the key is 64 hex digits ("0x" optional) forming a valid secp256k1
// key; both addresses are "0x" + 40 hex digits; the EOA is the key's address (any letter case);
// with a proxy type other than NONE, the proxy address is host:port or user:password@host:port
// with a port from 1 to 65535. Raises nothing. Never puts the key into its texts.
std::vector<FormProblem> account_form_problems(const AccountForm& form);
// Returns the first of those problems, or nothing. Raises nothing.
std::optional<FormProblem> check_account_form(const AccountForm& form);

}  // namespace corvantis

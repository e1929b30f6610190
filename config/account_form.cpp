#include "config/account_form.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "exchange/text_util.hpp"
#include "exchange/account_settings.hpp"
#include "exchange/eth_address.hpp"

namespace corvantis {
namespace {

// True for empty text, so the caller has to check the length. The unsigned char parameter keeps
// isxdigit defined for bytes above 127.
bool hex_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

bool is_prefixed_address(const std::string& text) {
  // The size is tested first, which makes the indexing valid and leaves exactly 40 digits after
  // the two-character prefix.
  return text.size() == 42 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && hex_digits(std::string_view(text).substr(2));
}

}  // namespace

std::vector<FormProblem> account_form_problems(const AccountForm& form) {
  std::vector<FormProblem> problems;
  const std::string address_form = "应为 0x 加 40 位十六进制数字";
  if (form.note.empty()) problems.push_back({"账户备注", "必须填写", {}});
  std::optional<Address> key_address;
  try {
    key_address = address_of(parse_private_key(form.private_key));
  } catch (const std::exception&) {
    // told in its field's place below
  }
  if (form.eoa_address.empty()) {
    problems.push_back({"EOA地址", "必须填写", {}});
  } else if (!is_prefixed_address(form.eoa_address)) {
    problems.push_back({"EOA地址", address_form, {}});
  } else if (key_address) {
    const std::string derived = checksum_address(*key_address);
    if (lower(form.eoa_address) != lower(derived))
      problems.push_back({"EOA地址", "与私钥不符，私钥对应的地址是 " + derived, derived});
  }
  if (form.private_key.empty()) problems.push_back({"钱包私钥", "必须填写", {}});
  else if (!key_address) problems.push_back({"钱包私钥", "应为 64 位十六进制数字（可带 0x），且是有效的 secp256k1 私钥", {}});
  if (!is_prefixed_address(form.proxy_wallet_address)) problems.push_back({"代理钱包地址", address_form, {}});
  if (!is_proxy_type(form.proxy_type))
    problems.push_back({"代理类型", "只能选择 NONE、HTTP 或 SOCKS5", {}});
  else if (lower(form.proxy_type) == "none" && !trim(form.proxy_address).empty())
    problems.push_back({"代理地址", "代理类型为 NONE 时不能填写代理地址：要走代理请选择 HTTP 或 SOCKS5，要直连请清空", {}});
  else if (lower(form.proxy_type) != "none" && !is_proxy_address(form.proxy_address))
    problems.push_back({"代理地址", "应为 主机:端口 或 用户名:密码@主机:端口，端口为 1 到 65535", {}});
  return problems;
}

std::optional<FormProblem> check_account_form(const AccountForm& form) {
  std::vector<FormProblem> problems = account_form_problems(form);
  if (problems.empty()) return std::nullopt;
  return problems.front();
}

}  // namespace corvantis

/*
 * Checks the account form's validation by changing one valid form in many small ways and comparing
 * the field blamed for each. One test covers the single-problem check, its silence about the key
 * and the address it derives; the other covers the full list of problems and its order.
 */
#include <gtest/gtest.h>

#include "config/account_form.hpp"

namespace corvantis {
namespace {

// The key and kEoa belong together, while kWallet is a well-formed address of another key; the
// mismatch cases depend on that.
const std::string kKey = "0x0409596f72bb8e2fbe0e72386f57cc8502813ddd7963eeab87e326a61694c542";
const std::string kEoa = "0x55b023Afbd378a433336A18C5a53231a2d433d6a";
const std::string kWallet = "0xca71aF068eE220F061632f497F6606eb8CC3B743";

// Returns a new form on each call, so a change made for one case cannot reach the next.
AccountForm good() { return {"甲", kEoa, kKey, kWallet, "NONE", ""}; }

TEST(AccountForm, GoodAndBadInputs) {
  struct Case {
    // A plain function pointer is enough, since the lambdas capture nothing.
    void (*change)(AccountForm&);
    const char* field;  // "" when the form may be saved
  };
  // Each row breaks at most one field. The port rows sit just outside the range 1 to 65535, and an
  // empty proxy type is refused: no proxy has to be said as "NONE".
  const Case cases[] = {
      {[](AccountForm&) {}, ""},
      {[](AccountForm& f) { f.private_key = f.private_key.substr(2); }, ""},   // "0x" optional
      {[](AccountForm& f) { f.eoa_address = "0x55B023AFBD378A433336A18C5A53231A2D433D6A"; }, ""},  // any case
      {[](AccountForm& f) { f.proxy_type = "HTTP", f.proxy_address = "10.0.0.1:8080"; }, ""},
      {[](AccountForm& f) { f.proxy_type = "socks5", f.proxy_address = "alice:pa#ss@proxy.example:1080"; }, ""},
      {[](AccountForm& f) { f.proxy_type = "HTTP", f.proxy_address = "[::1]:3128"; }, ""},
      {[](AccountForm& f) { f.note = ""; }, "账户备注"},
      {[](AccountForm& f) { f.private_key = "0x1234"; }, "钱包私钥"},
      {[](AccountForm& f) { f.private_key = std::string(64, '0'); }, "钱包私钥"},  // not a valid key
      {[](AccountForm& f) { f.private_key = "0x" + std::string(64, 'f'); }, "钱包私钥"},  // above the curve order
      {[](AccountForm& f) { f.private_key[10] = 'g'; }, "钱包私钥"},
      {[](AccountForm& f) { f.eoa_address = "0xZZZ-not-an-address"; }, "EOA地址"},
      {[](AccountForm& f) { f.eoa_address = f.eoa_address.substr(2); }, "EOA地址"},
      {[](AccountForm& f) { f.eoa_address = kWallet; }, "EOA地址"},  // not the key's address
      {[](AccountForm& f) { f.proxy_wallet_address = ""; }, "代理钱包地址"},
      {[](AccountForm& f) { f.proxy_wallet_address = "0x123"; }, "代理钱包地址"},
      {[](AccountForm& f) { f.proxy_type = "HTTP", f.proxy_address = "::bad url::"; }, "代理地址"},
      {[](AccountForm& f) { f.proxy_type = "HTTP", f.proxy_address = std::string(300, 'a').append(":80"); }, "代理地址"},
      {[](AccountForm& f) { f.proxy_type = "HTTP", f.proxy_address = "host:0"; }, "代理地址"},
      {[](AccountForm& f) { f.proxy_type = "HTTP", f.proxy_address = "host:65536"; }, "代理地址"},
      {[](AccountForm& f) { f.proxy_type = "SOCKS5", f.proxy_address = ""; }, "代理地址"},
      {[](AccountForm& f) { f.proxy_type = "SOCK5", f.proxy_address = "127.0.0.1:1080"; }, "代理类型"},
      {[](AccountForm& f) { f.proxy_type = "", f.proxy_address = ""; }, "代理类型"},
      {[](AccountForm& f) { f.proxy_type = "HTTP", f.proxy_address = "http://host:80"; }, "代理地址"},
  };
  for (const Case& c : cases) {
    AccountForm form = good();
    c.change(form);
    std::optional<FormProblem> problem = check_account_form(form);
    EXPECT_EQ(problem ? problem->field : "", c.field) << form.eoa_address << " " << form.proxy_address;
    if (problem) {
      // The message may be shown or logged, so it must not repeat the key; twelve digits after
      // "0x" are enough to notice a leak.
      EXPECT_EQ(problem->message.find(kKey.substr(2, 12)), std::string::npos);
    }
  }
  AccountForm other = good();
  other.eoa_address = kWallet;
  // Compared exactly, so the derived address must also have kEoa's mix of upper and lower case.
  EXPECT_EQ(check_account_form(other)->derived_eoa, kEoa) << "the key's own address is offered";
}

TEST(AccountForm, EveryProblemInTheFormsOrder) {
  // Five of the six fields are wrong; "HTTP" is a valid type, so only the proxy's address is
  // reported.
  const AccountForm bad{"", "0x12", "0x1234", "", "HTTP", "nohost"};
  std::vector<std::string> fields;
  for (const FormProblem& p : account_form_problems(bad)) fields.push_back(p.field);
  EXPECT_EQ(fields, (std::vector<std::string>{"账户备注", "EOA地址", "钱包私钥", "代理钱包地址", "代理地址"}));
  // Empty fields are reported as missing and nothing more: the empty address brings no second
  // complaint about not matching the key.
  const AccountForm empty{"", "", "", kWallet, "NONE", ""};
  std::vector<std::string> messages;
  for (const FormProblem& p : account_form_problems(empty)) messages.push_back(p.field + ": " + p.message);
  EXPECT_EQ(messages, (std::vector<std::string>{"账户备注: 必须填写", "EOA地址: 必须填写", "钱包私钥: 必须填写"}));
  EXPECT_TRUE(account_form_problems(good()).empty());
}

}  // namespace
}  // namespace corvantis

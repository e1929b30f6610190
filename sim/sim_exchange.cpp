#include "sim/sim_exchange.hpp"

#include <algorithm>
#include <cmath>

#include "exchange/base64.hpp"
#include "exchange/clob_auth.hpp"
#include "exchange/eip712.hpp"
#include "exchange/eth_address.hpp"
#include "exchange/exchange_constants.hpp"
#include "exchange/json_text.hpp"
#include "exchange/keccak.hpp"
#include "exchange/order_signer.hpp"

namespace corvantis::sim {
namespace {

using json = nlohmann::ordered_json;

// The closing slash matters: route cuts off this prefix before split_path, so the first part of a
// trading path is "order" or "orders" and not an empty string.
const std::string kApi = "/public/api/v1/";

json error_body(const std::string& message) { return json{{"error", message}}; }

SimResponse json_response(int status, const json& body) { return {status, body.dump(), {}, false}; }

// Returns -1 for anything that is not a hex digit, which form_decode uses to tell a real escape
// from a stray percent sign.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns '+' into a space and %XX into one byte: "%41" gives 4 * 16 + 1 = 65, the letter A. A
// percent sign without two hex digits after it is kept as it stands, so malformed input is passed
// on and not refused.
std::string form_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Names and values are split before they are decoded, so an escaped '&' or '=' stays part of its
// text. A name without '=' gets an empty value, and when a name comes twice the last value wins.
std::map<std::string, std::string> parse_query(std::string_view query) {
  std::map<std::string, std::string> params;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    std::size_t eq = pair.find('=');
    params[form_decode(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : form_decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return params;
}

// Keeps empty parts, and callers check the exact count: "order/56" gives two parts, while
// "order/56/" gives three, the last one empty.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The comparison includes the end position, so that a path ending in a slash still yields its
  // empty last part.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    parts.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// Collects the differences of all bytes before deciding, so the time taken does not tell where the
// first mismatch is. Texts of different length are refused at once.
bool constant_time_equal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The name must be given in lower case, as the map holds it. An absent header and an empty one
// both come back as an empty string, so callers that care about the difference search the map
// themselves.
std::string header(const SimRequest& r, const std::string& name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? "" : it->second;
}

// Takes one draw of the generator per byte and keeps its low eight bits. Secrets therefore follow
// from the seed and the number of draws made before.
std::string random_text(std::mt19937_64& rng, std::size_t bytes) {
  Bytes b(bytes);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return base64_encode(b);
}

}  // namespace

// Markets are generated before anything else draws from the generator, so they depend only on the
// seed and the options. The first block needs its time recorded here, after the chain clock has
// been set. Construction fails with the exception of load_ledger when an existing ledger cannot be
// read.
SimExchange::SimExchange(SimOptions options, SecondsClock clock)
    : options_(options), clock_(std::move(clock)), rng_(options.seed) {
  chain_clock_ = clock_;
  markets_ = generate_markets(rng_, options_.markets);
  block_times_[block_] = chain_clock_();
  load_ledger();
}

// Counts the refusal under `reason`, which stays internal to the counters; the client sees only
// `message`.
SimResponse SimExchange::reject(int status, const std::string& reason, const std::string& message) {
  ++rejections_[reason];
  return json_response(status, error_body(message));
}

// Finds a wallet whatever the letter case of the address, and creates it with the starting balance
// on first use. A wallet read from the ledger already exists and so is not funded again. The
// returned reference stays valid while other wallets are added, because std::map does not move its
// elements.
Wallet& SimExchange::wallet_locked(const std::string& address) {
  std::string key = address;
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  auto [it, inserted] = wallets_.try_emplace(key);
  // The balance is rounded to six decimals and then scaled to 18: 1000.0 becomes 1000000000 and,
  // times 10^12, 10^21 base units. Exchange and chain start out equal.
  if (inserted) it->second.usdt = it->second.chain_usdt = BigInt(std::llround(options_.start_balance_usdt * 1e6)) * BigInt("1000000000000");
  return it->second;
}

SimResponse SimExchange::answer(const SimRequest& request) {
  std::lock_guard lock(mutex_);
  std::string path = request.target.substr(0, request.target.find('?'));
  std::string endpoint = "other";
  if (request.method == "GET" && path == kApi + "markets/") endpoint = "markets";
  else if (request.method == "GET" && path == kApi + "book") endpoint = "book";
  else if (request.method == "POST" && path.starts_with(kApi + "auth/api-key/")) endpoint = "create_api_key";
  else if (request.method == "POST" && path.starts_with(kApi + "order/")) endpoint = "place_order";
  else if (request.method == "GET" && path.starts_with(kApi + "orders/")) endpoint = "get_order";
  else if (request.method == "DELETE" && path.starts_with(kApi + "order/")) endpoint = "cancel_order";
  else if (request.method == "POST" && path == "/rpc") endpoint = "rpc";
  ++requests_[endpoint];
  if (!request.remote_addr.empty()) ++clients_[request.remote_addr];
  last_request_ = request;

  for (auto it = faults_.script.begin(); it != faults_.script.end(); ++it) {
    if (!path.starts_with(it->path_prefix)) continue;
    SimResponse r{it->status, it->body, {}, false};
    if (!it->retry_after.empty()) r.headers.emplace_back("Retry-After", it->retry_after);
    if (!it->location.empty()) r.headers.emplace_back("Location", it->location);
    if (--it->count <= 0) faults_.script.erase(it);
    ++rejections_["scripted"];
    return r;
  }
  if (request.method == "POST" && path == "/rpc") return rpc_locked(request);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  bool rates_apply = faults_.fault_paths.empty() ||
                     std::any_of(faults_.fault_paths.begin(), faults_.fault_paths.end(),
                                 [&](const std::string& prefix) { return path.starts_with(prefix); });
  if (!rates_apply) return route(request, path, endpoint);
  if (faults_.error_rate > 0 && unit(rng_) < faults_.error_rate) {
    static const int statuses[] = {500, 502, 503, 504};
    return reject(statuses[rng_() % 4], "injected_5xx", "injected server error");
  }
  if (faults_.malformed_rate > 0 && unit(rng_) < faults_.malformed_rate) {
    ++rejections_["injected_malformed"];
    return {200, "{\"markets\": [ <html>", {}, false};
  }
  if (faults_.drop_rate > 0 && unit(rng_) < faults_.drop_rate) {
    ++rejections_["injected_drop"];
    return {200, std::string(256, ' '), {}, true};
  }
  if (faults_.lost_answer_rate > 0 && endpoint == "place_order" && unit(rng_) < faults_.lost_answer_rate) {
    SimResponse executed = route(request, path, endpoint);
    if (executed.status == 200) ++rejections_["injected_lost_answer"];
    return {200, std::string(256, ' '), {}, true, faults_.lost_answer_silent};
  }
  return route(request, path, endpoint);
}

// Dispatches on the endpoint name from handle and checks the shape of the path. Trading calls are
// authenticated before their path is examined, so a request with bad credentials gets a 401 even
// when its path is wrong too.
SimResponse SimExchange::route(const SimRequest& request, const std::string& path, const std::string& endpoint) {
  std::size_t q = request.target.find('?');
  auto params = parse_query(q == std::string::npos ? "" : std::string_view(request.target).substr(q + 1));
  if (!path.starts_with(kApi)) return reject(404, "not_found", "not found");
  std::vector<std::string> parts = split_path(path.substr(kApi.size()));

  if (endpoint == "markets") {
    // 100 records are returned when no limit is given. Text that holds no number, or one too large
    // for the type, makes std::stoul throw and becomes a 400.
    std::size_t limit = 100;
    if (auto it = params.find("limit"); it != params.end()) {
      try {
        limit = std::stoul(it->second);
      } catch (const std::exception&) {
        return reject(400, "bad_limit", "limit is not a number");
      }
    }
    json page = json::array();
    for (std::size_t i = 0; i < markets_.records.size() && i < limit; ++i) page.push_back(markets_.records[i]);
    return json_response(200, json{{"markets", page}, {"limit", limit}, {"next_cursor", "MQ=="}});
  }
  if (endpoint == "book") {
    auto token = markets_.tokens.find(params["token_id"]);
    if (token == markets_.tokens.end()) return reject(404, "unknown_token", "no orderbook exists for the requested token id");
    return json_response(200, token->second.book.to_wire());
  }
  if (endpoint == "create_api_key") {
    if (parts.size() != 3) return reject(404, "not_found", "not found");
    return create_api_key(request, parts[2]);
  }
  if (endpoint == "place_order" || endpoint == "get_order" || endpoint == "cancel_order") {
    // authenticate sets this to an entry of credentials_. The pointer is good for the rest of the
    // request, since the lock keeps the map from changing.
    const Credential* cred = nullptr;
    if (auto refused = authenticate(request, &cred)) return *refused;
    // Placing uses order/{chain}, two parts; querying and cancelling add the order id, which makes
    // three.
    std::size_t want = endpoint == "place_order" ? 2 : 3;
    if (parts.size() != want) return reject(404, "not_found", "not found");
    if (parts[1] != std::to_string(CHAIN_ID)) return reject(400, "wrong_chain", "unsupported chain id " + parts[1]);
    if (endpoint == "place_order") return place_order(request, *cred);
    return get_order(parts[2], params["tokenId"], *cred, endpoint == "cancel_order");
  }
  return reject(404, "not_found", "not found");
}

// Issues an API key to whoever can sign the ClobAuth message for an address. Each success adds a
// new entry, so earlier keys of the same address keep working.
SimResponse SimExchange::create_api_key(const SimRequest& request, const std::string& chain) {
  const std::string address = header(request, "prob_address");
  const std::string timestamp = header(request, "prob_timestamp");
  const std::string nonce = header(request, "prob_nonce");
  const std::string signature = header(request, "prob_signature");
  if (address.empty() || timestamp.empty() || nonce.empty() || signature.empty())
    return reject(401, "auth_missing_header", "missing L1 authentication headers");
  // The address must already be in its checksum form, because it is later compared as plain text
  // with recovered signers and order owners.
  if (!is_address_text(address) || to_checksum_address(address) != address)
    return reject(401, "auth_bad_address", "prob_address is not a checksum address");
  std::uint64_t chain_id = 0, nonce_value = 0;
  double ts = 0;
  try {
    chain_id = std::stoull(chain);
    nonce_value = std::stoull(nonce);
    std::size_t used = 0;
    ts = std::stod(timestamp, &used);
    // std::stod stops at the first character it cannot use, so "170x" would pass as 170 without
    // this check on the length consumed.
    if (used != timestamp.size()) throw std::invalid_argument("timestamp");
  } catch (const std::exception&) {
    return reject(400, "bad_request", "malformed chain, nonce or timestamp");
  }
  if (chain_id != CHAIN_ID) return reject(400, "wrong_chain", "unsupported chain id " + chain);
  if (std::fabs(clock_() - ts) > options_.timestamp_window_s) return reject(401, "auth_stale_timestamp", "timestamp is not recent");
  // The digest takes the timestamp as the text that was sent, not the parsed number, so that its
  // exact spelling is what the signature covers.
  auto signer = recover_signer(clob_auth_digest(parse_address(address), timestamp, nonce_value, chain_id), signature);
  if (!signer || checksum_address(*signer) != address) return reject(401, "auth_bad_signature", "ClobAuth signature does not match prob_address");
  Credential cred{address, random_text(rng_, 32), to_hex(keccak256(random_text(rng_, 16))).substr(0, 32)};
  std::string key = to_hex(keccak256(random_text(rng_, 16))).substr(0, 32);
  // Each position counts the dashes already inserted. 32 hex digits become groups of 8, 4, 4, 4
  // and 12, 36 characters in all.
  key.insert(8, "-").insert(13, "-").insert(18, "-").insert(23, "-");
  credentials_[key] = cred;
  return json_response(200, json{{"apiKey", key}, {"secret", cred.secret}, {"passphrase", cred.passphrase}});
}

// Returns the refusal, or nothing on success, and only then sets `cred`. The checks run from key
// to passphrase, timestamp, content type and signature, and the first that fails decides which
// rejection is counted.
std::optional<SimResponse> SimExchange::authenticate(const SimRequest& request, const Credential** cred) {
  for (const char* name : {"prob_api_key", "prob_timestamp", "prob_passphrase", "prob_signature"})
    if (header(request, name).empty()) return reject(401, "auth_missing_header", std::string("missing header ") + name);
  auto it = credentials_.find(header(request, "prob_api_key"));
  if (it == credentials_.end()) return reject(401, "auth_unknown_key", "unknown api key");
  if (!constant_time_equal(it->second.passphrase, header(request, "prob_passphrase")))
    return reject(401, "auth_bad_passphrase", "wrong passphrase");
  const std::string timestamp = header(request, "prob_timestamp");
  // Only digits are let through to the conversion, so forms such as "-5", "12.5" or "1e3" are
  // refused although std::stod would read them.
  if (timestamp.empty() || !std::all_of(timestamp.begin(), timestamp.end(), ::isdigit) ||
      std::fabs(clock_() - std::stod(timestamp)) > options_.timestamp_window_s)
    return reject(401, "auth_stale_timestamp", "timestamp is not recent");
  if (header(request, "content-type") != "application/json")
    return reject(400, "bad_content_type", "Content-Type must be application/json");
  // The signature is checked over the text that L2Signer::body_text makes of the parsed body, not
  // over the raw bytes. ordered_json keeps the members in the order they arrived. Requests without
  // a body sign an empty text.
  std::string body_text;
  if (!request.body.empty()) {
    try {
      json body = json::parse(request.body);
      body_text = L2Signer::body_text(&body);
    } catch (const std::exception&) {
      return reject(400, "bad_json", "request body is not JSON");
    }
  }
  std::string expected;
  try {
    // The target goes in with its query, so changing a parameter such as tokenId invalidates the
    // signature. A failure here is answered with 500, since it concerns the stored secret and not
    // what the client sent.
    expected = L2Signer::sign_message(it->second.secret, timestamp, request.method, request.target, body_text);
  } catch (const std::exception&) {
    return reject(500, "server_secret", "server secret unusable");
  }
  if (!constant_time_equal(expected, header(request, "prob_signature")))
    return reject(401, "auth_bad_signature", "invalid request signature");
  // This header is optional on trading calls, but when sent it must equal the key's address
  // exactly.
  if (auto address = request.headers.find("prob_address"); address != request.headers.end() && address->second != it->second.address)
    return reject(401, "auth_bad_address", "prob_address does not match the api key");
  *cred = &it->second;
  return std::nullopt;
}

SimResponse SimExchange::place_order(const SimRequest& request, const Credential& cred) {
  json body;
  try {
    body = json::parse(request.body);
  } catch (const std::exception&) {
    return reject(400, "bad_json", "request body is not JSON");
  }
  if (!body.is_object() || body.value("deferExec", json()) != json(true) || !body.contains("order") ||
      !body["order"].is_object() || body.value("orderType", json()) != json("FAK"))
    return reject(400, "bad_payload", "payload must hold deferExec true, order and orderType FAK");
  const json& order = body["order"];
  static const std::vector<std::string> keys = {"salt", "maker", "signer", "taker", "tokenId", "makerAmount", "takerAmount",
                                                "side", "expiration", "nonce", "feeRateBps", "signatureType", "signature"};
  std::vector<std::string> got;
  for (auto it = order.begin(); it != order.end(); ++it) got.push_back(it.key());
  if (got != keys) return reject(400, "bad_order_keys", "order keys missing or out of order");
  for (const char* k : {"takerAmount", "expiration", "nonce", "feeRateBps"})
    if (order[k] != json("0")) return reject(400, "bad_constant", std::string(k) + " must be \"0\"");
  if (order["taker"] != json(ZERO_ADDRESS)) return reject(400, "bad_constant", "taker must be the zero address");
  if (order["signatureType"] != json(2)) return reject(400, "bad_constant", "signatureType must be 2");
  const std::string side = order["side"].is_string() ? order["side"].get<std::string>() : "";
  if (side != "BUY" && side != "SELL") return reject(400, "bad_side", "side must be BUY or SELL");
  OrderValues values;
  try {
    values = order_values(order);
  } catch (const std::exception& e) {
    return reject(400, "bad_order_value", e.what());
  }
  const std::string signer = checksum_address(values.signer);
  if (order["signer"] != json(signer) || order["maker"] != json(checksum_address(values.maker)))
    return reject(400, "bad_address_form", "addresses must be in checksum form");
  if (body["owner"] != json(signer)) return reject(400, "owner_mismatch", "owner must equal signer");
  if (signer != cred.address) return reject(401, "signer_not_key_owner", "signer does not own the api key");
  Hash32 digest = eip712_digest(exchange_domain_separator(), order_struct_hash(values));
  auto recovered = order["signature"].is_string() ? recover_signer(digest, order["signature"].get<std::string>()) : std::nullopt;
  if (!recovered || checksum_address(*recovered) != signer) return reject(400, "bad_order_signature", "invalid order signature");
  // An order is known by its hash, the digest its signature covers: it is taken once, and a
  // second copy (a client that resent it) is refused and counted.
  const std::string order_hash = to_hex_0x(digest);
  if (orders_.contains(order_hash))
    return reject(400, "duplicate_order", "duplicate order: an order with hash " + order_hash + " already exists");
  const std::string token_id = order["tokenId"].get<std::string>();
  auto token = markets_.tokens.find(token_id);
  if (token == markets_.tokens.end()) return reject(400, "unknown_token", "unknown token id");
  if (auto refused = faults_.refuse_tokens.find(token_id); refused != faults_.refuse_tokens.end())
    return reject(400, "refused_token", refused->second);
  BigInt amount(values.maker_amount);
  if (amount == 0) return reject(400, "zero_amount", "makerAmount must be positive");

  const std::string maker = order["maker"].get<std::string>();
  Wallet& wallet = wallet_locked(maker);
  const std::int64_t fee_rate = std::llround(std::max(0.0, options_.fee_bps) * 100);  // millionths
  Fill fill;
  BigInt fee = 0;
  if (side == "BUY") {
    if (wallet.usdt < amount) {
      ++rejections_["insufficient_balance"];
      return json_response(200, json{{"success", false},
                                     {"errorMsg", "not enough balance / allowance: balance " + units_text(wallet.usdt) +
                                                      ", order amount " + units_text(amount)}});
    }
    fill = match_buy(token->second.book, amount);
    // A buy pays no fee: the exchange takes its fee from what a sell receives.
    wallet.usdt -= fill.usdt;
    wallet.positions[token_id] += fill.shares - fee;
    wallet.bought += fill.shares;
  } else {
    BigInt& held = wallet.positions[token_id];
    if (held < amount) return reject(400, "insufficient_position", "not enough shares: held " + units_text(held));
    const bool partial = faults_.sell_fill_ratio < 1 &&
                         (faults_.partial_sell_rate >= 1 || std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < faults_.partial_sell_rate);
    const BigInt offered = !partial ? amount : BigInt(amount * std::llround(std::max(0.0, faults_.sell_fill_ratio) * 1000) / 1000);
    fill = match_sell(token->second.book, offered);
    fill.requested_shares = amount;
    fill.complete = fill.complete && offered == amount;
    held -= fill.shares;
    fee = fill.usdt * fee_rate / 1000000;  // taken from the USDT the shares fetched
    wallet.usdt += fill.usdt - fee;
    wallet.sold += fill.shares;
  }
  if (fill.shares > 0) chain_fill_locked(maker, token_id, order_hash, side == "BUY", fill.usdt, fill.shares, fee);
  ++orders_placed_;
  if (fill.shares > 0) ++fills_;
  OrderRecord record{order_hash, token_id, side, signer, fill.requested_shares, fill.shares, fill.complete, 0, next_id_++};
  orders_[record.id] = record;
  save_ledger_locked();
  return json_response(200, json{{"orderId", record.id}, {"success", true}});
}

// An unknown id, another owner's order and a wrong token id all give the same 404, so the answer
// does not reveal which of them applied.
SimResponse SimExchange::get_order(const std::string& id, const std::string& token_id, const Credential& cred, bool cancel) {
  auto it = orders_.find(id);
  if (it == orders_.end() || it->second.owner != cred.address || it->second.token_id != token_id)
    return reject(404, "order_not_found", "order not found");
  OrderRecord& o = it->second;
  // Cancelling leaves the record as it is, since the order was settled when placed; a later query
  // still reports its fill.
  if (cancel) return json_response(200, json{{"orderId", o.id}, {"status", "CANCELED"}});
  ++o.queries;
  json detail = json::object();
  detail["orderId"] = o.id;
  detail["tokenId"] = o.token_id;
  detail["side"] = o.side;
  // With a delay of 2, the first and second queries say PENDING and the third shows the result.
  // Wallet balances have moved already by then.
  if (o.queries <= faults_.fill_delay_queries) {
    detail["status"] = "PENDING";
    detail["origQty"] = units_text(o.requested);
    detail["executedQty"] = "0";
    return json_response(200, detail);
  }
  // An order that is not complete has had its remainder killed, so the executed quantity alone
  // separates a partial fill from none.
  detail["status"] = o.complete ? "FILLED" : (o.executed > 0 ? "PARTIALLY_FILLED_CANCELED" : "CANCELED");
  detail["origQty"] = units_text(o.complete ? o.executed : o.requested);
  detail["executedQty"] = (o.complete && faults_.filled_with_zero_executed) ? "0" : units_text(o.executed);
  return json_response(200, detail);
}

}  // namespace corvantis::sim

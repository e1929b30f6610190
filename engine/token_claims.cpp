/*
 * Keeps a total of claimed shares per token under one mutex, raised by claim() and lowered when a
 * claim is destroyed or assigned over. A live claim points back to its TokenClaims, which must
 * therefore outlive it.
 */
#include "engine/token_claims.hpp"

#include <utility>

namespace corvantis {

TokenClaims::Claim::Claim(TokenClaims* owner, std::string token_id, double shares)
    : owner_(owner), token_id_(std::move(token_id)), shares_(shares) {}

// Nulling the source's owner moves the duty to give back, so the shares are subtracted once.
TokenClaims::Claim::Claim(Claim&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), token_id_(std::move(other.token_id_)), shares_(other.shares_) {}

TokenClaims::Claim& TokenClaims::Claim::operator=(Claim&& other) noexcept {
  if (this != &other) {
    // Gives back the shares held so far; overwriting the fields first would leave them counted for
    // good.
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    token_id_ = std::move(other.token_id_);
    shares_ = other.shares_;
  }
  return *this;
}

TokenClaims::Claim::~Claim() { release(); }

void TokenClaims::Claim::release() noexcept {
  if (!owner_) return;
  std::lock_guard lock(owner_->mutex_);
  auto it = owner_->shares_.find(token_id_);
  if (it != owner_->shares_.end()) {
    it->second -= shares_;
    if (it->second <= 1e-9) owner_->shares_.erase(it);  // the last claim gone: no rounding left behind
  }
  owner_ = nullptr;
}

TokenClaims::Claim TokenClaims::claim(const std::string& token_id, double shares) {
  // The empty claim has no owner, so its release changes no total.
  if (shares <= 0) return {};
  std::lock_guard lock(mutex_);
  // Claims of 10 and 5 on one token total 15; releasing the first leaves 5.
  shares_[token_id] += shares;
  return Claim(this, token_id, shares);
}

double TokenClaims::claimed(const std::string& token_id) const {
  std::lock_guard lock(mutex_);
  auto it = shares_.find(token_id);
  return it == shares_.end() ? 0 : it->second;
}

}  // namespace corvantis

#pragma once
// The shares this program's own workers hold or are buying, by token, while their rounds run.
// They sell back into the same bids: a buy counts the bids that the others will take first, so
// that a crowd of accounts on one token never buys more than its bids can take back.
#include <mutex>
#include <string>
#include <unordered_map>

namespace corvantis {

class TokenClaims {
 public:
  // Shares of one token counted for one round; given back when it is destroyed.
  class Claim {
   public:
    Claim() = default;
    Claim(Claim&& other) noexcept;
    Claim& operator=(Claim&& other) noexcept;
    ~Claim();

   private:
    friend class TokenClaims;
    Claim(TokenClaims* owner, std::string token_id, double shares);
    void release() noexcept;
    TokenClaims* owner_ = nullptr;
    std::string token_id_;
    double shares_ = 0;
  };

  // Returns a claim of `shares` of `token_id`, counted until the claim is destroyed. Raises
  // nothing but std::bad_alloc.
  Claim claim(const std::string& token_id, double shares);
  // Returns the shares of `token_id` claimed now by every round; 0 when none.
  double claimed(const std::string& token_id) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, double> shares_;
};

}  // namespace corvantis

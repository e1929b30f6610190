#include "exchange/tls_sessions.hpp"

#include <mutex>
#include <stdexcept>

#include "exchange/curl_transfer.hpp"

namespace corvantis {

struct TlsSessions::Impl {
  CURLSH* share = nullptr;
  std::mutex mutex;
  // The CAs that verified the sessions kept, held so that no other store can take its address.
  X509_STORE* trusted = nullptr;
  std::mutex lock_of[CURL_LOCK_DATA_LAST];

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->lock_of[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Impl*>(user)->lock_of[data].unlock(); }
};

TlsSessions::TlsSessions() : impl_(std::make_unique<Impl>()) {
  curl_detail::ensure_curl();
  impl_->share = curl_share_init();
  if (!impl_->share) throw std::runtime_error("cannot create a TLS session store");
  curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
  curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
  curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

TlsSessions::~TlsSessions() {
  curl_share_cleanup(impl_->share);
  X509_STORE_free(impl_->trusted);
}

namespace curl_detail {

void resume_sessions(CURL* curl, TlsSessions* sessions, X509_STORE* cas) {
  if (!sessions) return;
  TlsSessions::Impl& s = sessions->impl();
  {
    // A resumed session skips the certificate check: only sessions verified by the CAs trusted
    // now are resumed. After the trusted CAs change, connections shake hands in full.
    std::lock_guard lock(s.mutex);
    if (!cas) return;
    if (!s.trusted && X509_STORE_up_ref(cas) == 1) s.trusted = cas;
    if (s.trusted != cas) return;
  }
  curl_easy_setopt(curl, CURLOPT_SHARE, s.share);
}

}  // namespace curl_detail
}  // namespace corvantis

#pragma once
// A shared pointer that one thread may replace while others read through it. Readers get the
// object through a temporary owner (`->`) or by reference (`*`); the owner of the slot keeps every
// replaced object alive (see RegisteredAccount::retired), so references taken before a
// replacement stay valid.
#include <atomic>
#include <memory>

namespace corvantis {

template <class T>
class AtomicShared {
 public:
  AtomicShared() = default;
  AtomicShared(const AtomicShared&) = delete;
  AtomicShared& operator=(const AtomicShared&) = delete;
  AtomicShared& operator=(std::shared_ptr<T> value) {
    slot_.store(std::move(value));
    return *this;
  }
  // Returns the current object, owned for as long as the returned pointer lives.
  std::shared_ptr<T> load() const { return slot_.load(); }
  operator std::shared_ptr<T>() const { return slot_.load(); }
  std::shared_ptr<T> operator->() const { return slot_.load(); }
  T& operator*() const { return *slot_.load(); }

 private:
  std::atomic<std::shared_ptr<T>> slot_;
};

}  // namespace corvantis

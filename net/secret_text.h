// Memory for secrets: overwritten before it is given back, so that a copy of the password
// does not stay readable in freed heap (where a core file or a debugger would find it).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::net {

// Overwrites size bytes at data with zeros in a way the compiler keeps.
void Wipe(void* data, size_t size);

// An allocator whose memory is wiped before it is freed.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  explicit WipingAllocator(const WipingAllocator<U>& /*other*/) {}
  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) {
    Wipe(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  friend bool operator==(const WipingAllocator& /*a*/, const WipingAllocator& /*b*/) {
    return true;
  }
};

// Bytes kept in wiped memory.
using SecretBytes = std::vector<uint8_t, WipingAllocator<uint8_t>>;

// Text that is a secret. Its characters live in wiped memory and never in a short-string
// buffer inside the object, which no allocator would wipe.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::u16string_view text) : chars_(text.begin(), text.end()) {}
  ~SecretText() { Clear(); }
  SecretText(const SecretText&) = default;
  SecretText& operator=(const SecretText&) = default;
  SecretText(SecretText&&) = default;
  SecretText& operator=(SecretText&&) = default;
  SecretText& operator=(std::u16string_view text) {
    Clear();
    chars_.assign(text.begin(), text.end());
    return *this;
  }

  std::u16string_view View() const { return {chars_.data(), chars_.size()}; }
  bool Empty() const { return chars_.empty(); }
  void Append(char16_t c) { chars_.push_back(c); }
  // Wipes the characters at once, not only when the memory goes back.
  void Clear() {
    Wipe(chars_.data(), chars_.capacity() * sizeof(char16_t));
    chars_.clear();
  }

  friend bool operator==(const SecretText& a, std::u16string_view b) { return a.View() == b; }
  friend bool operator==(const SecretText& a, const SecretText& b) { return a.View() == b.View(); }

 private:
  std::vector<char16_t, WipingAllocator<char16_t>> chars_;
};

// The UTF-8 form of text appended to out, after making room for its longest form, so that
// no copy is left behind by a reallocation.
void AppendSecretUtf8(std::u16string_view text, std::vector<uint8_t>& out);
// text (UTF-8) decoded into a secret, leaving no other copy; malformed sequences become
// U+FFFD.
SecretText SecretFromUtf8(std::string_view text);

}  // namespace quillet::net

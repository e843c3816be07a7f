// The TLS options a TLS layer owns and a connection's context is built from: protocol
// versions, trust files, verification and cipher list.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace quillet::net {

// Listed in the order whose positions are their bits in a version set.
enum class TlsVersion : uint8_t {
  kSslV2,
  kSslV23,  // the highest version both sides allow
  kSslV3,
  kTlsV1,
  kTlsV1_1,
  kTlsV1_2,
  kTlsV1_3,
};

enum class TlsVerifyMode : uint8_t { kPeer, kFailIfNoPeerCert, kClientOnce };

// A set of enumeration members stored as one byte, bit n for the n-th member.
template <class E>
class SmallSet {
 public:
  constexpr SmallSet() = default;
  constexpr SmallSet(std::initializer_list<E> members) {
    for (E m : members)
      Include(m);
  }
  static constexpr SmallSet FromBits(uint8_t bits) {
    SmallSet s;
    s.bits_ = bits;
    return s;
  }
  constexpr uint8_t Bits() const { return bits_; }
  constexpr bool Contains(E member) const { return (bits_ & Bit(member)) != 0; }
  constexpr void Include(E member) { bits_ = uint8_t(bits_ | Bit(member)); }
  constexpr void Exclude(E member) { bits_ = uint8_t(bits_ & ~Bit(member)); }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr bool operator==(const SmallSet&) const = default;

 private:
  static constexpr uint8_t Bit(E member) { return uint8_t(1u << unsigned(member)); }
  uint8_t bits_ = 0;
};

using TlsVersions = SmallSet<TlsVersion>;
using TlsVerifyModeSet = SmallSet<TlsVerifyMode>;

// SSLv2, SSLv3, TLS 1.0, 1.1 and 1.2: what "any version" means (the byte 61). TLS 1.3 is
// only offered by a set that names it.
inline constexpr TlsVersions kAllTlsVersions{TlsVersion::kSslV2, TlsVersion::kSslV3,
                                             TlsVersion::kTlsV1, TlsVersion::kTlsV1_1,
                                             TlsVersion::kTlsV1_2};

// For TLS 1.2, only suites with forward secrecy and authenticated encryption (TLS 1.3 has
// nothing else and keeps the library's default suites).
inline constexpr char kClientCipherList[] = "ECDHE+AESGCM:ECDHE+CHACHA20:DHE+AESGCM:DHE+CHACHA20";

class TlsOptions {
 public:
  const std::u16string& RootCertFile() const { return root_cert_file_; }
  void SetRootCertFile(const std::u16string& value) { root_cert_file_ = value; }

  // Method and SSLVersions are kept in step: a single version is its own method, and
  // anything else negotiates (TlsVersion::kSslV23) among the versions in the set.
  TlsVersion Method() const { return method_; }
  // Stores the method and replaces SSLVersions by the method's version (TlsVersion::kSslV23: all).
  void SetMethod(TlsVersion value);
  TlsVersions SSLVersions() const { return ssl_versions_; }
  // Stores the set; one concrete version becomes the method, any other set makes the
  // method TlsVersion::kSslV23 and drops TlsVersion::kSslV23 from the set (an empty set then means
  // all).
  void SetSSLVersions(TlsVersions value);

  int VerifyDepth() const { return verify_depth_; }
  void SetVerifyDepth(int value) { verify_depth_ = value; }
  TlsVerifyModeSet VerifyMode() const { return verify_mode_; }
  void SetVerifyMode(TlsVerifyModeSet value) { verify_mode_ = value; }
  const std::u16string& VerifyDirs() const { return verify_dirs_; }
  void SetVerifyDirs(const std::u16string& value) { verify_dirs_ = value; }
  // In the TLS library's syntax; empty means the built-in default list.
  const std::string& CipherList() const { return cipher_list_; }
  void SetCipherList(const std::string& value) { cipher_list_ = value; }

 private:
  std::u16string root_cert_file_;
  TlsVersion method_ = TlsVersion::kTlsV1;
  TlsVersions ssl_versions_{TlsVersion::kTlsV1};
  int verify_depth_ = 0;
  TlsVerifyModeSet verify_mode_;
  std::u16string verify_dirs_;
  std::string cipher_list_;
};

// What every mail connection of the program uses: TLS 1.2 or newer (no upper bound) with
// kClientCipherList. The certificate checks are the handler's own and stay as they are.
void ApplyClientSecurity(TlsOptions& options);

}  // namespace quillet::net

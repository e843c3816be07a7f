// The TLS options a TLS handler owns and a connection's context is built from: protocol
// versions, role, trust and own-certificate files, verification and cipher list.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace quillet {

// Listed in the order whose positions are their bits in a version set.
enum class TIdSSLVersion : uint8_t {
  sslvSSLv2,
  sslvSSLv23,  // the highest version both sides allow
  sslvSSLv3,
  sslvTLSv1,
  sslvTLSv1_1,
  sslvTLSv1_2,
};
using enum TIdSSLVersion;

enum class TIdSSLMode : uint8_t { sslmUnassigned, sslmClient, sslmServer, sslmBoth };
using enum TIdSSLMode;

enum class TIdSSLVerifyMode : uint8_t { sslvrfPeer, sslvrfFailIfNoPeerCert, sslvrfClientOnce };
using enum TIdSSLVerifyMode;

// A set of enumeration members stored as one byte, bit n for the n-th member.
template <class E>
class TIdSmallSet {
 public:
  constexpr TIdSmallSet() = default;
  constexpr TIdSmallSet(std::initializer_list<E> AMembers) {
    for (E m : AMembers)
      Include(m);
  }
  static constexpr TIdSmallSet FromBits(uint8_t ABits) {
    TIdSmallSet s;
    s.FBits = ABits;
    return s;
  }
  constexpr uint8_t Bits() const { return FBits; }
  constexpr bool Contains(E AMember) const { return (FBits & Bit(AMember)) != 0; }
  constexpr void Include(E AMember) { FBits = uint8_t(FBits | Bit(AMember)); }
  constexpr void Exclude(E AMember) { FBits = uint8_t(FBits & ~Bit(AMember)); }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr bool operator==(const TIdSmallSet&) const = default;

 private:
  static constexpr uint8_t Bit(E AMember) { return uint8_t(1u << unsigned(AMember)); }
  uint8_t FBits = 0;
};

using TIdSSLVersions = TIdSmallSet<TIdSSLVersion>;
using TIdSSLVerifyModeSet = TIdSmallSet<TIdSSLVerifyMode>;

// SSLv2, SSLv3, TLS 1.0, 1.1 and 1.2: what "any version" means (the byte 61).
inline constexpr TIdSSLVersions kIdAllSSLVersions{sslvSSLv2, sslvSSLv3, sslvTLSv1, sslvTLSv1_1,
                                                  sslvTLSv1_2};

class TIdSSLOptions {
 public:
  const std::u16string& RootCertFile() const { return fsRootCertFile; }
  void SetRootCertFile(const std::u16string& AValue) { fsRootCertFile = AValue; }
  const std::u16string& CertFile() const { return fsCertFile; }
  void SetCertFile(const std::u16string& AValue) { fsCertFile = AValue; }
  const std::u16string& KeyFile() const { return fsKeyFile; }
  void SetKeyFile(const std::u16string& AValue) { fsKeyFile = AValue; }
  const std::u16string& DHParamsFile() const { return fsDHParamsFile; }
  void SetDHParamsFile(const std::u16string& AValue) { fsDHParamsFile = AValue; }

  // Method and SSLVersions are kept in step: a single version is its own method, and
  // anything else negotiates (sslvSSLv23) among the versions in the set.
  TIdSSLVersion Method() const { return fMethod; }
  // Stores the method and replaces SSLVersions by the method's version (sslvSSLv23: all).
  void SetMethod(TIdSSLVersion AValue);
  TIdSSLVersions SSLVersions() const { return fSSLVersions; }
  // Stores the set; one concrete version becomes the method, any other set makes the
  // method sslvSSLv23 and drops sslvSSLv23 from the set (an empty set then means all).
  void SetSSLVersions(TIdSSLVersions AValue);

  TIdSSLMode Mode() const { return fMode; }
  void SetMode(TIdSSLMode AValue) { fMode = AValue; }
  int VerifyDepth() const { return fVerifyDepth; }
  void SetVerifyDepth(int AValue) { fVerifyDepth = AValue; }
  TIdSSLVerifyModeSet VerifyMode() const { return fVerifyMode; }
  void SetVerifyMode(TIdSSLVerifyModeSet AValue) { fVerifyMode = AValue; }
  const std::u16string& VerifyDirs() const { return fVerifyDirs; }
  void SetVerifyDirs(const std::u16string& AValue) { fVerifyDirs = AValue; }
  // In the TLS library's syntax; empty means the built-in default list.
  const std::string& CipherList() const { return fCipherList; }
  void SetCipherList(const std::string& AValue) { fCipherList = AValue; }

  // Copies every option; Method and then SSLVersions go through their setters.
  void Assign(const TIdSSLOptions& ASource);

 private:
  std::u16string fsRootCertFile;
  std::u16string fsCertFile;
  std::u16string fsKeyFile;
  std::u16string fsDHParamsFile;
  TIdSSLVersion fMethod = sslvTLSv1;
  TIdSSLVersions fSSLVersions{sslvTLSv1};
  TIdSSLMode fMode = sslmUnassigned;
  int fVerifyDepth = 0;
  TIdSSLVerifyModeSet fVerifyMode;
  std::u16string fVerifyDirs;
  std::string fCipherList;
};

}  // namespace quillet

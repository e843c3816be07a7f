/*
 * Turns the verify result OpenSSL leaves on a connection into one sentence with the failed check,
 * details of the certificate and a remedy. CertificateProblemText picks the wording by result code
 * and takes the details from the chain the peer sent, while the helpers render names, dates and
 * host names as UTF-16. A missing name or an unreadable date shows as "?", so the message still
 * comes out. No state is kept between calls.
 */
#include "net/certificate_problem.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>
#include <string>

#include "net/text_encoding.h"

namespace quillet::net {

namespace {

constexpr char16_t kTrustAdvice[] =
    u"; the trusted issuers are the system's (/etc/ssl/certs, update-ca-certificates) or those "
    u"of the file SSL_CERT_FILE names";

std::u16string NameText(const X509_NAME* name) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || name == nullptr) return u"?";
  // With ESC_MSB cleared, bytes above 127 stay plain UTF-8 instead of becoming backslash-hex
  // escapes, so that FromUtf8 below gets accented letters back whole.
  X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  // The bytes belong to the BIO, so they are copied before bio is released on return.
  return FromUtf8(std::string(data, size_t(size > 0 ? size : 0)));
}

std::u16string TimeText(const ASN1_TIME* time) {
  std::tm tm{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return u"?";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return FromUtf8(text);
}

// The DNS names and addresses the certificate is for; its common name when it has none.
std::u16string HostNames(X509* certificate) {
  std::u16string names;
  auto* entries = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  // Without the extension entries is null and its count is -1: the loop is skipped, the free below
  // does nothing, and the whole subject is returned.
  for (int i = 0; i < sk_GENERAL_NAME_num(entries); ++i) {
    const GENERAL_NAME* entry = sk_GENERAL_NAME_value(entries, i);
    std::string name;
    if (entry->type == GEN_DNS) {
      const ASN1_STRING* dns = entry->d.dNSName;
      // An ASN.1 string need not end in a NUL, so its stored length sets the end.
      name.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                  size_t(ASN1_STRING_length(dns)));
    } else if (entry->type == GEN_IPADD) {
      const ASN1_OCTET_STRING* ip = entry->d.iPAddress;
      char text[INET6_ADDRSTRLEN] = "";
      const int family = ASN1_STRING_length(ip) == 16 ? AF_INET6 : AF_INET;
      if (inet_ntop(family, ASN1_STRING_get0_data(ip), text, sizeof text)) name = text;
    }
    if (!name.empty()) names += (names.empty() ? u"" : u", ") + FromUtf8(name);
  }
  GENERAL_NAMES_free(entries);
  return names.empty() ? NameText(X509_get_subject_name(certificate)) : names;
}

}  // namespace

std::u16string CertificateProblemText(const SSL* ssl, std::u16string_view host) {
  if (ssl == nullptr) return {};
  const long result = SSL_get_verify_result(ssl);
  if (result == X509_V_OK) return {};
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
  X509* leaf = sk_X509_num(chain) > 0 ? sk_X509_value(chain, 0) : nullptr;
  // The last certificate sent is the one whose issuer the local store had to supply. For a chain
  // of leaf and intermediate, the issuer shown below is the intermediate's, usually the root; for
  // a single certificate, top and leaf are the same.
  X509* top = sk_X509_num(chain) > 0 ? sk_X509_value(chain, sk_X509_num(chain) - 1) : nullptr;
  const std::u16string check = u"certificate check failed: ";
  if (leaf == nullptr) {
    return check + FromUtf8(X509_verify_cert_error_string(result));
  }
  switch (result) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return check + u"name mismatch: the certificate is for " + HostNames(leaf) + u", not for " +
             std::u16string(host) + u"; set HOST to a name it holds";
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return check + u"expired on " + TimeText(X509_get0_notAfter(leaf)) + u" (valid from " +
             TimeText(X509_get0_notBefore(leaf)) + u"); the server's administrator has to renew it";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return check + u"not valid before " + TimeText(X509_get0_notBefore(leaf)) + u" (until " +
             TimeText(X509_get0_notAfter(leaf)) +
             u"); check this computer's clock, or wait until then";
    // These codes share one remedy: no path led from the sent chain to a trusted issuer, be it
    // absent locally or self-signed.
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return check + u"issuer not trusted (subject " + NameText(X509_get_subject_name(leaf)) +
             u", issuer " + NameText(X509_get_issuer_name(top)) + u")" + kTrustAdvice;
    default:
      break;
  }
  return check + FromUtf8(X509_verify_cert_error_string(result)) + u" (subject " +
         NameText(X509_get_subject_name(leaf)) + u")" + kTrustAdvice;
}

}  // namespace quillet::net

/*
 * Counts and copies each line of a message but hashes only its header block. Start must come
 * first, since it readies the digest. DataLine counts before hashing, so a line that breaks the
 * bound reaches neither copy nor digest.
 */
#include "pop3/retrieval_watch.h"

#include <openssl/evp.h>

#include <array>

#include "net/string_helpers.h"
#include "pop3/pop3_client.h"

namespace quillet::pop3 {

struct RetrievalWatch::Digest {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~Digest() { EVP_MD_CTX_free(context); }
};

RetrievalWatch::RetrievalWatch() : digest_(std::make_unique<Digest>()) {}

RetrievalWatch::~RetrievalWatch() = default;

// The copy target is not reset here, so it carries over to the next message.
void RetrievalWatch::Start(int64_t bound, std::u16string what) {
  octets_ = 0;
  bound_ = bound;
  in_header_ = true;
  line_start_ = true;
  what_ = std::move(what);
  if (digest_->context == nullptr ||
      EVP_DigestInit_ex(digest_->context, EVP_sha256(), nullptr) != 1) {
    throw Pop3Error(u"SHA-256 digest is not available");
  }
}

void RetrievalWatch::Count(std::string_view bytes, bool piece) {
  // A whole line "abc" adds 5, a piece "abc" only 3.
  octets_ += int64_t(bytes.size()) + (piece ? 0 : 2);
  if (bound_ >= 0 && octets_ > bound_) throw Pop3OutOfStepError(what_);
  if (copy_ == nullptr) return;
  copy_->Write(bytes.data(), bytes.size());
  if (!piece) copy_->Write("\r\n", 2);
}

void RetrievalWatch::DataLine(std::string_view bytes, bool piece) {
  Count(bytes, piece);
  if (in_header_) {
    // After a piece "ab", an empty last part finds line_start_ false, so it does not end the
    // header.
    if (line_start_ && !piece && bytes.empty()) {
      in_header_ = false;
    } else {
      EVP_DigestUpdate(digest_->context, bytes.data(), bytes.size());
      if (!piece) EVP_DigestUpdate(digest_->context, "\r\n", 2);
    }
  }
  line_start_ = !piece;
}

std::string RetrievalWatch::HeaderDigest() const {
  // Finished on a copy, so that the watch can still be asked after more lines.
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  const bool done = copy != nullptr && EVP_MD_CTX_copy_ex(copy, digest_->context) == 1 &&
                    EVP_DigestFinal_ex(copy, digest.data(), &length) == 1;
  // Freed before the throw so that a failure leaks nothing; null is accepted.
  EVP_MD_CTX_free(copy);
  if (!done) throw Pop3Error(u"SHA-256 digest is not available");
  return net::LowerHex(digest.data(), length);
}

}  // namespace quillet::pop3

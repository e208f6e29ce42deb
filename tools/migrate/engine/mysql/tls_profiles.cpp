/*
 * Builds a TLS profile from file paths, testing the files while the profile is built, and
 * recognizes the tls values that need no profile. buildTlsProfile() goes through the CA file, the
 * client pair and the skip flag in that order and returns the first error. OpenSSL serves only to
 * test the files; the profile keeps their paths, not their contents.
 */
#include "engine/mysql/tls_profiles.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "engine/mysql/my_dialect.h"
#include "engine/shared/text_codec.h"

namespace kovrin::mysql {

namespace {

// The unsigned char parameter matters: std::tolower is undefined for negative values, which bytes
// above 127 can be as plain char.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Only these exact spellings count, so "tRuE" is not a boolean word.
bool isBoolWord(std::string_view v) {
  static const std::string_view words[] = {"1", "true", "TRUE", "True", "0", "false", "FALSE", "False"};
  return std::find(std::begin(words), std::end(words), v) != std::end(words);
}

Result<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // errno is read before another call can change it. The reason's first letter is lowered to fit
    // mid-sentence, as in "open ca.pem: no such file or directory".
    std::string reason = std::strerror(errno);
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return Error::make("open " + path + ": " + reason);
  }
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Takes the oldest queued error and drops the rest, so that a later failure does not report a
// leftover of this one.
std::string opensslReason() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown TLS library failure";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// Counting stops at the first read that yields no certificate, whether at the end of the text or
// at a block that does not parse.
int countCertificates(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  int count = 0;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    X509_free(cert);
    ++count;
  }
  // Running out of certificates also queues an error, which would otherwise turn up as the reason
  // of a later TLS failure.
  ERR_clear_error();
  return count;
}

Error checkKeyPair(const std::string& certFile, const std::string& keyFile) {
  // Both files are opened first, so a missing one gives the plain "open ..." message instead of a
  // TLS library text.
  for (const auto& path : {certFile, keyFile})
    if (auto content = readFile(path); !content.ok()) return content.error;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
  if (!ctx) return Error::make("tls: " + opensslReason());
  // The chain form also accepts intermediate certificates after the client's own in the same file.
  // The context exists only for this check and is freed on return.
  if (SSL_CTX_use_certificate_chain_file(ctx.get(), certFile.c_str()) != 1)
    return Error::make("tls: failed to load certificate " + certFile + ": " + opensslReason());
  if (SSL_CTX_use_PrivateKey_file(ctx.get(), keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
    return Error::make("tls: failed to load private key " + keyFile + ": " + opensslReason());
  if (SSL_CTX_check_private_key(ctx.get()) != 1)
    return Error::make("tls: private key does not match public key: " + opensslReason());
  return {};
}

}  // namespace

bool isSkipVerifyTlsValue(std::string_view value) { return lower(value) == "skip-verify"; }
bool isPreferredTlsValue(std::string_view value) { return lower(value) == "preferred"; }
bool isBuiltinTlsValue(std::string_view value) {
  return isBoolWord(value) || isSkipVerifyTlsValue(value) || isPreferredTlsValue(value);
}

Result<TlsProfile> buildTlsProfile(const std::string& caFile, const std::string& certFile, const std::string& keyFile,
                                   const std::string& skipVerifyText) {
  TlsProfile profile;
  auto ca = readFile(caFile);
  if (!ca.ok()) return ca.error;
  if (countCertificates(ca.value) == 0) return Error::make("failed to append PEM");
  profile.caFile = caFile;
  // True when exactly one of the two is given. Both empty is allowed and leaves the profile
  // without a client certificate.
  if (certFile.empty() != keyFile.empty())
    return Error::make("To use TLS client authentication, both " + std::string(tlsCertOption.info.name) + " and " +
                       std::string(tlsKeyOption.info.name) + " must not be empty");
  if (!certFile.empty()) {
    if (auto e = checkKeyPair(certFile, keyFile)) return e;
    profile.certFile = certFile;
    profile.keyFile = keyFile;
  }
  // Empty text leaves skipVerify false; any other text must parse as a boolean or the whole
  // profile is refused.
  if (!skipVerifyText.empty()) {
    auto skip = codec::parseBool(skipVerifyText);
    if (!skip.ok()) return skip.error;
    profile.skipVerify = skip.value;
  }
  return profile;
}

}  // namespace kovrin::mysql

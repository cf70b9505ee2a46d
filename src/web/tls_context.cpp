#include "web/tls_context.h"

#include <stdexcept>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace web {
namespace {

[[noreturn]] void throw_tls_error(const std::string& what) {
  char text[256] = "unknown error";
  if (unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  throw std::runtime_error(what + ": " + text);
}

}  // namespace

std::unique_ptr<boost::asio::ssl::context> make_tls_context(const std::string& cert_file, const std::string& key_file) {
  ERR_clear_error();
  auto context = std::make_unique<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
  SSL_CTX* ctx = context->native_handle();
  // Peer verification first, then client-once alone: with client-once and
  // no peer bit, clients are never asked for a certificate.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_CLIENT_ONCE, nullptr);
  // Only the first certificate of the file: no chain is read from it.
  if (SSL_CTX_use_certificate_file(ctx, cert_file.c_str(), SSL_FILETYPE_PEM) != 1)
    throw_tls_error("certificate file " + cert_file);
  if (SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1)
    throw_tls_error("private key file " + key_file);
  if (SSL_CTX_check_private_key(ctx) != 1) throw_tls_error("private key does not match the certificate");
  SSL_CTX_set_options(ctx, SSL_OP_ALL | SSL_OP_NO_SSLv3);
  return context;
}

}  // namespace web

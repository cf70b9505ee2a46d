#pragma once

#include <memory>
#include <string>

#include <boost/asio/ssl/context.hpp>

namespace web {

// A TLS server context that does not ask clients for certificates, with the
// first certificate of cert_file and the private key of key_file (both PEM).
// Throws std::runtime_error carrying OpenSSL's message on failure.
std::unique_ptr<boost::asio::ssl::context> make_tls_context(const std::string& cert_file, const std::string& key_file);

}  // namespace web

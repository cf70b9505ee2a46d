/*
 * Builds the gateway's exceptions: a code alone takes its message from the return-code table, a
 * code with a message keeps that text, and the not-found kind always carries MT_RET_ERR_NOTFOUND.
 */
#include "mt5/errors.h"

#include "mt5/return_codes.h"
#include "platform/mt5_api_types.h"

#include <utility>

namespace korvex {

exception::exception(std::uint32_t code) : message_(return_code_message(code)), code_(code) {}

exception::exception(std::uint32_t code, std::string message) : message_(std::move(message)), code_(code) {}

not_found_exception::not_found_exception(std::string message) : exception(MT_RET_ERR_NOTFOUND, std::move(message)) {}

request_validation_exception::request_validation_exception(std::uint32_t code, std::string message)
    : exception(code, std::move(message)) {}

}  // namespace korvex

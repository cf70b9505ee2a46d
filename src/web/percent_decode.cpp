/*
 * Decodes percent escapes byte by byte into the caller's string, keeping each malformed escape as
 * sent and reporting it.
 */
#include "web/percent_decode.h"

#include <boost/url/grammar/hexdig_chars.hpp>

namespace web {

bool percent_decode(std::string_view text, std::string& out, bool plus_is_blank) {
  using boost::urls::grammar::hexdig_value;
  bool clean = true;
  out.reserve(out.size() + text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && plus_is_blank) {
      out.push_back(' ');
    } else if (c != '%') {
      out.push_back(c);
    } else if (i + 2 < text.size() && hexdig_value(text[i + 1]) >= 0 && hexdig_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexdig_value(text[i + 1]) * 16 + hexdig_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
      clean = false;
    }
  }
  return clean;
}

}  // namespace web

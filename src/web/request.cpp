#include "web/request.h"

#include <boost/url/params_view.hpp>
#include <boost/url/parse_query.hpp>

namespace web {
namespace {

boost::urls::params_view query_params(std::string_view query)
{
    // params_view decodes keys and values and reads "+" as a blank; a query
    // that is not valid percent-encoding has no parameters.
    if (query.empty() || !boost::urls::parse_query(query)) return {};
    boost::urls::encoding_opts plus_is_blank;
    plus_is_blank.space_as_plus = true;
    return boost::urls::params_view(query, plus_is_blank);
}

} // namespace

request::request(web::method m, std::string target, boost::beast::http::fields headers, std::string body)
    : method_(m), target_(std::move(target)), headers_(std::move(headers)), body_(std::move(body))
{
}

std::string_view request::path() const
{
    std::string_view t = target_;
    return t.substr(0, t.find('?'));
}

std::string_view request::query_string() const
{
    std::string_view t = target_;
    auto q = t.find('?');
    return q == std::string_view::npos ? std::string_view{} : t.substr(q + 1);
}

std::string request::header(std::string_view name) const
{
    auto it = headers_.find(name);
    return it == headers_.end() ? std::string{} : std::string(it->value());
}

bool request::has_header(std::string_view name) const { return headers_.find(name) != headers_.end(); }

std::vector<std::string> request::query_values(std::string_view key) const
{
    std::vector<std::string> values;
    for (auto param : query_params(query_string()))
        if (param.key == key) values.push_back(param.has_value ? param.value : std::string{});
    return values;
}

std::optional<std::string> request::query_value(std::string_view key) const
{
    for (auto param : query_params(query_string()))
        if (param.key == key) return param.has_value ? param.value : std::string{};
    return std::nullopt;
}

bool request::has_query(std::string_view key) const { return query_value(key).has_value(); }

} // namespace web

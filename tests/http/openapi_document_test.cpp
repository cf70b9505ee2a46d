// docs/openapi.yaml held against the routes that http_router_v1 really
// registers: the same method and path pairs, none missing and none extra,
// each path parameter of the kind its route segment takes.

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "http/http_router_v1.h"
#include "web/server.h"

namespace {

using route_set = std::set<std::string>;

const char* const http_methods[] = {"get", "put", "post", "delete", "options", "head", "patch", "trace"};

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

route_set registered_routes() {
  web::server app;
  // Registration only stores the manager in the handlers; none runs here.
  api::http_router_v1(&app, nullptr);
  route_set routes;
  for (const auto& route : app.routes()) {
    // Every server has the static-file route; the document names it in text
    // only, as it is no part of the /v1 interface.
    if (route.pattern.rfind("/static/", 0) == 0) continue;
    routes.insert(std::string(web::method_name(route.method)) + " " + route.pattern);
  }
  return routes;
}

// Follows a local "$ref" ("#/components/parameters/TicketPath"). Nodes are
// moved with reset(): assigning one node to another would overwrite the
// document.
YAML::Node resolved(const YAML::Node& document, const YAML::Node& start) {
  YAML::Node node(start);
  while (node["$ref"]) {
    const std::string ref = node["$ref"].as<std::string>();
    if (ref.rfind("#/", 0) != 0) throw std::runtime_error("not a local reference: " + ref);
    YAML::Node target(document);
    std::istringstream parts(ref.substr(2));
    for (std::string part; std::getline(parts, part, '/');) target.reset(target[part]);
    if (!target) throw std::runtime_error("dangling reference: " + ref);
    node.reset(target);
  }
  return node;
}

// The route segment a "{name}" of the path stands for: an integer parameter
// is the router's <int>, a string one its <string>.
std::string route_segment(const YAML::Node& document, const YAML::Node& path_item, const YAML::Node& operation,
                          const std::string& name) {
  for (const YAML::Node& level : {operation, path_item}) {
    for (const YAML::Node& listed : level["parameters"]) {
      const YAML::Node parameter = resolved(document, listed);
      if (parameter["in"].as<std::string>() != "path" || parameter["name"].as<std::string>() != name) continue;
      const std::string type = resolved(document, parameter["schema"])["type"].as<std::string>();
      if (type == "integer") return "<int>";
      if (type == "string") return "<string>";
      throw std::runtime_error("path parameter " + name + " of type " + type);
    }
  }
  throw std::runtime_error("path parameter " + name + " is not declared");
}

std::string route_pattern(const YAML::Node& document, const std::string& path, const YAML::Node& path_item,
                          const YAML::Node& operation) {
  std::string pattern;
  std::istringstream segments(path.substr(1));
  for (std::string segment; std::getline(segments, segment, '/');) {
    pattern += '/';
    if (segment.size() > 2 && segment.front() == '{' && segment.back() == '}') {
      pattern += route_segment(document, path_item, operation, segment.substr(1, segment.size() - 2));
    } else {
      pattern += segment;
    }
  }
  return pattern;
}

// Every operation of the document as "METHOD pattern".
route_set documented_routes(const YAML::Node& document) {
  route_set routes;
  for (const auto& path : document["paths"]) {
    const std::string template_path = path.first.as<std::string>();
    for (const char* method : http_methods) {
      if (const YAML::Node operation = path.second[method]) {
        routes.insert(upper(method) + " " + route_pattern(document, template_path, path.second, operation));
      }
    }
  }
  return routes;
}

std::string missing_from(const route_set& from, const route_set& wanted) {
  std::string list;
  for (const auto& route : wanted) {
    if (!from.count(route)) list += "\n  " + route;
  }
  return list;
}

YAML::Node load_document() { return YAML::LoadFile(KORVEX_OPENAPI_DOCUMENT); }

TEST(openapi_document, documents_exactly_the_registered_routes) {
  const route_set registered = registered_routes();
  const route_set documented = documented_routes(load_document());
  EXPECT_FALSE(registered.empty());
  EXPECT_EQ(missing_from(documented, registered), "") << "registered but not documented";
  EXPECT_EQ(missing_from(registered, documented), "") << "documented but not registered";
}

TEST(openapi_document, every_operation_documents_the_refused_token) {
  // Authentication runs before routing for every route.
  const YAML::Node document = load_document();
  for (const auto& path : document["paths"]) {
    for (const char* method : http_methods) {
      if (const YAML::Node operation = path.second[method]) {
        EXPECT_TRUE(operation["responses"]["403"]) << method << " " << path.first.as<std::string>();
      }
    }
  }
}

TEST(openapi_document, a_path_parameter_maps_to_the_route_segment_of_its_type) {
  const YAML::Node document = YAML::Load(R"(
paths:
  /v1/orders/{ticket}:
    get:
      parameters: [{$ref: '#/components/parameters/Ticket'}]
    delete:
      parameters: [{name: ticket, in: path, schema: {type: string}}]
  /v1/candles/{symbol}/history:
    parameters: [{name: symbol, in: path, schema: {type: string}}]
    get: {}
components:
  parameters:
    Ticket: {name: ticket, in: path, schema: {type: integer}}
)");
  EXPECT_EQ(documented_routes(document),
            (route_set{"GET /v1/orders/<int>", "DELETE /v1/orders/<string>", "GET /v1/candles/<string>/history"}));

  const YAML::Node undeclared = YAML::Load(R"(
paths:
  /v1/orders/{ticket}:
    get: {}
)");
  EXPECT_THROW(documented_routes(undeclared), std::runtime_error);
}

}  // namespace

// A JSON document held to a JSON Schema (draft 2020-12), for the keywords
// the results schema uses: type, enum, const, properties, required,
// additionalProperties, items, minItems, maxItems, minimum, maximum,
// pattern, format "date-time", $ref into $defs, allOf, anyOf, oneOf, if and
// then. Other keywords are annotations and pass.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

// The first place where `doc` breaks `schema`, as "where: what" ("gpu/score:
// must be at least 0"); empty when it holds.
std::string SchemaFault(const nlohmann::json& doc, const nlohmann::json& schema);

// Whether `text` is a date and time as RFC 3339 writes it.
bool IsDateTime(const std::string& text);

#pragma once

// The base of the exchange's JSON records. A record reads itself from a JSON object
// (a static fromJson taking a JsonReader) and most write themselves back (toJson).
namespace calvoro {

class JsonReader;

struct APIModel {
    bool operator==(const APIModel&) const = default;
};

// The empty answer: no fields, and its reader ignores the JSON.
struct VoidAPI : APIModel {
    static VoidAPI fromJson(const JsonReader&) { return {}; }
    bool operator==(const VoidAPI&) const = default;
};

} // namespace calvoro

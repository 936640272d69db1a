/*
 * Turns JSON text into nlohmann documents and ordered documents back into compact bytes, and
 * implements JsonReader's checks. Parsing refuses NUL bytes and nesting beyond kMaxJsonDepth, and
 * turns every parser error into a JsonDecodeError at the root. Encoding turns the library's errors
 * into JsonEncodeError. Each JsonReader step (field, optionalField, object, elements) checks the
 * value's shape first, then builds the child's dotted or indexed path. Each read method checks the
 * JSON type and range before converting, so any failure names the value that caused it.
 */
#include "platform/Json.h"

#include <cmath>
#include <limits>

namespace brelta::platform {

// The base is built before the members, so path and problem are joined into the message before
// they are moved from.
JsonDecodeError::JsonDecodeError(std::string path, std::string problem)
    : std::runtime_error(path + ": " + problem)
    , m_path(std::move(path))
    , m_problem(std::move(problem))
{}

std::string jsonTypeName(const nlohmann::json &value)
{
    // Signed, unsigned and floating kinds all print as "number", the word the decode messages use.
    // The return after the switch covers a type value outside the listed cases.
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        return "null";
    case nlohmann::json::value_t::boolean:
        return "boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
        return "number";
    case nlohmann::json::value_t::string:
        return "string";
    case nlohmann::json::value_t::array:
        return "array";
    case nlohmann::json::value_t::object:
        return "object";
    case nlohmann::json::value_t::binary:
        return "binary";
    case nlohmann::json::value_t::discarded:
        return "discarded";
    }
    return "unknown";
}

nlohmann::json parseJson(std::string_view text)
{
    // The parser itself keeps its own stack; it is only told to drop what lies too deep, and the text
    // is then refused as a whole.
    bool tooDeep = false;
    // Called for each parse event; returning false discards that value. Once an opening bracket
    // reaches the limit the flag stays set, and every later event is discarded too, so nothing of
    // the document is kept.
    const auto boundDepth = [&tooDeep](int depth, nlohmann::json::parse_event_t event, nlohmann::json &) {
        const bool opens =
            event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start;
        if (opens && depth >= kMaxJsonDepth) {
            tooDeep = true;
            return false;
        }
        return !tooDeep;
    };
    const auto tooDeepError = [] {
        return JsonDecodeError(std::string(kJsonRootPath),
                               "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    };
    // The parser takes a NUL byte for the end of its input and would read a document followed by a NUL and
    // anything at all (a proxy's page after the answer) as that document alone. JSON has no raw NUL anywhere.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
        throw JsonDecodeError(std::string(kJsonRootPath), "not JSON: a NUL byte at offset " + std::to_string(nul));
    nlohmann::json document;
    try {
        // Parsing takes the whole input, so content after the first document throws like any
        // syntax error.
        document = nlohmann::json::parse(text, boundDepth);
    } catch (const nlohmann::json::exception &error) {
        // When the depth limit was hit, that reason is reported instead of whatever the parser
        // made of the discarded values.
        if (tooDeep)
            throw tooDeepError();
        throw JsonDecodeError(std::string(kJsonRootPath), std::string("not JSON: ") + error.what());
    }
    // A parse that finishes without throwing may still have dropped deep parts, so the flag alone
    // decides refusal here.
    if (tooDeep)
        throw tooDeepError();
    return document;
}

nlohmann::json parseJson(const QByteArray &text)
{
    // Views the bytes without copying them; the cast is from Qt's signed size, which is never
    // negative.
    return parseJson(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
}

QByteArray toJsonText(const nlohmann::ordered_json &value)
{
    try {
        const std::string text = value.dump();
        return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
    } catch (const nlohmann::json::exception &error) {
        // Invalid UTF-8 in a string makes dump() throw; callers see only JsonEncodeError.
        throw JsonEncodeError(error.what());
    }
}

// Only a pointer is kept, so the document must outlive this reader and every reader derived from
// it.
JsonReader::JsonReader(const nlohmann::json &value, std::string path) : m_value(&value), m_path(std::move(path)) {}

void JsonReader::fail(const std::string &problem) const
{
    throw JsonDecodeError(m_path, problem);
}

void JsonReader::failExpected(std::string_view expected) const
{
    // For example, reading a string from 42 fails with "expected string, got number".
    fail("expected " + std::string(expected) + ", got " + jsonTypeName(*m_value));
}

const JsonReader &JsonReader::expectObject() const
{
    if (!m_value->is_object())
        failExpected("object");
    return *this;
}

const JsonReader &JsonReader::expectArray() const
{
    if (!m_value->is_array())
        failExpected("array");
    return *this;
}

namespace {

std::string childPath(const std::string &parent, std::string_view key)
{
    // Keys at the root print bare: "entries" under the root gives "entries", and "messageId" under
    // "entries[2]" gives "entries[2].messageId".
    if (parent == kJsonRootPath)
        return std::string(key);
    return parent + '.' + std::string(key);
}

} // namespace

bool JsonReader::has(std::string_view key) const
{
    expectObject();
    const auto member = m_value->find(key);
    // A null member counts as absent, as in optionalField.
    return member != m_value->end() && !member->is_null();
}

JsonReader JsonReader::field(std::string_view key) const
{
    expectObject();
    const auto member = m_value->find(key);
    // A missing member and a null one share the child's path but give different problem texts.
    if (member == m_value->end())
        throw JsonDecodeError(childPath(m_path, key), "missing");
    if (member->is_null())
        throw JsonDecodeError(childPath(m_path, key), "missing (null)");
    return JsonReader(*member, childPath(m_path, key));
}

std::optional<JsonReader> JsonReader::optionalField(std::string_view key) const
{
    expectObject();
    const auto member = m_value->find(key);
    if (member == m_value->end() || member->is_null())
        return std::nullopt;
    return JsonReader(*member, childPath(m_path, key));
}

JsonReader JsonReader::object(std::string_view key) const
{
    JsonReader member = field(key);
    member.expectObject();
    return member;
}

std::vector<JsonReader> JsonReader::elements() const
{
    expectArray();
    std::vector<JsonReader> result;
    result.reserve(m_value->size());
    // Root elements print as "[0]", not "(root)[0]"; elements of "entries" print as "entries[2]"
    // and so on.
    const std::string prefix = m_path == kJsonRootPath ? std::string() : m_path;
    std::size_t index = 0;
    for (const nlohmann::json &element : *m_value)
        result.emplace_back(element, prefix + '[' + std::to_string(index++) + ']');
    return result;
}

std::string JsonReader::readString() const
{
    if (!m_value->is_string())
        failExpected("string");
    return m_value->get_ref<const std::string &>();
}

QString JsonReader::readQString() const
{
    return QString::fromStdString(readString());
}

bool JsonReader::readBool() const
{
    if (!m_value->is_boolean())
        failExpected("boolean");
    return m_value->get<bool>();
}

std::int64_t JsonReader::readInt64() const
{
    // The library flags unsigned numbers as integers too, so they are excluded here and
    // range-checked below. For example, 9223372036854775808 fails as out of range.
    if (m_value->is_number_integer() && !m_value->is_number_unsigned())
        return m_value->get<std::int64_t>();
    if (m_value->is_number_unsigned()) {
        const auto number = m_value->get<std::uint64_t>();
        if (!std::in_range<std::int64_t>(number))
            fail("integer " + std::to_string(number) + " out of range");
        return static_cast<std::int64_t>(number);
    }
    if (m_value->is_number_float()) {
        // 12.0 is the integer twelve; 12.5 is not an integer at all.
        const double number = m_value->get<double>();
        constexpr double limit = 9223372036854775808.0; // 2^63
        // -2^63 is exactly representable and valid, while 2^63 is not. The bounds keep the cast
        // defined; 1e19 is whole but fails.
        if (std::trunc(number) == number && number >= -limit && number < limit)
            return static_cast<std::int64_t>(number);
        fail("expected integer, got " + m_value->dump());
    }
    // Strings, booleans, arrays, objects and null reach this type message.
    failExpected("integer");
}

std::uint64_t JsonReader::readUInt64() const
{
    if (m_value->is_number_unsigned())
        return m_value->get<std::uint64_t>();
    // Anything not stored unsigned goes through readInt64, so 12.0 reads as 12 and -1 fails as out
    // of range.
    const std::int64_t number = readInt64();
    if (number < 0)
        fail("integer " + std::to_string(number) + " out of range");
    return static_cast<std::uint64_t>(number);
}

double JsonReader::readDouble() const
{
    // Any number kind is accepted, and integers are converted to double.
    if (!m_value->is_number())
        failExpected("number");
    return m_value->get<double>();
}

} // namespace brelta::platform

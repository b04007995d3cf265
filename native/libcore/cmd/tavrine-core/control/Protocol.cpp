/*
 * Turns one line of JSON into a Request, and a Reply back into one line. decodeRequest parses the
 * line, then walks a table that ties a key to a kind and to a place in a local Request, while the
 * small helpers check integers and word the errors. The first field that fails ends the walk with
 * its message, and the caller's Request is written only after the whole table has passed.
 * badRequest wraps such a message in a Reply that encodeReply can send.
 */
#include "cmd/tavrine-core/control/Protocol.h"

#include <limits>

namespace tavrine::core {

namespace {

// The kind alone decides which type the target is cast back to, so the two must agree. Int32 needs
// an int64_t behind it just as Int64 does: a pointer straight to an int32_t would be written past
// its end.
struct Field {
    const char *key;
    enum Kind { Text, Int32, Int64, UInt64, Bool, TextList } kind;
    void *target;
};

// A number is shown with its value: a url given as 5 reads "json: field url wants a string, got
// number 5".
std::string typeError(const char *key, const char *want, const Json &v)
{
    return std::string("json: field ") + key + " wants " + want + ", got " + v.type_name()
        + (v.is_number() ? " " + v.dump() : "");
}

// The decoder's message for an integer field that was not read.
bool integerRead(WholeNumber read, const char *key, const Json &v, std::string &error, const char *want)
{
    switch (read) {
    case WholeNumber::Ok:
        return true;
    case WholeNumber::OutOfRange:
        error = "json: field " + std::string(key) + ": " + v.dump() + " overflows " + want;
        return false;
    case WholeNumber::NotWhole:
        error = "json: field " + std::string(key) + ": " + v.dump() + " is not " + want;
        return false;
    // Falls out to the type error below, so a string sent for an integer is reported like other
    // wrong types.
    case WholeNumber::NotANumber:
        break;
    }
    error = typeError(key, want, v);
    return false;
}

bool readSigned(const char *key, const Json &v, int64_t min, int64_t max, void *target, std::string &error,
                const char *want)
{
    return integerRead(readWholeNumber(v, min, max, *static_cast<int64_t *>(target)), key, v, error, want);
}

} // namespace

bool decodeRequest(std::string_view line, Request &out, std::string &error)
{
    Json j;
    if (!parseJson(line, j, error))
        return false;
    if (!j.is_object()) {
        error = std::string("json: a request is an object, got ") + j.type_name();
        return false;
    }
    Request r;
    int64_t timeoutMs = 0, mode = 0;
    // The table points into r and the two locals, so they must stay in place until the loop is
    // done. Its order also decides which of several bad fields is reported.
    const Field fields[] = {
        {"id", Field::Int64, &r.id},
        {"method", Field::Text, &r.method},
        {"assetDir", Field::Text, &r.assetDir},
        {"config", Field::Text, &r.config},
        {"tags", Field::TextList, &r.tags},
        {"url", Field::Text, &r.url},
        {"timeoutMs", Field::Int32, &timeoutMs},
        {"httpMethod", Field::Text, &r.httpMethod},
        {"mode", Field::Int32, &mode},
        {"profileId", Field::Text, &r.profileId},
        {"geoipUrl", Field::Text, &r.geoipUrl},
        {"geositeUrl", Field::Text, &r.geositeUrl},
        {"userAgent", Field::Text, &r.userAgent},
        {"dir", Field::Text, &r.dir},
        {"proxy", Field::Text, &r.proxy},
        {"relay", Field::Text, &r.relay},
        {"host", Field::Text, &r.host},
        {"port", Field::Int64, &r.port},
        {"everyAddress", Field::Bool, &r.everyAddress},
        {"client", Field::Text, &r.client},
        {"build", Field::Text, &r.build},
        {"seq", Field::UInt64, &r.seq},
    };
    for (const Field &f : fields) {
        const auto it = j.find(f.key);
        // null leaves a field at its zero value, as a missing key does.
        if (it == j.end() || it->is_null())
            continue;
        const Json &v = *it;
        switch (f.kind) {
        case Field::Text:
            if (!v.is_string()) {
                error = typeError(f.key, "a string", v);
                return false;
            }
            *static_cast<std::string *>(f.target) = v.get<std::string>();
            break;
        case Field::Bool:
            if (!v.is_boolean()) {
                error = typeError(f.key, "a boolean", v);
                return false;
            }
            *static_cast<bool *>(f.target) = v.get<bool>();
            break;
        case Field::Int32:
            if (!readSigned(f.key, v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                            f.target, error, "a 32-bit integer"))
                return false;
            break;
        case Field::Int64:
            if (!readSigned(f.key, v, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                            f.target, error, "a 64-bit integer"))
                return false;
            break;
        case Field::UInt64:
            if (!integerRead(
                    readWholeNumber(v, std::numeric_limits<uint64_t>::max(), *static_cast<uint64_t *>(f.target)), f.key,
                    v, error, "an unsigned 64-bit integer"))
                return false;
            break;
        case Field::TextList: {
            if (!v.is_array()) {
                error = typeError(f.key, "a list of strings", v);
                return false;
            }
            auto &list = *static_cast<std::vector<std::string> *>(f.target);
            for (const auto &e : v) {
                if (e.is_null()) {
                    // A null element becomes an empty string instead of being dropped, so
                    // ["a",null,"b"] keeps three entries in their places.
                    list.emplace_back();
                    continue;
                }
                if (!e.is_string()) {
                    error = typeError(f.key, "strings in its list", e);
                    return false;
                }
                list.push_back(e.get<std::string>());
            }
            break;
        }
        }
    }
    // Neither cast can lose bits, since the loop held both values to the 32-bit range: a timeoutMs
    // of 3000000000 has already failed there as an overflow.
    r.timeoutMs = static_cast<int32_t>(timeoutMs);
    r.mode = static_cast<int32_t>(mode);
    // Replaces the caller's object whole, peerUid included, so a transport has to set peerUid
    // after decoding, not before.
    out = std::move(r);
    return true;
}

std::string encodeReply(const Reply &reply)
{
    // Joined by hand so that id comes first whatever order a Json object would give its keys.
    std::string line = "{\"id\":" + std::to_string(reply.id);
    // A result that holds JSON null still counts as a result; only an absent one sends the error,
    // even an empty one.
    if (reply.result) {
        line += ",\"result\":" + compact(*reply.result);
    } else {
        line += ",\"error\":" + compact(Json(reply.error));
    }
    line += '}';
    return line;
}

Reply badRequest(const std::string &decoderMessage)
{
    Reply r;
    // A failed decode hands out no id, and -1 differs from the 0 of a request that gave none.
    r.id = -1;
    r.error = "bad request: " + decoderMessage;
    return r;
}

} // namespace tavrine::core

/*
 * Reads a release manifest and picks the version, download address and signature for one platform.
 * The JSON may be an object or a six-element array; both are first reduced to the same set of
 * pointers, then checked in one place. Any breach gives the same failure, even in a part that is
 * not used for the result. Signatures are only required to be texts here; they are not verified.
 */
#include "backend/updater/manifest.hpp"

#include <array>
#include <optional>

#include "backend/updater/url.hpp"

namespace brindlecap::updater {
namespace {

using nlohmann::json;

// One download: the address as normalise_url returned it, and the signature text unchanged.
struct Entry {
    std::string url;
    std::string signature;
};

Failure invalid() {
    return fail("invalid release manifest");
}

// An optional text: absent and null mean not given; any other type makes the manifest invalid.
bool optional_text(const json* value, std::optional<std::string>& out) {
    if (!value || value->is_null())
        return true;
    if (!value->is_string())
        return false;
    out = value->get<std::string>();
    return true;
}

const json* member(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Accepts {"url", "signature"} with further keys ignored, or the array [url, signature] of exactly
// two elements.
std::optional<Entry> read_entry(const json& value) {
    const json* url = nullptr;
    const json* signature = nullptr;
    if (value.is_object()) {
        url = member(value, "url");
        signature = member(value, "signature");
    } else if (value.is_array() && value.size() == 2) {
        url = &value[0];
        signature = &value[1];
    } else {
        return std::nullopt;
    }
    if (!url || !url->is_string() || !signature || !signature->is_string())
        return std::nullopt;
    auto normal = normalise_url(url->get_ref<const std::string&>());
    if (!normal)
        return std::nullopt;
    return Entry{*normal, signature->get<std::string>()};
}

// The six fields in their order: version, notes, pub_date, platforms, url, signature.
struct Fields {
    // Pointers into the manifest given to fields_of, which must outlive them. Null means the key
    // is absent; a JSON null is still pointed to, so later checks handle both.
    const json* version = nullptr;
    const json* notes = nullptr;
    const json* pub_date = nullptr;
    const json* platforms = nullptr;
    const json* url = nullptr;
    const json* signature = nullptr;
};

std::optional<Fields> fields_of(const json& manifest) {
    Fields f;
    if (manifest.is_object()) {
        const json* version = member(manifest, "version");
        const json* name = member(manifest, "name");
        if (version && name)
            return std::nullopt;  // two names for one field
        // "name" stands in for "version" when that is absent. If both are absent this stays null
        // and read_release refuses it.
        f.version = version ? version : name;
        f.notes = member(manifest, "notes");
        f.pub_date = member(manifest, "pub_date");
        f.platforms = member(manifest, "platforms");
        f.url = member(manifest, "url");
        f.signature = member(manifest, "signature");
        return f;
    }
    if (manifest.is_array() && manifest.size() == 6) {
        f.version = &manifest[0];
        f.notes = &manifest[1];
        f.pub_date = &manifest[2];
        f.platforms = &manifest[3];
        f.url = &manifest[4];
        f.signature = &manifest[5];
        return f;
    }
    return std::nullopt;
}

// Reads exactly count digits, checking the length itself: at 5 with count 2, "2024-07" gives 7 and
// "2024-0" fails. After a failure, out holds no usable value.
bool digits(std::string_view s, std::size_t at, std::size_t count, int& out) {
    if (at + count > s.size())
        return false;
    out = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// The month must be 1 to 12, since it indexes the table. February has 29 days in 2000 and 2024,
// but 28 in 1900.
int days_in_month(int year, int month) {
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

}  // namespace

bool is_rfc3339(std::string_view s) {
    int year, month, day, hour, minute, second;
    // The length test stands before the first direct index. The shortest valid form,
    // "2024-05-01T12:00:00Z", has 20 characters, so every fixed position up to 19 exists once it
    // has passed.
    if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) ||
        s[7] != '-' || !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') ||
        !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
        !digits(s, 17, 2, second)) {
        return false;
    }
    // The month range is tested before days_in_month is called, which relies on it. Second 60 is
    // allowed for leap seconds.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
        minute > 59 || second > 60) {
        return false;
    }
    // Index 19 follows the seconds: a fraction, "Z" or an offset. A fraction needs at least one
    // digit and may have any number.
    std::size_t i = 19;
    if (s[i] == '.') {
        std::size_t start = ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i;
        if (i == start)
            return false;
    }
    if (i == s.size())
        return false;
    if (s[i] == 'Z' || s[i] == 'z')
        return i + 1 == s.size();
    if (s[i] != '+' && s[i] != '-')
        return false;
    int off_hour, off_minute;
    // An offset such as "+01:30" takes exactly six characters, so the length test comes first and
    // makes i + 3 valid; nothing may follow it.
    return i + 6 == s.size() && digits(s, i + 1, 2, off_hour) && s[i + 3] == ':' &&
           digits(s, i + 4, 2, off_minute) && off_hour <= 23 && off_minute <= 59;
}

Result<Release> read_release(const json& manifest, std::string_view platform) {
    auto fields = fields_of(manifest);
    if (!fields)
        return invalid();

    if (!fields->version || !fields->version->is_string())
        return invalid();
    auto version = parse_semver(fields->version->get_ref<const std::string&>());
    if (!version)
        return invalid();

    std::optional<std::string> notes, pub_date;
    if (!optional_text(fields->notes, notes) || !optional_text(fields->pub_date, pub_date)) {
        return invalid();
    }
    // The date and the notes are checked only for form; neither becomes part of the Release.
    if (pub_date && !is_rfc3339(*pub_date))
        return invalid();

    std::optional<Entry> chosen;
    // A given platforms object decides alone: the top-level url and signature are then not looked
    // at, and an object without this platform's exact name is invalid.
    if (fields->platforms && !fields->platforms->is_null()) {
        if (!fields->platforms->is_object())
            return invalid();
        // Every entry must be well formed, not only the one of this platform.
        for (const auto& [name, value] : fields->platforms->items()) {
            auto entry = read_entry(value);
            if (!entry)
                return invalid();
            if (name == platform)
                chosen = std::move(entry);
        }
        if (!chosen)
            return invalid();
    } else {
        // Without platforms, one top-level download serves whichever platform was asked for, and
        // both its texts are required.
        std::optional<std::string> url, signature;
        if (!optional_text(fields->url, url) || !optional_text(fields->signature, signature) ||
            !url || !signature) {
            return invalid();
        }
        auto normal = normalise_url(*url);
        if (!normal)
            return invalid();
        chosen = Entry{*normal, *signature};
    }
    return Release{std::move(*version), std::move(chosen->url), std::move(chosen->signature)};
}

// Parses without exceptions, so malformed JSON gives the same failure as a manifest with wrong
// fields.
Result<Release> read_release_text(std::string_view text, std::string_view platform) {
    auto manifest = json::parse(text, nullptr, false);
    if (manifest.is_discarded())
        return invalid();
    return read_release(manifest, platform);
}

}  // namespace brindlecap::updater

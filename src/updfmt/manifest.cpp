#include "talmora/updfmt/manifest.h"

#include <limits>
#include <optional>

#include "talmora/util/utf.h"

namespace talmora::updfmt {
namespace {

enum class Field { None, Product, Version, URL, Size, SHA256, Date, NotesRU, NotesEN, Sig };

// Case-insensitive key match, including the two non-ASCII letters that fold
// to ASCII ones (long s, Kelvin sign), so "ſig" names the same field as "sig".
Field fieldFor(const std::string& key) {
  std::string k;
  k.reserve(key.size());
  for (size_t i = 0; i < key.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(key[i]);
    if (c == 0xC5 && i + 1 < key.size() && static_cast<unsigned char>(key[i + 1]) == 0xBF) {
      k += 's';
      ++i;
    } else if (c == 0xE2 && i + 2 < key.size() && static_cast<unsigned char>(key[i + 1]) == 0x84 &&
               static_cast<unsigned char>(key[i + 2]) == 0xAA) {
      k += 'k';
      i += 2;
    } else {
      k += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    }
  }
  if (k == "product") return Field::Product;
  if (k == "version") return Field::Version;
  if (k == "url") return Field::URL;
  if (k == "size") return Field::Size;
  if (k == "sha256") return Field::SHA256;
  if (k == "date") return Field::Date;
  if (k == "notesru") return Field::NotesRU;
  if (k == "notesen") return Field::NotesEN;
  if (k == "sig") return Field::Sig;
  return Field::None;
}

const char* keyName(Field f) {
  switch (f) {
    case Field::Product: return "product";
    case Field::Version: return "version";
    case Field::URL: return "url";
    case Field::Size: return "size";
    case Field::SHA256: return "sha256";
    case Field::Date: return "date";
    case Field::NotesRU: return "notesRu";
    case Field::NotesEN: return "notesEn";
    case Field::Sig: return "sig";
    case Field::None: break;
  }
  return "";
}

std::string* textField(Manifest& m, Field f) {
  switch (f) {
    case Field::Product: return &m.Product;
    case Field::Version: return &m.Version;
    case Field::URL: return &m.URL;
    case Field::SHA256: return &m.SHA256;
    case Field::Date: return &m.Date;
    case Field::NotesRU: return &m.NotesRU;
    case Field::NotesEN: return &m.NotesEN;
    case Field::Sig: return &m.Sig;
    default: return nullptr;
  }
}

// Streams the document so that repeated keys apply in document order and
// nested values of unknown keys are skipped without being built.
class ManifestSax final : public nlohmann::json_sax<json> {
 public:
  explicit ManifestSax(Manifest& m) : m_(m) {}

  std::optional<std::string> syntaxError;
  std::optional<std::string> typeError;

  bool null() override {
    // null leaves a field as it was, at any level.
    return scalar(nullptr);
  }
  bool boolean(bool) override { return scalar("a boolean"); }
  bool number_integer(number_integer_t v) override {
    if (atField() && field_ == Field::Size) {
      m_.Size = v;
      return true;
    }
    return scalar("a number");
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (atField() && field_ == Field::Size) {
      if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return typeMismatch("a number out of range");
      m_.Size = static_cast<int64_t>(v);
      return true;
    }
    return scalar("a number");
  }
  bool number_float(number_float_t, const string_t&) override {
    if (atField() && field_ == Field::Size) return typeMismatch("a fractional number");
    return scalar("a number");
  }
  bool string(string_t& v) override {
    if (atField()) {
      if (std::string* s = textField(m_, field_)) {
        *s = std::move(v);
        return true;
      }
    }
    return scalar("a string");
  }
  bool binary(binary_t&) override { return scalar("binary data"); }
  bool start_object(std::size_t) override { return open("an object", true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open("an array", false); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (depth_ == 1) field_ = fieldFor(k);
    return true;
  }
  bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception& ex) override {
    syntaxError = "invalid manifest JSON at byte " + std::to_string(pos);
    return false;
  }

 private:
  // A value directly under the top object, for a known key.
  bool atField() const { return depth_ == 1 && field_ != Field::None; }

  bool typeMismatch(const char* what) {
    if (!typeError) typeError = std::string("manifest: ") + what + " cannot be the value of \"" + keyName(field_) + "\"";
    return true;
  }
  bool scalar(const char* what) {
    if (depth_ == 0) {
      if (what && !typeError) typeError = std::string("manifest: ") + what + " is not a manifest object";
      return true;
    }
    if (!what || !atField()) return true;
    return typeMismatch(what);
  }
  bool open(const char* what, bool object) {
    if (depth_ == 0 && !object && !typeError) typeError = "manifest: an array is not a manifest object";
    if (atField()) typeMismatch(what);
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  Manifest& m_;
  int depth_ = 0;
  Field field_ = Field::None;
};

}  // namespace

Status decodeManifestInto(std::string_view text, Manifest& m) {
  std::string clean = sanitizeUTF8(text);
  ManifestSax sax(m);
  bool ok = false;
  try {
    ok = json::sax_parse(clean, &sax, json::input_format_t::json, true);
  } catch (const std::exception& e) {
    return Error{std::string("invalid manifest JSON: ") + e.what()};
  }
  if (!ok || sax.syntaxError) return Error{sax.syntaxError.value_or("invalid manifest JSON")};
  if (sax.typeError) return Error{*sax.typeError};
  return {};
}

Result<Manifest> decodeManifest(std::string_view text) {
  Manifest m;
  if (Status st = decodeManifestInto(text, m); !st) return st.error();
  return m;
}

ordered_json manifestJSON(const Manifest& m) {
  ordered_json j = ordered_json::object();
  j["product"] = m.Product;
  j["version"] = m.Version;
  j["url"] = m.URL;
  j["size"] = m.Size;
  j["sha256"] = m.SHA256;
  j["date"] = m.Date;
  j["notesRu"] = m.NotesRU;
  j["notesEn"] = m.NotesEN;
  j["sig"] = m.Sig;
  return j;
}

std::string Signed(const Manifest& m) {
  std::string sha = m.SHA256;
  for (char& c : sha)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string out;
  out.reserve(kSignedLabel.size() + m.Product.size() + m.Version.size() + m.URL.size() + sha.size() +
              m.Date.size() + m.NotesRU.size() + m.NotesEN.size() + 40);
  out.append(kSignedLabel).append("\n");
  out.append(m.Product).append("\n");
  out.append(m.Version).append("\n");
  out.append(m.URL).append("\n");
  out.append(std::to_string(m.Size)).append("\n");
  out.append(sha).append("\n");
  out.append(m.Date).append("\n");
  out.append(m.NotesRU).append("\n");
  out.append(m.NotesEN);
  return out;
}

}  // namespace talmora::updfmt

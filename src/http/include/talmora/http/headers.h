#pragma once
// An ordered list of HTTP header fields with case-insensitive names.
// A plain value; not synchronised.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talmora::http {

class Headers {
 public:
  // First value of the field, or "" when absent.
  std::string_view get(std::string_view name) const;
  bool has(std::string_view name) const;
  // Every value of the field, in order.
  std::vector<std::string_view> all(std::string_view name) const;
  // Replaces every field of that name by one.
  void set(std::string_view name, std::string_view value);
  void add(std::string_view name, std::string_view value);
  void erase(std::string_view name);

  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

bool equalsIgnoreCase(std::string_view a, std::string_view b);
// s without HTTP's optional white space (spaces and tabs) at either end.
std::string_view trimOWS(std::string_view s);

}  // namespace talmora::http

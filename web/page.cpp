#include "talmora/page.h"

extern "C" const unsigned char talmora_index_html[];
extern "C" const unsigned long talmora_index_html_size;

namespace talmora {

std::string_view indexPage() {
  return {reinterpret_cast<const char*>(talmora_index_html), talmora_index_html_size};
}

}  // namespace talmora

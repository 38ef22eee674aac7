#pragma once
// CPace over ristretto255 with SHA-512 (CPACE-RISTR255-SHA512 of
// draft-irtf-cfrg-cpace): the generator from the password, the public shares,
// the verified secret point and the intermediate session key. Plain byte
// arrays in and out; the group comes from util's crypto seam. Stateless and
// safe from any thread.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "talmora/util/result.h"

namespace talmora::desk::cpace {

using Element = std::array<uint8_t, 32>;  // an encoded group element
using Scalar = std::array<uint8_t, 32>;   // little-endian, below the group order
using Isk = std::array<uint8_t, 64>;

inline constexpr std::string_view kDSI = "CPaceRistretto255";
inline constexpr size_t kHashBlock = 128;  // SHA-512's input block

// prepend_len of each part (its length as LEB128), concatenated.
std::string lvCat(std::initializer_list<std::string_view> parts);
// lv_cat(DSI, PRS, zero padding, CI, sid), the padding filling the hash's
// first block.
std::string generatorString(std::string_view prs, std::string_view ci, std::string_view sid);
// The encoded generator: SHA-512 of the generator string mapped into the group.
Element calculateGenerator(std::string_view prs, std::string_view ci, std::string_view sid);

// A uniform nonzero scalar from the system's random source.
Scalar sampleScalar();
// y·g for the generator (or any valid element) g; fails with
// error::low_order_key when g does not decode or the product is the identity.
Result<Element> scalarMultVfy(const Scalar& y, const Element& g);

// lv_cat(Ya, ADa) ‖ lv_cat(Yb, ADb): the transcript of the initiator-responder
// setting.
std::string transcriptIr(const Element& ya, std::string_view ada, const Element& yb, std::string_view adb);
// SHA-512(lv_cat(DSI ‖ "_ISK", sid, K) ‖ transcript).
Isk intermediateKey(std::string_view sid, const Element& k, std::string_view transcript);

// Wipes n bytes so that the compiler cannot drop it.
void wipe(void* p, size_t n);

inline std::string_view bytes(const Element& e) { return {reinterpret_cast<const char*>(e.data()), e.size()}; }

}  // namespace talmora::desk::cpace
